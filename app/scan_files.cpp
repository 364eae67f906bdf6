// Scan files in the window: opening one (chooser, drop, command line) on the
// worker thread, saving the tree on display, and what a tree read from a file
// shows and refuses to do.
#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "app/analysis_window.h"
#include "app/app.h"
#include "app/context_menu.h"
#include "app/failure_text.h"
#include "scan/elevated_scan.h"
#include "scan/gufi_index.h"
#include "text/text_ids.h"
#include "widgets/dialogs.h"
#include "map/map.h"
#include "widgets/widgets.h"
#include "text/texts.h"

namespace dunmere {

namespace {

// Above this many extra names, asking the file system for every linked file's
// inode again would hold the window too long; the file then keeps the totals
// right without the inode numbers (see writeScanFile).
constexpr std::uint64_t MaxLinkNamesToStat = 20000;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%2F" and the like to their bytes; a '%' without two hex digits stays as it is.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

const char* ScanFileFilter = "*.{json,zst,ncdu}";

}  // namespace

std::vector<std::filesystem::path> droppedPaths(const std::string& text) {
    std::vector<std::filesystem::path> paths;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + begin, end - begin);
        begin = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;  // text/uri-list comments
        if (line.substr(0, 7) == "file://") {
            line.remove_prefix(7);
            // file://host/path: the host part ends at the first '/'.
            const std::size_t slash = line.find('/');
            if (slash == std::string_view::npos) continue;
            line.remove_prefix(slash);
            const std::string decoded = percentDecode(line);
            // A NUL cannot be part of a path; such a URI names nothing.
            if (decoded.find('\0') != std::string::npos) continue;
            paths.emplace_back(decoded);
        } else if (line.front() == '/') {
            paths.emplace_back(std::string(line));
        }
        // Other schemes (http:, smb:) are nothing this program opens.
    }
    return paths;
}

std::string savedScanText(std::int64_t timestamp) {
    std::string text = uiText(96);
    if (timestamp <= 0) return text;
    const std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm local{};
    if (!localtime_r(&t, &local)) return text;
    char buffer[64];
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local) == 0) return text;
    return text + " · " + buffer;
}

Failure folderProblem(const std::filesystem::path& path) {
    const std::string& shown = path.native();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) return Failure(FailureKind::FolderNotFound, shown, code);
        if (code == EACCES) return Failure(FailureKind::AccessDenied, shown, code);
        return Failure(FailureKind::OpenFolder, shown, code);
    }
    if (!S_ISDIR(st.st_mode)) return Failure(FailureKind::NotAFolder, shown);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        if (code == EACCES) return Failure(FailureKind::AccessDenied, shown, code);
        return Failure(FailureKind::OpenFolder, shown, code);
    }
    ::close(fd);
    return {};
}

SizeMode App::shownSizeMode() const {
    if (shownSource.fromFile && !shownSource.hasDiskSizes) return SizeMode::Apparent;
    return sizeModeOf(settings);
}

std::string App::mapHeaderSubtitle() const {
    if (!shownSource.fromFile) return {};
    if (!shownSource.index.empty()) return uiText(133);
    return savedScanText(shownSource.timestamp);
}

std::string App::mapHeaderNote() const {
    if (!shownSource.index.empty() && !shownSource.indexTreeSummaries) return uiText(134);
    if (!shownSource.fromFile || shownSource.hasDiskSizes) return {};
    return uiText(97);
}

