// Moving through the tree, choosing what to scan, the keyboard shortcuts, the
// active state of the toolbar and the status line.
#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string_view>

#include <sys/stat.h>

#include <cstdlib>

#include "app/app.h"
#include "app/analysis_window.h"
#include "app/command_line.h"
#include "app/context_menu.h"
#include "app/failure_text.h"
#include "text/texts.h"
#include "text/text_ids.h"
#include "map/change_colours.h"
#include "map/map.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"
#include "platform/count_text.h"
#include "platform/volume_text.h"
#include "scan/gufi_index.h"
#include "scan/scanner.h"

namespace dunmere {

namespace {

void setActive(Fl_Widget* widget, bool active) {
    if (!widget) return;
    if (active)
        widget->activate();
    else
        widget->deactivate();
}

}  // namespace

void App::showPath(const std::filesystem::path& path) {
    shownPathText = path.string();
    pathInput->value(shownPathText.data(), static_cast<int>(shownPathText.size()));
    // The title names the folder shown, so that the window can be told apart
    // from others in the task bar ("Music — Dunmere"); "/" names itself.
    std::string name = path.filename().string();
    if (name.empty()) name = shownPathText;
    std::string scratch;
    copy_label((std::string(drawableText(name.c_str(), scratch)) + " — Dunmere").c_str());
}

std::filesystem::path App::typedPath() const {
    const char* text = pathInput->value();
    const std::string typed(text ? text : "", static_cast<std::size_t>(pathInput->size()));
    return std::filesystem::path(expandHome(typed, std::getenv("HOME")));
}

void App::showNode(NodeId id, bool pushHistory) {
    if (!tree || rescanning() || id == NoNode || id >= nodeCount(*tree)) return;
    const NodeView node(*tree, id);
    if (!node.isDir() || id == currentNode) return;

    // Kept in memory by when it was shown last (the budget drops the oldest).
    if (!shownSource.index.empty()) indexRecency.touch(indexPathOf(*tree, id, ""));
    // A folder of an index whose entries are not read yet is loaded first.
    if (!shownSource.index.empty() && isUnloaded(*tree, id)) {
        loadIndexFolder(id);
        return;
    }
    // A saved scan's mount point names a folder of some other machine or
    // moment: it is opened like any folder of the file, never scanned here.
    if (node.mountVolume() == NoVolume || shownSource.fromFile) {
        if (pushHistory) {
            nodeHistory.push_back(currentNode);
            forwardHistory.clear();
        }
        currentNode = id;
        if (map) map->resetView();
        if (!scanning()) showPath(nodePath(*tree, id));
        updateControls();
        if (map) map->redraw();
        return;
    }

    // The mount point of another volume: it was not walked, so scan it on its own
    // and remember where we were so that Back can return.
    if (scanning()) return;
    pathHistory.push_back(nodePath(*tree, currentNode));
    start(nodePath(*tree, id), true);
}

void App::revealNode(NodeId id) {
    if (!tree || rescanning() || id == NoNode || id >= nodeCount(*tree)) return;
    const NodeView node(*tree, id);
    if (node.isDir()) {
        showNode(id, true);
        return;
    }
    const NodeId parent = node.parent();
    if (parent == NoNode || parent >= nodeCount(*tree)) return;
    if (parent != currentNode) {
        nodeHistory.push_back(currentNode);
        forwardHistory.clear();
        currentNode = parent;
        if (map) map->resetView();
    }
    showPath(nodePath(*tree, parent));
    const ChildRange siblings = nodeChildren(*tree, parent);
    const auto position = std::find(siblings.begin(), siblings.end(), id) - siblings.begin();
    // The file is highlighted and its row of the side list starts two rows down.
    if (map) map->reveal(id, static_cast<int>(std::max<std::ptrdiff_t>(0, position - 2)));
    updateControls();
    if (map) map->redraw();
    redraw();
}

void App::goUp() {
    if (!tree || currentNode >= nodeCount(*tree)) return;
    if (currentNode != 0) {
        showNode(nodeParent(*tree, currentNode), true);
        return;
    }
    // At the scanned root: the folder above is scanned, and Back returns here.
    if (scanning() || shownSource.fromFile) return;
    const std::filesystem::path root = tree->root;
    if (root.has_relative_path() && root.parent_path() != root) startFrom(root.parent_path());
}

void App::startFrom(const std::filesystem::path& path) {
    if (scanning() || path.empty()) return;
    if (tree && (!shownSource.fromFile || showsKeptScan())) {
        const std::filesystem::path here = nodePath(*tree, currentNode);
        if (here != path) pathHistory.push_back(here);
    }
    forwardPaths.clear();
    start(path, true);
}

bool App::showsKeptScan() const {
    return tree && shownSource.fromFile && shownSource.index.empty() && !historyFolder.empty() &&
           shownSource.file.parent_path() == historyFolder;
}

bool App::unpark(const std::filesystem::path& place) {
    if (!parked_ || !parked_->tree || parked_->place != place || scanning()) return false;
    treeChanging();
    std::filesystem::path here = tree ? nodePath(*tree, currentNode) : std::filesystem::path();
    ParkedTree shown{std::move(tree), std::move(typeSums), currentNode, std::move(here), std::move(nodeHistory),
                     std::move(forwardHistory)};
    tree = std::move(parked_->tree);
    typeSums = std::move(parked_->sums);
    currentNode = parked_->node < nodeCount(*tree) ? parked_->node : 0;
    nodeHistory = std::move(parked_->back);
    forwardHistory = std::move(parked_->forward);
    parked_.reset();
    if (shown.tree) parked_ = std::move(shown);
    shownSource = TreeSource{};
    if (map) map->resetView();
    showPath(nodePath(*tree, currentNode));
    updateStatus();
    rebuildCompareList();
    if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();
    redraw();
    return true;
}

void App::returnTo(const std::filesystem::path& place) {
    arrival_ = Arrival::FromMemory;  // unpark's status line says so
    if (unpark(place)) return;
    // The history lists the newest scan first.
    for (const HistoryEntry& entry : history.entries) {
        if (historyFolder.empty() || entry.root != place.native()) continue;
        openScanFile(historyFolder / entry.file);
        if (!scanning()) break;  // not started: walk it instead
        arrival_ = Arrival::FromHistory;
        arrivalScanTime_ = entry.time;
        return;
    }
    start(place, true);
    arrival_ = scanning() ? Arrival::ScannedAgain : Arrival::Chosen;
}

void App::goBack() {
    if (rescanning()) return;
    if (!nodeHistory.empty()) {
        const NodeId id = nodeHistory.back();
        nodeHistory.pop_back();
        if (tree && id != currentNode) forwardHistory.push_back(currentNode);
        showNode(id, false);
        // A history entry can equal the folder shown; the Back button still has to follow the stack.
        updateControls();
        return;
    }
    if (!scanning() && !pathHistory.empty()) {
        // Across scans: the tree still in memory when it showed that place,
        // else a walk of it again.
        std::filesystem::path path = std::move(pathHistory.back());
        pathHistory.pop_back();
        const std::filesystem::path here = tree ? nodePath(*tree, currentNode) : std::filesystem::path();
        std::vector<std::filesystem::path> forward = std::move(forwardPaths);
        if (!here.empty()) forward.push_back(here);
        returnTo(path);
        forwardPaths = std::move(forward);
        updateControls();
    }
}

void App::goForward() {
    if (tree && forwardHistory.empty() && !forwardPaths.empty() && !scanning()) {
        // Forward across scans, as Back went.
        std::filesystem::path path = std::move(forwardPaths.back());
        forwardPaths.pop_back();
        std::vector<std::filesystem::path> forward = std::move(forwardPaths);
        pathHistory.push_back(nodePath(*tree, currentNode));
        returnTo(path);
        forwardPaths = std::move(forward);
        updateControls();
        return;
    }
    if (!tree || rescanning() || forwardHistory.empty()) return;
    const NodeId id = forwardHistory.back();
    forwardHistory.pop_back();
    if (id >= nodeCount(*tree) || id == currentNode) return;
    nodeHistory.push_back(currentNode);
    showNode(id, false);
    updateControls();
}

void App::stopScan() {
    progress().stopRequested.exchange(true);
    setActive(cancelButton, false);
    updateStatus();
    redraw();
}

void App::chooseFolder() {
    if (scanning()) return;
    Fl_Native_File_Chooser chooser;
    chooser.type(Fl_Native_File_Chooser::BROWSE_DIRECTORY);
    chooser.title(uiText(17));
    std::string startDir;
    if (tree) {
        startDir = tree->root.string();
        chooser.directory(startDir.c_str());
    }
    if (chooser.show() != 0) return;
    const char* chosen = chooser.filename();
    if (!chosen || !*chosen) return;
    // The chooser hands back the name's bytes; they become the path unchanged.
    startFrom(std::filesystem::path(std::string(chosen)));
}

void App::scanTypedPath() {
    if (scanning() || pathInput->size() == 0) return;
    // Over a saved scan the field shows a folder of the file, not of this
    // machine: only a path the user typed there is scanned.
    const std::string typed(pathInput->value(), static_cast<std::size_t>(pathInput->size()));
    if (tree && shownSource.fromFile && typed == shownPathText) return;
    const std::filesystem::path path = typedPath();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && looksLikeScanFile(path)) {
        openScanFile(path);
        return;
    }
    startFrom(path);
}

