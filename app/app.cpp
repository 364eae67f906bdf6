// The main window's life: construction, the scan job with its worker thread,
// the 0.1-second tick that takes the result over, and shutdown.
#include "app/app.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "app/analysis_window.h"
#include "app/failure_text.h"
#include "app/help_window.h"
#include "app/index_reasons.h"
#include "app/settings_window.h"
#include "text/texts.h"
#include "widgets/dialogs.h"
#include "widgets/fonts.h"
#include "map/map.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"
#include "platform/count_text.h"
#include "platform/volumes.h"
#include "scan/gufi_index.h"
#include "scan/scanner.h"
#include "scan/tree_build.h"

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

// FLTK 1.3 has no maximise call and no maximised state: both go through the
// window manager's _NET_WM_STATE (EWMH), which every current X desktop keeps.
Atom netAtom(const char* name) { return XInternAtom(fl_display, name, False); }

bool isMaximized(Fl_Window* window) {
    if (!window->shown() || !fl_display) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(fl_display, fl_xid(window), netAtom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) != Success)
        return false;
    bool vertical = false, horizontal = false;
    if (data && type == XA_ATOM && format == 32) {
        // Format 32 arrives as an array of longs, which is what an Atom is.
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        const Atom vert = netAtom("_NET_WM_STATE_MAXIMIZED_VERT");
        const Atom horz = netAtom("_NET_WM_STATE_MAXIMIZED_HORZ");
        for (unsigned long i = 0; i < count; ++i) {
            vertical = vertical || atoms[i] == vert;
            horizontal = horizontal || atoms[i] == horz;
        }
    }
    if (data) XFree(data);
    return vertical && horizontal;
}

// The smallest frame FLTK assumes around a window it shows.
constexpr int FrameTitle = 20;
constexpr int FrameSide = 1;

// The work area of screen `screen` less the room FLTK keeps for the window
// manager's frame: FLTK moves a window it shows so that at least a thin frame
// (a 20-pixel title, 1-pixel sides) stays on the screen, and a fit into this
// area agrees with it, so that the title bar can always be reached.
WindowRect workAreaInsideFrame(int screen) {
    WindowRect work;
    Fl::screen_work_area(work.x, work.y, work.w, work.h, screen);
    work.x += FrameSide;
    work.w -= 2 * FrameSide;
    work.y += FrameTitle;
    work.h -= FrameTitle + FrameSide;
    return work;
}

