// The GUFI index reader on damaged and hostile indexes: each case spoils the
// database of one folder, `bad`, beside an intact `good`. The load must come
// back whole, with `bad` marked and listed, never crash, hang or wrap a sum.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "scan/gufi_db.h"
#include "scan/gufi_index.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using testing_support::nodeAt;

// Runs `sql` on a new database at `path` (written by the test; the reader never writes).
void makeDb(const std::string& path, const std::string& sql, const std::function<void(sqlite3*)>& more = {}) {
    ::unlink(path.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << sql;
    if (more) more(db);
    sqlite3_close(db);
}

class GufiHostile : public testing_support::TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        // GUFI's own table definitions, taken from a sample.
        testing_support::runProgram(
            {"tar", "-xzf", std::string(DUNMERE_TEST_DATA) + "/gufi/small-root.tar.gz", "-C", top});
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((top + "/small-root/small/db.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name IN ('summary', 'entries', 'treesummary')", -1,
                           &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) schema += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + std::string(";\n");
        sqlite3_finalize(s);
        sqlite3_close(db);
        ASSERT_NE(schema.find("treesummary"), std::string::npos);
        dir("idx");
        dir("idx/good");
    }

    // A folder's database as GUFI writes it: its own row, its entries (name,
    // type, size, blocks, inode, nlink) and its treesummary row.
    std::string folderSql(const std::string& name, const std::string& inode, int nlink,
                          const std::vector<std::string>& entries, const std::string& totals) {
        std::string sql = schema + "INSERT INTO summary (name, type, inode, nlink, size, blocks, totfiles, totlinks, "
                                   "totsize, totblocks, rectype, isroot, pinode) VALUES ('" +
                          name + "', 'd', '" + inode + "', " + std::to_string(nlink) + ", 4096, 8, " + totals +
                          ", 0, 1, '0');\n";
        for (const std::string& e : entries)
            sql += "INSERT INTO entries (name, type, size, blocks, inode, nlink) VALUES (" + e + ");\n";
        sql += "INSERT INTO treesummary (inode, totsubdirs, totfiles, totlinks, totsize, totblocks, rectype) "
               "VALUES ('" + inode + "', 0, " + totals + ", 0);\n";
        return sql;
    }

    // idx (its own file `top.txt`) with good (`g`, 1000 bytes) and bad; `spoil` makes bad.
    void index(const std::function<void()>& spoil) {
        makeDb(at("idx/db.db"), folderSql("idx", "1", 4, {"'top.txt', 'f', 10, 8, '5', 1"}, "1, 0, 10, 8"));
        makeDb(at("idx/good/db.db"), folderSql("good", "2", 2, {"'g', 'f', 1000, 8, '6', 1"}, "1, 0, 1000, 8"));
        spoil();
    }

    void makeDbAt(const std::string& folder, const std::string& sql) { makeDb(at(folder + "/db.db"), sql); }

    IndexLoad load(unsigned depth, SizeMode mode = SizeMode::Apparent) {
        IndexLoadOptions options;
        options.depth = depth;
        options.mode = mode;
        return loadIndexSubtree(at("idx"), {}, options);
    }

    static std::string errorsText(const IndexLoad& load) {
        std::string text;
        for (const IndexFolderError& e : load.folderErrors)
            text += "[" + e.path + "] " + indexReasonName(e.fault.reason) + " " + std::to_string(e.fault.code) + "\n";
        return text;
    }

    std::string schema;
};

struct Case {
    const char* name;
    std::function<void()> spoil;
    IndexReason reason;  // of the error entry for `bad`
    bool entriesSpoilt = true;  // the whole-index queries, which read `entries` only, see it too
    bool summarySpoilt = true;  // seen when the folder is not loaded (only its summary rows are read)
};

