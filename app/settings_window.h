#pragma once
// The settings window: edits a copy of the App's preferences; OK hands the
// copy to App::applySettings, closing the window drops it.
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#include <string>

#include "platform/settings.h"

namespace dunmere {

class App;
class EmbossPanel;
class SoftButton;

class SettingsWindow : public Fl_Double_Window {
public:
    explicit SettingsWindow(App* app);
    ~SettingsWindow() override;

    // Colours of the current palette; colours the title bar when shown.
    void restyle();
    // Texts of the current language.
    void relabel();
    // Sizes times `factor`: built at logical sizes, then at each change of the interface scale.
    void rescale(double factor);
    // The App's preferences into the controls.
    void loadValues();
    // The preferences the controls show; lastDepth from the App.
    Settings values() const;
    // The Defaults button: controls only, nothing is applied.
    void resetToDefaults();
    // The OK button: apply the controls' values and hide.
    void confirm();
    // The history bounds are editable only while history is kept.
    void updateHistoryControls();

    App* app;
    EmbossPanel* panel = nullptr;
    Fl_Choice* languageChoice = nullptr;
    Fl_Choice* themeChoice = nullptr;
    Fl_Choice* depthChoice = nullptr;
    Fl_Choice* sizeChoice = nullptr;
    Fl_Choice* scaleChoice = nullptr;  // Automatic, then ScaleStepsPercent
    Fl_Check_Button* rememberCheck = nullptr;
    Fl_Check_Button* previewCheck = nullptr;
    Fl_Check_Button* historyCheck = nullptr;         // keepHistory
    Fl_Value_Input* historyCountInput = nullptr;     // historyPerFolder, 1..1000
    Fl_Value_Input* historyLimitInput = nullptr;     // historyTotalMiB, 16..1048576
    Fl_Value_Slider* transparencySlider = nullptr;
    Fl_Box* noteBox = nullptr;
    std::string noteText;  // the note's label
    SoftButton* okButton = nullptr;
    SoftButton* defaultsButton = nullptr;
};

}  // namespace dunmere
