/*
 * Holds the two colour themes and the shared `palette` that applyTheme switches between, and draws
 * rounded and embossed boxes and one-line text with them. The text draw functions first pass
 * strings through drawableText so malformed UTF-8 is replaced. They then set font slot 0 and the
 * size, because fitText and wrapText measure whole characters with textWidth in the current font.
 * Lines that hold characters the current font lacks go to drawTextRuns, and the rest go to plain
 * fl_draw.
 */
#include "widgets/palette.h"

#include "widgets/fonts.h"

#include <FL/Fl.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace dunmere {

namespace {

// Each colour is packed as 0xRRGGBB00, FLTK's form for an RGB Fl_Color, which the channel helpers
// below unpack. The final flag is the one embossBox reads as darkTheme, and it is true only in
// DarkPalette.
constexpr Palette LightPalette{0xf6f8fb00, 0xffffff00, 0xeef2f600, 0xe2e9f000, 0x1b232b00, 0x5b697600, 0x2bb48f00,
                               0xccd6e000, 0xffffff00, 0xc2393400, 0x7a70a000, 0xc6cfd800, 0xd2dde800, false};
constexpr Palette DarkPalette{0x0f141a00, 0x171d2400, 0x1d252e00, 0x252f3a00, 0xeff4f700, 0x9aa9b500, 0x6ddbb700,
                              0x303c4800, 0x0c1f1d00, 0xe05b5b00, 0x6e649100, 0x3d4b5800, 0xeff4f700, true};

// The map's series colours, the same in both themes.
constexpr unsigned char SeriesRgb[8][3] = {
    {0x63, 0xd3, 0xad}, {0x6a, 0xab, 0xef}, {0xe8, 0xaf, 0x6a}, {0xad, 0x91, 0xe1},
    {0xe4, 0x83, 0x97}, {0x67, 0xc7, 0xd8}, {0xbc, 0xcb, 0x73}, {0xcf, 0x95, 0x6d},
};

// Unpack one channel of a 0xRRGGBB00 colour: 0x2bb48f00 gives 0x2b, 0xb4 and 0x8f. Here they are
// used only on the palette's RGB values.
unsigned char red(Fl_Color c) { return static_cast<unsigned char>((c >> 24) & 0xff); }
unsigned char green(Fl_Color c) { return static_cast<unsigned char>((c >> 16) & 0xff); }
unsigned char blue(Fl_Color c) { return static_cast<unsigned char>((c >> 8) & 0xff); }

// Saturates instead of wrapping, so 250 + 10 gives 255 and 5 - 8 gives 0.
unsigned char clampChannel(long v) { return static_cast<unsigned char>(std::clamp(v, 0L, 255L)); }

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are rejected).
std::size_t validSequence(const unsigned char* s, std::size_t n) {
    // Needs n >= 1, since the lead byte is read unconditionally.
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    // 0xc0 and 0xc1 are excluded because they could only encode ASCII in two bytes. Continuation
    // bytes and 0xf5..0xff never start a sequence.
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        // After 0xe0 the second byte must be at least 0xa0, or the value would fit in two bytes.
        // After 0xed it stops at 0x9f, which keeps out the surrogate range.
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        // After 0xf0 the second byte must be at least 0x90 (not overlong). After 0xf4 it is capped
        // at 0x8f, which keeps the value at or below U+10FFFF.
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    // A sequence cut off by the end, such as a lone 0xe2 as the last byte, is rejected. This test
    // also keeps the reads below within s[0..n).
    if (n < len) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    // Later bytes only need the continuation form 10xxxxxx.
    for (std::size_t i = 2; i < len; ++i)
        if ((s[i] & 0xc0) != 0x80) return 0;
    return len;
}

}  // namespace

