#include "scan/extents.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/extent_ioctl.h"

namespace dunmere {

namespace {

// One reference to a shared extent: where on the device, how long and from
// which file. Only shared extents are kept; an unshared one is summed where
// it is read. Packed to 16 bytes: this is the pass's only memory that grows
// with the data.
struct __attribute__((packed)) SharedRef {
    std::uint64_t start = 0;
    std::uint32_t length = 0;
    NodeId node = NoNode;
};
static_assert(sizeof(SharedRef) == 16);

constexpr std::uint32_t MaxRefLength = std::numeric_limits<std::uint32_t>::max() & ~std::uint32_t(4095);

void addRef(std::vector<SharedRef>& refs, std::uint64_t start, std::uint64_t length, NodeId node) {
    // Extents longer than a reference can say (XFS allows several GiB) go in
    // as consecutive pieces; together they cover the same ranges.
    while (length > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, MaxRefLength));
        refs.push_back(SharedRef{start, piece, node});
        if (start > std::numeric_limits<std::uint64_t>::max() - piece) return;
        start += piece;
        length -= piece;
    }
}

struct FileSums {
    std::uint64_t referenced = 0, once = 0, compressed = 0, shared = 0;
};

struct WorkerOut {
    std::vector<SharedRef> plain;    // ranges of the device, which may overlap
    std::vector<SharedRef> encoded;  // compressed extents: whole units, keyed by start
    std::vector<Extent> extents;
    std::vector<CompressedExtent> onDisk;
    // On-disk lengths of shared compressed extents already looked up, by
    // their start: clones of one file then take one tree search, not one each.
    std::unordered_map<std::uint64_t, std::uint64_t> sharedOnDisk;
    std::uint64_t unknown = 0;
    std::uint64_t unresolved = 0;  // compressed extents counted at their uncompressed length
};

class Pass {
public:
    Pass(const Tree& tree, ExtentProgress& progress, const ExtentOptions& options, ExtentFigures& out)
        : tree_(tree), progress_(progress), options_(options), out_(out) {}

    void run();

private:
    void work(WorkerOut& w);
    void mapFolder(WorkerOut& w, std::size_t index);
    void mapFile(WorkerOut& w, int folderFd, NodeId id);
    void markUnknown(WorkerOut& w, NodeId id) {
        out_.unknown[id] = 1;
        ++w.unknown;
    }
    void sumUp();
    void addShared(std::vector<SharedRef>& plain, std::vector<SharedRef>& encoded);
    void piece(const std::vector<NodeId>& nodes, std::uint64_t length);

    const Tree& tree_;
    ExtentProgress& progress_;
    const ExtentOptions& options_;
    ExtentFigures& out_;
    // The files to map, folder by folder: each folder is opened once and its
    // files relative to it, so no file costs a walk down its whole path.
    std::vector<NodeId> files_;
    std::vector<std::pair<NodeId, std::size_t>> folders_;  // folder, its first file in files_
    std::vector<NodeId> parent_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> treeSearch_{true};
    std::vector<std::uint32_t> depth_;
    std::vector<std::uint64_t> stamp_;
    std::uint64_t pieceNo_ = 0;
};

std::uint64_t apparentOf(const Tree& tree, NodeId id) {
    return tree.sizeMode == SizeMode::Apparent ? nodeSize(tree, id) : nodeAltSize(tree, id);
}

