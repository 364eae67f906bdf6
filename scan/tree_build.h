#pragma once
// Building a tree: nodes added one by one (readers, tests, benchmarks), the
// passes a walk or a reader runs before the tree is read (hard links,
// finalizing), and the switch of the measure it shows.
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

// Building a tree by hand (tests, benchmarks, readers): add nodes parent
// first, then call finalizeTree, which orders the children and sums folders.
struct NewNode {
    std::string_view name = {};
    bool isDir = false;
    std::uint64_t size = 0;     // shown measure; a folder: its own size before the sums
    std::uint64_t altSize = 0;  // the other measure
    bool hardLink = false;
    bool readError = false;
    bool unloaded = false;  // Node::UnloadedFlag; give its subtree's totals in size, altSize and files
    std::uint32_t links = 1;
    std::uint64_t mountVolume = NoVolume;
    std::uint32_t modified = 0;  // a file's mtime, Unix seconds (keptModified)
    std::uint8_t subvolume = 0;  // SubvolumeKind bits of a subvolume's root folder
    // Files below a folder when the caller gives its totals itself (a tree that
    // is not finalized); AutoFiles: 1 for a file, 0 for a folder.
    std::uint64_t files = AutoFiles;
    static constexpr std::uint64_t AutoFiles = std::numeric_limits<std::uint64_t>::max();
};
// Adds a node below `parent` (NoNode for the first node, the root, whose name
// is the whole root path) and returns its id; ids stay as they are through
// finalizeTree. A parent not added yet leaves the node in no folder.
NodeId addNode(Tree& tree, NodeId parent, const NewNode& node);
// The same with the usual fields spelled out; `extra` gives the rest.
inline NodeId addNode(Tree& tree, NodeId parent, std::string_view name, bool isDir, std::uint64_t size,
                      std::uint64_t altSize, NewNode extra = {}) {
    extra.name = name;
    extra.isDir = isDir;
    extra.size = size;
    extra.altSize = altSize;
    return addNode(tree, parent, extra);
}

// The file count addNode was given for the folder `id` (NewNode::files) of a
// tree not finalized yet; 0 for a folder given none, and for every folder once
// the tree is finalized: nodeFiles has the sums then.
std::uint64_t givenFiles(const Tree& tree, NodeId id);

// Switches the shown measure: swaps size and altSize of every node and re-sorts
// every folder's children for the new measure. No rescan.
void setSizeMode(Tree& tree, SizeMode mode);

// The same switch in two steps, so that a large tree is never copied for it
// nor held still while it is sorted: siblingOrderFor works out the sibling
// order `tree` would have in `mode` (Tree::order) without changing it, so a
// worker may run it while the tree is on display (nothing may change the tree
// meanwhile); switchSizeMode then makes the switch with that order, swapping
// the two sizes of every node and sorting nothing. False from siblingOrderFor
// for a tree not laid out in runs yet: setSizeMode does that.
bool siblingOrderFor(const Tree& tree, SizeMode mode, std::vector<NodeId>& order, unsigned threads);
void switchSizeMode(Tree& tree, SizeMode mode, std::vector<NodeId> order);

// Counts each linked file once: in every group of names with the same dev and
// inode, the name whose full path is smallest in byte order keeps the sizes and
// every other name gets 0 in both measures. Adds the zeroed names to
// tree.hardLinks. Call on leaf sizes, before finalizeTree. The names, with the
// sizes they had, are kept in tree.linkNames.
void resolveHardLinks(Tree& tree, std::vector<HardLinkName> names);

// Lays out every folder's children in sibling order and sums folder sizes
// (both measures) and file counts; every sum saturates at the maximum. A
// walked tree (runLayout) has its nodes moved within each folder's run, so its
// ids change, and everything that names nodes (folders, mounts, links,
// linkNames, tallies) follows; a tree built by addNode keeps its ids and gets a
// Tree::order. `threads` share the sorting (the result does not depend on it).
void finalizeTree(Tree& tree, unsigned threads = 1);

}  // namespace dunmere
