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

    std::string title, message, detail, primaryLabel, secondaryLabel;
    bool danger = false;
    bool hasSecondary = false;
    int result = 0;
    SoftButton* primaryButton = nullptr;
    SoftButton* secondaryButton = nullptr;
};

void showMessage(Fl_Window* parent, const std::string& title, const std::string& message, const std::string& detail);
int askConfirmation(Fl_Window* parent, const std::string& title, const std::string& message,
                    const std::string& detail, const std::string& confirmLabel, const std::string& cancelLabel);

// Shows "Action failed" over `parent` when the result is not ok.
void reportShellResult(Fl_Window* parent, const ShellResult& result);

// Web links are opened with the desktop's browser and not followed (nullptr);
// other links are returned unchanged.
const char* openHelpLink(const char* link);

}  // namespace dunmere
