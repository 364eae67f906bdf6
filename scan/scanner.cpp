#include "scan/scanner.h"
#include "scan/exclude.h"
#include "platform/extent_ioctl.h"
#include "scan/node_store.h"
#include "scan/tree_build.h"
#include "scan/tree_storage.h"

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
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <thread>
#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace dunmere {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t NoBranch = 0xFFFFFFFFu;
constexpr std::size_t NoEntry = static_cast<std::size_t>(-1);
constexpr std::int64_t PublishInterval = 89'999'999;  // ns; a snapshot at most every ~90 ms
constexpr int ChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The calling thread's time on a processor and waiting in the run queue for
// one, in ns, from /proc/thread-self/schedstat (queued is -1 without it).
// The walk counts what is left of its wall time, outside the waits for work,
// as time spent waiting on the file system: a thread the scheduler kept
// waiting on a busy machine is not waiting on the device, and more walkers
// would not help it.
struct ThreadTimes {
    std::int64_t cpu = 0;
    std::int64_t queued = -1;
};

ThreadTimes threadTimes() {
    ThreadTimes times;
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[128];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got > 0) {
            text[got] = '\0';
            char* end = nullptr;
            const unsigned long long cpu = std::strtoull(text, &end, 10);
            char* after = nullptr;
            const unsigned long long queued = std::strtoull(end, &after, 10);
            if (after != end) {
                times.cpu = static_cast<std::int64_t>(cpu);
                times.queued = static_cast<std::int64_t>(queued);
                return times;
            }
        }
    }
    // No /proc (or no descriptor to read it with): the processor time alone,
    // the same clock the kernel's first field counts.
    struct timespec ts {};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
        times.cpu = std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    return times;
}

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

struct FolderLink;

// One folder waiting to be listed. Its branch travels with it, so the walk
// needs no per-node bookkeeping beside the nodes themselves.
struct Pending {
    NodeId id;
    std::uint32_t branch;   // index into the branch summaries, or NoBranch
    bool mayHoldMounts;     // its path is a prefix of some mount point's path
    std::shared_ptr<const FolderLink> parent;  // the folder it lies in
};

// A folder that still has work waiting below it, as a worker that did not
// list it needs it to find its way there: its node and what it was (device
// and inode), and the folder it lies in. Shared by the waiting work and freed
// with the last of it.
struct FolderLink {
    std::shared_ptr<const FolderLink> parent;  // null for the root
    NodeId id;
    dev_t dev;
    ino_t ino;
};

// Open directory descriptors along the path from the root to the folder a
// worker listed last. A folder the worker takes from its own queue is nearly
// always a child of one of them (depth first order), so it is opened with
// openat relative to its parent: no path is ever built, and paths longer than
// PATH_MAX cost nothing extra. Every link keeps its descriptor while the
// budget allows; beyond it, or when the system runs out of descriptors, the
// shallowest ones are let go. A closed ancestor, or the way to work taken from
// another worker, is opened one component at a time from the root, each step
// with O_NOFOLLOW, and each step must find the very folder (device and inode)
// that was there before: a folder renamed, replaced or swapped for a link is
// never walked under its old name. The root's descriptor belongs to the walk.
// The names under which folders renamed during the walk were found again,
// shared by the walkers: a folder found once is not searched for by the
// others that need their way through it.
class RenamedFolders {
public:
    std::optional<std::string> nameOf(NodeId id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = names_.find(id);
        if (it == names_.end()) return std::nullopt;
        return it->second;
    }
    void note(NodeId id, std::string name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_[id] = std::move(name);
    }

private:
    std::mutex mutex_;
    std::unordered_map<NodeId, std::string> names_;
};

class FolderChain {
public:
    FolderChain(int rootFd, const struct stat& root, std::size_t budget, RenamedFolders& renamed)
        : budget_(std::max<std::size_t>(budget, 1)), renamed_(renamed) {
        links_.push_back({0, rootFd, root.st_dev, root.st_ino});
    }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;
    ~FolderChain() {
        for (std::size_t i = 1; i < links_.size(); ++i)
            if (links_[i].fd >= 0) ::close(links_[i].fd);
    }

    // Descriptor of the folder `to` names (the parent of the next folder to
    // open); descendants of it on the chain are dropped. -1 when it cannot be
    // had: `lost` is then the ancestor that could not be found again.
    int descriptorOf(const FolderLink& to, NodeStore& nodes, const NameArena& names, NodeId& lost) {
        lost = NoNode;
        const NodeId parent = to.id;
        std::size_t keep = links_.size();
        while (keep > 1 && links_[keep - 1].id != parent) --keep;
        if (keep == 1 && parent != 0) {
            // Not on this worker's way: take the way the link gives. The
            // part it shares with this worker's chain stays (the chain's
            // links are the folders at depth 1, 2, ...), so a walker that
            // takes one side folder after another along a deep chain opens
            // only the few folders between them, not the whole way again.
            std::vector<const FolderLink*> path;
            for (const FolderLink* at = &to; at && at->id != 0; at = at->parent.get()) path.push_back(at);
            std::size_t shared = 1;
            while (shared < links_.size() && shared <= path.size() &&
                   links_[shared].id == path[path.size() - shared]->id)
                ++shared;
            keepReachable(shared - 1);
            truncate(shared);
            for (std::size_t depth = shared; depth <= path.size(); ++depth) {
                const FolderLink* at = path[path.size() - depth];
                links_.push_back({at->id, -1, at->dev, at->ino});
            }
            return reopen(nodes, names, lost);
        }
        keepReachable(keep - 1);
        truncate(keep);
        if (links_.back().fd >= 0) return links_.back().fd;
        return reopen(nodes, names, lost);
    }

    void push(NodeId id, int fd, const struct stat& st) {
        // Open links are the root's and the contiguous run [lowOpen_, size).
        links_.push_back({id, fd, st.st_dev, st.st_ino});
        while (links_.size() - lowOpen_ > budget_ && lowOpen_ + 1 < links_.size()) closeShallowest();
    }

    // Closes every descriptor but the root's.
    void release() { truncate(1); }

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

    void truncate(std::size_t size) {
        while (links_.size() > size) {
            if (links_.back().fd >= 0) ::close(links_.back().fd);
            links_.pop_back();
        }
        if (lowOpen_ > links_.size()) lowOpen_ = links_.size();
    }

