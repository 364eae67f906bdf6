#include "scan/scan_progress.h"
#include "scan/tree.h"
#include "scan/tree_build.h"
#include "scan/tree_storage.h"

#include "platform/drives.h"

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

namespace detail {

std::size_t runHolding(const Tree& tree, NodeId id) {
    // Runs come in order of `first`; an empty run never lies inside another.
    const auto it = std::upper_bound(tree.folders.begin(), tree.folders.end(), id,
                                     [](NodeId at, const FolderRun& run) { return at < run.first; });
    if (it == tree.folders.begin()) return NoRun;
    const auto& run = *(it - 1);
    if (id - run.first >= run.count) return NoRun;
    return static_cast<std::size_t>(it - 1 - tree.folders.begin());
}

}  // namespace detail

std::uint64_t givenFiles(const Tree& tree, NodeId id) {
    const auto& given = detail::TreeStorage::givenFiles(tree);
    const auto it = std::lower_bound(given.begin(), given.end(), id,
                                     [](const std::pair<NodeId, std::uint64_t>& f, NodeId at) { return f.first < at; });
    return it != given.end() && it->first == id ? it->second : 0;
}

NodeId addNode(Tree& tree, NodeId parent, const NewNode& in) {
    if (treeNodes(tree).size() >= MaxNodes) throw std::length_error("more entries than a tree holds");
    const auto id = static_cast<NodeId>(treeNodes(tree).size());
    Node node;
    node.setNameOffset(tree.names->add(tree.nameCursor, in.name));
    node.set(Node::FolderFlag, in.isDir);
    node.size = in.size;
    node.altSize = in.altSize;
    node.set(Node::HardLinkFlag, in.hardLink);
    node.set(Node::ReadErrorFlag, in.readError);
    node.set(Node::UnloadedFlag, in.isDir && in.unloaded);
    node.set(Node::MountFlag, in.mountVolume != NoVolume);
    if (!in.isDir) node.mtime = in.modified;
    treeNodes(tree).push_back(node);
    // A parent that is not added yet leaves the node without one: it is in no folder.
    const NodeId linked = id != 0 && parent < id ? parent : NoNode;
    tree.parents.push_back(linked);
    if (in.isDir && in.files != NewNode::AutoFiles && in.files != 0)
        detail::TreeStorage::givenFiles(tree).emplace_back(id, in.files);
    if (!in.isDir && in.links != 1) tree.links.push_back(LinkCount{id, in.links});
    if (in.mountVolume != NoVolume) tree.mounts.push_back(MountMark{id, in.mountVolume});
    if (in.subvolume != 0) tree.subvolumes.push_back(SubvolumeMark{id, in.subvolume});
    // Until it is finalized, a tree built here keeps its children in lists of their own.
    if (tree.pendingChildren.size() < treeNodes(tree).size()) tree.pendingChildren.resize(treeNodes(tree).size());
    if (linked != NoNode) tree.pendingChildren[linked].push_back(id);
    return id;
}

std::filesystem::path nodePath(const Tree& tree, NodeId id) {
    if (id == 0 || id == NoNode || id >= treeNodes(tree).size()) return tree.root;
    std::vector<NodeId> chain;
    for (NodeId at = id; at != 0 && at != NoNode; at = nodeParent(tree, at)) chain.push_back(at);
    std::filesystem::path result = tree.root;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) result /= std::string(nodeName(tree, *it));
    return result;
}

namespace {

// The mounts of other disks and shares head their folder's list, where a user
// looks for what the scan left out; mount points of kernel and memory file
// systems hold no bytes of the scan and take their place by size like any
// entry, below the real folders.
bool listedFirst(const Node& node) { return node.has(Node::MountFlag) && !node.has(Node::VirtualMountFlag); }

void markVirtualMounts(Tree& tree) {
    for (const MountMark& m : tree.mounts) {
        if (m.id >= treeNodes(tree).size()) continue;
        const bool kernel =
            m.volume < tree.volumes.size() && storageKind(tree.volumes[m.volume]) == StorageKind::Virtual;
        treeNodes(tree)[m.id].set(Node::VirtualMountFlag, kernel);
    }
}

}  // namespace

