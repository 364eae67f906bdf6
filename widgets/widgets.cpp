#include "widgets/widgets.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "widgets/palette.h"
#include "widgets/ui_scale.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <X11/extensions/shape.h>
#define DUNMERE_X11 1
#endif

namespace dunmere {

namespace {

// Shared hover bookkeeping of the three button kinds; the event itself is
// always handled by Fl_Button afterwards.
void trackHover(Fl_Widget* widget, bool& hovered, int event) {
    if (event == FL_ENTER) {
        hovered = true;
        widget->redraw();
    } else if (event == FL_LEAVE) {
        hovered = false;
        widget->redraw();
    }
}

// The keyboard focus of a button: an accent ring two pixels wide just inside
// its edge, so Tab shows where Space or Enter will act in either theme.
// Drawn in logical pixels (a LogicalDrawing of the widget lives).
void drawKeyboardFocus(Fl_Widget* widget, int w, int h, int radius, Fl_Color fill) {
    if (Fl::focus() != widget || !Fl::visible_focus() || !widget->visible_focus()) return;
    if (w < 8 || h < 8) return;
    // On a button filled with the accent an accent ring would vanish.
    const Fl_Color ring = fill == palette.accent ? palette.onAccent : palette.accent;
    strokeRoundedBox(widget->x() + 2, widget->y() + 2, w - 4, h - 4, radius - 2, ring);
    strokeRoundedBox(widget->x() + 3, widget->y() + 3, w - 6, h - 6, radius - 3, ring);
}

constexpr int PopupWidth = 320;
constexpr int PopupRowTop = 14;
constexpr int PopupRowStep = 42;
constexpr int PopupRowHeight = 38;
constexpr int PopupSeparatorGap = 12;

}  // namespace

// ---- EmbossPanel -------------------------------------------------------------

EmbossPanel::EmbossPanel(int x, int y, int w, int h, const char* label, int radius)
    : Fl_Widget(x, y, w, h, label), radius(radius) {}

void EmbossPanel::draw() {
    const Fl_Color fill =
        palette.darkTheme ? fl_color_average(palette.surface, palette.background, 0.82f) : Fl_Color(0xf4f8fc00);
    const LogicalDrawing logical(this);
    if (logical.w() > 4 && logical.h() > 4) embossBox(x(), y(), logical.w(), logical.h(), radius, fill);
}

// ---- SoftButton --------------------------------------------------------------

SoftButton::SoftButton(int x, int y, int w, int h, const char* label) : Fl_Button(x, y, w, h, label) {}

void SoftButton::draw() {
    const Fl_Color base = color();
    Fl_Color fill = base;
    Fl_Color edge = palette.border;
    if (!active_r()) {
        fill = fl_color_average(base, palette.background, 0.52f);
        edge = shadeColor(palette.border, -8);
    } else {
        if (value())
            fill = shadeColor(base, -10);
        else if (hovered)
            fill = shadeColor(base, 8);
        if (hovered) edge = shadeColor(palette.border, 14);
    }
    {
        const LogicalDrawing logical(this);
        const int W = logical.w(), H = logical.h();
        if (W > 0 && H > 0) fillRoundedBox(x(), y(), W, H, 7, fill);
        if (W > 1 && H > 1) strokeRoundedBox(x(), y(), W, H, 7, edge);
    }
    // FLTK's label, at the widget's own (device) size and label size.
    if (!active_r()) {
        const Fl_Color saved = labelcolor();
        labelcolor(palette.textMuted);
        draw_label();
        labelcolor(saved);
    } else {
        draw_label();
    }
    const LogicalDrawing logical(this);
    drawKeyboardFocus(this, logical.w(), logical.h(), 7, color());
}

int SoftButton::handle(int event) {
    trackHover(this, hovered, event);
    return Fl_Button::handle(event);
}

// ---- FlagButton --------------------------------------------------------------

FlagButton::FlagButton(int x, int y, int w, int h, const char* label, int flag)
    : Fl_Button(x, y, w, h, label), flag(flag) {}

void FlagButton::draw() {
    Fl_Color fill, edge;
    if (selected) {
        fill = palette.hover;
        edge = palette.accent;
    } else {
        fill = palette.surfaceAlt;
        edge = hovered ? shadeColor(palette.border, 16) : palette.border;
    }
    const LogicalDrawing logical(this);
    const int W = logical.w(), H = logical.h();
    if (W > 0 && H > 0) fillRoundedBox(x(), y(), W, H, 7, fill);
    if (W > 1 && H > 1) strokeRoundedBox(x(), y(), W, H, 7, edge);

    const int fx = x() + 7, fy = y() + 7, fw = W - 14, fh = H - 14;
    if (fw <= 0 || fh <= 0) return;
    if (flag == 0) {
        const int s = fh >= 6 ? fh / 3 : 1;
        const int second = fh >= 6 ? 2 * s : 2;
        fl_color(0xf5f5f500);
        fl_rectf(fx, fy, fw, s);
        fl_color(0x2d57aa00);
        fl_rectf(fx, fy + s, fw, second - s);
        fl_color(0xcd374100);
        fl_rectf(fx, fy + second, fw, fh - second);
    } else {
        fl_color(0x1e377800);
        fl_rectf(fx, fy, fw, fh);
        fl_color(0xf5f5f500);
        for (int k = 0; k <= 4; ++k) {
            fl_line(fx, fy - 2 + k, fx + fw, fy - 2 + k + fh);
            fl_line(fx, fy - 2 + k + fh, fx + fw, fy - 2 + k);
        }
        fl_rectf(fx, fy + fh / 2 - 2, fw, 5);
        fl_rectf(fx + fw / 2 - 2, fy, 5, fh);
        fl_color(0xbe233700);
        fl_line(fx, fy, fx + fw, fy + fh);
        fl_line(fx, fy + fh, fx + fw, fy);
        fl_rectf(fx, fy + fh / 2 - 1, fw, 3);
        fl_rectf(fx + fw / 2 - 1, fy, 3, fh);
    }
    drawKeyboardFocus(this, W, H, 7, fill);
}

int FlagButton::handle(int event) {
    trackHover(this, hovered, event);
    return Fl_Button::handle(event);
}

// ---- IconButton --------------------------------------------------------------

IconButton::IconButton(int x, int y, int w, int h, const char* label, int icon)
    : Fl_Button(x, y, w, h, label), icon(icon) {}

void IconButton::draw() {
    const bool active = active_r() != 0;
    Fl_Color fill;
    if (!active)
        fill = mixColor(palette.surfaceAlt, palette.background, double(0.55f));
    else if (hovered)
        fill = palette.hover;
    else
        fill = palette.surfaceAlt;
    const Fl_Color edge = hovered ? shadeColor(palette.border, 16) : palette.border;
    // Drawn in logical pixels: the icon's strokes grow with the scale, not blurred.
    const LogicalDrawing logical(this);
    const int W = logical.w(), H = logical.h();
    if (W > 0 && H > 0) fillRoundedBox(x(), y(), W, H, 8, fill);
    if (W > 1 && H > 1) strokeRoundedBox(x(), y(), W, H, 8, edge);

    fl_color(active ? palette.text : palette.textMuted);
    const int cx = x() + W / 2, cy = y() + H / 2;
    // A bin: lid, handle and body, shared by the two Trash buttons.
    auto bin = [&](int bx, int by) {
        fl_line(bx - 7, by - 6, bx + 7, by - 6);
        fl_line(bx - 2, by - 8, bx + 2, by - 8);
        fl_line(bx - 5, by - 4, bx - 4, by + 7);
        fl_line(bx + 5, by - 4, bx + 4, by + 7);
        fl_line(bx - 4, by + 7, bx + 4, by + 7);
    };
    switch (icon) {
    case 0: {
        // A gear: a ring with eight square teeth and a hole, not rays.
        fl_pie(cx - 6, cy - 6, 12, 12, 0, 360);
        for (int i = 0; i < 8; ++i) {
            const double a = i * 2.0 * M_PI / 8.0;
            const double c = std::cos(a), s = std::sin(a);
            // A tooth: a small square pushed out along the spoke.
            const double r0 = 5.0, r1 = 8.5, half = 1.6;
            fl_polygon(cx + c * r0 - s * half, cy + s * r0 + c * half, cx + c * r1 - s * half, cy + s * r1 + c * half,
                       cx + c * r1 + s * half, cy + s * r1 - c * half, cx + c * r0 + s * half, cy + s * r0 - c * half);
        }
        fl_color(fill);
        fl_pie(cx - 2, cy - 2, 5, 5, 0, 360);
        break;
    }
    case 1:
        // Empty Trash: the bin with a cross on it.
        fl_line_style(FL_SOLID, 2);
        bin(cx, cy + 1);
        fl_line_style(FL_SOLID, 1);
        fl_line(cx - 2, cy - 1, cx + 2, cy + 4);
        fl_line(cx + 2, cy - 1, cx - 2, cy + 4);
        break;
    case 2:
        // Open Trash: the bin with an arrow leaving it, up and to the right.
        fl_line_style(FL_SOLID, 2);
        bin(cx - 2, cy + 2);
        fl_line_style(FL_SOLID, 1);
        fl_line(cx + 1, cy - 1, cx + 9, cy - 9);
        fl_line(cx + 4, cy - 9, cx + 9, cy - 9);
        fl_line(cx + 9, cy - 9, cx + 9, cy - 4);
        break;
    default:
        break;
    }
    fl_line_style(0);
    drawKeyboardFocus(this, W, H, 8, fill);
}

void ThemedCheckButton::draw() {
    Fl_Check_Button::draw();
    // The box as Fl_Light_Button places it: labelsize() square, 2 px in from the frame.
    const int side = labelsize();
    const int bx = x() + Fl::box_dx(box()) + 2, by = y() + (h() - side) / 2;
    fl_color(active_r() ? palette.textMuted : mixColor(palette.textMuted, palette.background, 0.5));
    // One logical pixel wide at any interface scale.
    for (int i = 0, edge = std::max(1, scaled(1)); i < edge && side - 2 * i > 0; ++i)
        fl_rect(bx + i, by + i, side - 2 * i, side - 2 * i);
}

int IconButton::handle(int event) {
    trackHover(this, hovered, event);
    return Fl_Button::handle(event);
}

// ---- ThemedChoice --------------------------------------------------------------

void ThemedChoice::draw() {
    Fl_Choice::draw();
    if (uiScale() == 1.0 || w() < 8 || h() < 8) return;
    // The arrow column as the stock one (20 pixels in the gtk+ scheme), at the scale.
    const int dx = Fl::box_dx(box()), dy = Fl::box_dy(box());
    const int column = std::min(scaled(20), w() / 2);
    const int X = x() + w() - dx - column;
    fl_color(active_r() ? color() : fl_inactive(color()));
    fl_rectf(X, y() + dy, column, h() - 2 * dy);
    fl_color(active_r() ? fl_darker(color()) : fl_inactive(fl_darker(color())));
    fl_rectf(X, y() + dy + scaled(4), std::max(1, scaled(1)), std::max(0, h() - 2 * dy - scaled(8)));
    const int cx = X + column / 2, cy = y() + h() / 2, a = scaled(3), gap = scaled(1);
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    fl_polygon(cx - a, cy - gap, cx + a, cy - gap, cx, cy - gap - a);
    fl_polygon(cx - a, cy + gap, cx + a, cy + gap, cx, cy + gap + a);
}

// ---- StatusBar ---------------------------------------------------------------

StatusBar::StatusBar(int x, int y, int w, int h, const char* label) : Fl_Widget(x, y, w, h, label) {}

int StatusBar::textLeft() const { return x() + TextInset; }
int StatusBar::textRight() const { return x() + logicalW(this) - TextInset; }

void StatusBar::draw() {
    const LogicalDrawing logical(this);
    const int W = logical.w(), H = logical.h();
    if (W > 0 && H > 0) fillRoundedBox(x(), y(), W, H, 8, palette.surface);
    if (W > 1 && H > 1) strokeRoundedBox(x(), y(), W, H, 8, palette.border);
    if (text)
        drawTextClipped(text->c_str(), textLeft(), y() + 2, textRight() - textLeft(), H - 4, TextSize,
                        palette.textMuted);
}

// ---- RoundedPopupMenu --------------------------------------------------------

RoundedPopupMenu::RoundedPopupMenu(std::vector<PopupItem> items)
    // The size-only constructor: a top-level window even when the caller has a
    // group open.
    : Fl_Double_Window(scaled(PopupWidth), scaled(heightFor(items))), items(std::move(items)) {
    color(palette.surface);
    border(0);
    end();
}

RoundedPopupMenu::~RoundedPopupMenu() {
    if (Fl::grab() == this) Fl::grab(nullptr);
}

int RoundedPopupMenu::widthFor(const std::vector<PopupItem>& items) {
    // The labels are drawn at 13 px from x = 28 with as much room on the right.
    int widest = 0;
    std::string scratch;
    fl_font(0, 13);
    for (const PopupItem& item : items)
        widest = std::max(widest, static_cast<int>(std::ceil(fl_width(drawableText(item.label.c_str(), scratch)))));
    return std::max(PopupWidth, widest + 56);
}

int RoundedPopupMenu::heightFor(const std::vector<PopupItem>& items) {
    int h = 28;
    for (const PopupItem& item : items) h += PopupRowStep + (item.separatorBefore ? PopupSeparatorGap : 0);
    return h;
}

int RoundedPopupMenu::rowAt(int y) const {
    int top = PopupRowTop;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].separatorBefore) top += PopupSeparatorGap;
        if (y >= top && y < top + PopupRowHeight) return int(i);
        top += PopupRowStep;
    }
    return -1;
}

