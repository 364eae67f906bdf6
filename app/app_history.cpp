// The window's scan history and its comparison with a baseline: every
// finished walk kept on a worker of its own, the compare control, the
// comparison made on a worker, and the start screen's places.
#include <FL/Fl_Native_File_Chooser.H>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "app/app.h"
#include "app/analysis_window.h"
#include "app/failure_text.h"
#include "map/change_colours.h"
#include "map/map.h"
#include "widgets/widgets.h"
#include "platform/drives.h"
#include "platform/volume_text.h"
#include "text/text_ids.h"
#include "text/texts.h"

namespace dunmere {

namespace {

// "3 Dec 14:05 · 1.2 GiB": a kept scan in the compare control.
std::string keptScanText(const HistoryEntry& entry, SizeMode mode) {
    std::string text = shortDate(entry.time, uiLanguage);
    const std::time_t t = static_cast<std::time_t>(entry.time);
    std::tm local{};
    if (localtime_r(&t, &local)) {
        // With seconds: two scans of one minute are told apart.
        char clock[32];
        std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        text += clock;
    }
    return text + " · " + formatSize(mode == SizeMode::Disk ? entry.disk : entry.apparent, uiLanguage);
}

}  // namespace

void App::refreshHistory() {
    // A save running lists the history when it ends.
    if (history_.running() || historyFolder.empty()) return;
    history_.start([folder = historyFolder](const std::atomic<bool>&) {
        HistoryWork work;
        work.listing = listHistory(folder);
        return work;
    });
}

void App::keepInHistory(std::unique_ptr<Tree> copy) {
    if (!copy || !settings.keepHistory || historyFolder.empty()) return;
    if (history_.running()) {
        // One waits; a newer scan replaces a waiting older one.
        historyWaiting_ = std::move(copy);
        return;
    }
    const HistoryLimits limits{static_cast<std::uint32_t>(settings.historyPerFolder),
                               static_cast<std::uint64_t>(settings.historyTotalMiB) << 20};
    std::shared_ptr<const Tree> kept(std::move(copy));
    history_.start([folder = historyFolder, limits, kept](const std::atomic<bool>&) {
        HistoryWork work;
        work.saved = true;
        work.serial = kept->serial;
        work.save = saveToHistory(folder, *kept, limits);
        work.listing = listHistory(folder);
        return work;
    });
}

void App::takeBackgroundResults() {
    if (std::optional<ScanSnapshot> last = lastMapTask_.takeFinished()) {
        if (last->valid && scanning() && job_.kind() == JobKind::Scan && last->root == lastMapFor_)
            lastMap_ = std::move(*last);
    }
    if (std::optional<HistoryWork> done = history_.takeFinished()) {
        history = std::move(done->listing);
        if (done->saved && done->save.ok) {
            shownHistoryFile_ = done->save.entry.file;
            shownHistorySerial_ = done->serial;
        }
        if (done->saved && !done->save.ok && done->save.error) {
            // Said once; the scan on display is not touched by it.
            statusText = std::string(uiText(HistoryFailedText)) + ": " + failureText(done->save.error);
            if (statusBar) statusBar->redraw();
        }
        if (historyWaiting_) keepInHistory(std::move(historyWaiting_));
        rebuildCompareList();
        if (map && !tree) map->redraw();  // the start screen lists recent scans
    }
    if (std::optional<CompareResult> done = compare_.takeFinished()) {
        if (done->error) {
            baselineSource_ = {};
            baseline_.reset();
            comparison_.reset();
            statusText = std::string(uiText(113)) + ": " + failureText(done->error);
            if (statusBar) statusBar->redraw();
            rebuildCompareList();
        } else {
            baseline_ = done->baseline;
            baselineSource_.tree = baseline_;
            if (done->time != 0) baselineSource_.time = done->time;
            comparison_ = std::move(done->comparison);
            mapComparison_ = MapComparison{baseline_.get(), comparison_.get(), baselineSource_.time};
            if (done->noCommonPart) {
                statusText = uiText(NoCommonPartText);
                if (statusBar) statusBar->redraw();
            } else if (!done->sameRoot) {
                statusText = std::string(uiText(ChangeTitleText)) + ": " + uiText(ComparedPartText);
                if (statusBar) statusBar->redraw();
            }
        }
        if (compareWaiting_) {
            BaselineSource next = std::move(*compareWaiting_);
            compareWaiting_.reset();
            compareWith(std::move(next));
        }
        if (map) map->redraw();
        if (analysisWindow && analysisWindow->shown()) analysisWindow->refresh();
    }
    followTreeForComparison();
}

void App::compareWith(BaselineSource source) {
    const bool none = !source.tree && source.historyFile.empty() && source.scanFile.empty();
    if (none) {
        compareWaiting_.reset();
        compare_.stopAndWait();
        baselineSource_ = {};
        baseline_.reset();
        comparison_.reset();
        comparedSerial_ = 0;
        if (map) map->redraw();
        return;
    }
    if (compare_.running()) {
        compareWaiting_ = std::move(source);
        return;
    }
    baselineSource_ = source;
    if (!tree) return;  // compared once a tree is shown
    // The worker compares a copy: the window may switch, rescan or replace
    // the tree meanwhile, and a result for another tree is not used.
    std::shared_ptr<const Tree> copy = std::make_shared<const Tree>(*tree);
    comparedSerial_ = tree->serial;
    compare_.start([copy, source](const std::atomic<bool>& stop) { return compareWork(copy, source, stop); });
}

void App::followTreeForComparison() {
    if (!baselineSource_.tree && baselineSource_.historyFile.empty() && baselineSource_.scanFile.empty()) return;
    if (!tree || scanning() || compare_.running() || comparedSerial_ == tree->serial) return;
    if (comparison()) return;
    compareWith(baselineSource_);
}

const TreeComparison* App::comparison() const {
    if (!comparison_ || !baseline_ || !tree || !comparison_->matches(*tree, *baseline_)) return nullptr;
    return comparison_.get();
}

const MapComparison* App::mapComparison() const { return comparison() ? &mapComparison_ : nullptr; }

void App::rebuildCompareList() {
    if (!compareChoice) return;
    compareChoice->clear();
    compareFiles_.clear();
    compareChoice->add("-");
    compareChoice->replace(0, uiText(NoComparisonText));
    int selected = 0;
    if (tree && !shownSource.fromFile) {
        const SizeMode mode = tree->sizeMode;
        for (const HistoryEntry& entry : historyOf(history, tree->root.string())) {
            if (tree->serial == shownHistorySerial_ && entry.file == shownHistoryFile_) continue;
            // add() would read '/' and '&' as menu syntax; replace() takes the text as is.
            const int index = compareChoice->add("-");
            compareChoice->replace(index, keptScanText(entry, mode).c_str());
            compareFiles_.push_back(entry.file);
            if (entry.file == baselineSource_.historyFile) selected = index;
        }
    }
    if (!baselineSource_.scanFile.empty()) {
        const int index = compareChoice->add("-");
        compareChoice->replace(index, baselineSource_.scanFile.filename().string().c_str());
        compareFiles_.push_back(std::string());
        selected = index;
    }
    const int last = compareChoice->add("-");
    compareChoice->replace(last, uiText(CompareFileText));
    compareChoice->value(selected);
    compareChoice->redraw();
}

void App::changeCompare() {
    const int chosen = compareChoice->value();
    const int last = compareChoice->size() - 2;  // the terminator is counted
    if (chosen <= 0) {
        compareWith({});
        return;
    }
    BaselineSource source;
    if (chosen == last) {
        Fl_Native_File_Chooser chooser;
        chooser.type(Fl_Native_File_Chooser::BROWSE_FILE);
        chooser.title(uiText(CompareFileText));
        const std::string filter = std::string(uiText(109)) + "\t*.{json,zst,ncdu}";
        chooser.filter(filter.c_str());
        if (chooser.show() != 0 || !chooser.filename() || !*chooser.filename()) {
            rebuildCompareList();
            return;
        }
        source.scanFile = std::string(chooser.filename());
    } else if (static_cast<std::size_t>(chosen - 1) < compareFiles_.size()) {
        const std::string& file = compareFiles_[static_cast<std::size_t>(chosen - 1)];
        if (file.empty()) return;  // the scan file already compared with
        source.historyFolder = historyFolder;
        source.historyFile = file;
        for (const HistoryEntry& entry : history.entries)
            if (entry.file == file) source.time = entry.time;
    }
    // Comparing is what the user asked to see: the map shows the change.
    settings.colourBy = 2;
    if (colourChoice) colourChoice->value(2);
    saveSettings(settings);
    compareWith(std::move(source));
    rebuildCompareList();
}

void App::mapShowRemoved() {
    if (!analysisWindow) analysisWindow = std::make_unique<AnalysisWindow>(this);
    analysisWindow->setMode(AnalysisMode::RemovedOrShrank);
    showAnalysis();
}

void App::readLastMap(const std::filesystem::path& root) {
    lastMap_.reset();
    lastMapFor_ = root;
    if (lastMapTask_.running() || historyFolder.empty()) return;
    const std::vector<HistoryEntry> kept = historyOf(history, root.string());
    // A small kept scan only: the read cannot be stopped, and the walk soon
    // shows sectors of its own anyway.
    if (kept.empty() || kept.front().fileBytes > (std::uint64_t(8) << 20)) return;
    lastMapTask_.start([folder = historyFolder, file = kept.front().file](const std::atomic<bool>&) {
        const ScanFileResult read = readHistoryScan(folder, file, SizeMode::Disk);
        return read.ok ? lastMapSnapshot(read.tree) : ScanSnapshot{};
    });
}

ScanSnapshot lastMapSnapshot(const Tree& tree) {
    ScanSnapshot last;
    if (nodeCount(tree) == 0) return last;
    last.root = tree.root;
    last.volume = tree.volume;
    for (NodeId child : nodeChildren(tree, 0)) {
        // Pending: the preview draws them dim and hatched, as not walked yet.
        last.entries.push_back({std::string(nodeName(tree, child)), nodeSize(tree, child), nodeFiles(tree, child),
                                isFolder(tree, child), ScanStatus::Pending});
    }
    // No total: the centre says the walk has found nothing of its own yet.
    last.valid = !last.entries.empty();
    return last;
}

// ---- the start screen ---------------------------------------------------------------

std::vector<StartItem> App::mapStartItems() const {
    std::vector<StartItem> items;
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        items.push_back({StartItem::Kind::Folder, uiText(HomeFolderText), home, 0, 0});
    }
    for (const Drive& drive : drives) {
        StartItem item{StartItem::Kind::Drive, driveTitle(drive, uiLanguage), {}, 0, 0};
        const VolumeInfo& v = drive.volume;
        if (v.capacityKnown && v.totalBytes > 0) {
            item.total = v.totalBytes;
            item.used = v.totalBytes - std::min(v.totalFree, v.totalBytes);
            item.detail = std::string(uiText(34)) + " " + formatSize(item.used, uiLanguage) + " · " + uiText(35) +
                          " " + formatSize(v.freeToUser, uiLanguage);
        }
        items.push_back(std::move(item));
    }
    // Recent scans, newest first, one per folder.
    std::vector<std::string> seen;
    for (const HistoryEntry& entry : history.entries) {
        if (std::find(seen.begin(), seen.end(), entry.root) != seen.end()) continue;
        seen.push_back(entry.root);
        const SizeMode mode = sizeModeOf(settings);
        items.push_back({StartItem::Kind::Recent, entry.root,
                         std::string(uiText(RecentScanText)) + " " + shortDate(entry.time, uiLanguage) + " · " +
                             formatSize(mode == SizeMode::Disk ? entry.disk : entry.apparent, uiLanguage),
                         0, 0});
        if (seen.size() >= 8) break;
    }
    return items;
}

void App::mapStartChosen(std::size_t index) {
    // The same list as drawn: the order of mapStartItems.
    const std::vector<StartItem> items = mapStartItems();
    if (index >= items.size()) return;
    std::size_t at = 0;
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        if (index == 0) {
            startFrom(home);
            return;
        }
        at = 1;
    }
    if (index < at + drives.size()) {
        startFrom(drives[index - at].volume.root);
        return;
    }
    // A recent scan: its last map opens at once, read-only, as a saved scan;
    // F5 or Scan walks the folder again.
    const std::string& root = items[index].title;
    for (const HistoryEntry& entry : history.entries) {
        if (entry.root != root) continue;
        openScanFile(historyFolder / entry.file);
        statusText = std::string(uiText(OpenedFromHistoryText)) + " · " + uiText(RescanNowText) + " (F5)";
        if (statusBar) statusBar->redraw();
        return;
    }
}

}  // namespace dunmere
