// Fallback fonts for characters the interface font lacks.
#include "widgets/fonts.h"

#include <FL/Fl.H>
#include <FL/Fl_Device.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>

#include "widgets/ui_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <fontconfig/fontconfig.h>
#define DUNMERE_FONTCONFIG 1
#endif

namespace dunmere {

namespace {

// What is known of one interface font: the characters it has and the fallback
// chosen for each character it lacks.
struct MainFont;

#ifdef DUNMERE_FONTCONFIG

// Slots the fallback families are put in: far above the ones the program names.
constexpr int FirstFallbackSlot = 160;
constexpr int MaxFallbackFamilies = 24;

struct FallbackFamily {
    Fl_Font slot;
    FcCharSet* charset;
};

struct MainFont {
    FcCharSet* charset = nullptr;  // null: unknown, every character counts as present
    std::unordered_map<unsigned, Fl_Font> chosen;  // per character: the slot that draws it
};

struct FontState {
    bool initialised = false;
    std::unordered_map<std::string, MainFont> mains;  // by FLTK font name
    std::vector<FallbackFamily> families;
    std::deque<std::string> names;  // Fl::set_font keeps the pointer: the names live here
};

FontState& state() {
    static FontState s;
    return s;
}

// FLTK's Xft names start with a style letter (' ', 'B', 'I', 'P') unless the
// family is given bare.
std::string familyOf(const char* flName) {
    if (!flName) return "sans";
    if (*flName == ' ' || *flName == 'B' || *flName == 'I' || *flName == 'P') {
        if (flName[1]) return flName + 1;
    }
    return flName;
}

FcCharSet* matchedCharset(const std::string& family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pattern) return nullptr;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return nullptr;
    FcCharSet* charset = nullptr;
    FcCharSet* copy = nullptr;
    if (FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch && charset) copy = FcCharSetCopy(charset);
    FcPatternDestroy(match);
    return copy;
}

MainFont& currentMain() {
    FontState& s = state();
    if (!s.initialised) {
        s.initialised = true;
        FcInit();
    }
    const Fl_Font font = fl_font();
    const char* name = Fl::get_font(font);
    const std::string key = name ? name : "";
    auto it = s.mains.find(key);
    if (it == s.mains.end()) {
        MainFont main;
        main.charset = matchedCharset(familyOf(name));
        it = s.mains.emplace(key, std::move(main)).first;
    }
    return it->second;
}

// A family that has `c`, asked of fontconfig once per character.
Fl_Font findFamilyFor(unsigned c, Fl_Font current) {
    FontState& s = state();
    for (const FallbackFamily& f : s.families) {
        if (FcCharSetHasChar(f.charset, c)) return f.slot;
    }
    if (static_cast<int>(s.families.size()) >= MaxFallbackFamilies) return current;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    if (!pattern || !wanted) {
        if (pattern) FcPatternDestroy(pattern);
        if (wanted) FcCharSetDestroy(wanted);
        return current;
    }
    FcCharSetAddChar(wanted, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
    if (!match) return current;
    Fl_Font slot = current;
    FcCharSet* charset = nullptr;
    FcChar8* family = nullptr;
    if (FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch && charset &&
        FcCharSetHasChar(charset, c) && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        family) {
        slot = static_cast<Fl_Font>(FirstFallbackSlot + static_cast<int>(s.families.size()));
        // A leading space asks FLTK for the regular face of the family.
        s.names.push_back(std::string(" ") + reinterpret_cast<const char*>(family));
        Fl::set_font(slot, s.names.back().c_str());
        s.families.push_back({slot, FcCharSetCopy(charset)});
    }
    FcPatternDestroy(match);
    return slot;
}

#endif  // DUNMERE_FONTCONFIG

// The next character of valid UTF-8 and its length.
unsigned decode(const char* p, const char* end, int& length) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        length = 1;
        return c;
    }
    length = 1;
    return fl_utf8decode(p, end, &length);
}

}  // namespace