TEST_F(GufiHostile, DamagedDatabasesMarkTheirFolderOnly) {
    const std::string good = "1, 0, 1000, 8";
    const Case cases[] = {
        {"corrupt pages",
         [&] {
             dir("idx/bad");
             makeDbAt("idx/bad", folderSql("bad", "3", 2, {"'x', 'f', 5, 8, '7', 1"}, "1, 0, 5, 8"));
             const int fd = ::open(at("idx/bad/db.db").c_str(), O_WRONLY | O_CLOEXEC);
             const std::string junk(4096 * 3, '\xa5');
             ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 4096), ssize_t(junk.size()));
             ::close(fd);
         },
         IndexReason::NotDatabase},
        {"summary is a view",
         [&] {
             dir("idx/bad");
             makeDb(at("idx/bad/db.db"),
                    "CREATE TABLE entries(name TEXT, type TEXT, inode TEXT, size INT64, blocks INT64, nlink INT64);"
                    "CREATE TABLE s2(name TEXT, inode TEXT, nlink INT64, size INT64, blocks INT64, totfiles INT64,"
                    " totlinks INT64, totsize INT64, totblocks INT64, isroot INT64, rectype INT64);"
                    "CREATE VIEW summary AS SELECT * FROM s2;");
         },
         IndexReason::WrongTables},
        {"a column missing",
         [&] {
             dir("idx/bad");
             makeDb(at("idx/bad/db.db"),
                    "CREATE TABLE entries(name TEXT, type TEXT, inode TEXT, size INT64, blocks INT64, nlink INT64);"
                    "CREATE TABLE summary(name TEXT, inode TEXT, nlink INT64, size INT64, blocks INT64, totfiles INT64,"
                    " totlinks INT64, totsize INT64, isroot INT64, rectype INT64);"
                    "INSERT INTO summary VALUES ('bad', '3', 2, 4096, 8, 0, 0, 0, 1, 0);");
         },
         IndexReason::WrongTables, false},
        {"a huge name",
         [&] {
             dir("idx/bad");
             makeDbAt("idx/bad", folderSql("bad", "3", 2, {"hex(zeroblob(1500000)), 'f', 5, 8, '7', 1"}, "1, 0, 5, 8"));
         },
         IndexReason::ValueTooLarge, true, false},
        {"not SQLite",
         [&] {
             dir("idx/bad");
             file("idx/bad/db.db", 70000, true);
         },
         IndexReason::NotDatabase},
        {"empty file",
         [&] {
             dir("idx/bad");
             file("idx/bad/db.db", 0);
         },
         IndexReason::WrongTables},
        {"UTF-16 text",
         [&] {
             dir("idx/bad");
             makeDb(at("idx/bad/db.db"), "PRAGMA encoding = 'UTF-16le';" + folderSql("bad", "3", 2, {}, "0, 0, 0, 0"));
         },
         IndexReason::NotUtf8},
        {"a FIFO", [&] {
             dir("idx/bad");
             ASSERT_EQ(::mkfifo(at("idx/bad/db.db").c_str(), 0644), 0);
         },
         IndexReason::DatabaseNotFile},
        {"a symbolic link", [&] {
             dir("idx/bad");
             ASSERT_EQ(::symlink("../good/db.db", at("idx/bad/db.db").c_str()), 0);
         },
         IndexReason::DatabaseSymlink},
        {"no database", [&] { dir("idx/bad"); }, IndexReason::DatabaseMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::removeAt(AT_FDCWD, at("idx/bad").c_str());
        index(c.spoil);
        for (const unsigned depth : {1u, 2u}) {
            SCOPED_TRACE(depth);
            const IndexLoad result = load(depth);
            ASSERT_TRUE(result.ok) << result.error;
            const Tree& tree = result.tree;
            const NodeId bad = nodeAt(tree, "bad"), goodNode = nodeAt(tree, "good");
            ASSERT_NE(bad, NoNode);
            if (depth == 1 && !c.summarySpoilt) {
                EXPECT_TRUE(result.folderErrors.empty());
                continue;
            }
            EXPECT_TRUE(hasReadError(tree, bad));
            EXPECT_FALSE(hasReadError(tree, goodNode));
            ASSERT_EQ(result.folderErrors.size(), 1u) << errorsText(result);
            EXPECT_EQ(result.folderErrors[0].path, "bad");
            EXPECT_EQ(result.folderErrors[0].node, bad);
            EXPECT_EQ(result.folderErrors[0].folder, "bad");
            EXPECT_EQ(result.folderErrors[0].fault.reason, c.reason) << errorsText(result);
            EXPECT_EQ(tree.errors, 1u);
            EXPECT_EQ(nodeSize(tree, goodNode), 4096u + 1000);
            EXPECT_EQ(result.totals.files, 2u);  // top.txt and g
        }
        // The whole-index queries go on past it and report it.
        const IndexQueryResult largest = largestInIndex(at("idx"), {}, IndexQueryOptions{10, SizeMode::Apparent, 2});
        ASSERT_TRUE(largest.ok);
        ASSERT_GE(largest.hits.size(), 2u);
        EXPECT_EQ(largest.hits[0].path, "good/g");
        ASSERT_EQ(largest.folderErrors.size(), c.entriesSpoilt ? 1u : 0u);
        if (c.entriesSpoilt) {
            EXPECT_EQ(largest.folderErrors[0].path, "bad");
            EXPECT_EQ(largest.folderErrors[0].fault.reason, c.reason);
        }
    }
}

