// Palette, colour arithmetic, drawing primitives, themed widgets and the
// popup menu. Runs under Xvfb: drawing goes into offscreen pixmaps that are
// read back, and the popup menu is shown as a real window.
#include <gtest/gtest.h>
// After gtest: the X11 headers define macros (None, Bool) that clash with its names.
#include <FL/Fl.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/extensions/shape.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "widgets/fl_compat.h"
#include "widgets/fonts.h"
#include "widgets/palette.h"
#include "widgets/widgets.h"

using namespace dunmere;

namespace {

// Resolves any Fl_Color, index or RGB, through FLTK's colour map into the 0xRRGGBB00 form, so
// FLTK's base colours can be compared with palette fields. For example, FL_WHITE gives 0xffffff00.
Fl_Color rgbOf(Fl_Color c) {
    unsigned char r, g, b;
    Fl::get_color(c, r, g, b);
    return (Fl_Color(r) << 24) | (Fl_Color(g) << 16) | (Fl_Color(b) << 8);
}

// Draws with `paint` into a w x h offscreen cleared to `clear` and returns the
// pixels as 0xRRGGBB00 values, row by row.
template <class Paint>
std::vector<Fl_Color> render(int w, int h, Fl_Color clear, Paint paint) {
    // An offscreen can only be created once the display is open, so each render opens it first,
    // which is harmless when it is already open.
    fl_open_display();
    Fl_Offscreen off = fl_create_offscreen(w, h);
    fl_begin_offscreen(off);
    fl_color(clear);
    fl_rectf(0, 0, w, h);
    paint();
    // fl_read_image fills three bytes per pixel (red, green, blue) with no alpha, row by row from
    // the top left.
    std::vector<unsigned char> rgb(std::size_t(w) * std::size_t(h) * 3);
    fl_read_image(rgb.data(), 0, 0, w, h);
    fl_end_offscreen();
    fl_delete_offscreen(off);
    // Each pixel is packed into Fl_Color's RGB form with a zero low byte, so bytes 0x20 0x40 0x80
    // become 0x20408000 and compare directly with palette values.
    std::vector<Fl_Color> out(std::size_t(w) * std::size_t(h));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (Fl_Color(rgb[3 * i]) << 24) | (Fl_Color(rgb[3 * i + 1]) << 16) | (Fl_Color(rgb[3 * i + 2]) << 8);
    return out;
}

// Leftmost and rightmost column holding a pixel other than `clear`, or {-1, -1}.
std::array<int, 2> inkColumns(const std::vector<Fl_Color>& px, int w, Fl_Color clear) {
    // Both ends start at -1, so a blank image returns {-1, -1}. The r[0] < 0 test lets the first
    // inked pixel set the left edge.
    std::array<int, 2> r{-1, -1};
    for (std::size_t i = 0; i < px.size(); ++i) {
        if (px[i] == clear) continue;
        // Pixels are stored row by row, so the column is the index modulo the width.
        const int x = int(i % std::size_t(w));
        if (r[0] < 0 || x < r[0]) r[0] = x;
        if (x > r[1]) r[1] = x;
    }
    return r;
}

// White is given in the same RGB form that render returns, so pixels compare against it with no
// colour-map lookup.
constexpr Fl_Color White = 0xffffff00;

}  // namespace

// ---- Palette ---------------------------------------------------------------------

TEST(Palette, StartsDarkAndSwitchesBothColumnsAndFltkBaseColours) {
    EXPECT_TRUE(palette.darkTheme);  // before the first applyTheme
    EXPECT_EQ(palette.background, 0x0f141a00u);

    // applyTheme replaces every palette field and also sets FLTK's base colours, which the rgbOf
    // checks below resolve and compare.
    applyTheme(false);
    EXPECT_FALSE(palette.darkTheme);
    // The fields are listed in the same order as lightWant, so a single array comparison checks
    // all 13 together.
    const std::array<Fl_Color, 13> light{palette.background, palette.surface,  palette.surfaceAlt,   palette.hover,
                                         palette.text,       palette.textMuted, palette.accent,      palette.border,
                                         palette.onAccent,   palette.danger,   palette.capacityUsed, palette.grouped,
                                         palette.capacityFree};
    const std::array<Fl_Color, 13> lightWant{0xf6f8fb00, 0xffffff00, 0xeef2f600, 0xe2e9f000, 0x1b232b00,
                                             0x5b697600, 0x2bb48f00, 0xccd6e000, 0xffffff00, 0xc2393400,
                                             0x7a70a000, 0xc6cfd800, 0xd2dde800};
    EXPECT_EQ(light, lightWant);
    // FLTK's index colours must resolve to the palette fields, so FLTK's own widgets match the
    // themed ones.
    EXPECT_EQ(rgbOf(FL_BACKGROUND_COLOR), palette.background);
    EXPECT_EQ(rgbOf(FL_BACKGROUND2_COLOR), palette.surfaceAlt);
    EXPECT_EQ(rgbOf(FL_FOREGROUND_COLOR), palette.text);
    EXPECT_EQ(rgbOf(FL_SELECTION_COLOR), palette.accent);

    applyTheme(true);
    EXPECT_TRUE(palette.darkTheme);
    const std::array<Fl_Color, 13> dark{palette.background, palette.surface,  palette.surfaceAlt,   palette.hover,
                                        palette.text,       palette.textMuted, palette.accent,      palette.border,
                                        palette.onAccent,   palette.danger,   palette.capacityUsed, palette.grouped,
                                        palette.capacityFree};
    const std::array<Fl_Color, 13> darkWant{0x0f141a00, 0x171d2400, 0x1d252e00, 0x252f3a00, 0xeff4f700,
                                            0x9aa9b500, 0x6ddbb700, 0x303c4800, 0x0c1f1d00, 0xe05b5b00,
                                            0x6e649100, 0x3d4b5800, 0xeff4f700};
    EXPECT_EQ(dark, darkWant);
    EXPECT_EQ(rgbOf(FL_BACKGROUND_COLOR), palette.background);
    EXPECT_EQ(rgbOf(FL_BACKGROUND2_COLOR), palette.surfaceAlt);
    EXPECT_EQ(rgbOf(FL_FOREGROUND_COLOR), palette.text);
    EXPECT_EQ(rgbOf(FL_SELECTION_COLOR), palette.accent);
}