namespace {

// As fallbackFont, with the current font's record already looked up.
Fl_Font fallbackIn(MainFont* mainFont, unsigned c, Fl_Font current) {
#ifdef DUNMERE_FONTCONFIG
    if (c < 0x80 || !mainFont) return current;
    MainFont& main = *mainFont;
    if (!main.charset || FcCharSetHasChar(main.charset, c)) return current;
    auto it = main.chosen.find(c);
    if (it != main.chosen.end()) return it->second;
    const Fl_Font slot = findFamilyFor(c, current);
    main.chosen.emplace(c, slot);
    return slot;
#else
    (void)mainFont;
    (void)c;
    return current;
#endif
}

MainFont* currentMainFont() {
#ifdef DUNMERE_FONTCONFIG
    return &currentMain();
#else
    return nullptr;
#endif
}

}  // namespace

Fl_Font fallbackFont(unsigned c) {
    const Fl_Font current = fl_font();
    if (c < 0x80) return current;
    return fallbackIn(currentMainFont(), c, current);
}

bool needsFallback(const char* text, int n) {
    if (!text || n <= 0) return false;
    const char* end = text + n;
    const char* p = text;
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) return false;  // the interface font has ASCII
    const Fl_Font current = fl_font();
    MainFont* main = currentMainFont();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        int length = 1;
        const unsigned c = decode(p, end, length);
        if (fallbackIn(main, c, current) != current) return true;
        p += length > 0 ? length : 1;
    }
    return false;
}

namespace {

struct Run {
    const char* begin;
    int length;
    Fl_Font font;
};

// The runs of characters drawn in one font, all found in the current font
// before any of them is drawn or measured.
std::vector<Run> runsOf(const char* text, int n) {
    std::vector<Run> runs;
    const char* end = text + n;
    const Fl_Font current = fl_font();
    MainFont* main = currentMainFont();
    const char* start = text;
    Fl_Font font = current;
    for (const char* p = text; p < end;) {
        int length = 1;
        const unsigned c = decode(p, end, length);
        if (length <= 0) length = 1;
        const Fl_Font f = fallbackIn(main, c, current);
        if (f != font && p > start) {
            runs.push_back({start, static_cast<int>(p - start), font});
            start = p;
        }
        font = f;
        p += length;
    }
    if (end > start) runs.push_back({start, static_cast<int>(end - start), font});
    return runs;
}

}  // namespace

double textWidth(const char* text, int n) {
    if (!text || n <= 0) return 0.0;
    if (!needsFallback(text, n)) return fl_width(text, n);
    const Fl_Font current = fl_font();
    const Fl_Fontsize size = fl_size();
    double width = 0.0;
    for (const Run& run : runsOf(text, n)) {
        fl_font(run.font, size);
        width += fl_width(run.begin, run.length);
    }
    fl_font(current, size);
    return width;
}

void drawTextRuns(const char* text, int n, int x, int baseline) {
    if (!text || n <= 0) return;
    const Fl_Font current = fl_font();
    const Fl_Fontsize size = fl_size();
    double at = x;
    for (const Run& run : runsOf(text, n)) {
        fl_font(run.font, size);
        fl_draw(run.begin, run.length, static_cast<int>(at + 0.5), baseline);
        at += fl_width(run.begin, run.length);
    }
    fl_font(current, size);
}