void Pass::mapFile(WorkerOut& w, int folderFd, NodeId id) {
    // No blocks: no extents to read (btrfs counts data not yet written in
    // st_blocks too). Most files of a sparse image are so.
    if ((tree_.sizeMode == SizeMode::Disk ? nodeSize(tree_, id) : nodeAltSize(tree_, id)) == 0) return;
    const std::string name(nodeName(tree_, id));
    // O_NONBLOCK: a file swapped for a FIFO since the walk must not hang the pass.
    const int fd = folderFd < 0 ? -1
                                : ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return markUnknown(w, id);
    struct stat before {}, after {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) ||
        static_cast<std::uint64_t>(before.st_size) != apparentOf(tree_, id)) {
        ::close(fd);
        return markUnknown(w, id);
    }
    w.extents.clear();
    const int failed = readExtents(fd, w.extents, options_.extentLimit);
    bool changed = failed != 0 || ::fstat(fd, &after) != 0 || after.st_size != before.st_size ||
                   after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
    w.onDisk.clear();
    bool search = false;
    for (const Extent& e : w.extents)
        search = search || ((e.flags & FIEMAP_EXTENT_ENCODED) &&
                            (!(e.flags & FIEMAP_EXTENT_SHARED) || !w.sharedOnDisk.count(e.physical)));
    if (!changed && search && options_.compressedOnDisk && treeSearch_.load(std::memory_order_relaxed)) {
        const int searched = readCompressedExtents(fd, before.st_ino, w.onDisk);
        if (searched == EPERM || searched == ENOTTY) treeSearch_.store(false, std::memory_order_relaxed);
        if (searched != 0) w.onDisk.clear();
    }
    ::close(fd);
    if (changed) return markUnknown(w, id);

    FileSums sums;
    const auto size = static_cast<std::uint64_t>(before.st_size);
    for (Extent e : w.extents) {
        // Inline data is reported as a whole block; it holds the file's bytes only.
        if ((e.flags & FIEMAP_EXTENT_DATA_INLINE) && e.logical < size) e.length = std::min(e.length, size - e.logical);
        sums.referenced = addSaturated(sums.referenced, e.length);
        const bool shared = e.flags & FIEMAP_EXTENT_SHARED;
        const bool encoded = e.flags & FIEMAP_EXTENT_ENCODED;
        if (shared) sums.shared = addSaturated(sums.shared, e.length);
        if (encoded) sums.compressed = addSaturated(sums.compressed, e.length);
        // Data not yet written out, or kept inside the metadata, has no place
        // of its own on the device: it belongs to this file alone.
        const bool placeless = e.flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE |
                                          FIEMAP_EXTENT_DATA_TAIL);
        std::uint64_t start = e.physical, length = e.length;
        if (encoded) {
            // The tree search gives the items in order of their file offset.
            auto disk = std::lower_bound(w.onDisk.begin(), w.onDisk.end(), e.logical,
                                         [](const CompressedExtent& c, std::uint64_t at) { return c.offset < at; });
            if (disk != w.onDisk.end() && disk->offset != e.logical) disk = w.onDisk.end();
            const auto known = shared ? w.sharedOnDisk.find(e.physical) : w.sharedOnDisk.end();
            if (disk != w.onDisk.end()) {
                start = disk->diskStart;
                length = disk->diskLength;
                if (shared && !disk->inlineData) w.sharedOnDisk.emplace(e.physical, length);
            } else if (known != w.sharedOnDisk.end()) {
                length = known->second;
            } else {
                ++w.unresolved;
            }
        }
        if (placeless || !shared) {
            sums.once = addSaturated(sums.once, length);
        } else if (encoded) {
            addRef(w.encoded, start, length, id);
        } else {
            addRef(w.plain, start, length, id);
        }
    }
    out_.referenced[id] = sums.referenced;
    out_.once[id] = sums.once;
    out_.freed[id] = sums.once;
    out_.compressed[id] = sums.compressed;
    out_.shared[id] = sums.shared;
}

void Pass::mapFolder(WorkerOut& w, std::size_t index) {
    const auto [folder, first] = folders_[index];
    const std::size_t end = index + 1 < folders_.size() ? folders_[index + 1].second : files_.size();
    const std::string path = nodePath(tree_, folder).native();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A stop is seen between files: a folder may hold a great many.
    std::size_t i = first;
    for (; i < end && !progress_.stop.load(std::memory_order_relaxed); ++i) mapFile(w, fd, files_[i]);
    if (fd >= 0) ::close(fd);
    progress_.filesDone.fetch_add(i - first, std::memory_order_relaxed);
    // The map of a file of very many extents is not kept for the next one.
    if (w.extents.capacity() > 65536) std::vector<Extent>().swap(w.extents);
}

void Pass::work(WorkerOut& w) {
    for (;;) {
        if (progress_.stop.load(std::memory_order_relaxed)) return;
        const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= folders_.size()) return;
        mapFolder(w, index);
    }
}