    // Before the links below `target` are dropped: when `target` itself is
    // closed and a deeper link is still open, nearer to it than the root is,
    // `target` is reached by climbing `..` from that link, each step checked
    // to be the very folder (device and inode) of the link it stands for.
    // Many walkers on a deep chain each hold only a few descriptors; without
    // this every one of them would open the whole way from the root again
    // for each folder it takes from another. Left closed when a step fails:
    // reopening by name then decides.
    void keepReachable(std::size_t target) {
        if (target == 0 || links_[target].fd >= 0) return;
        const std::size_t deepest = links_.size() - 1;
        if (deepest <= target || links_[deepest].fd < 0 || lowOpen_ > deepest || deepest - target >= target) return;
        int fd = links_[deepest].fd;
        for (std::size_t at = deepest; at-- > target;) {
            const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd != links_[deepest].fd) ::close(fd);
            struct stat st;
            if (up < 0 || ::fstat(up, &st) != 0 || st.st_dev != links_[at].dev || st.st_ino != links_[at].ino) {
                if (up >= 0) ::close(up);
                return;
            }
            fd = up;
        }
        for (std::size_t at = lowOpen_; at < deepest; ++at) {
            if (links_[at].fd >= 0) ::close(links_[at].fd);
            links_[at].fd = -1;
        }
        // Only [target] and [deepest] are open now: the caller drops every
        // link below `target` at once, which leaves the one open run the
        // chain keeps, [target].
        links_[target].fd = fd;
        lowOpen_ = target;
    }

    void closeShallowest() {
        ::close(links_[lowOpen_].fd);
        links_[lowOpen_].fd = -1;
        ++lowOpen_;
    }

    // Opens the links that are closed, from the deepest open one down (the
    // open ones are the root's and a run that ends where the closed ones
    // begin), or from the root when none but its own is open.
    int reopen(NodeStore& nodes, const NameArena& names, NodeId& lost) {
        std::size_t from = links_.size();
        while (from > 1 && links_[from - 1].fd < 0) --from;
        if (from == 1) lowOpen_ = 1;
        for (std::size_t i = from; i < links_.size(); ++i) {
            Link& link = links_[i];
            const std::string name(names.at(nodes[link.id].nameOffset()));
            int fd = openFolder(links_[i - 1].fd, name.c_str(), [this, i] {
                if (lowOpen_ + 1 >= i) return false;  // keep the root's and the one opened from
                closeShallowest();
                budget_ = std::max<std::size_t>(i - lowOpen_, 1);
                return true;
            });
            struct stat st;
            bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == link.dev && st.st_ino == link.ino;
            int saved = fd >= 0 ? 0 : errno;
            if (!same) {
                if (fd >= 0) ::close(fd);
                // Not there by its name: renamed in its folder since it was
                // listed. It is the same folder (device and inode), so what
                // waits below it is walked there, under the name it was
                // listed with; another folder is never taken for it.
                fd = saved == EMFILE || saved == ENFILE ? -1 : findRenamed(links_[i - 1].fd, link);
                same = fd >= 0;
            }
            if (!same) {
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

    // The folder `link` names, looked for in the folder `parentFd` by its
    // device and inode: first under the name another walker found it by,
    // then among the folder's entries. -1 when it is not there.
    int findRenamed(int parentFd, const Link& link) {
        const auto matches = [&link](int fd) {
            struct stat st;
            return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == link.dev && st.st_ino == link.ino;
        };
        if (const std::optional<std::string> known = renamed_.nameOf(link.id)) {
            const int fd = ::openat(parentFd, known->c_str(), ChildFlags);
            if (matches(fd)) return fd;
            if (fd >= 0) ::close(fd);
        }
        // A descriptor of its own: the listing must not move the offset of the chain's.
        const int listFd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) return -1;
        DIR* dir = ::fdopendir(listFd);
        if (!dir) {
            ::close(listFd);
            return -1;
        }
        int found = -1;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_ino != link.ino || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            const int fd = ::openat(parentFd, e->d_name, ChildFlags);
            if (matches(fd)) {
                renamed_.note(link.id, e->d_name);
                found = fd;
                break;
            }
            if (fd >= 0) ::close(fd);
        }
        ::closedir(dir);
        return found;
    }

    std::vector<Link> links_;
    std::size_t lowOpen_ = 1;  // shallowest open descriptor other than the root's
    std::size_t budget_;
    RenamedFolders& renamed_;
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

// Opens `path`, a folder below the walk's root `root`, for a walk of it
// alone: the root as a typed path is opened (links followed), then every
// folder below it one component at a time with O_NOFOLLOW, so that a folder
// swapped for a link since the root was walked is never followed. The folder
// must still be on the root's file system (EXDEV otherwise).
int openBelowRoot(const std::string& root, const std::string& path) {
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
        (root != "/" && path[root.size()] != '/')) {
        errno = EINVAL;
        return -1;
    }
    int fd = openRoot(root);
    struct stat rootStat {};
    if (fd < 0) return -1;
    if (::fstat(fd, &rootStat) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    const std::optional<BtrfsFsId> rootFsId = btrfsFsId(fd);
    std::size_t at = root.size();
    while (fd >= 0 && at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end == at) break;
        const std::string part = path.substr(at, end - at);
        const int next = ::openat(fd, part.c_str(), ChildFlags);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
        at = end;
    }
    struct stat st {};
    // A btrfs subvolume has a device of its own and is still the root's file system.
    const auto sameFileSystem = [&] {
        return st.st_dev == rootStat.st_dev ||
               (rootFsId && !isMountRoot(fd).value_or(true) && btrfsFsId(fd) == rootFsId);
    };
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !sameFileSystem())) {
        ::close(fd);
        errno = EXDEV;
        return -1;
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

// A saturating add on a counter several workers add to.
void addSaturatedTo(std::atomic<std::uint64_t>& total, std::uint64_t value) {
    if (value == 0) return;
    std::uint64_t seen = total.load(std::memory_order_relaxed);
    while (!total.compare_exchange_weak(seen, addSaturated(seen, value), std::memory_order_relaxed)) {
    }
}

// The workers of one walk. Each takes folders from the back of its own queue
// (depth first, so its chain of descriptors stays useful) and, when that is
// empty, from the front of another's: the oldest work, the largest subtrees.
// A folder's entries are read whole into the worker's own buffers and then
// added under one short lock as a contiguous run of nodes, so the children of
// a folder always follow it and each other. Node ids depend on timing; after
// finalizeTree the tree is the same whatever the number of workers.
//
// Unless the number of workers is fixed, it follows the waits: every walker
// measures how much of its time goes into waiting inside its system calls,
// and while that is a fifth or more (a cold cache, a network share, where a
// device or a link answers more requests at once than two walkers make) the
// walk doubles them, up to a ceiling; once they hardly wait any more it parks
// the added ones. A parked walker gives back its descriptors; what it had
// queued is stolen by the others.
class Walk {
public:
    Walk(Tree& tree, ScanProgress& progress, std::int64_t start, bool apparent, std::size_t estimate,
         unsigned workers, bool fixed, const ScanHooks* hooks)
        : tree_(tree), progress_(progress), hooks_(hooks && hooks->beforeFolder ? hooks : nullptr),
          tuning_(hooks && (hooks->waitShare || hooks->walkersChanged) ? hooks : nullptr),
          everyFolder_(hooks && hooks->waitShare), apparent_(apparent), workerCount_(std::max(1u, workers)),
          adaptive_(!fixed), lastPublish_(start - 1'000'000'000), nodes_(treeNodes(tree), estimate) {
        // Reserved pages that are never touched cost nothing; growing would hold two copies at once.
        if (estimate > 0) {
            try {
                tree.folders.reserve(estimate);
            } catch (const std::exception&) {
            }
        }
    }

    void run(int rootFd, int rootErrno, const struct stat& rootStat, const std::string& lookupRoot);
    // Entries whose name or trailing path matches are left out (du --exclude).
    void leaveOut(const std::vector<std::string>& patterns) { exclude_ = ExcludeMatcher(patterns); }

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

    // One top-level entry of the root: the live preview's sector.
    struct alignas(64) Branch {  // written by whichever walker is in it
        RootEntry entry;                        // name and kind; sizes and status below
        std::atomic<std::uint64_t> size{0};
        std::atomic<std::uint64_t> files{0};
        std::atomic<std::uint64_t> pending{0};  // its folders not yet listed
        std::atomic<bool> failed{false};
        std::atomic<std::int32_t> status{static_cast<std::int32_t>(ScanStatus::Pending)};
    };

    // One entry of a folder as read, before it becomes a node.
    struct Entry {
        std::size_t nameAt;   // in Worker::names
        std::size_t nameLength;
        bool isDir;
        Sizes sizes;
        std::uint64_t links;
        std::uint64_t dev, ino;
        std::uint32_t modified = 0;
    };

    struct Worker {
        Worker(std::size_t at, int rootFd, const struct stat& rootStat, std::size_t budget, RenamedFolders& renamed)
            : index(at), chain(rootFd, rootStat, budget, renamed) {}
        const std::size_t index;
        std::mutex mutex;             // guards queue
        std::deque<Pending> queue;
        FolderChain chain;
        // Taken when the walker lists its first folder: a walker that is
        // never needed (a warm walk) costs no memory beyond these few bytes.
        std::unique_ptr<char[]> buffer;
        std::vector<Entry> entries;
        std::string names;
        std::vector<HardLinkName> hardLinks;
        std::vector<FolderTally> tallies;
        std::vector<LinkCount> links;
        std::vector<MountMark> mounts;
        std::vector<SubvolumeMark> subvolumes;
        NameArena::Cursor cursor;  // this worker's room in the name arena
        // Live counts not yet added to ScanProgress: shared counters written
        // for every folder by every walker would bounce between their caches.
        std::uint64_t files = 0, bytes = 0, folders = 0;
        std::int64_t flushedAt = 0;
        std::uint64_t errors = 0;
        std::uint64_t skipped = 0;
        // Folders that changed while they were walked, flagged once the
        // walkers are done: their nodes may still be written by the walker
        // that listed them.
        std::vector<NodeId> changed;
        // The walker's own window of time, added to the walk's every
        // SampleInterval: its start, the thread's times then, and the time
        // spent since waiting for work (not for the file system).
        std::int64_t sampledAt = 0;
        ThreadTimes timesAt;
        std::int64_t idle = 0;
    };

    static constexpr std::size_t ListingBuffer = 256 * 1024;
    // How often a walker adds its window to the walk's (reading its times
    // costs three system calls), and how often the walk weighs its number of
    // walkers: often enough to have grown within a fraction of a second,
    // rarely enough that a window holds many folders.
    static constexpr std::int64_t SampleInterval = 20'000'000;
    static constexpr std::int64_t WeighInterval = 50'000'000;
    // Less walking time than this in a window says nothing yet.
    static constexpr std::int64_t MinimumEvidence = 20'000'000;
    // Walkers that wait more than this share of their walking time are too
    // few; less than the lower one, too many. The gap keeps the count from
    // swinging back and forth on a tree that is partly cached.
    static constexpr double GrowShare = 0.2;
    static constexpr double ParkShare = 0.05;
    // A parked walker looks at the walk this often for its end or a stop
    // (nobody tells it of a stop).
    static constexpr auto ParkPoll = std::chrono::milliseconds(10);

    void publishSnapshot(bool force);
    bool stopRequested() const { return progress_.stopRequested.load(std::memory_order_relaxed); }
    void finishFolder(std::uint32_t branch);
    void markFailed(std::uint32_t branch) {
        if (branch != NoBranch) branches_[branch].failed.store(true, std::memory_order_relaxed);
    }
    // A folder's events come while it is handled, so they gather in the last tally.
    FolderTally& tallyOf(Worker& w, NodeId id) {
        if (w.tallies.empty() || w.tallies.back().id != id) w.tallies.push_back(FolderTally{id, 0, 0});
        return w.tallies.back();
    }
    void noteError(Worker& w, NodeId id) {
        ++w.errors;
        FolderTally& tally = tallyOf(w, id);
        if (tally.errors < std::numeric_limits<std::uint32_t>::max()) ++tally.errors;
        nodes_[id].set(Node::ReadErrorFlag, true);
    }
    // An error of the folder `id` found while walking another folder.
    void noteChanged(Worker& w, NodeId id) {
        ++w.errors;
        FolderTally& tally = tallyOf(w, id);
        if (tally.errors < std::numeric_limits<std::uint32_t>::max()) ++tally.errors;
        w.changed.push_back(id);
    }
    void noteSkipped(Worker& w, NodeId id) {
        ++w.skipped;
        FolderTally& tally = tallyOf(w, id);
        if (tally.skipped < std::numeric_limits<std::uint32_t>::max()) ++tally.skipped;
    }
    void addOwnSize(Worker& w, NodeId id, std::uint32_t branch, const Sizes& sizes) {
        Node& node = nodes_[id];
        node.size = addSaturated(node.size, sizes.shown);
        node.altSize = addSaturated(node.altSize, sizes.other);
        w.bytes = addSaturated(w.bytes, sizes.shown);
        if (branch != NoBranch) addSaturatedTo(branches_[branch].size, sizes.shown);
    }
    void failFolder(Worker& w, const Pending& folder);
    // Adds a walker's counts to ScanProgress: every 2 ms, and when it stops.
    void flushCounts(Worker& w, bool now) {
        const std::int64_t at = monotonicNs();
        if (!now && at - w.flushedAt < FlushInterval) return;
        w.flushedAt = at;
        if (w.files) progress_.files.fetch_add(w.files, std::memory_order_relaxed);
        if (w.folders) progress_.folders.fetch_add(w.folders, std::memory_order_relaxed);
        addSaturatedTo(progress_.bytes, w.bytes);
        w.files = w.bytes = w.folders = 0;
    }
    static constexpr std::int64_t FlushInterval = 2'000'000;
    std::string nameOf(NodeId id) { return std::string(tree_.names->at(nodes_[id].nameOffset())); }
    // The folder and its ancestors, nearest first (node 0 left out).
    static std::vector<NodeId> waysUp(const Pending& folder) {
        std::vector<NodeId> ids;
        if (folder.id != 0) ids.push_back(folder.id);
        for (const FolderLink* at = folder.parent.get(); at && at->id != 0; at = at->parent.get()) ids.push_back(at->id);
        return ids;
    }
    static bool isBelow(const Pending& folder, NodeId ancestor) {
        if (folder.id == ancestor) return true;
        for (const FolderLink* at = folder.parent.get(); at; at = at->parent.get())
            if (at->id == ancestor) return true;
        return false;
    }
    void otherFileSystem(Worker& w, const Pending& folder, const struct stat& st);
    std::uint8_t subvolumeOfRoot(int fd) const;
    MountHints hintsFor(const Pending& folder);
    std::string lookupPathOf(const Pending& folder);
    // Lists a folder into one run of nodes: reads its entries, appends them
    // as a run, then places each (a root entry opens its sector of the
    // preview) and hands its folders on.
    void list(Worker& w, const Pending& folder, int fd, std::shared_ptr<const FolderLink> link);
    // What reading a listing met besides the entries (in w.entries, w.names).
    struct Listing {
        bool failedPart = false;    // getdents64 broke off
        bool unsearchable = false;  // an entry could not be examined (read without execute)
        Sizes unlisted;             // links, devices, FIFOs and sockets: part of the folder's own size
    };
    Listing readListing(Worker& w, const Pending& folder, int fd);
    // `folder`'s path as the walk reached it (the root as given, then names).
    std::string folderPath(const Pending& folder);
    // Takes ids for w.entries (none when they would pass MaxNodes) and returns the first.
    NodeId appendRun(Worker& w, const Pending& folder);
    // The preview sector of an entry of the root, made when first met.
    std::uint32_t rootBranch(bool isDir, std::string_view name, bool separate);
    // Lists one folder; false when this worker found no descriptor for it and
    // left it for the others (it then stops: the descriptor limit allows
    // fewer walkers than were started).
    bool handle(Worker& w, const Pending& folder);
    bool retire(Worker& w, const Pending& folder);
    // After EMFILE or ENFILE with no walker to give way: waits while other
    // walkers are giving their descriptors back; whether any was (errno kept).
    bool awaitReleased();
    void work(std::size_t index);
    void give(std::size_t worker, Pending&& folder);
    bool take(std::size_t index, Pending& out);
    bool park(std::size_t index);
    void startWindow(Worker& w);
    void sample(Worker& w, std::int64_t now);
    void weigh(std::int64_t now);
    bool walkOver() const {
        return stopRequested() || overflow_.load(std::memory_order_relaxed) || failed_.load(std::memory_order_relaxed) ||
               outstanding_.load(std::memory_order_acquire) == 0;
    }
    // Runs walker `index`. What it throws (memory running out, above all)
    // ends the whole walk: the first exception is kept, every walker stops,
    // and run() throws it again once they are all joined, so that no thread
    // outlives the walk and nothing ends the process.
    void guardedWork(std::size_t index) noexcept;

    // Read by every walker for every entry; what they write goes on cache
    // lines of its own (alignas), or each write would make these reads misses.
    Tree& tree_;
    ScanProgress& progress_;
    const ScanHooks* hooks_;  // null unless a test watches the walk
    const ScanHooks* tuning_;  // null unless a test steers the number of walkers
    const bool everyFolder_;   // weigh the number of walkers after every folder
    const bool apparent_;
    dev_t rootDev_ = 0;
    std::optional<BtrfsFsId> rootFsId_;  // set when the root is on btrfs
    std::deque<Branch> branches_;  // fixed once the root is listed
    std::size_t rootFilesBranch_ = NoEntry;
    std::vector<std::pair<std::string, std::uint64_t>> mountSet_;  // mount point -> volume index
    std::string lookupRoot_;
    const unsigned workerCount_;  // walkers at the start, and the fewest while the count follows the waits
    const bool adaptive_;         // the count follows the waits
    unsigned ceiling_ = 1;        // the most walkers; fixed before any starts
    std::vector<std::unique_ptr<Worker>> workers_;  // one per walker up to the ceiling, made up front
    alignas(64) std::atomic<std::int64_t> lastPublish_;
    alignas(64) std::mutex storeMutex_;  // guards appending to nodes_ and tree_.volumes
    NodeStore nodes_;
    alignas(64) std::atomic<std::uint64_t> outstanding_{0};  // folders queued or being listed
    std::atomic<unsigned> active_{0};            // workers still walking
    std::atomic<unsigned> releasing_{0};         // walkers retiring that still hold descriptors
    std::atomic<bool> overflow_{false};          // more entries than a tree can hold
    std::atomic<bool> failed_{false};            // a walker threw: everyone stops
    RenamedFolders renamed_;                     // folders renamed while the walk ran, found again
    std::mutex failureMutex_;                    // guards failure_
    std::exception_ptr failure_;                 // the first thing a walker threw
    std::atomic<std::uint64_t> separateMounts_{0};
    ExcludeMatcher exclude_;
    std::atomic<std::uint64_t> excluded_{0};
    alignas(64) std::mutex idleMutex_;
    std::condition_variable idle_;
    std::atomic<unsigned> idleCount_{0};
    std::mutex publishMutex_;
    std::mutex hookMutex_;  // hooks run one at a time
    // Walkers with an index below target_ walk; the others park. Once a
    // walker has given up for want of descriptors the count is frozen and
    // every walker left walks, so that parking never leaves work with nobody
    // to do it.
    alignas(64) std::atomic<unsigned> target_{1};
    std::atomic<bool> frozen_{false};
    std::atomic<std::int64_t> weighedAt_{0};
    alignas(64) std::atomic<std::int64_t> windowBusy_{0};    // ns walking (not waiting for work)
    std::atomic<std::int64_t> windowWaited_{0};              // of it, ns in neither processor nor run queue
    std::atomic<std::int64_t> windowIdle_{0};                // ns waiting for work
    std::mutex controlMutex_;  // guards threads_, started_ and closed_; one weighing at a time
    std::vector<std::thread> threads_;
    unsigned started_ = 1;  // walkers with a thread (walker 0 runs on the caller's)
    bool closed_ = false;   // the walk is over: no thread may be added
};

void Walk::publishSnapshot(bool force) {
    if (!progress_.livePreview.load(std::memory_order_relaxed)) return;
    const std::int64_t now = monotonicNs();
    if (!force && now - lastPublish_.load(std::memory_order_relaxed) <= PublishInterval) return;
    std::unique_lock<std::mutex> lock(publishMutex_, std::defer_lock);
    if (force)
        lock.lock();
    else if (!lock.try_lock())
        return;  // another worker is publishing right now
    ScanSnapshot next;
    next.root = tree_.root;
    next.volume = tree_.volume;
    next.entries.reserve(branches_.size());
    std::uint64_t entryFiles = 0, entryBytes = 0;
    for (const Branch& b : branches_) {
        RootEntry e = b.entry;
        e.size = b.size.load(std::memory_order_relaxed);
        e.files = b.files.load(std::memory_order_relaxed);
        e.status = static_cast<ScanStatus>(b.status.load(std::memory_order_relaxed));
        entryFiles = addSaturated(entryFiles, e.files);
        entryBytes = addSaturated(entryBytes, e.size);
        next.entries.push_back(std::move(e));
    }
    // The entries are current; the shared counters lag by what walkers have
    // not added yet (they add every few milliseconds). A snapshot never holds
    // less in all than in its parts.
    next.files = std::max(progress_.files.load(), entryFiles);
    next.bytes = std::max(progress_.bytes.load(), entryBytes);
    next.folders = progress_.folders.load();
    next.valid = true;
    progress_.publish(std::move(next));
    lastPublish_.store(now, std::memory_order_relaxed);
}

void Walk::finishFolder(std::uint32_t branch) {
    if (branch == NoBranch) return;
    Branch& b = branches_[branch];
    std::uint64_t left = b.pending.load(std::memory_order_relaxed);
    do {
        if (left == 0) return;
    } while (!b.pending.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel));
    if (left == 1 && !stopRequested())
        b.status.store(static_cast<std::int32_t>(b.failed.load() ? ScanStatus::AccessError : ScanStatus::Complete),
                       std::memory_order_relaxed);
}