TEST(Palette, TooltipsAreCardsOfTheTheme) {
    applyTheme(false);
    // The light theme is checked against palette fields. The dark theme is checked against
    // literals, which equal darkWant's surface and text.
    EXPECT_EQ(Fl_Tooltip::color(), palette.surface);
    EXPECT_EQ(Fl_Tooltip::textcolor(), palette.text);
    applyTheme(true);
    EXPECT_EQ(Fl_Tooltip::color(), 0x171d2400u);
    EXPECT_EQ(Fl_Tooltip::textcolor(), 0xeff4f700u);
}

// The index is taken modulo 8: 13 maps to 5, and 0xffffffff (2^32 - 1) leaves remainder 7, so it
// matches seriesColor(7).
TEST(Palette, SeriesColoursWrapModuloEight) {
    EXPECT_EQ(seriesColor(0), 0x63d3ad00u);
    EXPECT_EQ(seriesColor(7), 0xcf956d00u);
    EXPECT_EQ(seriesColor(8), seriesColor(0));
    EXPECT_EQ(seriesColor(13), 0x67c7d800u);
    EXPECT_EQ(seriesColor(0xffffffffu), seriesColor(7));
}

// ---- Colour arithmetic -------------------------------------------------------------

TEST(ColourArithmetic, ShadeClampsChannelsAndGivesFltkBlackForZero) {
    // shadeColor adds delta to each channel and clamps to 0..255. For example, red 0x10 - 0x18 =
    // -8 becomes 0, and green 0xfa + 10 = 0x104 becomes 0xff.
    struct Case {
        Fl_Color in;
        int delta;
        Fl_Color want;
    };
    // The fourth case shades 0x01000000 to all zero, but value 0 is FLTK's foreground index, so
    // FL_BLACK is returned instead. The fifth case first resolves FL_BLACK through the colour map
    // to 0, 0, 0.
    const Case cases[] = {
        {0x10203000, 5, 0x15253500},
        {0x10203000, -0x18, 0x00081800},  // red clamps at 0
        {0xf0fa0500, 10, 0xfaff0f00},     // green clamps at 255
        {0x00000000 | 0x01000000, -10, FL_BLACK},
        {FL_BLACK, -10, FL_BLACK},  // an index colour is read through FLTK's colour map
        {FL_WHITE, -1, 0xfefefe00},
    };
    for (const Case& c : cases) EXPECT_EQ(shadeColor(c.in, c.delta), c.want) << std::hex << c.in << " " << c.delta;
    // FL_BLACK is index 56, a non-zero value, which is why it can stand for black where 0 cannot.
    EXPECT_EQ(FL_BLACK, Fl_Color(56));
}

TEST(ColourArithmetic, MixClampsWeightRoundsHalfAwayAndGivesFltkBlackForZero) {
    const Fl_Color a = 0x2040ff00, b = 0x80604000;
    // The weight is clamped to 0..1 and applies to the first colour, so 1.7 gives a and -1 gives
    // b. NaN is treated as 0 and also gives b.
    EXPECT_EQ(mixColor(a, b, 1.7), a);
    EXPECT_EQ(mixColor(a, b, 1.0), a);
    EXPECT_EQ(mixColor(a, b, -1.0), b);
    EXPECT_EQ(mixColor(a, b, 0.0), b);
    EXPECT_EQ(mixColor(a, b, std::nan("")), b);
    // 0.5 between 1 and 0 is 0.5: rounded away from zero to 1, where
    // fl_color_average would truncate to 0.
    EXPECT_EQ(mixColor(0x01ff0000, 0x00ff0000, 0.5), 0x01ff0000u);
    EXPECT_EQ(fl_color_average(0x01ff0000, 0x00ff0000, 0.5f), 0x00ff0000u);
    // (Colour value 0 is FLTK's foreground index, not black: black is FL_BLACK.)
    EXPECT_EQ(mixColor(0x0a000000, FL_BLACK, 0.25), 0x03000000u);  // 2.5 -> 3
    EXPECT_EQ(mixColor(FL_BLACK, FL_BLACK, 0.3), FL_BLACK);
    // Red rounds to 0 and the other channels are 0, so the all-zero result becomes FL_BLACK.
    EXPECT_EQ(mixColor(0x01000000, FL_BLACK, 0.4), FL_BLACK);  // 0.4 rounds to 0
    // The icon button's single-precision weight.
    EXPECT_EQ(mixColor(0xeef2f600, 0xf6f8fb00, double(0.55f)), 0xf2f5f800u);
}

// ---- Text ----------------------------------------------------------------------------

