#pragma once
// The directory walk: one folder path in, one finished Tree out.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/volumes.h"
#include "scan/scan_progress.h"
#include "scan/tree.h"

namespace dunmere {

// The kernel's mount table of this process.
inline constexpr const char* DefaultMountTable = "/proc/self/mountinfo";

// What a test may watch while a walk runs.
struct ScanHooks {
    // Called on a walker before each folder below the root is opened, with
    // that folder's path; one call at a time.
    std::function<void(const std::filesystem::path&)> beforeFolder;
    // Called whenever a walk whose number of walkers is not fixed weighs
    // adding walkers or parking some, with the share of the walkers' time
    // spent waiting on the file system as measured (0 to 1); returns the
    // share to act on, so that a test can make a warm walk behave as a cold
    // one. While it is set the walk weighs this after every folder instead
    // of every few tens of milliseconds, and on this share alone (not on
    // whether its walkers find work). One call at a time.
    std::function<double(double)> waitShare;
    // Called with the number of walkers allowed to walk each time it
    // changes; one call at a time.
    std::function<void(unsigned)> walkersChanged;
};

struct ScanOptions {
    unsigned workers = 0;  // walking threads; 0: defaultScanWorkers()
    SizeMode measure = SizeMode::Disk;  // what Node::size holds
    // Which folders are mount points of other file systems, read afresh at
    // the start of every walk.
    const char* mountTable = DefaultMountTable;
    // Describes the mounts (model, capacity); nullptr: the inventory is listed here.
    const std::vector<VolumeInfo>* volumes = nullptr;
    const ScanHooks* hooks = nullptr;
    // Names and path patterns to leave out, as du --exclude (scan/exclude.h).
    std::vector<std::string> exclude = {};
};

// Walks `path` depth first, on the calling thread and more as the options
// say, staying on the root's file system; the finished tree does not depend
// on the number of threads. A folder on another device than the root is never
// entered, so the walk stays on its file system even when the mount table
// cannot be read or a file system is mounted while it runs. Failures are
// stored in the Tree, never thrown.
Tree scan(const std::filesystem::path& path, ScanProgress& progress, const ScanOptions& options = {});
// A walk of `path`, a folder below `scannedRoot` (the root of an earlier
// walk), to put back into that walk's tree. The root is reached as `scan`
// reaches a path, every folder below it without following links, and `path`
// must be on the root's file system: when a folder on the way was removed,
// replaced by a link or by a mount since, Tree::error is a
// FailureKind::FolderChanged of `path` and nothing is walked.
Tree rescan(const std::filesystem::path& scannedRoot, const std::filesystem::path& path, ScanProgress& progress,
            const ScanOptions& options = {});

// The number of walking threads a scan uses unless told: the online
// processors, at most 8. It is where the walk starts; while its walkers
// mostly wait on the file system (a cold cache, a network share) it adds
// more, up to scanWorkerCeiling(), and parks them again once they mostly
// compute. ScanOptions::workers fixes the number instead.
unsigned defaultScanWorkers();

// The most walkers a scan whose number is not fixed grows to: four per
// online processor, at least 32 (requests in flight, not processors, bound a
// walk that waits), at most 64. The descriptor limit may allow fewer.
unsigned scanWorkerCeiling();

// Raises the soft limit of open descriptors to the hard limit, so that deep
// trees keep their whole chain of folders open. Returns the soft limit now in
// force. Call once at start-up, before any thread starts.
unsigned long raiseDescriptorLimit();


}  // namespace dunmere
