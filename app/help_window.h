#pragma once
// The help window: one page about the map, scanning, the controls and the
// program, in the interface language and the colours of the theme.
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Help_View.H>
#include <string>

namespace dunmere {

// The page for `language` (1 English, else Russian) in the dark or the light
// colours. `homepage` is the project's web address; without one the page has
// no website paragraph.
std::string buildHelpPage(int language, bool dark, const std::string& homepage);
// The page for the current language, theme and this build's web address.
std::string buildHelpPage();

class HelpWindow : public Fl_Double_Window {
public:
    HelpWindow();
    ~HelpWindow() override;

    std::string html;
    Fl_Help_View* view = nullptr;
};

}  // namespace dunmere