void RoundedPopupMenu::draw() {
    const LogicalDrawing logical(this);
    const int W = logical.w(), H = logical.h();
    // The corners outside the rounded panel are cut away by the window shape
    // where the display supports it; elsewhere they show the window background.
    fl_color(palette.background);
    fl_rectf(0, 0, W, H);
    if (W > 4 && H > 4) embossBox(0, 0, W, H, 13, palette.surface);
    int y = PopupRowTop;
    std::string scratch;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PopupItem& item = items[i];
        if (item.separatorBefore) {
            fl_color(palette.border);
            fl_line(18, y + 4, W - 18, y + 4);
            y += PopupSeparatorGap;
        }
        if (int(i) == hoveredItem && item.enabled && W >= 25)
            fillRoundedBox(12, y, W - 24, PopupRowHeight, 8, palette.hover);
        fl_color(item.enabled ? palette.text : palette.textMuted);
        fl_font(0, 13);
        fl_draw(drawableText(item.label.c_str(), scratch), 28, y, W - 56, PopupRowHeight,
                FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr, 0);
        y += PopupRowStep;
    }
}

int RoundedPopupMenu::handle(int event) {
    // While the menu grabs the pointer, events outside it arrive here with
    // coordinates outside the window: such a position is on no row.
    const auto rowUnderPointer = [this] {
        const int ex = Fl::event_x(), ey = Fl::event_y();
        if (ex < 0 || ex >= w() || ey < 0 || ey >= h()) return -1;
        return rowAt(logicalY(this, ey));
    };
    const auto setHovered = [this](int row) {
        if (row != hoveredItem) {
            hoveredItem = row;
            redraw();
        }
    };
    switch (event) {
    case FL_ENTER:
    case FL_MOVE:
        setHovered(rowUnderPointer());
        return 1;
    case FL_LEAVE:
        setHovered(-1);
        return 1;
    case FL_PUSH: {
        const bool inside =
            Fl::event_x() >= 0 && Fl::event_x() < w() && Fl::event_y() >= 0 && Fl::event_y() < h();
        if (!inside) {  // a click anywhere else dismisses the menu, whatever the button
            hide();
            return 1;
        }
        if (Fl::event_button() != FL_LEFT_MOUSE) return Fl_Double_Window::handle(event);
        const int row = rowUnderPointer();
        if (row < 0) {
            hide();
        } else if (items[std::size_t(row)].enabled) {
            chosen = items[std::size_t(row)].id;
            hide();
        }
        return 1;
    }
    case FL_KEYBOARD:
        switch (Fl::event_key()) {
        case FL_Escape:
            hide();
            return 1;
        case FL_Up:
        case FL_Down:
            setHovered(nextEnabled(hoveredItem, Fl::event_key() == FL_Down ? 1 : -1));
            return 1;
        case FL_Home:
            setHovered(nextEnabled(-1, 1));
            return 1;
        case FL_End:
            setHovered(nextEnabled(int(items.size()), -1));
            return 1;
        case FL_Enter:
        case FL_KP_Enter:
        case ' ':
            if (hoveredItem >= 0 && hoveredItem < int(items.size()) && items[std::size_t(hoveredItem)].enabled) {
                chosen = items[std::size_t(hoveredItem)].id;
                hide();
            }
            return 1;
        default:
            return Fl_Double_Window::handle(event);
        }
    case FL_FOCUS:
        // Accept the focus so that losing it later (FL_UNFOCUS) closes the menu.
        return 1;
    case FL_UNFOCUS:
        hide();
        return 1;
    default:
        return Fl_Double_Window::handle(event);
    }
}

