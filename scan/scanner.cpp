#include "scan/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

namespace dunmere {

namespace fs = std::filesystem;

std::string genericUtf8(const fs::path& path) { return path.generic_string(); }

namespace {

constexpr const char* OpenFailedText = "Не удалось открыть папку: ";
constexpr const char* AccessDeniedText = "Нет доступа к папке: ";
constexpr const char* DeviceUnknownText = "Не удалось определить устройство папки.";
constexpr const char* MountTableText =
    "Не удалось прочитать /proc/self/mountinfo; границы файловых систем неизвестны.";

constexpr std::uint32_t NoBranch = 0xFFFFFFFFu;
constexpr std::size_t NoEntry = static_cast<std::size_t>(-1);
constexpr std::int64_t PublishInterval = 89'999'999;  // ns; a snapshot at most every ~90 ms
constexpr int ChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nodes are collected in fixed blocks while the walk runs and moved into
// Tree::nodes, reserved to the exact count, when it ends. A growing vector
// would, at the moment it doubles, hold its old and its new buffer at once:
// about 2 x 96 bytes per entry, more than the whole per-entry budget. Moving
// block by block and unmapping each block as it is emptied keeps the peak at
// one copy of the nodes plus one block. Blocks are mapped directly rather than
// taken from malloc, which would keep freed blocks that lie between names on
// its heap resident.
class NodeStore {
public:
    static constexpr unsigned Shift = 15;
    static constexpr std::size_t BlockSize = std::size_t(1) << Shift;
    static constexpr std::size_t BlockBytes = BlockSize * sizeof(Node);

    NodeStore() = default;
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;
    ~NodeStore() { release(); }

    std::size_t size() const { return count_; }
    Node& operator[](NodeId id) { return blocks_[id >> Shift][id & (BlockSize - 1)]; }

    Node& append() {
        const std::size_t slot = count_ & (BlockSize - 1);
        if (slot == 0) {
            blocks_.reserve(blocks_.size() + 1);
            void* memory = ::mmap(nullptr, BlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) throw std::bad_alloc();
            blocks_.push_back(static_cast<Node*>(memory));
        }
        Node* node = new (blocks_.back() + slot) Node();
        ++count_;
        return *node;
    }

    void moveInto(std::vector<Node>& out) {
        out.clear();
        out.reserve(count_);
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const std::size_t used = std::min(BlockSize, count_ - b * BlockSize);
            for (std::size_t i = 0; i < used; ++i) {
                out.push_back(std::move(blocks_[b][i]));
                blocks_[b][i].~Node();
            }
            ::munmap(blocks_[b], BlockBytes);
            blocks_[b] = nullptr;
        }
        blocks_.clear();
        count_ = 0;
    }

private:
    void release() {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const std::size_t used = std::min(BlockSize, count_ - b * BlockSize);
            for (std::size_t i = 0; i < used; ++i) blocks_[b][i].~Node();
            ::munmap(blocks_[b], BlockBytes);
        }
        blocks_.clear();
        count_ = 0;
    }

    std::vector<Node*> blocks_;
    std::size_t count_ = 0;
};

// One folder waiting to be listed. Its branch travels with it, so the walk
// needs no per-node bookkeeping beside the nodes themselves.
struct Pending {
    NodeId id;
    std::uint32_t branch;   // index into the branch summaries, or NoBranch
    bool mayHoldMounts;     // its path is a prefix of some mount point's path
};

// Open directory descriptors along the path from the root to the folder listed
// last. A folder taken off the stack is always a child of one of them (depth
// first order), so it is opened with openat relative to its parent: no path is
// ever built, and paths longer than PATH_MAX cost nothing extra. Only the
// deepest MaxOpen descriptors (plus the root's) stay open so that very deep
// trees do not run out of descriptors; a closed ancestor is reopened one
// component at a time from the nearest open one, each step with O_NOFOLLOW so
// that a folder swapped for a link is never followed.
class FolderChain {
public:
    static constexpr std::size_t MaxOpen = 64;

    explicit FolderChain(int rootFd) { links_.push_back({0, rootFd}); }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;
    ~FolderChain() {
        for (auto& link : links_)
            if (link.fd >= 0) ::close(link.fd);
    }

    // Descriptor of `parent`, which must be on the chain; descendants of it
    // listed earlier are dropped. -1 with errno set when it cannot be reopened.
    int descriptorOf(NodeId parent, NodeStore& nodes) {
        while (links_.size() > 1 && links_.back().id != parent) {
            if (links_.back().fd >= 0) ::close(links_.back().fd);
            links_.pop_back();
        }
        if (links_.back().id != parent) {
            errno = ENOENT;
            return -1;
        }
        if (lowOpen_ > links_.size()) lowOpen_ = links_.size();
        if (links_.back().fd >= 0) return links_.back().fd;
        return reopenLast(nodes);
    }

