#pragma once
// Items the user hid from the map until the program closes: the map and the
// totals leave them out, and say how many and how large they are. Nothing on
// disk changes. Kept by node id for one tree; another tree (a new scan, a
// rescan spliced in) starts with none (matches() is false).
#include <cstdint>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

class HiddenItems {
public:
    // Hides `id` (not the root; nothing for an id the tree does not have).
    // An item inside one already hidden adds nothing; hiding a folder takes
    // in the items hidden below it. Another tree's items are forgotten first.
    void hide(const Tree& tree, NodeId id);
    void showAll() { items_.clear(); }
    bool matches(const Tree& tree) const { return serial_ == tree.serial && nodes_ == nodeCount(tree); }

    // The hidden items of `tree` (none when they belong to another), by id.
    const std::vector<NodeId>& items(const Tree& tree) const;
    std::size_t count(const Tree& tree) const { return items(tree).size(); }
    // `id` or a folder above it is hidden.
    bool isHidden(const Tree& tree, NodeId id) const;
    // The bytes of the hidden items at or below `folder`, in `mode`.
    std::uint64_t hiddenBelow(const Tree& tree, NodeId folder, SizeMode mode) const;
    // A node's size in the tree's measure without what is hidden in it (0 for a hidden node).
    std::uint64_t shownSize(const Tree& tree, NodeId id) const;

private:
    std::uint64_t serial_ = 0;
    std::size_t nodes_ = 0;
    std::vector<NodeId> items_;  // sorted; none inside another
};

}  // namespace dunmere
