// The interface scale: every box of the window doubles at 200 %, no text is
// cut by its box, the setting applies at once, and the drawing driver puts
// logical pixels on the device cells they stand for.
#include "ui/ui_support.h"

#include <FL/Fl_Browser_.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/analysis_window.h"
#include "app/help_window.h"
#include "app/settings_window.h"
#include "platform/settings.h"
#include "widgets/dialogs.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"

namespace dunmere {
namespace {

using namespace uitest;

struct Box {
    const Fl_Widget* widget;  // valid while its window lives
    int x, y, w, h;
    std::string label;
};

// Every widget of `root` (the root included) in creation order.
void collect(const Fl_Widget* widget, std::vector<Box>& out) {
    out.push_back({widget, widget->x(), widget->y(), widget->w(), widget->h(), widget->label() ? widget->label() : ""});
    if (const Fl_Group* group = const_cast<Fl_Widget*>(widget)->as_group()) {
        // A window's own place is the screen's: only its size counts.
        if (widget == out.front().widget && const_cast<Fl_Widget*>(widget)->as_window()) out.back().x = out.back().y = 0;
        // Browsers and text views place their scrollbars themselves, when they are drawn.
        const bool placesItsParts = dynamic_cast<const Fl_Browser_*>(widget) || dynamic_cast<const Fl_Help_View*>(widget);
        if (!placesItsParts)
            for (int i = 0; i < group->children(); ++i) collect(group->child(i), out);
    }
}

std::vector<Box> boxesOf(const Fl_Widget* root) {
    std::vector<Box> out;
    collect(root, out);
    return out;
}

// Each box of `big` is `factor` times its partner in `small`, within a pixel.
void expectScaled(const std::vector<Box>& small, const std::vector<Box>& big, double factor) {
    ASSERT_EQ(small.size(), big.size());
    for (std::size_t i = 0; i < small.size(); ++i) {
        const Box& a = small[i];
        const Box& b = big[i];
        SCOPED_TRACE("widget " + std::to_string(i) + " " + b.label);
        EXPECT_NEAR(b.x, a.x * factor, 1.0);
        EXPECT_NEAR(b.y, a.y * factor, 1.0);
        EXPECT_NEAR(b.w, a.w * factor, 1.0);
        EXPECT_NEAR(b.h, a.h * factor, 1.0);
    }
}

// The text a widget shows inside its box: a button's label, a choice's item.
void expectTextFits(const Fl_Widget* root) {
    for (const Box& box : boxesOf(root)) {
        const Fl_Widget* w = box.widget;
        if (!w->visible()) continue;
        std::string text;
        int width = w->w();
        if (auto* choice = dynamic_cast<const Fl_Choice*>(w)) {
            if (!choice->text()) continue;
            text = choice->text();
            fl_font(choice->textfont(), choice->textsize());
            width -= w->h();  // the arrow's square
        } else if (dynamic_cast<const Fl_Button*>(w) && w->label() && (w->align() & FL_ALIGN_INSIDE || (w->align() & 15) == 0) &&
                   !dynamic_cast<const Fl_Check_Button*>(w)) {
            text = w->label();
            fl_font(w->labelfont(), w->labelsize());
        } else {
            continue;
        }
        SCOPED_TRACE(text);
        EXPECT_LE(fl_width(text.c_str()), width);
        EXPECT_LE(fl_height(), w->h());
    }
}

void writeScaleSetting(int percent) {
    const fs::path file = homes.config / "Dunmere" / "settings.conf";
    fs::create_directories(file.parent_path());
    writeFile(file, "InterfaceScale=" + std::to_string(percent) + "\nLanguageMode=1\n");
}

class InterfaceScale : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ec;
        fs::remove(homes.config / "Dunmere" / "settings.conf", ec);
        setUiScale(1.0);
    }
};

TEST_F(InterfaceScale, EveryBoxOfTheWindowsDoublesAt200PercentAndTextFits) {
    writeScaleSetting(100);
    std::vector<Box> small, smallAnalysis, smallHelp;
    {
        App app(1120, 780, "Dunmere");
        EXPECT_DOUBLE_EQ(uiScale(), 1.0);
        small = boxesOf(&app);
        expectTextFits(&app);
        AnalysisWindow analysis(&app);
        smallAnalysis = boxesOf(&analysis);
        HelpWindow help;
        smallHelp = boxesOf(&help);
    }
    writeScaleSetting(200);
    App app(1120, 780, "Dunmere");
    EXPECT_DOUBLE_EQ(uiScale(), 2.0);
    EXPECT_EQ(app.w(), 2240);
    EXPECT_EQ(app.h(), 1560);
    expectScaled(small, boxesOf(&app), 2.0);
    expectTextFits(&app);
    EXPECT_EQ(app.pathInput->textsize(), 28);
    AnalysisWindow analysis(&app);
    expectScaled(smallAnalysis, boxesOf(&analysis), 2.0);
    expectTextFits(&analysis);
    HelpWindow help;
    expectScaled(smallHelp, boxesOf(&help), 2.0);
}

TEST_F(InterfaceScale, TheSettingAppliesAtOnceWithOk) {
    writeScaleSetting(100);
    App app(1120, 780, "Dunmere");
    const std::vector<Box> small = boxesOf(&app);
    app.showSettings();
    ASSERT_TRUE(app.settingsWindow);
    const std::vector<Box> smallSettings = boxesOf(app.settingsWindow.get());

    Settings s = app.settings;
    s.interfaceScale = 200;
    app.applySettings(s);
    EXPECT_DOUBLE_EQ(uiScale(), 2.0);
    expectScaled(small, boxesOf(&app), 2.0);
    expectScaled(smallSettings, boxesOf(app.settingsWindow.get()), 2.0);
    // And back: the same boxes as at the start, not grown or shrunk by rounding.
    s.interfaceScale = 100;
    app.applySettings(s);
    expectScaled(small, boxesOf(&app), 1.0);
    app.settingsWindow->hide();
}