// Unshared figures and unknown marks, from the files up: every node's parent
// has a smaller id, so one backward sweep sums each folder after its contents.
void Pass::sumUp() {
    for (std::size_t id = parent_.size(); id-- > 1;) {
        const NodeId p = parent_[id];
        if (p == NoNode) continue;
        out_.referenced[p] = addSaturated(out_.referenced[p], out_.referenced[id]);
        out_.once[p] = addSaturated(out_.once[p], out_.once[id]);
        out_.freed[p] = addSaturated(out_.freed[p], out_.freed[id]);
        out_.compressed[p] = addSaturated(out_.compressed[p], out_.compressed[id]);
        out_.shared[p] = addSaturated(out_.shared[p], out_.shared[id]);
        out_.unknown[p] = out_.unknown[p] | out_.unknown[id];
    }
}

// One stretch of the device, `length` bytes long, that every file in `nodes`
// references (a file may appear more than once). It counts once in every
// folder above any of them, and is freed with the lowest folder that holds
// them all, when every reference is known to be in the tree.
void Pass::piece(const std::vector<NodeId>& nodes, std::uint64_t length) {
    ++pieceNo_;
    for (const NodeId n : nodes)
        for (NodeId at = n; at != NoNode && stamp_[at] != pieceNo_; at = parent_[at]) {
            stamp_[at] = pieceNo_;
            out_.once[at] = addSaturated(out_.once[at], length);
        }
    if (!out_.freedExact) return;
    NodeId low = nodes.front();
    for (const NodeId n : nodes) {
        NodeId b = n;
        while (depth_[low] > depth_[b]) low = parent_[low];
        while (depth_[b] > depth_[low]) b = parent_[b];
        while (low != b) {
            low = parent_[low];
            b = parent_[b];
        }
    }
    for (NodeId at = low; at != NoNode; at = parent_[at]) out_.freed[at] = addSaturated(out_.freed[at], length);
}

void Pass::addShared(std::vector<SharedRef>& plain, std::vector<SharedRef>& encoded) {
    if (plain.empty() && encoded.empty()) return;
    depth_.assign(parent_.size(), 0);
    for (std::size_t id = 1; id < parent_.size(); ++id)
        if (parent_[id] != NoNode) depth_[id] = depth_[parent_[id]] + 1;
    stamp_.assign(parent_.size(), 0);
    const auto byStart = [](const SharedRef& a, const SharedRef& b) { return a.start < b.start; };
    std::vector<NodeId> nodes;

    // Compressed extents are whole units: every reference names the extent's
    // start, and the extent is as long as the longest says.
    std::sort(encoded.begin(), encoded.end(), byStart);
    for (std::size_t i = 0; i < encoded.size();) {
        std::size_t j = i;
        std::uint64_t length = 0;
        nodes.clear();
        for (; j < encoded.size() && encoded[j].start == encoded[i].start; ++j) {
            length = std::max<std::uint64_t>(length, encoded[j].length);
            nodes.push_back(NodeId{encoded[j].node});
        }
        piece(nodes, length);
        i = j;
    }

    // Plain references are ranges that may overlap in part (a clone
    // overwritten in the middle keeps two ends of the original extent): the
    // device is cut at every start and end, and each stretch between two cuts
    // is counted with the references that cover it.
    std::sort(plain.begin(), plain.end(), byStart);
    // The references covering the current stretch: few at a time (the
    // copies of one extent), so a plain list serves.
    std::vector<std::pair<std::uint64_t, NodeId>> live;  // end, file
    std::size_t i = 0;
    std::uint64_t at = 0;
    while (i < plain.size() || !live.empty()) {
        if (live.empty()) at = plain[i].start;
        for (; i < plain.size() && plain[i].start == at; ++i)
            if (plain[i].length > 0) live.emplace_back(at + plain[i].length, NodeId{plain[i].node});
        if (live.empty()) continue;
        std::uint64_t end = live.front().first;
        for (const auto& l : live) end = std::min(end, l.first);
        if (i < plain.size()) end = std::min(end, plain[i].start);
        nodes.clear();
        for (const auto& l : live) nodes.push_back(l.second);
        piece(nodes, end - at);
        at = end;
        live.erase(std::remove_if(live.begin(), live.end(), [at](const auto& l) { return l.first <= at; }), live.end());
    }
}

