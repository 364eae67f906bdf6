// A whole GUFI index converted to a scan file while it is walked: the file
// must read back to the tree a full load of the index gives, on GUFI's own
// samples and on damaged indexes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "scan/gufi_export.h"
#include "scan/gufi_index.h"
#include "scan/scan_file.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using testing_support::nodeAt;
using testing_support::treeDump;

void makeDb(const std::string& path, const std::string& sql) {
    ::unlink(path.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, ("PRAGMA journal_mode = OFF; " + sql).c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

class GufiExport : public testing_support::TempTree {
protected:
    // Unpacks a sample; returns its index folder.
    std::string sample(const std::string& name) {
        testing_support::runProgram({"tar", "-xzf", std::string(DUNMERE_TEST_DATA) + "/gufi/" + name + ".tar.gz", "-C", top});
        const std::string source = name == "small-trace" ? "small-nonl" : name == "small-user" ? "small-user" : "small";
        return top + "/" + name + "/" + source;
    }

    static Tree fullLoad(const std::string& index, SizeMode mode) {
        IndexLoadOptions options;
        options.depth = 1000000;
        options.mode = mode;
        IndexLoad load = loadIndexSubtree(index, {}, options);
        EXPECT_TRUE(load.ok) << load.error;
        return std::move(load.tree);
    }

    // Converts `index` to `file` below the fixture and reads it back.
    ScanFileResult convert(const std::string& index, const std::string& file, SizeMode mode, IndexExport* out = nullptr) {
        const IndexExport result = writeIndexScanFile(index, at(file));
        EXPECT_TRUE(result.ok) << result.error;
        if (out) *out = result;
        ScanFileResult back = readScanFile(at(file), mode);
        EXPECT_TRUE(back.ok) << back.error;
        return back;
    }

    // GUFI's own table definitions, from a sample.
    std::string gufiSchema() {
        const std::string index = sample("small-root");
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2((index + "/db.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name IN ('summary', 'entries', 'treesummary')", -1,
                           &s, nullptr);
        std::string schema;
        while (sqlite3_step(s) == SQLITE_ROW) schema += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + std::string(";\n");
        sqlite3_finalize(s);
        sqlite3_close(db);
        return schema;
    }

    // A folder's database as GUFI writes it; `entries` are VALUES rows of
    // (name, type, size, blocks, inode, nlink), names quoted as GUFI quotes them.
    void folderDb(const std::string& folder, const std::string& schema, int nlink, const std::string& entries) {
        std::string sql = schema + "INSERT INTO summary (name, type, inode, nlink, size, blocks, totfiles, totlinks, totsize, "
                                   "totblocks, rectype, isroot, pinode) VALUES ('f', 'd', '1', " +
                          std::to_string(nlink) + ", 4096, 8, 0, 0, 0, 0, 0, 1, '0');\n";
        if (!entries.empty()) sql += "INSERT INTO entries (name, type, size, blocks, inode, nlink) VALUES " + entries + ";\n";
        makeDb(at(folder + "/db.db"), sql);
    }
};

// Every sample converts to a file that reads back as the full load's tree,
// node for node in both measures (names as bytes, sizes, read errors, hard
// links), and to the totals of the file the load-then-write path made.
TEST_F(GufiExport, SamplesReadBackAsTheFullLoad) {
    const struct {
        const char* sample;
        std::uint64_t folders, files, symlinks, marked;
    } samples[] = {
        {"small-root", 47, 330, 3, 1},
        {"small-rollup", 47, 330, 3, 1},
        {"small-trace", 47, 329, 3, 1},
        {"small-user", 45, 327, 3, 2},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.sample);
        const std::string index = sample(s.sample);
        for (const SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
            const Tree loaded = fullLoad(index, mode);
            IndexExport result;
            const std::string file = std::string(s.sample) + (mode == SizeMode::Disk ? ".json.zst" : ".json");
            const ScanFileResult back = convert(index, file, mode, &result);
            EXPECT_EQ(back.compressed, mode == SizeMode::Disk);
            EXPECT_EQ(treeDump(back.tree), treeDump(loaded));
            EXPECT_EQ(back.tree.root, loaded.root);
            EXPECT_EQ(back.extras.notRegular.size(), s.symlinks);
            const ScanFileResult old = readScanBytes(scanFileBytes(loaded), mode);
            ASSERT_TRUE(old.ok) << old.error;
            EXPECT_EQ(nodeFiles(back.tree, 0), nodeFiles(old.tree, 0));
            EXPECT_EQ(apparentSize(back.tree, 0), apparentSize(old.tree, 0));
            EXPECT_EQ(diskSize(back.tree, 0), diskSize(old.tree, 0));
            EXPECT_EQ(back.folders, old.folders);

            EXPECT_EQ(result.folders, s.folders);
            EXPECT_EQ(result.files, s.files);
            EXPECT_EQ(result.symlinks, s.symlinks);
            EXPECT_EQ(result.linkedNames, 3u);  // hard-a, hard-b, hard-c
            EXPECT_EQ(result.markedFolders, s.marked);
            EXPECT_EQ(result.folderErrors.size(), s.marked);
        }
    }
}

// A damaged database in the middle: its folder is marked, the walk goes on
// below it and beside it, and the file still reads back as the full load.
// Names as GUFI stores them (apostrophes doubled; newline, quote, backslash,
// control and invalid UTF-8 bytes raw) come back byte for byte.
TEST_F(GufiExport, DamagedFoldersAndAwkwardNames) {
    const std::string schema = gufiSchema();
    dir("idx");
    dir("idx/bad");
    dir("idx/bad/below");
    dir("idx/wide");
    dir("idx/names");
    folderDb("idx", schema, 5, "('top', 'f', 10, 8, '5', 1)");
    file("idx/bad/db.db", 5000, true);  // not SQLite
    folderDb("idx/bad/below", schema, 2, "('deep', 'f', 7, 8, '6', 1)");
    // Wider than the walk keeps from its first pass, with one impossible name.
    makeDb(at("idx/wide/db.db"),
           schema +
               "INSERT INTO summary (name, type, inode, nlink, size, blocks, rectype, isroot) VALUES ('wide', 'd', '2', 2, "
               "4096, 8, 0, 1);\n"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
               "INSERT INTO entries (name, type, size, blocks, inode, nlink) SELECT 'w' || i, 'f', i, 8, 100 + i, 1 FROM n;\n"
               "INSERT INTO entries (name, type, size, blocks, inode, nlink) VALUES ('a/b', 'f', 1, 1, '9', 1);");
    folderDb("idx/names", schema, 3,
             "('it''''s', 'f', 1, 8, '20', 1), (CAST(X'6C696E650A62726F6B656E' AS TEXT), 'f', 2, 8, '21', 1), "
             "('say \"hi\" \\ back', 'f', 3, 8, '22', 1), (CAST(X'62656C6C07FFFE' AS TEXT), 'f', 4, 8, '23', 1), "
             "('link-a', 'f', 50, 16, '30', 2), ('sym', 'l', 6, 0, '31', 1)");
    // The second name of link-a, elsewhere: the reader counts the file once.
    dir("idx/names/sub");
    folderDb("idx/names/sub", schema, 2, "('link-b', 'f', 50, 16, '30', 2)");

    std::vector<IndexFolderError> reported;
    IndexExportOptions options;
    options.onError = [&](const IndexFolderError& e) { reported.push_back(e); };
    const IndexExport result = writeIndexScanFile(at("idx"), at("out.json"), options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.folderErrors.empty());  // all went to onError
    std::vector<std::string> paths;
    for (const IndexFolderError& e : reported) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"bad", "wide"}));
    EXPECT_EQ(result.markedFolders, 2u);
    EXPECT_EQ(result.files, 1 + 1 + 5000 + 6 + 1u);

    for (const SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
        const ScanFileResult back = readScanFile(at("out.json"), mode);
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(treeDump(back.tree), treeDump(fullLoad(at("idx"), mode)));
        const Tree& tree = back.tree;
        EXPECT_TRUE(hasReadError(tree, nodeAt(tree, "bad")));
        EXPECT_NE(nodeAt(tree, "bad/below/deep"), NoNode);
        EXPECT_TRUE(hasReadError(tree, nodeAt(tree, "wide")));
        EXPECT_EQ(nodeChildren(tree, nodeAt(tree, "wide")).size(), 5000u);
        for (const char* name : {"it's", "line\nbroken", "say \"hi\" \\ back", "bell\x07\xff\xfe"})
            EXPECT_NE(nodeAt(tree, std::string("names/") + name), NoNode) << name;
        EXPECT_EQ(tree.hardLinks, 1u);
    }
}

