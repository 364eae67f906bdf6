#pragma once
// What a file or folder really holds on a file system that shares data
// between files (reflinks, snapshots) or stores it compressed: a pass over
// the extent maps of a finished tree's files, run after the map is shown.
#include <atomic>
#include <cstdint>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

// The live record of one pass, shared with whoever shows its progress and
// may stop it.
struct ExtentProgress {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> filesDone{0};
    std::atomic<std::uint64_t> filesTotal{0};
};

struct ExtentOptions {
    unsigned workers = 0;  // 0: two per processor, from four to eight
    // Read the on-disk length of compressed btrfs extents through the tree
    // search, which only root may use; off, they count uncompressed.
    bool compressedOnDisk = true;
    // A file with more extents than this is not mapped (its figures are
    // not known): a file written with a hole every block could otherwise
    // take all the memory there is. A worker holds a file's map at 32 bytes
    // an extent, so 32 MiB at most each.
    std::size_t extentLimit = std::size_t(1) << 20;
};

// The figures, by node id, for one tree. Every vector is empty unless `ran`.
struct ExtentFigures {
    bool ran = false;        // the file system can share or compress data, and the pass ran
    bool complete = false;   // it went through every file (not stopped)
    // The tree is a whole file system (its mount root, every subvolume in
    // it), so an extent all of whose references lie in a folder is freed
    // with it. Otherwise `freed` counts unshared extents only: at least.
    bool freedExact = false;
    // Compressed extents count their length on disk in `once` and `freed`;
    // otherwise (not root) their uncompressed length.
    bool compressedOnDisk = true;
    std::uint64_t treeSerial = 0;
    std::uint64_t sharedReferences = 0;  // kept in memory while the pass ran
    std::uint64_t unknownFiles = 0;      // files whose extents could not be read as they were scanned
    std::vector<std::uint64_t> referenced;  // the length of every extent of the files, summed
    std::vector<std::uint64_t> once;        // distinct extents referenced below, each counted once
    std::vector<std::uint64_t> freed;       // extents referenced nowhere else
    std::vector<std::uint64_t> compressed;  // length (uncompressed) of compressed extents
    std::vector<std::uint64_t> shared;      // length of extents flagged shared
    // 1: some file at or below the node could not be read, or the pass was
    // stopped before it: the node's figures are not known.
    std::vector<std::uint8_t> unknown;

    bool known(NodeId id) const { return ran && complete && id < unknown.size() && !unknown[id]; }
};

// Whether the pass applies to the tree: its root is on btrfs or XFS. Never
// on ext4, tmpfs and the like, whose figures stay those of the walk.
bool extentsApply(const Tree& tree);

// Maps every regular file of `tree` on worker threads and sums the figures
// up the tree. Runs off the interface thread; `progress.stop` ends it early
// (the figures then are not known). The tree must stay as it is meanwhile.
ExtentFigures readExtentFigures(const Tree& tree, ExtentProgress& progress, const ExtentOptions& options = {});

}  // namespace dunmere