std::filesystem::path indexFolderOfChoice(const std::filesystem::path& chosen) {
    if (chosen.empty()) return {};
    struct stat st {};
    if (::stat(chosen.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return isGufiIndex(chosen) ? chosen : std::filesystem::path();
    if (!S_ISREG(st.st_mode) || chosen.filename() != "db.db") return {};
    const std::filesystem::path folder = chosen.parent_path();
    return !folder.empty() && isGufiIndex(folder) ? folder : std::filesystem::path();
}

void openChosen(App& app, const std::filesystem::path& chosen) {
    if (const std::filesystem::path index = indexFolderOfChoice(chosen); !index.empty())
        app.openIndex(index);
    else
        app.openScanFile(chosen);
}

void chooseIndexFolder(App& app) {
    if (app.scanning()) return;
    Fl_Native_File_Chooser chooser;
    chooser.type(Fl_Native_File_Chooser::BROWSE_DIRECTORY);
    chooser.title(uiText(OpenIndexTitleText));
    if (chooser.show() != 0) return;
    const char* chosen = chooser.filename();
    if (!chosen || !*chosen) return;
    openChosen(app, std::filesystem::path(std::string(chosen)));
}

void App::chooseScanFile() {
    if (scanning()) return;
    Fl_Native_File_Chooser chooser;
    chooser.type(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title(uiText(107));
    // An index is a folder, which a file chooser cannot return: its second
    // filter shows the databases, and a chosen db.db opens its folder as an index.
    const std::string filter = std::string(uiText(109)) + "\t" + ScanFileFilter + "\n" + uiText(IndexFilterText) +
                               "\tdb.db";
    chooser.filter(filter.c_str());
    if (chooser.show() != 0) return;
    const char* chosen = chooser.filename();
    if (!chosen || !*chosen) return;
    openChosen(*this, std::filesystem::path(std::string(chosen)));
}

void App::openDropped(const std::filesystem::path& path) {
    if (scanning() || path.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        start(path, false);
        return;
    }
    // Anything else goes to the reader, which says what is wrong with it.
    openScanFile(path);
}

void App::openIndex(const std::filesystem::path& index) {
    if (scanning() || index.empty()) return;
    // Two levels come at once even from a huge index; deeper folders stand
    // for their subtrees with the index's totals until they are opened.
    indexRecency.clear();
    startJob(JobKind::ReadIndex, index.string(), [index](ScanProgress& p) { return readIndexWork(index, 2, p); });
    putViewAside(index);
}

void App::loadIndexFolder(NodeId id) {
    if (scanning() || !tree || shownSource.index.empty() || id >= nodeCount(*tree)) return;
    rescanNode_ = id;
    // The work reads the tree on display, which stays unchanged until it ends.
    startJob(JobKind::LoadIndexFolder, shownSource.index.string(),
             [old = tree.get(), index = shownSource.index, id, recency = indexRecency, budget = indexBudget](
                 ScanProgress& p) { return loadIndexFolderWork(*old, index, id, 2, p, recency, budget); });
    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();
}

void App::openScanFile(const std::filesystem::path& file) {
    if (scanning() || file.empty()) return;
    arrival_ = Arrival::Chosen;
    const SizeMode measure = sizeModeOf(settings);
    startJob(JobKind::ReadFile, file.string(),
             [file, measure](ScanProgress& p) { return readFileWork(file, p, measure); });
    putViewAside(file);
}

void App::putViewAside(const std::filesystem::path& file) {
    jobFile_ = file;
    preview = ScanSnapshot{};
    lastError.clear();

    // The map on display waits aside: a file that cannot be read leaves it as it was.
    kept_.readAsAdministrator = std::move(readAsAdministrator);
    treeChanging();
    kept_.tree = std::move(tree);
    kept_.typeSums = std::move(typeSums);
    kept_.source = std::move(shownSource);
    shownSource = TreeSource{};
    kept_.currentNode = currentNode;
    kept_.nodeHistory = std::move(nodeHistory);
    kept_.forwardHistory = std::move(forwardHistory);
    kept_.pathText =
        std::string(pathInput->value() ? pathInput->value() : "", static_cast<std::size_t>(pathInput->size()));
    currentNode = 0;
    nodeHistory.clear();
    forwardHistory.clear();
    if (map) map->resetView();
    showPath(file);

    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();
    if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();
}

void App::restoreKeptView() {
    treeChanging();
    tree = std::move(kept_.tree);
    typeSums = std::move(kept_.typeSums);
    shownSource = std::move(kept_.source);
    currentNode = kept_.currentNode;
    nodeHistory = std::move(kept_.nodeHistory);
    forwardHistory = std::move(kept_.forwardHistory);
    readAsAdministrator = std::move(kept_.readAsAdministrator);
    const std::string pathText = std::move(kept_.pathText);
    kept_ = KeptView{};
    pathInput->value(pathText.data(), static_cast<int>(pathText.size()));
    shownPathText = pathText;
    preview = ScanSnapshot{};
    if (map) map->resetView();
    updateStatus();
}

bool App::offerSplice(NodeId at, std::unique_ptr<Tree>& fresh) {
    const std::string folder = nodePath(*kept_.tree, at).native();
    if (askConfirmation(this, uiText(107), uiText(SpliceFileText), folder,
                        uiText(SpliceInPlaceText), uiText(OpenAsMapText), false) != 1)
        return false;
    restoreKeptView();
    rescanNode_ = at;
    // The work reads the tree on display, unchanged until it ends (every
    // change of the tree waits while scanning()); the file's tree goes with it.
    startJob(JobKind::Rescan, folder,
             [old = tree.get(), at, read = std::shared_ptr<Tree>(std::move(fresh)), folder](ScanProgress&) {
                 JobResult result;
                 // Checked again as the tool's stream is: the root must be the folder.
                 ElevatedScan spliced = spliceScanTree(*old, at, std::move(*read));
                 if (spliced.outcome == ElevatedOutcome::Read) {
                     result.splice = std::make_unique<SplicedTree>(std::move(spliced.splice));
                     result.note = Failure(FailureKind::ReadAsAdministrator, folder);
                 } else {
                     result.failure = Failure(FailureKind::NotReadAsAdministrator, folder);
                     result.failure.figure = static_cast<std::uint64_t>(spliced.outcome);
                 }
                 return result;
             });
    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();
    return true;
}

// The end of a reading job: the file's tree, or the map from before.
void App::finishFileJob(JobResult& result) {
    // Only a walked map can take a folder in place; a saved scan or an index
    // has nothing on this machine behind it.
    if (result.tree && !result.stopped && kept_.tree && !kept_.source.fromFile && kept_.source.index.empty()) {
        const NodeId at = folderAtPath(*kept_.tree, result.tree->root);
        if (at != NoNode && offerSplice(at, result.tree)) return;
    }
    if (result.tree && !result.stopped) {
        treeChanging();
        tree = std::move(result.tree);
        // In the measure asked for when the reading began; one asked since
        // follows (applyJobResult).
        shownSource = std::move(result.source);
        currentNode = 0;
        nodeHistory.clear();
        forwardHistory.clear();
        kept_ = KeptView{};
        lastError.clear();
        preview = ScanSnapshot{};
        if (map) map->resetView();
        showPath(tree->root);
        updateStatus();
        // An index's damaged folder: the map stands, the status line names it.
        if (result.note) showScanProblem(result.note, false);
        return;
    }

    // Nothing of the file is shown: the map from before comes back as it was.
    const std::string reason = result.failure ? failureText(result.failure) : jobFile_.string();
    restoreKeptView();
    if (result.stopped) return;  // the user's own choice needs no message

    statusText = std::string(uiText(113)) + ": " + reason;
    if (statusBar) statusBar->redraw();
    updateControls();
    redraw();
    showMessage(this, uiText(113), reason, std::string());
}

bool App::saveScan() {
    if (scanning() || !tree) return false;
    Fl_Native_File_Chooser chooser;
    chooser.type(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.title(uiText(108));
    const std::string filter = std::string(uiText(109)) + "\t" + ScanFileFilter;
    chooser.filter(filter.c_str());
    chooser.preset_file("scan.json");
    if (chooser.show() != 0) return false;
    const char* chosen = chooser.filename();
    if (!chosen || !*chosen) return false;
    return saveScanTo(std::filesystem::path(std::string(chosen)));
}

bool App::saveScanTo(const std::filesystem::path& file) {
    if (scanning() || !tree || file.empty()) return false;
    const Tree* asked = tree.get();
    // What the writer would refuse (a link, a FIFO, a folder, another user's
    // file) is refused before asking whether to replace it.
    if (Failure problem = scanFileReplaceProblem(file)) {
        JobResult refused;
        refused.failure = std::move(problem);
        return finishSave(refused, file);
    }
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
        if (askConfirmation(this, uiText(110), uiText(111), file.string(), uiText(112), uiText(4)) != 1)
            return false;
        // The dialog ran a nested event loop; save only the tree it was asked about.
        if (scanning() || tree.get() != asked) return false;
    }

    ScanFileWriteOptions options;
    // A saved scan's own numbers; it is not changed while a job runs.
    if (shownSource.fromFile) options.extras = &shownSource.extras;
    if (shownSource.fromFile && shownSource.timestamp > 0) options.timestamp = shownSource.timestamp;
    // The tree does not keep inode numbers; a live scan's files are still there to ask.
    const bool statLinks = !shownSource.fromFile && tree->hardLinks <= MaxLinkNamesToStat;
    if (nodeCount(*tree) < backgroundFrom) return finishSave(saveScanWork(*tree, file, options, statLinks), file);

    // About 100 ms a million entries: written on the worker, while the tree
    // stays on display unchanged (every change of it waits while scanning()).
    jobFile_ = file;
    startJob(JobKind::SaveScan, file.string(), [shown = tree.get(), file, options, statLinks](ScanProgress&) {
        return saveScanWork(*shown, file, options, statLinks);
    });
    updateJobStatus();
    updateControls();
    redraw();
    if (map) map->redraw();
    return true;
}

bool App::finishSave(const JobResult& result, const std::filesystem::path& file) {
    if (result.failure) {
        // The failure names the file, then says what is wrong.
        const std::string reason = failureText(result.failure);
        statusText = std::string(uiText(114)) + ": " + reason;
        statusErrorsBegin = statusErrorsEnd = 0;
        if (statusBar) statusBar->redraw();
        showMessage(this, uiText(114), reason, std::string());
        return false;
    }
    statusText = std::string(uiText(115)) + ": " + file.string();
    statusErrorsBegin = statusErrorsEnd = 0;
    if (statusBar) statusBar->redraw();
    redraw();
    return true;
}

}  // namespace dunmere
