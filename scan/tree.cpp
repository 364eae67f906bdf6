#include "scan/tree.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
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

std::uint64_t NameArena::add(Cursor& cursor, std::string_view name) {
    unsigned char prefix[10];
    std::size_t prefixLength = 0;
    for (std::size_t n = name.size();; n >>= 7) {
        prefix[prefixLength++] = static_cast<unsigned char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
        if (n < 0x80) break;
    }
    const std::size_t needed = prefixLength + name.size();
    if (cursor.end - cursor.pos < needed || cursor.end == 0) {
        // A new chunk: small ones first (a tree of a few names stays small),
        // doubling up to 1 MiB; a name longer than that gets one of its own size.
        std::lock_guard<std::mutex> lock(mutex_);
        if (chunks_ >= MaxChunks) throw std::length_error("too many names");
        const std::size_t grown = sizes_.empty() ? 4096 : std::min(ChunkSize, 2 * sizes_.back());
        const std::size_t size = std::max(grown, needed);
        auto& page = pages_[chunks_ / PageChunks];
        if (!page) page.reset(new std::unique_ptr<char[]>[PageChunks]);
        page[chunks_ % PageChunks].reset(new char[size]);
        cursor.chunk = chunks_++;
        cursor.pos = 0;
        cursor.end = std::min(size, ChunkSize);  // positions stay below 2^20
        sizes_.push_back(size);
    }
    char* at = pages_[cursor.chunk / PageChunks][cursor.chunk % PageChunks].get() + cursor.pos;
    std::memcpy(at, prefix, prefixLength);
    if (!name.empty()) std::memcpy(at + prefixLength, name.data(), name.size());
    const std::uint64_t offset = cursor.chunk << ChunkShift | cursor.pos;
    cursor.pos = needed > cursor.end - cursor.pos ? cursor.end : cursor.pos + needed;
    return offset;
}

std::size_t NameArena::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (std::size_t size : sizes_) total += size;
    return total;
}

NodeId addNode(Tree& tree, NodeId parent, const NewNode& in) {
    if (tree.nodes.size() >= MaxNodes) throw std::length_error(TooManyEntriesText);
    const auto id = static_cast<NodeId>(tree.nodes.size());
    Node node;
    node.setNameOffset(tree.names->add(tree.nameCursor, in.name));
    node.parent = tree.nodes.empty() ? NoNode : parent;
    node.set(Node::FolderFlag, in.isDir);
    node.size = in.size;
    node.altSize = in.altSize;
    if (in.isDir)
        node.count = in.files != NewNode::AutoFiles
                         ? static_cast<std::uint32_t>(std::min<std::uint64_t>(in.files, UINT32_MAX))
                         : 0;
    else
        node.setLinks(in.links);
    node.set(Node::HardLinkFlag, in.hardLink);
    node.set(Node::ReadErrorFlag, in.readError);
    node.setMountVolume(in.mountVolume);
    tree.nodes.push_back(node);
    // Until it is finalized, a tree built here keeps its children in lists of their own.
    if (tree.pendingChildren.size() < tree.nodes.size()) tree.pendingChildren.resize(tree.nodes.size());
    if (id != 0 && parent < id) tree.pendingChildren[parent].push_back(id);
    return id;
}

std::filesystem::path nodePath(const Tree& tree, NodeId id) {
    if (id == 0 || id == NoNode || id >= tree.nodes.size()) return tree.root;
    std::vector<NodeId> chain;
    for (NodeId at = id; at != 0 && at != NoNode; at = tree.nodes[at].parent) chain.push_back(at);
    std::filesystem::path result = tree.root;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) result /= std::string(nodeName(tree, *it));
    return result;
}