namespace {

// The size sibling order goes by: the measure shown, or (`other`) the one a
// switch is about to show.
std::uint64_t orderSize(const Node& node, bool other) { return other ? node.altSize : node.size; }

bool childBeforeIn(const Tree& tree, NodeId a, NodeId b, bool other) {
    const Node& x = treeNodes(tree)[a];
    const Node& y = treeNodes(tree)[b];
    const bool mountX = listedFirst(x);
    const bool mountY = listedFirst(y);
    if (mountX != mountY) return mountX;
    const std::uint64_t sx = orderSize(x, other), sy = orderSize(y, other);
    if (sx != sy) return sx > sy;
    // std::char_traits<char> compares as unsigned bytes, then the shorter name first.
    return nodeName(tree, a).compare(nodeName(tree, b)) < 0;
}

}  // namespace

bool childBefore(const Tree& tree, NodeId a, NodeId b) { return childBeforeIn(tree, a, b, false); }

namespace {

// Sorting a large folder by childBefore reads two scattered nodes and often
// compares two names per step. Large folders are sorted on compact keys
// instead: whether it heads the list, the size, and the first eight bytes of the name as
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

void sortChildren(const Tree& tree, NodeId* first, std::size_t count, std::vector<SortKey>& keys, bool other = false) {
    if (count < 2) return;
    if (count < KeyedSortFrom) {
        std::sort(first, first + count, [&tree, other](NodeId a, NodeId b) { return childBeforeIn(tree, a, b, other); });
        return;
    }
    keys.clear();
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Node& node = treeNodes(tree)[first[i]];
        keys.push_back(
            SortKey{orderSize(node, other), namePrefix(nodeName(tree, first[i])), first[i], listedFirst(node)});
    }
    std::sort(keys.begin(), keys.end(), [&tree](const SortKey& a, const SortKey& b) {
        if (a.mount != b.mount) return a.mount;
        if (a.size != b.size) return a.size > b.size;
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return nodeName(tree, a.id).compare(nodeName(tree, b.id)) < 0;
    });
    for (std::size_t i = 0; i < count; ++i) first[i] = keys[i].id;
}

// Finds every folder's run from Tree::folders: the bits, their ranks, and the
// run of each set bit.
void indexRuns(Tree& tree) {
    const std::size_t n = treeNodes(tree).size();
    const std::size_t words = (n + 63) / 64;
    tree.runBits.assign(words, 0);
    for (const FolderRun& run : tree.folders)
        if (run.node < n) tree.runBits[run.node >> 6] |= std::uint64_t(1) << (run.node & 63);
    tree.runRanks.resize(words);
    std::uint32_t total = 0;
    for (std::size_t w = 0; w < words; ++w) {
        tree.runRanks[w] = total;
        total += static_cast<std::uint32_t>(__builtin_popcountll(tree.runBits[w]));
    }
    tree.runOf.assign(total, 0);
    for (std::size_t k = 0; k < tree.folders.size(); ++k) {
        const NodeId node = tree.folders[k].node;
        if (node >= n) continue;
        const std::uint64_t bit = std::uint64_t(1) << (node & 63);
        tree.runOf[tree.runRanks[node >> 6] + __builtin_popcountll(tree.runBits[node >> 6] & (bit - 1))] =
            static_cast<NodeId>(k);
    }
}

// The files a node adds to its folder's count.
std::uint64_t filesOf(const Tree& tree, NodeId id) {
    const Node& node = treeNodes(tree)[id];
    if (!node.has(Node::FolderFlag)) return node.has(Node::MountFlag) ? 0 : 1;
    const std::size_t run = detail::runIndex(tree, id);
    return run == detail::NoRun ? 0 : tree.folders[run].files;
}

