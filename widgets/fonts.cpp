// Fallback fonts for characters the interface font lacks.
#include "widgets/fonts.h"

#include <FL/Fl.H>
#include <FL/Fl_Device.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>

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

// FLTK 1.3 draws every text of its own widgets through the display's graphics
// driver with one Xft font, boxes for what that font lacks. This driver draws
// and measures such text in runs, each in a font that has its characters; text
// the interface font covers (nearly all) takes the stock path after one scan
// for bytes above ASCII.
class FallbackDriver : public Fl_Xlib_Graphics_Driver {
public:
    void draw(const char* str, int n, int x, int y) override {
        if (depth_ == 0 && needsFallback(str, n)) {
            ++depth_;
            drawTextRuns(str, n, x, y);  // each run comes back here in a font that has it
            --depth_;
            return;
        }
        Fl_Xlib_Graphics_Driver::draw(str, n, x, y);
    }
    double width(const char* str, int n) override {
        if (depth_ == 0 && needsFallback(str, n)) {
            ++depth_;
            const double w = textWidth(str, n);
            --depth_;
            return w;
        }
        return Fl_Xlib_Graphics_Driver::width(str, n);
    }
    double width(unsigned int c) override {
        const Fl_Font current = Fl_Graphics_Driver::font();
        const Fl_Font drawing = depth_ == 0 ? fallbackFont(c) : current;
        if (drawing == current) return Fl_Xlib_Graphics_Driver::width(c);
        const Fl_Fontsize fontSize = Fl_Graphics_Driver::size();
        Fl_Xlib_Graphics_Driver::font(drawing, fontSize);
        const double w = Fl_Xlib_Graphics_Driver::width(c);
        Fl_Xlib_Graphics_Driver::font(current, fontSize);
        return w;
    }

private:
    int depth_ = 0;  // inside a run: the font is already the right one
};

}  // namespace

void installFontFallback() {
    static FallbackDriver* installed = nullptr;
    Fl_Display_Device* display = Fl_Display_Device::display_device();
    if (installed && display->driver() == installed) return;
    if (!installed) installed = new FallbackDriver;  // lives as long as the display
    const bool current = Fl_Surface_Device::surface() == display;
    display->driver(installed);
    if (current) display->set_current();
}

}  // namespace dunmere