// Names a folder holds twice: two rows of one name (also when only GUFI's
// quoting tells them apart), and a row named like a sub-folder. A scan file
// can hold a name once, so each folder keeps its first row of a name (the
// sub-folder over a row), counts the rest as damage, and the export reads
// back; in a narrow folder and in one wider than the walk keeps in memory.
TEST_F(GufiExport, DuplicateNamesAreDamageAndTheExportReadsBack) {
    const std::string schema = gufiSchema();
    dir("idx");
    dir("idx/narrow");
    dir("idx/narrow/sub");
    dir("idx/wide");
    dir("idx/wide/w7");
    folderDb("idx", schema, 4, "('top', 'f', 10, 8, '5', 1)");
    folderDb("idx/narrow", schema, 3,
             "('twice', 'f', 100, 8, '6', 1), ('twice', 'f', 200, 8, '7', 1), ('sub', 'f', 300, 8, '8', 1), "
             "('it''s', 'f', 1, 8, '9', 1), ('it''''s', 'f', 2, 8, '10', 1), ('once', 'f', 3, 8, '11', 1)");
    folderDb("idx/narrow/sub", schema, 2, "('inner', 'f', 4, 8, '12', 1)");
    folderDb("idx/wide/w7", schema, 2, "");
    makeDb(at("idx/wide/db.db"),
           schema +
               "INSERT INTO summary (name, type, inode, nlink, size, blocks, totfiles, totlinks, totsize, totblocks, rectype, "
               "isroot) VALUES ('wide', 'd', '2', 3, 4096, 8, 0, 0, 0, 0, 0, 1);\n"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
               "INSERT INTO entries (name, type, size, blocks, inode, nlink) SELECT 'w' || i, 'f', i, 8, 100 + i, 1 FROM n;\n"
               "INSERT INTO entries (name, type, size, blocks, inode, nlink) VALUES ('w42', 'f', 1, 1, '9', 1), "
               "('w4999', 'l', 1, 0, '9', 1);");

    const std::map<std::string, std::uint64_t> expected{{"narrow", 3}, {"wide", 3}};  // w7 counts in wide
    const auto duplicates = [](const std::vector<IndexFolderError>& errors) {
        std::map<std::string, std::uint64_t> found;
        for (const IndexFolderError& e : errors) {
            EXPECT_EQ(e.fault.reason, IndexReason::DuplicateNames) << e.path;
            found[e.path] += e.fault.count;
        }
        return found;
    };
    IndexLoadOptions options;
    options.depth = 100;
    const IndexLoad load = loadIndexSubtree(at("idx"), {}, options);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(duplicates(load.folderErrors), expected);
    const Tree& tree = load.tree;
    EXPECT_EQ(apparentSize(tree, nodeAt(tree, "narrow/twice")), 100u);  // the first row
    EXPECT_EQ(apparentSize(tree, nodeAt(tree, "narrow/it's")), 1u);
    EXPECT_TRUE(NodeView(tree, nodeAt(tree, "narrow/sub")).isDir());
    EXPECT_NE(nodeAt(tree, "narrow/sub/inner"), NoNode);
    EXPECT_EQ(nodeChildren(tree, nodeAt(tree, "narrow")).size(), 4u);  // twice, sub, it's, once
    EXPECT_EQ(nodeChildren(tree, nodeAt(tree, "wide")).size(), 5000u);  // w1..w5000 less w7, plus the folder w7
    EXPECT_TRUE(hasReadError(tree, nodeAt(tree, "narrow")));

    IndexExportOptions exportOptions;
    std::vector<IndexFolderError> reported;
    exportOptions.onError = [&](const IndexFolderError& e) { reported.push_back(e); };
    const IndexExport result = writeIndexScanFile(at("idx"), at("out.json"), exportOptions);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(duplicates(reported), expected);
    for (const SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
        const ScanFileResult back = readScanFile(at("out.json"), mode);
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(treeDump(back.tree), treeDump(fullLoad(at("idx"), mode)));
    }

    // The queries list each path once, never a sub-folder as a file.
    const IndexQueryResult largest = largestInIndex(at("idx"), {}, IndexQueryOptions{10000, SizeMode::Apparent, 2});
    const IndexQueryResult search = searchIndex(at("idx"), {}, "", IndexQueryOptions{100000, SizeMode::Apparent, 2});
    for (const IndexQueryResult* r : {&largest, &search}) {
        ASSERT_TRUE(r->ok);
        std::map<std::string, int> seen;
        for (const IndexHit& hit : r->hits) {
            EXPECT_EQ(++seen[hit.path], 1) << hit.path;
            if (hit.path == "narrow/sub" || hit.path == "wide/w7") {
                EXPECT_TRUE(hit.isDir) << hit.path;
            }
        }
        EXPECT_EQ(seen.count("wide/w42"), 1u);
    }
    EXPECT_EQ(search.hits.size(), 4u + 3 + 1 + 1 + 4999);  // folders; narrow's files, inner, top; wide's
}

// A stop ends the conversion and leaves no file; neither does an index that
// is not one. A write that fails is reported.
TEST_F(GufiExport, StopsAndFailuresLeaveNoFile) {
    const std::string index = sample("small-root");
    ScanProgress stop;
    stop.stopRequested = true;
    const IndexExport stopped = writeIndexScanFile(index, at("stopped.json"), {}, &stop);
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.cancelled);

    dir("plain");
    const IndexExport plain = writeIndexScanFile(at("plain"), at("plain.json"));
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.error.kind, FailureKind::NotAnIndex) << plain.error;
    EXPECT_EQ(::access(at("stopped.json").c_str(), F_OK), -1);
    EXPECT_EQ(::access(at("plain.json").c_str(), F_OK), -1);

    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        const IndexExport failed = writeIndexScanFd(index, full, false);
        ::close(full);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error.problem, FileProblem::WriteFailed) << failed.error;
    }
}

}  // namespace
}  // namespace dunmere
