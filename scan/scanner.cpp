#include "scan/scanner.h"
#include "scan/node_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <limits>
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


// One folder waiting to be listed. Its branch travels with it, so the walk
// needs no per-node bookkeeping beside the nodes themselves.
struct Pending {
    NodeId id;
    std::uint32_t branch;   // index into the branch summaries, or NoBranch
    bool mayHoldMounts;     // its path is a prefix of some mount point's path
};

// Opens `name` below `dirFd`; on EMFILE or ENFILE asks `shed` to give back a
// descriptor and tries again, as long as it can.
template <typename Shed>
int openFolder(int dirFd, const char* name, Shed&& shed) {
    for (;;) {
        const int fd = ::openat(dirFd, name, ChildFlags);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
        const int saved = errno;
        if (!shed()) {
            errno = saved;
            return -1;
        }
    }
}

// Open directory descriptors along the path from the root to the folder listed
// last. A folder taken off the stack is always a child of one of them (depth
// first order), so it is opened with openat relative to its parent: no path is
// ever built, and paths longer than PATH_MAX cost nothing extra. Every link
// keeps its descriptor while the budget (a share of the descriptor limit)
// allows; beyond it, or when the system runs out of descriptors, the shallowest
// ones are let go. A closed ancestor is reopened one component at a time from
// the nearest open one, each step with O_NOFOLLOW, and each step must find the
// very folder (device and inode) that was there before: a folder renamed,
// replaced or swapped for a link is never walked under its old name.
class FolderChain {
public:
    FolderChain(int rootFd, const struct stat& root, std::size_t budget) : budget_(std::max<std::size_t>(budget, 1)) {
        links_.push_back({0, rootFd, root.st_dev, root.st_ino});
    }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;
    ~FolderChain() {
        for (auto& link : links_)
            if (link.fd >= 0) ::close(link.fd);
    }

    // Descriptor of `parent`, which must be on the chain; descendants of it
    // listed earlier are dropped. -1 when it cannot be had: `lost` is then the
    // ancestor that could not be found again.
    int descriptorOf(NodeId parent, NodeStore& nodes, NodeId& lost) {
        lost = NoNode;
        while (links_.size() > 1 && links_.back().id != parent) {
            if (links_.back().fd >= 0) ::close(links_.back().fd);
            links_.pop_back();
        }
        if (lowOpen_ > links_.size()) lowOpen_ = links_.size();
        if (links_.back().id != parent) {
            lost = parent;
            return -1;
        }
        if (links_.back().fd >= 0) return links_.back().fd;
        return reopen(nodes, lost);
    }

    void push(NodeId id, int fd, const struct stat& st) {
        // Open links are the root's and the contiguous run [lowOpen_, size).
        links_.push_back({id, fd, st.st_dev, st.st_ino});
        while (links_.size() - lowOpen_ > budget_ && lowOpen_ + 1 < links_.size()) closeShallowest();
    }

    // Gives back one descriptor when the system has none left: the shallowest
    // open one other than the root's and the deepest. The budget shrinks to
    // what is open now so that the walk does not run into the limit again and
    // again. False when nothing can be given back.
    bool shed() {
        if (lowOpen_ + 1 >= links_.size()) return false;
        closeShallowest();
        budget_ = std::max<std::size_t>(links_.size() - lowOpen_, 1);
        return true;
    }

private:
    struct Link {
        NodeId id;
        int fd;
        dev_t dev;
        ino_t ino;
    };

    void closeShallowest() {
        ::close(links_[lowOpen_].fd);
        links_[lowOpen_].fd = -1;
        ++lowOpen_;
    }

