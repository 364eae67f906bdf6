// The settings window: one row per preference on a raised card, OK and Defaults.
#include "app/settings_window.h"

#include <FL/Fl.H>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"
#include "text/texts.h"

namespace dunmere {

namespace {

// The measure and scale rows sit below the detail mode; every row under them
// moves down by one row each.
constexpr int Row = 52;
// The history rows (a check box and two numbers) sit below the live preview;
// the slider, the note and the buttons move down by their height.
constexpr int HistoryRows = 38 + 40 + 36;
// The height is 492 + 2 * 52 + 114 = 710 pixels before scaling, and the card below is 380 + 104 +
// 114 = 598 tall.
constexpr int WindowWidth = 590;
constexpr int WindowHeight = 492 + 2 * Row + HistoryRows;

// Each callback is registered with this as its data, and owner() casts it back to the window.
SettingsWindow* owner(void* data) { return static_cast<SettingsWindow*>(data); }

void onOk(Fl_Widget*, void* w) { owner(w)->confirm(); }
void onDefaults(Fl_Widget*, void* w) { owner(w)->resetToDefaults(); }
// Set as the window's own callback, so closing the window only hides it; unlike OK, it applies
// nothing.
void hideWindow(Fl_Widget* widget, void*) { widget->hide(); }
// Toggling the history check box enables or disables both number fields together.
void onHistoryToggled(Fl_Widget*, void* w) { owner(w)->updateHistoryControls(); }

// Every number field sits in the value column at x=252. The bounds give the intended range and
// step(1) whole numbers, while numberIn still clamps what is read back.
Fl_Value_Input* makeNumber(int y, double low, double high) {
    auto* input = new Fl_Value_Input(252, y, 140, 30);
    input->box(FL_BORDER_BOX);
    input->bounds(low, high);
    input->step(1);
    input->textsize(13);
    input->labelsize(13);
    input->align(FL_ALIGN_LEFT);
    return input;
}

// A typed number may be anything (empty, huge, negative): it is brought into
// range here, and never reaches an int outside it.
std::int32_t numberIn(const Fl_Value_Input* input, std::int32_t low, std::int32_t high, std::int32_t fallback) {
    // Clamps, then rounds: in a 1..1000 field, 2.6 gives 3, 5000 gives 1000 and -4 gives 1, while
    // NaN or infinity returns fallback.
    const double v = input->value();
    if (!std::isfinite(v)) return fallback;
    return static_cast<std::int32_t>(std::lround(std::clamp(v, double(low), double(high))));
}

// Every choice is a ThemedChoice in the same column at x=252, 304 wide, with its label to the
// left.
Fl_Choice* makeChoice(int y) {
    auto* choice = new ThemedChoice(252, y, 304, 32);
    choice->box(FL_BORDER_BOX);
    choice->textsize(13);
    choice->labelsize(13);
    choice->align(FL_ALIGN_LEFT);
    return choice;
}

// Rebuilds a three-item menu, after a language change for instance, and keeps the selected row; a
// value() of -1, with nothing selected, becomes row 0. The items are joined with "|", which add()
// splits into separate entries.
void setItems(Fl_Choice* choice, const char* a, const char* b, const char* c) {
    const int selected = std::clamp(choice->value(), 0, 2);
    choice->clear();
    const std::string items = std::string(a) + "|" + b + "|" + c;
    choice->add(items.c_str());
    choice->value(selected);
}

// The scale choice's rows: Automatic, then each step.
int scaleIndex(std::int32_t percent) {
    // Percent 0 stands for Automatic, which is row 0. Any other percent is snapped by
    // nearestScaleStep and mapped to its step's position plus one, or to Automatic if that step is
    // not in the table.
    if (percent == 0) return 0;
    const std::int32_t step = nearestScaleStep(percent);
    for (std::size_t i = 0; i < std::size(ScaleStepsPercent); ++i)
        if (ScaleStepsPercent[i] == step) return static_cast<int>(i) + 1;
    return 0;
}
std::int32_t scaleOfIndex(int index) {
    // The inverse of scaleIndex: row 0 or any out-of-range row gives 0 (Automatic), row 1 gives
    // the first step, and so on.
    if (index <= 0 || index > static_cast<int>(std::size(ScaleStepsPercent))) return 0;
    return ScaleStepsPercent[index - 1];
}

}  // namespace

SettingsWindow::SettingsWindow(App* owner) : Fl_Double_Window(WindowWidth, WindowHeight), app(owner) {
    

    // Created first so it is drawn beneath the rows; every widget made before end() becomes a
    // child of the window.
    panel = new EmbossPanel(16, 18, 558, 380 + 2 * Row + HistoryRows, nullptr, 15);
    languageChoice = makeChoice(48);
    themeChoice = makeChoice(100);
    depthChoice = makeChoice(152);
    // Rows are 52 apart, with depth at 152, size at 204 and scale at 256; everything below them
    // shifts down by 2 * Row.
    sizeChoice = makeChoice(152 + Row);
    scaleChoice = makeChoice(152 + 2 * Row);

    rememberCheck = new ThemedCheckButton(30, 210 + 2 * Row, 526, 28);
    previewCheck = new ThemedCheckButton(30, 248 + 2 * Row, 526, 28);
    historyCheck = new ThemedCheckButton(30, 286 + 2 * Row, 526, 28);
    historyCheck->callback(onHistoryToggled, this);
    for (Fl_Check_Button* check : {rememberCheck, previewCheck, historyCheck}) check->labelsize(13);
    // The two number fields sit at 428 and 468, below the three check boxes at 314, 352 and 390.
    historyCountInput = makeNumber(324 + 2 * Row, 1, 1000);
    historyLimitInput = makeNumber(364 + 2 * Row, 16, 1048576);

    transparencySlider = new Fl_Value_Slider(252, 300 + 2 * Row + HistoryRows, 304, 30);
    transparencySlider->type(FL_HOR_NICE_SLIDER);
    transparencySlider->bounds(0, 100);
    transparencySlider->step(5);
    transparencySlider->labelsize(13);
    transparencySlider->textsize(12);
    transparencySlider->align(FL_ALIGN_LEFT);

    noteBox = new Fl_Box(30, 350 + 2 * Row + HistoryRows, 526, 34);
    noteBox->box(FL_NO_BOX);
    noteBox->labelsize(13);
    noteBox->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

    defaultsButton = new SoftButton(304, 426 + 2 * Row + HistoryRows, 118, 36);
    defaultsButton->labelsize(14);
    defaultsButton->callback(onDefaults, this);
    okButton = new SoftButton(434, 426 + 2 * Row + HistoryRows, 122, 36);
    okButton->labelsize(14);
    okButton->callback(onOk, this);

    end();
    callback(hideWindow);

    // The order matters: relabel fills the menus before loadValues selects rows in them, and
    // rescale runs last on the laid-out widgets.
    restyle();
    relabel();
    loadValues();
    rescale(uiScale());
}

void SettingsWindow::rescale(double factor) {
    rescaleWidgets(this, factor);
    // The minimum size, 540 by 470 + 104 + 114 = 688 before scaling, is scaled by the same factor
    // as the widgets.
    size_range(scaled(540), scaled(470 + 2 * Row + HistoryRows));
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::restyle() {
    color(palette.background);
    for (Fl_Choice* choice : {languageChoice, themeChoice, depthChoice, sizeChoice, scaleChoice}) {
        choice->color(palette.surfaceAlt);
        choice->labelcolor(palette.text);
        choice->textcolor(palette.text);
    }
    for (Fl_Check_Button* check : {rememberCheck, previewCheck, historyCheck}) {
        check->color(palette.background);
        check->selection_color(palette.accent);
        check->labelcolor(palette.text);
    }
    for (Fl_Value_Input* input : {historyCountInput, historyLimitInput}) {
        input->color(palette.surfaceAlt);
        input->selection_color(palette.accent);
        input->labelcolor(palette.text);
        input->textcolor(palette.text);
        input->cursor_color(palette.accent);
    }
    transparencySlider->color(palette.surfaceAlt);
    transparencySlider->selection_color(palette.accent);
    transparencySlider->labelcolor(palette.text);
    transparencySlider->textcolor(palette.text);
    noteBox->labelcolor(palette.textMuted);
    okButton->color(palette.accent);
    okButton->labelcolor(palette.onAccent);
    defaultsButton->color(palette.surfaceAlt);
    defaultsButton->labelcolor(palette.text);
    redraw();
    // The title bar is themed only once the window is shown.
    if (shown()) applyTitleBarTheme(this);
}

void SettingsWindow::relabel() {
    label(settingsText(2));
    setItems(languageChoice, settingsText(4), settingsText(5), settingsText(6));
    setItems(themeChoice, settingsText(8), settingsText(9), settingsText(10));
    setItems(depthChoice, uiText(6), uiText(7), uiText(8));
    {
        // The size menu has two items, so the kept selection is clamped to 0..1.
        const int selected = std::clamp(sizeChoice->value(), 0, 1);
        sizeChoice->clear();
        const std::string items = std::string(uiText(87)) + "|" + uiText(88);
        sizeChoice->add(items.c_str());
        sizeChoice->value(selected);
    }
    {
        // A scale selection of -1 becomes row 0 (Automatic); the rows are rebuilt in the same
        // order, so a chosen step keeps its index.
        const int selected = std::max(0, scaleChoice->value());
        scaleChoice->clear();
        // A placeholder item is added and then replaced, so the label text is taken as written and
        // not parsed as a menu path.
        scaleChoice->add("scale");
        scaleChoice->replace(0, settingsText(28));
        for (const std::int32_t step : ScaleStepsPercent) {
            // "%" is no menu syntax, but "/" and "&" would be: replace() takes the text as it is.
            const int at = scaleChoice->add("scale");
            // The no-break space keeps a step and its percent sign on one line.
            scaleChoice->replace(at, (std::to_string(step) + "\u00a0%").c_str());
        }
        scaleChoice->value(selected);
    }
    languageChoice->label(settingsText(3));
    themeChoice->label(settingsText(7));
    depthChoice->label(settingsText(11));
    sizeChoice->label(uiText(86));
    scaleChoice->label(settingsText(27));
    rememberCheck->label(settingsText(12));
    previewCheck->label(settingsText(13));
    historyCheck->label(settingsText(24));
    historyCountInput->label(settingsText(25));
    historyLimitInput->label(settingsText(26));
    transparencySlider->label(settingsText(14));
    // A scale variable out of range was taken to the nearest step: the note
    // under the settings says so, and what it gave.
    noteText = settingsText(15);
    // A capture-less lambda converts to the plain function pointer taken by
    // scaleVariableOutOfRange and automaticScalePercent; here it reads the real environment.
    const char* (*env)(const char*) = [](const char* name) -> const char* { return std::getenv(name); };
    if (const std::string variable = scaleVariableOutOfRange(env); !variable.empty())
        noteText += std::string("\n") + "DUNMERE_SCALE=" + variable + " " + settingsText(29) + " " +
                    std::to_string(automaticScalePercent(env, 0.0)) + "\u00a0%.";
    noteBox->label(noteText.c_str());
    okButton->label(settingsText(16));
    defaultsButton->label(settingsText(17));
    redraw();
}

void SettingsWindow::loadValues() {
    const Settings& s = app->settings;
    // Stored values are clamped to each menu's rows, so a bad stored value selects an edge row
    // instead of nothing.
    languageChoice->value(std::clamp<int>(s.languageMode, 0, 2));
    themeChoice->value(std::clamp<int>(s.themeMode, 0, 2));
    depthChoice->value(std::clamp<int>(s.defaultDepth, 0, 2));
    sizeChoice->value(std::clamp<int>(s.sizeMode, 0, 1));
    scaleChoice->value(scaleIndex(s.interfaceScale));
    rememberCheck->value(s.rememberDepth ? 1 : 0);
    previewCheck->value(s.livePreview ? 1 : 0);
    transparencySlider->value(std::clamp<int>(s.mapTransparency, 0, 100));
    historyCheck->value(s.keepHistory ? 1 : 0);
    historyCountInput->value(std::clamp<int>(s.historyPerFolder, 1, 1000));
    historyLimitInput->value(std::clamp<int>(s.historyTotalMiB, 16, 1048576));
    // Brings the number fields' enabled state in line with the check box just loaded.
    updateHistoryControls();
    redraw();
}

void SettingsWindow::updateHistoryControls() {
    // The bounds mean nothing while no history is kept; they keep their values.
    for (Fl_Value_Input* input : {historyCountInput, historyLimitInput}) {
        if (historyCheck->value())
            input->activate();
        else
            input->deactivate();
    }
}

// Starts from the app's current settings, so fields without a control here carry over unchanged,
// and each control's value is clamped into its range before it is stored.
Settings SettingsWindow::values() const {
    Settings s = app->settings;
    s.languageMode = std::clamp(languageChoice->value(), 0, 2);
    s.themeMode = std::clamp(themeChoice->value(), 0, 2);
    s.defaultDepth = std::clamp(depthChoice->value(), 0, 2);
    s.sizeMode = std::clamp(sizeChoice->value(), 0, 1);
    s.interfaceScale = scaleOfIndex(scaleChoice->value());
    s.rememberDepth = rememberCheck->value() != 0;
    s.livePreview = previewCheck->value() != 0;
    const double transparency = transparencySlider->value();
    // A slider value is a double: NaN or a huge value must not reach the int.
    s.mapTransparency = std::isfinite(transparency)
                            ? static_cast<std::int32_t>(std::lround(std::clamp(transparency, 0.0, 100.0)))
                            : 35;
    const Settings defaults;
    s.keepHistory = historyCheck->value() != 0;
    // Out-of-range numbers are clamped rather than rejected, and a field that reads as NaN or
    // infinity falls back to the default.
    s.historyPerFolder = numberIn(historyCountInput, 1, 1000, defaults.historyPerFolder);
    s.historyTotalMiB = numberIn(historyLimitInput, 16, 1048576, defaults.historyTotalMiB);
    // lastDepth comes from the app, since no control here edits it.
    s.lastDepth = app->settings.lastDepth;
    return s;
}

// Only the controls change; nothing reaches the app until OK, and closing the window discards the
// reset.
void SettingsWindow::resetToDefaults() {
    const Settings defaults;
    languageChoice->value(defaults.languageMode);
    themeChoice->value(defaults.themeMode);
    depthChoice->value(defaults.defaultDepth);
    sizeChoice->value(defaults.sizeMode);
    scaleChoice->value(scaleIndex(defaults.interfaceScale));
    rememberCheck->value(defaults.rememberDepth ? 1 : 0);
    previewCheck->value(defaults.livePreview ? 1 : 0);
    transparencySlider->value(defaults.mapTransparency);
    historyCheck->value(defaults.keepHistory ? 1 : 0);
    historyCountInput->value(defaults.historyPerFolder);
    historyLimitInput->value(defaults.historyTotalMiB);
    updateHistoryControls();
    redraw();
}

void SettingsWindow::confirm() {
    // values() is read before hide() and passed whole to applySettings; this method does not save
    // anything itself.
    const Settings s = values();
    app->applySettings(s);
    hide();
}

}  // namespace dunmere
