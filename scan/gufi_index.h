#pragma once
// Reading a GUFI index: a tree of folders mirroring a file system too big to
// walk, with one SQLite database `db.db` per folder holding that folder's
// files (`entries`), its own row and totals (`summary`) and, once GUFI's
// tree-summary tool has run, totals over its whole subtree (`treesummary`).
//
// Such an index may describe 10^8 entries or more, so it is never read whole:
// a subtree is loaded a few levels deep, and every folder below those levels
// stands for its subtree as one node carrying the subtree's totals
// (isUnloaded). Opening one of them later loads it the same way and splices it
// in (spliceIndexSubtree).
//
// What the sizes mean. Inside loaded folders a tree reads like a walk of the
// disk: folders' own sizes and symbolic links count, and a file with several
// names counts once (the rule of a walk, over the names that are loaded). An
// unloaded folder carries its own size plus GUFI's totals of the regular files
// below it, which leave out the folders' own sizes and the symbolic links and
// count every name of a linked file in full. An index never records FIFOs,
// sockets and devices, nor anything named db.db, and leaves out the folders
// its maker could not read (a folder that misses some is marked incomplete).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan/failure.h"
#include "scan/gufi_reason.h"
#include "scan/scan_progress.h"
#include "scan/splice.h"
#include "scan/tree.h"

