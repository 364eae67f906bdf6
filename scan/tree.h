#pragma once
// The result of one scan and the record the scan worker shares with the
// interface thread while it walks.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace dunmere {

using NodeId = std::uint64_t;
inline constexpr NodeId NoNode = std::numeric_limits<NodeId>::max();
inline constexpr std::uint64_t NoVolume = std::numeric_limits<std::uint64_t>::max();

struct Node {
    std::string name;                 // bytes as listed; node 0: the whole root path
    NodeId parent = NoNode;
    std::vector<NodeId> children;
    std::uint64_t size = 0;           // file: logical size; folder: subtree total after finalizeTree
    std::uint64_t files = 0;          // file: 1; folder: subtree file count after finalizeTree
    bool isDir = false;
    std::uint64_t mountVolume = NoVolume;  // index into Tree::volumes for a mount point of another volume
};

struct Tree {
    std::filesystem::path root;
    std::vector<Node> nodes;
    std::uint64_t errors = 0;
    std::uint64_t skipped = 0;
    bool cancelled = false;
    double seconds = 0.0;
    std::string error;
    VolumeInfo volume;
    std::vector<VolumeInfo> volumes;
    std::uint64_t separateMounts = 0;
};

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
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> livePreview{true};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> folders{0};
    std::mutex mutex;          // guards snapshot only
    ScanSnapshot snapshot;

    // Interface thread, before a worker exists.
    void reset();
    // Interface thread: a full copy of the last published snapshot.
    ScanSnapshot takeSnapshot();
    // Worker thread: replaces the published snapshot.
    void publish(ScanSnapshot&& next);
};

// Path of a node; 0 and NoNode give tree.root.
std::filesystem::path nodePath(const Tree& tree, NodeId id);

// Sibling order: mount points first, then larger size, then name bytes.
bool childBefore(const Tree& tree, NodeId a, NodeId b);

// Sorts every children vector and sums folder sizes and file counts.
void finalizeTree(Tree& tree);

}  // namespace dunmere
