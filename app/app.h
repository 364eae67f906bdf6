#pragma once
// The main window and owner of all state of the running program.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "map/map_owner.h"
#include "platform/drives.h"
#include "platform/volumes.h"
#include "scan/scan_file.h"
#include "app/background_job.h"
#include "app/compare_work.h"
#include "app/worker_task.h"
#include "scan/history.h"
#include "platform/shell.h"
#include "scan/scanner.h"
#include "scan/splice.h"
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
    // Every way of closing the window (its close button, Ctrl+Q) comes here:
    // its place is noted in `settings` while it still has one, and the side
    // windows close with it, so that the program ends.
    void hide() override;
    // The start: the window at its remembered size and place, fitted into the
    // work area of the screen it was closed on, then shown (and maximised
    // again when it was closed maximised).
    void showAtRememberedPlace();
    // Notes the shown window's place, size and maximised state in `settings`.
    void rememberWindowPlace();
    // Before a side window is shown: where it was last (`place`), or over the
    // middle of this window, moved inside the work area of the screen this
    // window is on. A shown one stays where it is.
    void placeSideWindow(Fl_Window& side, const WindowPlace& place);
    // Notes the places of the side windows in `settings`: the shown ones, and
    // those shown before and closed since (a window keeps the place it was
    // closed at, and one closed between two ticks was never noted shown).
    void noteSidePlaces();
    std::vector<const Fl_Window*> placedSideWindows_;  // side windows placeSideWindow has shown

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
    Fl_Choice* colourChoice = nullptr;
    Fl_Choice* compareChoice = nullptr;
    Map* map = nullptr;

    Settings settings;
    std::unique_ptr<Tree> tree;
    // The file-category sums of `tree`, made by the job that made the tree;
    // stale (TypeSums::matches false) until the next job's arrive.
    std::unique_ptr<TypeSums> typeSums;
    ScanSnapshot preview;
    double scanPulse = 0.0;
    NodeId currentNode = 0;
    std::vector<NodeId> nodeHistory;
    // Folders left by Back, for Alt+Right; a new step into the tree clears it.
    std::vector<NodeId> forwardHistory;
    std::vector<VolumeInfo> volumes;
    std::vector<std::filesystem::path> fileSystemPaths;
    // The real drives of `volumes` with their names, made with the list above
    // (reading /dev and /sys), so the start screen's redraws read nothing.
    std::vector<Drive> drives;
    std::vector<std::filesystem::path> pathHistory;
    // Places left by Back across scans, for Forward.
    std::vector<std::filesystem::path> forwardPaths;
    // A new scan of a place the user gave (a typed path, a chosen folder or
    // drive, the start screen, Up at the root): the place shown now goes onto
    // the Back history, and its tree is kept for Back.
    void startFrom(const std::filesystem::path& path);
    // Whether the tree on display is a scan kept in the history folder: a
    // place of this machine, which Back can open again like any other.
    bool showsKeptScan() const;
    // Side windows: created on first use, hidden when closed, deleted with the App.
    std::unique_ptr<HelpWindow> helpWindow;
    std::unique_ptr<AnalysisWindow> analysisWindow;
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::string statusText;
    Failure lastError;  // why there is no tree to show; drawn in the language of the moment
    // Bytes of statusText that hold the error count and its word ("3 errors");
    // equal while the line shows no errors to click.
    std::size_t statusErrorsBegin = 0, statusErrorsEnd = 0;
    bool statusErrorsHovered = false;  // the pointer is over the error count (hand cursor)
    // The mount table every scan reads for the mount points under its root.
    std::string mountTable = DefaultMountTable;

    TreeSource shownSource;            // of `tree`
    // The text last put into the path field, so that Scan and F5 can tell
    // whether the user typed something else over a saved scan's root.
    std::string shownPathText;

    // The background job: a scan, a rescan in place or the reading of a file.
    // Every job starts here (the live preview follows the settings), and the
    // tick hands its result to applyJobResult. False while another runs.
    bool startJob(JobKind kind, std::string what, BackgroundJob::Work work);
    bool scanning() const { return job_.running(); }
    ScanProgress& progress() { return job_.progress(); }
    const ScanProgress& progress() const { return job_.progress(); }
    // A folder below the root walked again in place (NoNode: none). While it
    // runs the tree stays on display, read-only.
    NodeId rescanningNode() const { return rescanning() ? rescanNode_ : NoNode; }
    bool rescanning() const {
        return job_.running() && (job_.kind() == JobKind::Rescan || job_.kind() == JobKind::LoadIndexFolder);
    }
    bool readingFile() const {
        return job_.running() && (job_.kind() == JobKind::ReadFile || job_.kind() == JobKind::ReadIndex);
    }
    bool switchingMeasure() const { return job_.running() && job_.kind() == JobKind::SwitchMeasure; }
    bool savingScan() const { return job_.running() && job_.kind() == JobKind::SaveScan; }
    // Trees of at least this many entries are switched to the other measure,
    // saved and indexed for the search on worker threads; smaller ones at once,
    // which costs less than a thread and keeps them simple to drive (tests
    // lower it to drive the workers with small trees).
    std::size_t backgroundFrom = 200000;

    // Scan job (worker + 0.1 s tick).
    void start(const std::filesystem::path& path, bool keepPathHistory);
    // Walks a folder of the tree on display again: in place for a folder below
    // the root (place, history and Back kept), a new scan for the root.
    // `keepHistory`: the walk follows an action on an item of this tree
    // (Move to Trash, Delete permanently), and Back and Forward stay as they
    // were even when the folder walked again is the scanned root.
    void rescanFolder(NodeId id, bool keepHistory = false);
    // Reads the folder `id` again with administrator rights, through the
    // scanning tool started by pkexec (app_elevate.cpp); the window itself
    // never gains them. Where it cannot, a dialog says why and gives the
    // command to run in a terminal.
    void scanAsAdministrator(NodeId id);
    // Folders of the tree on display read with administrator rights, sorted:
    // kept beside the tree, carried through a splice like the place and the
    // history, and dropped with the tree.
    std::vector<NodeId> readAsAdministrator;
    bool mapReadAsAdministrator(NodeId id) const override;
    // Says in the status line, and in the themed dialog when `dialog`, why a
    // folder cannot be walked; the map on display stays.
    void showScanProblem(const Failure& problem, bool dialog = true);
    static void onTick(void* app);
    void tick();

    // Navigation and scan control.
    void showNode(NodeId id, bool pushHistory);
    void goUp();
    void goBack();
    void goForward();
    void stopScan();
    void chooseFolder();       // folder chooser, then a scan of the choice
    void scanTypedPath();      // Scan button and Enter in the path field
    // Scan files: Ctrl+O, a file dropped on the window, the command line.
    void chooseScanFile();
    void openScanFile(const std::filesystem::path& file);
    // A GUFI index folder: its top levels at once, deeper folders as they are opened.
    void openIndex(const std::filesystem::path& index);
    // Bytes the loaded part of an index may hold (indexTreeBytes); past it a
    // folder load drops the folders shown least recently. Settable for tests.
    std::uint64_t indexBudget = DefaultIndexBudget;
    // When each folder of the index on display was last shown (showNode).
    IndexRecency indexRecency;
    // Ctrl+S: a file chooser, then saveScanTo. False when nothing was written.
    bool saveScan();
    // Writes the tree on display to `file`, asking before replacing a file and
    // reporting a failure in the themed dialog. True when the file was written,
    // or, for a tree of backgroundFrom entries or more, when the writing has
    // started on the worker (its end is reported as the tick takes it over;
    // the map stays usable and the tree unchanged meanwhile).
    bool saveScanTo(const std::filesystem::path& file);
    // A path the user gave from a drop or the command line: a scan file opens,
    // a folder is scanned.
    void openDropped(const std::filesystem::path& path);
    // The measure the tree on display shows: the preference, or the apparent
    // size for a scan file without sizes on disk.
    SizeMode shownSizeMode() const;
    // The path field's text with "~" and "~/…" expanded.
    std::filesystem::path typedPath() const;
    // Puts a path into the path field (and remembers it as shown).
    void showPath(const std::filesystem::path& path);
    void chooseFileSystem();   // an item of the file-systems list
    void changeColourBy();     // colourChoice: store the choice, recolour the map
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
    // Brings every window to a new interface scale (a factor, 1.0 … 3.0):
    // the same logical sizes, multiplied anew.
    void applyInterfaceScale(double scale);
    // Hides and deletes the help window; true when it was shown.
    bool closeHelpWindow();

    // Toolbar and status-row actions.
    void onRussianFlag();      // LanguageRussian, save, applyLanguage(RussianUi)
    void onEnglishFlag();      // LanguageEnglish, save, applyLanguage(EnglishUi)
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
    // and for the next scan. A large tree is sorted again on the worker while
    // the map keeps showing it; a switch asked while a job runs follows its end.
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
    DetailMode mapDetailMode() const override;
    bool mapMountLeads(const std::filesystem::path& path) const override;
    int mapTransparency() const override;
    ColourBy mapColourBy() const override;
    const TypeSums* mapTypeSums() const override;
    const MapComparison* mapComparison() const override;
    const SpaceExplanation* mapSpace() const override;
    std::vector<StartItem> mapStartItems() const override;
    void mapShowRemoved() override;
    void mapStartChosen(std::size_t index) override;

    // ---- history and comparison (app/app_history.cpp) ----
    // Where kept scans go; tests point it elsewhere.
    std::filesystem::path historyFolder = defaultHistoryFolder();
    // The kept scans as last listed (newest first).
    HistoryListing history;
    // Lists the history on its worker (at start and after each kept scan).
    void refreshHistory();
    // The compare control: "No comparison", the kept scans of the root on
    // display by date, "Compare with a scan file…".
    void rebuildCompareList();
    void changeCompare();
    // Compares the tree on display with `source` on a worker; the map shows
    // the change once it is done. An empty source ends the comparison.
    void compareWith(BaselineSource source);
    bool comparing() const { return compare_.running(); }
    // The comparison with the tree on display, or nullptr.
    const TreeComparison* comparison() const;
    const Tree* baselineTree() const { return baseline_.get(); }
    // Takes what the history and comparison workers finished (from the tick).
    void takeBackgroundResults();
    bool keepingHistory() const { return history_.running(); }
    const ScanSnapshot& mapPreview() const override;
    double mapScanPulse() const override;
    bool mapScanning() const override;
    NodeId mapRescanning() const override;
    std::string mapShownPath() const override;
    void mapOpenNode(NodeId id) override;
    void mapContextMenu(NodeId id) override;
    void mapContextMenuAt(NodeId id, int screenX, int screenY) override;
    void mapTrash(NodeId id) override;
    std::string mapHeaderSubtitle() const override;
    std::string mapHeaderNote() const override;

    // Context menu for a node of the tree, at the pointer or at a screen point.
    void showContextMenu(NodeId id);
    void showContextMenuAt(NodeId id, int screenX, int screenY);
    // The chosen action of the context menu (split out so it can be driven without a pointer).
    void runContextAction(NodeId id, int action);

