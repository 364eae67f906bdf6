/*
 * Keeps a sorted, non-nested list of hidden node ids, tied to one tree by its serial and node
 * count. Lookups climb a node's ancestors and binary-search each one; sizes add each hidden item
 * once and subtract that sum from a node's size.
 */
#include "scan/hidden.h"

#include <algorithm>

namespace dunmere {

namespace {
const std::vector<NodeId> none;

// True when `folder` is `id` itself or one of its ancestors.
bool within(const Tree& tree, NodeId id, NodeId folder) {
    for (NodeId at = id; at != NoNode; at = nodeParent(tree, at))
        if (at == folder) return true;
    return false;
}
}  // namespace

void HiddenItems::hide(const Tree& tree, NodeId id) {
    if (!matches(tree)) {
        items_.clear();
        serial_ = tree.serial;
        nodes_ = nodeCount(tree);
    }
    if (id == 0 || !validNode(tree, id) || isHidden(tree, id)) return;
    // The new folder now covers these items; dropping them keeps items_ free of nesting.
    std::erase_if(items_, [&](NodeId item) { return within(tree, item, id); });
    items_.insert(std::lower_bound(items_.begin(), items_.end(), id), id);
}

const std::vector<NodeId>& HiddenItems::items(const Tree& tree) const { return matches(tree) ? items_ : none; }

bool HiddenItems::isHidden(const Tree& tree, NodeId id) const {
    if (!matches(tree)) return false;
    for (NodeId at = id; at != NoNode && validNode(tree, at); at = nodeParent(tree, at))
        if (std::binary_search(items_.begin(), items_.end(), at)) return true;
    return false;
}

std::uint64_t HiddenItems::hiddenBelow(const Tree& tree, NodeId folder, SizeMode mode) const {
    if (!matches(tree) || !validNode(tree, folder)) return 0;
    const auto sizeOf = [&](NodeId id) { return mode == SizeMode::Disk ? diskSize(tree, id) : apparentSize(tree, id); };
    // A hidden folder counts whole; nothing hidden can sit below it.
    if (isHidden(tree, folder)) return sizeOf(folder);
    std::uint64_t sum = 0;
    for (const NodeId item : items_)
        if (within(tree, item, folder)) sum = addSaturated(sum, sizeOf(item));
    return sum;
}

std::uint64_t HiddenItems::shownSize(const Tree& tree, NodeId id) const {
    const std::uint64_t size = nodeSize(tree, id);
    const std::uint64_t hidden = hiddenBelow(tree, id, tree.sizeMode);
    // E.g. 100 bytes with 30 hidden shows 70; a hidden node shows 0.
    return hidden >= size ? 0 : size - hidden;
}

}  // namespace dunmere