void Walk::failFolder(Worker& w, const Pending& folder) {
    noteError(w, folder.id);
    markFailed(folder.branch);
    finishFolder(folder.branch);
}

// A folder on another device than the root that the mount table did not name
// (the table could not be read, or the file system was mounted after it was):
// it becomes a mount point of a volume known only by its path and device.
void Walk::otherFileSystem(Worker& w, const Pending& folder, const struct stat& st) {
    VolumeInfo volume;
    volume.root = lookupPathOf(folder);
    volume.source = volume.root;
    volume.device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        nodes_[folder.id].set(Node::MountFlag, true);
        w.mounts.push_back(MountMark{folder.id, tree_.volumes.size()});
        tree_.volumes.push_back(std::move(volume));
    }
    separateMounts_.fetch_add(1, std::memory_order_relaxed);
    if (folder.branch != NoBranch && folder.parent && folder.parent->id == 0) {
        branches_[folder.branch].status.store(static_cast<std::int32_t>(ScanStatus::OtherFileSystem));
        branches_[folder.branch].pending.store(0);
    } else {
        finishFolder(folder.branch);
    }
}

// The folder's path in the form mount points are written in; built only for
// folders that lead to a mount point.
std::string Walk::lookupPathOf(const Pending& folder) {
    const std::vector<NodeId> chain = waysUp(folder);
    std::string path = lookupRoot_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (path.empty() || path.back() != '/') path += '/';
        path += nameOf(*it);
    }
    return path;
}