    void push(NodeId id, int fd) {
        // Open links are the root's and the contiguous run [lowOpen_, size).
        links_.push_back({id, fd});
        if (links_.size() - lowOpen_ > MaxOpen) {
            ::close(links_[lowOpen_].fd);
            links_[lowOpen_].fd = -1;
            ++lowOpen_;
        }
    }

private:
    struct Link {
        NodeId id;
        int fd;
    };

    int reopenLast(NodeStore& nodes) {
        std::size_t from = links_.size() - 1;
        while (from > 0 && links_[from].fd < 0) --from;  // the root's descriptor is never closed
        if (links_[from].fd < 0) {
            errno = EBADF;
            return -1;
        }
        int current = links_[from].fd;
        for (std::size_t i = from + 1; i < links_.size(); ++i) {
            const int next = ::openat(current, nodes[links_[i].id].name.c_str(), ChildFlags);
            const int saved = errno;
            if (i > from + 1) ::close(current);
            if (next < 0) {
                errno = saved;
                return -1;
            }
            current = next;
        }
        links_.back().fd = current;
        lowOpen_ = links_.size() - 1;
        return current;
    }

    std::vector<Link> links_;
    std::size_t lowOpen_ = 1;  // shallowest open descriptor other than the root's
};

// The names of one folder's entries that are mount points, or lead to one.
struct MountHints {
    std::vector<std::pair<std::string, std::uint64_t>> direct;  // entry name -> volume index
    std::vector<std::string> through;                           // entries with a mount point below

    bool empty() const { return direct.empty() && through.empty(); }
};

// The data of one root: absolute, lexically normal, without trailing slashes.
bool normaliseRoot(const fs::path& given, fs::path& out) {
    if (given.empty()) return false;
    std::error_code ec;
    fs::path absolute = fs::absolute(given, ec);
    if (ec) return false;
    std::string text = absolute.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    out = fs::path(std::move(text));
    return true;
}

// Opens the root folder, following a link as `du` follows its arguments. A
// path longer than PATH_MAX is opened a component at a time.
int openRoot(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t at = 0;
    while (fd >= 0 && at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end == at) break;
        const std::string part = path.substr(at, end - at);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
        at = end;
    }
    return fd;
}

