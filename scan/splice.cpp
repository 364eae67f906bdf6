#include "scan/splice.h"
#include "scan/tree_build.h"
#include "scan/tree_storage.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace dunmere {

namespace {

std::uint64_t subtractClamped(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A finalized folder holds its subtree's total; rebuilding needs what it holds
// itself (its own inode and the entries no node stands for).
void ownSizes(const Tree& tree, NodeId id, std::uint64_t& shown, std::uint64_t& other) {
    shown = nodeSize(tree, id);
    other = nodeAltSize(tree, id);
    if (!isFolder(tree, id)) return;
    for (NodeId child : nodeChildren(tree, id)) {
        shown = subtractClamped(shown, nodeSize(tree, child));
        other = subtractClamped(other, nodeAltSize(tree, child));
    }
}

bool isBelowOrAt(const Tree& tree, NodeId id, NodeId ancestor) {
    for (NodeId at = id; at != NoNode; at = nodeParent(tree, at))
        if (at == ancestor) return true;
    return false;
}

struct LinkSizes {
    std::uint64_t disk = 0;
    std::uint64_t apparent = 0;
};

// Copies the subtree of `from` at `source` below `parent` of `to`, parents
// before children; fills `map` (ids of `from` -> ids of `to`) when given.
// `skip`: a folder whose subtree is left out (its node is still copied).
template <typename OnNode>
void copySubtree(const Tree& from, NodeId source, Tree& to, NodeId parent, std::string_view rootName,
                 const std::vector<std::uint64_t>& volumeMap, const std::unordered_map<NodeId, LinkSizes>& links,
                 OnNode&& onNode) {
    std::vector<std::pair<NodeId, NodeId>> stack;  // (node of from, parent in to)
    stack.emplace_back(source, parent);
    bool first = true;
    while (!stack.empty()) {
        const auto [id, into] = stack.back();
        stack.pop_back();
        NewNode node;
        node.name = first ? rootName : nodeName(from, id);
        first = false;
        node.isDir = isFolder(from, id);
        ownSizes(from, id, node.size, node.altSize);
        if (const auto link = links.find(id); link != links.end()) {
            const bool disk = from.sizeMode == SizeMode::Disk;
            node.size = disk ? link->second.disk : link->second.apparent;
            node.altSize = disk ? link->second.apparent : link->second.disk;
        }
        node.hardLink = isHardLink(from, id);
        node.readError = hasReadError(from, id);
        node.links = nodeLinks(from, id);
        const std::uint64_t volume = nodeMountVolume(from, id);
        node.mountVolume = volume < volumeMap.size() ? volumeMap[volume] : NoVolume;
        node.subvolume = nodeSubvolume(from, id);
        const NodeId made = addNode(to, into, node);
        if (!onNode(id, made)) continue;
        const ChildRange children = nodeChildren(from, id);
        for (std::size_t i = children.size(); i-- > 0;) stack.emplace_back(children[i], made);
    }
}

}  // namespace

bool spliceSubtree(const Tree& old, NodeId at, Tree fresh, SplicedTree& out) {
    if (at == 0 || !validNode(old, at) || !isFolder(old, at) || nodeCount(fresh) == 0 || fresh.cancelled ||
        fresh.error)
        return false;
    setSizeMode(fresh, old.sizeMode);

    out = SplicedTree{};
    Tree& tree = out.tree;
    tree.root = old.root;
    tree.volume = old.volume;
    tree.volumes = old.volumes;
    tree.sizeMode = old.sizeMode;
    tree.seconds = fresh.seconds;
    tree.warning = old.warning ? old.warning : fresh.warning;

    // The fresh walk's volumes joined to the old list (the same mount twice is one entry).
    std::vector<std::uint64_t> oldVolumes(old.volumes.size());
    for (std::size_t i = 0; i < oldVolumes.size(); ++i) oldVolumes[i] = i;
    std::vector<std::uint64_t> freshVolumes(fresh.volumes.size());
    for (std::size_t i = 0; i < fresh.volumes.size(); ++i) {
        const VolumeInfo& v = fresh.volumes[i];
        const auto same = std::find_if(tree.volumes.begin(), tree.volumes.end(), [&v](const VolumeInfo& known) {
            return known.root == v.root && known.device == v.device;
        });
        if (same != tree.volumes.end()) {
            freshVolumes[i] = static_cast<std::uint64_t>(same - tree.volumes.begin());
        } else {
            freshVolumes[i] = tree.volumes.size();
            tree.volumes.push_back(v);
        }
    }

    // Linked names get back the sizes they had before their owner was chosen;
    // resolveHardLinks chooses again over both sets of names.
    std::unordered_map<NodeId, LinkSizes> oldLinks, freshLinks;
    for (const HardLinkName& name : old.linkNames) oldLinks[name.id] = LinkSizes{name.disk, name.apparent};
    for (const HardLinkName& name : fresh.linkNames) freshLinks[name.id] = LinkSizes{name.disk, name.apparent};

    out.remap.assign(nodeCount(old), NoNode);
    std::vector<NodeId> freshMap(nodeCount(fresh), NoNode);
    std::uint64_t oldMounts = 0;
    copySubtree(old, 0, tree, NoNode, nodeName(old, 0), oldVolumes, oldLinks, [&](NodeId id, NodeId made) {
        out.remap[id] = made;
        if (id != at) return true;
        // The rescanned folder: its old contents are dropped and the fresh walk's put below it.
        out.at = made;
        const ChildRange children = nodeChildren(fresh, 0);
        for (NodeId child : children)
            copySubtree(fresh, child, tree, made, nodeName(fresh, child), freshVolumes, freshLinks,
                        [&](NodeId f, NodeId m) {
                            freshMap[f] = m;
                            return true;
                        });
        return false;
    });
    if (out.at == NoNode) return false;
    out.oldAt = at;
    // The folder's own size, flags and error come from the fresh walk.
    {
        std::uint64_t shown = 0, other = 0;
        ownSizes(fresh, 0, shown, other);
        treeNodes(tree)[out.at].size = shown;
        treeNodes(tree)[out.at].altSize = other;
        treeNodes(tree)[out.at].set(Node::ReadErrorFlag, hasReadError(fresh, 0));
        freshMap[0] = out.at;
    }

    // Counts: the old folder's share out, the fresh walk's in.
    tree.errors = old.errors;
    tree.skipped = old.skipped;
    for (const FolderTally& tally : old.tallies) {
        if (tally.id < nodeCount(old) && isBelowOrAt(old, tally.id, at)) {
            tree.errors = subtractClamped(tree.errors, tally.errors);
            tree.skipped = subtractClamped(tree.skipped, tally.skipped);
        } else if (tally.id < out.remap.size() && out.remap[tally.id] != NoNode) {
            tree.tallies.push_back(FolderTally{out.remap[tally.id], tally.errors, tally.skipped});
        }
    }
    for (const FolderTally& tally : fresh.tallies) {
        if (tally.id >= freshMap.size() || freshMap[tally.id] == NoNode) continue;
        tree.tallies.push_back(FolderTally{freshMap[tally.id], tally.errors, tally.skipped});
    }
    tree.errors = addSaturated(tree.errors, fresh.errors);
    tree.skipped = addSaturated(tree.skipped, fresh.skipped);
    for (NodeId id = 0; id < nodeCount(old); ++id)
        if (isMountPoint(old, id) && out.remap[id] != NoNode) ++oldMounts;
    tree.separateMounts = addSaturated(oldMounts, fresh.separateMounts);

    std::vector<HardLinkName> names;
    names.reserve(old.linkNames.size() + fresh.linkNames.size());
    for (HardLinkName name : old.linkNames) {
        if (name.id >= out.remap.size() || out.remap[name.id] == NoNode) continue;
        name.id = out.remap[name.id];
        names.push_back(name);
    }
    for (HardLinkName name : fresh.linkNames) {
        if (name.id >= freshMap.size() || freshMap[name.id] == NoNode) continue;
        name.id = freshMap[name.id];
        names.push_back(name);
    }
    resolveHardLinks(tree, std::move(names));
    finalizeTree(tree);
    return true;
}

NodeId splicedId(const Tree& old, NodeId oldAt, const SplicedTree& spliced, NodeId id) {
    if (id == NoNode || id >= spliced.remap.size()) return NoNode;
    if (spliced.remap[id] != NoNode) return spliced.remap[id];
    // Below the rescanned folder: follow the names down from it.
    std::vector<NodeId> chain;
    for (NodeId at = id; at != oldAt && at != NoNode; at = nodeParent(old, at)) chain.push_back(at);
    NodeId found = spliced.at;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string_view name = nodeName(old, *it);
        NodeId next = NoNode;
        for (NodeId child : nodeChildren(spliced.tree, found))
            if (nodeName(spliced.tree, child) == name) {
                next = child;
                break;
            }
        if (next == NoNode) break;
        found = next;
    }
    return found;
}

}  // namespace dunmere