MountHints Walk::hintsFor(const Pending& folder) {
    MountHints hints;
    std::string prefix = lookupPathOf(folder);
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

std::string Walk::folderPath(const Pending& folder) {
    // Up the chain of folders: each one's node was written before it was queued.
    std::vector<std::string_view> names;
    NodeId id = folder.id;
    for (const FolderLink* up = folder.parent.get();; up = up->parent.get()) {
        names.push_back(tree_.names->at(nodes_[id].nameOffset()));  // the root's: its whole path
        if (id == 0 || !up) break;
        id = up->id;
    }
    std::string path;
    for (std::size_t i = names.size(); i-- > 0;) {
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path.append(names[i]);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

Walk::Listing Walk::readListing(Worker& w, const Pending& folder, int fd) {
    Listing listing;
    bool stopped = false;
    w.entries.clear();
    w.names.clear();
    if (!w.buffer) w.buffer.reset(new char[ListingBuffer]);
    char* buffer = w.buffer.get();
    std::string path, scratch;
    if (!exclude_.empty()) path = folderPath(folder);
    while (!stopped) {
        const long got = ::syscall(SYS_getdents64, fd, buffer, ListingBuffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            listing.failedPart = true;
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
            if (!exclude_.empty() && exclude_.matches(path, std::string_view(name, length), scratch)) {
                excluded_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            Entry e{w.names.size(), length, true, {}, 1, 0, 0};
            if (entry->type != DT_DIR) {
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT) listing.unsearchable = true;  // ENOENT: gone since listing
                    continue;
                }
                if (S_ISREG(st.st_mode)) {
                    e.isDir = false;
                    e.sizes = sizesOf(st);
                    e.links = st.st_nlink;
                    e.dev = st.st_dev;
                    e.ino = st.st_ino;
                    e.modified = keptModified(st.st_mtim.tv_sec);
                } else if (!S_ISDIR(st.st_mode)) {
                    // Symbolic links, devices, FIFOs and sockets get no node; they
                    // take room in their folder, as du counts them.
                    noteSkipped(w, folder.id);
                    const Sizes sizes = sizesOf(st);
                    listing.unlisted.shown = addSaturated(listing.unlisted.shown, sizes.shown);
                    listing.unlisted.other = addSaturated(listing.unlisted.other, sizes.other);
                    continue;
                }
            }
            w.names.append(name, length);
            w.entries.push_back(e);
        }
    }
    return listing;
}

NodeId Walk::appendRun(Worker& w, const Pending& folder) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    if (nodes_.size() + w.entries.size() > MaxNodes) {
        // No id left for these entries: the walk ends with an error, never with ids that wrap.
        overflow_.store(true);
        w.entries.clear();
    }
    const auto first = static_cast<NodeId>(nodes_.appendBatch(w.entries.size()));
    // Appended in the same lock as the nodes, the runs stay in order of `first`.
    tree_.folders.push_back(FolderRun{folder.id, first, static_cast<std::uint32_t>(w.entries.size()), 0});
    return first;
}

std::uint32_t Walk::rootBranch(bool isDir, std::string_view name, bool separate) {
    if (!isDir) {
        // The root's files share one sector.
        if (rootFilesBranch_ == NoEntry) {
            rootFilesBranch_ = branches_.size();
            Branch& b = branches_.emplace_back();
            b.entry = RootEntry{std::string(), 0, 0, false, ScanStatus::Complete};
            b.status.store(static_cast<std::int32_t>(ScanStatus::Complete));
        }
        return static_cast<std::uint32_t>(rootFilesBranch_);
    }
    const auto branch = static_cast<std::uint32_t>(branches_.size());
    Branch& b = branches_.emplace_back();
    b.entry = RootEntry{std::string(name), 0, 0, true, separate ? ScanStatus::OtherFileSystem : ScanStatus::Pending};
    b.status.store(static_cast<std::int32_t>(b.entry.status));
    return branch;
}

void Walk::list(Worker& w, const Pending& folder, int fd, std::shared_ptr<const FolderLink> link) {
    MountHints hints;
    if (folder.mayHoldMounts) hints = hintsFor(folder);
    const Listing listing = readListing(w, folder, fd);
    const NodeId first = appendRun(w, folder);

    // Each entry in place: its name and flags, a mount point's mark, a file's sizes.
    const std::size_t count = w.entries.size();
    std::uint64_t files = 0, bytes = 0;
    std::size_t pushed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& e = w.entries[i];
        const NodeId id = first + static_cast<NodeId>(i);
        Node& node = nodes_[id];
        const std::string_view name(w.names.data() + e.nameAt, e.nameLength);
        node.setNameOffset(tree_.names->add(w.cursor, name));
        node.set(Node::FolderFlag, e.isDir);

        bool separate = false;
        bool leadsToMount = false;
        if (!hints.empty()) {
            for (const auto& [point, index] : hints.direct) {
                if (point == name) {
                    node.set(Node::MountFlag, true);
                    w.mounts.push_back(MountMark{id, index});
                    separateMounts_.fetch_add(1, std::memory_order_relaxed);
                    separate = true;
                    break;
                }
            }
            if (!separate && e.isDir)
                for (const auto& through : hints.through) leadsToMount = leadsToMount || through == name;
        }

        if (!e.isDir && !separate) {
            node.size = e.sizes.shown;
            node.altSize = e.sizes.other;
            node.mtime = e.modified;
            if (e.links > 1) {
                node.set(Node::HardLinkFlag, true);
                w.links.push_back(LinkCount{id, saturated32(e.links)});
                w.hardLinks.push_back(HardLinkName{e.dev, e.ino, id});
            }
        }

        const std::uint32_t branch = folder.id == 0 ? rootBranch(e.isDir, name, separate) : folder.branch;
        if (e.isDir) {
            if (!separate) {
                if (branch != NoBranch) branches_[branch].pending.fetch_add(1, std::memory_order_relaxed);
                // The root's folders are dealt out to every worker; the rest stay with this one.
                give(folder.id == 0 ? pushed++ % workerCount_ : w.index, Pending{id, branch, leadsToMount, link});
            }
            continue;
        }
        // Files are counted once for the folder: the counters are shared.
        if (branch != folder.branch) {  // a file of the root: its own sector
            addSaturatedTo(branches_[branch].size, e.sizes.shown);
            branches_[branch].files.fetch_add(1, std::memory_order_relaxed);
        }
        ++files;
        bytes = addSaturated(bytes, e.sizes.shown);
    }
    if (files > 0) {
        w.files += files;
        w.bytes = addSaturated(w.bytes, bytes);
        if (folder.branch != NoBranch) {
            addSaturatedTo(branches_[folder.branch].size, bytes);
            branches_[folder.branch].files.fetch_add(files, std::memory_order_relaxed);
        }
    }

    addOwnSize(w, folder.id, folder.branch, listing.unlisted);

    if (!stopRequested()) {
        if (listing.failedPart || listing.unsearchable) {
            noteError(w, folder.id);
            markFailed(folder.branch);
        }
        finishFolder(folder.branch);
    }
    publishSnapshot(false);
}