    // Every link but the root's is closed: open them again from the root down.
    int reopen(NodeStore& nodes, NodeId& lost) {
        lowOpen_ = 1;
        for (std::size_t i = 1; i < links_.size(); ++i) {
            Link& link = links_[i];
            const int fd = openFolder(links_[i - 1].fd, nodes[link.id].name.c_str(), [this, i] {
                if (lowOpen_ + 1 >= i) return false;  // keep the root's and the one opened from
                closeShallowest();
                budget_ = std::max<std::size_t>(i - lowOpen_, 1);
                return true;
            });
            struct stat st;
            const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == link.dev && st.st_ino == link.ino;
            if (!same) {
                const int saved = fd >= 0 ? 0 : errno;
                if (fd >= 0) ::close(fd);
                // Links below this one are of no use any more; drop them so the
                // chain stays [root, lowOpen_..size) open.
                for (std::size_t k = i; k < links_.size(); ++k) links_[k].fd = -1;
                links_.resize(i);
                if (lowOpen_ > links_.size()) lowOpen_ = links_.size();
                // Gone, replaced, or (with no descriptor left to give back)
                // out of reach: nothing below it can be walked.
                lost = link.id;
                errno = saved ? saved : ESTALE;
                return -1;
            }
            link.fd = fd;
            if (i - lowOpen_ + 1 > budget_ && lowOpen_ + 1 < i) closeShallowest();
        }
        return links_.back().fd;
    }

    std::vector<Link> links_;
    std::size_t lowOpen_ = 1;  // shallowest open descriptor other than the root's
    std::size_t budget_;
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

// st_blocks counts 512-byte units whatever the file system's block size.
std::uint64_t diskBytes(const struct stat& st) {
    if (st.st_blocks <= 0) return 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(st.st_blocks), std::uint64_t(512), &bytes))
        return std::numeric_limits<std::uint64_t>::max();
    return bytes;
}

std::uint64_t apparentBytes(const struct stat& st) {
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Descriptors the folder chain may hold: most of the limit, leaving room for
// the rest of the program (the interface, the volume queries, the root's).
std::size_t descriptorBudget() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
    const std::uint64_t soft = limit.rlim_cur == RLIM_INFINITY ? (std::uint64_t(1) << 20) : limit.rlim_cur;
    const std::uint64_t budget = soft <= 128 ? soft / 2 : soft - 64;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(budget, 1, std::uint64_t(1) << 16));
}

