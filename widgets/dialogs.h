#pragma once
// Themed modal message and confirmation dialogs.
#include <FL/Fl_Double_Window.H>
#include <string>

#include "platform/shell.h"

namespace dunmere {

class SoftButton;

class ModernDialog : public Fl_Double_Window {
public:
    ModernDialog(std::string title, std::string message, std::string detail, std::string primaryLabel,
                 std::string secondaryLabel, bool danger, bool hasSecondary);
    ~ModernDialog() override;
    void draw() override;
    int handle(int event) override;
    // Places over `parent` (or at 120,120), shows, runs modally; returns result.
    int run(Fl_Window* parent);
    // Moves the dialog to where run() shows it: centred over `parent` where the
    // parent is at least 2 pixels larger, else aligned with its edge; at
    // (120, 120) without a parent.
    void place(Fl_Window* parent);

    std::string title, message, detail, primaryLabel, secondaryLabel;
    bool danger = false;
    bool hasSecondary = false;
    int result = 0;
    SoftButton* primaryButton = nullptr;
    SoftButton* secondaryButton = nullptr;

private:
    // The panel, the mark, the texts and the rule, in logical pixels.
    void drawPanel();
};

// `text` with line breaks so that, in the current font, no line is wider than
// `width`: at spaces where possible, inside words too long for a line.
std::string wrapTextToWidth(const std::string& text, int width);
// wrapTextToWidth, keeping only the lines that fit `height` in the current
// font; when lines are dropped the last one kept ends with "…".
std::string fitTextToBox(const std::string& text, int width, int height);

void showMessage(Fl_Window* parent, const std::string& title, const std::string& message, const std::string& detail);
// `danger`: the confirmation destroys something (red button, warning sign);
// otherwise a plain choice between two ways.
int askConfirmation(Fl_Window* parent, const std::string& title, const std::string& message,
                    const std::string& detail, const std::string& confirmLabel, const std::string& cancelLabel,
                    bool danger = true);

// Shows "Action failed" over `parent` when the result is not ok.
void reportShellResult(Fl_Window* parent, const ShellResult& result);

// Web links are opened with the desktop's browser and not followed (nullptr);
// other links are returned unchanged.
const char* openHelpLink(const char* link);

}  // namespace dunmere
