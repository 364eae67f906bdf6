#pragma once
// Themed widgets drawn from the palette.
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <cstdint>
#include <string>
#include <vector>

namespace dunmere {

class EmbossPanel : public Fl_Widget {
public:
    EmbossPanel(int x, int y, int w, int h, const char* label = nullptr, int radius = 15);
    void draw() override;
    int radius;
};

class SoftButton : public Fl_Button {
public:
    SoftButton(int x, int y, int w, int h, const char* label = nullptr);
    void draw() override;
    int handle(int event) override;
    bool hovered = false;
};

// A check box whose box keeps a visible edge in both themes: FLTK's sunken
// box nearly vanishes on the dark panel when it is not ticked.
class ThemedCheckButton : public Fl_Check_Button {
public:
    using Fl_Check_Button::Fl_Check_Button;
    void draw() override;
};

// A choice whose arrows grow with the interface scale: FLTK 1.3's schemes
// draw them at a fixed size, a few pixels on a HiDPI screen.
class ThemedChoice : public Fl_Choice {
public:
    using Fl_Choice::Fl_Choice;
    void draw() override;
};

class FlagButton : public Fl_Button {
public:
    FlagButton(int x, int y, int w, int h, const char* label, int flag);  // 0 Russian, 1 British
    void draw() override;
    int handle(int event) override;
    int flag;
    bool selected = false;
    bool hovered = false;
};

class IconButton : public Fl_Button {
public:
    IconButton(int x, int y, int w, int h, const char* label, int icon);  // 0 gear, 1 empty Trash, 2 open Trash
    void draw() override;
    int handle(int event) override;
    int icon;
    bool hovered = false;
};

class StatusBar : public Fl_Widget {
public:
    // Where the text stands: font 0 at TextSize, TextInset in from each side.
    // The window finds the clickable error count in the line by the same figures.
    static constexpr int TextInset = 14;
    static constexpr int TextSize = 11;
    StatusBar(int x, int y, int w, int h, const char* label = nullptr);
    void draw() override;
    // In the logical pixels the bar is drawn in (widgets/ui_scale.h).
    int textLeft() const;
    int textRight() const;
    const std::string* text = nullptr;
};

struct PopupItem {
    std::string label;
    std::int32_t id = 0;
    bool enabled = true;
    bool separatorBefore = false;
};

class RoundedPopupMenu : public Fl_Double_Window {
public:
    explicit RoundedPopupMenu(std::vector<PopupItem> items);
    ~RoundedPopupMenu() override;
    void draw() override;
    int handle(int event) override;
    // Height for a list of items in logical pixels: 28 + 42 per item + 12 per separator.
    static int heightFor(const std::vector<PopupItem>& items);
    // Width in logical pixels: 320, or wider when an item's label needs it, so
    // that no label is cut (the screen's width still bounds the window).
    static int widthFor(const std::vector<PopupItem>& items);
    // Index of the row whose band contains window y (logical pixels), or -1.
    int rowAt(int y) const;
    // Shows the menu at screen (x, y), runs it modally and returns the chosen
    // id or -1. Up and Down move between the items that can be chosen, Return
    // and Space choose, Escape closes; opened by a key, the first is selected.
    int run(int screenX, int screenY);
    // The next item after `from` in direction `step` (+1, -1) that can be
    // chosen, wrapping around; `from` when there is none.
    int nextEnabled(int from, int step) const;
    std::vector<PopupItem> items;
    int chosen = -1;
    int hoveredItem = -1;
};

// Shows `window` with rounded corners, grabs every event for it and runs the
// event loop until it hides itself; the keyboard focus then returns to where it was.
void runModal(Fl_Window* window, int cornerRadius);

// Returns once a shown window is on the screen (so that an X grab for it can
// succeed), or after two seconds at most.
void waitUntilMapped(Fl_Window* window);

// Gives a shown borderless window rounded corners of `radius` with the X11
// SHAPE extension; does nothing where that is not available.
void roundWindowCorners(Fl_Window* window, int radius);

}  // namespace dunmere