TEST(TextHelpers, ValidTextIsDrawnAsItIsAndInvalidBytesBecomeReplacementCharacters) {
    // EXPECT_EQ on two const char* compares pointers, so valid text must come back as the same
    // pointer, not a copy in scratch. A null input gives an empty string.
    std::string scratch;
    const char* ascii = "plain name.txt";
    EXPECT_EQ(drawableText(ascii, scratch), ascii);
    const char* cyrillic = "Папка — ёлка ↗";
    EXPECT_EQ(drawableText(cyrillic, scratch), cyrillic);
    const char* fourByte = "emoji \xf0\x9f\x98\x80";
    EXPECT_EQ(drawableText(fourByte, scratch), fourByte);
    EXPECT_STREQ(drawableText(nullptr, scratch), "");

    // R is the UTF-8 encoding of U+FFFD. Each byte that cannot start or continue a valid sequence
    // becomes one R, which is why the cases below have one R per rejected byte.
    const std::string R = "\xef\xbf\xbd";
    const std::pair<const char*, std::string> invalid[] = {
        {"a\xff" "b", "a" + R + "b"},
        {"\xc0\xaf", R + R},                  // overlong '/'
        {"x\xe2\x82", "x" + R + R},           // cut short at the end
        {"\xed\xa0\x80z", R + R + R + "z"},   // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xd0\x9f\xd0", "\xd0\x9f" + R},     // valid then a lone lead byte
        {"caf\xe9 \xd1\x91", "caf" + R + " \xd1\x91"},
    };
    // Here want is a std::string, so EXPECT_EQ compares contents, and the result may live in
    // scratch.
    for (const auto& [in, want] : invalid) EXPECT_EQ(drawableText(in, scratch), want) << in;
}

TEST(TextHelpers, AtSignsInNamesAreDrawnAsText) {
    // FLTK reads "@name" as a symbol when symbols are on: the text would lose
    // its tail or gain a symbol. The ink must span the text's own width.
    const int W = 400, H = 30;
    // These names put '@' at the start, in the middle, doubled, and before a symbol-like "@>", so
    // each way FLTK's symbol parsing could trigger is covered.
    for (const char* name : {"@menu", "me@host.txt", "a@@b", "x @> y"}) {
        fl_open_display();
        fl_font(0, 14);
        const int want = int(fl_width(name));
        // The same check runs through each of the three text helpers in turn: 0 is drawTextLeft, 1
        // is drawTextBox and 2 is drawTextClipped.
        for (int which = 0; which < 3; ++which) {
            const auto px = render(W, H, White, [&] {
                if (which == 0) drawTextLeft(name, 5, 0, W - 10, H, 14, FL_BLACK);
                if (which == 1) drawTextBox(name, 5, 0, W - 10, H, 14, FL_BLACK, FL_ALIGN_LEFT);
                if (which == 2) drawTextClipped(name, 5, 0, W - 10, H, 14, FL_BLACK);
            });
            const auto ink = inkColumns(px, W, White);
            ASSERT_GE(ink[0], 0) << name;
            // Text starts at x 5, so ink should begin within a few pixels of it. A lost or
            // replaced leading "@name" would move or shrink the ink.
            EXPECT_LE(ink[0], 8) << name << " helper " << which;
            // The inked span must be within 4 pixels of fl_width of the whole literal string, so
            // the name is neither cut short nor extended by a symbol.
            EXPECT_NEAR(ink[1] - ink[0] + 1, want, 4) << name << " helper " << which;
        }
    }
}

TEST(TextHelpers, InvalidNameDrawsLikeItsReplacement) {
    const int W = 300, H = 30;
    // 0xff and 0xfe are each invalid, so each becomes one R. The drawing must then match the
    // explicitly substituted string pixel for pixel.
    const auto shown = render(W, H, White, [] { drawTextClipped("bad\xff\xfename", 4, 0, W - 8, H, 14, FL_BLACK); });
    const auto want =
        render(W, H, White, [] { drawTextClipped("bad\xef\xbf\xbd\xef\xbf\xbdname", 4, 0, W - 8, H, 14, FL_BLACK); });
    EXPECT_EQ(shown, want);
}

TEST(TextHelpers, CharactersTheFontLacksComeFromAnotherFont) {
    fl_open_display();
    fl_font(0, 14);
    // needsFallback takes an explicit byte length: 11 is the length of "plain ascii".
    EXPECT_FALSE(needsFallback("plain ascii", 11));
    const std::string cyrillic = "Отчёт за год";  // the interface font has Cyrillic
    EXPECT_FALSE(needsFallback(cyrillic.c_str(), static_cast<int>(cyrillic.size())));
    // For a character the current font has (U+0416, Cyrillic), fallbackFont returns the current
    // font itself.
    EXPECT_EQ(fallbackFont(0x0416), fl_font());
    const std::string japanese = "写真 2024";
    // If even U+5199 resolves to the current font, no fallback exists on this machine, and the
    // test is skipped.
    if (fallbackFont(0x5199) == fl_font()) GTEST_SKIP() << "no installed font has Japanese characters";
    ASSERT_TRUE(needsFallback(japanese.c_str(), static_cast<int>(japanese.size())));
    EXPECT_EQ(fl_font(), 0) << "looking up a fallback keeps the current font";

    // Drawn through the helpers the characters are not the main font's boxes.
    const int W = 200, H = 30;
    const auto helper = render(W, H, White, [&] { drawTextClipped(japanese.c_str(), 4, 0, W - 8, H, 14, FL_BLACK); });
    const auto boxes = render(W, H, White, [&] {
        fl_font(0, 14);
        fl_color(FL_BLACK);
        // A baseline that centres the text vertically in H, so this plain drawing lines up with
        // the helper's.
        fl_draw(japanese.c_str(), 4, (H + fl_height()) / 2 - fl_descent());
    });
    // Plain fl_draw shows the main font's boxes for the missing characters, so the helper's pixels
    // must differ.
    EXPECT_NE(helper, boxes);
    // The same in a box, and the width used for fitting is the drawn one.
    const auto boxed = render(W, H, White, [&] { drawTextLeft(japanese.c_str(), 4, 0, W - 8, H, 14, FL_BLACK); });
    const auto ink = inkColumns(boxed, W, White);
    fl_font(0, 14);
    // The measured width must agree with the drawn ink, so layout that fits text by textWidth
    // reserves the right space.
    EXPECT_NEAR(ink[1] - ink[0] + 1, textWidth(japanese.c_str(), static_cast<int>(japanese.size())), 4);
}