void App::chooseFileSystem() {
    const int i = fileSystemsChoice->value();
    if (i < 1) return;
    const auto index = static_cast<std::size_t>(i - 1);
    if (index >= fileSystemPaths.size()) return;
    startFrom(fileSystemPaths[index]);
}

void App::changeColourBy() {
    settings.colourBy = std::clamp(colourChoice->value(), 0, 2);
    saveSettings(settings);
    if (map) map->redraw();
}

void App::changeDetailMode() {
    const int m = std::clamp(detailChoice->value(), 0, 2);
    settings.lastDepth = m;
    if (settings.rememberDepth) settings.defaultDepth = m;
    saveSettings(settings);
    if (map) {
        map->resetView();
        map->redraw();
    }
}

void App::updateControls() {
    const bool busy = scanning();
    setActive(openFolderButton, !busy);
    setActive(pathInput, !busy);
    setActive(scanButton, !busy);
    setActive(fileSystemsChoice, !busy);
    // A switch of the measure and a save end on their own, soon.
    setActive(cancelButton, busy && stoppable(job_.kind()));
    setActive(emptyTrashButton, !busy);
    // During a rescan in place the map stands still: Back and Up wait for its end.
    setActive(backButton, !rescanning() && ((tree && !nodeHistory.empty()) || (!busy && !pathHistory.empty())));
    // Up at the root scans the folder above it (not for a saved scan or "/").
    const bool aboveRoot = tree && currentNode == 0 && !busy && !shownSource.fromFile &&
                           tree->root.has_relative_path() && tree->root.parent_path() != tree->root;
    setActive(upButton, !rescanning() && tree && (currentNode != 0 || aboveRoot));
    // A switch or a save leaves the tree on display unchanged: its lists can be read.
    setActive(analysisButton, tree && (!busy || switchingMeasure() || savingScan()));
}