void Walk::give(std::size_t worker, Pending&& folder) {
    outstanding_.fetch_add(1, std::memory_order_relaxed);
    Worker& w = *workers_[worker];
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.queue.push_back(std::move(folder));
    }
    if (idleCount_.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(idleMutex_);
        idle_.notify_one();
    }
}

// The next folder for worker `index`: its own newest, else another's oldest.
// False when the walk is over (nothing queued or listed anywhere, or stopped).
bool Walk::take(std::size_t index, Pending& out) {
    for (;;) {
        if (stopRequested() || overflow_.load(std::memory_order_relaxed) || failed_.load(std::memory_order_relaxed))
            return false;
        if (index >= target_.load(std::memory_order_relaxed) && !frozen_.load(std::memory_order_relaxed)) {
            if (!park(index)) return false;
            continue;
        }
        {
            Worker& own = *workers_[index];
            std::lock_guard<std::mutex> lock(own.mutex);
            if (!own.queue.empty()) {
                out = std::move(own.queue.back());
                own.queue.pop_back();
                return true;
            }
        }
        for (std::size_t k = 1; k < workers_.size(); ++k) {
            Worker& other = *workers_[(index + k) % workers_.size()];
            std::lock_guard<std::mutex> lock(other.mutex);
            if (!other.queue.empty()) {
                out = std::move(other.queue.front());
                other.queue.pop_front();
                return true;
            }
        }
        if (outstanding_.load(std::memory_order_acquire) == 0) return false;
        // Someone is still listing a folder and may queue more: wait for it,
        // with this walker's counts shown.
        Worker& w = *workers_[index];
        flushCounts(w, true);
        const std::int64_t waitFrom = monotonicNs();
        idleCount_.fetch_add(1, std::memory_order_relaxed);
        {
            std::unique_lock<std::mutex> lock(idleMutex_);
            idle_.wait_for(lock, std::chrono::milliseconds(2));
        }
        idleCount_.fetch_sub(1, std::memory_order_relaxed);
        w.idle += monotonicNs() - waitFrom;
    }
}