// FLTK's own widgets (the path field, the lists, menus) draw through the
// display's driver: once the fallback is installed there, their text is drawn
// in runs as the helpers draw it, and measured so (an input's caret).
TEST(TextHelpers, FltkTextTakesTheFallbackOnceInstalled) {
    fl_open_display();
    fl_font(0, 14);
    const std::string japanese = "写真 2024";
    const int n = static_cast<int>(japanese.size());
    if (fallbackFont(0x5199) == fl_font()) GTEST_SKIP() << "no installed font has Japanese characters";
    const int W = 200, H = 30;
    // This draws straight through FLTK with no helper, so it changes only once the fallback is
    // installed in the display's driver.
    const auto plain = [&] {
        fl_font(0, 14);
        fl_color(FL_BLACK);
        fl_draw(japanese.c_str(), n, 4, 20);
    };
    const auto before = render(W, H, White, plain);
    const auto runs = render(W, H, White, [&] {
        fl_font(0, 14);
        fl_color(FL_BLACK);
        drawTextRuns(japanese.c_str(), n, 4, 20);
    });
    // The check after installation is meaningful only if plain drawing differed from the run
    // drawing before it.
    ASSERT_NE(before, runs);
    installFontFallback();
    installFontFallback();  // a second call changes nothing
    // After installation, plain fl_draw must produce exactly the pixels drawTextRuns produced.
    EXPECT_EQ(render(W, H, White, plain), runs);
    fl_font(0, 14);
    EXPECT_NEAR(fl_width(japanese.c_str(), n), textWidth(japanese.c_str(), n), 0.01);
    // This measures a single code point, U+5199, against the three-byte UTF-8 string "写", through
    // both paths.
    EXPECT_NEAR(fl_width(0x5199u), textWidth("写", 3), 0.01);
    EXPECT_EQ(fl_font(), 0) << "measuring keeps the current font";
}

// ---- Rounded boxes -------------------------------------------------------------------

TEST(RoundedBoxes, RadiusIsLimitedToHalfTheBoxAndZeroFillsARectangle) {
    const Fl_Color fill = 0x20408000;
    // r = 0: a plain rectangle, corners included.
    auto px = render(20, 12, White, [&] { fillRoundedBox(2, 2, 16, 8, 0, fill); });
    // Pixels are indexed y * 20 + x. The box covers x 2..17 and y 2..9, so (2,2) and (17,9) are
    // its corners and (2,1) lies just above it.
    EXPECT_EQ(px[2 * 20 + 2], fill);
    EXPECT_EQ(px[9 * 20 + 17], fill);
    EXPECT_EQ(px[1 * 20 + 2], White);

    // r = 100 on a 16 x 8 box: radius 4, so the corner pixel stays clear but
    // the middle of every edge is filled.
    px = render(20, 12, White, [&] { fillRoundedBox(2, 2, 16, 8, 100, fill); });
    EXPECT_EQ(px[2 * 20 + 2], White);
    EXPECT_EQ(px[2 * 20 + 10], fill);
    EXPECT_EQ(px[6 * 20 + 2], fill);
    EXPECT_EQ(px[9 * 20 + 10], fill);
    EXPECT_EQ(px[6 * 20 + 17], fill);
    for (std::size_t i = 0; i < px.size(); ++i) {
        const int x = int(i % 20), y = int(i / 20);
        // Any pixel outside x 2..17 or y 2..9 must stay white, so the limited radius never draws
        // past the box.
        if (x < 2 || x > 17 || y < 2 || y > 9) {
            EXPECT_EQ(px[i], White) << x << "," << y;
        }
    }

    // A stroke with r = 0 is drawn with radius 1: its straight sides start one
    // pixel in from the corner.
    px = render(20, 12, White, [&] { strokeRoundedBox(2, 2, 16, 8, 0, fill); });
    EXPECT_EQ(px[2 * 20 + 3], fill);
    EXPECT_EQ(px[2 * 20 + 16], fill);
    EXPECT_EQ(px[9 * 20 + 10], fill);
    EXPECT_EQ(px[5 * 20 + 2], fill);
    EXPECT_EQ(px[5 * 20 + 17], fill);
    EXPECT_EQ(px[5 * 20 + 10], White);  // an outline only
}

