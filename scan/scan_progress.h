#pragma once
// The record a walk or a reader shares with the interface thread while it
// runs: counters, the stop request, and snapshots of the root's entries for
// the live preview.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace dunmere {

enum class ScanStatus : std::int32_t {
    Pending = 0,
    Scanning = 1,
    Complete = 2,
    AccessError = 3,
    OtherFileSystem = 4,
};

struct RootEntry {
    std::string name;        // empty for the root-files bucket
    std::uint64_t size = 0;
    std::uint64_t files = 0;
    bool isDir = false;
    ScanStatus status = ScanStatus::Pending;
};

struct ScanSnapshot {
    std::filesystem::path root;
    VolumeInfo volume;
    std::vector<RootEntry> entries;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t folders = 0;
    bool valid = false;
};

struct ScanProgress {
    // The flags are read for every entry by every walker and the counters
    // written by all of them: on one cache line, each write would make every
    // walker's next read of the flags a miss.
    alignas(64) std::atomic<bool> stopRequested{false};
    std::atomic<bool> livePreview{true};
    alignas(64) std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> folders{0};
    alignas(64) std::mutex mutex;  // guards snapshot only
    ScanSnapshot snapshot;

    // Interface thread, before a worker exists.
    void reset();
    // Interface thread: a full copy of the last published snapshot.
    ScanSnapshot takeSnapshot();
    // Worker thread: replaces the published snapshot.
    void publish(ScanSnapshot&& next);
};

}  // namespace dunmere
