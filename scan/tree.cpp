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

void finalizeTree(Tree& tree) {
    for (std::size_t i = tree.nodes.size(); i-- > 0;) {
        Node& node = tree.nodes[i];
        if (node.children.size() > 1) {
            std::sort(node.children.begin(), node.children.end(),
                      [&tree](NodeId a, NodeId b) { return childBefore(tree, a, b); });
        }
        if (node.parent != NoNode) {
            Node& parent = tree.nodes[node.parent];
            parent.size += node.size;
            parent.files += node.files;
        }
    }
}

}  // namespace dunmere
