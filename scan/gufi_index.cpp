#include "scan/gufi_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "scan/gufi_db.h"
#include "scan/search.h"
#include "scan/tree_build.h"
#include "scan/tree_storage.h"

namespace dunmere {

namespace fs = std::filesystem;
using gufi::Database;
using gufi::EntryRow;
using gufi::FolderRows;
using gufi::Read;

namespace {

// ---------------------------------------------------------------------------
// Folders of the index, held open by descriptor: every folder is opened from
// its parent's descriptor, so no path is ever longer than one name, and a
// symbolic link in the index is never followed.

struct Dir {
    int fd = -1;
    explicit Dir(int f) : fd(f) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
        if (fd >= 0) ::close(fd);
    }
};
using DirRef = std::shared_ptr<Dir>;

int openChild(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The index folder the user named (symbolic links followed, as for any folder
// a user opens), then `below` one name at a time without following any.
// Null with `error` set (IndexUnreadable, the path as far as it was opened).
DirRef openFolder(const fs::path& index, std::string_view below, Failure& error) {
    int fd = ::open(index.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // Longer than PATH_MAX: one component at a time.
        fd = ::open(index.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const fs::path& part : index.relative_path()) {
            if (fd < 0) break;
            const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int saved = errno;
            ::close(fd);
            fd = next;
            errno = saved;
        }
    }
    if (fd < 0) {
        error = Failure(FailureKind::IndexUnreadable, index.native(), errno);
        return nullptr;
    }
    auto dir = std::make_shared<Dir>(fd);
    fs::path at = index;
    const auto refuse = [&error, &at](IndexFault why) {
        error = Failure(FailureKind::IndexUnreadable, at.native());
        error.index = why;
        return nullptr;
    };
    std::size_t from = 0;
    while (from < below.size()) {
        std::size_t slash = below.find('/', from);
        if (slash == std::string_view::npos) slash = below.size();
        const std::string name(below.substr(from, slash - from));
        from = slash + 1;
        if (name.empty()) continue;
        at /= name;
        if (name == "." || name == "..") return refuse(IndexFault{IndexReason::NotIndexFolder});
        const int next = openChild(dir->fd, name);
        if (next < 0) {
            const int code = errno;
            // A link or a file where a folder of the index should be.
            if (code == ELOOP || code == ENOTDIR) return refuse(IndexFault{IndexReason::NotIndexFolder});
            return refuse(IndexFault{IndexReason::FolderUnreadable, code});
        }
        dir = std::make_shared<Dir>(next);
    }
    return dir;
}

std::string joinPath(const std::string& base, const std::string& name) {
    return base.empty() ? name : base + "/" + name;
}

// The sub-folders of an index folder in byte order. Every one has a database
// of its own; anything else found there (db.db itself, a stray file) is not
// part of the tree. A symbolic link is reported and not followed: GUFI never
// makes one, so it is damage or a trap.
bool listSubfolders(int fd, std::vector<std::string>& names, std::vector<std::string>& links, int& code) {
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        code = errno;
        return false;
    }
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        code = errno;
        ::close(copy);
        return false;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(copy, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR)
            names.emplace_back(n);
        else if (type == DT_LNK && std::strcmp(n, "db.db") != 0)  // that one the database's open reports
            links.emplace_back(n);
        errno = 0;
    }
    const int failed = errno;
    ::closedir(dir);
    if (failed != 0) {
        code = failed;
        return false;
    }
    std::sort(names.begin(), names.end());
    std::sort(links.begin(), links.end());
    return true;
}

// What damaged rows did to a folder: entries left out and values read as 0
// (one fault), and a doubled row of its own (another).
std::vector<IndexFault> damageFaults(const FolderRows& rows) {
    std::vector<IndexFault> faults;
    if (rows.badEntries || rows.badValues)
        faults.push_back(IndexFault{IndexReason::DamagedRows, 0, rows.badEntries, rows.badValues});
    if (rows.ownRowDoubled) faults.push_back(IndexFault{IndexReason::OwnRowDoubled});
    return faults;
}

// Leaves out each row whose name an earlier row or a sub-folder already has
// (the sub-folder has a database of its own, so it wins): a folder holds one
// entry per name, as a scan file must. Returns how many were left out.
std::uint64_t dropTakenNames(std::vector<EntryRow>& entries, const std::vector<std::string>& subs) {
    std::vector<char> keep(entries.size(), 1);
    std::uint64_t dropped = 0;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& name = entries[i].name;
            if (std::binary_search(subs.begin(), subs.end(), name) || !seen.insert(name).second) {
                keep[i] = 0;
                ++dropped;
            }
        }
    }
    if (dropped) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (keep[i]) {
                if (out != i) entries[out] = std::move(entries[i]);
                ++out;
            }
        entries.resize(out);
    }
    return dropped;
}

IndexFault folderFault(int code) { return IndexFault{IndexReason::FolderUnreadable, code}; }

// A sub-folder that could not be opened: a symbolic link (O_NOFOLLOW gives
// ELOOP) or, with errno, an unreadable folder.
IndexFault openFault(int code) {
    return code == ELOOP ? IndexFault{IndexReason::SymbolicLink} : folderFault(code);
}

IndexFault incompleteFault(std::uint64_t missing) { return IndexFault{IndexReason::Incomplete, 0, missing}; }

// The folder asked for is not part of an index: its database says why.
Failure notAnIndex(const fs::path& index, const Database& db) {
    Failure failure(FailureKind::NotAnIndex, index.native());
    failure.index = db.fault();
    return failure;
}

bool errorBefore(const IndexFolderError& a, const IndexFolderError& b) {
    return a.path != b.path ? a.path < b.path : a.fault.reason < b.fault.reason;
}

// ---------------------------------------------------------------------------
// A few threads taking folders from a shared stack. Last in, first out: the
// folders waiting are then about the depth times the threads, and so are the
// descriptors their parents hold open, however wide the index is.

template <typename Task>
class Pool {
public:
    explicit Pool(const std::atomic<bool>* stop) : stop_(stop) {}