class Walk {
public:
    Walk(Tree& tree, ScanProgress& progress, std::int64_t start, bool apparent, std::size_t estimate)
        : tree_(tree), progress_(progress), lastPublish_(start - 1'000'000'000), apparent_(apparent),
          nodes_(tree.nodes, estimate) {}

    void run(int rootFd, int rootErrno, const struct stat& rootStat, const std::string& lookupRoot);

private:
    struct Sizes {
        std::uint64_t shown = 0;
        std::uint64_t other = 0;
    };
    Sizes sizesOf(const struct stat& st) const {
        const std::uint64_t disk = diskBytes(st);
        const std::uint64_t apparent = apparentBytes(st);
        return apparent_ ? Sizes{apparent, disk} : Sizes{disk, apparent};
    }

    void publishSnapshot(bool force);
    bool stopRequested() const { return progress_.stopRequested.load(std::memory_order_relaxed); }
    void finishFolder(std::uint32_t branch);
    void markFailed(std::uint32_t branch) {
        if (branch != NoBranch) failed_[branch] = 1;
    }
    // The worker is the only writer of the counters, so a load and a store make
    // a saturating add without a compare-and-swap loop.
    void countBytes(std::uint32_t branch, std::uint64_t shown) {
        progress_.bytes.store(addSaturated(progress_.bytes.load(std::memory_order_relaxed), shown),
                              std::memory_order_relaxed);
        if (branch != NoBranch) entries_[branch].size = addSaturated(entries_[branch].size, shown);
    }
    void addOwnSize(NodeId id, std::uint32_t branch, const Sizes& sizes) {
        Node& node = nodes_[id];
        node.size = addSaturated(node.size, sizes.shown);
        node.altSize = addSaturated(node.altSize, sizes.other);
        countBytes(branch, sizes.shown);
    }
    void failFolder(const Pending& folder);
    // A folder's events come while it is handled, so they gather in the last tally.
    FolderTally& tallyOf(NodeId id) {
        if (tree_.tallies.empty() || tree_.tallies.back().id != id) tree_.tallies.push_back(FolderTally{id, 0, 0});
        return tree_.tallies.back();
    }
    void noteError(NodeId id) {
        ++tree_.errors;
        FolderTally& tally = tallyOf(id);
        if (tally.errors < std::numeric_limits<std::uint32_t>::max()) ++tally.errors;
        nodes_[id].readError = true;
    }
    void noteSkipped(NodeId id) {
        ++tree_.skipped;
        FolderTally& tally = tallyOf(id);
        if (tally.skipped < std::numeric_limits<std::uint32_t>::max()) ++tally.skipped;
    }
    bool isBelow(NodeId id, NodeId ancestor) {
        while (id != NoNode && id > ancestor) id = nodes_[id].parent;
        return id == ancestor;
    }
    void otherFileSystem(const Pending& folder, const struct stat& st);
    MountHints hintsFor(NodeId id);
    std::string lookupPathOf(NodeId id);
    void addEntry(const Pending& folder, const MountHints* hints, const char* name, std::size_t length,
                  const struct stat* st);
    void list(const Pending& folder, int fd);

    Tree& tree_;
    ScanProgress& progress_;
    std::int64_t lastPublish_;
    const bool apparent_;
    dev_t rootDev_ = 0;
    NodeStore nodes_;
    std::vector<Pending> stack_;
    std::vector<RootEntry> entries_;
    std::vector<std::uint64_t> pending_;
    std::vector<char> failed_;
    std::vector<HardLinkName> hardLinks_;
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

void Walk::failFolder(const Pending& folder) {
    noteError(folder.id);
    markFailed(folder.branch);
    finishFolder(folder.branch);
}

// A folder on another device than the root that the mount table did not name
// (the table could not be read, or the file system was mounted after it was):
// it becomes a mount point of a volume known only by its path and device.
void Walk::otherFileSystem(const Pending& folder, const struct stat& st) {
    VolumeInfo volume;
    volume.root = lookupPathOf(folder.id);
    volume.source = volume.root;
    volume.device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    nodes_[folder.id].mountVolume = tree_.volumes.size();
    tree_.volumes.push_back(std::move(volume));
    ++tree_.separateMounts;
    if (folder.branch != NoBranch && nodes_[folder.id].parent == 0) {
        entries_[folder.branch].status = ScanStatus::OtherFileSystem;
        pending_[folder.branch] = 0;
    } else {
        finishFolder(folder.branch);
    }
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

// `st` is the entry's status for a file, nullptr for a folder (whose own size
// is taken when it is opened).
void Walk::addEntry(const Pending& folder, const MountHints* hints, const char* name, std::size_t length,
                    const struct stat* st) {
    const bool isDir = st == nullptr;
    const NodeId id = nodes_.size();
    Node& node = nodes_.append();
    node.name.assign(name, length);
    node.parent = folder.id;
    node.files = isDir ? 0 : 1;
    node.isDir = isDir;

    bool separate = false;
    bool leadsToMount = false;
    if (hints) {
        const std::string_view view(name, length);
        for (const auto& [point, index] : hints->direct) {
            if (point == view) {
                node.mountVolume = index;
                node.files = 0;
                ++tree_.separateMounts;
                separate = true;
                break;
            }
        }
        if (!separate && isDir)
            for (const auto& through : hints->through) leadsToMount = leadsToMount || through == view;
    }

    Sizes sizes;
    if (!isDir && !separate) {
        sizes = sizesOf(*st);
        node.size = sizes.shown;
        node.altSize = sizes.other;
        if (st->st_nlink > 1) {
            node.hardLink = true;
            node.links = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(st->st_nlink, std::numeric_limits<std::uint32_t>::max()));
            hardLinks_.push_back(HardLinkName{static_cast<std::uint64_t>(st->st_dev),
                                              static_cast<std::uint64_t>(st->st_ino), id});
        }
    }

    if (folder.id == 0) {
        if (!isDir) {
            if (rootFilesEntry_ == NoEntry) {
                rootFilesEntry_ = entries_.size();
                entries_.push_back(RootEntry{std::string(), 0, 0, false, ScanStatus::Complete});
                pending_.push_back(0);
                failed_.push_back(0);
            }
            entries_[rootFilesEntry_].size = addSaturated(entries_[rootFilesEntry_].size, sizes.shown);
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
        entries_[folder.branch].size = addSaturated(entries_[folder.branch].size, sizes.shown);
        entries_[folder.branch].files += 1;
    }
    progress_.files.fetch_add(1, std::memory_order_relaxed);
    progress_.bytes.store(addSaturated(progress_.bytes.load(std::memory_order_relaxed), sizes.shown),
                          std::memory_order_relaxed);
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
    Sizes unlisted;            // links, devices, FIFOs and sockets: part of the folder's own size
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
            if (entry->type == DT_DIR) {
                addEntry(folder, hintsPtr, name, length, nullptr);
                continue;
            }
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) unsearchable = true;  // ENOENT: gone since listing
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                addEntry(folder, hintsPtr, name, length, nullptr);
            } else if (S_ISREG(st.st_mode)) {
                addEntry(folder, hintsPtr, name, length, &st);
            } else {
                // Symbolic links, devices, FIFOs and sockets get no node; they
                // take room in their folder, as du counts them.
                noteSkipped(folder.id);
                const Sizes sizes = sizesOf(st);
                unlisted.shown = addSaturated(unlisted.shown, sizes.shown);
                unlisted.other = addSaturated(unlisted.other, sizes.other);
            }
        }
    }

    const std::size_t count = nodes_.size() - first;
    if (count > 0) {
        auto& children = nodes_[folder.id].children;
        children.resize(count);
        for (std::size_t i = 0; i < count; ++i) children[i] = first + i;
    }
    addOwnSize(folder.id, folder.branch, unlisted);

    if (!stopRequested()) {
        if (failedPart || unsearchable) {
            noteError(folder.id);
            markFailed(folder.branch);
        }
        finishFolder(folder.branch);
    }
    publishSnapshot(false);
}