private:
    // Puts the result of the finished job on display (the tick calls it).
    void applyJobResult(JobResult result);
    void finishScan(JobResult& result);
    void finishRescan(JobResult& result);
    void finishFileJob(JobResult& result);
    // The map put aside while a file was read comes back as it was.
    void restoreKeptView();
    // A scan file read while a map was on display, whose root is the folder
    // `at` of that map (a terminal's scan of a folder the walk could not
    // read): offered in place of the folder, and if taken spliced in as a
    // rescan is. False when it was not taken (it opens as a map of its own).
    bool offerSplice(NodeId at, std::unique_ptr<Tree>& fresh);
    void finishSwitch(JobResult& result);
    // Says in the status line (and a failure in the dialog) how a save ended.
    bool finishSave(const JobResult& result, const std::filesystem::path& file);
    // The status line while a job runs: updateStatus, with what a switch or a
    // save does in place of the walk's counts.
    void updateJobStatus();
    // Called before the tree on display is changed or freed: whatever reads
    // it beside the job (the search index being built) stops first.
    void treeChanging();
    // The same nodes under the same ids in another measure or order: what
    // is kept per node (the read-as-administrator marks) stays.
    void treeReordering();
    // Loads the unloaded folder `id` of the index on display, then opens it.
    void loadIndexFolder(NodeId id);
    // Puts the map on display aside while `file` is read; it comes back when
    // the reading fails or is stopped.
    void putViewAside(const std::filesystem::path& file);

    // The previous scan's tree, kept while a new scan of another place runs
    // and is shown, so that Back (and Forward) return to it without walking
    // it again.
    struct ParkedTree {
        std::unique_ptr<Tree> tree;
        std::unique_ptr<TypeSums> sums;
        NodeId node = 0;
        std::filesystem::path place;  // the folder it showed
        std::vector<NodeId> back, forward;  // its node history
    };
    std::optional<ParkedTree> parked_;
    // Shows the parked tree when it showed `place`, parking the one on
    // display in its stead; false when it did not.
    bool unpark(const std::filesystem::path& place);
    // Back or Forward to a place of another scan: the tree still in memory,
    // else the newest kept scan of that folder, else a walk of it again.
    void returnTo(const std::filesystem::path& place);
    // How the tree on display came back, said in the status line until the
    // next scan or file.
    enum class Arrival { Chosen, FromMemory, FromHistory, ScannedAgain };
    Arrival arrival_ = Arrival::Chosen;
    std::int64_t arrivalScanTime_ = 0;  // of the kept scan shown (FromHistory)

    // The last kept map of the folder a scan walks, read on a worker, shown
    // dimmed in the live preview until the walk has its first sectors.
    WorkerTask<ScanSnapshot> lastMapTask_;
    std::optional<ScanSnapshot> lastMap_;
    std::filesystem::path lastMapFor_;  // the folder being walked it was read for
    void readLastMap(const std::filesystem::path& root);

    // The history worker writes one kept scan at a time; one more waits.
    struct HistoryWork {
        bool saved = false;
        std::uint64_t serial = 0;  // of the tree that was kept
        HistorySaveResult save;
        HistoryListing listing;
    };
    WorkerTask<HistoryWork> history_;
    std::unique_ptr<Tree> historyWaiting_;
    // The kept scan that is the one on display (by the tree's serial): the
    // compare menu does not offer a scan as its own baseline.
    std::string shownHistoryFile_;
    std::uint64_t shownHistorySerial_ = 0;
    void keepInHistory(std::unique_ptr<Tree> copy);
    // The baseline and the comparison; a request made while one runs waits.
    WorkerTask<CompareResult> compare_;
    std::optional<BaselineSource> compareWaiting_;
    BaselineSource baselineSource_;     // what the compare control chose (empty: none)
    std::shared_ptr<const Tree> baseline_;
    std::unique_ptr<TreeComparison> comparison_;
    MapComparison mapComparison_;
    // The used space of the volume beyond the files, for the tree a live walk
    // of it left (null once the tree on display is any other).
    std::shared_ptr<const SpaceExplanation> space_;
    std::vector<std::string> compareFiles_;  // history file per compare item from 1 on
    std::uint64_t comparedSerial_ = 0;       // the tree the last comparison was asked for
    // Starts the comparison again when the tree on display is not the one compared.
    void followTreeForComparison();

    BackgroundJob job_;
    NodeId rescanNode_ = NoNode;  // the folder a rescan in place walks
    std::filesystem::path jobFile_;  // the scan file a reading job reads or a saving job writes
    // While a file is read the map on display is put aside and comes back when
    // the file cannot be read or the user stops the reading.
    struct KeptView {
        std::unique_ptr<Tree> tree;
        std::unique_ptr<TypeSums> typeSums;
        TreeSource source;
        NodeId currentNode = 0;
        std::vector<NodeId> nodeHistory, forwardHistory;
        std::vector<NodeId> readAsAdministrator;
        std::string pathText;
    };
    KeptView kept_;
};