namespace {

// The display's graphics driver. It does two things FLTK 1.3 cannot:
// - Text in fonts that lack some of its characters. FLTK draws every text of
//   its own widgets with one Xft font, boxes for what that font lacks. This
//   driver draws and measures such text in runs, each in a font that has its
//   characters; text the interface font covers (nearly all) takes the stock
//   path after one scan for bytes above ASCII.
// - The interface scale (widgets/ui_scale.h). While a LogicalDrawing lives,
//   every coordinate is taken as a logical pixel and multiplied here, on its
//   way to X, so that drawing code written for one scale draws sharply at any.
//   One-pixel lines become lines one device pixel per scale step thick, drawn
//   as filled cells so that they meet the fills beside them exactly.
class DisplayDriver : public Fl_Xlib_Graphics_Driver {
public:
    // ---- text ----
    void draw(const char* str, int n, int x, int y) override {
        if (depth_ == 0) {
            const bool scale = on();
            const int X = scale ? dx(x) : x, Y = scale ? dy(y) : y;
            if (needsFallback(str, n)) {
                ++depth_;
                drawTextRuns(str, n, X, Y);  // each run comes back here in a font that has it
                --depth_;
                return;
            }
            Fl_Xlib_Graphics_Driver::draw(str, n, X, Y);
            return;
        }
        Fl_Xlib_Graphics_Driver::draw(str, n, x, y);
    }
    void draw(int angle, const char* str, int n, int x, int y) override {
        if (on() && depth_ == 0) Fl_Xlib_Graphics_Driver::draw(angle, str, n, dx(x), dy(y));
        else Fl_Xlib_Graphics_Driver::draw(angle, str, n, x, y);
    }
    void rtl_draw(const char* str, int n, int x, int y) override {
        if (on() && depth_ == 0) Fl_Xlib_Graphics_Driver::rtl_draw(str, n, dx(x), dy(y));
        else Fl_Xlib_Graphics_Driver::rtl_draw(str, n, x, y);
    }
    void font(Fl_Font face, Fl_Fontsize size) override {
        if (!on() || face == -1) {
            Fl_Xlib_Graphics_Driver::font(face, size);
            return;
        }
        // The device font is opened at the scaled size; the size FLTK keeps
        // (fl_size) stays the logical one, which the drawing code passes back.
        // FLTK skips the font change when face and kept size match the
        // request, which a logical size kept here could do by chance: the
        // reset (-1) makes it look the font up every time.
        Fl_Xlib_Graphics_Driver::font(-1, 0);
        Fl_Xlib_Graphics_Driver::font(face, std::max(1, static_cast<int>(std::lround(size * t().scale))));
        Fl_Graphics_Driver::font(face, size);
    }
    double width(const char* str, int n) override {
        if (depth_ == 0 && needsFallback(str, n)) {
            ++depth_;
            const double w = textWidth(str, n);  // device pixels: the runs measure in the device font
            --depth_;
            return on() ? w / t().scale : w;
        }
        const double w = Fl_Xlib_Graphics_Driver::width(str, n);
        return on() && depth_ == 0 ? w / t().scale : w;
    }
    double width(unsigned int c) override {
        const Fl_Font current = Fl_Graphics_Driver::font();
        const Fl_Font drawing = depth_ == 0 ? fallbackFont(c) : current;
        double w;
        if (drawing == current) {
            w = Fl_Xlib_Graphics_Driver::width(c);
        } else {
            const Fl_Fontsize fontSize = Fl_Graphics_Driver::size();
            font(drawing, fontSize);
            w = Fl_Xlib_Graphics_Driver::width(c);
            font(current, fontSize);
        }
        return on() && depth_ == 0 ? w / t().scale : w;
    }
    int height() override { return down(Fl_Xlib_Graphics_Driver::height()); }
    int descent() override { return down(Fl_Xlib_Graphics_Driver::descent()); }
    void text_extents(const char* str, int n, int& x, int& y, int& w, int& h) override {
        Fl_Xlib_Graphics_Driver::text_extents(str, n, x, y, w, h);
        x = down(x), y = down(y), w = down(w), h = down(h);
    }

