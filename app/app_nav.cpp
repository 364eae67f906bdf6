// Moving through the tree, choosing what to scan, the keyboard shortcuts, the
// active state of the toolbar and the status line.
#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string_view>

#include "app/app.h"
#include "app/analysis_window.h"
#include "text/texts.h"
#include "map/map.h"
#include "map/widgets.h"
#include "platform/volume_text.h"

namespace dunmere {

namespace {

void setActive(Fl_Widget* widget, bool active) {
    if (!widget) return;
    if (active)
        widget->activate();
    else
        widget->deactivate();
}

void showPathIn(Fl_Input* input, const std::filesystem::path& path) {
    const std::string text = path.string();
    input->value(text.data(), static_cast<int>(text.size()));
}

}  // namespace

void App::showNode(NodeId id, bool pushHistory) {
    if (!tree || id == NoNode || id >= tree->nodes.size()) return;
    const Node& node = tree->nodes[id];
    if (!node.isDir || id == currentNode) return;

    if (node.mountVolume == NoVolume) {
        if (pushHistory) nodeHistory.push_back(currentNode);
        currentNode = id;
        if (map) map->resetView();
        if (!scanning) showPathIn(pathInput, nodePath(*tree, id));
        updateControls();
        if (map) map->redraw();
        return;
    }

    // The mount point of another volume: it was not walked, so scan it on its own
    // and remember where we were so that Back can return.
    if (scanning) return;
    pathHistory.push_back(nodePath(*tree, currentNode));
    start(nodePath(*tree, id), true);
}

void App::revealNode(NodeId id) {
    if (!tree || id == NoNode || id >= tree->nodes.size()) return;
    const Node& node = tree->nodes[id];
    if (node.isDir) {
        showNode(id, true);
        return;
    }
    const NodeId parent = node.parent;
    if (parent == NoNode || parent >= tree->nodes.size()) return;
    if (parent != currentNode) {
        nodeHistory.push_back(currentNode);
        currentNode = parent;
        if (map) map->resetView();
    }
    showPathIn(pathInput, nodePath(*tree, parent));
    const std::vector<NodeId>& siblings = tree->nodes[parent].children;
    const auto position = std::find(siblings.begin(), siblings.end(), id) - siblings.begin();
    if (map) {
        // The file is highlighted and its row of the side list starts two rows down.
        map->hoveredNode = id;
        map->listOffset = static_cast<int>(std::max<std::ptrdiff_t>(0, position - 2));
    }
    updateControls();
    if (map) map->redraw();
    redraw();
}

void App::goUp() {
    if (!tree || currentNode == 0 || currentNode >= tree->nodes.size()) return;
    showNode(tree->nodes[currentNode].parent, true);
}

void App::goBack() {
    if (!nodeHistory.empty()) {
        const NodeId id = nodeHistory.back();
        nodeHistory.pop_back();
        showNode(id, false);
        // A history entry can equal the folder shown; the Back button still has to follow the stack.
        updateControls();
        return;
    }
    if (!scanning && !pathHistory.empty()) {
        std::filesystem::path path = std::move(pathHistory.back());
        pathHistory.pop_back();
        start(path, true);
    }
}

void App::stopScan() {
    progress.stopRequested.exchange(true);
    setActive(cancelButton, false);
    updateStatus();
    redraw();
}

void App::chooseFolder() {
    if (scanning) return;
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
    start(std::filesystem::path(std::string(chosen)), false);
}

void App::scanTypedPath() {
    const char* text = pathInput->value();
    if (!text || !*text) return;
    start(std::filesystem::path(std::string(text, static_cast<std::size_t>(pathInput->size()))), false);
}

void App::chooseFileSystem() {
    const int i = fileSystemsChoice->value();
    if (i < 1) return;
    const auto index = static_cast<std::size_t>(i - 1);
    if (index >= fileSystemPaths.size()) return;
    start(fileSystemPaths[index], false);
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
    const bool busy = scanning;
    setActive(openFolderButton, !busy);
    setActive(pathInput, !busy);
    setActive(scanButton, !busy);
    setActive(fileSystemsChoice, !busy);
    setActive(cancelButton, busy);
    setActive(emptyTrashButton, !busy);
    setActive(backButton, (tree && !nodeHistory.empty()) || (!busy && !pathHistory.empty()));
    setActive(upButton, tree && currentNode != 0);
    setActive(analysisButton, tree && !busy);
}

App::Area App::statusErrorsArea() const {
    Area area;
    if (!statusBar || statusErrorsEnd <= statusErrorsBegin || statusErrorsEnd > statusText.size()) return area;
    // Where StatusBar draws its text: font 0 at size 11 from x + 14, in the middle 28 pixels less wide.
    fl_font(FL_HELVETICA, 11);
    const int left = statusBar->x() + 14;
    const int right = statusBar->x() + statusBar->w() - 14;
    const int begin = left + static_cast<int>(fl_width(statusText.data(), static_cast<int>(statusErrorsBegin)));
    const int end = begin + static_cast<int>(fl_width(statusText.data() + statusErrorsBegin,
                                                      static_cast<int>(statusErrorsEnd - statusErrorsBegin)) +
                                             0.5);
    if (begin >= right) return area;
    area.x = begin;
    area.y = statusBar->y();
    area.w = std::min(end, right) - begin;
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
        if (key == FL_Escape && scanning) {
            progress.stopRequested.exchange(true);
            updateStatus();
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
        if (key == FL_F + 5 && !scanning) {
            const char* text = pathInput->value();
            start(std::filesystem::path(std::string(text ? text : "", static_cast<std::size_t>(pathInput->size()))),
                  false);
            return 1;
        }
    }
    return Fl_Double_Window::handle(event);
}

void App::updateStatus() {
    static constexpr const char* Separator = "   ·   ";
    std::ostringstream out;
    statusErrorsBegin = statusErrorsEnd = 0;
    if (scanning) {
        out << uiText(progress.stopRequested.load() ? 20 : 19) << "   " << progress.files.load() << ' ' << uiText(23)
            << Separator << formatSize(progress.bytes.load(), uiLanguage);
    } else if (tree) {
        const std::uint64_t files = tree->nodes.empty() ? 0 : tree->nodes[0].files;
        out << uiText(tree->cancelled ? 22 : 21) << Separator << files << ' ' << uiText(23) << Separator;
        const auto errorsBegin = static_cast<std::size_t>(out.tellp());
        out << tree->errors << ' ' << uiText(24);
        if (tree->errors > 0) {
            statusErrorsBegin = errorsBegin;
            statusErrorsEnd = static_cast<std::size_t>(out.tellp());
        }
        out << Separator << tree->separateMounts << ' ' << uiText(25) << Separator << std::fixed
            << std::setprecision(1) << tree->seconds << ' ' << uiText(26);
    } else if (!lastError.empty()) {
        out << localizeError(lastError);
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

std::string localizeError(const std::string& message) {
    if (uiLanguage != 1 || message.empty()) return message;
    static constexpr std::pair<std::string_view, std::string_view> Prefixes[] = {
        {"Не удалось открыть папку: ", "Could not open folder: "},
        {"Нет доступа к папке: ", "Cannot access folder: "},
        {"Не удалось прочитать /proc/self/mountinfo; границы файловых систем неизвестны.",
         "Could not read /proc/self/mountinfo; file-system boundaries are unknown."},
        {"Не удалось определить устройство папки.", "Could not determine the folder device."},
        {"Ошибка сканирования: ", "Scan error: "},
    };
    const std::string_view text(message);
    for (const auto& [russian, english] : Prefixes) {
        if (text.substr(0, russian.size()) == russian)
            return std::string(english) + std::string(text.substr(russian.size()));
    }
    return message;
}

}  // namespace dunmere