    void push(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // Ends the run for everyone (the work is done early, or failed).
    void abandon() {
        abandoned_.store(true);
        wake_.notify_all();
    }
    bool stopped() const { return abandoned_.load() || (stop_ && stop_->load(std::memory_order_relaxed)); }

    // `process(task)` for every task, pushed ones included, on `threads` threads.
    template <typename Process>
    void run(unsigned threads, Process&& process) {
        const auto work = [&] {
            for (;;) {
                Task task;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wake_.wait(lock, [&] { return !tasks_.empty() || active_ == 0 || abandoned_.load(); });
                    if (stopped()) {
                        tasks_.clear();
                        wake_.notify_all();
                        return;
                    }
                    if (tasks_.empty()) return;
                    task = std::move(tasks_.back());
                    tasks_.pop_back();
                    ++active_;
                }
                try {
                    process(task);
                } catch (...) {
                    // Out of memory or too many nodes: the whole load fails.
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!failure_) failure_ = std::current_exception();
                    abandoned_.store(true);
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    --active_;
                }
                wake_.notify_all();
            }
        };
        std::vector<std::thread> helpers;
        try {
            for (unsigned t = 1; t < std::max(threads, 1u); ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads: the ones there are take the rest.
        }
        work();
        for (std::thread& t : helpers) t.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    const std::atomic<bool>* stop_;
    std::atomic<bool> abandoned_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Task> tasks_;
    unsigned active_ = 0;
    std::exception_ptr failure_;
};

// ---------------------------------------------------------------------------
// Loading a subtree.

// One folder of the loaded subtree as the threads found it; the tree is built
// from these once every database has been read.
struct Record {
    Record* parent = nullptr;
    std::string name;  // bytes of the index folder's name; the root's: its whole path
    std::string path;  // below the index folder, for error entries
    bool loaded = false;
    bool readError = false;  // its own database could not be read, or was damaged
    // Unloaded: part of the totals below is missing. Set by the threads that
    // sum the folders below, so atomic.
    std::atomic<bool> partial{false};
    bool incomplete = false;
    FolderRows rows;
    IndexTotals totals;  // unloaded: the subtree's totals
    std::vector<Record*> children;
    NodeId node = NoNode;
};

struct LoadTask {
    DirRef parent;  // null for the root, which comes open in `self`
    DirRef self;
    Record* record = nullptr;
    Record* frontier = nullptr;  // set for a pass that adds a folder's row to an unloaded folder's totals
    std::string name;
    std::string path;
    unsigned level = 0;
};

void addTotals(IndexTotals& into, std::uint64_t folders, std::uint64_t files, std::uint64_t links,
               std::uint64_t apparent, std::uint64_t disk) {
    into.folders = addSaturated(into.folders, folders);
    into.files = addSaturated(into.files, files);
    into.symlinks = addSaturated(into.symlinks, links);
    into.apparent = addSaturated(into.apparent, apparent);
    into.disk = addSaturated(into.disk, disk);
}

void addTotals(IndexTotals& into, const IndexTotals& more) {
    addTotals(into, more.folders, more.files, more.symlinks, more.apparent, more.disk);
}

class Loader {
public:
    Loader(const IndexLoadOptions& options, ScanProgress& progress)
        : options_(options), progress_(progress), pool_(&progress.stopRequested) {}

    IndexLoad run(const fs::path& index, std::string_view below);

private:
    Record* newRecord(Record* parent, std::string name, std::string path) {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.emplace_back();
        Record* r = &records_.back();
        r->parent = parent;
        r->name = std::move(name);
        r->path = std::move(path);
        return r;
    }
    void fail(Record* at, const std::string& path, IndexFault fault) {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(Pending{at, path, fault});
    }
    void process(LoadTask& task);
    void sum(LoadTask& task, const DirRef& dir);
    Tree build(IndexLoad& result);

    struct Pending {
        Record* at;
        std::string path;
        IndexFault fault;
    };