bool childBefore(const Tree& tree, NodeId a, NodeId b) {
    const Node& x = tree.nodes[a];
    const Node& y = tree.nodes[b];
    const bool mountX = x.has(Node::MountFlag);
    const bool mountY = y.has(Node::MountFlag);
    if (mountX != mountY) return mountX;
    if (x.size != y.size) return x.size > y.size;
    // std::char_traits<char> compares as unsigned bytes, then the shorter name first.
    return nodeName(tree, a).compare(nodeName(tree, b)) < 0;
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

std::uint64_t namePrefix(std::string_view name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return prefix;
}

constexpr std::size_t KeyedSortFrom = 64;

void sortChildren(Tree& tree, NodeId* first, std::size_t count, std::vector<SortKey>& keys) {
    if (count < 2) return;
    if (count < KeyedSortFrom) {
        std::sort(first, first + count, [&tree](NodeId a, NodeId b) { return childBefore(tree, a, b); });
        return;
    }
    keys.clear();
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Node& node = tree.nodes[first[i]];
        keys.push_back(SortKey{node.size, namePrefix(nodeName(tree, first[i])), first[i], node.has(Node::MountFlag)});
    }
    std::sort(keys.begin(), keys.end(), [&tree](const SortKey& a, const SortKey& b) {
        if (a.mount != b.mount) return a.mount;
        if (a.size != b.size) return a.size > b.size;
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return nodeName(tree, a.id).compare(nodeName(tree, b.id)) < 0;
    });
    for (std::size_t i = 0; i < count; ++i) first[i] = keys[i].id;
}

// Lays every folder's children out in Tree::childIndex, in id order (the order
// they were added), from the nodes' parents; lists built by addNode go.
void layOutChildren(Tree& tree) {
    const std::size_t n = tree.nodes.size();
    for (Node& node : tree.nodes) node.childCount = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const NodeId parent = tree.nodes[i].parent;
        if (parent < i) ++tree.nodes[parent].childCount;  // every parent precedes its children
    }
    std::uint32_t at = 0;
    for (Node& node : tree.nodes) {
        node.childFirst = at;
        at += node.childCount;
        node.childCount = 0;
    }
    tree.childIndex.assign(at, NoNode);
    tree.childIndex.shrink_to_fit();
    for (std::size_t i = 1; i < n; ++i) {
        const NodeId parent = tree.nodes[i].parent;
        if (parent >= i) continue;
        Node& folder = tree.nodes[parent];
        tree.childIndex[folder.childFirst + folder.childCount++] = static_cast<NodeId>(i);
    }
    std::vector<std::vector<NodeId>>().swap(tree.pendingChildren);
}

}  // namespace

void finalizeTree(Tree& tree, unsigned threads) {
    layOutChildren(tree);
    // Sums first, children before their parents (every parent precedes its children) ...
    for (std::size_t i = tree.nodes.size(); i-- > 0;) {
        Node& node = tree.nodes[i];
        if (node.parent < i) {  // every parent precedes its children; anything else is not summed
            Node& parent = tree.nodes[node.parent];
            parent.size = addSaturated(parent.size, node.size);
            parent.altSize = addSaturated(parent.altSize, node.altSize);
            parent.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(parent.count) + node.files(),
                                                                             std::numeric_limits<std::uint32_t>::max()));
        }
    }
    // ... then every folder's children in sibling order. Each folder's slice is
    // its own, so the folders are shared out among the threads in blocks.
    const std::size_t n = tree.nodes.size();
    constexpr std::size_t Block = 4096;
    std::atomic<std::size_t> next{0};
    const auto sortBlocks = [&tree, &next, n] {
        std::vector<SortKey> keys;
        for (std::size_t begin; (begin = next.fetch_add(Block)) < n;) {
            for (std::size_t i = begin; i < std::min(n, begin + Block); ++i) {
                Node& node = tree.nodes[i];
                sortChildren(tree, tree.childIndex.data() + node.childFirst, node.childCount, keys);
            }
        }
    };
    std::vector<std::thread> helpers;
    if (n >= 16 * Block) {
        try {
            for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(sortBlocks);
        } catch (const std::system_error&) {
            // Fewer helpers: this thread sorts what they would have.
        }
    }
    sortBlocks();
    for (std::thread& t : helpers) t.join();
}

namespace {

// Path of a node as bytes, for comparing names in byte order.
std::string pathBytes(const Tree& tree, NodeId id) {
    std::vector<NodeId> chain;
    for (NodeId at = id; at != 0 && at != NoNode && at < tree.nodes.size(); at = tree.nodes[at].parent)
        chain.push_back(at);
    std::string result(nodeName(tree, 0));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        result += '/';
        result += nodeName(tree, *it);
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
    if (!tree.pendingChildren.empty()) layOutChildren(tree);
    for (Node& node : tree.nodes) {
        NodeId* first = tree.childIndex.data() + node.childFirst;
        if (node.childCount < 2 || std::is_sorted(first, first + node.childCount, before)) continue;
        sortChildren(tree, first, node.childCount, keys);
    }
}

}  // namespace dunmere
