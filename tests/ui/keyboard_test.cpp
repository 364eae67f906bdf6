// The context menu and every themed dialog, driven with keys only.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <string>
#include <vector>

#include "widgets/dialogs.h"
#include "widgets/palette.h"
#include "widgets/widgets.h"

#include "ui/ui_support.h"

namespace dunmere {
namespace {

using uitest::ModalScript;
using uitest::pressKeys;
using uitest::sendKey;

// The third field enables a row and "Disabled" has it false, so keyboard moves skip it: Down from
// "Open" lands on "Copy", and the second field (3) is what run() returns.
std::vector<PopupItem> items() {
    return {{"Open", 1, true, false}, {"Disabled", 2, false, false}, {"Copy", 3, true, true}, {"Trash", 4, true, false}};
}

// Each case builds a fresh menu and types its keys in order, starting on "Open". "Down wraps to
// the top" goes Open, Copy, Trash and back to Open, so the result is 1. Space and keypad Enter
// choose just as Return does.
TEST(KeyboardMenu, ArrowsSkipWhatCannotBeChosenAndReturnChooses) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        int chosen;
    };
    // Opened by a key, the first item is selected.
    const std::vector<Case> cases = {
        {"Return on the first", {FL_Enter}, 1},
        {"Down skips the disabled row", {FL_Down, FL_Enter}, 3},
        {"Down twice", {FL_Down, FL_Down, ' '}, 4},
        {"Down wraps to the top", {FL_Down, FL_Down, FL_Down, FL_KP_Enter}, 1},
        {"Up wraps to the bottom", {FL_Up, FL_Enter}, 4},
        {"End, then Home", {FL_End, FL_Home, FL_Enter}, 1},
        {"Escape chooses nothing", {FL_Down, FL_Escape}, -1},
    };
    for (const Case& c : cases) {
        RoundedPopupMenu menu(items());
        ModalScript script(pressKeys(c.keys));
        // This event number makes the opening count as keyboard-driven, so the first row starts
        // selected. The next test sets FL_PUSH instead and gets no selection.
        Fl::e_number = FL_KEYBOARD;  // the menu key that opens it
        EXPECT_EQ(menu.run(200, 200), c.chosen) << c.what;
        // Every outcome, Escape included, must leave the menu hidden when run() returns.
        EXPECT_FALSE(menu.shown()) << c.what;
    }
}

// Opened by a click, no row is selected, so the first Return is ignored. Only after Down selects
// "Open" does Return choose it, which gives 1.
TEST(KeyboardMenu, OpenedByThePointerNothingIsSelected) {
    RoundedPopupMenu menu(items());
    ModalScript script([&](Fl_Window& w) {
        EXPECT_EQ(menu.hoveredItem, -1);
        sendKey(w, FL_Enter);  // nothing selected: stays open
        EXPECT_TRUE(menu.shown());
        sendKey(w, FL_Down);
        sendKey(w, FL_Enter);
    });
    Fl::e_number = FL_PUSH;
    EXPECT_EQ(menu.run(200, 200), 1);
}

// A label longer than the usual width widens the menu instead of being cut
// off, and the menu still stays inside the screen near its right edge.
TEST(KeyboardMenu, ALongLabelWidensTheMenuInsideTheScreen) {
    const std::string longLabel = "Move to Trash (this file system has no Trash: use Delete permanently)";
    const std::vector<PopupItem> list = {{"Open", 1, true, false}, {longLabel, 2, false, false}};
    fl_font(0, 13);
    const int need = static_cast<int>(fl_width(longLabel.c_str())) + 56;
    EXPECT_GE(RoundedPopupMenu::widthFor(list), need);
    EXPECT_EQ(RoundedPopupMenu::widthFor(items()), 320);  // short labels: the usual width
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh, 0);
    RoundedPopupMenu menu(list);
    int x = 0, w = 0;
    ModalScript script([&](Fl_Window& window) {
        x = window.x();
        w = window.w();
        window.hide();
    });
    menu.run(sx + sw - 10, sy + 10);
    EXPECT_GE(w, need);
    EXPECT_GE(x, sx);
    EXPECT_LE(x + w, sx + sw);
}

// The confirmation cases return 0 for the safe (secondary) button and 1 for "Delete". Tab moves
// between the two buttons and a second Tab returns to the start. Escape gives 0 in every dialog,
// even after Right.
TEST(KeyboardDialog, SafeButtonFirstTabMovesReturnAndSpacePress) {
    struct Case {
        const char* what;
        bool confirmation;
        std::vector<int> keys;
        int result;
    };
    const std::vector<Case> cases = {
        {"message: Return", false, {FL_Enter}, 1},
        {"message: Space", false, {' '}, 1},
        {"message: Escape", false, {FL_Escape}, 0},
        {"confirmation: Return on the safe button", true, {FL_Enter}, 0},
        {"confirmation: Tab, Return", true, {FL_Tab, FL_Enter}, 1},
        {"confirmation: Tab, Space", true, {FL_Tab, ' '}, 1},
        {"confirmation: Tab twice comes back", true, {FL_Tab, FL_Tab, FL_Enter}, 0},
        {"confirmation: Right, Escape", true, {FL_Right, FL_Escape}, 0},
    };
    for (const Case& c : cases) {
        ModernDialog dialog("Title", "Message", "detail", "Delete", "Cancel", c.confirmation, c.confirmation);
        ModalScript script(pressKeys(c.keys));
        EXPECT_EQ(dialog.run(nullptr), c.result) << c.what;
        // The expected focus depends only on the dialog kind: the secondary button for
        // confirmations and the primary button for messages.
        EXPECT_EQ(script.last().focus, c.confirmation ? static_cast<Fl_Widget*>(dialog.secondaryButton)
                                                      : static_cast<Fl_Widget*>(dialog.primaryButton))
            << c.what;
    }
}

}  // namespace
}  // namespace dunmere
