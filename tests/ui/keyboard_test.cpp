// The context menu and every themed dialog, driven with keys only.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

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

std::vector<PopupItem> items() {
    return {{"Open", 1, true, false}, {"Disabled", 2, false, false}, {"Copy", 3, true, true}, {"Trash", 4, true, false}};
}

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
        Fl::e_number = FL_KEYBOARD;  // the menu key that opens it
        EXPECT_EQ(menu.run(200, 200), c.chosen) << c.what;
        EXPECT_FALSE(menu.shown()) << c.what;
    }
}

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
        EXPECT_EQ(script.last().focus, c.confirmation ? static_cast<Fl_Widget*>(dialog.secondaryButton)
                                                      : static_cast<Fl_Widget*>(dialog.primaryButton))
            << c.what;
    }
}

}  // namespace
}  // namespace dunmere
