#include "widgets/ui_scale.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser_.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Menu_.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cmath>

namespace dunmere {

namespace {

double currentScale = 1.0;
scaledetail::Transform currentTransform;

// Where the drawing of a widget starts: a window draws from its own corner.
int originX(const Fl_Widget* widget) { return widget->type() >= FL_WINDOW ? 0 : widget->x(); }
int originY(const Fl_Widget* widget) { return widget->type() >= FL_WINDOW ? 0 : widget->y(); }

int times(int value, double factor) { return static_cast<int>(std::lround(value * factor)); }
int logical(int device, double scale) { return static_cast<int>(std::lround(device / scale)); }

}  // namespace

double uiScale() { return currentScale; }

void setUiScale(double scale) {
    currentScale = std::isfinite(scale) ? std::clamp(scale, 1.0, 3.0) : 1.0;
    if (currentScale != 1.0) scaledetail::installDriver();
    // FLTK's own sizes, at their stock values times the scale.
    Fl::scrollbar_size(scaled(16));
    Fl_Tooltip::size(scaled(14));
}

int scaled(int logicalLength) { return times(logicalLength, currentScale); }

void placeScaled(Fl_Widget* widget, int x, int y, int w, int h) {
    const int left = scaled(x), top = scaled(y);
    widget->resize(left, top, scaled(x + w) - left, scaled(y + h) - top);
}

namespace {

// Text sizes of `widget`, and the boxes of the widgets inside it, times
// `factor`; the widget's own box is its caller's.
void rescaleInside(Fl_Widget* widget, double factor) {
    const auto size = [factor](int value) { return std::max(1, times(value, factor)); };
    widget->labelsize(size(widget->labelsize()));
    if (auto* input = dynamic_cast<Fl_Input_*>(widget)) input->textsize(size(input->textsize()));
    if (auto* menu = dynamic_cast<Fl_Menu_*>(widget)) menu->textsize(size(menu->textsize()));
    if (auto* number = dynamic_cast<Fl_Value_Input*>(widget)) number->textsize(size(number->textsize()));
    if (auto* slider = dynamic_cast<Fl_Value_Slider*>(widget)) slider->textsize(size(slider->textsize()));
    bool ownsLayout = false;  // a widget that places the widgets inside it itself
    if (auto* browser = dynamic_cast<Fl_Browser_*>(widget)) {
        browser->textsize(size(browser->textsize()));
        if (browser->scrollbar_size() > 0) browser->scrollbar_size(size(browser->scrollbar_size()));
        ownsLayout = true;
    }
    if (auto* text = dynamic_cast<Fl_Text_Display*>(widget)) {
        text->textsize(size(text->textsize()));
        if (text->scrollbar_width() > 0) text->scrollbar_width(size(text->scrollbar_width()));
        ownsLayout = true;
    }
    if (auto* help = dynamic_cast<Fl_Help_View*>(widget)) {
        help->textsize(size(help->textsize()));
        if (help->scrollbar_size() > 0) help->scrollbar_size(size(help->scrollbar_size()));
        ownsLayout = true;
    }
    Fl_Group* group = widget->as_group();
    if (!group) return;
    for (int i = 0; i < group->children(); ++i) {
        Fl_Widget* child = group->child(i);
        const int left = times(child->x(), factor), top = times(child->y(), factor);
        const int width = times(child->x() + child->w(), factor) - left;
        const int height = times(child->y() + child->h(), factor) - top;
        // Only a group's own box: its resize would move and stretch what is
        // inside it by FLTK's rules before that is scaled here. Other widgets
        // take their resize, which places their parts (a value input's field).
        if (child->as_group())
            child->Fl_Widget::resize(left, top, width, height);
        else
            child->resize(left, top, width, height);
        rescaleInside(child, factor);
    }
    // FLTK's resizing starts again from the sizes as they are now.
    group->init_sizes();
    // Browsers and text views place their scrollbars from their own box.
    if (ownsLayout) widget->resize(widget->x(), widget->y(), widget->w(), widget->h());
}

}  // namespace

void rescaleWidgets(Fl_Widget* widget, double factor) {
    if (!widget || factor == 1.0 || !(factor > 0.0)) return;
    if (Fl_Window* window = widget->as_window(); window && !window->parent()) {
        rescaleInside(window, factor);
        // Without a resizable child the window's resize leaves its children where they are now.
        Fl_Widget* keep = window->resizable();
        window->resizable(nullptr);
        window->size(std::max(1, times(window->w(), factor)), std::max(1, times(window->h(), factor)));
        window->resizable(keep);
        window->init_sizes();
        return;
    }
    const int left = times(widget->x(), factor), top = times(widget->y(), factor);
    widget->Fl_Widget::resize(left, top, times(widget->x() + widget->w(), factor) - left,
                              times(widget->y() + widget->h(), factor) - top);
    rescaleInside(widget, factor);
}

LogicalDrawing::LogicalDrawing(const Fl_Widget* widget) : LogicalDrawing(originX(widget), originY(widget)) {
    w_ = logicalW(widget);
    h_ = logicalH(widget);
}

LogicalDrawing::LogicalDrawing(int originX, int originY) {
    if (currentScale == 1.0 && !currentTransform.active) return;
    scaledetail::installDriver();
    saved_ = true;
    savedX_ = currentTransform.ox;
    savedY_ = currentTransform.oy;
    savedScale_ = currentTransform.active ? currentTransform.scale : 1.0;
    currentTransform = {currentScale != 1.0, originX, originY, currentScale};
    scaledetail::transformChanged();
}

LogicalDrawing::~LogicalDrawing() {
    if (!saved_) return;
    currentTransform = {savedScale_ != 1.0, savedX_, savedY_, savedScale_};
    scaledetail::transformChanged();
}

int logicalW(const Fl_Widget* widget) { return logical(widget->w(), currentScale); }
int logicalH(const Fl_Widget* widget) { return logical(widget->h(), currentScale); }

int logicalX(const Fl_Widget* widget, int device) {
    const int o = originX(widget);
    return o + static_cast<int>(std::floor((device - o) / currentScale));
}
int logicalY(const Fl_Widget* widget, int device) {
    const int o = originY(widget);
    return o + static_cast<int>(std::floor((device - o) / currentScale));
}
int deviceX(const Fl_Widget* widget, int logicalValue) {
    const int o = originX(widget);
    return o + times(logicalValue - o, currentScale);
}
int deviceY(const Fl_Widget* widget, int logicalValue) {
    const int o = originY(widget);
    return o + times(logicalValue - o, currentScale);
}

const scaledetail::Transform& scaledetail::transform() { return currentTransform; }

}  // namespace dunmere