// Returns text itself when it is ASCII or well-formed UTF-8. Otherwise it builds a repaired copy
// in scratch, which must outlive and not be changed while the returned pointer is used. A null
// text gives an empty string.
const char* drawableText(const char* text, std::string& scratch) {
    if (!text) return "";
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const auto* p = s;
    while (*p && *p < 0x80) ++p;  // ASCII fast path
    if (!*p) return text;
    const std::size_t n = std::char_traits<char>::length(text);
    std::size_t i = static_cast<std::size_t>(p - s);
    bool valid = true;
    // This first pass only validates, from the first non-ASCII byte on, so valid text is never
    // copied.
    for (std::size_t j = i; j < n;) {
        const std::size_t len = validSequence(s + j, n - j);
        if (!len) {
            valid = false;
            break;
        }
        j += len;
    }
    if (valid) return text;
    // The prefix before i is all ASCII and is copied as is. Each byte that starts no valid
    // sequence becomes the three fixed bytes below, and the scan resumes at the next byte. A text
    // ending in e2 80 therefore gets two such insertions, since 80 alone is no valid start.
    scratch.assign(text, i);
    while (i < n) {
        const std::size_t len = validSequence(s + i, n - i);
        if (len) {
            scratch.append(text + i, len);
            i += len;
        } else {
            scratch.append("\xef\xbf\xbd");
            ++i;
        }
    }
    return scratch.c_str();
}

// The theme in use. It starts dark, and applyTheme replaces it whole; embossBox reads it at draw
// time.
Palette palette = DarkPalette;

// Copies the chosen theme into palette, then pushes its background, surfaceAlt, text and accent
// colours into FLTK's default and selection colours.
void applyTheme(bool dark) {
    palette = dark ? DarkPalette : LightPalette;
    Fl::background(red(palette.background), green(palette.background), blue(palette.background));
    Fl::background2(red(palette.surfaceAlt), green(palette.surfaceAlt), blue(palette.surfaceAlt));
    Fl::foreground(red(palette.text), green(palette.text), blue(palette.text));
    Fl::set_color(FL_SELECTION_COLOR, red(palette.accent), green(palette.accent), blue(palette.accent));
    // FLTK's tooltips are pale yellow with black text in any theme; make them a card.
    Fl_Tooltip::color(palette.surface);
    Fl_Tooltip::textcolor(palette.text);
}

// Fl::get_color resolves both colour-map indexes and RGB values. Each channel then moves by delta
// with saturation, so (250, 10, 100) with +10 gives (255, 20, 110).
Fl_Color shadeColor(Fl_Color color, int delta) {
    unsigned char r, g, b;
    Fl::get_color(color, r, g, b);
    return fl_rgb_color(clampChannel(long(r) + delta), clampChannel(long(g) + delta), clampChannel(long(b) + delta));
}

// t is the share of a: t = 1 gives a, t = 0 gives b, and NaN counts as 0. For example, red
// channels 200 and 100 with t = 0.25 give lround(50 + 75) = 125.
Fl_Color mixColor(Fl_Color a, Fl_Color b, double t) {
    if (std::isnan(t)) t = 0.0;
    t = std::clamp(t, 0.0, 1.0);
    unsigned char ar, ag, ab, br, bg, bb;
    Fl::get_color(a, ar, ag, ab);
    Fl::get_color(b, br, bg, bb);
    auto mix = [t](unsigned char x, unsigned char y) { return clampChannel(std::lround(x * t + y * (1.0 - t))); };
    return fl_rgb_color(mix(ar, br), mix(ag, bg), mix(ab, bb));
}

// The index wraps modulo 8, so series 9 reuses colour 1.
Fl_Color seriesColor(unsigned i) {
    const unsigned char* c = SeriesRgb[i & 7];
    return fl_rgb_color(c[0], c[1], c[2]);
}

// r is cut to half the smaller side, and below 1 the box is a plain rectangle. Otherwise two
// overlapping rectangles form a cross and four quarter pies of diameter 2r fill the corners. For
// example, w = 40, h = 20 and r = 15 give r = 10.
void fillRoundedBox(int x, int y, int w, int h, int r, Fl_Color color) {
    fl_color(color);
    r = std::min({r, w / 2, h / 2});
    if (r < 1) {
        fl_rectf(x, y, w, h);
        return;
    }
    const int d = 2 * r;
    fl_rectf(x + r, y, w - d, h);
    fl_rectf(x, y + r, w, h - d);
    fl_pie(x, y, d, d, 90, 180);
    fl_pie(x + w - d, y, d, d, 0, 90);
    fl_pie(x, y + h - d, d, d, 180, 270);
    fl_pie(x + w - d, y + h - d, d, d, 270, 360);
}

