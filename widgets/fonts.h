#pragma once
// Characters the interface font lacks (Japanese in DejaVu Sans, say) are
// drawn in another installed font that has them, found through fontconfig.
// FLTK 1.3 opens one Xft font per fl_font and draws boxes for the rest.
#include <FL/Enumerations.H>

namespace dunmere {

// The font slot that draws `c` when the current fl_font lacks it: a slot set
// to a fontconfig family that has it, or the current font when it has it
// itself or no installed font does.
Fl_Font fallbackFont(unsigned c);

// Whether the first `n` bytes of `text` (valid UTF-8) hold a character the
// current font lacks and another font has.
bool needsFallback(const char* text, int n);

// Width of text[0..n) in the current font and size, its fallback runs
// measured in their own fonts.
double textWidth(const char* text, int n);

// Draws text[0..n) as one line starting at x on the baseline, each run of
// characters in the font that has them. The current font is kept.
void drawTextRuns(const char* text, int n, int x, int baseline);

// Makes every text FLTK draws on the display take the fallback fonts too:
// the program's own drawing already does, FLTK's inputs, browsers, menus and
// tooltips do through this. Idempotent; call it before the first window shows.
void installFontFallback();

}  // namespace dunmere