void Walk::run(int rootFd, int rootErrno, const struct stat& rootStat, const std::string& lookupRoot) {
    FolderChain chain(rootFd, rootStat, descriptorBudget());  // owns the root's descriptor from here on
    rootDev_ = rootStat.st_dev;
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
        int parentFd = -1;
        if (folder.id == 0) {
            fd = rootFd;
            openErrno = rootErrno;
        } else {
#ifdef DUNMERE_SCAN_TEST_HOOKS
            if (scanBeforeFolderHook) {
                std::vector<NodeId> ids;
                for (NodeId at = folder.id; at != 0; at = nodes_[at].parent) ids.push_back(at);
                fs::path where = tree_.root;
                for (auto it = ids.rbegin(); it != ids.rend(); ++it) where /= nodes_[*it].name;
                scanBeforeFolderHook(where);
            }
#endif
            NodeId lost = NoNode;
            parentFd = chain.descriptorOf(nodes_[folder.id].parent, nodes_, lost);
            if (parentFd < 0) {
                // An ancestor was renamed, removed or replaced since it was
                // listed: what still waits below it cannot be reached by its
                // old name, and each such folder counts as failed.
                failFolder(folder);
                while (!stack_.empty() && isBelow(stack_.back().id, lost)) {
                    failFolder(stack_.back());
                    stack_.pop_back();
                }
                publishSnapshot(true);
                continue;
            }
            fd = openFolder(parentFd, nodes_[folder.id].name.c_str(), [&chain] { return chain.shed(); });
            if (fd < 0) openErrno = errno;
        }
        if (fd < 0) {
            if (openErrno != ENOENT) {  // a folder that vanished since its listing is empty
                if (folder.id == 0) {
                    tree_.error = AccessDeniedText + tree_.root.native();
                    addOwnSize(0, NoBranch, sizesOf(rootStat));
                } else {
                    struct stat st;
                    if (::fstatat(parentFd, nodes_[folder.id].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(st.st_mode))
                        addOwnSize(folder.id, folder.branch, sizesOf(st));
                }
                noteError(folder.id);
                markFailed(folder.branch);
            }
            finishFolder(folder.branch);
            publishSnapshot(true);
            continue;
        }
        struct stat st;
        if (folder.id == 0) {
            st = rootStat;
        } else if (::fstat(fd, &st) != 0) {
            ::close(fd);
            failFolder(folder);
            publishSnapshot(true);
            continue;
        } else if (st.st_dev != rootDev_) {
            ::close(fd);
            otherFileSystem(folder, st);
            publishSnapshot(true);
            continue;
        }
        progress_.folders.fetch_add(1, std::memory_order_relaxed);
        addOwnSize(folder.id, folder.branch, sizesOf(st));
        if (folder.id != 0) chain.push(folder.id, fd, st);
        list(folder, fd);
    }

    tree_.cancelled = stopRequested();
    nodes_.finish();
    tree_.sizeMode = apparent_ ? SizeMode::Apparent : SizeMode::Disk;
    resolveHardLinks(tree_, std::move(hardLinks_));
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

// The soft limit after the raise, as far as it went.
rlim_t softLimit() {
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

}  // namespace

#ifdef DUNMERE_SCAN_TEST_HOOKS
std::function<void(const fs::path&)> scanBeforeFolderHook;
#endif

unsigned long raiseDescriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // An unlimited hard limit is refused for descriptors; the kernel's
        // per-process ceiling (fs.nr_open) is at least 2^20.
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
            raised.rlim_cur = rlim_t(1) << 20;
            (void)::setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    return static_cast<unsigned long>(softLimit());
}