// A tree built by addNode or read from a file: every folder (and any node
// given children) gets a run in Tree::order, its children in id order, from
// the nodes' parents. The ids stay as they are.
void layOutBuilt(Tree& tree) {
    const std::size_t n = treeNodes(tree).size();
    tree.parents.resize(n, NoNode);
    std::vector<std::uint32_t> counts(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
        const NodeId parent = tree.parents[i];
        if (parent < i) ++counts[parent];  // every parent precedes its children; anything else is left out
    }
    tree.folders.clear();
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!treeNodes(tree)[i].has(Node::FolderFlag) && counts[i] == 0) continue;
        const auto id = static_cast<NodeId>(i);
        tree.folders.push_back(FolderRun{id, static_cast<NodeId>(at), 0, saturated32(givenFiles(tree, id))});
        at += counts[i];
    }
    std::vector<std::uint32_t>().swap(counts);
    tree.order.assign(at, NoNode);
    tree.order.shrink_to_fit();
    indexRuns(tree);
    for (std::size_t i = 1; i < n; ++i) {
        const NodeId parent = tree.parents[i];
        if (parent >= i) continue;
        FolderRun& run = tree.folders[detail::runIndex(tree, parent)];
        tree.order[run.first + run.count++] = static_cast<NodeId>(i);
    }
    std::vector<std::vector<NodeId>>().swap(tree.pendingChildren);
    std::vector<std::pair<NodeId, std::uint64_t>>().swap(detail::TreeStorage::givenFiles(tree));
    tree.runLayout = false;
}