    // ---- lines and fills ----
    void line_style(int style, int width, char* dashes) override {
        lineWidth_ = std::max(1, width);
        if (on()) width = width == 0 ? thin() : std::max(1, static_cast<int>(std::lround(width * t().scale)));
        Fl_Graphics_Driver::line_style(style, width, dashes);
    }
    void rect(int x, int y, int w, int h) override {
        if (!on()) return Fl_Graphics_Driver::rect(x, y, w, h);
        if (w <= 0 || h <= 0) return;
        cells(x, y, w, 1);
        cells(x, y + h - 1, w, 1);
        cells(x, y, 1, h);
        cells(x + w - 1, y, 1, h);
    }
    void rectf(int x, int y, int w, int h) override {
        if (!on()) return Fl_Graphics_Driver::rectf(x, y, w, h);
        if (w > 0 && h > 0) cells(x, y, w, h);
    }
    void point(int x, int y) override {
        if (!on()) return Fl_Graphics_Driver::point(x, y);
        cells(x, y, 1, 1);
    }
    void xyline(int x, int y, int x1) override {
        if (!on()) return Fl_Graphics_Driver::xyline(x, y, x1);
        cells(std::min(x, x1), y, std::abs(x1 - x) + 1, 1);
    }
    void xyline(int x, int y, int x1, int y2) override {
        if (!on()) return Fl_Graphics_Driver::xyline(x, y, x1, y2);
        xyline(x, y, x1);
        yxline(x1, y, y2);
    }
    void xyline(int x, int y, int x1, int y2, int x3) override {
        if (!on()) return Fl_Graphics_Driver::xyline(x, y, x1, y2, x3);
        xyline(x, y, x1);
        yxline(x1, y, y2);
        xyline(x1, y2, x3);
    }
    void yxline(int x, int y, int y1) override {
        if (!on()) return Fl_Graphics_Driver::yxline(x, y, y1);
        cells(x, std::min(y, y1), 1, std::abs(y1 - y) + 1);
    }
    void yxline(int x, int y, int y1, int x2) override {
        if (!on()) return Fl_Graphics_Driver::yxline(x, y, y1, x2);
        yxline(x, y, y1);
        xyline(x, y1, x2);
    }
    void yxline(int x, int y, int y1, int x2, int y3) override {
        if (!on()) return Fl_Graphics_Driver::yxline(x, y, y1, x2, y3);
        yxline(x, y, y1);
        xyline(x, y1, x2);
        yxline(x2, y1, y3);
    }
    void line(int x, int y, int x1, int y1) override {
        if (!on()) return Fl_Graphics_Driver::line(x, y, x1, y1);
        if (y == y1 && lineWidth_ <= 1) return xyline(x, y, x1);
        if (x == x1 && lineWidth_ <= 1) return yxline(x, y, y1);
        Fl_Graphics_Driver::line(mx(x), my(y), mx(x1), my(y1));
    }
    void line(int x, int y, int x1, int y1, int x2, int y2) override {
        if (!on()) return Fl_Graphics_Driver::line(x, y, x1, y1, x2, y2);
        line(x, y, x1, y1);
        line(x1, y1, x2, y2);
    }
    void loop(int x0, int y0, int x1, int y1, int x2, int y2) override {
        if (!on()) return Fl_Graphics_Driver::loop(x0, y0, x1, y1, x2, y2);
        Fl_Graphics_Driver::loop(mx(x0), my(y0), mx(x1), my(y1), mx(x2), my(y2));
    }
    void loop(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3) override {
        if (!on()) return Fl_Graphics_Driver::loop(x0, y0, x1, y1, x2, y2, x3, y3);
        Fl_Graphics_Driver::loop(mx(x0), my(y0), mx(x1), my(y1), mx(x2), my(y2), mx(x3), my(y3));
    }
    void polygon(int x0, int y0, int x1, int y1, int x2, int y2) override {
        if (!on()) return Fl_Graphics_Driver::polygon(x0, y0, x1, y1, x2, y2);
        Fl_Graphics_Driver::polygon(dx(x0), dy(y0), dx(x1), dy(y1), dx(x2), dy(y2));
    }
    void polygon(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3) override {
        if (!on()) return Fl_Graphics_Driver::polygon(x0, y0, x1, y1, x2, y2, x3, y3);
        Fl_Graphics_Driver::polygon(dx(x0), dy(y0), dx(x1), dy(y1), dx(x2), dy(y2), dx(x3), dy(y3));
    }
    void transformed_vertex(double x, double y) override {
        if (!on()) return Fl_Graphics_Driver::transformed_vertex(x, y);
        const auto& T = t();
        Fl_Graphics_Driver::transformed_vertex(T.ox + (x - T.ox) * T.scale, T.oy + (y - T.oy) * T.scale);
    }
    void circle(double x, double y, double r) override {
        if (!on()) return Fl_Graphics_Driver::circle(x, y, r);
        // As the stock circle, on the scaled centre and radii.
        const matrix& m = *fl_matrix;
        const auto& T = t();
        const double X = T.ox + (fl_transform_x(x, y) - T.ox) * T.scale;
        const double Y = T.oy + (fl_transform_y(x, y) - T.oy) * T.scale;
        const double rx = T.scale * r * (m.c ? std::sqrt(m.a * m.a + m.c * m.c) : std::abs(m.a));
        const double ry = T.scale * r * (m.b ? std::sqrt(m.b * m.b + m.d * m.d) : std::abs(m.d));
        const int left = static_cast<int>(std::lround(X - rx)), top = static_cast<int>(std::lround(Y - ry));
        const int w = static_cast<int>(std::lround(X + rx)) - left + 1, h = static_cast<int>(std::lround(Y + ry)) - top + 1;
        if (vertex_kind() == POLYGON)
            Fl_Graphics_Driver::pie(left, top, w, h, 0, 360);
        else
            Fl_Graphics_Driver::arc(left, top, w, h, 0, 360);
    }
    void arc(int x, int y, int w, int h, double a1, double a2) override {
        if (!on()) return Fl_Graphics_Driver::arc(x, y, w, h, a1, a2);
        const int X = dx(x), Y = dy(y);
        Fl_Graphics_Driver::arc(X, Y, dx(x + w) - X, dy(y + h) - Y, a1, a2);
    }
    void pie(int x, int y, int w, int h, double a1, double a2) override {
        if (!on()) return Fl_Graphics_Driver::pie(x, y, w, h, a1, a2);
        const int X = dx(x), Y = dy(y);
        Fl_Graphics_Driver::pie(X, Y, dx(x + w) - X, dy(y + h) - Y, a1, a2);
    }