Tree scan(const fs::path& path, ScanProgress& progress, const std::vector<VolumeInfo>* volumes,
          const char* mountTable) {
    const std::int64_t start = monotonicNs();
    Tree tree;
    const bool apparent = progress.sizeMode.load() == SizeMode::Apparent;
    tree.sizeMode = apparent ? SizeMode::Apparent : SizeMode::Disk;
    if (!normaliseRoot(path, tree.root)) {
        tree.error = OpenFailedText + path.string();
        return tree;
    }
    const std::string& rootText = tree.root.native();

    int rootFd = openRoot(rootText);
    int rootErrno = rootFd < 0 ? errno : 0;
    struct stat rootStat {};
    if (rootFd < 0) {
        // A folder that exists but may not be read is scanned as a failed
        // listing of the root; anything else cannot be opened at all.
        if (rootErrno != EACCES || ::stat(rootText.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
            tree.error = OpenFailedText + path.string();
            return tree;
        }
    } else if (::fstat(rootFd, &rootStat) != 0) {
        ::close(rootFd);
        tree.error = DeviceUnknownText;
        return tree;
    }

    // The mount table is read for every walk, so a file system mounted since
    // the inventory was made is not walked into. Without it the walk still
    // keeps to the root's device; the user is told that boundaries are unknown.
    std::vector<VolumeInfo> table;
    const bool tableKnown = readVisibleMounts(mountTable ? mountTable : DefaultMountTable, table);
    if (!tableKnown) tree.warning = MountTableText;
    std::vector<VolumeInfo> described;
    if (volumes)
        described = *volumes;
    else if (tableKnown)
        described = listVolumes();
    tree.volumes.reserve(table.size());
    for (VolumeInfo& mount : table) {
        const auto same = std::find_if(described.begin(), described.end(), [&mount](const VolumeInfo& v) {
            return v.root == mount.root && v.device == mount.device;
        });
        tree.volumes.push_back(same != described.end() ? *same : std::move(mount));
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

    // A walk meets at most about as many entries as its file system has inodes
    // in use (more only with hard links), so that many nodes are reserved up
    // front, within a share of the memory: only the pages the walk fills are
    // ever touched, and a stopped walk has nothing left to move.
    std::size_t estimate = 0;
    struct statvfs fsStat {};
    if (rootFd >= 0 && ::fstatvfs(rootFd, &fsStat) == 0 && fsStat.f_files > fsStat.f_ffree) {
        const std::uint64_t used = std::uint64_t(fsStat.f_files - fsStat.f_ffree) + 16;
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        const std::uint64_t ceiling =
            pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) / 4 / sizeof(Node) : 0;
        estimate = static_cast<std::size_t>(std::min(used, ceiling));
    }
    Walk walk(tree, progress, start, apparent, estimate);
    walk.run(rootFd, rootErrno, rootStat, lookupRoot);  // the walk owns rootFd from here
    tree.seconds = static_cast<double>(monotonicNs() - start) / 1e9;
    return tree;
}

}  // namespace dunmere