    const IndexLoadOptions& options_;
    ScanProgress& progress_;
    Pool<LoadTask> pool_;
    std::mutex mutex_;
    std::deque<Record> records_;  // a deque: records never move
    std::vector<Pending> errors_;
    std::atomic<bool> summed_{false};
    std::atomic<std::uint64_t> databases_{0};
};

void Loader::process(LoadTask& task) {
    if (pool_.stopped()) return;
    DirRef dir = task.self;
    if (!dir) {
        const int fd = openChild(task.parent->fd, task.name);
        if (fd < 0) {
            const IndexFault why = openFault(errno);
            if (task.frontier) {
                task.frontier->partial = true;
                fail(task.frontier, task.path, why);
            } else {
                task.record->readError = true;
                fail(task.record, task.path, why);
            }
            return;
        }
        dir = std::make_shared<Dir>(fd);
    }
    if (task.frontier) return sum(task, dir);

    Record& record = *task.record;
    record.loaded = task.level < options_.depth;
    Database db;
    const unsigned what = record.loaded ? (Read::Own | Read::Entries) : (Read::Own | Read::Subtree);
    bool read = gufi::readUnchanged(db, dir->fd, [&](Database& d) {
        return d.read(what, record.rows, &progress_.stopRequested);
    });
    databases_.fetch_add(1, std::memory_order_relaxed);
    progress_.folders.fetch_add(1, std::memory_order_relaxed);
    if (!read) {
        if (pool_.stopped()) return;
        record.readError = true;
        record.rows = FolderRows{};
        fail(&record, task.path, db.fault());
        // An unloaded folder without its own row has no totals to show; a
        // loaded one still shows the sub-folders the index holds.
        if (!record.loaded) return;
    } else {
        for (const IndexFault& damage : damageFaults(record.rows)) {
            record.readError = true;
            fail(&record, task.path, damage);
        }
        // Only the index's parent folder (GUFI's empty top database) has no
        // row for itself; a folder with entries and no such row is damaged.
        if (!record.rows.own.present && !record.rows.entries.empty()) {
            record.readError = true;
            fail(&record, task.path, IndexFault{IndexReason::NoOwnRow});
        }
    }
    const FolderRows& rows = record.rows;
    std::uint64_t bytes = 0;
    for (const EntryRow& e : rows.entries) bytes = addSaturated(bytes, e.apparent);

    if (!record.loaded) {
        if (rows.subtree.present) {
            const gufi::SubtreeRow& t = rows.subtree;
            record.totals = IndexTotals{t.folders, t.files, t.links, t.apparent, t.disk};
            progress_.files.fetch_add(t.files, std::memory_order_relaxed);
            progress_.bytes.fetch_add(t.apparent, std::memory_order_relaxed);
            return;
        }
        // No tree summary: the totals are the sum of every summary row below.
        summed_.store(true);
        const gufi::OwnRow& own = rows.own;
        addTotals(record.totals, 1, own.files, own.links, own.filesApparent, own.filesDisk);
        progress_.files.fetch_add(own.files, std::memory_order_relaxed);
        progress_.bytes.fetch_add(own.filesApparent, std::memory_order_relaxed);
        std::vector<std::string> subs, links;
        int code = 0;
        if (!listSubfolders(dir->fd, subs, links, code)) {
            record.partial = true;
            fail(&record, task.path, folderFault(code));
            return;
        }
        // A link where a folder should be: part of the subtree is not counted.
        if (!links.empty()) record.partial = true;
        for (const std::string& link : links)
            fail(&record, joinPath(task.path, link), IndexFault{IndexReason::SymbolicLink});
        for (std::string& sub : subs) {
            LoadTask next;
            next.parent = dir;
            next.frontier = &record;
            next.path = joinPath(task.path, sub);
            next.name = std::move(sub);
            pool_.push(std::move(next));
        }
        return;
    }

    progress_.files.fetch_add(rows.entries.size(), std::memory_order_relaxed);
    progress_.bytes.fetch_add(bytes, std::memory_order_relaxed);
    std::vector<std::string> subs, links;
    int code = 0;
    const bool listed = listSubfolders(dir->fd, subs, links, code);
    if (const std::uint64_t taken = dropTakenNames(record.rows.entries, subs)) {
        record.readError = true;
        fail(&record, task.path, IndexFault{IndexReason::DuplicateNames, 0, taken});
    }
    if (!listed) {
        record.readError = true;
        fail(&record, task.path, folderFault(code));
        return;
    }
    // GUFI never makes a link: the folder is marked, and the link named.
    if (!links.empty()) record.readError = true;
    for (const std::string& link : links)
        fail(&record, joinPath(task.path, link), IndexFault{IndexReason::SymbolicLink});
    // A folder's link count is 2 plus its sub-folders on most file systems
    // (those that keep 1 for folders say nothing). More than the index holds:
    // its maker could not read some of them, or they were named db.db.
    if (rows.own.present && rows.own.nlink >= 2 && rows.own.nlink - 2 > subs.size()) {
        record.incomplete = true;
        record.readError = true;
        fail(&record, task.path, incompleteFault(rows.own.nlink - 2 - subs.size()));
    }
    record.children.reserve(subs.size());
    for (std::string& sub : subs) {
        Record* child = newRecord(&record, sub, joinPath(task.path, sub));
        record.children.push_back(child);
        LoadTask next;
        next.parent = dir;
        next.record = child;
        next.path = child->path;
        next.name = std::move(sub);
        next.level = task.level + 1;
        pool_.push(std::move(next));
    }
}

void Loader::sum(LoadTask& task, const DirRef& dir) {
    Record& frontier = *task.frontier;
    Database db;
    FolderRows rows;
    const bool read = gufi::readUnchanged(
        db, dir->fd, [&](Database& d) { return d.read(unsigned(Read::Own), rows, &progress_.stopRequested); });
    databases_.fetch_add(1, std::memory_order_relaxed);
    progress_.folders.fetch_add(1, std::memory_order_relaxed);
    if (pool_.stopped()) return;
    if (!read || !rows.own.present || rows.badValues) {
        frontier.partial = true;
        fail(&frontier, task.path,
             !read ? db.fault()
             : !rows.own.present ? IndexFault{IndexReason::NoOwnRow}
                                 : IndexFault{IndexReason::DamagedRows, 0, rows.badEntries, rows.badValues});
    }
    if (rows.own.present) {
        const gufi::OwnRow& own = rows.own;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            addTotals(frontier.totals, 1, own.files, own.links, own.filesApparent, own.filesDisk);
        }
        progress_.files.fetch_add(own.files, std::memory_order_relaxed);
        progress_.bytes.fetch_add(own.filesApparent, std::memory_order_relaxed);
    }
    std::vector<std::string> subs, links;
    int code = 0;
    if (!listSubfolders(dir->fd, subs, links, code)) {
        frontier.partial = true;
        fail(&frontier, task.path, folderFault(code));
        return;
    }
    for (const std::string& link : links) {
        frontier.partial = true;
        fail(&frontier, joinPath(task.path, link), IndexFault{IndexReason::SymbolicLink});
    }
    for (std::string& sub : subs) {
        LoadTask next;
        next.parent = dir;
        next.frontier = &frontier;
        next.path = joinPath(task.path, sub);
        next.name = std::move(sub);
        pool_.push(std::move(next));
    }
}

// The sizes a node gets in the tree's measure.
void setSizes(NewNode& node, SizeMode mode, std::uint64_t apparent, std::uint64_t disk) {
    node.size = mode == SizeMode::Disk ? disk : apparent;
    node.altSize = mode == SizeMode::Disk ? apparent : disk;
}

Tree Loader::build(IndexLoad& result) {
    Tree tree;
    tree.sizeMode = options_.mode;
    Record* root = &records_.front();
    std::vector<HardLinkName> linked;
    std::vector<Record*> order;  // parents before children
    std::vector<std::pair<Record*, NodeId>> stack{{root, NoNode}};
    while (!stack.empty()) {
        auto [record, parent] = stack.back();
        stack.pop_back();
        order.push_back(record);
        const gufi::OwnRow& own = record->rows.own;
        NewNode node;
        node.name = record->name;
        node.isDir = true;
        node.readError = record->readError || record->partial.load();
        if (record->loaded) {
            setSizes(node, options_.mode, own.apparent, own.disk);
        } else {
            node.unloaded = true;
            setSizes(node, options_.mode, addSaturated(own.apparent, record->totals.apparent),
                     addSaturated(own.disk, record->totals.disk));
            // A walk counts symbolic links as files; so does an unloaded folder.
            node.files = addSaturated(record->totals.files, record->totals.symlinks);
            ++result.unloadedFolders;
        }
        record->node = addNode(tree, parent, node);
        if (record->incomplete) ++result.incompleteFolders;
        for (const EntryRow& e : record->rows.entries) {
            NewNode file;
            file.name = e.name;
            setSizes(file, options_.mode, e.apparent, e.disk);
            // Every name of a linked file is in the index with its full size;
            // the names that are loaded count once, by the rule of a walk.
            // GUFI keeps no device numbers: the size stands in for one, so that
            // two files of different file systems that share an inode number
            // (they cannot share a size by chance often) stay apart.
            const bool link = !e.symlink && e.nlink > 1 && e.inoKnown;
            file.hardLink = link;
            file.links = e.symlink ? 1 : e.nlink;
            const NodeId id = addNode(tree, record->node, file);
            if (link) linked.push_back(HardLinkName{e.apparent, e.ino, id, 0, 0});
        }
        // Entries are in the tree now; their rows are no longer needed.
        std::vector<EntryRow>().swap(record->rows.entries);
        for (auto it = record->children.rbegin(); it != record->children.rend(); ++it)
            stack.emplace_back(*it, record->node);
    }

    // GUFI-like totals, children first.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Record* record = *it;
        if (record->loaded) {
            const gufi::OwnRow& own = record->rows.own;
            addTotals(record->totals, 1, own.files, own.links, own.filesApparent, own.filesDisk);
        } else if (record->totals.folders == 0) {
            record->totals.folders = 1;  // unreadable: at least the folder itself
        }
        if (record->parent) addTotals(record->parent->totals, record->totals);
    }
    result.totals = root->totals;

    std::sort(errors_.begin(), errors_.end(), [](const Pending& a, const Pending& b) {
        return a.path != b.path ? a.path < b.path : a.fault.reason < b.fault.reason;
    });
    for (const Pending& e : errors_) {
        result.folderErrors.push_back(IndexFolderError{e.at->node, e.path, e.at->path, e.fault});
        if (!tree.tallies.empty() && tree.tallies.back().id == e.at->node)
            ++tree.tallies.back().errors;
        else
            tree.tallies.push_back(FolderTally{e.at->node, 1, 0});
    }
    tree.errors = errors_.size();
    resolveHardLinks(tree, std::move(linked));
    finalizeTree(tree, std::max(options_.threads, 1u));
    return tree;
}

