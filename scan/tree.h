#pragma once
// Reading a tree: node ids, the accessors, ChildRange, NodeView and paths.
// Building one is in scan/tree_build.h, a walk's progress record in
// scan/scan_progress.h. Only scan/ reaches a tree's node storage
// (detail::TreeStorage, scan/tree_storage.h); everything else reads through
// the accessors here, so the storage can change without touching them.
#include <atomic>
#include <cstdint>
#include <compare>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/extent_ioctl.h"
#include "platform/volumes.h"
#include "scan/failure.h"

namespace dunmere {

// Node ids are 32-bit: a tree holds at most MaxNodes entries. A walk or a
// reader that would pass it stops with an error instead (FailureKind::TooManyEntries).
using NodeId = std::uint32_t;
inline constexpr NodeId NoNode = std::numeric_limits<NodeId>::max();
inline constexpr std::size_t MaxNodes = NoNode;  // ids 0 .. 2^32 - 2
inline constexpr std::uint64_t NoVolume = std::numeric_limits<std::uint64_t>::max();

// Which of the two sizes a tree shows: what the files occupy on disk
// (st_blocks x 512) or what they say they hold (st_size).
enum class SizeMode : std::int32_t { Disk = 0, Apparent = 1 };

// Names of a tree, back to back in chunks of 1 MiB, each after its length
// (LEB128). A name is known by a 40-bit offset: chunk << 20 | position. Walkers
// append through cursors of their own and take a new chunk under a lock;
// names once written never move or change, so readers need no lock. Copies of
// a tree share their names.
class NameArena {
public:
    static constexpr unsigned ChunkShift = 20;
    static constexpr std::size_t ChunkSize = std::size_t(1) << ChunkShift;
    static constexpr std::size_t MaxChunks = std::size_t(1) << 20;

    struct Cursor {
        std::uint64_t chunk = 0;
        std::size_t pos = 0;
        std::size_t end = 0;  // no room: a new chunk is taken on the next add
        Cursor() = default;
        Cursor(Cursor&&) = default;
        Cursor& operator=(Cursor&&) = default;
        // A copy (of a tree) shares the names but never the room after them:
        // its next name goes to a chunk of its own.
        Cursor(const Cursor&) {}
        Cursor& operator=(const Cursor&) {
            chunk = 0;
            pos = end = 0;
            return *this;
        }
    };

    NameArena() = default;
    NameArena(const NameArena&) = delete;
    NameArena& operator=(const NameArena&) = delete;