// The outline runs along the last pixel row and column (x+w-1, y+h-1), so the right and bottom
// arcs start one pixel earlier. r is at least 1 even for a square-cornered request.
void strokeRoundedBox(int x, int y, int w, int h, int r, Fl_Color color) {
    fl_color(color);
    r = std::max(1, std::min({r, w / 2, h / 2}));
    const int d = 2 * r;
    fl_line(x + r, y, x + w - r - 1, y);
    fl_line(x + r, y + h - 1, x + w - r - 1, y + h - 1);
    fl_line(x, y + r, x, y + h - r - 1);
    fl_line(x + w - 1, y + r, x + w - 1, y + h - r - 1);
    fl_arc(x, y, d, d, 90, 180);
    fl_arc(x + w - d - 1, y, d, d, 0, 90);
    fl_arc(x, y + h - d - 1, d, d, 180, 270);
    fl_arc(x + w - d - 1, y + h - d - 1, d, d, 270, 360);
}

// Draws, in order, the fill, an outer outline, a highlight outline one pixel inside it, and shade
// lines just inside the bottom and right edges. The shade lines come last, so they lie over the
// highlight. The dark theme derives these colours from the palette, while the light theme uses
// fixed ones.
void embossBox(int x, int y, int w, int h, int r, Fl_Color fill) {
    Fl_Color outer, highlight, shade;
    if (palette.darkTheme) {
        outer = shadeColor(palette.border, -8);
        highlight = fl_color_average(palette.text, fill, 0.08f);
        shade = fl_color_average(palette.background, fill, 0.7f);
    } else {
        outer = 0xb8c6d400;
        highlight = 0xfbfdff00;
        shade = 0xcdd8e200;
    }
    // The radius is limited to the box first so that the shade lines below
    // stay inside a box smaller than the requested corners.
    r = std::min({r, w / 2, h / 2});
    fillRoundedBox(x, y, w, h, r, fill);
    strokeRoundedBox(x, y, w, h, r, outer);
    strokeRoundedBox(x + 1, y + 1, w - 2, h - 2, std::max(r - 1, 2), highlight);
    // The shade lines start and end m pixels in from the corners, and m is at least 2.
    const int m = std::max(r - 2, 2);
    fl_color(shade);
    fl_line(x + m, y + h - 2, x + w - m - 1, y + h - 2);
    fl_line(x + w - 2, y + m, x + w - 2, y + h - m - 1);
}

namespace {

constexpr const char* Ellipsis = "\xe2\x80\xa6";
// No line of the interface shows more than this many bytes; a longer text
// (a hostile name, a scan file) is measured only this far.
constexpr std::size_t MeasureLimit = 4096;

// A byte that fails this test begins a character.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Byte offsets where the characters of s[0..n) end.
std::vector<std::size_t> characterEnds(const char* s, std::size_t n) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i == n || !continuationByte(s[i])) ends.push_back(i);
    }
    return ends;
}

}  // namespace

// The current fl_font must be set first. Returns the text whole when it fits and was not cut at
// MeasureLimit. Otherwise it returns the longest prefix of whole characters that fits beside the
// ellipsis, minus trailing spaces, or an empty string when not even the ellipsis fits.
std::string fitText(const char* text, double width) {
    if (!text) return {};
    const std::size_t length = std::char_traits<char>::length(text);
    std::size_t n = std::min(length, MeasureLimit);
    while (n > 0 && n < length && continuationByte(text[n])) --n;
    if (n == length && textWidth(text, static_cast<int>(n)) <= width) return text;
    const double room = width - fl_width(Ellipsis);
    if (room <= 0) return {};
    // The longest run of whole characters that leaves room for the ellipsis.
    const std::vector<std::size_t> ends = characterEnds(text, n);
    std::size_t lo = 0, hi = ends.size();  // ends[0 .. lo) fit
    // This is a binary search that assumes width grows with the prefix. With ends {1, 3, 4},
    // widths 6, 14, 20 and room 15, it settles on lo = 2 and keeps 3 bytes; lo = 0 leaves only the
    // ellipsis.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (textWidth(text, static_cast<int>(ends[mid])) <= room)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::string out(text, lo == 0 ? 0 : ends[lo - 1]);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + Ellipsis;
}