IndexLoad Loader::run(const fs::path& index, std::string_view below) {
    IndexLoad result;
    const auto started = std::chrono::steady_clock::now();
    DirRef root = openFolder(index, below, result.error);
    if (!root) return result;
    fs::path rootPath = index;
    std::string belowPath;  // `below` without empty names: error paths start with it
    for (std::size_t from = 0; from < below.size();) {
        std::size_t slash = below.find('/', from);
        if (slash == std::string_view::npos) slash = below.size();
        if (slash > from) {
            const std::string name(below.substr(from, slash - from));
            rootPath /= name;
            belowPath = joinPath(belowPath, name);
        }
        from = slash + 1;
    }
    {
        // The folder must be part of an index before anything else is read.
        Database db;
        FolderRows rows;
        if (!db.open(root->fd) || !db.read(0, rows, nullptr)) {
            result.error = notAnIndex(index, db);
            return result;
        }
    }
    Record* top = newRecord(nullptr, rootPath.string(), belowPath);
    LoadTask first;
    first.self = root;
    first.record = top;
    first.path = belowPath;
    pool_.push(std::move(first));
    try {
        pool_.run(options_.threads, [this](LoadTask& task) { process(task); });
        if (progress_.stopRequested.load()) {
            result.cancelled = true;
            result.error = Failure(FailureKind::Stopped, index.native());
            return result;
        }
        result.tree = build(result);
    } catch (const std::length_error&) {
        result = IndexLoad{};
        result.error = Failure(FailureKind::TooManyEntries, index.native());
        return result;
    } catch (const std::bad_alloc&) {
        result = IndexLoad{};
        result.error = Failure(FailureKind::OutOfMemory, index.native());
        return result;
    } catch (const std::exception& e) {
        result = IndexLoad{};
        result.error = failureWith(FailureKind::ScanError, index.native(), e.what());
        return result;
    }
    result.tree.root = rootPath;
    result.tree.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.treeSummaries = !summed_.load();
    result.databases = databases_.load();
    result.unreadFolders = result.totals.folders > result.databases ? result.totals.folders - result.databases : 0;
    result.ok = true;
    return result;
}

// ---------------------------------------------------------------------------
// Queries over every database below a folder.

struct VisitTask {
    DirRef parent;
    DirRef self;
    std::string name;
    std::string path;
    // The folder's sub-folders in byte order, while it is visited: a row of
    // `entries` with one of their names is not a file of the folder.
    const std::vector<std::string>* subfolders = nullptr;
};

bool isSubfolder(const VisitTask& task, const std::string& name) {
    return task.subfolders && std::binary_search(task.subfolders->begin(), task.subfolders->end(), name);
}

// How a visit of one folder's database ended.
enum class Visited {
    Read,    // go on
    Failed,  // the folder is marked with the visit's fault, or the database's
    Enough,  // the query has all it wants: no more folders are visited
    Changed,  // db.db changed while it was read: nothing of it was used, read it again
};

// Runs `visit(db, task, fault)` on every folder's database below `below`, on
// `threads` threads; errors go to the result.
template <typename Visit>
IndexQueryResult visitAll(const fs::path& index, std::string_view below, unsigned threads, ScanProgress& progress,
                          Visit&& visit) {
    IndexQueryResult result;
    DirRef root = openFolder(index, below, result.error);
    if (!root) return result;
    std::mutex mutex;
    std::atomic<std::uint64_t> databases{0};
    Pool<VisitTask> pool(&progress.stopRequested);
    const auto fail = [&](const std::string& path, const std::string& folder, const IndexFault& fault) {
        std::lock_guard<std::mutex> lock(mutex);
        result.folderErrors.push_back(IndexFolderError{NoNode, path, folder, fault});
    };
    VisitTask first;
    first.self = root;
    pool.push(std::move(first));
    try {
        pool.run(threads, [&](VisitTask& task) {
            if (pool.stopped()) return;
            DirRef dir = task.self;
            if (!dir) {
                const int fd = openChild(task.parent->fd, task.name);
                if (fd < 0) {
                    fail(task.path, task.path, openFault(errno));
                    return;
                }
                dir = std::make_shared<Dir>(fd);
            }
            std::vector<std::string> subs, links;
            int code = 0;
            const bool listed = listSubfolders(dir->fd, subs, links, code);
            task.subfolders = &subs;
            {
                Database db;
                IndexFault fault;
                databases.fetch_add(1, std::memory_order_relaxed);
                progress.folders.fetch_add(1, std::memory_order_relaxed);
                Visited visited = Visited::Changed;
                for (int attempt = 0; attempt < 2 && visited == Visited::Changed; ++attempt) {
                    db.close();
                    fault = IndexFault{};
                    visited = db.open(dir->fd) ? visit(db, task, fault) : Visited::Failed;
                }
                if (visited == Visited::Changed) {
                    db.markChanged();
                    visited = Visited::Failed;
                }
                if (visited != Visited::Read) {
                    if (pool.stopped()) return;
                    if (visited == Visited::Enough) {
                        pool.abandon();
                        return;
                    }
                    fail(task.path, task.path, fault.reason != IndexReason::NoReason ? fault : db.fault());
                }
            }
            if (!listed) {
                fail(task.path, task.path, folderFault(code));
                return;
            }
            for (const std::string& link : links)
                fail(joinPath(task.path, link), task.path, IndexFault{IndexReason::SymbolicLink});
            for (std::string& sub : subs) {
                VisitTask next;
                next.parent = dir;
                next.path = joinPath(task.path, sub);
                next.name = std::move(sub);
                pool.push(std::move(next));
            }
        });
    } catch (const std::bad_alloc&) {
        result.error = Failure(FailureKind::OutOfMemory, index.native());
        return result;
    }
    result.databases = databases.load();
    if (progress.stopRequested.load()) {
        result.cancelled = true;
        result.error = Failure(FailureKind::Stopped, index.native());
        return result;
    }
    std::sort(result.folderErrors.begin(), result.folderErrors.end(), errorBefore);
    result.ok = true;
    return result;
}