// Shares out the folders among `threads` in blocks; `job(first, end, keys)` sorts runs first .. end - 1.
template <typename Job>
void shareRuns(const Tree& tree, unsigned threads, Job&& job) {
    const std::size_t runs = tree.folders.size();
    constexpr std::size_t Block = 1024;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::vector<SortKey> keys;
        for (std::size_t begin; (begin = next.fetch_add(Block)) < runs;) job(begin, std::min(runs, begin + Block), keys);
    };
    std::vector<std::thread> helpers;
    if (treeNodes(tree).size() >= 64 * 1024) {
        try {
            for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer helpers: this thread sorts what they would have.
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
}

// Puts every folder's slice of Tree::order in sibling order. A slice already
// in order (after a measure switch, most small ones) is only checked.
// Puts every folder's slice of `order` in sibling order for the measure
// shown, or (`other`) for the other one. A slice already in order (after a
// measure switch, most small ones) is only checked. The tree is only read.
void sortSlicesInto(const Tree& tree, std::vector<NodeId>& order, unsigned threads, bool other) {
    const auto before = [&tree, other](NodeId a, NodeId b) { return childBeforeIn(tree, a, b, other); };
    shareRuns(tree, threads, [&](std::size_t begin, std::size_t end, std::vector<SortKey>& keys) {
        for (std::size_t k = begin; k < end; ++k) {
            const FolderRun& run = tree.folders[k];
            NodeId* first = order.data() + run.first;
            if (run.count < 2 || std::is_sorted(first, first + run.count, before)) continue;
            sortChildren(tree, first, run.count, keys, other);
        }
    });
}

void sortSlices(Tree& tree, unsigned threads) { sortSlicesInto(tree, tree.order, threads, false); }

void finalizeBuilt(Tree& tree, unsigned threads) {
    layOutBuilt(tree);
    // Sums, children before their parents (every parent precedes its children).
    for (std::size_t i = treeNodes(tree).size(); i-- > 1;) {
        const NodeId parent = tree.parents[i];
        if (parent >= i) continue;
        Node& folder = treeNodes(tree)[parent];
        const Node& node = treeNodes(tree)[i];
        folder.size = addSaturated(folder.size, node.size);
        folder.altSize = addSaturated(folder.altSize, node.altSize);
        FolderRun& run = tree.folders[detail::runIndex(tree, parent)];
        run.files = saturated32(std::uint64_t(run.files) + filesOf(tree, static_cast<NodeId>(i)));
    }
    sortSlices(tree, threads);
}

// A walked tree: the entries of each folder are one run of ids. Sums, then
// every run sorted by moving its nodes, so that the ids are the sibling order
// and no list of children is kept. Whatever names nodes follows them.
void finalizeRuns(Tree& tree, unsigned threads) {
    indexRuns(tree);
    // A folder's run is added after the run that holds the folder: backwards,
    // every folder's children are summed before the folder itself.
    for (std::size_t k = tree.folders.size(); k-- > 0;) {
        FolderRun& run = tree.folders[k];
        std::uint64_t size = 0, altSize = 0, files = run.files;
        for (std::size_t id = run.first; id < std::size_t(run.first) + run.count; ++id) {
            const Node& node = treeNodes(tree)[id];
            size = addSaturated(size, node.size);
            altSize = addSaturated(altSize, node.altSize);
            files += filesOf(tree, static_cast<NodeId>(id));
        }
        Node& folder = treeNodes(tree)[run.node];
        folder.size = addSaturated(folder.size, size);
        folder.altSize = addSaturated(folder.altSize, altSize);
        run.files = saturated32(files);
    }

    // Every id held outside the nodes, by value, and where it goes.
    std::vector<NodeId*> refs;
    for (MountMark& m : tree.mounts) refs.push_back(&m.id);
    for (SubvolumeMark& m : tree.subvolumes) refs.push_back(&m.id);
    for (LinkCount& l : tree.links) refs.push_back(&l.id);
    for (HardLinkName& h : tree.linkNames) refs.push_back(&h.id);
    for (FolderTally& t : tree.tallies) refs.push_back(&t.id);
    std::sort(refs.begin(), refs.end(), [](const NodeId* a, const NodeId* b) { return *a < *b; });
    std::vector<NodeId> moved(refs.size());
    for (std::size_t j = 0; j < refs.size(); ++j) moved[j] = *refs[j];

    shareRuns(tree, threads, [&](std::size_t begin, std::size_t end, std::vector<SortKey>& keys) {
        std::vector<NodeId> ids;
        std::vector<Node> was;
        std::vector<std::uint32_t> place;
        for (std::size_t k = begin; k < end; ++k) {
            const NodeId first = tree.folders[k].first;
            const std::size_t count = tree.folders[k].count;
            if (count < 2) continue;
            ids.resize(count);
            for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<NodeId>(first + i);
            sortChildren(tree, ids.data(), count, keys);
            bool same = true;
            for (std::size_t i = 0; i < count && same; ++i) same = ids[i] == first + i;
            if (same) continue;
            was.assign(treeNodes(tree).begin() + first, treeNodes(tree).begin() + first + count);
            place.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                const NodeId old = ids[i];
                const auto now = static_cast<NodeId>(first + i);
                treeNodes(tree)[now] = was[old - first];
                place[old - first] = now;
                // The bits still describe the old places: only the runs' owners change here.
                const std::size_t run = detail::runIndex(tree, old);
                if (run != detail::NoRun) tree.folders[run].node = now;
            }
            auto at = std::lower_bound(refs.begin(), refs.end(), first, [](const NodeId* r, NodeId v) { return *r < v; });
            for (; at != refs.end() && **at - first < count; ++at) moved[at - refs.begin()] = place[**at - first];
        }
    });
    for (std::size_t j = 0; j < refs.size(); ++j) *refs[j] = moved[j];
    std::sort(tree.mounts.begin(), tree.mounts.end(), [](const MountMark& a, const MountMark& b) { return a.id < b.id; });
    std::sort(tree.links.begin(), tree.links.end(), [](const LinkCount& a, const LinkCount& b) { return a.id < b.id; });
    std::sort(tree.subvolumes.begin(), tree.subvolumes.end(),
              [](const SubvolumeMark& a, const SubvolumeMark& b) { return a.id < b.id; });
    indexRuns(tree);
    tree.order.clear();
    tree.order.shrink_to_fit();
    tree.runOrder = tree.sizeMode;
}

}  // namespace

void finalizeTree(Tree& tree, unsigned threads) {
    markVirtualMounts(tree);
    if (tree.runLayout)
        finalizeRuns(tree, threads);
    else
        finalizeBuilt(tree, threads);
}