    // ---- clipping ----
    void push_clip(int x, int y, int w, int h) override {
        if (!on()) return Fl_Graphics_Driver::push_clip(x, y, w, h);
        const int X = dx(x), Y = dy(y);
        Fl_Graphics_Driver::push_clip(X, Y, dx(x + w) - X, dy(y + h) - Y);
    }
    int not_clipped(int x, int y, int w, int h) override {
        if (!on()) return Fl_Graphics_Driver::not_clipped(x, y, w, h);
        const int X = dx(x), Y = dy(y);
        return Fl_Graphics_Driver::not_clipped(X, Y, dx(x + w) - X, dy(y + h) - Y);
    }
    int clip_box(int x, int y, int w, int h, int& X, int& Y, int& W, int& H) override {
        if (!on()) return Fl_Graphics_Driver::clip_box(x, y, w, h, X, Y, W, H);
        const int DX = dx(x), DY = dy(y);
        const int r = Fl_Graphics_Driver::clip_box(DX, DY, dx(x + w) - DX, dy(y + h) - DY, X, Y, W, H);
        const auto& T = t();
        const auto back = [&T](int v, int o) { return o + static_cast<int>(std::floor((v - o) / T.scale)); };
        const auto backUp = [&T](int v, int o) { return o + static_cast<int>(std::ceil((v - o) / T.scale)); };
        const int left = back(X, T.ox), top = back(Y, T.oy);
        W = backUp(X + W, T.ox) - left;
        H = backUp(Y + H, T.oy) - top;
        X = left;
        Y = top;
        return r;
    }