// The names of a folder's rows met so far: a second row of one name, or a
// row named like a sub-folder (which has a database of its own and wins), is
// left out and counted, so a path names one entry.
struct NameTaken {
    std::unordered_set<std::string> seen;
    std::uint64_t duplicates = 0;
    bool operator()(const VisitTask& task, const std::string& name) {
        if (isSubfolder(task, name) || !seen.insert(name).second) {
            ++duplicates;
            return true;
        }
        return false;
    }
};

// How a visit that read rows ends: damaged rows first, then duplicate names.
Visited rowsVerdict(bool ok, std::uint64_t badValues, std::uint64_t badEntries, const NameTaken& taken,
                    IndexFault& fault) {
    if (!ok) return Visited::Failed;
    if (badValues || badEntries)
        fault = IndexFault{IndexReason::DamagedRows, 0, badEntries, badValues};
    else if (taken.duplicates)
        fault = IndexFault{IndexReason::DuplicateNames, 0, taken.duplicates};
    else
        return Visited::Read;
    return Visited::Failed;
}

std::string lastName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------

bool isGufiIndex(const fs::path& folder) {
    Failure error;
    DirRef dir = openFolder(folder, {}, error);
    if (!dir) return false;
    Database db;
    FolderRows rows;
    return db.open(dir->fd) && db.read(0, rows, nullptr);
}

std::uint64_t indexTreeBytes(const Tree& tree) {
    std::uint64_t bytes = treeNodes(tree).capacity() * sizeof(Node);
    bytes += tree.folders.capacity() * sizeof(FolderRun);
    bytes += tree.runBits.capacity() * sizeof(std::uint64_t) + tree.runRanks.capacity() * sizeof(std::uint32_t);
    bytes += (tree.runOf.capacity() + tree.order.capacity() + tree.parents.capacity()) * sizeof(NodeId);
    bytes += tree.mounts.capacity() * sizeof(MountMark) + tree.links.capacity() * sizeof(LinkCount);
    bytes += tree.linkNames.capacity() * sizeof(HardLinkName) + tree.tallies.capacity() * sizeof(FolderTally);
    if (tree.names) bytes += tree.names->bytes();
    return bytes;
}

namespace {

}  // namespace

IndexBudgetFit fitIndexBudget(const fs::path& index, const Tree& old, SplicedTree& spliced, NodeId keep,
                              const IndexRecency& recency, std::uint64_t budget, const IndexLoadOptions& options,
                              ScanProgress* progress) {
    IndexBudgetFit fit;
    Tree& tree = spliced.tree;
    fit.bytesBefore = fit.bytesAfter = indexTreeBytes(tree);
    const std::size_t count = nodeCount(tree);
    if (fit.bytesBefore <= budget || count < 2 || keep >= count) return fit;

    // Each subtree's nodes, and when anything in it was last shown.
    std::vector<NodeId> parent(count, NoNode);
    for (NodeId id = 1; id < count; ++id) parent[id] = nodeParent(tree, id);
    std::vector<std::uint64_t> nodes(count, 1), shown(count, 0);
    // Ticks of the folders shown, then each subtree's newest.
    for (const auto& [path, tick] : recency.all()) {
        const NodeId at = indexNodeAt(tree, path);
        if (at != NoNode) shown[at] = std::max(shown[at], tick);
    }
    // Depth order: a node after its parent, so a reverse pass sums children first.
    std::vector<NodeId> order;
    order.reserve(count);
    order.push_back(0);
    for (std::size_t i = 0; i < order.size(); ++i)
        for (NodeId c : nodeChildren(tree, order[i])) order.push_back(c);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const NodeId p = parent[*it];
        if (*it == 0 || p == NoNode) continue;
        nodes[p] += nodes[*it];
        shown[p] = std::max(shown[p], shown[*it]);
    }
    // Kept: `keep`, its ancestors and everything below it.
    std::vector<char> kept(count, 0);
    for (NodeId at = keep; at != NoNode; at = parent[at]) kept[at] = 1;
    for (const NodeId id : order)
        if (id == keep || (parent[id] != NoNode && kept[parent[id]] == 2)) kept[id] = 2;
    kept[0] = 1;

    struct Candidate {
        NodeId id;
        std::uint64_t shown, nodes;
    };
    std::vector<Candidate> candidates;
    for (NodeId id = 1; id < count; ++id)
        if (!kept[id] && isFolder(tree, id) && !isUnloaded(tree, id) && nodes[id] > 1)
            candidates.push_back({id, shown[id], nodes[id]});
    // Oldest first; of the same age the larger (an outer folder before the ones in it).
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.shown != b.shown ? a.shown < b.shown : a.nodes != b.nodes ? a.nodes > b.nodes : a.id < b.id;
    });
    const double perNode = static_cast<double>(fit.bytesBefore) / static_cast<double>(count);
    double estimate = static_cast<double>(fit.bytesBefore);
    std::vector<char> gone(count, 0);
    std::vector<std::string> victims;
    for (const Candidate& c : candidates) {
        if (estimate <= static_cast<double>(budget)) break;
        bool inside = false;
        for (NodeId at = parent[c.id]; at != NoNode && !inside; at = parent[at]) inside = gone[at] != 0;
        if (inside) continue;
        gone[c.id] = 1;
        victims.push_back(indexPathOf(tree, c.id, ""));
        estimate -= perNode * static_cast<double>(c.nodes - 1);
    }
    if (victims.empty()) return fit;

    // Every id of `old` to its node now, through each splice in turn.
    std::vector<NodeId> remap(nodeCount(old), NoNode);
    for (NodeId id = 0; id < remap.size(); ++id) remap[id] = splicedId(old, spliced.oldAt, spliced, id);
    const std::string keepPath = indexPathOf(tree, keep, "");
    IndexLoadOptions one = options;
    one.depth = 0;
    one.mode = tree.sizeMode;
    for (const std::string& path : victims) {
        if (progress && progress->stopRequested.load()) break;
        const NodeId at = indexNodeAt(spliced.tree, path);
        if (at == NoNode || at == 0) continue;
        IndexLoad fresh = loadIndexSubtree(index, path, one, progress);
        if (!fresh.ok) {
            fit.ok = false;
            break;
        }
        SplicedTree next;
        if (!spliceIndexSubtree(spliced.tree, at, std::move(fresh.tree), next)) {
            fit.ok = false;
            break;
        }
        for (NodeId& id : remap) id = splicedId(spliced.tree, at, next, id);
        spliced.tree = std::move(next.tree);
        ++fit.dropped;
    }
    spliced.remap = std::move(remap);
    const NodeId keptAt = indexNodeAt(spliced.tree, keepPath);
    if (keptAt != NoNode) spliced.at = keptAt;
    fit.bytesAfter = indexTreeBytes(spliced.tree);
    return fit;
}

