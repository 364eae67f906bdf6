// The GUFI index reader on real indexes made by GUFI 0.7.0 (tests/data/gufi/,
// see its README for what the source tree held and the expected figures).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scan/gufi_index.h"
#include "scan/type_sums.h"
#include "scan/search.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using testing_support::nodeAt;

class Gufi : public testing_support::TempTree {
protected:
    // Unpacks a sample and returns its index folder (the one below GUFI's parent folder).
    std::string sample(const std::string& name) {
        const std::string archive = std::string(DUNMERE_TEST_DATA) + "/gufi/" + name + ".tar.gz";
        testing_support::runProgram({"tar", "-xzf", archive, "-C", top});
        const std::string source = name == "small-trace" ? "small-nonl" : name == "small-user" ? "small-user" : "small";
        const std::string folder = top + "/" + name + "/" + source;
        EXPECT_TRUE(isGufiIndex(folder)) << folder;
        return folder;
    }

    IndexLoad load(const std::string& index, unsigned depth, std::string_view below = {},
                   SizeMode mode = SizeMode::Apparent) {
        IndexLoadOptions options;
        options.depth = depth;
        options.mode = mode;
        progress.reset();
        IndexLoad result = loadIndexSubtree(index, below, options, &progress);
        EXPECT_TRUE(result.ok) << result.error;
        return result;
    }

    static bool hasError(const IndexLoad& load, const std::string& path, IndexReason reason) {
        for (const IndexFolderError& e : load.folderErrors)
            if (e.path == path && e.fault.reason == reason) return true;
        return false;
    }
};

