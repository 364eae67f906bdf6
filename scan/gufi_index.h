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
#include <vector>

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
// hostile, or that misses sub-folders: for a "Folders with errors" list.
struct IndexFolderError {
    NodeId node = NoNode;  // in IndexLoad::tree: the folder, or the unloaded folder it lies below
    std::string path;      // below the index folder, '/'-separated bytes; "" for the index folder
    std::string message;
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
    std::string error;       // when !ok: why nothing could be loaded (the folder is not an index, ...)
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
    std::string error;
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

}  // namespace dunmere