// Waits while walker `index` is parked. It gives back its descriptors first;
// its queue stays where the others steal from. False when the walk ended
// meanwhile.
bool Walk::park(std::size_t index) {
    Worker& w = *workers_[index];
    w.chain.release();
    flushCounts(w, true);
    {
        std::unique_lock<std::mutex> lock(idleMutex_);
        while (index >= target_.load(std::memory_order_relaxed) && !frozen_.load(std::memory_order_relaxed)) {
            if (walkOver()) return false;
            idle_.wait_for(lock, ParkPoll);
        }
    }
    startWindow(w);  // the time parked is nobody's waiting
    return true;
}

void Walk::startWindow(Worker& w) {
    w.sampledAt = monotonicNs();
    w.timesAt = threadTimes();
    w.idle = 0;
}

// Adds the walker's window to the walk's: the time it walked, and of that the
// time it was neither on a processor nor in the run queue, which is time
// asleep in the kernel: for the device or the link, and now and then for a
// lock.
void Walk::sample(Worker& w, std::int64_t now) {
    const ThreadTimes times = threadTimes();
    const std::int64_t busy = std::max<std::int64_t>(now - w.sampledAt - w.idle, 0);
    std::int64_t running = times.cpu - w.timesAt.cpu;
    if (times.queued >= 0 && w.timesAt.queued >= 0) running += times.queued - w.timesAt.queued;
    const std::int64_t waited = std::clamp<std::int64_t>(busy - running, 0, busy);
    windowBusy_.fetch_add(busy, std::memory_order_relaxed);
    windowWaited_.fetch_add(waited, std::memory_order_relaxed);
    windowIdle_.fetch_add(w.idle, std::memory_order_relaxed);
    w.sampledAt = now;
    w.timesAt = times;
    w.idle = 0;
}

// Doubles the walkers while they mostly wait, halves them (down to where the
// walk started) while they mostly compute. Walkers that find no work are not
// multiplied, whatever they wait on: a narrow tree gives them nothing to do.
void Walk::weigh(std::int64_t now) {
    if (!everyFolder_ && now - weighedAt_.load(std::memory_order_relaxed) < WeighInterval) return;
    // A walker that finds another weighing goes on walking; a test that
    // steers the count waits its turn, so that every folder is a weighing.
    std::unique_lock<std::mutex> lock(controlMutex_, std::defer_lock);
    if (everyFolder_)
        lock.lock();
    else if (!lock.try_lock())
        return;
    if (closed_ || frozen_.load()) return;
    if (!everyFolder_ && windowBusy_.load(std::memory_order_relaxed) < MinimumEvidence) return;
    weighedAt_.store(now, std::memory_order_relaxed);
    const std::int64_t busy = windowBusy_.exchange(0, std::memory_order_relaxed);
    const std::int64_t waited = windowWaited_.exchange(0, std::memory_order_relaxed);
    const std::int64_t idle = windowIdle_.exchange(0, std::memory_order_relaxed);
    // The three sums are taken one after another while walkers add to them:
    // a sample can land in `waited` and not yet in `busy`. It counts in the
    // next window; this one's share stays a share.
    double share = busy > 0 ? std::min(1.0, static_cast<double>(waited) / static_cast<double>(busy)) : 0.0;
    bool starved = idle > busy;
    if (tuning_ && tuning_->waitShare) {
        share = tuning_->waitShare(share);
        starved = false;  // the test's share alone decides
    }
    const unsigned target = target_.load(std::memory_order_relaxed);
    unsigned next = target;
    if (share >= GrowShare && !starved)
        next = std::min(ceiling_, target * 2);
    else if (share <= ParkShare || starved)
        next = std::max(workerCount_, target / 2);
    if (next == target) return;
    while (started_ < next) {
        // Counted before it runs, so that the others never take themselves
        // for the last walker while it starts.
        active_.fetch_add(1);
        try {
            const unsigned index = started_;
            threads_.emplace_back([this, index] { guardedWork(index); });
        } catch (const std::system_error&) {
            active_.fetch_sub(1);
            ceiling_ = started_;  // no more threads to be had: grow no further
            next = std::max(target, started_);
            break;
        }
        ++started_;
    }
    if (next == target) return;
    target_.store(next, std::memory_order_relaxed);
    if (next > target) {
        std::lock_guard<std::mutex> wake(idleMutex_);
        idle_.notify_all();  // parked walkers below the new count walk again
    }
    if (tuning_ && tuning_->walkersChanged) tuning_->walkersChanged(next);
}

bool Walk::retire(Worker& w, const Pending& folder) {
    if (errno != EMFILE && errno != ENFILE) return false;
    // Counted before it leaves the active ones, uncounted once its
    // descriptors are back: a walker that finds itself the last one while
    // this is above zero waits for them (awaitReleased) rather than failing.
    releasing_.fetch_add(1);
    unsigned active = active_.load();
    do {
        if (active <= 1) {
            releasing_.fetch_sub(1);
            return false;  // the last walker fails the folder instead
        }
    } while (!active_.compare_exchange_weak(active, active - 1));
    // The descriptors allow fewer walkers than there are: none is added or
    // parked from now on, and parked ones walk again.
    frozen_.store(true);
    w.chain.release();  // what it held is what the others lack
    releasing_.fetch_sub(1);
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.queue.push_back(folder);
    }
    std::lock_guard<std::mutex> lock(idleMutex_);
    idle_.notify_all();
    return true;
}