// Drops every treesummary table below `folder`, as if GUFI's tree-summary tool
// had never run (the test writes to its own copy).
void dropTreeSummaries(const std::string& folder) {
    const std::string out = testing_support::runProgram({"find", folder, "-name", "db.db", "-print0"});
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\0', at);
        const std::string path = out.substr(at, end - at);
        at = end + 1;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; DROP TABLE IF EXISTS treesummary",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

struct Expected {
    const char* sample;
    IndexTotals totals;
    std::uint64_t incomplete;  // with everything loaded
};

// The figures of the samples' manifest, computed from the source trees
// without GUFI: folders, files, symbolic links, bytes, 512-byte blocks x 512.
const Expected Samples[] = {
    {"small-root", {47, 327, 3, 108111453, 8112 * 512}, 1},
    {"small-rollup", {47, 327, 3, 108111453, 8112 * 512}, 1},
    {"small-trace", {47, 326, 3, 108111439, 8104 * 512}, 1},
    // Built by a user who could not list `locked`: the index has no trace of
    // it but its parent's link count.
    {"small-user", {45, 324, 3, 108105884, 8080 * 512}, 2},
};

void expectTotals(const IndexTotals& got, const IndexTotals& want) {
    EXPECT_EQ(got.folders, want.folders);
    EXPECT_EQ(got.files, want.files);
    EXPECT_EQ(got.symlinks, want.symlinks);
    EXPECT_EQ(got.apparent, want.apparent);
    EXPECT_EQ(got.disk, want.disk);
}

// Every sample's totals, from the tree summaries (nothing loaded), from a
// full load, and from a pass over the summary rows when there are no tree
// summaries: all three give the manifest's figures.
TEST_F(Gufi, SampleTotalsEqualTheManifestHoweverTheyAreFound) {
    for (const Expected& want : Samples) {
        SCOPED_TRACE(want.sample);
        const std::string index = sample(want.sample);
        const IndexLoad summaries = load(index, 0);
        expectTotals(summaries.totals, want.totals);
        EXPECT_TRUE(summaries.treeSummaries);
        EXPECT_TRUE(isUnloaded(summaries.tree, 0));
        EXPECT_EQ(nodeFiles(summaries.tree, 0), want.totals.files + want.totals.symlinks);

        const IndexLoad full = load(index, 100);
        expectTotals(full.totals, want.totals);
        EXPECT_EQ(full.unloadedFolders, 0u);
        EXPECT_EQ(full.incompleteFolders, want.incomplete);
        EXPECT_EQ(nodeFiles(full.tree, 0), want.totals.files + want.totals.symlinks);

        dropTreeSummaries(index);
        const IndexLoad summed = load(index, 1);
        EXPECT_FALSE(summed.treeSummaries);
        expectTotals(summed.totals, want.totals);
        const IndexLoad stillSummaries = load(index, 0);
        expectTotals(stillSummaries.totals, want.totals);
        EXPECT_FALSE(stillSummaries.treeSummaries);
    }
}

// The top ring: each top folder carries its subtree's totals (and its own
// size) while its entries stay unloaded; the root's own files are loaded.
TEST_F(Gufi, TopRingCarriesEachFoldersSubtree) {
    const IndexLoad ring = load(sample("small-root"), 1);
    const Tree& tree = ring.tree;
    ASSERT_FALSE(isUnloaded(tree, 0));
    // name: files (symbolic links count as files, as in a walk), GUFI bytes
    const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> top = {
        {"alpha", {81, 338724}},  {"awkward", {8, 116}}, {"beta", {81, 314892}},   {"dbnames", {1, 777}},
        {"dir-\xe9t\xe9", {1, 222}}, {"empty", {0, 0}},  {"empty2", {0, 0}},       {"gamma", {81, 338724}},
        {"links", {5, 100000}},   {"locked", {2, 5555}}, {"many", {62, 1830}},     {"other", {1, 50000}},
        {"special", {2, 106954752}}, {"имена", {3, 5428}}};
    std::set<std::string> seen;
    for (NodeId c : nodeChildren(tree, 0)) {
        const std::string name(nodeName(tree, c));
        if (!isFolder(tree, c)) continue;
        seen.insert(name);
        ASSERT_TRUE(top.count(name)) << name;
        SCOPED_TRACE(name);
        EXPECT_TRUE(isUnloaded(tree, c));
        EXPECT_TRUE(nodeChildren(tree, c).empty());
        EXPECT_EQ(nodeFiles(tree, c), top.at(name).first);
        EXPECT_EQ(nodeSize(tree, c), 4096 + top.at(name).second);  // the folder's own size and GUFI's bytes
    }
    EXPECT_EQ(seen.size(), top.size());
    EXPECT_EQ(nodeSize(tree, nodeAt(tree, "xattr-file")), 100u);
    EXPECT_EQ(nodeSize(tree, nodeAt(tree, "bad-\xff\xfe-name.bin")), 333u);
    EXPECT_EQ(ring.unloadedFolders, 14u);
}

// A full load reads like a walk of the source tree: folders' own sizes and
// symbolic links count, a file with three names counts once. It then equals
// du on the source, less what GUFI never records (the file and the folder
// named db.db, and the file inside that folder).
TEST_F(Gufi, FullLoadEqualsDuLessWhatGufiSkips) {
    const std::string index = sample("small-root");
    const IndexLoad apparent = load(index, 100, {}, SizeMode::Apparent);
    EXPECT_EQ(nodeSize(apparent.tree, 0), 108209981u - (999 + 4096 + 888));
    const IndexLoad disk = load(index, 100, {}, SizeMode::Disk);
    EXPECT_EQ(nodeSize(disk.tree, 0), 4251648u - 3 * 4096);
    EXPECT_EQ(nodeAltSize(disk.tree, 0), nodeSize(apparent.tree, 0));
    EXPECT_EQ(disk.tree.hardLinks, 2u);

    // The smallest path of the three names keeps the bytes.
    const Tree& tree = apparent.tree;
    EXPECT_EQ(nodeSize(tree, nodeAt(tree, "links/hard-a")), 50000u);
    EXPECT_EQ(nodeSize(tree, nodeAt(tree, "links/hard-b")), 0u);
    EXPECT_EQ(nodeSize(tree, nodeAt(tree, "other/hard-c")), 0u);
    EXPECT_EQ(nodeLinks(tree, nodeAt(tree, "other/hard-c")), 3u);
    EXPECT_TRUE(isHardLink(tree, nodeAt(tree, "links/hard-b")));
    EXPECT_EQ(nodeSize(tree, nodeAt(tree, "links/sym-dangling")), 19u);
    EXPECT_EQ(nodeSize(tree, nodeAt(tree, "special/sparse.img")), 104857600u);
    EXPECT_EQ(nodeSize(disk.tree, nodeAt(disk.tree, "special/sparse.img")), 128u * 512);

    // Names: apostrophes undone, every other byte kept.
    for (const char* path : {"awkward/it's.txt", "awkward/it's a dir/x", "awkward/new\nline.txt", "awkward/tab\there.txt",
                             "awkward/-dash", "awkward/100%.txt", "awkward/say \"hi\".txt", "dir-\xe9t\xe9/inside.txt",
                             "имена/папка/вложенный.bin", "dbnames/folder/visible.txt"})
        EXPECT_NE(nodeAt(tree, path), NoNode) << path;

    // The folder named db.db was never indexed: its parent's link count says
    // it misses one sub-folder, and it is marked.
    const NodeId folder = nodeAt(tree, "dbnames/folder");
    EXPECT_TRUE(hasReadError(tree, folder));
    EXPECT_TRUE(hasError(apparent, "dbnames/folder", IndexReason::Incomplete));
    EXPECT_FALSE(hasReadError(tree, nodeAt(tree, "dbnames")));
    EXPECT_EQ(tree.errors, 1u);
}

// A total is final only where no folder at or below it is unloaded: those
// figures lack the sub-folders' own sizes. A full load has no total to mark.
TEST_F(Gufi, TotalsAreNotFinalWhereAFolderAtOrBelowIsUnloaded) {
    const std::string index = sample("small-root");
    const IndexLoad ring = load(index, 2);
    const Tree& tree = ring.tree;
    EXPECT_TRUE(totalNotFinal(tree, 0));
    EXPECT_TRUE(totalNotFinal(tree, nodeAt(tree, "alpha")));        // its sub-folders are unloaded
    EXPECT_TRUE(totalNotFinal(tree, nodeAt(tree, "alpha/m1")));      // unloaded itself
    EXPECT_FALSE(totalNotFinal(tree, nodeAt(tree, "many")));         // files only: read in full
    EXPECT_FALSE(totalNotFinal(tree, nodeAt(tree, "empty")));
    EXPECT_FALSE(totalNotFinal(tree, nodeAt(tree, "xattr-file")));
    EXPECT_FALSE(totalNotFinal(tree, nodeCount(tree)));

    const IndexLoad full = load(index, 100);
    for (NodeId n = 0; n < nodeCount(full.tree); ++n) ASSERT_FALSE(totalNotFinal(full.tree, n)) << n;
    // The marks follow the tree asked about, not the last one worked out.
    EXPECT_TRUE(totalNotFinal(tree, 0));
}

// The types of a folder read in full are its files' types as a full read of
// the index gives them; a folder not read adds no type at all (not Other).
TEST_F(Gufi, TypeSumsOfLoadedFoldersEqualAFullReadsAndUnreadFoldersHaveNone) {
    const std::string index = sample("small-root");
    const IndexLoad ring = load(index, 2, {}, SizeMode::Disk);
    const IndexLoad full = load(index, 100, {}, SizeMode::Disk);
    const TypeSums partial(ring.tree), whole(full.tree);
    int compared = 0;
    for (NodeId c : nodeChildren(ring.tree, 0)) {
        if (!isFolder(ring.tree, c) || totalNotFinal(ring.tree, c)) continue;
        const std::string name(nodeName(ring.tree, c));
        SCOPED_TRACE(name);
        const TypeTally got = partial.node(ring.tree, c), want = whole.node(full.tree, nodeAt(full.tree, name));
        for (std::size_t k = 0; k < FileCategoryCount; ++k) {
            const auto category = static_cast<FileCategory>(k);
            EXPECT_EQ(got.holds(category), want.holds(category)) << k;
            EXPECT_EQ(got.disk(category), want.disk(category)) << k;
            EXPECT_EQ(got.apparent(category), want.apparent(category)) << k;
        }
        ++compared;
    }
    EXPECT_GE(compared, 5);
    EXPECT_TRUE(partial.node(ring.tree, nodeAt(ring.tree, "alpha/m1")).empty());
    // Whatever lies in folders not read is missing from the types, not put in Other.
    EXPECT_LT(partial.node(ring.tree, 0).total(SizeMode::Disk), whole.node(full.tree, 0).total(SizeMode::Disk));
    EXPECT_LE(partial.node(ring.tree, 0).disk(FileCategory::Other), whole.node(full.tree, 0).disk(FileCategory::Other));
}

// Opening an unloaded folder: its load spliced in gives the tree a deeper load
// of the whole index gives there, and every other unloaded folder keeps its
// flag and file count.
TEST_F(Gufi, OpenedFolderSplicesIntoTheShownTree) {
    const std::string index = sample("small-root");
    const IndexLoad shown = load(index, 1);
    const NodeId alpha = nodeAt(shown.tree, "alpha");
    ASSERT_TRUE(isUnloaded(shown.tree, alpha));
    const std::string path = indexPathOf(shown.tree, alpha, {});
    ASSERT_EQ(path, "alpha");
    IndexLoad opened = load(index, 1, path);
    EXPECT_EQ(nodeName(opened.tree, 0), index + "/alpha");
    SplicedTree spliced;
    ASSERT_TRUE(spliceIndexSubtree(shown.tree, alpha, std::move(opened.tree), spliced));
    const Tree& tree = spliced.tree;
    const IndexLoad deeper = load(index, 2);
    // Opened: as in a load two levels deep; elsewhere: as it was shown.
    const std::pair<const char*, const Tree*> expected[] = {
        {"alpha", &deeper.tree}, {"alpha/m1", &deeper.tree}, {"alpha/m2", &deeper.tree},
        {"beta", &shown.tree},   {"many", &shown.tree},      {"links", &shown.tree}};
    for (const auto& [at, from] : expected) {
        SCOPED_TRACE(at);
        const NodeId id = nodeAt(tree, at), want = nodeAt(*from, at);
        ASSERT_NE(id, NoNode);
        ASSERT_NE(want, NoNode);
        EXPECT_EQ(isUnloaded(tree, id), isUnloaded(*from, want));
        EXPECT_EQ(nodeFiles(tree, id), nodeFiles(*from, want));
        EXPECT_EQ(nodeSize(tree, id), nodeSize(*from, want));
    }
    EXPECT_FALSE(isUnloaded(tree, nodeAt(tree, "alpha")));
    EXPECT_TRUE(isUnloaded(tree, nodeAt(tree, "alpha/m1")));
    EXPECT_EQ(nodeFiles(tree, 0), nodeFiles(shown.tree, 0));
}

// Database paths far beyond what a stock SQLite opens (about 508 bytes): a
// chain of 20 folders of 200-byte names, each with a database, the deepest
// one a copy of `many` (62 files).
TEST_F(Gufi, DatabasesAtAnyPathLength) {
    const std::string index = sample("small-root");
    const std::string empty = index + "/empty/db.db", many = index + "/many/db.db";
    const std::string chain = top + "/deep";
    dir("deep");
    testing_support::runProgram({"cp", empty, chain + "/db.db"});
    int fd = ::open(chain.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string below;
    const auto copy = [](const std::string& from, int dirFd) {
        const std::string bytes = [&] {
            std::string data;
            const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) data.append(buffer, std::size_t(n));
            ::close(in);
            return data;
        }();
        const int out = ::openat(dirFd, "db.db", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_EQ(::write(out, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(out);
    };
    for (int level = 0; level < 20; ++level) {
        const std::string name = std::string(199, char('a' + level)) + "\xff";  // not UTF-8 either
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        copy(level == 19 ? many : empty, fd);
        below += (below.empty() ? "" : "/") + name;
    }
    ::close(fd);
    ASSERT_GT(chain.size() + below.size() + 6, 4000u);

    const IndexLoad all = load(chain, 100);
    EXPECT_EQ(all.totals.folders, 21u);
    EXPECT_EQ(all.totals.files, 62u);
    EXPECT_EQ(all.tree.errors, 0u);
    EXPECT_EQ(all.databases, 21u);
    // The deepest folder opened directly, by its path below the index.
    const IndexLoad deepest = load(chain, 1, below);
    EXPECT_EQ(nodeChildren(deepest.tree, 0).size(), 62u);
    EXPECT_EQ(deepest.tree.errors, 0u);
    // The walk and the queries go as deep.
    const IndexQueryResult largest = largestInIndex(chain, {}, IndexQueryOptions{1, SizeMode::Apparent, 2});
    ASSERT_TRUE(largest.ok);
    ASSERT_EQ(largest.hits.size(), 1u);
    EXPECT_EQ(largest.hits[0].path.rfind(below + "/", 0), 0u);
}

TEST_F(Gufi, LargestFilesOverTheWholeIndex) {
    const std::string index = sample("small-root");
    for (const SizeMode by : {SizeMode::Apparent, SizeMode::Disk}) {
        std::vector<IndexHit> delivered;
        const IndexQueryResult result = largestInIndex(index, {}, IndexQueryOptions{3, by, 3}, nullptr,
                                                       [&](const std::vector<IndexHit>& hits) {
                                                           delivered.insert(delivered.end(), hits.begin(), hits.end());
                                                       });
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.hits.size(), 3u);
        if (by == SizeMode::Apparent) {
            EXPECT_EQ(result.hits[0].path, "special/sparse.img");
            EXPECT_EQ(result.hits[1].path, "special/dense-2MiB.bin");
            EXPECT_EQ(result.hits[2].path, "links/hard-a");  // equal sizes: path order
        } else {
            EXPECT_EQ(result.hits[0].path, "special/dense-2MiB.bin");
            EXPECT_EQ(result.hits[1].path, "special/sparse.img");
            EXPECT_EQ(result.hits[1].disk, 128u * 512);
        }
        // Everything in the final list was delivered on the way.
        for (const IndexHit& hit : result.hits) {
            bool found = false;
            for (const IndexHit& d : delivered) found = found || d.path == hit.path;
            EXPECT_TRUE(found) << hit.path;
        }
        EXPECT_EQ(result.databases, 47u);  // every folder's
    }
}

TEST_F(Gufi, NameSearchOverTheWholeIndex) {
    const std::string index = sample("small-root");
    struct Case {
        const char* query;
        std::vector<std::string> paths;
    } cases[] = {
        {"IT'S", {"awkward/it's a dir", "awkward/it's.txt"}},        // folded; a folder matches too
        {"ЁЛКА", {"имена/Ёлка ёж.txt"}},                             // Cyrillic folding
        {"\xff\xfe", {"bad-\xff\xfe-name.bin"}},                     // raw bytes
        {"hard-", {"links/hard-a", "links/hard-b", "other/hard-c"}},
        {"no such name", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::size_t delivered = 0;
        const IndexQueryResult result = searchIndex(index, {}, c.query, IndexQueryOptions{100, SizeMode::Disk, 3},
                                                    nullptr, [&](const std::vector<IndexHit>& hits) { delivered += hits.size(); });
        ASSERT_TRUE(result.ok) << result.error;
        std::vector<std::string> got;
        for (const IndexHit& hit : result.hits) got.push_back(hit.path);
        EXPECT_EQ(got, c.paths);
        EXPECT_EQ(delivered, c.paths.size());
    }
    // The limit ends the search: at most that many, whichever were found first.
    const IndexQueryResult two = searchIndex(index, {}, ".txt", IndexQueryOptions{2, SizeMode::Disk, 2});
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(two.hits.size(), 2u);
}

// Largest files and search over each sample against a slow reference: every
// `entries` row of every database, read with SQLite directly, its path made
// from the folder's place below the index. Exact paths and sizes, in order.
TEST_F(Gufi, WholeIndexQueriesEqualEveryRowOfEveryDatabase) {
    for (const Expected& want : Samples) {
        SCOPED_TRACE(want.sample);
        const std::string index = sample(want.sample);
        std::vector<IndexHit> rows;  // files and links, as the reference reads them
        const std::string found = testing_support::runProgram({"find", index, "-name", "db.db", "-print0"});
        for (std::size_t at = 0; at < found.size();) {
            const std::size_t end = found.find('\0', at);
            const std::string path = found.substr(at, end - at);
            at = end + 1;
            std::string folder = path.substr(index.size(), path.size() - index.size() - std::string("/db.db").size());
            if (!folder.empty()) folder.erase(0, 1);
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            sqlite3_stmt* s = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, type, size, blocks FROM entries", -1, &s, nullptr), SQLITE_OK);
            while (sqlite3_step(s) == SQLITE_ROW) {
                std::string name(static_cast<const char*>(sqlite3_column_blob(s, 0)), std::size_t(sqlite3_column_bytes(s, 0)));
                // GUFI doubles apostrophes in the names it stores.
                for (std::size_t q = name.find("''"); q != std::string::npos; q = name.find("''", q + 1)) name.erase(q, 1);
                IndexHit hit;
                hit.path = folder.empty() ? name : folder + "/" + name;
                hit.symlink = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))) == "l";
                hit.apparent = std::uint64_t(sqlite3_column_int64(s, 2));
                hit.disk = std::uint64_t(sqlite3_column_int64(s, 3)) * 512;
                rows.push_back(hit);
            }
            sqlite3_finalize(s);
            sqlite3_close(db);
        }
        ASSERT_EQ(rows.size(), want.totals.files + want.totals.symlinks);
        const auto listed = [](const std::vector<IndexHit>& hits, SizeMode by) {
            std::vector<std::string> out;
            for (const IndexHit& h : hits)
                out.push_back(h.path + " " + std::to_string(by == SizeMode::Disk ? h.disk : h.apparent));
            return out;
        };
        for (const SizeMode by : {SizeMode::Apparent, SizeMode::Disk}) {
            std::vector<IndexHit> files;
            for (const IndexHit& h : rows)
                if (!h.symlink) files.push_back(h);
            std::sort(files.begin(), files.end(), [by](const IndexHit& a, const IndexHit& b) {
                const std::uint64_t x = by == SizeMode::Disk ? a.disk : a.apparent;
                const std::uint64_t y = by == SizeMode::Disk ? b.disk : b.apparent;
                return x != y ? x > y : a.path < b.path;
            });
            for (const std::size_t limit : {std::size_t(1), std::size_t(7), files.size() + 5}) {
                const IndexQueryResult result = largestInIndex(index, {}, IndexQueryOptions{limit, by, 3});
                ASSERT_TRUE(result.ok);
                const std::vector<IndexHit> head(files.begin(), files.begin() + std::min(limit, files.size()));
                EXPECT_EQ(listed(result.hits, by), listed(head, by)) << limit;
            }
        }
        for (const char* query : {"hard", "DENSE", ".txt", "e"}) {
            std::vector<std::string> expected;
            for (const IndexHit& h : rows)
                if (foldCase(h.path.substr(h.path.rfind('/') + 1)).find(foldCase(query)) != std::string::npos)
                    expected.push_back(h.path);
            std::sort(expected.begin(), expected.end());
            const IndexQueryResult result = searchIndex(index, {}, query, IndexQueryOptions{100000, SizeMode::Disk, 3});
            ASSERT_TRUE(result.ok);
            std::vector<std::string> got;
            for (const IndexHit& h : result.hits)
                if (!h.isDir) got.push_back(h.path);
            EXPECT_EQ(got, expected) << query;
        }
    }
}

// The walk meets every entry once, nested; its sums are the index's totals.
TEST_F(Gufi, WalkVisitsEveryEntryDepthFirst) {
    const std::string index = sample("small-trace");
    int depth = 0, maxDepth = 0;
    std::uint64_t folders = 0, files = 0, links = 0, bytes = 0;
    IndexVisitor visitor;
    visitor.enter = [&](const IndexEntry&) {
        ++folders;
        maxDepth = std::max(maxDepth, ++depth);
        return true;
    };
    visitor.file = [&](const IndexEntry& e) {
        (e.symlink ? links : files) += 1;
        if (!e.symlink) bytes += e.apparent;
        return depth > 0;
    };
    visitor.leave = [&] { return --depth >= 0; };
    const IndexQueryResult result = walkIndex(index, visitor);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(maxDepth, 4);
    EXPECT_EQ(folders, 47u);
    EXPECT_EQ(files, 326u);
    EXPECT_EQ(links, 3u);
    EXPECT_EQ(bytes, 108111439u);

    // A visitor that says stop ends it.
    int calls = 0;
    visitor.file = [&](const IndexEntry&) { return ++calls < 5; };
    EXPECT_TRUE(walkIndex(index, visitor).cancelled);
    EXPECT_EQ(calls, 5);
}

TEST_F(Gufi, StopEndsLoadsAndQueries) {
    const std::string index = sample("small-root");
    ScanProgress stop;
    stop.stopRequested = true;
    const IndexLoad loaded = loadIndexSubtree(index, {}, IndexLoadOptions{}, &stop);
    EXPECT_FALSE(loaded.ok);
    EXPECT_TRUE(loaded.cancelled);
    EXPECT_EQ(nodeCount(loaded.tree), 0u);

    // Set while a query runs: from its first delivery.
    ScanProgress during;
    const IndexQueryResult search = searchIndex(index, {}, "", IndexQueryOptions{100000, SizeMode::Disk, 2}, &during,
                                                [&](const std::vector<IndexHit>&) { during.stopRequested = true; });
    EXPECT_TRUE(search.cancelled);
    EXPECT_TRUE(search.hits.empty());
}

TEST_F(Gufi, ProgressCountsWhatWasRead) {
    const IndexLoad all = load(sample("small-root"), 100);
    EXPECT_EQ(progress.folders.load(), 47u);
    EXPECT_EQ(progress.files.load(), 330u);
    EXPECT_EQ(all.databases, 47u);
}

TEST_F(Gufi, WhatIsNotAnIndex) {
    EXPECT_FALSE(isGufiIndex(top));  // no db.db
    dir("plain");
    file("plain/db.db", 100, true);  // not SQLite
    EXPECT_FALSE(isGufiIndex(at("plain")));
    const std::string index = sample("small-root");
    ASSERT_EQ(::symlink(at("plain").c_str(), (index + "/link").c_str()), 0);
    // Why, as a value: the kind, the path, and the reason an index folder would have.
    const struct {
        std::string folder, below;
        FailureKind kind;
        std::string path;
        IndexReason reason;
        int code;
    } cases[] = {
        {top, "", FailureKind::NotAnIndex, top, IndexReason::DatabaseMissing, ENOENT},
        {at("plain"), "", FailureKind::NotAnIndex, at("plain"), IndexReason::NotDatabase, 0},
        {at("missing"), "", FailureKind::IndexUnreadable, at("missing"), IndexReason::NoReason, 0},
        {index, "..", FailureKind::IndexUnreadable, index + "/..", IndexReason::NotIndexFolder, 0},
        {index, "link", FailureKind::IndexUnreadable, index + "/link", IndexReason::NotIndexFolder, 0},
        {index, "db.db/x", FailureKind::IndexUnreadable, index + "/db.db", IndexReason::NotIndexFolder, 0},
        {index, "nothing", FailureKind::IndexUnreadable, index + "/nothing", IndexReason::FolderUnreadable, ENOENT},
    };
    for (const auto& c : cases) {
        const IndexLoad result = loadIndexSubtree(c.folder, c.below);
        SCOPED_TRACE(result.error);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.kind, c.kind);
        EXPECT_EQ(result.error.path, c.path);
        EXPECT_EQ(result.error.index.reason, c.reason);
        if (c.code != 0) {
            EXPECT_EQ(result.error.index.code, c.code);
        }
        EXPECT_TRUE(result.error.detail.empty());  // no words of our own below the window
    }
    EXPECT_EQ(loadIndexSubtree(at("missing"), {}).error.systemError, ENOENT);
    ASSERT_EQ(::unlink((index + "/link").c_str()), 0);
    // GUFI's parent folder is an index too: its db.db has the tables, empty.
    sample("small-root");
    EXPECT_TRUE(isGufiIndex(top + "/small-root"));
    const IndexLoad parent = load(top + "/small-root", 1);
    EXPECT_EQ(parent.totals.files, 327u);
    EXPECT_EQ(parent.tree.errors, 0u);
}

}  // namespace
}  // namespace dunmere

