#include "map/type_colours.h"

#include <unordered_map>

#include "scan/gufi_index.h"

namespace dunmere {
namespace {

// Grey groups are keyed by their folder and ring.
std::uint64_t groupKey(NodeId folder, std::int32_t level) {
    return std::uint64_t(folder) << 8 | static_cast<std::uint8_t>(level);
}

// What the sector of a node (not a group) holds: a folder everything below
// it, a file itself (sizes as the tree holds them: nodeSize is the shown
// measure, nodeAltSize the other one).
TypeTally nodeTally(const Tree& tree, const TypeSums& sums, NodeId id) {
    if (isFolder(tree, id)) return sums.node(tree, id);
    TypeTally tally;
    const std::uint64_t shown = nodeSize(tree, id), other = nodeAltSize(tree, id);
    const bool disk = tree.sizeMode == SizeMode::Disk;
    tally.add(fileCategory(nodeName(tree, id)), disk ? shown : other, disk ? other : shown);
    return tally;
}

// The files directly in `folder`, without the folders beside them.
TypeTally ownFiles(const Tree& tree, const TypeSums& sums, NodeId folder) {
    TypeTally tally = sums.node(tree, folder);
    TypeTally folders;
    for (NodeId child : nodeChildren(tree, folder)) {
        if (isFolder(tree, child)) folders.add(sums.node(tree, child));
    }
    tally.subtract(folders);
    return tally;
}

std::uint8_t typeOf(const TypeTally& tally, SizeMode mode) {
    if (tally.empty()) return NoType;
    const TypeShare top = tally.dominant(mode);
    std::uint8_t type = static_cast<std::uint8_t>(top.category);
    if (top.share < 0.5) type |= PaleType;
    return type;
}

// A node's type, where a folder of an index mostly not read yet has none:
// the few files read in it would otherwise colour bytes of unknown type.
std::uint8_t readType(const Tree& tree, NodeId id, const TypeTally& tally) {
    if (isFolder(tree, id) && totalNotFinal(tree, id) && tally.total(tree.sizeMode) < nodeSize(tree, id) / 2)
        return NoType;
    return typeOf(tally, tree.sizeMode);
}

}  // namespace

std::uint8_t nodeType(const Tree& tree, const TypeSums& sums, NodeId id) {
    if (!validNode(tree, id)) return NoType;
    return readType(tree, id, nodeTally(tree, sums, id));
}

TypeTally segmentTally(const Tree& tree, const TypeSums& sums, NodeId centre, const std::vector<Segment>& segments,
                       std::size_t index) {
    if (index >= segments.size()) return {};
    const Segment& s = segments[index];
    if (!s.grouped) return nodeTally(tree, sums, s.node);
    TypeTally drawn;
    for (const Segment& other : segments) {
        if (other.grouped || other.level != s.level || nodeParent(tree, other.node) != s.node) continue;
        drawn.add(nodeTally(tree, sums, other.node));
    }
    TypeTally tally = s.node == centre && s.level == 1 ? ownFiles(tree, sums, centre) : sums.node(tree, s.node);
    tally.subtract(drawn);
    return tally;
}

std::vector<std::uint8_t> segmentTypes(const Tree& tree, const TypeSums& sums, NodeId centre,
                                       const std::vector<Segment>& segments) {
    std::vector<std::uint8_t> types(segments.size(), NoType);
    // First the sectors of nodes, adding each to the group it sits beside.
    std::unordered_map<std::uint64_t, TypeTally> drawn;
    for (const Segment& s : segments) {
        if (s.grouped) drawn.try_emplace(groupKey(s.node, s.level));
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (s.grouped) continue;
        const TypeTally tally = nodeTally(tree, sums, s.node);
        types[i] = readType(tree, s.node, tally);
        const NodeId parent = nodeParent(tree, s.node);
        if (parent == NoNode) continue;
        const auto group = drawn.find(groupKey(parent, s.level));
        if (group != drawn.end()) group->second.add(tally);
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (!s.grouped) continue;
        TypeTally tally = s.node == centre && s.level == 1 ? ownFiles(tree, sums, centre) : sums.node(tree, s.node);
        tally.subtract(drawn[groupKey(s.node, s.level)]);
        types[i] = typeOf(tally, tree.sizeMode);
    }
    return types;
}

}  // namespace dunmere