struct LinuxDirent {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

class Walk {
public:
    Walk(Tree& tree, ScanProgress& progress, std::int64_t start)
        : tree_(tree), progress_(progress), lastPublish_(start - 1'000'000'000) {}

    void run(int rootFd, int rootErrno, const std::string& lookupRoot);

private:
    void publishSnapshot(bool force);
    bool stopRequested() const { return progress_.stopRequested.load(std::memory_order_relaxed); }
    void finishFolder(std::uint32_t branch);
    void markFailed(std::uint32_t branch) {
        if (branch != NoBranch) failed_[branch] = 1;
    }
    MountHints hintsFor(NodeId id);
    std::string lookupPathOf(NodeId id);
    void addEntry(const Pending& folder, const MountHints* hints, const char* name, std::size_t length,
                  bool isDir, std::uint64_t size);
    void list(const Pending& folder, int fd);

    Tree& tree_;
    ScanProgress& progress_;
    std::int64_t lastPublish_;
    NodeStore nodes_;
    std::vector<Pending> stack_;
    std::vector<RootEntry> entries_;
    std::vector<std::uint64_t> pending_;
    std::vector<char> failed_;
    std::size_t rootFilesEntry_ = NoEntry;
    std::vector<std::pair<std::string, std::uint64_t>> mountSet_;  // mount point -> volume index
    std::string lookupRoot_;
    std::unique_ptr<char[]> buffer_;
};

constexpr std::size_t ListingBuffer = 256 * 1024;

void Walk::publishSnapshot(bool force) {
    if (!progress_.livePreview.load(std::memory_order_relaxed)) return;
    const std::int64_t now = monotonicNs();
    if (!force && now - lastPublish_ <= PublishInterval) return;
    ScanSnapshot next;
    next.root = tree_.root;
    next.volume = tree_.volume;
    next.entries = entries_;
    next.files = progress_.files.load();
    next.bytes = progress_.bytes.load();
    next.folders = progress_.folders.load();
    next.valid = true;
    progress_.publish(std::move(next));
    lastPublish_ = now;
}

void Walk::finishFolder(std::uint32_t branch) {
    if (branch == NoBranch || pending_[branch] == 0) return;
    if (--pending_[branch] == 0 && !stopRequested())
        entries_[branch].status = failed_[branch] ? ScanStatus::AccessError : ScanStatus::Complete;
}

// The folder's path in the form mount points are written in; built only for
// folders that lead to a mount point.
std::string Walk::lookupPathOf(NodeId id) {
    std::vector<NodeId> chain;
    for (NodeId at = id; at != 0; at = nodes_[at].parent) chain.push_back(at);
    std::string path = lookupRoot_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (path.empty() || path.back() != '/') path += '/';
        path += nodes_[*it].name;
    }
    return path;
}

MountHints Walk::hintsFor(NodeId id) {
    MountHints hints;
    std::string prefix = lookupPathOf(id);
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (const auto& [point, index] : mountSet_) {
        if (point.size() <= prefix.size() || point.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view rest = std::string_view(point).substr(prefix.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            bool known = false;
            for (const auto& d : hints.direct) known = known || d.first == rest;
            if (!known) hints.direct.emplace_back(std::string(rest), index);
        } else if (slash > 0) {
            hints.through.emplace_back(rest.substr(0, slash));
        }
    }
    return hints;
}

void Walk::addEntry(const Pending& folder, const MountHints* hints, const char* name, std::size_t length,
                    bool isDir, std::uint64_t size) {
    const NodeId id = nodes_.size();
    Node& node = nodes_.append();
    node.name.assign(name, length);
    node.parent = folder.id;
    node.size = size;
    node.files = isDir ? 0 : 1;
    node.isDir = isDir;

    bool separate = false;
    bool leadsToMount = false;
    if (hints) {
        const std::string_view view(name, length);
        for (const auto& [point, index] : hints->direct) {
            if (point == view) {
                node.mountVolume = index;
                node.size = 0;
                node.files = 0;
                ++tree_.separateMounts;
                separate = true;
                break;
            }
        }
        if (!separate && isDir)
            for (const auto& through : hints->through) leadsToMount = leadsToMount || through == view;
    }
    if (separate) size = 0;

    if (folder.id == 0) {
        if (!isDir) {
            if (rootFilesEntry_ == NoEntry) {
                rootFilesEntry_ = entries_.size();
                entries_.push_back(RootEntry{std::string(), 0, 0, false, ScanStatus::Complete});
                pending_.push_back(0);
                failed_.push_back(0);
            }
            entries_[rootFilesEntry_].size += size;
            entries_[rootFilesEntry_].files += 1;
        } else {
            const auto branch = static_cast<std::uint32_t>(entries_.size());
            entries_.push_back(RootEntry{std::string(name, length), 0, 0, true,
                                         separate ? ScanStatus::OtherFileSystem : ScanStatus::Pending});
            pending_.push_back(separate ? 0 : 1);
            failed_.push_back(0);
            if (!separate) stack_.push_back(Pending{id, branch, leadsToMount});
            publishSnapshot(false);
            return;
        }
    } else if (isDir) {
        if (!separate) {
            if (folder.branch != NoBranch) pending_[folder.branch] += 1;
            stack_.push_back(Pending{id, folder.branch, leadsToMount});
        }
        publishSnapshot(false);
        return;
    } else if (folder.branch != NoBranch) {
        entries_[folder.branch].size += size;
        entries_[folder.branch].files += 1;
    }
    progress_.files.fetch_add(1, std::memory_order_relaxed);
    progress_.bytes.fetch_add(size, std::memory_order_relaxed);
    publishSnapshot(false);
}

void Walk::list(const Pending& folder, int fd) {
    const std::size_t first = nodes_.size();
    MountHints hints;
    if (folder.mayHoldMounts) hints = hintsFor(folder.id);
    const MountHints* hintsPtr = hints.empty() ? nullptr : &hints;

    bool stopped = false;
    bool failedPart = false;   // getdents64 broke off
    bool unsearchable = false; // an entry could not be examined (read without execute)
    char* buffer = buffer_.get();
    while (!stopped) {
        const long got = ::syscall(SYS_getdents64, fd, buffer, ListingBuffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            failedPart = true;
            break;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
            at += entry->reclen;
            if (stopRequested()) {
                stopped = true;
                break;
            }
            const char* name = entry->name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            const std::size_t length = std::strlen(name);
            bool isDir;
            std::uint64_t size = 0;
            if (entry->type == DT_DIR) {
                isDir = true;
            } else if (entry->type == DT_REG || entry->type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT) unsearchable = true;  // ENOENT: gone since listing
                    continue;
                }
                if (S_ISDIR(st.st_mode)) {
                    isDir = true;
                } else if (S_ISREG(st.st_mode)) {
                    isDir = false;
                    size = static_cast<std::uint64_t>(st.st_size);
                } else {
                    ++tree_.skipped;
                    continue;
                }
            } else {
                // Symbolic links, devices, FIFOs and sockets.
                ++tree_.skipped;
                continue;
            }
            addEntry(folder, hintsPtr, name, length, isDir, size);
        }
    }

    const std::size_t count = nodes_.size() - first;
    if (count > 0) {
        auto& children = nodes_[folder.id].children;
        children.resize(count);
        for (std::size_t i = 0; i < count; ++i) children[i] = first + i;
    }

