#pragma once
// What changed between two scans of a folder: each entry of the current tree
// matched to the entry at the same path bytes below the compared folder in a
// baseline (an earlier scan), in both measures. An entry that was renamed or
// moved is removed at its old path and new at its new one: matching by
// content would need inodes, which a scan file from elsewhere may not carry,
// and the user reads the map by path anyway.
//
// A file and a folder of the same name are different entries (the one went,
// the other came), so a folder's removed children are never hidden behind a
// file that took its name. A folder of either tree whose entries were not
// loaded (Node::UnloadedFlag) is compared as a whole; the entries below it on
// the other side are left out of the comparison.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

// The folder the comparison covers in each tree: the shown folder of the
// current tree when the baseline holds its path, or else the baseline's root
// when it lies inside the shown folder. NoNode in both when neither holds
// the other. Paths are compared by their bytes, component by component.
struct CommonPart {
    NodeId current = NoNode;
    NodeId baseline = NoNode;
    bool found() const { return current != NoNode && baseline != NoNode; }
};
CommonPart commonPart(const Tree& current, NodeId shown, const Tree& baseline);

// A baseline's entries directly inside one current folder that the current
// tree no longer has, with what they held.
struct RemovedTally {
    NodeId folder = NoNode;     // in the current tree
    std::uint64_t items = 0;    // entries directly inside the folder
    std::uint64_t files = 0;    // files they were or held
    std::uint64_t disk = 0;     // saturated
    std::uint64_t apparent = 0;
    std::uint64_t bytes(SizeMode mode) const { return mode == SizeMode::Disk ? disk : apparent; }
};

// The result, built by compareTrees and read with the functions below. About
// 4 bytes per entry of the current tree, plus a few per removed entry; it
// points into neither tree, and stays valid while their nodes keep their ids
// (a switch of the shown measure keeps them).
struct TreeComparison {
    bool stopped = false;  // the stop flag was raised: nothing below is usable
    CommonPart part;
    std::uint64_t currentSerial = 0;
    std::uint64_t baselineSerial = 0;
    // Per current node: the matching baseline node, or NoNode (new, or not
    // compared; `compared` tells which).
    std::vector<NodeId> baselineOf;
    // A bit per current node: it lies in the compared part and is either
    // matched or new.
    std::vector<std::uint64_t> compared;
    // Baseline entries with no current match whose parent was matched, as
    // (current folder, baseline entry), by folder and then by baseline id.
    std::vector<std::pair<NodeId, NodeId>> removed;
    std::vector<RemovedTally> removedTallies;  // by folder
    // A file with several names is counted once, at one of them, in each
    // tree. When the current tree counts it at a name the baseline counted
    // as an extra one (its other name was removed, say), the baseline is
    // read as if it had counted the file there too: a folder that kept its
    // name then shows no change, as du -s of it finds, and the removed name
    // shows what removing it gave back (nothing). The baseline nodes whose
    // sizes that moves, with their sizes so read, by id.
    struct BaselineSizes {
        NodeId id = NoNode;
        std::uint64_t disk = 0, apparent = 0;
    };
    std::vector<BaselineSizes> baselineMoved;
    // Counts over the compared part.
    std::uint64_t matchedEntries = 0;
    std::uint64_t changedEntries = 0;  // matched, with another size in either measure
    std::uint64_t newEntries = 0;      // every entry of every new subtree
    std::uint64_t removedEntries = 0;  // every entry of every removed subtree

    // Memory held, for figures.
    std::size_t memoryBytes() const;
    // Whether this was made from these two trees.
    bool matches(const Tree& current, const Tree& baseline) const {
        return currentSerial == current.serial && baselineSerial == baseline.serial &&
               baselineOf.size() == nodeCount(current);
    }
};

// Compares the part `part` of the two trees (both finished). Runs in one pass
// over both parts; a long one on large trees, so meant for a worker: it looks
// at `stop` (may be null) every few thousand entries and returns with
// `stopped` set when it is raised.
TreeComparison compareTrees(const Tree& current, const Tree& baseline, CommonPart part,
                            const std::atomic<bool>* stop = nullptr);
// The whole of both trees when the baseline has the same root (or the common
// part otherwise, as commonPart(current, 0, baseline)).
TreeComparison compareTrees(const Tree& current, const Tree& baseline, const std::atomic<bool>* stop = nullptr);

// One current node against the baseline.
enum class ChangeState : std::uint8_t {
    NotCompared,  // outside the compared part, or below a folder compared as a whole
    New,          // no entry at its path in the baseline (or one of the other kind)
    Matched,
};
struct NodeChange {
    ChangeState state = ChangeState::NotCompared;
    NodeId baseline = NoNode;
    std::uint64_t oldDisk = 0, oldApparent = 0;  // 0 unless Matched
    std::uint64_t newDisk = 0, newApparent = 0;
    std::uint64_t oldBytes(SizeMode mode) const { return mode == SizeMode::Disk ? oldDisk : oldApparent; }
    std::uint64_t newBytes(SizeMode mode) const { return mode == SizeMode::Disk ? newDisk : newApparent; }
};
NodeChange nodeChange(const TreeComparison& comparison, const Tree& current, const Tree& baseline, NodeId id);

// The removed entries directly inside a current folder (baseline ids), and
// their tally (items 0 when none).
std::vector<NodeId> removedIn(const TreeComparison& comparison, NodeId folder);
RemovedTally removedTally(const TreeComparison& comparison, NodeId folder);

// A signed difference held as its size and sign, so that no pair of sizes,
// however large, overflows it.
struct SizeDelta {
    std::uint64_t bytes = 0;
    bool negative = false;
};
inline SizeDelta sizeDelta(std::uint64_t before, std::uint64_t after) {
    return after >= before ? SizeDelta{after - before, false} : SizeDelta{before - after, true};
}

// One row of a list of changes: a current node (NoNode for a removed entry)
// and its baseline counterpart (NoNode for a new one), both measures.
struct ChangeRow {
    NodeId current = NoNode;
    NodeId baseline = NoNode;
    std::uint64_t oldDisk = 0, oldApparent = 0;
    std::uint64_t newDisk = 0, newApparent = 0;
    bool isDir = false;
    std::uint64_t oldBytes(SizeMode mode) const { return mode == SizeMode::Disk ? oldDisk : oldApparent; }
    std::uint64_t newBytes(SizeMode mode) const { return mode == SizeMode::Disk ? newDisk : newApparent; }
    SizeDelta delta(SizeMode mode) const { return sizeDelta(oldBytes(mode), newBytes(mode)); }
};

enum class ChangeDirection : std::uint8_t {
    Grew,             // matched entries that grew, and new entries
    ShrankOrRemoved,  // matched entries that shrank, and removed entries
    Either,
};

struct ChangeList {
    bool stopped = false;
    std::vector<ChangeRow> rows;  // largest change first
};

// The entries (folders and files, at any depth, those inside a new folder
// too; a removed folder stands for all it held) whose size in `mode` changed in `direction`, the
// `limit` largest changes first; ties go by current id, then baseline id.
// Entries with no change are never listed. Looks at `stop` as compareTrees
// does.
ChangeList largestChanges(const TreeComparison& comparison, const Tree& current, const Tree& baseline, SizeMode mode,
                          ChangeDirection direction, std::size_t limit, const std::atomic<bool>* stop = nullptr);

// Path of a node below `top` (an ancestor, or the node itself: ""), its names
// joined by '/', as bytes.
std::string relativePath(const Tree& tree, NodeId top, NodeId id);

}  // namespace dunmere