bool Walk::awaitReleased() {
    if (errno != EMFILE && errno != ENFILE) return false;
    const int error = errno;
    if (releasing_.load() == 0) return false;
    while (releasing_.load() != 0) std::this_thread::yield();
    errno = error;
    return true;
}

void Walk::guardedWork(std::size_t index) noexcept {
    try {
        work(index);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(failureMutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        failed_.store(true);
        std::lock_guard<std::mutex> lock(idleMutex_);
        idle_.notify_all();  // waiting and parked walkers see the walk is over
    }
}

void Walk::work(std::size_t index) {
    Worker& w = *workers_[index];
    if (adaptive_) startWindow(w);
    Pending folder;
    while (take(index, folder)) {
        const bool kept = handle(w, folder);
        flushCounts(w, !kept);
        if (!kept) return;  // retired; the folder waits in its queue
        folder = Pending{};
        if (outstanding_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(idleMutex_);
            idle_.notify_all();  // the last folder is done: everyone may go
        }
        if (adaptive_) {
            const std::int64_t at = monotonicNs();
            if (everyFolder_ || at - w.sampledAt >= SampleInterval) {
                sample(w, at);
                weigh(at);
            }
        }
    }
    flushCounts(w, true);
}

bool Walk::handle(Worker& w, const Pending& folder) {
    if (folder.branch != NoBranch) {
        std::int32_t pending = static_cast<std::int32_t>(ScanStatus::Pending);
        branches_[folder.branch].status.compare_exchange_strong(pending,
                                                                static_cast<std::int32_t>(ScanStatus::Scanning));
    }
    if (hooks_) {
        const std::vector<NodeId> ids = waysUp(folder);
        fs::path where = tree_.root;
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) where /= nameOf(*it);
        std::lock_guard<std::mutex> lock(hookMutex_);
        hooks_->beforeFolder(where);
    }
    NodeId lost = NoNode;
    int parentFd = w.chain.descriptorOf(*folder.parent, nodes_, *tree_.names, lost);
    if (parentFd < 0 && retire(w, folder)) return false;
    // The last walker: another one may be giving its descriptors back right now.
    if (parentFd < 0 && awaitReleased()) {
        lost = NoNode;
        parentFd = w.chain.descriptorOf(*folder.parent, nodes_, *tree_.names, lost);
        if (parentFd < 0 && retire(w, folder)) return false;
    }
    if (parentFd < 0) {
        // An ancestor was renamed, removed or replaced since it was listed:
        // what still waits below it cannot be reached by its old name, and
        // each such folder counts as failed.
        failFolder(w, folder);
        for (;;) {
            Pending below;
            {
                std::lock_guard<std::mutex> lock(w.mutex);
                if (w.queue.empty() || !isBelow(w.queue.back(), lost)) break;
                below = std::move(w.queue.back());
                w.queue.pop_back();
            }
            failFolder(w, below);
            outstanding_.fetch_sub(1, std::memory_order_acq_rel);
        }
        publishSnapshot(false);
        return true;
    }
    const std::string name = nameOf(folder.id);
    int fd = openFolder(parentFd, name.c_str(), [&w] { return w.chain.shed(); });
    if (fd < 0 && retire(w, folder)) return false;
    if (fd < 0 && awaitReleased()) {
        fd = openFolder(parentFd, name.c_str(), [&w] { return w.chain.shed(); });
        if (fd < 0 && retire(w, folder)) return false;
    }
    if (fd < 0) {
        if (errno == ENOENT) {
            // Listed, and gone by the time it is opened: removed, or renamed
            // somewhere this walk may already have passed. Its contents are
            // not counted anywhere, so the folder it was listed in changed
            // during the scan and its totals may be short: an error there,
            // which a rescan of that folder mends.
            noteChanged(w, folder.parent->id);
        } else {
            struct stat st;
            if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode))
                addOwnSize(w, folder.id, folder.branch, sizesOf(st));
            noteError(w, folder.id);
        }
        markFailed(folder.branch);
        finishFolder(folder.branch);
        publishSnapshot(false);
        return true;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        failFolder(w, folder);
        publishSnapshot(false);
        return true;
    }
    if (st.st_dev != rootDev_) {
        const std::uint8_t subvolume = subvolumeOfRoot(fd);
        if (subvolume == 0) {
            ::close(fd);
            otherFileSystem(w, folder, st);
            publishSnapshot(false);
            return true;
        }
        w.subvolumes.push_back(SubvolumeMark{folder.id, subvolume});
    }
    ++w.folders;
    addOwnSize(w, folder.id, folder.branch, sizesOf(st));
    w.chain.push(folder.id, fd, st);
    list(w, folder, fd, std::make_shared<const FolderLink>(FolderLink{folder.parent, folder.id, st.st_dev, st.st_ino}));
    return true;
}

// Btrfs gives every subvolume a device number of its own, so a change of
// device alone does not leave the file system: a folder on the root's btrfs
// that nothing is mounted on is a subvolume (or snapshot) of it, walked like
// any folder. Its SubvolumeKind bits, or 0 for another file system.
std::uint8_t Walk::subvolumeOfRoot(int fd) const {
    if (!rootFsId_ || isMountRoot(fd).value_or(true)) return 0;
    const std::optional<BtrfsFsId> id = btrfsFsId(fd);
    if (!id || *id != *rootFsId_) return 0;
    const std::optional<SubvolumeInfo> info = subvolumeInfo(fd);
    return info && info->kind != 0 ? info->kind : std::uint8_t(SubvolumePlain);
}