    // ---- images: placed by their corner, drawn at their own (device) size ----
    void draw(Fl_RGB_Image* image, int x, int y, int w, int h, int cx, int cy) override {
        if (on()) x = dx(x), y = dy(y);
        ++depth_;  // FLTK clips the image with fl_clip_box: already device pixels
        Fl_Xlib_Graphics_Driver::draw(image, x, y, w, h, cx, cy);
        --depth_;
    }
    void draw(Fl_Pixmap* image, int x, int y, int w, int h, int cx, int cy) override {
        if (on()) x = dx(x), y = dy(y);
        ++depth_;  // FLTK clips the image with fl_clip_box: already device pixels
        Fl_Xlib_Graphics_Driver::draw(image, x, y, w, h, cx, cy);
        --depth_;
    }
    void draw(Fl_Bitmap* image, int x, int y, int w, int h, int cx, int cy) override {
        if (on()) x = dx(x), y = dy(y);
        ++depth_;  // FLTK clips the image with fl_clip_box: already device pixels
        Fl_Xlib_Graphics_Driver::draw(image, x, y, w, h, cx, cy);
        --depth_;
    }
    void draw_image(const uchar* buf, int x, int y, int w, int h, int d, int l) override {
        if (on()) x = dx(x), y = dy(y);
        ++depth_;
        Fl_Xlib_Graphics_Driver::draw_image(buf, x, y, w, h, d, l);
        --depth_;
    }

    // The transform changed: the font in use is opened again at its size for
    // the new scale (FLTK would otherwise keep the old device font, whose
    // logical size it takes for the same), and lines start thin again.
    void transformChanged() {
        const Fl_Font face = Fl_Graphics_Driver::font();
        const Fl_Fontsize size = Fl_Graphics_Driver::size();
        Fl_Xlib_Graphics_Driver::font(-1, 0);
        if (size > 0) font(face, size);
        line_style(0, 0, nullptr);
    }

private:
    static const scaledetail::Transform& t() { return scaledetail::transform(); }
    bool on() const { return depth_ == 0 && t().active; }
    int dx(int x) const { return t().ox + static_cast<int>(std::lround((x - t().ox) * t().scale)); }
    int dy(int y) const { return t().oy + static_cast<int>(std::lround((y - t().oy) * t().scale)); }
    // The middle of a logical pixel's cell, for lines drawn wide.
    int mx(int x) const { return (dx(x) + dx(x + 1)) / 2; }
    int my(int y) const { return (dy(y) + dy(y + 1)) / 2; }
    int down(int v) const { return on() ? static_cast<int>(std::lround(v / t().scale)) : v; }
    // A one-pixel line's width on the device: X's 0 (thin) at 1×.
    int thin() const {
        const int w = static_cast<int>(std::lround(t().scale));
        return w > 1 ? w : 0;
    }
    // The device cells of logical pixels x .. x+w, y .. y+h.
    void cells(int x, int y, int w, int h) {
        const int X = dx(x), Y = dy(y);
        Fl_Graphics_Driver::rectf(X, Y, dx(x + w) - X, dy(y + h) - Y);
    }
    int depth_ = 0;      // inside a run: the font is already the right one
    int lineWidth_ = 1;  // of lines, as the drawing code asked for it
};

DisplayDriver* installedDriver = nullptr;

}  // namespace

void installFontFallback() {
    DisplayDriver*& installed = installedDriver;
    Fl_Display_Device* display = Fl_Display_Device::display_device();
    if (installed && display->driver() == installed) return;
    if (!installed) installed = new DisplayDriver;  // lives as long as the display
    const bool current = Fl_Surface_Device::surface() == display;
    display->driver(installed);
    if (current) display->set_current();
}

}  // namespace dunmere

namespace dunmere::scaledetail {
void installDriver() { installFontFallback(); }
void transformChanged() {
    if (installedDriver && fl_graphics_driver == installedDriver) installedDriver->transformChanged();
}
}  // namespace dunmere::scaledetail
