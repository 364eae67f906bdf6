#include "scan/tree.h"

#include <algorithm>
#include <utility>

namespace dunmere {

void ScanProgress::reset() {
    stopRequested.store(false);
    files.store(0);
    bytes.store(0);
    folders.store(0);
    ScanSnapshot empty;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::swap(snapshot, empty);
    }
    // The previous snapshot is destroyed here, outside the lock.
}

ScanSnapshot ScanProgress::takeSnapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return snapshot;
}

void ScanProgress::publish(ScanSnapshot&& next) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::swap(snapshot, next);
    }
    // `next` now holds the old snapshot; it is freed after the lock is released
    // so the interface thread never waits for a deallocation.
}

NodeId addNode(Tree& tree, NodeId parent, const NewNode& in) {
    const NodeId id = tree.nodes.size();
    Node node;
    node.name = std::string(in.name);
    node.parent = tree.nodes.empty() ? NoNode : parent;
    node.isDir = in.isDir;
    node.size = in.size;
    node.altSize = in.altSize;
    node.files = in.files != NewNode::AutoFiles ? in.files : in.isDir ? 0 : 1;
    node.hardLink = in.hardLink;
    node.readError = in.readError;
    node.links = in.links;
    node.mountVolume = in.mountVolume;
    tree.nodes.push_back(std::move(node));
    if (id != 0 && parent < id) tree.nodes[parent].children.push_back(id);
    return id;
}

std::filesystem::path nodePath(const Tree& tree, NodeId id) {
    if (id == 0 || id == NoNode || id >= tree.nodes.size()) return tree.root;
    std::vector<NodeId> chain;
    for (NodeId at = id; at != 0 && at != NoNode; at = tree.nodes[at].parent) chain.push_back(at);
    std::filesystem::path result = tree.root;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) result /= tree.nodes[*it].name;
    return result;
}

bool childBefore(const Tree& tree, NodeId a, NodeId b) {
    const Node& x = tree.nodes[a];
    const Node& y = tree.nodes[b];
    const bool mountX = x.mountVolume != NoVolume;
    const bool mountY = y.mountVolume != NoVolume;
    if (mountX != mountY) return mountX;
    if (x.size != y.size) return x.size > y.size;
    // std::char_traits<char> compares as unsigned bytes, then the shorter name first.
    return x.name.compare(y.name) < 0;
}

namespace {

// Sorting a large folder by childBefore reads two scattered nodes and often
// compares two names per step. Large folders are sorted on compact keys
// instead: the mount flag, the size, and the first eight bytes of the name as
// a big-endian number (names hold no NUL, so zero padding orders a prefix
// before its extensions); only keys that tie on all three look at the names.
struct SortKey {
    std::uint64_t size;
    std::uint64_t prefix;
    NodeId id;
    bool mount;
};

std::uint64_t namePrefix(const std::string& name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return prefix;
}

constexpr std::size_t KeyedSortFrom = 64;

void sortChildren(Tree& tree, std::vector<NodeId>& children, std::vector<SortKey>& keys) {
    if (children.size() < 2) return;
    if (children.size() < KeyedSortFrom) {
        std::sort(children.begin(), children.end(),
                  [&tree](NodeId a, NodeId b) { return childBefore(tree, a, b); });
        return;
    }
    keys.clear();
    keys.reserve(children.size());
    for (NodeId id : children) {
        const Node& node = tree.nodes[id];
        keys.push_back(SortKey{node.size, namePrefix(node.name), id, node.mountVolume != NoVolume});
    }
    std::sort(keys.begin(), keys.end(), [&tree](const SortKey& a, const SortKey& b) {
        if (a.mount != b.mount) return a.mount;
        if (a.size != b.size) return a.size > b.size;
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return tree.nodes[a.id].name.compare(tree.nodes[b.id].name) < 0;
    });
    for (std::size_t i = 0; i < keys.size(); ++i) children[i] = keys[i].id;
}

}  // namespace

void finalizeTree(Tree& tree) {
    std::vector<SortKey> keys;
    for (std::size_t i = tree.nodes.size(); i-- > 0;) {
        Node& node = tree.nodes[i];
        sortChildren(tree, node.children, keys);
        if (node.parent < i) {  // every parent precedes its children; anything else is not summed
            Node& parent = tree.nodes[node.parent];
            parent.size = addSaturated(parent.size, node.size);
            parent.altSize = addSaturated(parent.altSize, node.altSize);
            parent.files = addSaturated(parent.files, node.files);
        }
    }
}

namespace {

// Path of a node as bytes, for comparing names in byte order.
std::string pathBytes(const Tree& tree, NodeId id) {
    std::vector<NodeId> chain;
    for (NodeId at = id; at != 0 && at != NoNode && at < tree.nodes.size(); at = tree.nodes[at].parent)
        chain.push_back(at);
    std::string result = tree.nodes.empty() ? std::string() : tree.nodes[0].name;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        result += '/';
        result += tree.nodes[*it].name;
    }
    return result;
}

}  // namespace

void resolveHardLinks(Tree& tree, std::vector<HardLinkName> names) {
    std::sort(names.begin(), names.end(), [](const HardLinkName& a, const HardLinkName& b) {
        if (a.dev != b.dev) return a.dev < b.dev;
        if (a.ino != b.ino) return a.ino < b.ino;
        return a.id < b.id;
    });
    for (HardLinkName& name : names) {
        name.disk = diskSize(tree, name.id);
        name.apparent = apparentSize(tree, name.id);
    }
    for (std::size_t first = 0; first < names.size();) {
        std::size_t end = first + 1;
        while (end < names.size() && names[end].dev == names[first].dev && names[end].ino == names[first].ino) ++end;
        if (end - first > 1) {
            std::size_t owner = first;
            std::string best = pathBytes(tree, names[first].id);
            for (std::size_t i = first + 1; i < end; ++i) {
                std::string candidate = pathBytes(tree, names[i].id);
                if (candidate < best) {
                    best = std::move(candidate);
                    owner = i;
                }
            }
            for (std::size_t i = first; i < end; ++i) {
                if (i == owner || names[i].id >= tree.nodes.size()) continue;
                Node& node = tree.nodes[names[i].id];
                node.size = 0;
                node.altSize = 0;
                ++tree.hardLinks;
            }
        }
        first = end;
    }
    tree.linkNames = std::move(names);
}

std::uint64_t diskSize(const Tree& tree, NodeId id) {
    if (id >= tree.nodes.size()) return 0;
    const Node& node = tree.nodes[id];
    return tree.sizeMode == SizeMode::Disk ? node.size : node.altSize;
}

std::uint64_t apparentSize(const Tree& tree, NodeId id) {
    if (id >= tree.nodes.size()) return 0;
    const Node& node = tree.nodes[id];
    return tree.sizeMode == SizeMode::Apparent ? node.size : node.altSize;
}

void setSizeMode(Tree& tree, SizeMode mode) {
    if (tree.sizeMode == mode) return;
    tree.sizeMode = mode;
    for (Node& node : tree.nodes) std::swap(node.size, node.altSize);
    // The switch runs on the interface thread: a folder whose order the new
    // measure keeps (most small ones) is only checked, not sorted.
    std::vector<SortKey> keys;
    const auto before = [&tree](NodeId a, NodeId b) { return childBefore(tree, a, b); };
    for (Node& node : tree.nodes) {
        if (node.children.size() < 2 || std::is_sorted(node.children.begin(), node.children.end(), before)) continue;
        sortChildren(tree, node.children, keys);
    }
}

}  // namespace dunmere