// Breaks between any two characters, not at spaces, and sums per-character widths in the current
// font. The last allowed line takes all remaining text through fitText, so any overflow ends in an
// ellipsis. Bytes past 4 × MeasureLimit are ignored. With width 10, maxLines 2 and letters 4 wide,
// "abcdef" gives "ab" and then fitText of "cdef".
std::vector<std::string> wrapText(const char* text, double width, int maxLines) {
    std::vector<std::string> lines;
    if (!text || maxLines <= 0) return lines;
    const std::size_t length = std::min(std::char_traits<char>::length(text), MeasureLimit * 4);
    std::size_t begin = 0;
    while (begin < length && static_cast<int>(lines.size()) < maxLines) {
        if (static_cast<int>(lines.size()) == maxLines - 1) {
            lines.push_back(fitText(std::string(text + begin, length - begin).c_str(), width));
            return lines;
        }
        // Grow the line one character at a time; a character wider than the
        // whole line still takes a line of its own.
        std::size_t end = begin;
        double used = 0.0;
        while (end < length) {
            std::size_t next = end + 1;
            while (next < length && continuationByte(text[next])) ++next;
            const double advance = textWidth(text + end, static_cast<int>(next - end));
            // The end > begin test admits the first character even when it alone exceeds width, so
            // every pass advances and the loop ends.
            if (end > begin && used + advance > width) break;
            used += advance;
            end = next;
        }
        lines.emplace_back(text + begin, end - begin);
        begin = end;
    }
    return lines;
}

// Draws one line in font slot 0, fitted to w and clipped to the box. The baseline centres the
// line: h = 20, height 14 and descent 3 give y + 17 - 3 = y + 14.
void drawTextClipped(const char* text, int x, int y, int w, int h, int size, Fl_Color color) {
    std::string scratch;
    const char* s = drawableText(text, scratch);
    fl_push_clip(x, y, w, h);
    fl_font(0, size);
    fl_color(color);
    const std::string shown = fitText(s, w);
    const int baseline = y + (h + fl_height()) / 2 - fl_descent();
    const int n = static_cast<int>(shown.size());
    if (needsFallback(shown.c_str(), n))
        drawTextRuns(shown.c_str(), n, x, baseline);
    else
        fl_draw(shown.c_str(), x, baseline);
    fl_pop_clip();
}

// Symbols stay off: the texts drawn here include file names and paths, in which
// FLTK would take "@..." as a symbol name and drop or replace the rest of the text.
void drawTextBox(const char* text, int x, int y, int w, int h, int size, Fl_Color color, Fl_Align align) {
    std::string scratch;
    const char* s = drawableText(text, scratch);
    fl_color(color);
    fl_font(0, size);
    // Multi-line text and boxes with no width go straight to fl_draw for alignment and clipping,
    // without fitText or run drawing.
    if (std::strchr(s, '\n') || w <= 0) {
        fl_draw(s, x, y, w, h, align | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr, 0);
        return;
    }
    const std::string shown = fitText(s, w);
    const int n = static_cast<int>(shown.size());
    if (!needsFallback(shown.c_str(), n)) {
        fl_draw(shown.c_str(), x, y, w, h, align | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr, 0);
        return;
    }
    // Placed as fl_draw places one line, then drawn run by run.
    const int width = static_cast<int>(textWidth(shown.c_str(), n) + 0.5);
    int left = x + (w - width) / 2;
    if (align & FL_ALIGN_LEFT) left = x;
    else if (align & FL_ALIGN_RIGHT) left = x + w - width;
    int baseline = y + (h - fl_height()) / 2 + fl_height() - fl_descent();
    if (align & FL_ALIGN_TOP) baseline = y + fl_height() - fl_descent();
    else if (align & FL_ALIGN_BOTTOM) baseline = y + h - fl_descent();
    fl_push_clip(x, y, w, h);
    drawTextRuns(shown.c_str(), n, left, baseline);
    fl_pop_clip();
}

// Left-aligned and vertically centred, since no top or bottom flag is passed.
void drawTextLeft(const char* text, int x, int y, int w, int h, int size, Fl_Color color) {
    drawTextBox(text, x, y, w, h, size, color, FL_ALIGN_LEFT);
}

}  // namespace dunmere