TEST_F(InterfaceScale, DialogsAndMenusDouble) {
    const auto dialogBoxes = [] {
        ModernDialog dialog("Title", "Message", "Detail", "Delete", "Cancel", true, true);
        return boxesOf(&dialog);
    };
    const auto menuSize = [] {
        RoundedPopupMenu menu({{"Open", 1}, {"Copy path", 2, true, true}});
        return std::make_pair(menu.w(), menu.h());
    };
    const std::vector<Box> small = dialogBoxes();
    const auto smallMenu = menuSize();
    setUiScale(2.0);
    expectScaled(small, dialogBoxes(), 2.0);
    const auto bigMenu = menuSize();
    EXPECT_EQ(bigMenu.first, 2 * smallMenu.first);
    EXPECT_EQ(bigMenu.second, 2 * smallMenu.second);
}

// ---- the drawing driver ------------------------------------------------------

struct Ink {
    int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1: none
};

// Draws with `paint` into a fresh white image of w x h device pixels and
// returns the box of the pixels it changed.
template <typename Paint>
Ink inkOf(int w, int h, Paint paint) {
    Fl_Double_Window window(w, h);
    window.end();
    window.show();
    pumpUntil([&] { return window.shown() && fl_xid(&window); });
    window.make_current();
    Fl_Offscreen offscreen = fl_create_offscreen(w, h);
    fl_begin_offscreen(offscreen);
    fl_color(FL_WHITE);
    fl_rectf(0, 0, w, h);
    fl_color(FL_BLACK);
    paint();
    std::vector<uchar> pixels(static_cast<std::size_t>(w) * h * 3);
    fl_read_image(pixels.data(), 0, 0, w, h);
    fl_end_offscreen();
    fl_delete_offscreen(offscreen);
    window.hide();
    Ink ink;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uchar* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) continue;
            if (ink.left < 0 || x < ink.left) ink.left = x;
            if (ink.top < 0 || y < ink.top) ink.top = y;
            ink.right = std::max(ink.right, x);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

TEST_F(InterfaceScale, LogicalPixelsLandOnTheirDeviceCells) {
    setUiScale(2.0);
    const struct {
        const char* what;
        void (*paint)();
        Ink expected;
    } cases[] = {
        {"fill", [] { fl_rectf(3, 4, 5, 6); }, {6, 8, 15, 19}},
        {"outline", [] { fl_rect(3, 4, 5, 6); }, {6, 8, 15, 19}},
        {"horizontal line", [] { fl_line(2, 5, 9, 5); }, {4, 10, 19, 11}},
        {"vertical line", [] { fl_yxline(7, 1, 3); }, {14, 2, 15, 7}},
        {"clipped fill", [] {
             fl_push_clip(4, 4, 2, 2);
             fl_rectf(0, 0, 20, 20);
             fl_pop_clip();
         }, {8, 8, 11, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ink ink = inkOf(60, 60, [&] {
            const LogicalDrawing logical(0, 0);
            c.paint();
        });
        EXPECT_EQ(ink.left, c.expected.left);
        EXPECT_EQ(ink.top, c.expected.top);
        EXPECT_EQ(ink.right, c.expected.right);
        EXPECT_EQ(ink.bottom, c.expected.bottom);
    }
}

TEST_F(InterfaceScale, TextIsMeasuredInLogicalPixelsAndDrawnAtTheDeviceSize) {
    const char* text = "Downloads 2.98 GiB";
    double width1 = 0;
    int height1 = 0;
    const Ink at1 = inkOf(400, 120, [&] {
        fl_font(FL_HELVETICA, 14);
        width1 = fl_width(text);
        height1 = fl_height();
        fl_draw(text, 10, 40);
    });
    setUiScale(2.0);
    // A font set before the logical drawing (FLTK's widgets at device sizes)
    // must not leak into it, nor a logical size out of it.
    double width2 = 0;
    int height2 = 0;
    const Ink at2 = inkOf(400, 120, [&] {
        fl_font(FL_HELVETICA, 28);
        {
            const LogicalDrawing logical(0, 0);
            fl_font(FL_HELVETICA, 14);
            width2 = fl_width(text);
            height2 = fl_height();
            fl_draw(text, 5, 20);
            // The same face and size again keeps the device font.
            fl_font(FL_HELVETICA, 14);
            EXPECT_NEAR(fl_width(text), width2, 0.01);
        }
        fl_font(FL_HELVETICA, 14);
        EXPECT_NEAR(fl_width(text), width1, 1.0);
    });
    EXPECT_NEAR(width2, width1, 1.0);
    EXPECT_NEAR(height2, height1, 1.0);
    ASSERT_GE(at1.left, 0);
    ASSERT_GE(at2.left, 0);
    // The ink of the text at 200 % is twice as wide and tall, within a pixel or two of hinting.
    EXPECT_NEAR(at2.right - at2.left, 2 * (at1.right - at1.left), 4);
    EXPECT_NEAR(at2.bottom - at2.top, 2 * (at1.bottom - at1.top), 3);
    EXPECT_NEAR(at2.left, 10, 2);
}

}  // namespace
}  // namespace dunmere