App::Area App::statusErrorsArea() const {
    Area area;
    if (!statusBar || statusErrorsEnd <= statusErrorsBegin || statusErrorsEnd > statusText.size()) return area;
    // Measured as the bar draws it: in logical pixels, at the interface scale.
    const LogicalDrawing measuring(statusBar);
    fl_font(FL_HELVETICA, StatusBar::TextSize);
    const int left = statusBar->textLeft();
    const int right = statusBar->textRight();
    const int begin = left + static_cast<int>(fl_width(statusText.data(), static_cast<int>(statusErrorsBegin)));
    const int end = begin + static_cast<int>(fl_width(statusText.data() + statusErrorsBegin,
                                                      static_cast<int>(statusErrorsEnd - statusErrorsBegin)) +
                                             0.5);
    if (begin >= right) return area;
    area.x = deviceX(statusBar, begin);
    area.y = statusBar->y();
    area.w = deviceX(statusBar, std::min(end, right)) - area.x;
    area.h = statusBar->h();
    return area;
}

int App::handle(int event) {
    if (event == FL_PUSH || event == FL_MOVE || event == FL_LEAVE) {
        const Area errors = statusErrorsArea();
        const bool inside =
            event != FL_LEAVE && errors.w > 0 && Fl::event_inside(errors.x, errors.y, errors.w, errors.h);
        if (event == FL_PUSH && inside && Fl::event_button() == FL_LEFT_MOUSE) {
            statusErrorsHovered = false;
            cursor(FL_CURSOR_DEFAULT);
            showErrors();
            return 1;
        }
        // Only a change is passed on, so the cursor of other widgets is left alone.
        if (event != FL_PUSH && inside != statusErrorsHovered) {
            statusErrorsHovered = inside;
            cursor(inside ? FL_CURSOR_HAND : FL_CURSOR_DEFAULT);
        }
    }
    if (event == FL_SHORTCUT) {
        const int key = Fl::event_key();
        const int state = Fl::event_state();
        if (key == FL_BackSpace && Fl::focus() != pathInput) {
            goUp();
            return 1;
        }
        if (key == FL_Left && (state & FL_ALT)) {
            goBack();
            return 1;
        }
        if (key == FL_Right && (state & FL_ALT)) {
            goForward();
            return 1;
        }
        if ((state & FL_CTRL) && (state & FL_SHIFT) && (key == 'o' || key == 'O')) {
            // Compare with a scan file: the compare control's last item.
            if (compareChoice && tree) {
                compareChoice->value(compareChoice->size() - 2);
                changeCompare();
            }
            return 1;
        }
        if ((state & FL_CTRL) && (state & FL_ALT) && (key == 'o' || key == 'O')) {
            // A GUFI index, chosen as the folder it is.
            chooseIndexFolder(*this);
            return 1;
        }
        if ((state & FL_CTRL) && (key == 'o' || key == 'O')) {
            chooseScanFile();
            return 1;
        }
        if ((state & FL_CTRL) && (key == 's' || key == 'S')) {
            saveScan();
            return 1;
        }
        if (key == FL_Escape && scanning()) {
            progress().stopRequested.exchange(true);
            updateStatus();
            return 1;
        }
        if ((state & FL_CTRL) && (key == 'q' || key == 'Q')) {
            hide();  // the last window: the program ends
            return 1;
        }
        if (key == FL_F + 1) {
            showHelp();
            return 1;
        }
        if ((state & FL_CTRL) && (key == 'f' || key == 'F')) {
            showAnalysis();
            return 1;
        }
        if (key == FL_F + 5 && !scanning()) {
            // A saved scan has nothing here to rescan.
            // The folder at the centre is walked again in place (the root: a new scan).
            if (tree && !shownSource.fromFile && typedPath() == nodePath(*tree, currentNode))
                rescanFolder(currentNode);
            else if (!(tree && shownSource.fromFile))
                start(typedPath(), false);
            return 1;
        }
    }
    // Files dropped on the window: a scan file opens, a folder is scanned.
    switch (event) {
    case FL_DND_ENTER:
    case FL_DND_DRAG:
        // The path field takes drops of its own (text goes into it).
        if (pathInput && Fl::event_inside(pathInput)) break;
        if (scanning()) return 0;
        // The dropped data is pasted to the widget below the mouse: the window.
        Fl::belowmouse(this);
        return 1;
    case FL_DND_RELEASE:
        if (pathInput && Fl::event_inside(pathInput)) break;
        return scanning() ? 0 : 1;
    case FL_DND_LEAVE:
        return 1;
    case FL_PASTE: {
        if (Fl::focus() == pathInput && pathInput && Fl::event_inside(pathInput)) break;
        const std::string text(Fl::event_text() ? Fl::event_text() : "",
                               static_cast<std::size_t>(std::max(0, Fl::event_length())));
        const std::vector<std::filesystem::path> paths = droppedPaths(text);
        if (!paths.empty()) openDropped(paths.front());
        return 1;
    }
    default:
        break;
    }
    return Fl_Double_Window::handle(event);
}

