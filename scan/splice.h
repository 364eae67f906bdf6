#pragma once
// A rescan of one folder put back into the tree it came from.
#include <vector>

#include "scan/tree.h"

namespace dunmere {

struct SplicedTree {
    Tree tree;
    // Old id -> new id for every node outside the replaced folder; NoNode for
    // the nodes below it, which the new listing replaced.
    std::vector<NodeId> remap;
    NodeId at = NoNode;     // the rescanned folder in the new tree
    NodeId oldAt = NoNode;  // the same folder in the old tree
};

// Replaces the folder `at` of `old` (any folder but node 0) with `fresh`, a
// finished walk of the same folder. Every ancestor's totals, the error, skip,
// mount and hard-link counts are recomputed; a file linked from inside and
// outside the folder is counted once, by the same rule as a full walk. `fresh`
// is converted to the measure `old` shows. False when `at` is not a folder
// below the root or `fresh` holds no finished walk.
bool spliceSubtree(const Tree& old, NodeId at, Tree fresh, SplicedTree& out);

// Where an id of `old` went: its new id, or for a node below the rescanned
// folder the node of the same path in the new tree, or the nearest ancestor
// that still exists.
NodeId splicedId(const Tree& old, NodeId oldAt, const SplicedTree& spliced, NodeId id);

}  // namespace dunmere
