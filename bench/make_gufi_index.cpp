// Writes a GUFI-shaped index: one SQLite database db.db per folder with the
// tables and views GUFI 0.7 makes (summary, entries, treesummary and the rest),
// filled with a reproducible synthetic tree, for the index reader's benchmarks.
//
//   make_gufi_index DIR ENTRIES [--per-folder N] [--seed S] [--no-treesummary] [-j THREADS]
//
// DIR/db.db is GUFI's empty top database; DIR/gen is the indexed tree. Its top
// has 30 folders and `hundred`, a folder with exactly 100 sub-folders; every
// folder holds about N entries (default 10, as in real indexes: one folder in
// ten), one in twenty a symbolic link, one in fifty a second name of the
// previous file. Every folder's treesummary row is written unless
// --no-treesummary (an index whose summaries were never built).
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace gufi_gen {

// GUFI's own statements, as sqlite_master holds them in its databases.
inline const char* const Schema =
    "CREATE TABLE entries(name TEXT, type TEXT, inode TEXT, mode INT64, nlink INT64, uid INT64, gid INT64, size INT64, blksize INT64, blocks INT64, atime INT64, mtime INT64, ctime INT64, linkname TEXT, xattr_names BLOB, crtime INT64, ossint1 INT64, ossint2 INT64, ossint3 INT64, ossint4 INT64, osstext1 TEXT, osstext2 TEXT);\n"
    "CREATE TABLE summary(name TEXT, type TEXT, inode TEXT, mode INT64, nlink INT64, uid INT64, gid INT64, size INT64, blksize INT64, blocks INT64, atime INT64, mtime INT64, ctime INT64, linkname TEXT, xattr_names BLOB, crtime INT64, totfiles INT64, totlinks INT64, minuid INT64, maxuid INT64, mingid INT64, maxgid INT64, minsize INT64, maxsize INT64, totzero INT64, totltk INT64, totmtk INT64, totltm INT64, totmtm INT64, totmtg INT64, totmtt INT64, totsize INT64, minctime INT64, maxctime INT64, totctime INT64, minmtime INT64, maxmtime INT64, totmtime INT64, minatime INT64, maxatime INT64, totatime INT64, minblocks INT64, maxblocks INT64, totblocks INT16, totxattr INT64, depth INT64, mincrtime INT64, maxcrtime INT64, totcrtime INT64, minossint1 INT64, maxossint1 INT64, totossint1 INT64, minossint2 INT64, maxossint2 INT64, totossint2 INT64, minossint3 INT64, maxossint3 INT64, totossint3 INT64, minossint4 INT64, maxossint4 INT64, totossint4 INT64, rectype INT64, pinode TEXT, isroot INT64, canrollup INT64, isrolledup INT64);\n"
    "CREATE VIEW vrsummary AS SELECT REPLACE(summary.name, RTRIM(summary.name, REPLACE(summary.name, '/', '')), '') AS dname, summary.name AS sname, summary.isrolledup AS sroll, (SELECT COUNT(*) FROM summary AS c WHERE c.pinode == summary.inode) AS srollsubdirs, summary.* FROM summary;\n"
    "CREATE TABLE pentries_rollup(name TEXT, type TEXT, inode TEXT, mode INT64, nlink INT64, uid INT64, gid INT64, size INT64, blksize INT64, blocks INT64, atime INT64, mtime INT64, ctime INT64, linkname TEXT, xattr_names BLOB, crtime INT64, ossint1 INT64, ossint2 INT64, ossint3 INT64, ossint4 INT64, osstext1 TEXT, osstext2 TEXT, pinode TEXT, ppinode TEXT);\n"
    "CREATE VIEW pentries AS SELECT entries.*, summary.inode AS pinode, summary.pinode AS ppinode FROM entries, summary WHERE isroot == 1 UNION SELECT * FROM pentries_rollup;\n"
    "CREATE VIEW vrpentries AS SELECT REPLACE(vrsummary.name, RTRIM(vrsummary.name, REPLACE(vrsummary.name, '/', '')), '') AS dname, vrsummary.name         AS sname, vrsummary.mode        AS dmode, vrsummary.nlink        AS dnlink, vrsummary.uid          AS duid, vrsummary.gid         AS dgid, vrsummary.size         AS dsize, vrsummary.blksize      AS dblksize, vrsummary.blocks      AS dblocks, vrsummary.atime        AS datime, vrsummary.mtime        AS dmtime, vrsummary.ctime        AS dctime, vrsummary.linkname     AS dlinkname, vrsummary.totfiles     AS dtotfiles, vrsummary.totlinks    AS dtotlinks, vrsummary.minuid       AS dminuid, vrsummary.maxuid      AS dmaxuid, vrsummary.mingid       AS dmingid, vrsummary.maxgid      AS dmaxgid, vrsummary.minsize      AS dminsize, vrsummary.maxsize     AS dmaxsize, vrsummary.totzero      AS dtotzero, vrsummary.totltk       AS dtotltk, vrsummary.totmtk      AS dtotmtk, vrsummary.totltm       AS totltm, vrsummary.totmtm      AS dtotmtm, vrsummary.totmtg       AS dtotmtg, vrsummary.totmtt      AS dtotmtt, vrsummary.totsize      AS dtotsize, vrsummary.minctime     AS dminctime, vrsummary.maxctime    AS dmaxctime, vrsummary.totctime     AS dtotctime, vrsummary.minmtime     AS dminmtime, vrsummary.maxmtime    AS dmaxmtime, vrsummary.totmtime     AS dtotmtime, vrsummary.minatime     AS dminatime, vrsummary.maxatime    AS dmaxatime, vrsummary.totatime     AS dtotatime, vrsummary.minblocks    AS dminblocks, vrsummary.maxblocks   AS dmaxblocks, vrsummary.totblocks    AS dtotblocks, vrsummary.totxattr     AS dtotxattr, vrsummary.depth       AS ddepth, vrsummary.mincrtime    AS dmincrtime, vrsummary.maxcrtime   AS dmaxcrtime, vrsummary.totcrtime    AS dtotcrtime, vrsummary.isrolledup   AS sroll, vrsummary.isroot      AS atroot, vrsummary.srollsubdirs AS srollsubdirs, pentries.* FROM vrsummary, pentries WHERE vrsummary.inode == pentries.pinode;\n"
    "CREATE VIEW vsummarydir AS SELECT * FROM summary WHERE rectype == 0;\n"
    "CREATE VIEW vsummaryuser AS SELECT * FROM summary WHERE rectype == 1;\n"
    "CREATE VIEW vsummarygroup AS SELECT * FROM summary WHERE rectype == 2;\n"
    "CREATE VIEW summarylong AS SELECT * FROM summary;\n"
    "CREATE VIEW vrsummarylong AS SELECT * FROM vrsummary;\n"
    "CREATE TABLE external_dbs_pwd(type TEXT, pinode TEXT, filename TEXT, mode INT64, uid INT64, gid INT64, PRIMARY KEY(type, pinode, filename));\n"
    "CREATE TABLE external_dbs_rollup(type TEXT, pinode TEXT, filename TEXT, mode INT64, uid INT64, gid INT64, PRIMARY KEY(type, pinode, filename));\n"
    "CREATE VIEW external_dbs AS SELECT * FROM external_dbs_pwd UNION SELECT * FROM external_dbs_rollup;\n"
    "CREATE TABLE xattrs_pwd(inode TEXT, name TEXT, value TEXT);\n"
    "CREATE TABLE xattrs_rollup(inode TEXT, name TEXT, value TEXT);\n"
    "CREATE VIEW xattrs_avail AS SELECT * FROM xattrs_pwd UNION SELECT * FROM xattrs_rollup;\n"
    "CREATE TABLE treesummary(inode TEXT, pinode TEXT, totsubdirs INT64, maxsubdirfiles INT64, maxsubdirlinks INT64, maxsubdirsize INT64, totfiles INT64, totlinks INT64, minuid INT64, maxuid INT64, mingid INT64, maxgid INT64, minsize INT64, maxsize INT64, totzero INT64, totltk INT64, totmtk INT64, totltm INT64, totmtm INT64, totmtg INT64, totmtt INT64, totsize INT64, minctime INT64, maxctime INT64, totctime INT64, minmtime INT64, maxmtime INT64, totmtime INT64, minatime INT64, maxatime INT64, totatime INT64, minblocks INT64, maxblocks INT64, totblocks INT64, totxattr INT64, depth INT64, mincrtime INT64, maxcrtime INT64, totcrtime INT64, minossint1 INT64, maxossint1 INT64, totossint1 INT64, minossint2 INT64, maxossint2 INT64, totossint2 INT64, minossint3 INT64, maxossint3 INT64, totossint3 INT64, minossint4 INT64, maxossint4 INT64, totossint4 INT64, totextdbs INT64, rectype INT64, uid INT64, gid INT64);\n";

// Command-line settings. entries is the total across all folders and perFolder the target for each
// folder. threads is the number of writer threads, raised to 1 when it is 0.
struct Options {
    std::string dir;
    std::uint64_t entries = 100000;
    unsigned perFolder = 10;
    std::uint64_t seed = 1;
    bool treeSummary = true;
    unsigned threads = 2;
};

// One folder of the generated tree, addressed by its index in the vector layOut returns. parent is
// an index into that same vector and is -1 only for the root.
struct Folder {
    std::int64_t parent = -1;
    std::string path;  // below DIR
    std::string name;
    std::uint64_t inode = 0;
    // Counts direct subfolders only. writeFolder turns this into the summary row's nlink.
    std::uint32_t subdirs = 0;
    // entriesOf generates exactly this many entries for the folder.
    std::uint32_t entries = 0;
    // Own totals (regular files) and the subtree's.
    std::uint64_t files = 0, links = 0, size = 0, blocks = 0;
    // Subtree totals that include the folder itself, so tFolders is 1 for a leaf. treesummary's
    // totsubdirs is therefore tFolders minus 1.
    std::uint64_t tFolders = 0, tFiles = 0, tLinks = 0, tSize = 0, tBlocks = 0;
};

// The SplitMix64 mixing step. Each stage is invertible, so distinct inputs give distinct outputs,
// and repeated calls advance a folder's stream deterministically.
inline std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Entry {
    std::string name;
    bool symlink = false;
    std::uint64_t size = 0, blocks = 0, inode = 0, nlink = 1;
};

// The entries of folder `f`, the same every time they are asked for.
inline void entriesOf(const Options& o, const Folder& f, std::size_t index, std::vector<Entry>& out) {
    out.clear();
    // The state is seeded from the run's seed and the folder's index. This lets layOut (for
    // totals) and writeFolder (for rows) regenerate identical entries without storing them.
    std::uint64_t state = mix(o.seed * 1000003 + index);
    for (std::uint32_t i = 0; i < f.entries; ++i) {
        state = mix(state);
        Entry e;
        e.name = "file-";
        e.name += std::to_string(i);
        // About one name in seven carries an apostrophe, which writeFolder doubles when storing
        // the name.
        e.name += state % 7 == 0 ? "-it's.dat" : ".dat";
        // Inodes are unique within a folder while it holds fewer than 2^20 entries. The 2^40
        // offset keeps them far above folder inodes, which are 1000 plus the folder index.
        e.inode = (std::uint64_t(index) << 20) + i + (std::uint64_t(1) << 40);
        // This test comes first, so a state that would also pass the later tests still becomes a
        // 12-byte link with no blocks.
        if (state % 20 == 19) {
            e.symlink = true;
            e.size = 12;
        } else if (state % 50 == 7 && !out.empty() && !out.back().symlink) {
            e.inode = out.back().inode;  // a second name of the file before
            e.size = out.back().size;
            e.blocks = out.back().blocks;
            e.nlink = out.back().nlink = 2;
        } else {
            // Mostly small files, a few large, some sparse.
            const unsigned shift = 6 + unsigned(state >> 58) % 18;
            // The top six bits of state pick shift from 6 to 23, and size is taken below 2^shift.
            // Sizes therefore range from under 64 B to under 8 MiB.
            e.size = (state >> 8) % (std::uint64_t(1) << shift);
            // Blocks are in 512-byte units, rounded up to whole 4096-byte pages. For example, 5000
            // B gives 2 pages and so 16 blocks, and 0 B gives 0 blocks.
            e.blocks = (e.size + 4095) / 4096 * 8;
            // About one file in 97 is made sparse by cutting its blocks to an eighth, for example
            // 16 down to 2.
            if (state % 97 == 0) e.blocks /= 8;
        }
        out.push_back(std::move(e));
    }
    // Second names counted with both names' nlink 2.
}

// Builds the folder list with every parent placed before its children. It then assigns entry
// counts and finally computes own and subtree totals.
inline std::vector<Folder> layOut(const Options& o) {
    std::vector<Folder> folders;
    // There are at least 132 folders: the root, hundred, hundred's 100 subfolders and the 30 top
    // folders. With the defaults, 100000 / 10 gives 10000. With 500 entries, 500 / 10 gives 50,
    // which is raised to 132. A perFolder of 0 divides by 1.
    const std::uint64_t wanted = std::max<std::uint64_t>(o.entries / std::max(o.perFolder, 1u), 132);
    Folder root;
    root.name = "gen";
    root.path = "gen";
    folders.push_back(root);
    // Appends a child, counts it in the parent's subdirs and returns the child's index. A number
    // below 0 leaves the name as the bare prefix.
    const auto add = [&](std::size_t parent, const char* prefix, int number = -1) {
        std::string name = prefix;
        if (number >= 0) name += std::to_string(number);
        Folder f;
        f.parent = static_cast<std::int64_t>(parent);
        f.name = name;
        f.path = folders[parent].path;
        f.path += '/';
        f.path += name;
        folders.push_back(f);
        ++folders[parent].subdirs;
        return folders.size() - 1;
    };
    // hundred gets index 1, its subfolders get 2 to 101, and the top folders get 102 to 131.
    const std::size_t hundred = add(0, "hundred");
    for (int i = 0; i < 100; ++i) add(hundred, "sub-", i);
    // The breadth-first fill below starts at index 102, the first top folder, so hundred's
    // subfolders never get children.
    for (int i = 0; i < 30; ++i) add(0, "top-", i);
    // Breadth first under the top folders, eight sub-folders each, until there are enough.
    for (std::size_t at = 102; folders.size() < wanted; ++at)
        for (int k = 0; k < 8 && folders.size() < wanted; ++k) add(at, "d", k);
    // Each folder takes perFolder entries until they run out, and the last folder takes whatever
    // is left. For example, 100005 entries at 10 per folder gives 10000 folders: 9999 of them hold
    // 10 and the last holds 15. With perFolder 0, every entry lands in the last folder.
    std::uint64_t left = o.entries;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        folders[i].inode = 1000 + i;
        const std::uint64_t share = i + 1 == folders.size() ? left : std::min<std::uint64_t>(left, o.perFolder);
        folders[i].entries = static_cast<std::uint32_t>(share);
        left -= share;
    }
    std::vector<Entry> entries;
    // Own totals count links and regular files separately. A second name adds its size and blocks
    // again.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Folder& f = folders[i];
        entriesOf(o, f, i, entries);
        for (const Entry& e : entries) {
            if (e.symlink) {
                ++f.links;
                continue;
            }
            ++f.files;
            f.size += e.size;
            f.blocks += e.blocks;
        }
        f.tFolders = 1;
        f.tFiles = f.files;
        f.tLinks = f.links;
        f.tSize = f.size;
        f.tBlocks = f.blocks;
    }
    // Totals are rolled up from children to parents in reverse index order. This works because
    // every parent's index is lower than its children's, so each subtree is complete before it is
    // added upward. Index 0 is skipped because it has no parent.
    for (std::size_t i = folders.size(); i-- > 1;) {
        Folder& f = folders[i];
        Folder& p = folders[static_cast<std::size_t>(f.parent)];
        p.tFolders += f.tFolders;
        p.tFiles += f.tFiles;
        p.tLinks += f.tLinks;
        p.tSize += f.tSize;
        p.tBlocks += f.tBlocks;
    }
    return folders;
}

