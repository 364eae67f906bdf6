#include "widgets/dialogs.h"

#include <FL/Fl.H>
#include <FL/filename.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstring>

#include "text/texts.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"

namespace dunmere {

namespace {

constexpr int DialogWidth = 520;
constexpr int DialogHeight = 226;

void primaryPressed(Fl_Widget*, void* data) {
    auto* dialog = static_cast<ModernDialog*>(data);
    dialog->result = 1;
    dialog->hide();
}

void secondaryPressed(Fl_Widget*, void* data) {
    auto* dialog = static_cast<ModernDialog*>(data);
    dialog->result = 0;
    dialog->hide();
}

void closeRequested(Fl_Widget* window, void*) {
    auto* dialog = static_cast<ModernDialog*>(window);
    dialog->result = 0;
    dialog->hide();
}

}  // namespace

std::string wrapTextToWidth(const std::string& text, int width) {
    // Breaks at spaces where it can and inside a word (at a character
    // boundary) where a single word is wider than the box, so that a long path
    // or error reason is shown rather than cut at the right edge. Measures with
    // the current font.
    std::string out;
    std::size_t lineStart = 0;  // index in `out` where the current line begins
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            out += '\n';
            lineStart = out.size();
            ++i;
            continue;
        }
        int len = fl_utf8len1(c);
        if (len < 1 || i + std::size_t(len) > n) len = 1;
        out.append(text, i, std::size_t(len));
        i += std::size_t(len);
        if (fl_width(out.c_str() + lineStart, int(out.size() - lineStart)) <= width) continue;
        // The line overflows: move the break back to the last space on it, or
        // break just before the character that did not fit.
        const std::size_t space = out.rfind(' ', out.size() - 1);
        if (space != std::string::npos && space > lineStart) {
            out[space] = '\n';
            lineStart = space + 1;
        } else if (out.size() - std::size_t(len) > lineStart) {
            out.insert(out.size() - std::size_t(len), 1, '\n');
            lineStart = out.size() - std::size_t(len);
        }
    }
    return out;
}

std::string fitTextToBox(const std::string& text, int width, int height) {
    const std::string wrapped = wrapTextToWidth(text, width);
    const int lines = std::max(1, height / std::max(1, fl_height()));
    std::size_t end = 0;
    for (int i = 0; i < lines; ++i) {
        end = wrapped.find('\n', end);
        if (end == std::string::npos) return wrapped;
        if (i + 1 < lines) ++end;
    }
    // More lines than fit: end the last one shown with an ellipsis, taking off
    // whole characters until it fits.
    std::string last = wrapped.substr(0, end);
    const std::size_t lineStart = last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1;
    static const char Ellipsis[] = "\xe2\x80\xa6";
    while (last.size() > lineStart && fl_width((last.substr(lineStart) + Ellipsis).c_str()) > width) {
        std::size_t cut = last.size() - 1;
        while (cut > lineStart && (static_cast<unsigned char>(last[cut]) & 0xc0) == 0x80) --cut;
        last.erase(cut);
    }
    return last + Ellipsis;
}

ModernDialog::ModernDialog(std::string title, std::string message, std::string detail, std::string primaryLabel,
                           std::string secondaryLabel, bool danger, bool hasSecondary)
    : Fl_Double_Window(DialogWidth, DialogHeight),
      title(std::move(title)),
      message(std::move(message)),
      detail(std::move(detail)),
      primaryLabel(std::move(primaryLabel)),
      secondaryLabel(std::move(secondaryLabel)),
      danger(danger),
      hasSecondary(hasSecondary) {
    color(palette.surface);
    border(0);
    // The title names the window for the window manager and task switchers.
    label(this->title.c_str());
    const int W = w(), H = h();
    if (hasSecondary) {
        secondaryButton = new SoftButton(W - 302, H - 58, 100, 36, this->secondaryLabel.c_str());
        secondaryButton->color(palette.surfaceAlt);
        secondaryButton->labelcolor(palette.text);
        secondaryButton->callback(secondaryPressed, this);
        primaryButton = new SoftButton(W - 178, H - 58, 154, 36, this->primaryLabel.c_str());
    } else {
        primaryButton = new SoftButton(W - 150, H - 58, 126, 36, this->primaryLabel.c_str());
        // A message only needs acknowledging: Enter does it, as in other desktop dialogs.
        primaryButton->shortcut(FL_Enter);
    }
    if (danger) {
        primaryButton->color(palette.danger);
        primaryButton->labelcolor(0xffffff00);
    } else {
        primaryButton->color(palette.accent);
        primaryButton->labelcolor(palette.onAccent);
    }
    primaryButton->callback(primaryPressed, this);
    callback(closeRequested);
    end();
    // Built at logical sizes; drawn in them too (draw()).
    rescaleWidgets(this, uiScale());
}

ModernDialog::~ModernDialog() {
    if (Fl::grab() == this) Fl::grab(nullptr);
}

void ModernDialog::draw() {
    drawPanel();
    // The buttons are FLTK's widgets, at device sizes: outside the logical drawing.
    draw_children();
}