TEST(RoundedBoxes, EmbossOnATinyBoxUsesHalfSizeAndMinimumInnerRadius) {
    // 10 x 10 with r = 13: fill and outline at radius 5, the highlight on the
    // 8 x 8 inner box at its largest radius, 4.
    applyTheme(false);
    const Fl_Color fill = 0x40404000;
    // The radius is limited to min(10, 10) / 2 = 5. The inner 8 x 8 box, inset by one pixel,
    // allows at most 4.
    const auto got = render(14, 14, White, [&] { embossBox(2, 2, 10, 10, 13, fill); });
    // The expected picture is rebuilt from the primitives and literal colours, so the two must
    // match exactly.
    const auto want = render(14, 14, White, [&] {
        fillRoundedBox(2, 2, 10, 10, 5, fill);
        strokeRoundedBox(2, 2, 10, 10, 5, 0xb8c6d400);
        strokeRoundedBox(3, 3, 8, 8, 4, 0xfbfdff00);
        fl_color(0xcdd8e200);
        // Both shade lines run only over 5..8, inside the box's 2..11 span, so they stay clear of
        // the rounded corners.
        fl_line(5, 10, 8, 10);
        fl_line(10, 5, 10, 8);
    });
    EXPECT_EQ(got, want);
    // Nothing is drawn outside the box: the shade lines follow the limited radius.
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int x = int(i % 14), y = int(i / 14);
        if (x < 2 || x > 11 || y < 2 || y > 11) {
            EXPECT_EQ(got[i], White) << x << "," << y;
        }
    }
    // This restores the dark theme that the other tests in this file return to when they finish.
    applyTheme(true);
}

// ---- Widgets -------------------------------------------------------------------------

TEST(ThemedWidgets, HoverFollowsEnterAndLeave) {
    Fl_Window window(200, 100);
    SoftButton soft(0, 0, 50, 30, "x");
    FlagButton flag(60, 0, 50, 30, nullptr, 0);
    IconButton icon(120, 0, 30, 30, nullptr, 1);
    window.end();
    // Events are sent straight to each widget's handle(). FL_ENTER sets hovered and FL_LEAVE
    // clears it, and neither changes the flag button's selected state.
    soft.handle(FL_ENTER);
    flag.handle(FL_ENTER);
    icon.handle(FL_ENTER);
    EXPECT_TRUE(soft.hovered && flag.hovered && icon.hovered);
    soft.handle(FL_LEAVE);
    flag.handle(FL_LEAVE);
    icon.handle(FL_LEAVE);
    EXPECT_FALSE(soft.hovered || flag.hovered || icon.hovered);
    EXPECT_FALSE(flag.selected);
}

TEST(ThemedWidgets, InactiveFillWinsOverPressedAndHovered) {
    applyTheme(false);
    Fl_Window window(100, 60);
    SoftButton button(10, 10, 60, 30);
    window.end();
    button.color(palette.accent);
    button.hovered = true;
    button.value(1);
    button.deactivate();
    // Pixel (12,25) lies inside the button's fill. An inactive button averages accent with
    // background at 0.52, even while it is hovered and pressed.
    const auto px = render(100, 60, White, [&] { button.draw(); });
    EXPECT_EQ(px[25 * 100 + 12], fl_color_average(palette.accent, palette.background, 0.52f));

    button.activate();
    const auto pressed = render(100, 60, White, [&] { button.draw(); });
    // Once active, pressed darkens the fill by 10 per channel. The hovered case below lightens it
    // by 8 and shades the top border at (40,10) by 14.
    EXPECT_EQ(pressed[25 * 100 + 12], shadeColor(palette.accent, -10));
    button.value(0);
    const auto hovered = render(100, 60, White, [&] { button.draw(); });
    EXPECT_EQ(hovered[25 * 100 + 12], shadeColor(palette.accent, 8));
    EXPECT_EQ(hovered[10 * 100 + 40], shadeColor(palette.border, 14));

    IconButton icon(10, 10, 30, 30, nullptr, 0);
    window.add(icon);
    icon.hovered = true;
    icon.deactivate();
    const auto iconPx = render(100, 60, White, [&] { icon.draw(); });
    // An inactive icon button uses the same single-precision weight traced in the colour
    // arithmetic test.
    EXPECT_EQ(iconPx[12 * 100 + 25], mixColor(palette.surfaceAlt, palette.background, double(0.55f)));
    window.remove(icon);
    applyTheme(true);
}

TEST(ThemedWidgets, KeyboardFocusDrawsARingThatShowsOnEveryFill) {
    for (bool dark : {false, true}) {
        applyTheme(dark);
        Fl_Window window(200, 60);
        SoftButton plain(10, 10, 60, 30, "x");
        SoftButton accent(80, 10, 60, 30, "y");
        IconButton icon(150, 10, 30, 30, nullptr, 1);
        window.end();
        plain.color(palette.surfaceAlt);
        accent.color(palette.accent);
        struct Case {
            Fl_Widget* widget;
            Fl_Color ring;
        };
        // The ring takes onAccent on an accent fill and accent elsewhere, so it contrasts with
        // every fill in both themes.
        const Case cases[] = {{&plain, palette.accent}, {&accent, palette.onAccent}, {&icon, palette.accent}};
        for (const Case& c : cases) {
            // Clearing the focus first gives a baseline where the sampled pixel is not the ring
            // colour.
            Fl::focus(nullptr);
            const auto before = render(200, 60, White, [&] { c.widget->draw(); });
            Fl::focus(c.widget);
            const auto focused = render(200, 60, White, [&] { c.widget->draw(); });
            // Two pixels in from the middle of the left edge.
            const std::size_t at = std::size_t(25) * 200 + std::size_t(c.widget->x() + 2);
            EXPECT_EQ(focused[at], c.ring) << "dark " << dark << " x " << c.widget->x();
            EXPECT_NE(before[at], c.ring) << "dark " << dark << " x " << c.widget->x();
        }
        Fl::focus(nullptr);
    }
    applyTheme(true);
}