namespace {

// The recorded inode as a number; false for text that is not one.
bool inodeNumber(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// The folder `dir` as a source root, when its own row says it is one.
bool sourceRootAt(int dir, std::string below, std::vector<IndexSourceRoot>& out) {
    Database db;
    FolderRows rows;
    if (!db.open(dir) || !db.read(unsigned(Read::Own), rows, nullptr)) return false;
    if (!rows.own.present || rows.ownRowDoubled || rows.own.pinode != "0") return false;
    IndexSourceRoot root;
    root.below = std::move(below);
    root.name = gufi::undoQuotes(rows.own.name);
    while (root.name.size() > 1 && root.name.back() == '/') root.name.pop_back();
    root.inodeKnown = inodeNumber(rows.own.inode, root.inode);
    out.push_back(std::move(root));
    return true;
}

}  // namespace

std::vector<IndexSourceRoot> indexSourceRoots(const fs::path& index) {
    std::vector<IndexSourceRoot> roots;
    Failure error;
    DirRef dir = openFolder(index, {}, error);
    if (!dir || sourceRootAt(dir->fd, "", roots)) return roots;
    std::vector<std::string> subs, links;
    int code = 0;
    if (!listSubfolders(dir->fd, subs, links, code)) return roots;
    for (const std::string& sub : subs) {
        const int fd = openChild(dir->fd, sub);
        if (fd < 0) continue;
        const Dir child(fd);
        sourceRootAt(child.fd, sub, roots);
    }
    return roots;
}

fs::path liveSourceRoot(const IndexSourceRoot& root) {
    // Only an absolute path is a place; a bare name would be a guess.
    if (root.name.empty() || root.name.front() != '/' || !root.inodeKnown) return {};
    const fs::path path(root.name);
    for (const fs::path& part : path.relative_path())
        if (part == "." || part == "..") return {};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_ino) != root.inode)
        return {};
    return path.lexically_normal();
}

fs::path liveFolderBelow(const fs::path& liveRoot, std::string_view rest) {
    if (liveRoot.empty()) return {};
    int fd = ::open(liveRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    Dir at(fd);
    fs::path path = liveRoot;
    for (std::size_t from = 0; from < rest.size();) {
        std::size_t slash = rest.find('/', from);
        if (slash == std::string_view::npos) slash = rest.size();
        const std::string name(rest.substr(from, slash - from));
        from = slash + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") return {};
        const int next = openChild(at.fd, name);
        if (next < 0) return {};
        ::close(at.fd);
        at.fd = next;
        path /= name;
    }
    return path;
}

IndexLoad loadIndexSubtree(const fs::path& index, std::string_view below, const IndexLoadOptions& options,
                           ScanProgress* progress) {
    ScanProgress local;
    Loader loader(options, progress ? *progress : local);
    return loader.run(index, below);
}

std::string indexPathOf(const Tree& tree, NodeId id, std::string_view base) {
    std::vector<NodeId> chain;
    for (NodeId at = id; at != 0 && at != NoNode && validNode(tree, at); at = nodeParent(tree, at)) chain.push_back(at);
    std::string path(base);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += nodeName(tree, *it);
    }
    return path;
}

bool spliceIndexSubtree(const Tree& old, NodeId at, Tree fresh, SplicedTree& out) {
    // spliceSubtree rebuilds nodes from their names, sizes and flags of a walk;
    // an unloaded folder's flag and file count are put back here.
    std::vector<std::pair<NodeId, std::uint64_t>> oldMarks;
    for (NodeId id = 0; id < nodeCount(old); ++id)
        if (id != at && isUnloaded(old, id)) oldMarks.emplace_back(id, nodeFiles(old, id));
    std::vector<std::pair<std::vector<std::string>, std::uint64_t>> freshMarks;
    for (NodeId id = 0; id < nodeCount(fresh); ++id) {
        if (!isUnloaded(fresh, id)) continue;
        std::vector<std::string> names;
        for (NodeId n = id; n != 0 && n != NoNode; n = nodeParent(fresh, n)) names.emplace_back(nodeName(fresh, n));
        std::reverse(names.begin(), names.end());
        freshMarks.emplace_back(std::move(names), nodeFiles(fresh, id));
    }
    if (!spliceSubtree(old, at, std::move(fresh), out)) return false;
    Tree& tree = out.tree;
    const auto mark = [&tree](NodeId id, std::uint64_t files) {
        if (!validNode(tree, id) || !isFolder(tree, id)) return;
        treeNodes(tree)[id].set(Node::UnloadedFlag, true);
        for (NodeId n = id; n != NoNode; n = nodeParent(tree, n)) {
            const std::size_t run = detail::runIndex(tree, n);
            if (run != detail::NoRun) tree.folders[run].files = saturated32(tree.folders[run].files + files);
        }
    };
    for (const auto& [id, files] : oldMarks)
        if (id < out.remap.size()) mark(out.remap[id], files);
    for (const auto& [names, files] : freshMarks) {
        NodeId found = out.at;
        for (const std::string& name : names) {
            NodeId next = NoNode;
            for (NodeId c : nodeChildren(tree, found))
                if (nodeName(tree, c) == name) {
                    next = c;
                    break;
                }
            found = next;
            if (found == NoNode) break;
        }
        mark(found, files);
    }
    return true;
}

IndexQueryResult largestInIndex(const fs::path& index, std::string_view below, const IndexQueryOptions& options,
                                ScanProgress* progress, const IndexHitSink& sink) {
    ScanProgress local;
    ScanProgress& p = progress ? *progress : local;
    const bool disk = options.by == SizeMode::Disk;
    const auto key = [disk](const IndexHit& h) { return disk ? h.disk : h.apparent; };
    // Better first: larger, then the path in byte order.
    const auto better = [&key](const IndexHit& a, const IndexHit& b) {
        return key(a) != key(b) ? key(a) > key(b) : a.path < b.path;
    };
    std::mutex mutex;
    std::vector<IndexHit> best;  // a heap with the worst on top
    const std::size_t limit = options.limit;
    IndexQueryResult result = visitAll(index, below, options.threads, p, [&](Database& db, VisitTask& task, IndexFault& fault) {
        if (limit == 0) return Visited::Read;
        std::vector<IndexHit> mine;
        std::uint64_t badValues = 0, badEntries = 0;
        const char* sql = disk ? "SELECT name, type, size, blocks, inode, nlink FROM entries WHERE type = 'f' "
                                 "ORDER BY blocks DESC LIMIT ?1"
                               : "SELECT name, type, size, blocks, inode, nlink FROM entries WHERE type = 'f' "
                                 "ORDER BY size DESC LIMIT ?1";
        NameTaken taken;
        const bool ok = db.query(sql, static_cast<long long>(std::min<std::size_t>(limit, 1u << 30)), &p.stopRequested,
                                 [&](sqlite3_stmt* row) {
                                     EntryRow e;
                                     if (!gufi::entryAt(row, e, badValues, badEntries)) return true;
                                     if (taken(task, e.name)) return true;
                                     IndexHit hit;
                                     hit.path = joinPath(task.path, e.name);
                                     hit.apparent = e.apparent;
                                     hit.disk = e.disk;
                                     hit.links = e.nlink;
                                     mine.push_back(std::move(hit));
                                     return true;
                                 });
        if (ok && !db.confirm()) return Visited::Changed;
        std::vector<IndexHit> entered;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (IndexHit& hit : mine) {
                if (best.size() < limit) {
                    best.push_back(hit);
                    std::push_heap(best.begin(), best.end(), better);
                } else if (better(hit, best.front())) {
                    std::pop_heap(best.begin(), best.end(), better);
                    best.back() = hit;
                    std::push_heap(best.begin(), best.end(), better);
                } else {
                    continue;
                }
                entered.push_back(std::move(hit));
            }
            if (sink && !entered.empty()) sink(entered);
        }
        return rowsVerdict(ok, badValues, badEntries, taken, fault);
    });
    if (result.ok) {
        std::sort(best.begin(), best.end(), better);
        result.hits = std::move(best);
    }
    return result;
}

