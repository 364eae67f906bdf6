#pragma once
// The themed look: thirteen palette colours, the map's series colours and the
// shared drawing primitives. Colours are FLTK colour values 0xRRGGBB00.
#include <FL/Enumerations.H>

#include <string>
#include <vector>

namespace dunmere {

struct Palette {
    Fl_Color background, surface, surfaceAlt, hover, text, textMuted, accent, border, onAccent, danger,
        capacityUsed, grouped, capacityFree;
    bool darkTheme;
};
extern Palette palette;

void applyTheme(bool dark);
Fl_Color shadeColor(Fl_Color color, int delta);
Fl_Color mixColor(Fl_Color a, Fl_Color b, double t);
Fl_Color seriesColor(unsigned i);

void fillRoundedBox(int x, int y, int w, int h, int r, Fl_Color color);
void strokeRoundedBox(int x, int y, int w, int h, int r, Fl_Color color);
void embossBox(int x, int y, int w, int h, int r, Fl_Color fill);

// Text drawn in font 0. Invalid UTF-8 bytes are shown as U+FFFD. FLTK's "@"
// symbols are not interpreted: these helpers draw file names and paths. A
// single line too long for its box ends with "…".
void drawTextClipped(const char* text, int x, int y, int w, int h, int size, Fl_Color color);
void drawTextBox(const char* text, int x, int y, int w, int h, int size, Fl_Color color, Fl_Align align);
void drawTextLeft(const char* text, int x, int y, int w, int h, int size, Fl_Color color);

// In the current fl_font: `text` (valid UTF-8) when it fits `width`, else its
// longest start that fits with "…" after it, cut between characters.
std::string fitText(const char* text, double width);
// `text` broken between characters into lines no wider than `width`, at most
// `maxLines` of them (the last one then ends with "…").
std::vector<std::string> wrapText(const char* text, double width, int maxLines);

// `text` when it is valid UTF-8 (no copy); otherwise a copy in `scratch` with
// every byte that starts no valid sequence replaced by U+FFFD. Null gives "".
const char* drawableText(const char* text, std::string& scratch);

}  // namespace dunmere