    if (!stopRequested()) {
        if (failedPart || unsearchable) {
            ++tree_.errors;
            markFailed(folder.branch);
        }
        finishFolder(folder.branch);
    }
    publishSnapshot(false);
}

void Walk::run(int rootFd, int rootErrno, const std::string& lookupRoot) {
    FolderChain chain(rootFd);  // owns the root's descriptor from here on
    lookupRoot_ = lookupRoot;
    for (std::size_t i = 0; i < tree_.volumes.size(); ++i) {
        const std::string& point = tree_.volumes[i].root;
        if (point == lookupRoot || !isSameOrBelow(point, lookupRoot)) continue;
        bool known = false;
        for (const auto& m : mountSet_) known = known || m.first == point;
        if (!known) mountSet_.emplace_back(point, i);
    }

    Node& root = nodes_.append();
    root.name = tree_.root.native();
    root.parent = NoNode;
    root.isDir = true;
    stack_.push_back(Pending{0, NoBranch, !mountSet_.empty()});
    // The interface learns the root and its volume before any entry is found.
    publishSnapshot(true);
    buffer_.reset(new char[ListingBuffer]);

    while (!stack_.empty() && !stopRequested()) {
        const Pending folder = stack_.back();
        stack_.pop_back();
        if (folder.branch != NoBranch && entries_[folder.branch].status == ScanStatus::Pending)
            entries_[folder.branch].status = ScanStatus::Scanning;

        int fd = -1;
        int openErrno = 0;
        if (folder.id == 0) {
            fd = rootFd;
            openErrno = rootErrno;
        } else {
            const int parentFd = chain.descriptorOf(nodes_[folder.id].parent, nodes_);
            if (parentFd >= 0) fd = ::openat(parentFd, nodes_[folder.id].name.c_str(), ChildFlags);
            if (fd < 0) openErrno = errno;
        }
        if (fd < 0) {
            if (openErrno != ENOENT) {  // a folder that vanished since its listing is empty
                ++tree_.errors;
                markFailed(folder.branch);
                if (folder.id == 0) tree_.error = AccessDeniedText + tree_.root.native();
            }
            finishFolder(folder.branch);
            publishSnapshot(true);
            continue;
        }
        progress_.folders.fetch_add(1, std::memory_order_relaxed);
        if (folder.id != 0) chain.push(folder.id, fd);
        list(folder, fd);
    }

    tree_.cancelled = stopRequested();
    nodes_.moveInto(tree_.nodes);
    finalizeTree(tree_);
    refreshCapacity(tree_.volume, tree_.root);
    if (!tree_.cancelled) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            RootEntry& e = entries_[i];
            if (!e.isDir || e.status == ScanStatus::OtherFileSystem || pending_[i] != 0) continue;
            e.status = failed_[i] ? ScanStatus::AccessError : ScanStatus::Complete;
        }
    }
    publishSnapshot(true);
}

}  // namespace

Tree scan(const fs::path& path, ScanProgress& progress, const std::vector<VolumeInfo>* volumes) {
    const std::int64_t start = monotonicNs();
    Tree tree;
    if (!normaliseRoot(path, tree.root)) {
        tree.error = OpenFailedText + path.string();
        return tree;
    }
    const std::string& rootText = tree.root.native();

    int rootFd = openRoot(rootText);
    int rootErrno = rootFd < 0 ? errno : 0;
    if (rootFd < 0) {
        // A folder that exists but may not be read is scanned as a failed
        // listing of the root; anything else cannot be opened at all.
        struct stat st;
        if (rootErrno != EACCES || ::stat(rootText.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            tree.error = OpenFailedText + path.string();
            return tree;
        }
    } else {
        struct stat st;
        if (::fstat(rootFd, &st) != 0) {
            ::close(rootFd);
            tree.error = DeviceUnknownText;
            return tree;
        }
    }

    if (volumes) {
        tree.volumes = *volumes;
    } else {
        tree.volumes = listVolumes();
        if (tree.volumes.empty() && !std::ifstream("/proc/self/mountinfo")) {
            if (rootFd >= 0) ::close(rootFd);
            tree.error = MountTableText;
            return tree;
        }
    }
    tree.volume = volumeForPath(tree.root, tree.volumes);

    // Mount points are written with links resolved; so is the root they are
    // compared with, so that a root reached through a link keeps to the file
    // system of the folder it leads to.
    std::string lookupRoot = rootText;
    if (char* real = ::realpath(rootText.c_str(), nullptr)) {
        lookupRoot = real;
        ::free(real);
    }

    Walk walk(tree, progress, start);
    walk.run(rootFd, rootErrno, lookupRoot);  // the walk owns rootFd from here
    tree.seconds = static_cast<double>(monotonicNs() - start) / 1e9;
    return tree;
}

}  // namespace dunmere
