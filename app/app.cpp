// The main window's life: construction, the scan job with its worker thread,
// the 0.1-second tick that takes the result over, and shutdown.
#include "app/app.h"

#include <FL/Fl.H>

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "app/analysis_window.h"
#include "app/help_window.h"
#include "app/settings_window.h"
#include "text/texts.h"
#include "map/dialogs.h"
#include "map/map.h"
#include "map/palette.h"
#include "map/widgets.h"
#include "platform/volumes.h"
#include "scan/scanner.h"

namespace dunmere {

namespace {

// The close button and Ctrl+Q close the window. Escape never does (FLTK
// hands it to this callback when no widget took it): it stops a job or closes
// a menu, and a second Escape after stopping a long scan must not throw the
// result away.
void closeWindow(Fl_Widget* widget, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    widget->hide();
}

int clampDepth(int m) { return std::clamp(m, 0, 2); }

SizeMode sizeModeOf(const Settings& s) { return s.sizeMode == 1 ? SizeMode::Apparent : SizeMode::Disk; }

}  // namespace

App::App(int w, int h, const char* title) : Fl_Double_Window(w, h, title) {
    // Desktops match the window to dunmere.desktop by this class.
    xclass("dunmere");

    settings = loadSettings();
    applyTheme(resolveDarkTheme(settings));
    uiLanguage = resolveLanguage(settings);
    color(palette.background);
    size_range(900, 640);

    createControls();
    end();
    resizable(map);
    callback(closeWindow);

    layoutControls(this->w(), this->h());

    volumes = listVolumes();
    rebuildFileSystemsList();

    progress.livePreview.store(settings.livePreview);
    progress.sizeMode.store(sizeModeOf(settings));
    applyLanguage(uiLanguage);
    detailChoice->value(clampDepth(settings.defaultDepth));

    Fl::add_timeout(0.1, onTick, this);
    updateControls();
}

App::~App() {
    Fl::remove_timeout(onTick, this);
    // The scanner checks the flag before every entry, so the join below waits
    // for one system call at most, never for the rest of the walk.
    progress.stopRequested.exchange(true);
    if (worker.joinable()) worker.join();

    const int m = clampDepth(detailChoice ? detailChoice->value() : settings.lastDepth);
    settings.lastDepth = m;
    if (settings.rememberDepth) settings.defaultDepth = m;
    saveSettings(settings);

    lastError.clear();
    statusText.clear();
    settingsWindow.reset();
    analysisWindow.reset();
    helpWindow.reset();
    // The status bar points at statusText, which dies before the child widgets.
    if (statusBar) statusBar->text = nullptr;
    finishedTree.reset();
    tree.reset();
}

void App::start(const std::filesystem::path& path, bool keepPathHistory) {
    if (scanning || path.empty()) return;
    // A path that cannot be walked must not cost the map on display: it is
    // checked before anything is released.
    if (const std::string problem = folderProblem(path); !problem.empty()) {
        showScanProblem(problem);
        return;
    }
    if (!keepPathHistory) pathHistory.clear();
    if (worker.joinable()) worker.join();

    progress.livePreview.exchange(settings.livePreview);
    progress.sizeMode.store(sizeModeOf(settings));
    progress.reset();
    scanFinished.exchange(false);

    finishedTree.reset();
    preview = ScanSnapshot{};
    lastError.clear();
    scanning = true;

    tree.reset();
    shownSource = TreeSource{};
    jobReadsFile = false;
    currentNode = 0;
    nodeHistory.clear();
    forwardHistory.clear();
    if (map) map->resetView();

    showPath(path);

    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();
    // Its lines name nodes of the tree just deleted.
    if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();

    try {
        worker = std::thread([this, target = path, table = mountTable, measure = sizeModeOf(settings)]() {
            std::unique_ptr<Tree> result;
            try {
                ScanOptions options;
                options.measure = measure;
                options.mountTable = table.c_str();
                options.volumes = &volumes;
                result = std::make_unique<Tree>(scan(target, progress, options));
            } catch (const std::exception& e) {
                try {
                    result = std::make_unique<Tree>();
                    result->error = std::string("Ошибка сканирования: ") + exceptionReason(e);
                } catch (...) {
                    result.reset();  // no memory left even for the message: "Scan failed"
                }
            } catch (...) {
                // Not a standard exception: no text to show; the tick reports "Scan failed".
                result.reset();
            }
            finishedTree = std::move(result);
            scanFinished.store(true);  // last act: the tick may now join and take the tree
        });
    } catch (const std::system_error&) {
        // No thread could be started: end the job at once as a failed scan.
        finishedTree.reset();
        scanFinished.store(true);
    }
}

std::string exceptionReason(const std::exception& e) {
    // "std::bad_alloc" tells a user nothing.
    if (dynamic_cast<const std::bad_alloc*>(&e)) return NotEnoughMemoryText;
    return e.what();
}

void App::rescanFolder(NodeId id) {
    if (scanning || !tree || id == NoNode || !validNode(*tree, id) || !isFolder(*tree, id)) return;
    if (shownSource.fromFile) return;  // a saved scan has nothing here to walk
    const std::filesystem::path path = nodePath(*tree, id);
    if (id == 0) {
        start(path, false);
        return;
    }
    if (const std::string problem = folderProblem(path); !problem.empty()) {
        showScanProblem(problem);
        return;
    }
    if (worker.joinable()) worker.join();

    progress.livePreview.exchange(settings.livePreview);
    // The fresh folder is walked in the measure the tree shows.
    progress.sizeMode.store(tree->sizeMode);
    progress.reset();
    scanFinished.exchange(false);
    finishedTree.reset();
    finishedSplice.reset();
    rescanFailure.clear();
    scanning = true;
    rescanNode = id;
    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();

    try {
        // The worker reads the tree on display while it runs; nothing changes
        // or frees it before the tick has joined the worker (every change of
        // the tree waits while `scanning`).
        // The fresh folder is walked in the measure the tree shows.
        worker = std::thread([this, target = path, table = mountTable, old = tree.get(), id, measure = tree->sizeMode]() {
            ScanOptions options;
            options.measure = measure;
            options.mountTable = table.c_str();
            options.volumes = &volumes;
            std::unique_ptr<SplicedTree> result;
            std::string failure;
            try {
                // Folders on the way are not followed when they became links
                // since the scan. A folder that is not the one shown any more
                // is shown as it now is: its nearest folder that still stands
                // is walked instead, and the user is told why.
                Tree fresh = rescan(old->root, target, progress, options);
                NodeId at = id;
                std::string changed;
                while (fresh.error.starts_with(FolderChangedText) && nodeParent(*old, at) != 0 &&
                       nodeParent(*old, at) != NoNode && !progress.stopRequested.load()) {
                    if (changed.empty()) changed = fresh.error;
                    at = nodeParent(*old, at);
                    fresh = rescan(old->root, nodePath(*old, at), progress, options);
                }
                if (!fresh.error.empty()) {
                    failure = changed.empty() ? fresh.error : changed;
                } else if (!fresh.cancelled && !progress.stopRequested.load()) {
                    auto spliced = std::make_unique<SplicedTree>();
                    if (spliceSubtree(*old, at, std::move(fresh), *spliced)) result = std::move(spliced);
                    failure = changed;  // shown beside the new map
                }
            } catch (const std::exception& e) {
                result.reset();
                try {
                    failure = std::string("Ошибка сканирования: ") + exceptionReason(e);
                } catch (...) {
                    failure.clear();
                }
            } catch (...) {
                result.reset();
            }
            finishedSplice = std::move(result);
            rescanFailure = std::move(failure);
            scanFinished.store(true);
        });
    } catch (const std::system_error&) {
        finishedSplice.reset();
        scanFinished.store(true);
    }
}

void App::finishRescan() {
    NodeId at = rescanNode;
    rescanNode = NoNode;
    // Stopped: the folder stays as it was, even if the walk had just ended.
    if (progress.stopRequested.load()) finishedSplice.reset();
    const bool spliced = finishedSplice != nullptr;
    if (finishedSplice) {
        const Tree& old = *tree;
        const SplicedTree& spliced = *finishedSplice;
        at = spliced.oldAt;  // a folder that changed since the scan is walked from a folder above it
        const auto remap = [&](NodeId id) { return splicedId(old, at, spliced, id); };
        currentNode = remap(currentNode);
        if (currentNode == NoNode) currentNode = 0;
        for (auto* list : {&nodeHistory, &forwardHistory}) {
            for (NodeId& id : *list) id = remap(id);
            std::erase(*list, NoNode);
        }
        if (map) map->treeReplaced(remap);
        auto next = std::make_unique<Tree>(std::move(finishedSplice->tree));
        finishedSplice.reset();
        tree = std::move(next);
        // The measure may have been switched while the folder was walked.
        setSizeMode(*tree, shownSizeMode());
        lastError.clear();
        showPath(nodePath(*tree, currentNode));
    }
    if (!rescanFailure.empty()) {
        // The folder could not be walked again (the old one stays, and a
        // dialog says why), or it changed since the scan and a folder above
        // it was walked instead (the status line says so).
        const bool walkedAbove = spliced;
        const std::string problem = std::move(rescanFailure);
        rescanFailure.clear();
        updateControls();
        showScanProblem(problem, !walkedAbove);
        return;
    }
    updateStatus();
}

void App::showScanProblem(const std::string& problem, bool dialog) {
    const std::string reason = localizeError(problem);
    lastError.clear();
    updateStatus();
    statusText = reason;
    // The line no longer holds an error count to click.
    statusErrorsBegin = statusErrorsEnd = 0;
    if (statusBar) {
        statusBar->tooltip(nullptr);
        statusBar->redraw();
    }
    redraw();
    if (dialog) showMessage(this, uiText(117), reason, std::string());
}

void App::onTick(void* app) {
    static_cast<App*>(app)->tick();
    Fl::repeat_timeout(0.1, onTick, app);
}

void App::tick() {
    if (!scanning) return;

    if (settings.livePreview)
        preview = progress.takeSnapshot();
    else
        preview = ScanSnapshot{};
    scanPulse += 0.11;

    if (scanFinished.load()) {
        if (worker.joinable()) worker.join();
        scanning = false;
        if (rescanNode != NoNode || jobReadsFile) {
            if (rescanNode != NoNode)
                finishRescan();
            else
                finishFileJob();
            if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();
            updateControls();
            redraw();
            if (map) map->redraw();
            return;
        }
        if (!finishedTree) {
            lastError = "Scan failed";
        } else if (!finishedTree->error.empty()) {
            lastError = finishedTree->error;
            finishedTree.reset();
        } else {
            lastError.clear();
            tree = std::move(finishedTree);
            // The measure may have been switched while the scan ran.
            setSizeMode(*tree, sizeModeOf(settings));
            currentNode = 0;
            nodeHistory.clear();
            forwardHistory.clear();
            preview = ScanSnapshot{};
            if (map) map->resetView();
            // The worker no longer reads the inventory, so it may be replaced now.
            volumes = listVolumes();
            rebuildFileSystemsList();
            showPath(tree->root);
        }
        // With no tree the status line shows localizeError(lastError).
        updateStatus();
        if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();
        updateControls();
        redraw();
    } else {
        updateStatus();
    }
    if (map) map->redraw();
}

void App::applySizeMode() {
    progress.sizeMode.store(sizeModeOf(settings));
    const SizeMode mode = shownSizeMode();
    // A folder walked in place is read by the worker; the switch waits for its end.
    if (!tree || tree->sizeMode == mode || rescanning()) return;
    setSizeMode(*tree, mode);
    // The order of every folder changed: the map's rings, list and hover go.
    if (map) {
        map->resetView();
        map->redraw();
    }
    updateStatus();
    if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();
}

void App::showHelp() {
    if (!helpWindow) helpWindow = std::make_unique<HelpWindow>();
    helpWindow->show();
    applyTitleBarTheme(helpWindow.get());
}

void App::showAnalysis() {
    if (!analysisWindow) analysisWindow = std::make_unique<AnalysisWindow>(this);
    // relabel() already refreshes a shown window.
    analysisWindow->relabel();
    if (!analysisWindow->shown()) analysisWindow->refresh();
    analysisWindow->show();
    applyTitleBarTheme(analysisWindow.get());
}

void App::showErrors() {
    if (!analysisWindow) analysisWindow = std::make_unique<AnalysisWindow>(this);
    analysisWindow->setMode(AnalysisMode::ErrorFolders);
    showAnalysis();
}

void App::showSettings() {
    if (!settingsWindow) settingsWindow = std::make_unique<SettingsWindow>(this);
    // Values left unconfirmed at an earlier opening are dropped.
    settingsWindow->relabel();
    settingsWindow->loadValues();
    settingsWindow->show();
    applyTitleBarTheme(settingsWindow.get());
}

}  // namespace dunmere