// Runs SQL without a result callback and prints SQLite's message on failure, or ? when no message
// came back.
inline bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::fprintf(stderr, "make_gufi_index: %s\n", message ? message : "?");
    sqlite3_free(message);
    return false;
}

// Writes one folder's db.db: the schema, one entries row per generated entry, one summary row and,
// unless disabled, one treesummary row, all in one transaction. The folder's directory must
// already exist.
inline bool writeFolder(const Options& o, const std::vector<Folder>& folders, std::size_t index) {
    const Folder& f = folders[index];
    const std::string path = o.dir + "/" + f.path + "/db.db";
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // Durability is switched off and the whole file is written in one transaction. If this step
    // fails, ok stays false and later steps are skipped by short-circuit.
    bool ok = exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; BEGIN") && exec(db, Schema);
    std::vector<Entry> entries;
    entriesOf(o, f, index, entries);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO entries (name, type, inode, mode, nlink, uid, gid, size, blksize, blocks, atime, "
                       "mtime, ctime, linkname, xattr_names, crtime, ossint1, ossint2, ossint3, ossint4, osstext1, "
                       "osstext2) VALUES (?1, ?2, ?3, ?4, ?5, 1000, 1000, ?6, 4096, ?7, 1704164645, 1704164645, "
                       "1704164645, ?8, x'', 1704164645, 0, 0, 0, 0, '', '')",
                       -1, &s, nullptr);
    // Each row binds fresh values and then resets the statement. Columns that are not bound are
    // fixed in the SQL text.
    for (const Entry& e : entries) {
        // GUFI doubles apostrophes in names and link targets.
        std::string stored;
        for (char c : e.name) {
            stored += c;
            // For example, file-3-it's.dat is stored as file-3-it''s.dat.
            if (c == '\'') stored += c;
        }
        const std::string inode = std::to_string(e.inode);
        sqlite3_bind_text(s, 1, stored.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, e.symlink ? "l" : "f", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, inode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 4, e.symlink ? 0120777 : 0100644);
        sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(e.nlink));
        sqlite3_bind_int64(s, 6, static_cast<sqlite3_int64>(e.size));
        sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(e.blocks));
        sqlite3_bind_text(s, 8, e.symlink ? "../somewhere" : "", -1, SQLITE_STATIC);
        // After the first failure, further steps are skipped, but the reset below still runs.
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    // The root's parent inode is written as the string 0.
    const std::string pinode = f.parent < 0 ? "0" : std::to_string(folders[std::size_t(f.parent)].inode);
    sqlite3_prepare_v2(db,
                       "INSERT INTO summary (name, type, inode, mode, nlink, uid, gid, size, blksize, blocks, atime, "
                       "mtime, ctime, linkname, xattr_names, crtime, totfiles, totlinks, totsize, totblocks, depth, "
                       "rectype, pinode, isroot, canrollup, isrolledup) VALUES (?1, 'd', ?2, 16877, ?3, 1000, 1000, "
                       "4096, 4096, 8, 1704164645, 1704164645, 1704164645, '', x'', 1704164645, ?4, ?5, ?6, ?7, 0, 0, "
                       "?8, 1, 0, 0)",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, f.name.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_TRANSIENT makes SQLite copy the text before the call returns, so binding a temporary
    // string here is allowed.
    sqlite3_bind_text(s, 2, std::to_string(f.inode).c_str(), -1, SQLITE_TRANSIENT);
    // The directory link count is 2 plus one for each direct subfolder.
    sqlite3_bind_int64(s, 3, 2 + f.subdirs);
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(f.files));
    sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(f.links));
    sqlite3_bind_int64(s, 6, static_cast<sqlite3_int64>(f.size));
    sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(f.blocks));
    sqlite3_bind_text(s, 8, pinode.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    if (o.treeSummary) {
        sqlite3_prepare_v2(db,
                           "INSERT INTO treesummary (inode, pinode, totsubdirs, totfiles, totlinks, totsize, totblocks, "
                           "depth, rectype, uid, gid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0, 0, 0)",
                           -1, &s, nullptr);
        sqlite3_bind_text(s, 1, std::to_string(f.inode).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, pinode.c_str(), -1, SQLITE_TRANSIENT);
        // Subtract 1 because tFolders counts the folder itself.
        sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(f.tFolders - 1));
        sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(f.tFiles));
        sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(f.tLinks));
        sqlite3_bind_int64(s, 6, static_cast<sqlite3_int64>(f.tSize));
        sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(f.tBlocks));
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
    }
    // COMMIT runs before ok is tested, so the transaction is always closed, even after a failed
    // insert.
    ok = exec(db, "COMMIT") && ok;
    sqlite3_close(db);
    return ok;
}