int RoundedPopupMenu::nextEnabled(int from, int step) const {
    const int n = int(items.size());
    if (n == 0) return -1;
    int at = from;
    for (int tries = 0; tries < n; ++tries) {
        at += step;
        // Past either end the selection wraps, as desktop menus do.
        if (at < 0) at = n - 1;
        if (at >= n) at = 0;
        if (items[std::size_t(at)].enabled) return at;
    }
    return from;
}

int RoundedPopupMenu::run(int screenX, int screenY) {
    // Opened by a key (the Menu key, Shift+F10): the first item is selected,
    // so that Return acts at once and the arrows start from it.
    if (Fl::event() == FL_KEYBOARD || Fl::event() == FL_SHORTCUT) hoveredItem = nextEnabled(-1, 1);
    border(0);
    // An override-redirect menu window: the window manager neither decorates
    // nor moves it, and desktops treat it as a popup menu.
    set_override();
    set_menu_window();
    color(palette.surface);
    end();
    // Keep the whole menu on the screen that holds the pointer, so that no
    // item is out of reach: near the right edge it moves left, near the
    // bottom it opens above the pointer.
    int sx, sy, sw, sh;
    Fl::screen_work_area(sx, sy, sw, sh, screenX, screenY);
    const int W = std::min(scaled(widthFor(items)), std::max(sw, 1)), H = scaled(heightFor(items));
    int X = screenX, Y = screenY;
    if (X + W > sx + sw) X = std::max(sx, sx + sw - W);
    if (Y + H > sy + sh) Y = std::max(sy, screenY - H >= sy ? screenY - H : sy + sh - H);
    resize(X, Y, W, H);
    force_position(1);
    runModal(this, scaled(13));
    return chosen;
}

