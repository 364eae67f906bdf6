#pragma once
// Scan history: every finished walk of a live folder kept as a zstd scan file
// (scan/scan_file.h) in a folder of the user's own, with an index that lists
// them, so that the last map of a folder opens at once and a new scan can be
// compared with an old one (scan/compare.h).
//
// The folder ($XDG_STATE_HOME/dunmere/history) is private: made 0700, its
// files 0600. Everything in it is read as hostile: the index is a cache that
// is rebuilt from the scan files whenever it is damaged, and a scan file that
// does not read is skipped and noted. What went wrong is told as values
// (scan/failure.h, the History kinds), put into words where it is shown. The store deletes only its own
// kept scans: regular files whose names it made (isHistoryFileName), found in
// the folder itself and removed through the folder's descriptor, never a name
// taken from the index unchecked and never through a link. The folder itself
// is opened without following a link, so a link, a FIFO or a file in its
// place makes the store refuse, not write elsewhere or wait.
//
// Saving and listing read and write files and may read whole scans (a
// rebuild): run them off the interface thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scan/failure.h"
#include "scan/scan_file.h"
#include "scan/scan_progress.h"
#include "scan/tree.h"

namespace dunmere {

// $XDG_STATE_HOME/dunmere/history, or ~/.local/state/dunmere/history; empty
// when there is no home to put it in.
std::filesystem::path defaultHistoryFolder();

struct HistoryLimits {
    // Scans of one root folder kept; the oldest go first. At least 1.
    std::uint32_t perFolder = 10;
    // Bytes of all kept scan files together; the oldest go first, and a scan
    // larger than this on its own is not kept.
    std::uint64_t totalBytes = std::uint64_t(1) << 30;
};

// One kept scan as the index lists it.
struct HistoryEntry {
    std::string file;          // a name in the history folder (isHistoryFileName)
    std::string root;          // the scanned folder, as bytes
    std::int64_t time = 0;     // Unix seconds of the scan
    std::uint64_t disk = 0;    // the root's totals in both measures
    std::uint64_t apparent = 0;
    std::uint64_t entries = 0;  // nodes of the tree
    std::uint64_t fileBytes = 0;  // size of the scan file
};

// Whether `name` is one the store gives its scan files:
// "scan-" 16 hex digits "-" 8 hex digits ".json.zst".
bool isHistoryFileName(std::string_view name);

struct HistoryListing {
    bool ok = false;          // false: the folder could not be read (error says why)
    Failure error;            // HistoryUnusable
    std::vector<HistoryEntry> entries;  // newest first
    // What was skipped or repaired (HistoryRepaired): a damaged index, a scan
    // file that does not read, an entry whose file is gone. They name the
    // file, never its content.
    std::vector<Failure> problems;
    bool rebuilt = false;     // the index was damaged or missing and was made again from the files
};

// Reads the index of `folder`; rebuilds it (reading every kept scan) when it
// is missing, damaged or does not agree with the files. A folder that does not
// exist is an empty history, not an error.
HistoryListing listHistory(const std::filesystem::path& folder);

// The kept scans of one root (bytes), newest first, at most `limit` of them:
// the store keeps no more than a thousand a folder, and a folder made by
// something else must not fill a menu with millions.
inline constexpr std::size_t MaxKeptPerFolder = 1000;
std::vector<HistoryEntry> historyOf(const HistoryListing& listing, std::string_view root,
                                    std::size_t limit = MaxKeptPerFolder);

struct HistorySaveOptions {
    std::int64_t timestamp = -1;              // Unix seconds; negative: now
    const ScanFileExtras* extras = nullptr;   // device and inode of linked files (statLinkNames)
};

struct HistorySaveResult {
    bool ok = false;
    // Why the scan was not kept (HistoryNotKept, or HistoryUnusable for the
    // folder); every kept scan is still there.
    Failure error;
    HistoryEntry entry;       // the new scan, when ok
    std::vector<std::string> pruned;    // file names removed to keep within the limits
    std::vector<Failure> problems;      // as in HistoryListing
};

// Keeps `tree` in `folder` (made, 0700, when missing; its parents too) and
// then removes the oldest kept scans beyond `limits`. A stopped scan, a scan
// that failed or has no nodes is refused: history holds finished walks only.
// The scan file and the index are each written to a new file, synced and
// renamed into place, so a crash or a full disk leaves the old ones whole.
// Two programs saving at once take turns (a lock on the folder, waited for a
// few seconds at most).
HistorySaveResult saveToHistory(const std::filesystem::path& folder, const Tree& tree, const HistoryLimits& limits,
                                const HistorySaveOptions& options = {});

// Reads one kept scan (the name must be isHistoryFileName), as readScanFile
// does; refuses anything but a regular file and never follows a link. A
// folder that cannot be used or a name of another file fails as
// HistoryUnusable; the scan file itself as readScanFile's failures.
ScanFileResult readHistoryScan(const std::filesystem::path& folder, std::string_view file,
                               SizeMode mode = SizeMode::Disk, ScanProgress* progress = nullptr);

// The index file's name in the folder.
inline constexpr const char* HistoryIndexName = "index";

}  // namespace dunmere