// Values no file has: negative, text, real, NULL sizes read as 0; impossible
// names and types are left out; the folder says so. Sizes at the top of the
// range add up to the maximum instead of wrapping.
TEST_F(GufiHostile, OutOfRangeValuesNeverWrapOrVanishSilently) {
    index([&] {
        dir("idx/bad");
        makeDbAt("idx/bad",
                 folderSql("bad", "3", 2,
                           {"'neg', 'f', -5, -1, '7', 1", "'text', 'f', 'big', 'x', '8', 1", "'real', 'f', 1.5e30, 8, '9', 1",
                            "'null', 'f', NULL, NULL, NULL, NULL", "'', 'f', 1, 8, '10', 1", "'a/b', 'f', 1, 8, '11', 1",
                            "'..', 'f', 1, 8, '12', 1", "'dir', 'd', 1, 8, '13', 1",
                            "'max1', 'f', 9223372036854775807, 9223372036854775807, '14', 1",
                            "'max2', 'f', 9223372036854775807, 9223372036854775807, '15', 1",
                            "'max3', 'f', 9223372036854775807, 9223372036854775807, '16', 1",
                            "'huge links', 'f', 1, 8, '17', 9223372036854775807"},
                           "9223372036854775807, 0, 9223372036854775807, 9223372036854775807"));
    });
    for (const SizeMode mode : {SizeMode::Apparent, SizeMode::Disk}) {
        const IndexLoad result = load(2, mode);
        ASSERT_TRUE(result.ok);
        const Tree& tree = result.tree;
        const NodeId bad = nodeAt(tree, "bad");
        EXPECT_EQ(nodeChildren(tree, bad).size(), 8u);  // neg, text, real, null, max1-3, huge links
        EXPECT_TRUE(hasReadError(tree, bad));
        ASSERT_EQ(result.folderErrors.size(), 1u);
        const IndexFault& fault = result.folderErrors[0].fault;
        EXPECT_EQ(fault.reason, IndexReason::DamagedRows);
        EXPECT_EQ(fault.count, 4u);   // entries with an impossible name or type left out
        EXPECT_GT(fault.count2, 0u);  // values that are not sizes, read as 0
        EXPECT_EQ(nodeSize(tree, nodeAt(tree, "bad/neg")), 0u);
        EXPECT_EQ(nodeSize(tree, bad), std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(nodeSize(tree, 0), std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(nodeLinks(tree, nodeAt(tree, "bad/huge links")), std::numeric_limits<std::uint32_t>::max());
        // GUFI's totals come from the summary rows: 2^63 - 1 bytes, and as many blocks x 512.
        EXPECT_EQ(result.totals.apparent, 9223372036854775807u + 1010);
        EXPECT_EQ(result.totals.disk, std::numeric_limits<std::uint64_t>::max());
    }
    // Unloaded: its own size and its tree summary's, exactly.
    const IndexLoad ring = load(1);
    EXPECT_EQ(nodeSize(ring.tree, nodeAt(ring.tree, "bad")), 9223372036854775807u + 4096);
    EXPECT_EQ(ring.totals.apparent, 9223372036854775807u + 1010);
}

// A symbolic link in place of an index folder is reported and never followed
// (here it would make a loop).
TEST_F(GufiHostile, SymbolicLinkFolderIsNotFollowed) {
    index([&] {
        dir("idx/bad");
        makeDbAt("idx/bad", folderSql("bad", "3", 2, {}, "0, 0, 0, 0"));
        ASSERT_EQ(::symlink(".", at("idx/loop").c_str()), 0);
    });
    const IndexLoad result = load(50);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(nodeAt(result.tree, "loop"), NoNode);
    ASSERT_EQ(result.folderErrors.size(), 1u);
    EXPECT_EQ(result.folderErrors[0].path, "loop");
    EXPECT_EQ(result.folderErrors[0].folder, "");  // the folder that holds the link is marked
    EXPECT_EQ(result.folderErrors[0].fault.reason, IndexReason::SymbolicLink);
    EXPECT_TRUE(hasReadError(result.tree, 0));
    EXPECT_EQ(result.totals.folders, 3u);
    // Asked to open it directly, the reader refuses too.
    EXPECT_FALSE(loadIndexSubtree(at("idx"), "loop").ok);
    IndexVisitor visitor{[](const IndexEntry&) { return true; }, [](const IndexEntry&) { return true; }, [] { return true; }};
    const IndexQueryResult walked = walkIndex(at("idx"), visitor);
    ASSERT_TRUE(walked.ok);
    ASSERT_EQ(walked.folderErrors.size(), 1u);
}

// A folder the reader may not open (mode 000, as GUFI copies it from the
// source): shown as unreadable, everything else read.
TEST_F(GufiHostile, FolderThatCannotBeOpened) {
    const std::string index = top + "/small-root/small";
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const std::string text = testing_support::inChild([&] {
        if (!testing_support::dropToNobody()) return std::string("cannot drop privileges");
        IndexLoadOptions options;
        options.depth = 100;
        const IndexLoad result = loadIndexSubtree(index, {}, options);
        std::string out = result.ok ? "ok" : "failed: ";
        if (!result.ok) out += failureKindName(result.error.kind);
        const NodeId locked = nodeAt(result.tree, "locked");
        out += hasReadError(result.tree, locked) ? " locked-marked" : " locked-unmarked";
        for (const IndexFolderError& e : result.folderErrors)
            out += " [" + e.path + ": " + indexReasonName(e.fault.reason) + " " + std::to_string(e.fault.code) + " " +
                   std::to_string(e.fault.count) + "]";
        out += " files=" + std::to_string(result.totals.files);
        return out;
    });
    EXPECT_EQ(text, "ok locked-marked [dbnames/folder: incomplete 0 1] [locked: folder-unreadable " +
                        std::to_string(EACCES) + " 0] files=325");
}

// A damaged database below the levels read is not seen, and the load says
// how many folders it did not read; read, it is counted.
TEST_F(GufiHostile, DamageBelowTheLevelsReadIsReportedAsUnread) {
    index([&] {
        dir("idx/bad");
        makeDbAt("idx/bad", folderSql("bad", "3", 2, {}, "0, 0, 0, 0"));
        dir("idx/good/deep");
        file("idx/good/deep/db.db", 5000, true);  // not SQLite
        // good's tree summary counts the sub-folder, as GUFI's would.
        std::string sql = folderSql("good", "2", 3, {"'g', 'f', 1000, 8, '6', 1"}, "1, 0, 1000, 8");
        const std::string tree = "VALUES ('2', 0, ";
        sql.replace(sql.find(tree), tree.size(), "VALUES ('2', 1, ");
        makeDbAt("idx/good", sql);
    });
    const IndexLoad shallow = load(1);
    ASSERT_TRUE(shallow.ok);
    EXPECT_EQ(shallow.folderErrors.size(), 0u);
    EXPECT_EQ(shallow.unreadFolders, 1u);  // deep: good's tree summary stands for it
    for (const unsigned depth : {2u, 3u}) {
        const IndexLoad deep = load(depth);
        ASSERT_TRUE(deep.ok);
        ASSERT_EQ(deep.folderErrors.size(), 1u) << errorsText(deep);
        EXPECT_EQ(deep.folderErrors[0].path, "good/deep");
        EXPECT_EQ(deep.folderErrors[0].fault.reason, IndexReason::NotDatabase);
        EXPECT_EQ(deep.unreadFolders, 0u);
    }
}

// A database rewritten while it is read. Opened immutable, SQLite would mix
// pages of two states without a word; the reader compares the file before and
// after each read. The hook rewrites `busy` right after each of its reads,
// growing it by 500 entries in one transaction: once, and the read again sees
// the new state whole; every time, and the folder is "changed while read" in
// every mode that reads it.
struct Rewriter {
    static inline std::string path;  // the folder's db.db
    static inline ino_t folder = 0;
    static inline std::atomic<int> rewrites{0};
    static inline std::atomic<int> added{0};
    static void hook(int dirFd) {
        struct stat st;
        if (::fstat(dirFd, &st) != 0 || st.st_ino != folder || rewrites.fetch_sub(1) <= 0) return;
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        const int from = added.fetch_add(500);
        const std::string sql = "BEGIN; WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
                                " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(from + 499) +
                                ") INSERT INTO entries (name, type, size, blocks, inode, nlink) "
                                "SELECT 'n' || i, 'f', 1, 8, 1000 + i, 1 FROM n; COMMIT;";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        sqlite3_close(db);
    }
};

TEST_F(GufiHostile, DatabaseChangedWhileReadIsReadAgainOrReported) {
    index([&] {
        dir("idx/bad");
        std::vector<std::string> rows;
        for (int i = 0; i < 20; ++i) rows.push_back("'f" + std::to_string(i) + "', 'f', 1, 8, '" + std::to_string(50 + i) + "', 1");
        makeDbAt("idx/bad", folderSql("bad", "3", 2, rows, "20, 0, 20, 160"));
    });
    struct stat st;
    ASSERT_EQ(::stat(at("idx/bad").c_str(), &st), 0);
    Rewriter::path = at("idx/bad/db.db");
    Rewriter::folder = st.st_ino;
    gufi::afterReadHook = &Rewriter::hook;
    struct Unhook {
        ~Unhook() { gufi::afterReadHook = nullptr; }
    } unhook;
    const auto entriesNow = [&] {
        return 20 + Rewriter::added.load();
    };

    // Changed once: read again, every row of the new state, no error.
    Rewriter::rewrites = 1;
    IndexLoad once = load(2);
    ASSERT_TRUE(once.ok);
    EXPECT_EQ(once.folderErrors.size(), 0u) << errorsText(once);
    EXPECT_EQ(nodeChildren(once.tree, nodeAt(once.tree, "bad")).size(), std::size_t(entriesNow()));
    EXPECT_FALSE(hasReadError(once.tree, nodeAt(once.tree, "bad")));

    // Changed on every read: reported, in the load, the queries and the walk.
    Rewriter::rewrites = 1000;
    const IndexLoad always = load(2);
    ASSERT_TRUE(always.ok);
    ASSERT_EQ(always.folderErrors.size(), 1u) << errorsText(always);
    EXPECT_EQ(always.folderErrors[0].path, "bad");
    EXPECT_EQ(always.folderErrors[0].fault.reason, IndexReason::ChangedWhileRead);
    EXPECT_TRUE(hasReadError(always.tree, nodeAt(always.tree, "bad")));
    const IndexQueryResult largest = largestInIndex(at("idx"), {}, IndexQueryOptions{10, SizeMode::Apparent, 2});
    const IndexQueryResult search = searchIndex(at("idx"), {}, "f", IndexQueryOptions{100000, SizeMode::Apparent, 2});
    IndexVisitor visitor{[](const IndexEntry&) { return true; }, [](const IndexEntry&) { return true; }, [] { return true; }};
    const IndexQueryResult walked = walkIndex(at("idx"), visitor);
    for (const IndexQueryResult* r : {&largest, &search, &walked}) {
        ASSERT_TRUE(r->ok);
        ASSERT_EQ(r->folderErrors.size(), 1u);
        EXPECT_EQ(r->folderErrors[0].path, "bad");
        EXPECT_EQ(r->folderErrors[0].fault.reason, IndexReason::ChangedWhileRead);
    }
    // Nothing of a changing folder is listed.
    for (const IndexHit& hit : search.hits) EXPECT_NE(hit.path.rfind("bad/", 0), 0u) << hit.path;
}

}  // namespace
}  // namespace dunmere