namespace {

// Path of a node as bytes, for comparing names in byte order.
std::string pathBytes(const Tree& tree, NodeId id) {
    std::vector<NodeId> chain;
    for (NodeId at = id; at != 0 && at != NoNode && at < treeNodes(tree).size(); at = nodeParent(tree, at))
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
    std::sort(names.begin(), names.end(), linkNameBefore);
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
                if (i == owner || names[i].id >= treeNodes(tree).size()) continue;
                Node& node = treeNodes(tree)[names[i].id];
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
    if (id >= treeNodes(tree).size()) return 0;
    const Node& node = treeNodes(tree)[id];
    return tree.sizeMode == SizeMode::Disk ? node.size : node.altSize;
}

std::uint64_t apparentSize(const Tree& tree, NodeId id) {
    if (id >= treeNodes(tree).size()) return 0;
    const Node& node = treeNodes(tree)[id];
    return tree.sizeMode == SizeMode::Apparent ? node.size : node.altSize;
}

void setSizeMode(Tree& tree, SizeMode mode) {
    if (tree.sizeMode == mode) return;
    tree.sizeMode = mode;
    for (Node& node : treeNodes(tree)) {
        const std::uint64_t size = node.size;
        node.size = node.altSize;
        node.altSize = size;
    }
    if (!tree.runLayout && tree.runBits.empty() && !treeNodes(tree).empty()) layOutBuilt(tree);
    if (tree.runLayout && mode == tree.runOrder) {
        // Back to the order the ids themselves are in.
        std::vector<NodeId>().swap(tree.order);
        return;
    }
    if (tree.runLayout && tree.order.empty()) {
        tree.order.resize(treeNodes(tree).size());
        for (std::size_t i = 0; i < tree.order.size(); ++i) tree.order[i] = static_cast<NodeId>(i);
    }
    // The switch runs on the interface thread, so helpers share the folders.
    sortSlices(tree, std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

bool siblingOrderFor(const Tree& tree, SizeMode mode, std::vector<NodeId>& order, unsigned threads) {
    order.clear();
    if (tree.sizeMode == mode) {
        order = tree.order;
        return true;
    }
    // A tree still without its runs is laid out by setSizeMode itself.
    if (!tree.runLayout && tree.runBits.empty() && !treeNodes(tree).empty()) return false;
    if (tree.runLayout && mode == tree.runOrder) return true;  // the ids themselves
    if (tree.order.empty()) {
        order.resize(treeNodes(tree).size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<NodeId>(i);
    } else {
        order = tree.order;
    }
    sortSlicesInto(tree, order, threads, true);
    return true;
}

void switchSizeMode(Tree& tree, SizeMode mode, std::vector<NodeId> order) {
    if (tree.sizeMode == mode) return;
    tree.sizeMode = mode;
    for (Node& node : treeNodes(tree)) {
        const std::uint64_t size = node.size;  // packed fields: no references to them
        node.size = node.altSize;
        node.altSize = size;
    }
    tree.order = std::move(order);
}

NodeId hardLinkOwner(const Tree& tree, NodeId id) {
    if (!isHardLink(tree, id) || isFolder(tree, id)) return NoNode;
    if (nodeSize(tree, id) != 0 || nodeAltSize(tree, id) != 0) return NoNode;
    // One look through the names: this runs when a name is shown, not per frame.
    const auto self = std::find_if(tree.linkNames.begin(), tree.linkNames.end(),
                                   [id](const HardLinkName& n) { return n.id == id; });
    if (self == tree.linkNames.end()) return NoNode;
    for (const HardLinkName& other : tree.linkNames) {
        if (other.id == id || other.dev != self->dev || other.ino != self->ino || !validNode(tree, other.id)) continue;
        if (nodeSize(tree, other.id) != 0 || nodeAltSize(tree, other.id) != 0) return other.id;
    }
    return NoNode;
}

}  // namespace dunmere
