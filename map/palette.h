#pragma once
// The themed look: thirteen palette colours, the map's series colours and the
// shared drawing primitives. Colours are FLTK colour values 0xRRGGBB00.
#include <FL/Enumerations.H>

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

// Text drawn in font 0. Invalid UTF-8 bytes are shown as U+FFFD.
void drawTextClipped(const char* text, int x, int y, int w, int h, int size, Fl_Color color);
void drawTextBox(const char* text, int x, int y, int w, int h, int size, Fl_Color color, Fl_Align align);
void drawTextLeft(const char* text, int x, int y, int w, int h, int size, Fl_Color color);

}  // namespace dunmere
