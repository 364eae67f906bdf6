#pragma once
// The work of comparing the tree on display with a baseline (an earlier scan
// kept in the history, or a scan file) and of keeping a finished scan in the
// history. Both run on a WorkerTask of their own (app/worker_task.h) and get
// a copy of the tree on display, so the interface thread may switch the
// measure, rescan or replace the tree meanwhile: a result made for another
// tree is simply not used (TreeComparison::matches).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "scan/compare.h"
#include "scan/failure.h"
#include "scan/history.h"
#include "scan/tree.h"

namespace dunmere {

// Where the baseline comes from: a tree already read, a kept scan of the
// history, or a scan file.
struct BaselineSource {
    std::shared_ptr<const Tree> tree;
    std::filesystem::path historyFolder;
    std::string historyFile;       // a name in historyFolder (isHistoryFileName)
    std::filesystem::path scanFile;
    std::int64_t time = 0;         // of the baseline scan; 0: the file's own timestamp
};

struct CompareResult {
    std::shared_ptr<const Tree> baseline;  // read or handed in; null when it could not be read
    std::int64_t time = 0;
    std::unique_ptr<TreeComparison> comparison;  // null when stopped or failed
    bool sameRoot = true;   // false: only the common part was compared
    bool noCommonPart = false;  // the two trees share no folder
    Failure error;          // why the baseline could not be read
};

// Reads the baseline when `source` holds none, then compares `current` (a
// copy of the tree on display) with it.
CompareResult compareWork(std::shared_ptr<const Tree> current, BaselineSource source, const std::atomic<bool>& stop);

}  // namespace dunmere