void App::updateStatus() {
    static constexpr const char* Separator = "   ·   ";
    std::ostringstream out;
    statusErrorsBegin = statusErrorsEnd = 0;
    if (scanning()) {
        out << jobStatusText(progress().files.load(), progress().bytes.load(), progress().stopRequested.load(),
                             readingFile());
    } else if (tree) {
        const std::uint64_t files = (nodeCount(*tree) == 0) ? 0 : nodeFiles(*tree, 0);
        out << uiText(tree->cancelled ? 22 : 21) << Separator << countText(files, CountNoun::Files, uiLanguage)
            << Separator;
        const auto errorsBegin = static_cast<std::size_t>(out.tellp());
        out << countText(tree->errors, CountNoun::Errors, uiLanguage);
        if (tree->errors > 0) {
            statusErrorsBegin = errorsBegin;
            statusErrorsEnd = static_cast<std::size_t>(out.tellp());
        }
        // The count holds the damage of the databases read; folders not read
        // yet may hold more, so a count that may grow says so.
        if (totalNotFinal(*tree, 0)) out << Separator << uiText(NotAllReadText);
        // Other file systems met under the root were left out, not walked on
        // their own: say so only when there were any.
        if (tree->separateMounts > 0)
            out << Separator << countText(tree->separateMounts, CountNoun::OtherFileSystemsLeftOut, uiLanguage);
        // A scan file or an index was read, not walked: no walk time to give.
        if (!shownSource.fromFile) out << Separator << secondsText(tree->seconds, uiLanguage);
        // A caveat of the walk (the mount table could not be read): the map stands.
        if (tree->warning) out << Separator << failureText(tree->warning);
        switch (arrival_) {
        case Arrival::FromMemory: out << Separator << uiText(FromMemoryText); break;
        case Arrival::ScannedAgain: out << Separator << uiText(ScannedAgainText); break;
        case Arrival::FromHistory:
            out << Separator << uiText(OpenedFromHistoryText) << " · " << uiText(RecentScanText) << ' '
                << shortDate(arrivalScanTime_, uiLanguage) << " · " << uiText(RescanNowText) << " (F5)";
            break;
        case Arrival::Chosen: break;
        }
    } else if (lastError) {
        out << failureText(lastError);
    } else {
        out << uiText(18);
    }
    statusText = out.str();
    if (statusBar) {
        // The error count opens the list of the folders that could not be read.
        statusBar->tooltip(statusErrorsEnd > statusErrorsBegin ? uiText(101) : nullptr);
        statusBar->redraw();
    }
}

std::string jobStatusText(std::uint64_t files, std::uint64_t bytes, bool stopping, bool readingFile) {
    return std::string(uiText(stopping ? 20 : readingFile ? 116 : 19)) + "   " +
           countText(files, CountNoun::Files, uiLanguage) + "   ·   " + formatSize(bytes, uiLanguage);
}

}  // namespace dunmere
