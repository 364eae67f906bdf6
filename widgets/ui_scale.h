#pragma once
// One scale for the whole interface, for HiDPI screens.
//
// FLTK 1.3 knows no scale: widgets sit at device pixels and text is drawn at
// the size it is given. The program scales in two ways, which together give
// what FLTK 1.4's scaling gives:
// - FLTK's own widgets (inputs, choices, browsers, buttons) are built at
//   logical sizes and then multiplied (rescaleWidgets, placeScaled): their
//   boxes and text sizes are device pixels, as FLTK expects.
// - The program's own drawing (the map, the card, dialogs, popups, the
//   header) is written in logical pixels and runs inside a LogicalDrawing,
//   during which the display's graphics driver multiplies every coordinate,
//   line width and font size and divides every text measure. Shapes are
//   drawn at the device size, not stretched, so they stay sharp.
#include <FL/Fl_Widget.H>

namespace dunmere {

// The steps the setting offers, in percent of the logical size.
inline constexpr int ScaleSteps[] = {100, 125, 150, 175, 200, 250, 300};

// The interface scale in use: 1.0 … 3.0.
double uiScale();
// Sets the scale new windows are built at; windows already built are brought
// to it with rescaleWidgets by their owners.
void setUiScale(double scale);
// A logical length in device pixels.
int scaled(int logical);
// A logical rectangle `x, y, w, h` as device pixels: edges are rounded, so
// that rectangles that meet in logical pixels meet on the screen.
void placeScaled(Fl_Widget* widget, int x, int y, int w, int h);
// Multiplies the box and the text sizes of `widget` and of every widget in it
// by `factor` (a window keeps its place on the screen). Used once on a window
// built at logical sizes, and again with new / old when the scale changes.
void rescaleWidgets(Fl_Widget* widget, double factor);

// While one lives, drawing on the display takes logical pixels: a point
// (x, y) lands at origin + (x - origin) * scale, line widths and font sizes
// are multiplied and fl_width, fl_height and fl_descent answer in logical
// pixels. Images are placed by their top-left corner and drawn at their own
// size: images meant for this are rendered at device pixels. The origin is
// the widget's top-left corner (a window's is 0, 0), so its x() and y() stay
// as they are and its size is w() and h() here. Nested ones restore the
// outer one; FLTK's own widgets must not be drawn inside one.
class LogicalDrawing {
public:
    explicit LogicalDrawing(const Fl_Widget* widget);
    LogicalDrawing(int originX, int originY);
    ~LogicalDrawing();
    LogicalDrawing(const LogicalDrawing&) = delete;
    LogicalDrawing& operator=(const LogicalDrawing&) = delete;
    // The widget's size in logical pixels.
    int w() const { return w_; }
    int h() const { return h_; }

private:
    int w_ = 0, h_ = 0;
    bool saved_ = false;
    int savedX_ = 0, savedY_ = 0;
    double savedScale_ = 1.0;
};

// A widget's size in logical pixels (its device size divided by the scale).
int logicalW(const Fl_Widget* widget);
int logicalH(const Fl_Widget* widget);
// A device point inside `widget` (an event's Fl::event_x, say) in the
// logical pixels its LogicalDrawing uses.
int logicalX(const Fl_Widget* widget, int deviceX);
int logicalY(const Fl_Widget* widget, int deviceY);
// The inverse: a logical point of the widget's drawing on the device.
int deviceX(const Fl_Widget* widget, int logicalX);
int deviceY(const Fl_Widget* widget, int logicalY);

namespace scaledetail {
// The transform the display driver applies: off unless a LogicalDrawing lives.
struct Transform {
    bool active = false;
    int ox = 0, oy = 0;
    double scale = 1.0;
};
const Transform& transform();
// Installs the driver that applies it (the fallback-font driver of fonts.h).
void installDriver();
// Tells the driver the transform changed (it re-applies the font and line width).
void transformChanged();
}  // namespace scaledetail

}  // namespace dunmere