IndexQueryResult searchIndex(const fs::path& index, std::string_view below, std::string_view query,
                             const IndexQueryOptions& options, ScanProgress* progress, const IndexHitSink& sink) {
    ScanProgress local;
    ScanProgress& p = progress ? *progress : local;
    const std::string folded = foldCase(query);
    std::mutex mutex;
    std::vector<IndexHit> hits;
    const std::size_t limit = options.limit;
    // Delivers `mine`; false once the limit is reached (the query is done).
    // A folder's hits are held until its database is known to be unchanged,
    // at most `limit` of them.
    const auto deliver = [&](std::vector<IndexHit>& mine) {
        std::lock_guard<std::mutex> lock(mutex);
        if (hits.size() + mine.size() > limit) mine.resize(limit - std::min(limit, hits.size()));
        if (sink && !mine.empty()) sink(mine);
        hits.insert(hits.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
        mine.clear();
        return hits.size() < limit;
    };
    IndexQueryResult result = visitAll(index, below, options.threads, p, [&](Database& db, VisitTask& task, IndexFault& fault) {
        std::vector<IndexHit> mine;
        if (!task.path.empty() && foldCase(lastName(task.path)).find(folded) != std::string::npos) {
            IndexHit hit;
            hit.path = task.path;
            hit.isDir = true;
            mine.push_back(std::move(hit));
        }
        std::uint64_t badValues = 0, badEntries = 0;
        NameTaken taken;
        const bool ok = db.query(gufi::EntriesSql, -1, &p.stopRequested, [&](sqlite3_stmt* row) {
            EntryRow e;
            if (!gufi::entryAt(row, e, badValues, badEntries)) return true;
            // Names that do not match are not kept: the set stays as small as the hits.
            if (foldCase(e.name).find(folded) == std::string::npos || taken(task, e.name)) return true;
            IndexHit hit;
            hit.path = joinPath(task.path, e.name);
            hit.symlink = e.symlink;
            hit.apparent = e.apparent;
            hit.disk = e.disk;
            hit.links = e.nlink;
            mine.push_back(std::move(hit));
            return mine.size() < limit;  // this folder alone gave enough
        });
        if (ok && !db.confirm()) return Visited::Changed;
        if (!deliver(mine)) return Visited::Enough;
        return rowsVerdict(ok, badValues, badEntries, taken, fault);
    });
    if (result.ok) {
        std::sort(hits.begin(), hits.end(), [](const IndexHit& a, const IndexHit& b) { return a.path < b.path; });
        result.hits = std::move(hits);
    }
    return result;
}

IndexQueryResult walkIndex(const fs::path& index, const IndexVisitor& visitor, ScanProgress* progress,
                           const IndexErrorSink& errors) {
    ScanProgress local;
    ScanProgress& p = progress ? *progress : local;
    IndexQueryResult result;
    DirRef root = openFolder(index, {}, result.error);
    if (!root) return result;
    {
        // The folder must be part of an index before anything is reported.
        Database db;
        FolderRows rows;
        if (!db.open(root->fd) || !db.read(0, rows, nullptr)) {
            result.error = notAnIndex(index, db);
            return result;
        }
    }
    struct Frame {
        DirRef dir;
        std::string path;
        std::vector<std::string> subs;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto stopped = [&p] { return p.stopRequested.load(std::memory_order_relaxed); };
    const auto fail = [&](const std::string& path, const std::string& folder, const IndexFault& fault) {
        IndexFolderError e{NoNode, path, folder, fault};
        if (errors)
            errors(e);
        else
            result.folderErrors.push_back(std::move(e));
    };
    const auto entryOf = [](const EntryRow& e) {
        IndexEntry entry;
        entry.name = e.name;
        entry.symlink = e.symlink;
        entry.apparent = e.apparent;
        entry.disk = e.disk;
        entry.ino = e.inoKnown ? e.ino : 0;
        entry.inoKnown = e.inoKnown;
        entry.links = e.nlink;
        return entry;
    };
    // A folder's rows are read in full before the folder is handed on, so that
    // it comes with the verdict of a load (damaged, incomplete); up to this
    // many are kept from that first pass, and a wider folder is read a second
    // time, row by row, so that no folder's entries are ever all in memory.
    constexpr std::size_t KeptRows = 4096;
    // Enters one folder: its own entry, its files, and the frame for its sub-folders.
    const auto enter = [&](DirRef dir, std::string path, const std::string& name) {
        Frame frame{std::move(dir), std::move(path), {}, 0};
        bool readError = false;
        // The sub-folders first: a row named like one of them is not a file.
        std::vector<std::string> links;
        int code = 0;
        if (!listSubfolders(frame.dir->fd, frame.subs, links, code)) {
            readError = true;
            fail(frame.path, frame.path, folderFault(code));
        }
        const auto subfolder = [&frame](const std::string& n) {
            return std::binary_search(frame.subs.begin(), frame.subs.end(), n);
        };
        const auto hashOf = [](const std::string& n) { return std::hash<std::string>()(n); };
        Database db;
        FolderRows rows;  // the own row, the damage counts, and the first KeptRows entries
        std::uint64_t good = 0;  // entries that are not left out as damaged
        std::uint64_t taken = 0;  // rows named like a sub-folder, then rows of a name seen before
        std::vector<std::size_t> hashes;  // of every good row's name, for a wide folder's doubles
        bool opened = gufi::readUnchanged(db, frame.dir->fd, [&](Database& d) {
            good = taken = 0;
            hashes.clear();
            if (!d.read(unsigned(Read::Own), rows, &p.stopRequested)) return false;
            return d.query(gufi::EntriesSql, -1, &p.stopRequested, [&](sqlite3_stmt* row) {
                EntryRow e;
                if (!gufi::entryAt(row, e, rows.badValues, rows.badEntries)) return true;
                if (subfolder(e.name)) {
                    ++taken;
                    return true;
                }
                ++good;
                hashes.push_back(hashOf(e.name));
                if (good <= KeptRows) rows.entries.push_back(std::move(e));
                return true;
            });
        });
        ++result.databases;
        p.folders.fetch_add(1, std::memory_order_relaxed);
        if (stopped()) return false;
        // Names held twice among the rows. A folder kept in memory is checked
        // name by name; a wider one by the names' hashes, and only names of a
        // hash met twice are held (and their rows read once more to count).
        std::unordered_set<std::size_t> doubtful;
        if (opened && good <= KeptRows) {
            taken += dropTakenNames(rows.entries, {});
        } else if (opened) {
            std::sort(hashes.begin(), hashes.end());
            for (std::size_t i = 1; i < hashes.size(); ++i)
                if (hashes[i] == hashes[i - 1]) doubtful.insert(hashes[i]);
            if (!doubtful.empty()) {
                std::unordered_set<std::string> seen;
                std::uint64_t bad = 0;
                db.query(gufi::EntriesSql, -1, &p.stopRequested, [&](sqlite3_stmt* row) {
                    EntryRow e;
                    if (!gufi::entryAt(row, e, bad, bad) || subfolder(e.name) || !doubtful.count(hashOf(e.name)))
                        return true;
                    if (!seen.insert(e.name).second) ++taken;
                    return true;
                });
            }
        }
        std::vector<std::size_t>().swap(hashes);
        if (stopped()) return false;
        if (!opened) {
            // As a load shows it: nothing of the folder's own rows.
            rows = FolderRows{};
            good = taken = 0;
            readError = true;
            fail(frame.path, frame.path, db.fault());
        } else {
            for (const IndexFault& damage : damageFaults(rows)) {
                readError = true;
                fail(frame.path, frame.path, damage);
            }
            if (!rows.own.present && good > 0) {
                readError = true;
                fail(frame.path, frame.path, IndexFault{IndexReason::NoOwnRow});
            }
            if (taken) {
                readError = true;
                fail(frame.path, frame.path, IndexFault{IndexReason::DuplicateNames, 0, taken});
            }
        }
        if (!links.empty()) readError = true;
        for (const std::string& link : links)
            fail(joinPath(frame.path, link), frame.path, IndexFault{IndexReason::SymbolicLink});
        if (rows.own.present && rows.own.nlink >= 2 && rows.own.nlink - 2 > frame.subs.size()) {
            readError = true;
            fail(frame.path, frame.path, incompleteFault(rows.own.nlink - 2 - frame.subs.size()));
        }
        IndexEntry folder;
        folder.name = name;
        folder.isDir = true;
        folder.apparent = rows.own.apparent;
        folder.disk = rows.own.disk;
        folder.readError = readError;
        if (!visitor.enter(folder)) return false;
        const auto deliver = [&](const EntryRow& e) {
            p.files.fetch_add(1, std::memory_order_relaxed);
            p.bytes.fetch_add(e.apparent, std::memory_order_relaxed);
            return visitor.file(entryOf(e));
        };
        if (good <= KeptRows) {
            for (const EntryRow& e : rows.entries)
                if (!deliver(e)) return false;
        } else {
            // Row by row: a folder of millions of files costs no memory here.
            std::vector<EntryRow>().swap(rows.entries);
            std::uint64_t badValues = 0, badEntries = 0;
            std::unordered_set<std::string> seen;  // names of a doubtful hash only
            bool more = true;
            const bool ok = db.query(gufi::EntriesSql, -1, &p.stopRequested, [&](sqlite3_stmt* row) {
                EntryRow e;
                if (!gufi::entryAt(row, e, badValues, badEntries) || subfolder(e.name)) return true;
                if (doubtful.count(hashOf(e.name)) && !seen.insert(e.name).second) return true;
                more = deliver(e);
                return more;
            });
            if (!more || stopped()) return false;
            // The rows were read twice, so the file must not have changed in between.
            if (!ok)
                fail(frame.path, frame.path, db.fault());
            else if (!db.confirm())
                fail(frame.path, frame.path, IndexFault{IndexReason::ChangedWhileRead});
        }
        stack.push_back(std::move(frame));
        return true;
    };
    bool going = enter(root, "", index.string());
    while (going && !stack.empty() && !stopped()) {
        Frame& top = stack.back();
        if (top.next == top.subs.size()) {
            stack.pop_back();
            going = visitor.leave();
            continue;
        }
        const std::string name = top.subs[top.next++];
        const std::string path = joinPath(top.path, name);
        const int fd = openChild(top.dir->fd, name);
        if (fd < 0) {
            fail(path, path, openFault(errno));
            IndexEntry folder;
            folder.name = name;
            folder.isDir = true;
            folder.readError = true;
            going = visitor.enter(folder) && visitor.leave();
            continue;
        }
        going = enter(std::make_shared<Dir>(fd), path, name);
    }
    if (stopped() || !going) {
        result.cancelled = true;
        result.error = Failure(FailureKind::Stopped, index.native());
        return result;
    }
    result.ok = true;
    return result;
}

NodeId indexNodeAt(const Tree& tree, std::string_view path, NodeId* deepest) {
    if (deepest) *deepest = NoNode;
    if (nodeCount(tree) == 0) return NoNode;
    NodeId at = 0;
    if (deepest) *deepest = 0;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (name.empty()) continue;
        NodeId next = NoNode;
        for (NodeId c : nodeChildren(tree, at))
            if (nodeName(tree, c) == name) {
                next = c;
                break;
            }
        if (next == NoNode) return NoNode;
        at = next;
        if (deepest && NodeView(tree, at).isDir()) *deepest = at;
    }
    return at;
}

bool totalNotFinal(const Tree& tree, NodeId id) {
    struct Marks {
        std::uint64_t serial = 0;
        std::size_t nodes = 0;
        std::vector<bool> partial;
    };
    thread_local Marks marks;
    const std::size_t count = nodeCount(tree);
    if (id >= count) return false;
    if (marks.serial != tree.serial || marks.nodes != count) {
        marks.serial = tree.serial;
        marks.nodes = count;
        marks.partial.assign(count, false);
        // Each unloaded folder marks its ancestors up to the first one marked
        // already, so the pass touches every node at most twice.
        for (NodeId n = 0; n < count; ++n) {
            if (!isUnloaded(tree, n)) continue;
            for (NodeId up = n; up != NoNode && !marks.partial[up]; up = nodeParent(tree, up)) marks.partial[up] = true;
        }
    }
    return marks.partial[id];
}

}  // namespace dunmere