namespace dunmere {
namespace {

// A tree with the unloaded folders marked, for comparing loads.
std::vector<std::string> dumpWithUnloaded(const Tree& tree) {
    std::vector<std::string> lines = testing_support::treeDump(tree);
    for (NodeId id = 0; id < nodeCount(tree); ++id)
        if (isUnloaded(tree, id)) lines.push_back("unloaded " + nodePath(tree, id).string());
    std::sort(lines.begin() + static_cast<std::ptrdiff_t>(testing_support::treeDump(tree).size()), lines.end());
    return lines;
}

// Over the memory budget the folders shown least recently go back to one
// unloaded node with their subtree's totals; shown again they load the same.
TEST_F(Gufi, BudgetDropsFoldersShownLeastRecentlyAndTheyLoadAgainTheSame) {
    const std::string index = sample("small-root");
    // Opens `name` in `tree` (two levels, as the window loads a folder) and
    // fits the result to `budget`, keeping the folder opened.
    IndexRecency recency;
    const auto open = [&](const Tree& tree, const std::string& name, std::uint64_t budget,
                          IndexBudgetFit* fit = nullptr) {
        recency.touch(name);
        IndexLoad fresh = load(index, 2, name);
        SplicedTree spliced;
        EXPECT_TRUE(spliceIndexSubtree(tree, nodeAt(tree, name), std::move(fresh.tree), spliced));
        const IndexBudgetFit done = fitIndexBudget(index, tree, spliced, spliced.at, recency, budget);
        EXPECT_TRUE(done.ok);
        if (fit) *fit = done;
        return spliced;
    };
    const Tree top = load(index, 1).tree;
    const std::uint64_t huge = std::uint64_t(1) << 40;
    SplicedTree withAlpha = open(top, "alpha", huge);
    SplicedTree withBeta = open(withAlpha.tree, "beta", huge);
    EXPECT_FALSE(isUnloaded(withBeta.tree, nodeAt(withBeta.tree, "alpha")));
    EXPECT_GT(indexTreeBytes(withBeta.tree), indexTreeBytes(top));

    // A budget nothing fits: all but gamma (shown now), its ancestors and
    // what lies below it go back, and the tree is the one gamma alone gives.
    IndexBudgetFit fit;
    const SplicedTree tight = open(withBeta.tree, "gamma", 1, &fit);
    EXPECT_GE(fit.dropped, 2u);
    EXPECT_LT(fit.bytesAfter, fit.bytesBefore);
    for (const char* name : {"alpha", "beta"}) EXPECT_TRUE(isUnloaded(tight.tree, nodeAt(tight.tree, name))) << name;
    const NodeId gamma = nodeAt(tight.tree, "gamma");
    EXPECT_EQ(tight.at, gamma);
    EXPECT_FALSE(isUnloaded(tight.tree, gamma));
    recency.clear();
    const SplicedTree gammaOnly = open(top, "gamma", huge);
    EXPECT_EQ(dumpWithUnloaded(tight.tree), dumpWithUnloaded(gammaOnly.tree));
    // Ids of the tree before: kept folders to their nodes, dropped ones' insides to the dropped folder.
    const Tree& before = withBeta.tree;
    EXPECT_EQ(splicedId(before, tight.oldAt, tight, nodeAt(before, "gamma")), gamma);
    const NodeId alphaChild = nodeChildren(before, nodeAt(before, "alpha"))[0];
    EXPECT_EQ(splicedId(before, tight.oldAt, tight, alphaChild), nodeAt(tight.tree, "alpha"));

    // Shown again, alpha loads as it did the first time.
    const SplicedTree again = open(tight.tree, "alpha", huge);
    const SplicedTree reference = open(gammaOnly.tree, "alpha", huge);
    EXPECT_EQ(dumpWithUnloaded(again.tree), dumpWithUnloaded(reference.tree));
    EXPECT_FALSE(isUnloaded(again.tree, nodeAt(again.tree, "alpha")));

    // The budget a tree already fits changes nothing.
    IndexBudgetFit none;
    open(again.tree, "beta", huge, &none);
    EXPECT_EQ(none.dropped, 0u);
}

}  // namespace
}  // namespace dunmere
