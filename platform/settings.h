#pragma once
// The user's preferences and where they are kept.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace dunmere {

// How the interface language is chosen, as the settings file stores it.
enum LanguageMode : std::int32_t { LanguageAutomatic = 0, LanguageRussian = 1, LanguageEnglish = 2 };

// A remembered place; it counts only when `placed` (stored as a pair of keys).
struct WindowPlace {
    bool placed = false;
    std::int32_t x = 0, y = 0;
    bool operator==(const WindowPlace&) const = default;
};

struct Settings {
    std::int32_t languageMode = LanguageAutomatic;  // a LanguageMode
    std::int32_t themeMode = 0;       // 0 System, 1 Light, 2 Dark
    std::int32_t defaultDepth = 0;    // 0 Overview, 1 Normal, 2 Detailed
    bool rememberDepth = true;
    std::int32_t lastDepth = 0;
    bool livePreview = true;
    std::int32_t mapTransparency = 35;  // percent
    std::int32_t sizeMode = 0;        // 0 on disk, 1 apparent size (stored as SizeMode)
    std::int32_t colourBy = 0;        // map colours: 0 by folder, 1 by file type, 2 by change
    bool keepHistory = true;          // keep every finished scan of a folder
    std::int32_t historyPerFolder = 10;   // scans kept per folder, 1..1000
    std::int32_t historyTotalMiB = 1024;  // size of all kept scans, 16..1048576 MiB
    // The main window as it was when it last closed, in logical pixels (the
    // size at a scale of 100 %; the place is on the screen, in its pixels). Its place counts only
    // when windowPlaced is set (stored as WindowX and WindowY together); until
    // then the window manager chooses it. X coordinates are 16-bit, so every
    // figure lies in -32768..32767 and no sum of two can wrap.
    bool windowPlaced = false;
    std::int32_t windowX = 0;
    std::int32_t windowY = 0;
    std::int32_t windowWidth = 1120;  // 900..32767
    std::int32_t windowHeight = 780;  // 640..32767
    // Closed maximised: windowX..windowHeight then hold the size it had before.
    bool windowMaximized = false;
    // Where each side window was last shown (the inside's top left corner on
    // the screen, as for the main window); a window never placed opens over
    // the main window. Their sizes are their own.
    WindowPlace analysisPlace, helpPlace, settingsPlace;
    // The interface scale in percent, one of ScaleStepsPercent; 0: automatic
    // (from the desktop's settings, see automaticScalePercent).
    std::int32_t interfaceScale = 0;
};

// The scales the setting offers, in percent.
inline constexpr std::int32_t ScaleStepsPercent[] = {100, 125, 150, 175, 200, 250, 300};
// The step nearest to `percent` (100 for anything not a positive finite figure).
std::int32_t nearestScaleStep(double percent);
// The scale a desktop asks for, from the first of these that gives a figure:
// DUNMERE_SCALE, GDK_SCALE x (GDK_DPI_SCALE or 1), QT_SCALE_FACTOR (factors,
// "2" or "1.5"), then the X resource Xft.dpi / 96 (`xftDpi`, 0 when unset),
// as the nearest step, at least 100. `env` reads a variable (nullptr: unset).
std::int32_t automaticScalePercent(const char* (*env)(const char* name), double xftDpi);
// DUNMERE_SCALE's text when it gives a figure below the smallest step or above
// the largest (taken to the nearest step, which the settings then note);
// empty when it is unset, not a figure, or within the steps.
std::string scaleVariableOutOfRange(const char* (*env)(const char* name));

// The smallest main window: the toolbar and the card need this much.
constexpr std::int32_t MinWindowWidth = 900;
constexpr std::int32_t MinWindowHeight = 640;

struct WindowRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Where a window remembered at `remembered` opens on a screen whose work area
// is `work`: no larger than the work area, moved inside it, but never smaller
// than minW x minH (on a screen smaller than that it sits at the work area's
// top left corner and reaches past its far edges).
WindowRect fitWindowToWorkArea(WindowRect remembered, WindowRect work, int minW, int minH);

// Clamps every field into its range.
Settings clampSettings(Settings s);

// $XDG_CONFIG_HOME/Dunmere/settings.conf (or ~/.config/...); never fails and
// never blocks: a settings file is read only when it is a regular file of at
// most 1 MiB, anything else at its name (a FIFO, a device, a huge file) reads
// as no file.
Settings loadSettings();
// Atomic replace of the settings file; true when it was written. A name held
// by something other than a regular file or a link is left alone (false).
bool saveSettings(const Settings& settings);

// Where the two functions above look, from the environment:
// "$XDG_CONFIG_HOME/Dunmere" (or "$HOME/.config/Dunmere"); empty when neither
// variable names an absolute folder.
std::filesystem::path settingsFolder();
// settingsFolder()/settings.conf, or empty.
std::filesystem::path settingsFile();
// The older text file imported once: settingsFolder()/settings.ini, or
// "settings.ini" in the current folder when there is no settings folder.
std::filesystem::path legacySettingsFile();

// The same two operations on explicit files. An empty `file` is a store that
// cannot be opened (load sees no stored values, save fails).
Settings loadSettingsFrom(const std::filesystem::path& file, const std::filesystem::path& legacyFile);
bool saveSettingsTo(const std::filesystem::path& file, const Settings& settings);

// The two file formats, from their bytes. parseSettingsText sets every field
// of `s` (values that do not count take their defaults) and returns true when
// at least one stored value counted; otherwise `s` is untouched.
// parseLegacySettingsText applies the recognised lines of the older file to
// `s`, clamps it, and returns true when at least one key was recognised.
// Either accepts a trailing carriage return on every line.
bool parseSettingsText(std::string_view text, Settings& s);
bool parseLegacySettingsText(std::string_view text, Settings& s);

}  // namespace dunmere