TEST(ThemedWidgets, ShortTricolourHasOnePixelStripes) {
    Fl_Window window(100, 60);
    // With a 5-pixel flag area, 5 / 3 gives 1-pixel stripes: the first colour at y 7, the second
    // at y 8, and the third takes the remaining rows 9..11.
    FlagButton button(0, 0, 40, 19, nullptr, 0);  // flag area 26 x 5
    window.end();
    const auto px = render(100, 60, White, [&] { button.draw(); });
    const int x = 20;
    EXPECT_EQ(px[7 * 100 + x], 0xf5f5f500u);
    EXPECT_EQ(px[8 * 100 + x], 0x2d57aa00u);
    for (int y = 9; y <= 11; ++y) EXPECT_EQ(px[y * 100 + x], 0xcd374100u) << y;

    // A 30-pixel area gives stripes of 10. The first ends at y 16, the second spans 17..26, and
    // the third starts at 27.
    FlagButton tall(0, 0, 40, 44, nullptr, 0);  // flag area 26 x 30: stripes of 10
    window.add(tall);
    const auto tallPx = render(100, 60, White, [&] { tall.draw(); });
    EXPECT_EQ(tallPx[16 * 100 + x], 0xf5f5f500u);
    EXPECT_EQ(tallPx[17 * 100 + x], 0x2d57aa00u);
    EXPECT_EQ(tallPx[26 * 100 + x], 0x2d57aa00u);
    EXPECT_EQ(tallPx[27 * 100 + x], 0xcd374100u);
    window.remove(tall);
}

TEST(ThemedWidgets, StatusBarDrawsItsTextOnlyWhenSet) {
    Fl_Window window(300, 40);
    StatusBar bar(0, 0, 300, 30);
    window.end();
    const auto empty = render(300, 40, White, [&] { bar.draw(); });
    const std::string text = "Ready · 12 files";
    // The bar stores only a pointer, so text must stay alive for every draw that follows.
    bar.text = &text;
    const auto withText = render(300, 40, White, [&] { bar.draw(); });
    // With no text, the bar is filled with palette.surface. With text, any pixel that differs on
    // row 12 or 15 counts as ink.
    EXPECT_EQ(empty[15 * 300 + 40], palette.surface);
    int inked = 0;
    for (int x = 14; x < 286; ++x)
        if (withText[15 * 300 + x] != palette.surface || withText[12 * 300 + x] != palette.surface) ++inked;
    EXPECT_GT(inked, 0);
}

// ---- Popup menu ----------------------------------------------------------------------

namespace {

// "Rescan" is disabled. The fourth field starts a separator gap before both "Rescan" and "Move to
// Trash", as the row positions below show.
std::vector<PopupItem> contextItems() {
    return {{"Show in file manager", 0, true, false},
            {"Copy path", 1, true, false},
            {"Open terminal here", 2, true, false},
            {"Rescan", 3, false, true},
            {"Move to Trash", 4, true, true}};
}

// The button number goes into e_keysym as FL_Button plus the button. The event is passed straight
// to the window's handle(), with no FLTK dispatch.
void pushAt(Fl_Window& window, int x, int y, int button = FL_LEFT_MOUSE) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_keysym = FL_Button + button;
    window.handle(FL_PUSH);
}

}  // namespace

TEST(PopupMenu, HeightAndRowsFollowSeparators) {
    // Height is 14 padding at the top, plus 42 per row and 12 per separator, plus 14 at the
    // bottom. Empty that is 28, and here 14 + 5 * 42 + 2 * 12 + 14 = 262.
    EXPECT_EQ(RoundedPopupMenu::heightFor({}), 28);
    EXPECT_EQ(RoundedPopupMenu::heightFor(contextItems()), 262);
    RoundedPopupMenu menu(contextItems());
    EXPECT_EQ(menu.w(), 320);
    EXPECT_EQ(menu.h(), 262);
    EXPECT_EQ(menu.chosen, -1);
    EXPECT_EQ(menu.hoveredItem, -1);
    EXPECT_FALSE(menu.border());
    // Rows are 38 high, 42 apart from y 14; a separator adds a 12-pixel gap.
    const std::pair<int, int> rows[] = {{0, -1},  {13, -1}, {14, 0},  {51, 0},  {52, -1}, {55, -1}, {56, 1},
                                        {135, 2}, {136, -1}, {151, -1}, {152, 3}, {189, 3}, {190, -1}, {205, -1},
                                        {206, 4}, {243, 4},  {244, -1}, {261, -1}, {400, -1}, {-5, -1}};
    // Pixels in padding, in the 4-pixel gaps between rows, in separator gaps, and outside the menu
    // give -1.
    for (const auto& [y, row] : rows) EXPECT_EQ(menu.rowAt(y), row) << "y " << y;
}