    std::string_view at(std::uint64_t offset) const {
        const std::uint64_t chunk = offset >> ChunkShift;
        const char* p = pages_[chunk / PageChunks][chunk % PageChunks].get() + (offset & (ChunkSize - 1));
        std::size_t length = 0;
        for (unsigned shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(*p++);
            length |= std::size_t(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        return std::string_view(p, length);
    }

    // Stores `name` and returns its offset. Threads with cursors of their own may add at once.
    std::uint64_t add(Cursor& cursor, std::string_view name);

    // Bytes held (the chunks taken), for memory figures.
    std::size_t bytes() const;

private:
    // Chunks are found through pages of 1024 pointers, each allocated when
    // first needed: nothing a reader follows ever moves.
    static constexpr std::size_t PageChunks = 1024;
    mutable std::mutex mutex_;  // guards taking a chunk
    std::array<std::unique_ptr<std::unique_ptr<char[]>[]>, MaxChunks / PageChunks> pages_;
    std::size_t chunks_ = 0;
    std::vector<std::size_t> sizes_;
};

// One entry of a tree: 26 bytes, read through the accessors below. What only
// some entries need lives beside the nodes: a folder's children and file count
// in Tree::folders, a mount point's volume in Tree::mounts, a linked file's
// st_nlink in Tree::links. Packed: the nodes are most of a tree's memory.
struct __attribute__((packed)) Node {
    // `size` is the measure the tree shows (Tree::sizeMode), `altSize` the other one.
    // File: its own size (0 for a hard link's extra names); folder: its own inode plus
    // the entries the walk does not list, and after finalizeTree the subtree total.
    std::uint64_t size = 0;
    std::uint64_t altSize = 0;
    std::uint32_t nameLow = 0;  // the name's offset in the arena: low 32 bits
    std::uint8_t nameHigh = 0;  // the name's offset: bits 32-39
    std::uint8_t flags = 0;
    // A file's last modification, Unix seconds (1970 to 2106; 0: unknown,
    // earlier times are 1). Folders keep 0: their age is their files'.
    std::uint32_t mtime = 0;

    static constexpr std::uint8_t FolderFlag = 1, HardLinkFlag = 2, ReadErrorFlag = 4, MountFlag = 8;
    // A folder whose entries were not read (a reader of an index loads a few
    // levels at a time): it stands for its whole subtree, whose sizes and file
    // count it carries.
    static constexpr std::uint8_t UnloadedFlag = 16;
    // A mount point of a kernel or memory file system (/proc, /sys, /dev,
    // /run): set by finalizeTree from Tree::volumes.
    static constexpr std::uint8_t VirtualMountFlag = 32;
    std::uint64_t nameOffset() const { return std::uint64_t(nameHigh) << 32 | nameLow; }
    void setNameOffset(std::uint64_t offset) {
        nameLow = static_cast<std::uint32_t>(offset);
        nameHigh = static_cast<std::uint8_t>(offset >> 32);
    }
    bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
    void set(std::uint8_t flag, bool on) {
        flags = static_cast<std::uint8_t>(on ? (flags | flag) : (flags & ~flag));
    }
};
static_assert(sizeof(Node) == 26);

// A folder's children: positions [first, first + count) of Tree::order when
// the tree keeps one, else the node ids themselves (a walk lays every folder's
// entries out as one run of ids). `files`: the files below the folder.
struct FolderRun {
    NodeId node = NoNode;
    NodeId first = 0;
    std::uint32_t count = 0;
    std::uint32_t files = 0;  // saturated
};

// A node that is the mount point of another volume: index into Tree::volumes.
struct MountMark {
    NodeId id = NoNode;
    std::uint64_t volume = NoVolume;
};

// A folder that is the root of a btrfs subvolume or snapshot of the scanned
// file system: walked like any folder, and marked. `kind`: SubvolumeKind bits.
struct SubvolumeMark {
    NodeId id = NoNode;
    std::uint8_t kind = 0;
};

// st_nlink of a file that has more than one name.
struct LinkCount {
    NodeId id = NoNode;
    std::uint32_t links = 1;  // saturated
};

// One name of a regular file with more than one link, as the walk met it.
struct HardLinkName {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    NodeId id = NoNode;
    // The file's sizes before the names were resolved (set by resolveHardLinks).
    std::uint64_t disk = 0;
    std::uint64_t apparent = 0;
};

// The one order of link names: by device and inode, so the names of one file
// come together, then by id.
inline bool linkNameBefore(const HardLinkName& a, const HardLinkName& b) {
    if (a.dev != b.dev) return a.dev < b.dev;
    if (a.ino != b.ino) return a.ino < b.ino;
    return a.id < b.id;
}

// Errors and skipped entries met while one folder was listed. Kept per folder
// so that a rescan of a folder can take its old share out of the totals.
struct FolderTally {
    NodeId id = NoNode;
    std::uint32_t errors = 0;
    std::uint32_t skipped = 0;
};

// A number no other tree of this process has had.
inline std::uint64_t newTreeSerial() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// What a walk or a reader found beyond the nodes themselves: one value, which
// a splice carries over and a caller may keep without the tree.
struct ScanSummary {
    std::uint64_t errors = 0;    // folders that could not be listed (in full)
    std::uint64_t skipped = 0;   // entries that could not be examined
    bool cancelled = false;      // the user stopped it: the tree holds what was found so far
    double seconds = 0.0;
    Failure error;               // set: the walk failed and the tree is empty
    // A walk that finished but with a caveat the user should know (the mount
    // table could not be read, so file-system boundaries came from device
    // numbers alone). Unlike `error` it does not make the scan a failure.
    Failure warning;
    std::uint64_t separateMounts = 0;  // mount points of other volumes, not walked
    std::uint64_t hardLinks = 0;       // extra names of linked files, which count 0
    // Entries left out by name (ScanOptions::exclude), and the patterns that
    // did it, so that a saved scan says what it does not hold.
    std::uint64_t excluded = 0;
    std::vector<std::string> excludePatterns = {};
};

struct Tree;
namespace detail {
// The one way to a tree's node storage: defined only for scan/ (scan/tree_storage.h).
struct TreeStorage;
inline const Node& nodeAt(const Tree& tree, NodeId id);
}  // namespace detail
inline std::size_t nodeCount(const Tree& tree);
inline const std::string_view nodeName(const Tree& tree, NodeId id);
inline NodeId nodeParent(const Tree& tree, NodeId id);
inline std::uint32_t nodeLinks(const Tree& tree, NodeId id);
inline std::uint64_t nodeFiles(const Tree& tree, NodeId id);
inline void prefetchNode(const Tree& tree, NodeId id);

// The summary's fields are the tree's own (tree.errors, tree.error, ...);
// summary() is the whole of them as one value.
struct Tree : ScanSummary {
    const ScanSummary& summary() const { return *this; }
    ScanSummary& summary() { return *this; }

    std::filesystem::path root;
    // The folders that have children laid out (every folder of a tree built by
    // addNode; every folder the walk listed), in order of `first`.
    std::vector<FolderRun> folders;
    // Finding a node's FolderRun: a bit per node (it has one), the bits set
    // before each group of 64 nodes, and the run of the k-th set bit.
    std::vector<std::uint64_t> runBits;
    std::vector<std::uint32_t> runRanks;
    std::vector<NodeId> runOf;
    // Sibling order as a list of ids, each folder's slice at FolderRun::first.
    // Empty when the ids themselves are in sibling order: a walked tree in the
    // measure it was finalized in (runOrder).
    std::vector<NodeId> order;
    // Every node's parent, for a tree built by addNode or read from a file. A
    // walked tree keeps none: a node's parent owns the run the node lies in.
    std::vector<NodeId> parents;
    bool runLayout = false;              // the ids come in runs, one per folder (a walk)
    SizeMode runOrder = SizeMode::Disk;  // the measure the runs are sorted for
    std::vector<MountMark> mounts;       // by id
    std::vector<LinkCount> links;        // by id
    std::vector<SubvolumeMark> subvolumes;  // by id
    // The children of a tree being built by addNode and not finalized yet.
    std::vector<std::vector<NodeId>> pendingChildren;
    std::shared_ptr<NameArena> names = std::make_shared<NameArena>();
    NameArena::Cursor nameCursor;  // where addNode puts names
    VolumeInfo volume;
    std::vector<VolumeInfo> volumes;
    // Every name of a linked file with its inode and sizes, so that the owner
    // can be chosen again when part of the tree is rescanned.
    std::vector<HardLinkName> linkNames;
    std::vector<FolderTally> tallies;  // folders with errors or skipped entries
    SizeMode sizeMode = SizeMode::Disk;  // what Node::size holds
    // Tells trees apart for caches built over one tree (a freed tree's address
    // may be reused by the next one); copies share it, as they share names.
    std::uint64_t serial = newTreeSerial();

private:
    // The entries, by id. Private so that the compiler, not a review, keeps
    // every file outside scan/ on the accessors below.
    std::vector<Node> nodes_;
    // The file counts addNode was given for folders (by id), until
    // finalizeTree puts them into the folders' runs: the builder's, not
    // something a reader of the tree ever looks at.
    std::vector<std::pair<NodeId, std::uint64_t>> givenFiles_;
    friend struct detail::TreeStorage;
    friend const Node& detail::nodeAt(const Tree& tree, NodeId id);
    friend std::size_t nodeCount(const Tree& tree);
    friend const std::string_view nodeName(const Tree& tree, NodeId id);
    friend NodeId nodeParent(const Tree& tree, NodeId id);
    friend std::uint32_t nodeLinks(const Tree& tree, NodeId id);
    friend std::uint64_t nodeFiles(const Tree& tree, NodeId id);
    friend void prefetchNode(const Tree& tree, NodeId id);
};

// Reading a tree. Code outside scan/ reads nodes only through these (the
// storage is private to Tree), so it can change without touching them. An id
// out of range reads as an empty file with no parent. They are inline: the
// map's layout reads millions of nodes a frame.
namespace detail {
inline const Node noNode{};
inline const Node& nodeAt(const Tree& tree, NodeId id) { return id < tree.nodes_.size() ? tree.nodes_[id] : noNode; }
inline constexpr std::size_t NoRun = std::numeric_limits<std::size_t>::max();
// Index into Tree::folders of the folder `id`, or NoRun.
inline std::size_t runIndex(const Tree& tree, NodeId id) {
    const std::size_t word = id >> 6;
    if (word >= tree.runBits.size()) return NoRun;
    const std::uint64_t bits = tree.runBits[word];
    const std::uint64_t bit = std::uint64_t(1) << (id & 63);
    if (!(bits & bit)) return NoRun;
    return tree.runOf[tree.runRanks[word] + static_cast<std::size_t>(__builtin_popcountll(bits & (bit - 1)))];
}
// The run that holds `id` in a walked tree, or NoRun.
std::size_t runHolding(const Tree& tree, NodeId id);
}  // namespace detail
inline std::size_t nodeCount(const Tree& tree) { return tree.nodes_.size(); }
inline bool validNode(const Tree& tree, NodeId id) { return id < nodeCount(tree); }
// node 0: the whole root path (const: an assignment to the result would compile and change nothing)
inline const std::string_view nodeName(const Tree& tree, NodeId id) {
    if (id >= tree.nodes_.size()) return {};
    return tree.names->at(tree.nodes_[id].nameOffset());
}
// NoNode for node 0
inline NodeId nodeParent(const Tree& tree, NodeId id) {
    if (id == 0 || id >= tree.nodes_.size()) return NoNode;
    if (id < tree.parents.size()) return tree.parents[id];
    if (!tree.runLayout) return NoNode;
    const std::size_t run = detail::runHolding(tree, id);
    return run == detail::NoRun ? NoNode : tree.folders[run].node;
}
inline bool isFolder(const Tree& tree, NodeId id) { return detail::nodeAt(tree, id).has(Node::FolderFlag); }
// a regular file with more than one name
inline bool isHardLink(const Tree& tree, NodeId id) { return detail::nodeAt(tree, id).has(Node::HardLinkFlag); }
// a folder listed only in part, or not at all
inline bool hasReadError(const Tree& tree, NodeId id) { return detail::nodeAt(tree, id).has(Node::ReadErrorFlag); }
// index into Tree::volumes, or NoVolume
inline std::uint64_t nodeMountVolume(const Tree& tree, NodeId id) {
    if (!detail::nodeAt(tree, id).has(Node::MountFlag)) return NoVolume;
    const auto it = std::lower_bound(tree.mounts.begin(), tree.mounts.end(), id,
                                     [](const MountMark& m, NodeId at) { return m.id < at; });
    return it != tree.mounts.end() && it->id == id ? it->volume : NoVolume;
}
inline bool isMountPoint(const Tree& tree, NodeId id) { return nodeMountVolume(tree, id) != NoVolume; }
// SubvolumeKind bits of a subvolume's root folder, 0 for every other node
inline std::uint8_t nodeSubvolume(const Tree& tree, NodeId id) {
    const auto it = std::lower_bound(tree.subvolumes.begin(), tree.subvolumes.end(), id,
                                     [](const SubvolumeMark& m, NodeId at) { return m.id < at; });
    return it != tree.subvolumes.end() && it->id == id ? it->kind : 0;
}
// a folder that stands for a subtree whose entries are not loaded (Node::UnloadedFlag)
inline bool isUnloaded(const Tree& tree, NodeId id) { return detail::nodeAt(tree, id).has(Node::UnloadedFlag); }
// st_nlink of a file
inline std::uint32_t nodeLinks(const Tree& tree, NodeId id) {
    if (id >= tree.nodes_.size() || tree.nodes_[id].has(Node::FolderFlag)) return 1;
    const auto it = std::lower_bound(tree.links.begin(), tree.links.end(), id,
                                     [](const LinkCount& l, NodeId at) { return l.id < at; });
    return it != tree.links.end() && it->id == id ? std::max<std::uint32_t>(it->links, 1) : 1;
}
// the shown measure (Tree::sizeMode), and the other one
inline std::uint64_t nodeSize(const Tree& tree, NodeId id) { return detail::nodeAt(tree, id).size; }
inline std::uint64_t nodeAltSize(const Tree& tree, NodeId id) { return detail::nodeAt(tree, id).altSize; }
// a file's last modification in Unix seconds; 0 when unknown (and for folders)
inline std::uint32_t nodeModified(const Tree& tree, NodeId id) { return detail::nodeAt(tree, id).mtime; }
// Unix seconds as a node keeps them: 0 stays unknown, earlier times hold at 1
// and later ones at the 32-bit maximum.
inline std::uint32_t keptModified(std::int64_t seconds) {
    if (seconds <= 0) return seconds == 0 ? 0 : 1;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
}
// file: 1 (0 for a file that is a mount point: its file system is not walked); folder: files below it,
// once the tree is finalized
inline std::uint64_t nodeFiles(const Tree& tree, NodeId id) {
    if (id >= tree.nodes_.size()) return 0;
    const Node& node = tree.nodes_[id];
    if (!node.has(Node::FolderFlag)) return node.has(Node::MountFlag) ? 0 : 1;
    const std::size_t run = detail::runIndex(tree, id);
    return run == detail::NoRun ? 0 : tree.folders[run].files;
}

// The children of a folder in sibling order (childBefore) once the tree is
// finalized. Iterates NodeId values; a random-access range. The ids are
// either consecutive or read from a list.
class ChildRange {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = NodeId;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = NodeId;
        iterator() = default;
        iterator(const NodeId* list, std::size_t at) : list_(list), at_(at) {}
        NodeId operator*() const { return list_ ? list_[at_] : static_cast<NodeId>(at_); }
        NodeId operator[](difference_type n) const { return *(*this + n); }
        iterator& operator++() { ++at_; return *this; }
        iterator operator++(int) { iterator old = *this; ++at_; return old; }
        iterator& operator--() { --at_; return *this; }
        iterator operator--(int) { iterator old = *this; --at_; return old; }
        iterator& operator+=(difference_type n) { at_ += static_cast<std::size_t>(n); return *this; }
        iterator& operator-=(difference_type n) { at_ -= static_cast<std::size_t>(n); return *this; }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(iterator a, iterator b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }
        friend auto operator<=>(iterator a, iterator b) { return a.at_ <=> b.at_; }
    private:
        const NodeId* list_ = nullptr;
        std::size_t at_ = 0;
    };
    ChildRange() = default;
    // `list` null: the ids first .. first + count - 1; else list[first .. first + count - 1].
    ChildRange(const NodeId* list, std::size_t first, std::size_t count) : list_(list), first_(first), count_(count) {}
    iterator begin() const { return iterator(list_, first_); }
    iterator end() const { return iterator(list_, first_ + count_); }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    NodeId operator[](std::size_t i) const { return list_ ? list_[first_ + i] : static_cast<NodeId>(first_ + i); }
    NodeId front() const { return (*this)[0]; }
    NodeId back() const { return (*this)[count_ - 1]; }
private:
    const NodeId* list_ = nullptr;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};
inline const ChildRange nodeChildren(const Tree& tree, NodeId id) {
    if (!tree.pendingChildren.empty()) {
        if (id >= tree.pendingChildren.size()) return {};
        return ChildRange(tree.pendingChildren[id].data(), 0, tree.pendingChildren[id].size());
    }
    const std::size_t run = detail::runIndex(tree, id);
    if (run == detail::NoRun) return {};
    const FolderRun& folder = tree.folders[run];
    return ChildRange(tree.order.empty() ? nullptr : tree.order.data(), folder.first, folder.count);
}
// Asks the processor to fetch a node ahead of its use (a hint; any id is fine).
inline void prefetchNode(const Tree& tree, NodeId id) {
    if (id < tree.nodes_.size()) __builtin_prefetch(&tree.nodes_[id]);
}

// One node read through the accessors above, for code that asks several
// things of the same node.
class NodeView {
public:
    NodeView(const Tree& tree, NodeId id) : tree_(&tree), id_(id) {}
    NodeId id() const { return id_; }
    const std::string_view name() const { return nodeName(*tree_, id_); }
    NodeId parent() const { return nodeParent(*tree_, id_); }
    const ChildRange children() const { return nodeChildren(*tree_, id_); }
    std::uint64_t size() const { return nodeSize(*tree_, id_); }
    std::uint64_t altSize() const { return nodeAltSize(*tree_, id_); }
    std::uint64_t files() const { return nodeFiles(*tree_, id_); }
    bool isDir() const { return isFolder(*tree_, id_); }
    bool hardLink() const { return isHardLink(*tree_, id_); }
    bool readError() const { return hasReadError(*tree_, id_); }
    std::uint32_t links() const { return nodeLinks(*tree_, id_); }
    std::uint64_t mountVolume() const { return nodeMountVolume(*tree_, id_); }
    std::uint32_t modified() const { return nodeModified(*tree_, id_); }
private:
    const Tree* tree_;
    NodeId id_;
};

// The two measures of a node, whatever the tree shows.
std::uint64_t diskSize(const Tree& tree, NodeId id);
std::uint64_t apparentSize(const Tree& tree, NodeId id);

// For a name of a hard-linked file whose size is counted under another name:
// that name (the one that holds the file's bytes). NoNode when `id` holds
// them itself, is not a linked file, or the tree kept no inode numbers.
NodeId hardLinkOwner(const Tree& tree, NodeId id);

// A count as the tree keeps it: 32 bits, held at the maximum.
inline std::uint32_t saturated32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// a + b, held at the maximum instead of wrapping.
inline std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Path of a node; 0 and NoNode give tree.root.
std::filesystem::path nodePath(const Tree& tree, NodeId id);

// Sibling order: mount points first, then larger size, then name bytes.
bool childBefore(const Tree& tree, NodeId a, NodeId b);

}  // namespace dunmere