void ModernDialog::drawPanel() {
    const LogicalDrawing logical(this);
    const int W = logical.w(), H = logical.h();
    // Outside the rounded panel: cut away by the window shape where the display
    // supports it, the window background elsewhere.
    fl_color(palette.background);
    fl_rectf(0, 0, W, H);
    if (W > 4 && H > 4) embossBox(0, 0, W, H, 16, palette.surface);

    const Fl_Color tone = danger ? palette.danger : palette.accent;
    fl_color(danger ? fl_color_average(palette.danger, palette.surface, 0.28f)
                    : fl_color_average(palette.accent, palette.surface, 0.26f));
    fl_pie(30, 34, 42, 42, 0, 360);
    fl_color(tone);
    if (danger) {
        fl_line(50, 44, 50, 60);
        fl_pie(48, 65, 5, 5, 0, 360);
    } else {
        // The hook of the question mark is the upper part of the circle:
        // FLTK measures arcs counter-clockwise, so it runs from -5 to 190
        // degrees (190 to 355 would be the lower part, a cup).
        fl_arc(43, 43, 17, 17, -5, 190);
        fl_line(58, 52, 52, 58);
        fl_line(52, 58, 52, 61);
        fl_pie(50, 65, 5, 5, 0, 360);
    }

    drawTextLeft(title.c_str(), 88, 25, W - 116, 28, 17, palette.text);

    // Message and detail are wrapped to the box and cut at the last whole
    // line that fits. Without a detail the message may use the detail's room.
    std::string scratch;
    fl_color(palette.text);
    fl_font(0, 14);
    const int messageHeight = detail.empty() ? 149 - 58 : 42;
    const std::string shownMessage =
        fitTextToBox(drawableText(message.c_str(), scratch), W - 116, messageHeight);
    fl_draw(shownMessage.c_str(), 88, 58, W - 116, messageHeight,
            FL_ALIGN_TOP | FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr, 0);
    if (!detail.empty()) {
        fl_font(0, 12);
        const std::string shownDetail = fitTextToBox(drawableText(detail.c_str(), scratch), W - 116, 48);
        drawTextBox(shownDetail.c_str(), 88, 101, W - 116, 48, 12, palette.textMuted, FL_ALIGN_TOP | FL_ALIGN_LEFT);
    }

    fl_color(palette.border);
    fl_line(24, H - 72, W - 24, H - 72);
}

int ModernDialog::handle(int event) {
    if (event == FL_KEYBOARD) {
        const int key = Fl::event_key();
        if (key == FL_Escape) {
            result = 0;
            hide();
            return 1;
        }
        // The keyboard reaches every button: Tab and the arrows move between
        // them (the safe one, created first, has the focus when the dialog
        // opens), Return and Space press the one with the focus.
        SoftButton* focused = nullptr;
        for (SoftButton* b : {secondaryButton, primaryButton})
            if (b && Fl::focus() == b) focused = b;
        if (key == FL_Tab || key == FL_Left || key == FL_Right) {
            SoftButton* next = focused == secondaryButton ? primaryButton : secondaryButton;
            if (!next) next = primaryButton;
            if (next) {
                // FLTK moves no focus while a window holds the grab, as this
                // modal one does: let it go for the move, then take it back.
                Fl_Window* held = Fl::grab();
                if (held) Fl::grab(nullptr);
                next->take_focus();
                if (held) Fl::grab(held);
                redraw();
            }
            return 1;
        }
        if (key == FL_Enter || key == FL_KP_Enter || key == ' ') {
            SoftButton* pressed = focused ? focused : (secondaryButton ? secondaryButton : primaryButton);
            if (pressed) pressed->do_callback();
            return 1;
        }
    }
    return Fl_Double_Window::handle(event);
}

void ModernDialog::place(Fl_Window* parent) {
    int X = 120, Y = 120;
    if (parent) {
        const int dx = parent->w() - w(), dy = parent->h() - h();
        X = parent->x() + (dx >= 2 ? dx / 2 : 0);
        Y = parent->y() + (dy >= 2 ? dy / 2 : 0);
    }
    position(X, Y);
    force_position(1);
}

int ModernDialog::run(Fl_Window* parent) {
    place(parent);
    runModal(this, scaled(16));
    return result;
}

void showMessage(Fl_Window* parent, const std::string& title, const std::string& message, const std::string& detail) {
    ModernDialog dialog(title, message, detail, settingsText(16), std::string(), false, false);
    dialog.run(parent);
}

int askConfirmation(Fl_Window* parent, const std::string& title, const std::string& message, const std::string& detail,
                    const std::string& confirmLabel, const std::string& cancelLabel, bool danger) {
    ModernDialog dialog(title, message, detail, confirmLabel, cancelLabel, danger, true);
    return dialog.run(parent);
}

void reportShellResult(Fl_Window* parent, const ShellResult& result) {
    if (!result.ok) showMessage(parent, uiText(84), result.message, std::string());
}

const char* openHelpLink(const char* link) {
    if (!link) return nullptr;
    if (std::strncmp(link, "https://", 8) != 0 && std::strncmp(link, "http://", 7) != 0) return link;
    char message[512] = {};
    if (!fl_open_uri(link, message, sizeof message))
        showMessage(nullptr, uiText(84), uiText(60), message[0] ? message : link);
    return nullptr;
}

}  // namespace dunmere