// A mapped window asks the window manager to maximise it; without one nothing happens.
void askToMaximize(Fl_Window* window) {
    if (!window->shown() || !fl_display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = fl_xid(window);
    event.xclient.message_type = netAtom("_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    event.xclient.data.l[1] = static_cast<long>(netAtom("_NET_WM_STATE_MAXIMIZED_VERT"));
    event.xclient.data.l[2] = static_cast<long>(netAtom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    event.xclient.data.l[3] = 1;  // asked by an application
    XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(fl_display);
}

}  // namespace

SizeMode sizeModeOf(const Settings& s) { return s.sizeMode == 1 ? SizeMode::Apparent : SizeMode::Disk; }

App::App(int w, int h, const char* title) : Fl_Double_Window(w, h, title) {
    // Desktops match the window to dunmere.desktop by this class.
    xclass("dunmere");
    // Names in any script in the path field, the lists and the menus, as on the map.
    installFontFallback();

    settings = loadSettings();
    applyTheme(resolveDarkTheme(settings));
    uiLanguage = resolveLanguage(settings);
    setUiScale(resolveInterfaceScale(settings));
    color(palette.background);

    createControls();
    end();
    resizable(map);
    callback(closeWindow);
    // Built at logical sizes: the window, its controls and their text at the scale.
    rescaleWidgets(this, uiScale());
    size_range(scaled(MinWindowWidth), scaled(MinWindowHeight));

    layoutControls(this->w(), this->h());

    volumes = listVolumes();
    rebuildFileSystemsList();

    progress().livePreview.store(settings.livePreview);
    applyLanguage(uiLanguage);
    refreshHistory();
    detailChoice->value(detailIndex(detailModeOf(settings.defaultDepth)));

    Fl::add_timeout(0.1, onTick, this);
    updateControls();
}

App::~App() {
    Fl::remove_timeout(onTick, this);
    // The work may read the tree on display: it ends before anything is freed.
    job_.requestStop();
    job_.waitUntilFinished();

    const int m = detailIndex(detailModeOf(detailChoice ? detailChoice->value() : settings.lastDepth));
    settings.lastDepth = m;
    if (settings.rememberDepth) settings.defaultDepth = m;
    // Still shown when the program ends without closing it (hide() noted it otherwise).
    rememberWindowPlace();
    saveSettings(settings);

    lastError.clear();
    statusText.clear();
    settingsWindow.reset();
    // Its index builder reads the tree: it stops before the tree goes.
    analysisWindow.reset();
    helpWindow.reset();
    // The status bar points at statusText, which dies before the child widgets.
    if (statusBar) statusBar->text = nullptr;
    tree.reset();
}

void App::hide() {
    rememberWindowPlace();
    noteSidePlaces();
    // The side windows belong to this one: left open they would keep the
    // event loop, and with it the process and its tree, alive with no main
    // window to return to (or nothing visible at all when they are minimised).
    if (settingsWindow) settingsWindow->hide();
    if (analysisWindow) analysisWindow->hide();
    if (helpWindow) helpWindow->hide();
    Fl_Double_Window::hide();
}

void App::rememberWindowPlace() {
    if (!shown()) return;
    // A maximised window keeps the place and size it had before, which is
    // where it goes back to when the user restores it after the next start.
    settings.windowMaximized = isMaximized(this);
    if (settings.windowMaximized) return;
    settings.windowPlaced = true;
    settings.windowX = x();
    settings.windowY = y();
    // The size in logical pixels: the same window at another scale.
    settings.windowWidth = static_cast<std::int32_t>(std::lround(w() / uiScale()));
    settings.windowHeight = static_cast<std::int32_t>(std::lround(h() / uiScale()));
    settings = clampSettings(settings);
}

void App::showAtRememberedPlace() {
    const Settings& s = settings;
    WindowRect want{x(), y(), scaled(s.windowWidth), scaled(s.windowHeight)};
    if (s.windowPlaced) {
        want.x = s.windowX;
        want.y = s.windowY;
    }
    // The screen that holds most of the remembered window (the first one when
    // that screen is gone, or when the window manager places the window).
    const int screen = s.windowPlaced ? Fl::screen_num(want.x, want.y, want.w, want.h) : 0;
    // The place is the inside of the window; the window manager's frame goes around it.
    const WindowRect work = workAreaInsideFrame(screen);
    // At a large scale the smallest window can be larger than the screen: the
    // screen wins, at any scale, and the window may be made no larger either.
    const int leastW = std::max(1, std::min(scaled(MinWindowWidth), work.w));
    const int leastH = std::max(1, std::min(scaled(MinWindowHeight), work.h));
    const WindowRect r = fitWindowToWorkArea(want, work, leastW, leastH);
    if (leastW < scaled(MinWindowWidth) || leastH < scaled(MinWindowHeight)) size_range(leastW, leastH);
    if (s.windowPlaced) {
        resize(r.x, r.y, r.w, r.h);
        // Even a place equal to the constructor's (0, 0) is asked for.
        force_position(1);
    } else {
        size(r.w, r.h);
    }
    show();
    if (s.windowMaximized) askToMaximize(this);
}

void App::placeSideWindow(Fl_Window& side, const WindowPlace& place) {
    if (side.shown()) return;  // it stays where the user left it
    if (std::find(placedSideWindows_.begin(), placedSideWindows_.end(), &side) == placedSideWindows_.end())
        placedSideWindows_.push_back(&side);
    // The work area of the screen the main window is on, whatever screen the
    // remembered place was on.
    const WindowRect work = workAreaInsideFrame(Fl::screen_num(x(), y(), w(), h()));
    WindowRect want{x() + (w() - side.w()) / 2, y() + (h() - side.h()) / 2, side.w(), side.h()};
    if (place.placed) {
        want.x = place.x;
        want.y = place.y;
    }
    // A window that can be resized is made smaller rather than reach past the area.
    const bool canShrink = side.resizable() != nullptr;
    const WindowRect r = fitWindowToWorkArea(want, work, canShrink ? 1 : side.w(), canShrink ? 1 : side.h());
    // FLTK keeps a place asked for by a move before the window is shown (a
    // resize to where it already is asks for nothing, so it moves off and back).
    if (r.x == side.x() && r.y == side.y()) side.position(r.x + 1, r.y);
    side.resize(r.x, r.y, r.w, r.h);
}

void App::noteSidePlaces() {
    const std::pair<Fl_Window*, WindowPlace*> windows[] = {{analysisWindow.get(), &settings.analysisPlace},
                                                            {helpWindow.get(), &settings.helpPlace},
                                                            {settingsWindow.get(), &settings.settingsPlace}};
    for (const auto& [window, place] : windows) {
        const bool placed = window && std::find(placedSideWindows_.begin(), placedSideWindows_.end(), window) !=
                                          placedSideWindows_.end();
        if (window && (window->shown() || placed)) *place = WindowPlace{true, window->x(), window->y()};
    }
}

void App::start(const std::filesystem::path& path, bool keepPathHistory) {
    if (scanning() || path.empty()) return;
    arrival_ = Arrival::Chosen;
    // An index describes a file system elsewhere: it is read, never walked.
    if (isGufiIndex(path)) {
        openIndex(path);
        return;
    }
    // A path that cannot be walked must not cost the map on display: it is
    // checked before anything is released.
    if (const Failure problem = folderProblem(path)) {
        showScanProblem(problem);
        return;
    }
    if (!keepPathHistory) pathHistory.clear();

    ScanOptions options;
    options.measure = sizeModeOf(settings);
    options.volumes = &volumes;  // not replaced while the job runs
    startJob(JobKind::Scan, path.string(), [target = path, table = mountTable, options](ScanProgress& p) mutable {
        options.mountTable = table.c_str();
        return scanWork(target, options, p);
    });

    preview = ScanSnapshot{};
    lastError.clear();
    treeChanging();
    // A walk of another place keeps the tree on display for Back; a walk of
    // the same place (F5) replaces it.
    if (keepPathHistory && tree && !shownSource.fromFile && tree->root != path) {
        std::filesystem::path place = nodePath(*tree, currentNode);
        parked_ = ParkedTree{std::move(tree), std::move(typeSums), currentNode, std::move(place),
                             std::move(nodeHistory), std::move(forwardHistory)};
    } else if (!keepPathHistory) {
        parked_.reset();
        forwardPaths.clear();
    }
    tree.reset();
    shownSource = TreeSource{};
    currentNode = 0;
    nodeHistory.clear();
    forwardHistory.clear();
    if (map) map->resetView();

    showPath(path);
    readLastMap(path);

    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();
    // Its lines name nodes of the tree just deleted.
    if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();
}

bool App::startJob(JobKind kind, std::string what, BackgroundJob::Work work) {
    progress().livePreview.store(settings.livePreview);
    if ((kind == JobKind::Scan || kind == JobKind::Rescan) && settings.keepHistory) {
        // The finished tree is copied on the worker for the history, so the
        // window neither waits for the copy nor shares the tree with the writer.
        work = [inner = std::move(work)](ScanProgress& p) {
            JobResult result = inner(p);
            if (p.stopRequested.load()) return result;
            const Tree* done = result.tree ? result.tree.get() : result.splice ? &result.splice->tree : nullptr;
            if (done && !done->error && nodeCount(*done) > 0) {
                try {
                    result.historyCopy = std::make_unique<Tree>(*done);
                } catch (const std::bad_alloc&) {
                    result.historyCopy.reset();  // not kept; nothing else is lost
                }
            }
            return result;
        };
    }
    return job_.start(kind, std::move(what), std::move(work));
}

void App::rescanFolder(NodeId id, bool keepHistory) {
    if (scanning() || !tree || id == NoNode || !validNode(*tree, id) || !isFolder(*tree, id)) return;
    if (shownSource.fromFile) return;  // a saved scan has nothing here to walk
    const std::filesystem::path path = nodePath(*tree, id);
    if (id == 0) {
        start(path, keepHistory);
        return;
    }
    if (const Failure problem = folderProblem(path)) {
        showScanProblem(problem);
        return;
    }

    ScanOptions options;
    options.measure = tree->sizeMode;  // the fresh folder is walked in the measure the tree shows
    options.volumes = &volumes;
    rescanNode_ = id;
    // The work reads the tree on display; nothing changes or frees it while
    // the job runs (every change of the tree waits while scanning()).
    startJob(JobKind::Rescan, path.string(),
               [old = tree.get(), id, table = mountTable, options](ScanProgress& p) mutable {
                   options.mountTable = table.c_str();
                   return rescanWork(*old, id, options, p);
               });
    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();
}

// The end of a rescan in place: the tree with the fresh folder put in, or the
// old one with the reason it stays.
void App::finishRescan(JobResult& result) {
    rescanNode_ = NoNode;
    // Stopped: the folder stays as it was, even if the walk had just ended.
    if (result.stopped) result.splice.reset();
    const bool spliced = result.splice != nullptr;
    if (spliced) {
        const Tree& old = *tree;
        const SplicedTree& fresh = *result.splice;
        // A folder that changed since the scan was walked from a folder above it.
        const NodeId at = fresh.oldAt;
        const auto remap = [&](NodeId id) { return splicedId(old, at, fresh, id); };
        currentNode = remap(currentNode);
        if (currentNode == NoNode) currentNode = 0;
        for (auto* list : {&nodeHistory, &forwardHistory}) {
            for (NodeId& id : *list) id = remap(id);
            std::erase(*list, NoNode);
        }
        if (map) map->treeReplaced(remap);
        // A mark holds for the folder as read then: one walked again, or
        // inside a folder walked again, loses it; the folder just read with
        // the rights gets it.
        const auto inside = [&fresh](NodeId id) {
            for (NodeId up = id; up != NoNode && up != 0; up = nodeParent(fresh.tree, up))
                if (up == fresh.at) return true;
            return false;
        };
        std::vector<NodeId> marks;
        for (NodeId id : readAsAdministrator) {
            const NodeId now = id < fresh.remap.size() ? fresh.remap[id] : NoNode;
            if (now != NoNode && !inside(now)) marks.push_back(now);
        }
        if (result.note.is(FailureKind::ReadAsAdministrator)) marks.push_back(fresh.at);
        std::sort(marks.begin(), marks.end());
        auto next = std::make_unique<Tree>(std::move(result.splice->tree));
        result.splice.reset();
        treeChanging();
        tree = std::move(next);
        readAsAdministrator = std::move(marks);
        // A measure switched while the folder was walked follows (applyJobResult).
        lastError.clear();
        showPath(nodePath(*tree, currentNode));
    }
    const Failure& problem = spliced ? result.note : result.failure;
    if (problem) {
        // The folder could not be walked again (the old one stays, and a
        // dialog says why), or it changed since the scan and a folder above
        // it was walked instead (the status line says so).
        updateControls();
        showScanProblem(problem, !spliced);
        return;
    }
    updateStatus();
}

// The end of a full scan: its tree, a stopped scan's partial one, or why there is none.
void App::finishScan(JobResult& result) {
    if (!result.tree) {
        lastError = result.failure ? result.failure : Failure(FailureKind::JobFailed);
        // Memory ran out: the map that was on display comes back, and the
        // status line says why the new one is not there.
        if (lastError.is(FailureKind::OutOfMemory) && !tree && parked_ && parked_->tree) {
            const std::filesystem::path place = parked_->place;
            unpark(place);
        }
        if (tree) {
            const Failure problem = lastError;
            showScanProblem(problem, false);
            return;
        }
    } else {
        lastError.clear();
        treeChanging();
        tree = std::move(result.tree);
        space_ = std::move(result.space);
        // A measure switched while the scan ran follows (applyJobResult).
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
    // With no tree the status line shows lastError.
    updateStatus();
}

void App::applyJobResult(JobResult result) {
    std::unique_ptr<TypeSums> types = std::move(result.types);
    std::unique_ptr<Tree> keep = std::move(result.historyCopy);
    switch (result.kind) {
    case JobKind::Scan:
        finishScan(result);
        break;
    case JobKind::Rescan:
        finishRescan(result);
        break;
    case JobKind::ReadFile:
    case JobKind::ReadIndex:
        finishFileJob(result);
        break;
    case JobKind::LoadIndexFolder: {
        const NodeId opened = result.splice && !result.stopped ? result.splice->at : NoNode;
        // The loaded folder's errors replace what its unloaded node had.
        if (opened != NoNode && tree)
            replaceIndexErrors(shownSource.indexErrors, indexPathOf(*tree, result.splice->oldAt, ""),
                               std::move(result.source.indexErrors));
        finishRescan(result);
        if (opened != NoNode) showNode(opened, true);
        break;
    }
    case JobKind::SwitchMeasure:
        finishSwitch(result);
        break;
    case JobKind::SaveScan:
        finishSave(result, jobFile_);
        break;
    }
    // Sums of a tree that did not come to be shown (a stopped rescan) go.
    if (types && tree && types->matches(*tree)) typeSums = std::move(types);
    // A finished walk now on display goes to the history (a stopped one not).
    if (keep && !result.stopped && tree && keep->serial == tree->serial) keepInHistory(std::move(keep));
    rebuildCompareList();
    if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();
    updateControls();
    redraw();
    // The measure asked for while the job ran (a new tree comes in the one
    // its job started with; a switch may have been asked again meanwhile).
    if (tree && tree->sizeMode != shownSizeMode()) applySizeMode();
}

void App::finishSwitch(JobResult& result) {
    // Nothing changes the tree while a job runs; the sizes are checked all the same.
    const auto fits = [this](const std::vector<NodeId>& order) {
        return order.empty() || order.size() == (tree->order.empty() ? nodeCount(*tree) : tree->order.size());
    };
    if (result.switchOrder && tree && tree->sizeMode != result.switchTo && fits(*result.switchOrder)) {
        // The same tree, switched in place with the order the worker sorted:
        // one pass over the nodes here, and never a second copy of them.
        treeReordering();
        switchSizeMode(*tree, result.switchTo, std::move(*result.switchOrder));
        if (map) {
            map->resetView();
            map->redraw();
        }
        updateStatus();
        return;
    }
    if (result.tree && tree && nodeCount(*result.tree) == nodeCount(*tree)) {
        // The same nodes under the same ids in the other order: the place and
        // both histories stand; the map's rings, list and hover go.
        treeReordering();
        tree = std::move(result.tree);
        if (map) {
            map->resetView();
            map->redraw();
        }
        updateStatus();
        return;
    }
    // Nothing switched (no memory for the copy): the tree stays as it was,
    // and so does the measure asked for, or the switch would start again at
    // once, over and over.
    if (tree && !shownSource.fromFile) settings.sizeMode = tree->sizeMode == SizeMode::Apparent ? 1 : 0;
    updateStatus();
    if (result.failure) showScanProblem(result.failure, false);
}

void App::updateJobStatus() {
    updateStatus();
    if (!switchingMeasure() && !savingScan()) return;
    // Neither walks anything: their counts would stay at 0. What they work on instead.
    std::string line = uiText(switchingMeasure() ? 143 : 142);
    if (tree && nodeCount(*tree) > 0)
        line += "   " + countText(nodeCount(*tree), CountNoun::Objects, uiLanguage);
    if (savingScan()) line += "   ·   " + jobFile_.string();
    statusText = std::move(line);
    statusErrorsBegin = statusErrorsEnd = 0;
    if (statusBar) {
        statusBar->tooltip(nullptr);
        statusBar->redraw();
    }
}

bool App::mapReadAsAdministrator(NodeId id) const {
    return std::binary_search(readAsAdministrator.begin(), readAsAdministrator.end(), id);
}

void App::treeReordering() {
    std::vector<NodeId> marks = std::move(readAsAdministrator);
    treeChanging();
    readAsAdministrator = std::move(marks);
}

void App::treeChanging() {
    space_.reset();
    readAsAdministrator.clear();
    if (analysisWindow) analysisWindow->stopIndexing();
}

void App::showScanProblem(const Failure& problem, bool dialog) {
    const std::string reason = failureText(problem);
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
    // A search index finished on its thread is taken over (and a waiting search runs).
    if (analysisWindow) analysisWindow->takeIndex();
    takeBackgroundResults();
    // Where the user moved a side window, for the next time it opens.
    noteSidePlaces();
    if (!scanning()) return;

    if (settings.livePreview) {
        preview = progress().takeSnapshot();
        // Until the walk has sectors of its own, the folder's last kept map
        // stands in for them, dimmed.
        if (lastMap_ && job_.kind() == JobKind::Scan) {
            if (preview.entries.empty()) {
                const VolumeInfo volume = preview.valid ? preview.volume : lastMap_->volume;
                preview = *lastMap_;
                preview.volume = volume;
            } else {
                lastMap_.reset();
            }
        }
    } else {
        preview = ScanSnapshot{};
    }
    scanPulse += 0.11;

    if (std::optional<JobResult> finished = job_.takeFinished()) {
        applyJobResult(std::move(*finished));
    } else {
        updateJobStatus();
    }
    if (map) map->redraw();
}

void App::applySizeMode() {
    const SizeMode mode = shownSizeMode();
    // A job reads the tree or brings a new one; the switch follows its end
    // (applyJobResult). The choice keeps showing the measure asked for.
    if (!tree || tree->sizeMode == mode || scanning()) return;
    if (nodeCount(*tree) >= backgroundFrom) {
        // Sorting every folder of millions of entries would hold the window:
        // the worker sorts a copy, and the map keeps drawing this tree.
        startJob(JobKind::SwitchMeasure, std::string(),
                 [shown = tree.get(), mode](ScanProgress&) { return switchMeasureWork(*shown, mode); });
        updateJobStatus();
        updateControls();
        redraw();
        if (map) map->redraw();
        return;
    }
    treeReordering();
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
    placeSideWindow(*helpWindow, settings.helpPlace);
    helpWindow->show();
    applyTitleBarTheme(helpWindow.get());
}

void App::showAnalysis() {
    if (!analysisWindow) analysisWindow = std::make_unique<AnalysisWindow>(this);
    // relabel() already refreshes a shown window.
    analysisWindow->relabel();
    if (!analysisWindow->shown()) analysisWindow->refresh();
    placeSideWindow(*analysisWindow, settings.analysisPlace);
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
    placeSideWindow(*settingsWindow, settings.settingsPlace);
    settingsWindow->show();
    applyTitleBarTheme(settingsWindow.get());
}

}  // namespace dunmere