// A kept map as the live preview's stand-in: the root's entries, all not
// walked yet (drawn dim), no total.
ScanSnapshot lastMapSnapshot(const Tree& tree);

// The window icons (a small ring map at 32 and 256 pixels) for every window.
void setDefaultWindowIcons();

// Cuts a UTF-8 text to `limit` characters (counted by lead bytes) plus "…".
std::string shortenRowText(const std::string& text, std::size_t limit = 52);

// The paths of a drop (text/uri-list or plain paths, one a line): file://
// URIs are percent-decoded to bytes, other schemes are skipped.
std::vector<std::filesystem::path> droppedPaths(const std::string& text);

// "Saved scan · 2026-12-13 18:04" for a file's timestamp (local time); the
// words alone when the time is unknown.
std::string savedScanText(std::int64_t timestamp);

// Why `path` cannot be scanned; None when it is a folder that opens.
Failure folderProblem(const std::filesystem::path& path);

// The Trash's contents as the question before emptying it says them: "12 items · 3.4 GiB".
std::string trashSummaryText(const TrashSummary& summary);
// The status line while a job runs: what it does, the files and bytes so far.
std::string jobStatusText(std::uint64_t files, std::uint64_t bytes, bool stopping, bool readingFile);
// The measure the settings ask for.
SizeMode sizeModeOf(const Settings& s);

// Effective language (1 English, 0 Russian) and theme; the environment is read
// through `getenv`-like lookup so tests can pass their own.
using EnvLookup = const char* (*)(const char*);
int resolveLanguage(const Settings& s, EnvLookup env = nullptr);
bool resolveDarkTheme(const Settings& s, EnvLookup env = nullptr);
// The interface scale as a factor (1.0 … 3.0): the setting's step, or when it
// is automatic the desktop's (automaticScalePercent, with the X resource
// Xft.dpi of the display, which this opens).
double resolveInterfaceScale(const Settings& s, EnvLookup env = nullptr);

// Sets _GTK_THEME_VARIANT on a shown X11 window.
void applyTitleBarTheme(Fl_Window* window);

}  // namespace dunmere
