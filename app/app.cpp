// The main window's life: construction, the scan job with its worker thread,
// the 0.1-second tick that takes the result over, and shutdown.
#include "app/app.h"

#include <FL/Fl.H>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "text/texts.h"
#include "map/map.h"
#include "map/palette.h"
#include "map/widgets.h"
#include "platform/volumes.h"
#include "scan/scanner.h"

namespace dunmere {

namespace {

void hideWindow(Fl_Widget* widget, void*) { widget->hide(); }

int clampDepth(int m) { return std::clamp(m, 0, 2); }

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
    callback(hideWindow);

    layoutControls(this->w(), this->h());

    volumes = listVolumes();
    rebuildFileSystemsList();

    progress.livePreview.store(settings.livePreview);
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
    // The status bar points at statusText, which dies before the child widgets.
    if (statusBar) statusBar->text = nullptr;
    finishedTree.reset();
    tree.reset();
}

void App::start(const std::filesystem::path& path, bool keepPathHistory) {
    if (scanning || path.empty()) return;
    if (!keepPathHistory) pathHistory.clear();
    if (worker.joinable()) worker.join();

    progress.livePreview.exchange(settings.livePreview);
    progress.reset();
    scanFinished.exchange(false);

    finishedTree.reset();
    preview = ScanSnapshot{};
    lastError.clear();
    scanning = true;

    tree.reset();
    currentNode = 0;
    nodeHistory.clear();
    if (map) map->resetView();

    const std::string shown = path.string();
    pathInput->value(shown.data(), static_cast<int>(shown.size()));

    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();

    try {
        worker = std::thread([this, target = path]() {
            std::unique_ptr<Tree> result;
            try {
                result = std::make_unique<Tree>(scan(target, progress, &volumes));
            } catch (const std::exception& e) {
                try {
                    result = std::make_unique<Tree>();
                    result->error = std::string("Ошибка сканирования: ") + e.what();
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
        if (!finishedTree) {
            lastError = "Scan failed";
        } else if (!finishedTree->error.empty()) {
            lastError = finishedTree->error;
            finishedTree.reset();
        } else {
            lastError.clear();
            tree = std::move(finishedTree);
            currentNode = 0;
            nodeHistory.clear();
            preview = ScanSnapshot{};
            if (map) map->resetView();
            // The worker no longer reads the inventory, so it may be replaced now.
            volumes = listVolumes();
            rebuildFileSystemsList();
            const std::string root = tree->root.string();
            pathInput->value(root.data(), static_cast<int>(root.size()));
        }
        // With no tree the status line shows localizeError(lastError).
        updateStatus();
        updateControls();
        redraw();
    } else {
        updateStatus();
    }
    if (map) map->redraw();
}

// The help, analysis and settings windows are added with their own windows;
// until then their buttons and keys are in place and do nothing.
void App::showHelp() {}
void App::showAnalysis() {}
void App::showSettings() {}

}  // namespace dunmere