void Pass::run() {
    const std::size_t count = nodeCount(tree_);
    parent_.assign(count, NoNode);
    for (std::size_t id = 0; id < count; ++id) {
        if (!isFolder(tree_, static_cast<NodeId>(id))) continue;
        const std::size_t first = files_.size();
        for (const NodeId c : nodeChildren(tree_, static_cast<NodeId>(id))) {
            if (c < count) parent_[c] = static_cast<NodeId>(id);
            // Only files the walk counted: a linked file's other names show
            // 0 B and map the same extents, a mount point is another volume.
            if (isFolder(tree_, c) || isMountPoint(tree_, c)) continue;
            if (isHardLink(tree_, c) && nodeSize(tree_, c) == 0 && nodeAltSize(tree_, c) == 0) continue;
            files_.push_back(c);
        }
        if (files_.size() > first) folders_.emplace_back(static_cast<NodeId>(id), first);
    }
    out_.referenced.assign(count, 0);
    out_.once.assign(count, 0);
    out_.freed.assign(count, 0);
    out_.compressed.assign(count, 0);
    out_.shared.assign(count, 0);
    out_.unknown.assign(count, 0);
    progress_.filesTotal.store(files_.size());

    unsigned workers = options_.workers;
    // Mostly waiting on the file system's metadata: more threads than processors.
    if (workers == 0) workers = std::clamp(2 * std::thread::hardware_concurrency(), 4u, 8u);
    std::vector<WorkerOut> outs(workers);
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < workers; ++k) {
        try {
            threads.emplace_back([this, &outs, k] { work(outs[k]); });
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones there are take the rest
        }
    }
    work(outs[0]);
    for (std::thread& t : threads) t.join();

    out_.complete = !progress_.stop.load();
    std::vector<SharedRef> plain, encoded;
    std::uint64_t unresolved = 0;
    for (WorkerOut& w : outs) {
        out_.unknownFiles += w.unknown;
        unresolved += w.unresolved;
        if (plain.empty()) plain.swap(w.plain); else plain.insert(plain.end(), w.plain.begin(), w.plain.end());
        if (encoded.empty()) encoded.swap(w.encoded); else encoded.insert(encoded.end(), w.encoded.begin(), w.encoded.end());
        w = WorkerOut{};
    }
    out_.sharedReferences = plain.size() + encoded.size();
    out_.compressedOnDisk = unresolved == 0;
    if (!out_.complete) {
        // Stopped: what was read is a part, and a part read as a whole would be wrong.
        std::fill(out_.unknown.begin(), out_.unknown.end(), 1);
        return;
    }
    sumUp();
    addShared(plain, encoded);
}

// The tree is one whole file system: its root is where the file system is
// mounted, from its top (on btrfs the top-level subvolume, whose subvolumes
// the walk enters), and the walk missed nothing of it.
bool wholeFileSystem(const Tree& tree) {
    if (tree.cancelled || tree.errors != 0 || tree.error) return false;
    // The same file system mounted again below the root (a subvolume, a bind
    // mount) is not walked, and its files may hold references.
    for (const MountMark& m : tree.mounts) {
        if (m.volume >= tree.volumes.size()) continue;
        const VolumeInfo& v = tree.volumes[m.volume];
        if (v.source.empty() || v.source == tree.volume.source) return false;
    }
    const int fd = ::open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool whole = isMountRoot(fd).value_or(false);
    if (whole && btrfsFsId(fd)) {
        const std::optional<SubvolumeInfo> info = subvolumeInfo(fd);
        constexpr std::uint64_t TopLevel = 5;
        whole = info && info->treeId == TopLevel;
    }
    ::close(fd);
    return whole;
}

}  // namespace

bool extentsApply(const Tree& tree) {
    if (nodeCount(tree) == 0 || tree.error) return false;
    const int fd = ::open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool applies = mayShareExtents(fd);
    ::close(fd);
    return applies;
}

ExtentFigures readExtentFigures(const Tree& tree, ExtentProgress& progress, const ExtentOptions& options) {
    ExtentFigures out;
    out.treeSerial = tree.serial;
    if (!extentsApply(tree)) return out;
    out.ran = true;
    out.freedExact = wholeFileSystem(tree);
    Pass(tree, progress, options, out).run();
    return out;
}

}  // namespace dunmere