TEST(PopupMenu, ClicksChooseEnabledRowsOnly) {
    struct Case {
        int x, y, button;
        bool staysOpen;
        int chosen;
    };
    // Clicks that choose a disabled row, or use the right button inside the menu, leave it open.
    // Any other click closes it, and only enabled rows inside set chosen.
    const Case cases[] = {
        {100, 160, FL_LEFT_MOUSE, true, -1},     // disabled "Rescan"
        {100, 60, FL_LEFT_MOUSE, false, 1},      // "Copy path"
        {100, 220, FL_LEFT_MOUSE, false, 4},     // "Move to Trash"
        {100, 145, FL_LEFT_MOUSE, false, -1},    // separator gap
        {100, 5, FL_LEFT_MOUSE, false, -1},      // top padding
        {-40, 60, FL_LEFT_MOUSE, false, -1},     // left of the menu at a row's height
        {400, 60, FL_LEFT_MOUSE, false, -1},     // right of it
        {100, 300, FL_LEFT_MOUSE, false, -1},    // below it
        {100, 60, FL_RIGHT_MOUSE, true, -1},     // right button inside: not a choice
        {-40, 60, FL_RIGHT_MOUSE, false, -1},    // any button outside dismisses
    };
    for (const Case& c : cases) {
        RoundedPopupMenu menu(contextItems());
        menu.show();
        pushAt(menu, c.x, c.y, c.button);
        EXPECT_EQ(menu.shown() != 0, c.staysOpen) << c.x << "," << c.y;
        EXPECT_EQ(menu.chosen, c.chosen) << c.x << "," << c.y;
    }
}

TEST(PopupMenu, EscapeAndLosingFocusCloseWithoutChoice) {
    for (int event : {FL_KEYBOARD, FL_UNFOCUS}) {
        RoundedPopupMenu menu(contextItems());
        menu.show();
        // The keysym is set for both events, but only Escape is tested with FL_KEYBOARD.
        // FL_UNFOCUS must close the menu too.
        Fl::e_keysym = FL_Escape;
        EXPECT_EQ(menu.handle(event), 1);
        EXPECT_FALSE(menu.shown());
        EXPECT_EQ(menu.chosen, -1);
    }
    RoundedPopupMenu menu(contextItems());
    menu.show();
    // Other keys leave the menu open.
    Fl::e_keysym = 'a';
    menu.handle(FL_KEYBOARD);
    EXPECT_TRUE(menu.shown());
}

TEST(PopupMenu, HoverTracksRowsAndSkipsGapsAndOutside) {
    RoundedPopupMenu menu(contextItems());
    // (100,140) falls in the separator gap before "Rescan", which gives -1. (319,243) is the last
    // column and last row of "Move to Trash", so a disabled row is still hovered.
    const std::array<std::array<int, 3>, 6> moves{{{100, 60, 1}, {100, 140, -1}, {100, 160, 3}, {-10, 160, -1},
                                                   {100, 20, 0}, {319, 243, 4}}};
    for (const auto& m : moves) {
        Fl::e_x = m[0];
        Fl::e_y = m[1];
        EXPECT_EQ(menu.handle(FL_MOVE), 1);
        EXPECT_EQ(menu.hoveredItem, m[2]) << m[0] << "," << m[1];
    }
    menu.handle(FL_LEAVE);
    EXPECT_EQ(menu.hoveredItem, -1);
}

namespace {

// The timer payload: set up before run(), and filled in by clickDuringRun with what it saw while
// the menu was open.
struct RunScript {
    RoundedPopupMenu* menu = nullptr;
    Fl_Window* other = nullptr;
    int x = 0, y = 0;  // where to click, in the coordinates of `other` (or the menu)
    bool grabbedDuringRun = false;
    bool shownAfterSettling = false;
    int menuX = 0, menuY = 0;
};

void clickDuringRun(void* data) {
    auto* s = static_cast<RunScript*>(data);
    // This snapshot is taken 0.3 s into run(), before the click, so it records the grab and
    // position while the menu is settled.
    s->grabbedDuringRun = Fl::grab() == s->menu;
    s->shownAfterSettling = s->menu->shown() != 0;
    s->menuX = s->menu->x();
    s->menuY = s->menu->y();
    Fl::e_x = s->x;
    Fl::e_y = s->y;
    // Root coordinates are the local ones plus the target window's position, which lets the
    // dispatcher map the click onto whichever window is grabbing.
    Fl::e_x_root = s->x + (s->other ? s->other->x() : s->menu->x());
    Fl::e_y_root = s->y + (s->other ? s->other->y() : s->menu->y());
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    // Through FLTK's dispatcher, so the grab routes the click to the menu.
    Fl::handle(FL_PUSH, s->other ? s->other : s->menu);
    // The button state is cleared before the release, matching a real button going up.
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, s->other ? s->other : s->menu);
}

// This guard fires after 10 s and hides whichever window holds the grab, so a run() that never
// gets its click still returns. Each test removes it afterwards.
void closeAnyGrab(void*) {
    if (Fl::grab()) Fl::grab()->hide();
}

}  // namespace

TEST(PopupMenu, RunShowsAtThePointerGrabsAndReturnsTheChoice) {
    RoundedPopupMenu menu(contextItems());
    // (100,20) in menu coordinates falls in row 0 (y 14..51), so run() returns 0.
    RunScript script{&menu, nullptr, 100, 20};
    Fl::add_timeout(0.3, clickDuringRun, &script);
    Fl::add_timeout(10.0, closeAnyGrab);
    EXPECT_EQ(menu.run(200, 150), 0);
    Fl::remove_timeout(closeAnyGrab);
    EXPECT_TRUE(script.grabbedDuringRun);
    EXPECT_TRUE(script.shownAfterSettling);  // the grab's focus changes do not close it
    EXPECT_EQ(script.menuX, 200);
    EXPECT_EQ(script.menuY, 150);
    EXPECT_EQ(Fl::grab(), nullptr);
    EXPECT_TRUE(menu.override());
    EXPECT_FALSE(menu.shown());
}