// Writes the index; false (with a message on stderr) when something failed.
inline bool makeIndex(const Options& o) {
    // The layout is computed once, before any file is written, and all writer threads share it
    // read-only.
    const std::vector<Folder> folders = layOut(o);
    ::mkdir(o.dir.c_str(), 0755);
    {
        // GUFI's top database: every table, no rows.
        sqlite3* db = nullptr;
        if (sqlite3_open((o.dir + "/db.db").c_str(), &db) != SQLITE_OK) return false;
        // The top database gets the schema and no rows.
        const bool ok = exec(db, "PRAGMA journal_mode = OFF") && exec(db, Schema);
        sqlite3_close(db);
        if (!ok) return false;
    }
    // Directories are created in index order, parents first. A directory that already exists is
    // accepted, so the same DIR can be written again.
    for (const Folder& f : folders)
        if (::mkdir((o.dir + "/" + f.path).c_str(), 0755) != 0 && errno != EEXIST) {
            std::perror(f.path.c_str());
            return false;
        }
    // Folders are handed out through an atomic counter. Once any writer fails, threads stop taking
    // new folders but finish the one in hand.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(o.threads, 1u); ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < folders.size() && ok;)
                if (!writeFolder(o, folders, i)) ok = false;
        });
    for (std::thread& t : threads) t.join();
    return ok;
}

}  // namespace gufi_gen

#ifndef DUNMERE_GUFI_GENERATOR_NO_MAIN
// Flags may appear anywhere among DIR and ENTRIES. A flag with no following value, such as a
// trailing --seed, is taken as a positional argument.
int main(int argc, char** argv) {
    gufi_gen::Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--per-folder" && i + 1 < argc)
            o.perFolder = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--seed" && i + 1 < argc)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "-j" && i + 1 < argc)
            o.threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--no-treesummary")
            o.treeSummary = false;
        else
            positional.push_back(a);
    }
    if (positional.empty() || positional.size() > 2) {
        std::fprintf(stderr, "usage: make_gufi_index DIR [ENTRIES] [--per-folder N] [--seed S] [--no-treesummary] [-j N]\n");
        return 2;
    }
    o.dir = positional[0];
    // A non-number gives 0 entries. The minimum of 132 folders is still created, each of them
    // empty.
    if (positional.size() == 2) o.entries = std::strtoull(positional[1].c_str(), nullptr, 10);
    const auto start = std::chrono::steady_clock::now();
    if (!gufi_gen::makeIndex(o)) return 1;
    std::printf("%llu entries in %s, %.1f s\n", static_cast<unsigned long long>(o.entries), o.dir.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
#endif