void Walk::run(int rootFd, int rootErrno, const struct stat& rootStat, const std::string& lookupRoot) {
    rootDev_ = rootStat.st_dev;
    if (rootFd >= 0) rootFsId_ = btrfsFsId(rootFd);
    lookupRoot_ = lookupRoot;
    for (std::size_t i = 0; i < tree_.volumes.size(); ++i) {
        const std::string& point = tree_.volumes[i].root;
        if (point == lookupRoot || !isSameOrBelow(point, lookupRoot)) continue;
        bool known = false;
        for (const auto& m : mountSet_) known = known || m.first == point;
        if (!known) mountSet_.emplace_back(point, i);
    }

    // Each worker's chain may hold a share of the descriptors, at most 64:
    // a share of the most walkers there may be, so that walkers added later
    // find theirs. Walkers are only added while each keeps a chain of
    // MinimumChain; under a low limit the count stays where it started.
    constexpr std::size_t MinimumChain = 8;
    const std::size_t descriptors = descriptorBudget();
    ceiling_ = workerCount_;
    if (adaptive_)
        ceiling_ = std::max<unsigned>(
            workerCount_, static_cast<unsigned>(std::min<std::size_t>(scanWorkerCeiling(), descriptors / MinimumChain)));
    const std::size_t budget = std::clamp<std::size_t>(descriptors / ceiling_, 1, 64);
    for (unsigned i = 0; i < ceiling_; ++i)
        workers_.push_back(std::make_unique<Worker>(i, rootFd, rootStat, budget, renamed_));
    target_.store(workerCount_);

    Node& root = nodes_.append();
    root.setNameOffset(tree_.names->add(workers_[0]->cursor, tree_.root.native()));
    root.set(Node::FolderFlag, true);
    tree_.runLayout = true;
    // The interface learns the root and its volume before any entry is found.
    publishSnapshot(true);

    // The root is listed here, before any worker runs: its entries make the
    // preview's sectors, which stay the same from then on.
    const Pending top{0, NoBranch, !mountSet_.empty(), nullptr};
    if (rootFd < 0) {
        tree_.error = Failure(FailureKind::AccessDenied, tree_.root.native(), rootErrno);
        addOwnSize(*workers_[0], 0, NoBranch, sizesOf(rootStat));
        if (rootErrno != ENOENT) noteError(*workers_[0], 0);
    } else {
        ++workers_[0]->folders;
        addOwnSize(*workers_[0], 0, NoBranch, sizesOf(rootStat));
        list(*workers_[0], top, rootFd,
             std::make_shared<const FolderLink>(FolderLink{nullptr, 0, rootStat.st_dev, rootStat.st_ino}));
    }

    active_.store(workerCount_);
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        try {
            for (unsigned i = 1; i < workerCount_; ++i) {
                threads_.emplace_back([this, i] { guardedWork(i); });
                ++started_;
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the queues of the missing ones
            // are taken by stealing, and no more are tried.
            active_.store(started_);
            ceiling_ = started_;
        }
    }
    guardedWork(0);
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        closed_ = true;
    }
    for (std::thread& t : threads_) t.join();
    if (failure_) std::rethrow_exception(failure_);

    tree_.cancelled = stopRequested();
    if (overflow_.load()) tree_.error = Failure(FailureKind::TooManyEntries);
    std::vector<HardLinkName> hardLinks;
    for (auto& w : workers_) {
        tree_.errors += w->errors;
        tree_.skipped += w->skipped;
        hardLinks.insert(hardLinks.end(), w->hardLinks.begin(), w->hardLinks.end());
        tree_.tallies.insert(tree_.tallies.end(), w->tallies.begin(), w->tallies.end());
        tree_.links.insert(tree_.links.end(), w->links.begin(), w->links.end());
        tree_.mounts.insert(tree_.mounts.end(), w->mounts.begin(), w->mounts.end());
        tree_.subvolumes.insert(tree_.subvolumes.end(), w->subvolumes.begin(), w->subvolumes.end());
        for (const NodeId id : w->changed) nodes_[id].set(Node::ReadErrorFlag, true);
    }
    tree_.separateMounts += separateMounts_.load();
    tree_.excluded += excluded_.load();
    workers_.clear();  // closes every chain's descriptors (the root's is the caller's)
    nodes_.finish();
    tree_.sizeMode = apparent_ ? SizeMode::Apparent : SizeMode::Disk;
    resolveHardLinks(tree_, std::move(hardLinks));
    finalizeTree(tree_, workerCount_);  // the walkers it started with: processors, not requests in flight
    refreshCapacity(tree_.volume, tree_.root);
    if (!tree_.cancelled) {
        for (Branch& b : branches_) {
            const auto status = static_cast<ScanStatus>(b.status.load());
            if (!b.entry.isDir || status == ScanStatus::OtherFileSystem || b.pending.load() != 0) continue;
            b.status.store(static_cast<std::int32_t>(b.failed.load() ? ScanStatus::AccessError : ScanStatus::Complete));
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

unsigned defaultScanWorkers() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<unsigned>(std::clamp<long>(online, 1, 8));
}

unsigned scanWorkerCeiling() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<unsigned>(std::clamp<long>(4 * std::max(online, 1L), 32, 64));
}

namespace {

// `below`: the root of the walk `path` lies in, for a rescan in place of one
// of its folders; nullptr for a walk of a path as given.
Tree walkFolder(const fs::path& path, ScanProgress& progress, const ScanOptions& options, const fs::path* below) {
    const std::vector<VolumeInfo>* volumes = options.volumes;
    const char* mountTable = options.mountTable;
    const unsigned workers = options.workers;
    const std::int64_t start = monotonicNs();
    Tree tree;
    const bool apparent = options.measure == SizeMode::Apparent;
    tree.sizeMode = apparent ? SizeMode::Apparent : SizeMode::Disk;
    fs::path belowRoot;
    if (!normaliseRoot(path, tree.root) || (below && !normaliseRoot(*below, belowRoot))) {
        tree.error = Failure(FailureKind::OpenFolder, path.native());
        return tree;
    }
    const std::string& rootText = tree.root.native();

    int rootFd = below ? openBelowRoot(belowRoot.native(), rootText) : openRoot(rootText);
    int rootErrno = rootFd < 0 ? errno : 0;
    struct stat rootStat {};
    if (rootFd < 0) {
        // A folder that exists but may not be read is scanned as a failed
        // listing of the root; anything else cannot be opened at all. A
        // folder walked again in place that is gone, a link now, or on
        // another file system is not the folder that was shown.
        const bool exists = (below ? ::lstat(rootText.c_str(), &rootStat) : ::stat(rootText.c_str(), &rootStat)) == 0;
        if (below && (rootErrno == ENOENT || rootErrno == ENOTDIR || rootErrno == ELOOP || rootErrno == EXDEV ||
                      (exists && !S_ISDIR(rootStat.st_mode)))) {
            tree.error = Failure(FailureKind::FolderChanged, path.native(), rootErrno);
            return tree;
        }
        if (rootErrno != EACCES || !exists || !S_ISDIR(rootStat.st_mode)) {
            tree.error = Failure(FailureKind::OpenFolder, path.native(), rootErrno);
            return tree;
        }
    } else if (::fstat(rootFd, &rootStat) != 0) {
        const int code = errno;
        ::close(rootFd);
        tree.error = Failure(FailureKind::DeviceUnknown, path.native(), code);
        return tree;
    }

    // The mount table is read for every walk, so a file system mounted since
    // the inventory was made is not walked into. Without it the walk still
    // keeps to the root's device; the user is told that boundaries are unknown.
    std::vector<VolumeInfo> table;
    const bool tableKnown = readVisibleMounts(mountTable ? mountTable : DefaultMountTable, table);
    if (!tableKnown) tree.warning = Failure(FailureKind::MountTableUnreadable);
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
    Walk walk(tree, progress, start, apparent, estimate, workers == 0 ? defaultScanWorkers() : std::min(workers, 64u),
              workers != 0, options.hooks);
    // Closed however the walk ends: it throws when memory runs out.
    struct CloseRoot {
        int fd;
        ~CloseRoot() {
            if (fd >= 0) ::close(fd);
        }
    } closeRoot{rootFd};
    if (!options.exclude.empty()) walk.leaveOut(options.exclude);
    walk.run(rootFd, rootErrno, rootStat, lookupRoot);
    if (!options.exclude.empty()) tree.excludePatterns = options.exclude;
    tree.seconds = static_cast<double>(monotonicNs() - start) / 1e9;
    return tree;
}

}  // namespace

Tree scan(const fs::path& path, ScanProgress& progress, const ScanOptions& options) {
    return walkFolder(path, progress, options, nullptr);
}

Tree rescan(const fs::path& scannedRoot, const fs::path& path, ScanProgress& progress, const ScanOptions& options) {
    return walkFolder(path, progress, options, &scannedRoot);
}

}  // namespace dunmere