namespace dunmere {

// Totals as GUFI counts them: regular files' st_size and blocks x 512, every
// name of a linked file in full; folders' own sizes and symbolic links add
// nothing. For a subtree these equal GUFI's own treesummary row.
struct IndexTotals {
    std::uint64_t folders = 0;  // the folder itself and every folder below
    std::uint64_t files = 0;    // regular files (each name of a linked one)
    std::uint64_t symlinks = 0;
    std::uint64_t apparent = 0;
    std::uint64_t disk = 0;
};

// A folder of the index whose database could not be read, was damaged or
// hostile, or that misses sub-folders: for a "Folders with errors" list. The
// reason is a value; the interface puts it into words where it draws it.
struct IndexFolderError {
    NodeId node = NoNode;  // in IndexLoad::tree: the folder, or the unloaded folder it lies below
    // Where it was met, below the index folder ('/'-separated bytes, "" for the
    // index folder): the folder, or a symbolic link in it.
    std::string path;
    // The folder that carries the mark: `path`'s folder (a link's parent), or
    // in a load the unloaded folder it lies below. Below the index folder too.
    std::string folder;
    IndexFault fault;
};

struct IndexLoadOptions {
    // Levels of entries read below the folder: 1 reads the folder's own
    // entries and shows its sub-folders as unloaded nodes; 0 shows the folder
    // alone as one unloaded node.
    unsigned depth = 2;
    unsigned threads = 4;  // databases read at once
    SizeMode mode = SizeMode::Disk;
};

struct IndexLoad {
    bool ok = false;
    bool cancelled = false;  // stopRequested was set; the tree is empty
    Failure error;           // when !ok: why nothing could be loaded (the folder is not an index, ...)
    // Finalized, rooted at the loaded folder (node 0's name is its whole path).
    // Folders with a damaged or unreadable database, or incomplete in the
    // index, have the read-error flag and a FolderTally; Tree::errors counts them.
    Tree tree;
    IndexTotals totals;  // the loaded folder's subtree, as GUFI counts (see IndexTotals)
    // False when some unloaded folder had no treesummary row and its totals
    // came from a pass over every database below it.
    bool treeSummaries = true;
    std::vector<IndexFolderError> folderErrors;
    std::uint64_t incompleteFolders = 0;  // loaded folders whose link count says sub-folders are missing
    std::uint64_t unloadedFolders = 0;
    std::uint64_t databases = 0;  // db.db files read
    // Folders below whose databases were not opened: their figures are the
    // index's totals and any damage in them is unseen. 0 for a full read.
    std::uint64_t unreadFolders = 0;
};

// Whether `folder` is a folder of a GUFI index: its db.db holds GUFI's tables.
// True for the parent folder GUFI makes too (its db.db has empty tables).
bool isGufiIndex(const std::filesystem::path& folder);

// Loads the folder `below` (a '/'-separated path of raw name bytes under
// `index`, "" for `index` itself) down to options.depth levels. Databases are
// read by options.threads threads; the counters of `progress` grow as they
// are read (folders: databases, files: entries and summed files, bytes:
// apparent bytes) and stopRequested ends the load promptly with `cancelled`.
// Database paths of any length are fine. Run it off the interface thread.
IndexLoad loadIndexSubtree(const std::filesystem::path& index, std::string_view below,
                           const IndexLoadOptions& options = {}, ScanProgress* progress = nullptr);

// The path under the index of a node of a loaded tree, for loadIndexSubtree:
// node names from below node 0 down to `id`, joined with '/'. `base` is the
// `below` the tree was loaded with.
std::string indexPathOf(const Tree& tree, NodeId id, std::string_view base);

// spliceSubtree for trees of an index: puts `fresh` (a load of the unloaded or
// loaded folder `at` of `old`) in place of `at`, keeping what spliceSubtree
// does not carry over: which folders are unloaded, and their file counts.
bool spliceIndexSubtree(const Tree& old, NodeId at, Tree fresh, SplicedTree& out);

// Whether the total of `id` is not yet the whole read's: the folder is
// unloaded or holds an unloaded folder below it, so its figures lack the
// own sizes of the sub-folders and the symbolic links there. The marks of a
// tree are worked out once (in one pass, kept per thread for the last tree
// asked about), so asking for every node a frame draws is cheap.
bool totalNotFinal(const Tree& tree, NodeId id);

// ---- Keeping the loaded part within a memory budget ---------------------------
//
// Folders of an index load as they are shown and stay loaded; over a budget,
// the folders shown least recently go back to one unloaded node each, with
// their subtree's totals read again from the index (its treesummary row), and
// load again when they are shown.

inline constexpr std::uint64_t DefaultIndexBudget = std::uint64_t(256) << 20;

// When each folder of an index was last shown, by its path below the index.
class IndexRecency {
public:
    void touch(std::string_view path) { shown_[std::string(path)] = ++tick_; }
    std::uint64_t lastShown(std::string_view path) const {
        const auto it = shown_.find(std::string(path));
        return it == shown_.end() ? 0 : it->second;
    }
    const std::unordered_map<std::string, std::uint64_t>& all() const { return shown_; }
    void clear() { shown_.clear(); }

private:
    std::unordered_map<std::string, std::uint64_t> shown_;
    std::uint64_t tick_ = 0;
};

// The bytes a tree holds by its own accounting: its nodes and the tables
// beside them (runs, order, parents, links, hard-link names) and its names.
std::uint64_t indexTreeBytes(const Tree& tree);

struct IndexBudgetFit {
    bool ok = true;            // false: a folder could not be read again; the tree is as far as it got
    std::uint64_t dropped = 0;  // folders made unloaded again
    std::uint64_t bytesBefore = 0;
    std::uint64_t bytesAfter = 0;
};

// Brings `spliced.tree` (a splice of `old`, ids of `old` mapped by
// spliced.remap and splicedId) within `budget` bytes: loaded folders become
// unloaded again, least recently shown first (a folder counts as shown when
// anything below it was), never the folder `keep` of spliced.tree, its
// ancestors or anything below it (what the map draws from there), nor node 0.
// spliced.remap then maps every id of `old` to its node in the result (or its
// nearest ancestor there). The tree is one loaded from `index` itself (node
// 0 is the index folder). Reads one database per dropped folder that has a
// tree summary (all below it for one that has none); run it off the
// interface thread.
IndexBudgetFit fitIndexBudget(const std::filesystem::path& index, const Tree& old, SplicedTree& spliced, NodeId keep,
                              const IndexRecency& recency, std::uint64_t budget, const IndexLoadOptions& options = {},
                              ScanProgress* progress = nullptr);

// ---- What an index records of the tree it was made from ----------------------
//
// An index mirrors its source tree folder for folder, but records the source
// root only by the name it was given to GUFI's indexer as typed (GUFI keeps
// the last name, "small" or "q/", not the absolute path) and by the inode of
// every folder. A live folder is therefore named only where the recorded name
// is an absolute path, and taken only when it is the very folder the index
// describes (the same inode), never a folder that merely has the same path.

struct IndexSourceRoot {
    std::string below;      // the index folder of the source root, below the folder opened ("" for itself)
    std::string name;       // the root's name as recorded, quotes undone and a trailing '/' dropped
    std::uint64_t inode = 0;
    bool inodeKnown = false;  // the recorded inode is a decimal number
};

// The source roots `index` records: the folder itself when its own row is a
// source root's (its parent inode is "0"), or else each sub-folder whose row
// is (GUFI's parent folder, one sub-folder per tree indexed). Reads one
// database per root; run it off the interface thread.
std::vector<IndexSourceRoot> indexSourceRoots(const std::filesystem::path& index);

// The folder of this machine a source root stands for: its recorded name when
// that is an absolute path to a folder with the recorded inode; empty
// otherwise (a name alone, another machine, a folder replaced since).
std::filesystem::path liveSourceRoot(const IndexSourceRoot& root);

// `rest` ('/'-separated names) below the folder `liveRoot`, opened one name at
// a time without following a symbolic link: the folder's path when every name
// is a real folder there, empty otherwise.
std::filesystem::path liveFolderBelow(const std::filesystem::path& liveRoot, std::string_view rest);

// ---- Queries over a whole index ---------------------------------------------

struct IndexHit {
    std::string path;  // below the index folder, '/'-separated bytes
    bool isDir = false;
    bool symlink = false;
    std::uint64_t apparent = 0;
    std::uint64_t disk = 0;  // blocks x 512
    std::uint32_t links = 1;
};

struct IndexQueryOptions {
    std::size_t limit = 100;
    SizeMode by = SizeMode::Disk;  // largest files: the measure to rank by
    unsigned threads = 4;
};

struct IndexQueryResult {
    bool ok = false;
    bool cancelled = false;
    Failure error;
    std::vector<IndexHit> hits;
    std::vector<IndexFolderError> folderErrors;
    std::uint64_t databases = 0;
};

// Called, one call at a time, from the query's threads with hits as they are
// found; `hits` is valid during the call only.
using IndexHitSink = std::function<void(const std::vector<IndexHit>& hits)>;

// The `limit` largest regular files below `below` (every name of a linked
// file), largest first, equal sizes in path byte order. Each database gives
// its best rows and they are merged; `sink` gets each database's rows that
// entered the best so far. Stops promptly on progress->stopRequested.
IndexQueryResult largestInIndex(const std::filesystem::path& index, std::string_view below,
                                const IndexQueryOptions& options = {}, ScanProgress* progress = nullptr,
                                const IndexHitSink& sink = {});

// Files, symbolic links and folders below `below` whose name, folded with
// foldCase, holds the folded `query`; at most options.limit, in path byte
// order. `sink` gets them as databases are read (in no set order).
IndexQueryResult searchIndex(const std::filesystem::path& index, std::string_view below, std::string_view query,
                             const IndexQueryOptions& options = {}, ScanProgress* progress = nullptr,
                             const IndexHitSink& sink = {});

// ---- Walking a whole index depth-first ----------------------------------------

// One entry met by walkIndex. Names are raw bytes with GUFI's quoting undone.
struct IndexEntry {
    std::string_view name;  // the index folder's path for the first folder
    bool isDir = false;
    bool symlink = false;
    std::uint64_t apparent = 0;
    std::uint64_t disk = 0;
    std::uint64_t ino = 0;  // 0 when unknown
    bool inoKnown = false;  // the index gave a number
    std::uint32_t links = 1;
    // A folder marked as a load marks it: its database could not be read (its
    // entries are missing), was damaged (bad rows left out or read as 0), or
    // the index misses some of its sub-folders.
    bool readError = false;
};

// Receives the entries in depth-first order: enter(folder), then the folder's
// files and sub-folders (each sub-folder's enter ... leave nested), then
// leave(). A callback that returns false ends the walk (the result is cancelled).
struct IndexVisitor {
    std::function<bool(const IndexEntry&)> enter;
    std::function<bool(const IndexEntry&)> file;
    std::function<bool()> leave;
};

// Receives each folder error of a walk as it is met (before the folder's enter).
using IndexErrorSink = std::function<void(const IndexFolderError&)>;

// Walks the index folder and everything below it on one thread, one database
// open at a time, so memory stays bounded by the depth and the widest folder's
// list of sub-folder names whatever the index holds (a folder's entries are
// held up to a few thousand; a wider folder's database is read twice). Fails
// when `index` is not a folder of an index. Errors are reported in the result
// (or, with `errors`, to it alone, so a walk of a badly damaged index stays
// small) and the walk goes on; a folder is entered with the same read-error
// verdict, sizes and entries as a full load gives it.
IndexQueryResult walkIndex(const std::filesystem::path& index, const IndexVisitor& visitor,
                           ScanProgress* progress = nullptr, const IndexErrorSink& errors = {});

// The node of `tree` (an index's tree loaded from its top) at `path`, a
// '/'-separated path below the index folder; NoNode when it is not loaded.
// `deepest` gets the deepest folder on the way that is in the tree.
NodeId indexNodeAt(const Tree& tree, std::string_view path, NodeId* deepest = nullptr);

}  // namespace dunmere
