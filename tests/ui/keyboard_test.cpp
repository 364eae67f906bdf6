// The context menu and every themed dialog, driven with keys only.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <functional>
#include <string>
#include <vector>

#include "widgets/dialogs.h"
#include "widgets/palette.h"
#include "widgets/widgets.h"

namespace dunmere {
namespace {

// Sends one key press the way FLTK delivers it: to the widget with the focus.
void press(Fl_Window* window, int key, int state = 0) {
    Fl::e_keysym = key;
    Fl::e_state = state;
    static char space[] = " ";
    static char none[] = "";
    Fl::e_text = key == ' ' ? space : none;
    Fl::e_length = key == ' ' ? 1 : 0;
    Fl::handle(FL_KEYBOARD, window);
    Fl::e_keysym = 0;
    Fl::e_state = 0;
}

// Runs `keys` against the modal window that grabs the events, once it is up.
struct KeyScript {
    std::function<void(Fl_Window&)> keys;
    Fl_Widget* focusAtStart = nullptr;
    explicit KeyScript(std::function<void(Fl_Window&)> k) : keys(std::move(k)) {
        Fl::add_timeout(0.2, step, this);
        Fl::add_timeout(15.0, safetyNet);
    }
    ~KeyScript() {
        Fl::remove_timeout(step, this);
        Fl::remove_timeout(safetyNet);
    }
    static void step(void* data) {
        auto* s = static_cast<KeyScript*>(data);
        Fl_Window* window = Fl::grab();
        if (!window) {
            Fl::repeat_timeout(0.1, step, data);
            return;
        }
        s->focusAtStart = Fl::focus();
        s->keys(*window);
    }
    static void safetyNet(void*) {
        if (Fl::grab()) Fl::grab()->hide();
    }
};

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
        KeyScript script([&](Fl_Window& w) {
            for (int key : c.keys) press(&w, key);
        });
        Fl::e_number = FL_KEYBOARD;  // the menu key that opens it
        EXPECT_EQ(menu.run(200, 200), c.chosen) << c.what;
        EXPECT_FALSE(menu.shown()) << c.what;
    }
}

TEST(KeyboardMenu, OpenedByThePointerNothingIsSelected) {
    RoundedPopupMenu menu(items());
    KeyScript script([&](Fl_Window& w) {
        EXPECT_EQ(menu.hoveredItem, -1);
        press(&w, FL_Enter);  // nothing selected: stays open
        EXPECT_TRUE(menu.shown());
        press(&w, FL_Down);
        press(&w, FL_Enter);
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
        KeyScript script([&](Fl_Window& w) {
            for (int key : c.keys) press(&w, key);
        });
        EXPECT_EQ(dialog.run(nullptr), c.result) << c.what;
        EXPECT_EQ(script.focusAtStart, c.confirmation ? static_cast<Fl_Widget*>(dialog.secondaryButton)
                                                      : static_cast<Fl_Widget*>(dialog.primaryButton))
            << c.what;
    }
}

}  // namespace
}  // namespace dunmere
