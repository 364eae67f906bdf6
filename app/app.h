#pragma once
// The main window and owner of all state of the running program.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "map/map_owner.h"
#include "platform/volumes.h"
#include "scan/scanner.h"
#include "scan/tree.h"

namespace dunmere {

class SoftButton;
class FlagButton;
class IconButton;
class StatusBar;
class Map;
class HelpWindow;
class AnalysisWindow;
class SettingsWindow;

class App : public Fl_Double_Window, public MapOwner {
public:
    App(int w, int h, const char* title);
    ~App() override;
    void draw() override;
    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;

    // Controls, in creation order.
    SoftButton* openFolderButton = nullptr;
    SoftButton* backButton = nullptr;
    SoftButton* upButton = nullptr;
    SoftButton* scanButton = nullptr;
    SoftButton* cancelButton = nullptr;
    SoftButton* analysisButton = nullptr;
    SoftButton* helpButton = nullptr;
    FlagButton* russianFlagButton = nullptr;
    FlagButton* englishFlagButton = nullptr;
    IconButton* settingsButton = nullptr;
    IconButton* emptyTrashButton = nullptr;
    IconButton* openTrashButton = nullptr;
    StatusBar* statusBar = nullptr;
    Fl_Input* pathInput = nullptr;
    Fl_Choice* fileSystemsChoice = nullptr;
    Fl_Choice* detailChoice = nullptr;
    Map* map = nullptr;

    Settings settings;
    std::unique_ptr<Tree> tree;
    std::unique_ptr<Tree> finishedTree;
    ScanSnapshot preview;
    double scanPulse = 0.0;
    NodeId currentNode = 0;
    std::vector<NodeId> nodeHistory;
    std::vector<VolumeInfo> volumes;
    std::vector<std::filesystem::path> fileSystemPaths;
    std::vector<std::filesystem::path> pathHistory;
    ScanProgress progress;
    std::thread worker;
    // Side windows: created on first use, hidden when closed, deleted with the App.
    std::unique_ptr<HelpWindow> helpWindow;
    std::unique_ptr<AnalysisWindow> analysisWindow;
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::atomic<bool> scanFinished{false};
    bool scanning = false;
    std::string statusText;
    std::string lastError;
    // Bytes of statusText that hold the error count and its word ("3 errors");
    // equal while the line shows no errors to click.
    std::size_t statusErrorsBegin = 0, statusErrorsEnd = 0;
    bool statusErrorsHovered = false;  // the pointer is over the error count (hand cursor)
    // The mount table every scan reads for the mount points under its root.
    std::string mountTable = DefaultMountTable;

    // Scan job (worker + 0.1 s tick).
    void start(const std::filesystem::path& path, bool keepPathHistory);
    static void onTick(void* app);
    void tick();

    // Navigation and scan control.
    void showNode(NodeId id, bool pushHistory);
    void goUp();
    void goBack();
    void stopScan();
    void chooseFolder();       // folder chooser, then a scan of the choice
    void scanTypedPath();      // Scan button and Enter in the path field
    void chooseFileSystem();   // an item of the file-systems list
    void changeDetailMode();   // detailChoice: store the mode, redraw the rings
    void updateStatus();
    void updateControls();

    // Controls, language, theme.
    void createControls();
    void layoutControls(int w, int h);
    // Colours of the controls from the current palette (creation and theme change).
    void styleControls();
    void rebuildFileSystemsList();
    void applyLanguage(int lang);
    void applySettings(Settings s);
    // Hides and deletes the help window; true when it was shown.
    bool closeHelpWindow();

    // Toolbar and status-row actions.
    void onRussianFlag();      // languageMode 1, save, applyLanguage(0)
    void onEnglishFlag();      // languageMode 2, save, applyLanguage(1)
    void openTrashClicked();
    void emptyTrashClicked();
    void showHelp();           // F1 and the Help button
    void showAnalysis();       // Ctrl+F and the Analysis button
    void showErrors();         // the error count of the status line: the analysis window's error list
    void showSettings();       // the gear button

    // Brings a node of the tree to the map: a folder is opened (showNode); a
    // file's folder is opened with the file highlighted and its row in view.
    void revealNode(NodeId id);
    // The measure the tree shows (Settings::sizeMode) on the tree on display
    // and for the next scan.
    void applySizeMode();
    // Where the status line draws its error count, in window coordinates;
    // empty (w = 0) when the line shows none.
    struct Area {
        int x = 0, y = 0, w = 0, h = 0;
    };
    Area statusErrorsArea() const;

    // What the map reads and asks for (app_map_owner.cpp).
    const Tree* mapTree() const override;
    NodeId mapCenter() const override;
    int mapDetailMode() const override;
    int mapTransparency() const override;
    bool mapLivePreview() const override;
    const ScanSnapshot& mapPreview() const override;
    double mapScanPulse() const override;
    bool mapScanning() const override;
    std::string mapShownPath() const override;
    void mapOpenNode(NodeId id) override;
    void mapContextMenu(NodeId id) override;

    // Context menu for a node of the tree.
    void showContextMenu(NodeId id);
    // The chosen action of the context menu (split out so it can be driven without a pointer).
    void runContextAction(NodeId id, int action);
};

// The window icons (a small ring map at 32 and 256 pixels) for every window.
void setDefaultWindowIcons();

// One row of the file-systems list: mount point, file system and source joined
// by " · ", cut to 52 characters with "…".
std::string fileSystemRowText(const VolumeInfo& volume);
// Cuts a UTF-8 text to `limit` characters (counted by lead bytes) plus "…".
std::string shortenRowText(const std::string& text, std::size_t limit = 52);

// Russian stored error texts to the interface language.
std::string localizeError(const std::string& message);

// Effective language (1 English, 0 Russian) and theme; the environment is read
// through `getenv`-like lookup so tests can pass their own.
using EnvLookup = const char* (*)(const char*);
int resolveLanguage(const Settings& s, EnvLookup env = nullptr);
bool resolveDarkTheme(const Settings& s, EnvLookup env = nullptr);

// Sets _GTK_THEME_VARIANT on a shown X11 window.
void applyTitleBarTheme(Fl_Window* window);

}  // namespace dunmere