void runModal(Fl_Window* window, int cornerRadius) {
    Fl_Widget_Tracker previousFocus(Fl::focus());
    window->show();
    roundWindowCorners(window, cornerRadius);
    waitUntilMapped(window);
    window->take_focus();
    Fl::grab(window);
    while (window->shown()) Fl::wait();
    Fl::grab(nullptr);
    // Give the keyboard focus back to the widget that had it before the modal window.
    if (previousFocus.widget() && previousFocus.widget()->visible_r()) Fl::focus(previousFocus.widget());
}

// ---- Showing modal windows -------------------------------------------------------

void waitUntilMapped(Fl_Window* window) {
    // A window manager maps a new top-level window some time after show();
    // until then X refuses to grab the pointer and keyboard for it. An
    // override-redirect window is mapped at once. The wait is bounded so a
    // window manager that never maps the window cannot freeze the program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (window->shown() && std::chrono::steady_clock::now() < deadline) {
#ifdef DUNMERE_X11
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(fl_display, fl_xid(window), &attributes) || attributes.map_state == IsViewable)
            return;
#else
        return;
#endif
        Fl::wait(0.05);
    }
}

// ---- Window shape --------------------------------------------------------------

void roundWindowCorners(Fl_Window* window, int radius) {
#ifdef DUNMERE_X11
    if (!window || !window->shown() || !fl_display) return;
    int eventBase, errorBase;
    if (!XShapeQueryExtension(fl_display, &eventBase, &errorBase)) return;
    const Window xid = fl_xid(window);
    const int W = window->w(), H = window->h();
    if (!xid || W <= 0 || H <= 0) return;
    // The mask is drawn through the X server's own arc rasteriser with the
    // geometry of the panel's outline (embossBox): the straight parts as in
    // fillRoundedBox, the right and bottom corners where strokeRoundedBox puts
    // them, one pixel further in than the fill. The shape then ends at the
    // outline and no sliver of fill shows outside it.
    const Pixmap mask = XCreatePixmap(fl_display, xid, unsigned(W), unsigned(H), 1);
    if (!mask) return;
    GC gc = XCreateGC(fl_display, mask, 0, nullptr);
    XSetForeground(fl_display, gc, 0);
    XFillRectangle(fl_display, mask, gc, 0, 0, unsigned(W), unsigned(H));
    XSetForeground(fl_display, gc, 1);
    const int r = std::min({radius, W / 2, H / 2});
    if (r < 1) {
        XFillRectangle(fl_display, mask, gc, 0, 0, unsigned(W), unsigned(H));
    } else {
        const int d = 2 * r;
        if (W - d > 0) XFillRectangle(fl_display, mask, gc, r, 0, unsigned(W - d), unsigned(H));
        if (H - d > 0) XFillRectangle(fl_display, mask, gc, 0, r, unsigned(W), unsigned(H - d));
        // FLTK draws a pie as an outline and a fill of the box (w-1, h-1).
        const struct {
            int x, y, a1;
        } corners[] = {{0, 0, 90}, {W - d - 1, 0, 0}, {0, H - d - 1, 180}, {W - d - 1, H - d - 1, 270}};
        for (const auto& c : corners) {
            XDrawArc(fl_display, mask, gc, c.x, c.y, unsigned(d - 1), unsigned(d - 1), c.a1 * 64, 90 * 64);
            XFillArc(fl_display, mask, gc, c.x, c.y, unsigned(d - 1), unsigned(d - 1), c.a1 * 64, 90 * 64);
        }
    }
    XShapeCombineMask(fl_display, xid, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreeGC(fl_display, gc);
    XFreePixmap(fl_display, mask);
    XFlush(fl_display);
#else
    (void)window;
    (void)radius;
#endif
}

}  // namespace dunmere