TEST(PopupMenu, ClickInAnotherWindowClosesTheMenuWithoutChoice) {
    Fl_Window main(100, 100, 600, 500);
    main.end();
    main.show();
    while (!main.visible()) Fl::wait(0.05);
    RoundedPopupMenu menu(contextItems());
    // A click in the main window at the height of the menu's second row, to
    // the left of the menu.
    RunScript script{&menu, &main, 50, 160};
    Fl::add_timeout(0.3, clickDuringRun, &script);
    Fl::add_timeout(10.0, closeAnyGrab);
    EXPECT_EQ(menu.run(main.x() + 300, main.y() + 100), -1);
    Fl::remove_timeout(closeAnyGrab);
    EXPECT_TRUE(script.shownAfterSettling);
    EXPECT_EQ(Fl::grab(), nullptr);
}

TEST(PopupMenu, StaysOnTheScreenNearItsEdges) {
    int sx, sy, sw, sh;
    fl_open_display();
    // This takes the work area of the screen that holds point (10,10).
    Fl::screen_work_area(sx, sy, sw, sh, 10, 10);
    RoundedPopupMenu menu(contextItems());
    RunScript script{&menu, nullptr, 100, 5};  // top padding: closes without a choice
    Fl::add_timeout(0.3, clickDuringRun, &script);
    Fl::add_timeout(10.0, closeAnyGrab);
    // With the pointer 10 pixels from the bottom-right corner, a 320 x 262 menu cannot open there.
    // It is pushed in to the right edge and opens above the pointer.
    EXPECT_EQ(menu.run(sx + sw - 10, sy + sh - 10), -1);
    Fl::remove_timeout(closeAnyGrab);
    // Opens to the left of and above the pointer.
    EXPECT_EQ(script.menuX, sx + sw - 320);
    EXPECT_EQ(script.menuY, sy + sh - 10 - 262);
}

TEST(PopupMenu, WindowShapeCutsTheCorners) {
    fl_open_display();
    int eventBase, errorBase;
    if (!XShapeQueryExtension(fl_display, &eventBase, &errorBase)) GTEST_SKIP() << "no SHAPE extension";
    RoundedPopupMenu menu(contextItems());
    menu.border(0);
    menu.set_override();
    menu.position(50, 50);
    menu.show();
    // The corners are cut with radius 13 after show(), so the X window already exists for fl_xid.
    roundWindowCorners(&menu, 13);
    Bool bounding, clip;
    int bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    XShapeQueryExtents(fl_display, fl_xid(&menu), &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    EXPECT_TRUE(bounding);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(fl_display, fl_xid(&menu), 0 /*ShapeBounding*/, &count, &ordering);
    ASSERT_NE(rects, nullptr);
    // The corner pixel is outside the shape; the middle of each edge inside.
    auto inside = [&](int x, int y) {
        for (int i = 0; i < count; ++i)
            if (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y && y < rects[i].y + rects[i].height)
                return true;
        return false;
    };
    EXPECT_FALSE(inside(0, 0));
    EXPECT_FALSE(inside(319, 261));
    // (2,2) lies outside a radius-13 curve, while (13,13), at the curve's centre, is inside the
    // shape.
    EXPECT_FALSE(inside(2, 2));
    EXPECT_TRUE(inside(160, 0));
    EXPECT_TRUE(inside(0, 130));
    EXPECT_TRUE(inside(319, 130));
    EXPECT_TRUE(inside(160, 261));
    EXPECT_TRUE(inside(13, 13));
    XFree(rects);
}

TEST(PopupMenu, IsATopLevelWindowAndGivesTheFocusBack) {
    Fl_Window main(100, 100, 600, 500);
    Fl_Input input(10, 10, 200, 30);
    // Built while the main window's group is still open, as a callback might.
    RoundedPopupMenu menu(contextItems());
    main.end();
    // The constructor must not attach the menu to the main window's open group.
    EXPECT_EQ(menu.parent(), nullptr);
    main.show();
    while (!main.visible()) Fl::wait(0.05);
    input.take_focus();
    ASSERT_EQ(Fl::focus(), &input);
    // Escape goes through FLTK's dispatcher, the way a real key press would.
    Fl::add_timeout(0.3, [](void* data) {
        auto* m = static_cast<RoundedPopupMenu*>(data);
        Fl::e_keysym = FL_Escape;
        Fl::handle(FL_KEYBOARD, m);
    }, &menu);
    Fl::add_timeout(10.0, closeAnyGrab);
    EXPECT_EQ(menu.run(main.x() + 50, main.y() + 50), -1);
    Fl::remove_timeout(closeAnyGrab);
    // After run() returns, keyboard focus must be back on the input that held it before.
    EXPECT_EQ(Fl::focus(), &input);
}

TEST(FlCompat, OneScreenAtScaleOne) {
    fl_open_display();
    Fl_Window window(100, 100, 300, 200);
    window.end();
    // A null window gives screen 0 too.
    EXPECT_EQ(flcompat::screenNum(&window), 0);
    EXPECT_EQ(flcompat::screenNum(nullptr), 0);
    EXPECT_EQ(flcompat::screenScale(&window), 1.0f);
}
