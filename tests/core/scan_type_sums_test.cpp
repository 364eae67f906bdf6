// Per-folder category sums and the File types table, checked against sums
// made the slow way (every file added to each of its folders) on built and
// walked trees, in both measures, across a measure switch and hard links.
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "scan/type_sums.h"
#include "scan/tree_build.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using C = FileCategory;
using namespace testing_support;

constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();

// Category sums of every node the slow way: each file is added to itself and
// to every folder above it (an unloaded folder's files have no known type).
std::vector<TypeTally> slowSums(const Tree& tree) {
    std::vector<TypeTally> sums(nodeCount(tree));
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        if (isFolder(tree, id)) continue;
        const C category = fileCategory(nodeName(tree, id));
        for (NodeId at = id; at != NoNode; at = nodeParent(tree, at))
            sums[at].add(category, diskSize(tree, id), apparentSize(tree, id));
    }
    return sums;
}

void expectSameTally(const TypeTally& got, const TypeTally& want, const std::string& where) {
    for (std::size_t c = 0; c < FileCategoryCount; ++c) {
        const auto category = static_cast<C>(c);
        EXPECT_EQ(got.holds(category), want.holds(category)) << where << " category " << c;
        EXPECT_EQ(got.disk(category), want.disk(category)) << where << " category " << c;
        EXPECT_EQ(got.apparent(category), want.apparent(category)) << where << " category " << c;
    }
}

void expectMatchesSlowSums(const Tree& tree, const TypeSums& sums) {
    ASSERT_TRUE(sums.matches(tree));
    const std::vector<TypeTally> want = slowSums(tree);
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        const TypeTally got = sums.node(tree, id);
        expectSameTally(got, want[id], "node " + std::to_string(id) + " " + std::string(nodeName(tree, id)));
        // The map's folder colour: the largest category in the measure shown.
        const TypeShare top = got.dominant(tree.sizeMode);
        std::uint64_t best = 0;
        for (std::size_t c = 0; c < FileCategoryCount; ++c) best = std::max(best, want[id].bytes(C(c), tree.sizeMode));
        EXPECT_EQ(top.bytes, best) << id;
        std::array<TypeShare, FileCategoryCount> ranked;
        if (got.ranked(tree.sizeMode, ranked) > 0) {
            EXPECT_EQ(top.category, ranked[0].category) << id;
            EXPECT_DOUBLE_EQ(top.share, ranked[0].share) << id;
        }
        if (::testing::Test::HasFailure()) return;  // one broken node is enough to read
    }
}

// Names of every kind, in mixed case, with and without extensions.
const char* const Names[] = {"film.MKV", "clip.mp4", "song.flac", "a.JPG", "b.png", "paper.pdf", "x.tar.gz",
                             "disk.iso", "main.cpp", "notes.txt", "libc.so.6", "tool.AppImage", "data.sqlite",
                             "Makefile", ".bashrc", "name.", "odd.zzq", "ODD.ZZQ", "\xff\xfe.bin", "фото.jpeg"};

// A random tree: folders of random width and depth, sizes of every magnitude
// in both measures (sparse files, zero-length ones, sizes near 2^64 that make
// the sums saturate), empty folders and unloaded ones.
Tree randomTree(unsigned seed, bool huge) {
    std::mt19937_64 rng(seed);
    Tree tree;
    tree.root = "/data";
    addNode(tree, NoNode, {.name = "/data", .isDir = true, .size = 4096, .altSize = 4096});
    std::vector<NodeId> folders{0};
    auto size = [&] {
        const unsigned pick = rng() % 20;
        if (pick == 0) return std::uint64_t(0);
        if (huge && pick == 1) return Max - rng() % 1000;
        return std::uint64_t(1) << (rng() % 40) | rng() % 4096;
    };
    for (int i = 0; i < 4000; ++i) {
        const NodeId parent = folders[rng() % folders.size()];
        const unsigned kind = rng() % 10;
        std::string name = Names[rng() % std::size(Names)];
        if (kind == 0) {
            folders.push_back(addNode(tree, parent, {.name = "dir" + std::to_string(i), .isDir = true,
                                                     .size = 4096, .altSize = 1 + rng() % 8192}));
        } else if (kind == 1 && i % 7 == 0) {
            addNode(tree, parent, {.name = "gone" + std::to_string(i), .isDir = true, .size = size(),
                                   .altSize = size(), .unloaded = true, .files = 1 + rng() % 50});
        } else {
            // The same name may repeat in a folder here; the sums do not care.
            addNode(tree, parent, {.name = name, .size = size(), .altSize = size()});
        }
    }
    finalizeTree(tree);
    return tree;
}

TEST(TypeSums, MatchSlowSumsInBothMeasuresAndAfterASwitch) {
    for (bool huge : {false, true}) {
        Tree tree = randomTree(huge ? 2 : 1, huge);
        const TypeSums sums(tree);
        SCOPED_TRACE(huge ? "huge sizes" : "ordinary sizes");
        expectMatchesSlowSums(tree, sums);
        // A switch swaps the measures and re-sorts the children but keeps the
        // ids: the same sums still fit and now rank by the other measure.
        setSizeMode(tree, SizeMode::Apparent);
        expectMatchesSlowSums(tree, sums);
        setSizeMode(tree, SizeMode::Disk);
        expectMatchesSlowSums(tree, sums);
        // Built in the other measure, the sums are the same.
        setSizeMode(tree, SizeMode::Apparent);
        expectMatchesSlowSums(tree, TypeSums(tree));
    }
}

TEST(TypeSums, SaturateAndKeepBothMeasuresExact) {
    Tree tree;
    addNode(tree, NoNode, {.name = "/", .isDir = true});
    const NodeId inner = addNode(tree, 0, {.name = "inner", .isDir = true});
    addNode(tree, inner, {.name = "a.mkv", .size = Max, .altSize = 0});
    addNode(tree, inner, {.name = "b.mkv", .size = 5, .altSize = Max});
    addNode(tree, 0, {.name = "c.mkv", .size = 0, .altSize = 7});
    addNode(tree, 0, {.name = "d.txt", .size = Max, .altSize = Max});
    finalizeTree(tree);
    const TypeSums sums(tree);
    const TypeTally top = sums.node(tree, 0);
    EXPECT_EQ(top.disk(C::Video), Max);
    EXPECT_EQ(top.apparent(C::Video), Max);
    EXPECT_EQ(top.total(SizeMode::Disk), Max);
    const TypeTally below = sums.node(tree, inner);
    EXPECT_EQ(below.disk(C::Video), Max);
    EXPECT_EQ(below.apparent(C::Video), Max);
    const TypeTally alone = sums.node(tree, child(tree, 0, "c.mkv"));
    EXPECT_EQ(alone.disk(C::Video), 0u);
    EXPECT_EQ(alone.apparent(C::Video), 7u);
    // Shares of saturated sums stay within 0..1.
    std::array<TypeShare, FileCategoryCount> ranked;
    ASSERT_EQ(top.ranked(SizeMode::Disk, ranked), 2u);
    EXPECT_LE(ranked[0].share, 1.0);
    EXPECT_GE(ranked[1].share, 0.0);
}

// A file with two names counts at the name that keeps its size; the folder
// with the other name holds the category with no bytes.
TEST(TypeSums, HardLinkCountsOnce) {
    Tree tree;
    addNode(tree, NoNode, {.name = "/d", .isDir = true});
    const NodeId a = addNode(tree, 0, {.name = "a", .isDir = true});
    const NodeId b = addNode(tree, 0, {.name = "b", .isDir = true});
    const NodeId first = addNode(tree, a, {.name = "film.mkv", .size = 1000, .altSize = 900, .hardLink = true, .links = 2});
    const NodeId second = addNode(tree, b, {.name = "film.mkv", .size = 1000, .altSize = 900, .hardLink = true, .links = 2});
    addNode(tree, b, {.name = "notes.txt", .size = 10, .altSize = 3});
    resolveHardLinks(tree, {{.dev = 1, .ino = 7, .id = first}, {.dev = 1, .ino = 7, .id = second}});
    finalizeTree(tree);
    const TypeSums sums(tree);
    EXPECT_EQ(sums.node(tree, 0).disk(C::Video), 1000u);
    EXPECT_EQ(sums.node(tree, 0).apparent(C::Video), 900u);
    EXPECT_EQ(sums.node(tree, a).disk(C::Video), 1000u);
    const TypeTally other = sums.node(tree, b);
    EXPECT_TRUE(other.holds(C::Video));
    EXPECT_EQ(other.disk(C::Video), 0u);
    EXPECT_EQ(other.dominant(SizeMode::Disk).category, C::Code);
    EXPECT_DOUBLE_EQ(other.dominant(SizeMode::Disk).share, 1.0);
}

TEST(TypeSums, EmptyUnloadedAndMissingNodes) {
    Tree tree;
    addNode(tree, NoNode, {.name = "/d", .isDir = true, .size = 4096});
    const NodeId empty = addNode(tree, 0, {.name = "empty", .isDir = true, .size = 4096});
    const NodeId gone = addNode(tree, 0, {.name = "gone.mkv", .isDir = true, .size = 500, .altSize = 400,
                                          .unloaded = true, .files = 3});
    const NodeId zero = addNode(tree, 0, {.name = "zero.mp3"});
    finalizeTree(tree);
    const TypeSums sums(tree);
    EXPECT_TRUE(sums.node(tree, empty).empty());
    EXPECT_EQ(sums.node(tree, empty).dominant(SizeMode::Disk).category, C::Other);
    EXPECT_EQ(sums.node(tree, empty).dominant(SizeMode::Disk).share, 0.0);
    // An unloaded folder's files were never named: no type, not even Other,
    // whatever the folder's name says.
    EXPECT_TRUE(sums.node(tree, gone).empty());
    EXPECT_FALSE(sums.node(tree, 0).holds(C::Other));
    EXPECT_FALSE(sums.node(tree, 0).holds(C::Video));
    // A file of 0 bytes: its category is there, with no share of anything.
    EXPECT_TRUE(sums.node(tree, zero).holds(C::Audio));
    EXPECT_EQ(sums.node(tree, zero).dominant(SizeMode::Disk).share, 0.0);
    const TypeTally root = sums.node(tree, 0);
    EXPECT_TRUE(root.holds(C::Audio));
    EXPECT_EQ(root.dominant(SizeMode::Disk).category, C::Audio);  // the unloaded bytes are no type
    EXPECT_TRUE(sums.node(tree, NoNode).empty());
    EXPECT_TRUE(sums.node(tree, 99).empty());
    // Sums of another tree are not used by mistake.
    const Tree different = randomTree(3, false);
    EXPECT_FALSE(sums.matches(different));
    EXPECT_TRUE(TypeSums().node(Tree{}, 0).empty());
}

TEST(TypeTally, RankedLargestFirstTiesInTableOrder) {
    TypeTally tally;
    tally.add(C::Other, 30, 1);
    tally.add(C::Audio, 10, 50);
    tally.add(C::Video, 10, 0);
    tally.add(C::Databases, 50, 49);
    std::array<TypeShare, FileCategoryCount> out;
    ASSERT_EQ(tally.ranked(SizeMode::Disk, out), 4u);
    EXPECT_EQ(out[0].category, C::Databases);
    EXPECT_DOUBLE_EQ(out[0].share, 0.5);
    EXPECT_EQ(out[1].category, C::Other);
    EXPECT_EQ(out[2].category, C::Video);  // ties with Audio, which comes later in the table
    EXPECT_EQ(out[3].category, C::Audio);
    ASSERT_EQ(tally.ranked(SizeMode::Apparent, out), 4u);
    EXPECT_EQ(out[0].category, C::Audio);
    EXPECT_EQ(out[3].category, C::Video);
    TypeTally tie;
    tie.add(C::Audio, 5, 5);
    tie.add(C::Video, 5, 5);
    EXPECT_EQ(tie.dominant(SizeMode::Disk).category, C::Video);
    EXPECT_DOUBLE_EQ(tie.dominant(SizeMode::Disk).share, 0.5);
    // A group of the map is the sum of its members.
    TypeTally group;
    group.add(tally);
    group.add(C::Video, 100, 0);
    EXPECT_EQ(group.dominant(SizeMode::Disk).category, C::Video);
    EXPECT_EQ(group.total(SizeMode::Disk), 200u);
}

// ---- Walked trees ------------------------------------------------------------

class WalkedTypeSums : public TempTree {};

// A walk lays ids out in runs, moved by finalizeTree: the sums must follow
// the runs, not the order of ids. Hard links here are real ones.
TEST_F(WalkedTypeSums, MatchSlowSumsOnAScan) {
    std::mt19937 rng(5);
    dir("music");
    dir("music/live");
    dir("src");
    dir("src/deep");
    dir("src/deep/er");
    dir("empty");
    const char* folders[] = {"", "music/", "music/live/", "src/", "src/deep/", "src/deep/er/"};
    for (int i = 0; i < 300; ++i) {
        const std::string name = std::string(folders[rng() % std::size(folders)]) + std::to_string(i) + "-" +
                                 Names[rng() % std::size(Names)];
        file(name, off_t(rng() % 200000), rng() % 2 == 0);
    }
    file("music/take.wav", 300000, true);
    ASSERT_EQ(::link(at("music/take.wav").c_str(), at("src/deep/take.wav").c_str()), 0);
    for (SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
        Tree tree = run(top, mode);
        ASSERT_FALSE(tree.error) << tree.error;
        ASSERT_TRUE(tree.runLayout);
        TypeSums sums(tree);
        expectMatchesSlowSums(tree, sums);
        // The wav file counts at "music/take.wav" only ("music" < "src").
        const NodeId music = nodeAt(tree, "music"), deep = nodeAt(tree, "src/deep");
        EXPECT_GE(sums.node(tree, music).apparent(C::Audio), 300000u);
        EXPECT_TRUE(sums.node(tree, deep).holds(C::Audio));
        setSizeMode(tree, mode == SizeMode::Disk ? SizeMode::Apparent : SizeMode::Disk);
        expectMatchesSlowSums(tree, sums);
        // Rebuilt in place after the switch: the same sums.
        sums.rebuild(tree);
        expectMatchesSlowSums(tree, sums);
    }
}

// ---- The File types table -----------------------------------------------------

// Rows the slow way: (category, lower-cased extension) -> files, disk, apparent.
using Key = std::pair<C, std::string>;
using Counts = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
std::map<Key, Counts> slowRows(const Tree& tree, NodeId folder) {
    std::map<Key, Counts> rows;
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        if (isFolder(tree, id) && !isUnloaded(tree, id)) continue;
        bool below = false;
        for (NodeId at = id; at != NoNode && !below; at = nodeParent(tree, at)) below = at == folder;
        if (!below) continue;
        Key key{C::Other, ""};
        std::uint64_t files = 1;
        if (isFolder(tree, id)) {
            files = nodeFiles(tree, id);
        } else {
            key.first = fileCategory(nodeName(tree, id));
            key.second = std::string(nameExtension(nodeName(tree, id)));
            for (char& ch : key.second)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        auto& [f, d, a] = rows[key];
        f = addSaturated(f, files);
        d = addSaturated(d, diskSize(tree, id));
        a = addSaturated(a, apparentSize(tree, id));
    }
    return rows;
}

void expectTableMatches(const Tree& tree, NodeId folder, SizeMode sortBy) {
    const std::vector<CategoryRows> table = fileTypeTable(tree, folder, sortBy);
    std::map<Key, Counts> got;
    for (std::size_t g = 0; g < table.size(); ++g) {
        const CategoryRows& group = table[g];
        if (g > 0) {
            EXPECT_GE(table[g - 1].bytes(sortBy), group.bytes(sortBy));
        }
        Counts sum{};
        for (std::size_t r = 0; r < group.extensions.size(); ++r) {
            const ExtensionRow& row = group.extensions[r];
            if (r > 0) {
                EXPECT_GE(group.extensions[r - 1].bytes(sortBy), row.bytes(sortBy));
            }
            EXPECT_TRUE(got.emplace(Key{group.category, row.extension}, Counts{row.files, row.disk, row.apparent}).second);
            std::get<0>(sum) = addSaturated(std::get<0>(sum), row.files);
            std::get<1>(sum) = addSaturated(std::get<1>(sum), row.disk);
            std::get<2>(sum) = addSaturated(std::get<2>(sum), row.apparent);
        }
        EXPECT_EQ(sum, (Counts{group.files, group.disk, group.apparent}));
    }
    EXPECT_EQ(got, slowRows(tree, folder));
}

TEST(FileTypeTable, MatchesSlowRowsBothMeasures) {
    for (bool huge : {false, true}) {
        const Tree tree = randomTree(huge ? 4 : 6, huge);
        std::vector<NodeId> folders;
        for (NodeId id = 0; id < nodeCount(tree); ++id)
            if (isFolder(tree, id) && folders.size() < 12) folders.push_back(id);
        for (NodeId folder : folders) {
            expectTableMatches(tree, folder, SizeMode::Disk);
            expectTableMatches(tree, folder, SizeMode::Apparent);
        }
        expectTableMatches(tree, nodeCount(tree) - 1, SizeMode::Disk);  // a file or an empty folder
    }
}

TEST(FileTypeTable, LargestOfARowAreExactlyItsFilesLargestFirst) {
    const Tree tree = randomTree(6, false);
    for (const NodeId folder : {NodeId(0), nodeChildren(tree, 0).front()}) {
        for (const CategoryRows& row : fileTypeTable(tree, folder, tree.sizeMode)) {
            auto check = [&](const std::string* extension, std::uint64_t files, std::uint64_t disk) {
                const std::string where = std::string(fileCategoryInfo(row.category).key) + " ." +
                                          (extension ? *extension : std::string("*"));
                const std::vector<NodeId> all = largestOfKind(tree, folder, row.category, extension, 1u << 20);
                // An unloaded folder counts in Other without an extension but has no file to list.
                if (row.category != C::Other) {
                    EXPECT_EQ(all.size(), files) << where;
                    std::uint64_t sum = 0;
                    for (NodeId id : all) sum += diskSize(tree, id);
                    EXPECT_EQ(sum, disk) << where;
                }
                for (std::size_t i = 0; i < all.size(); ++i) {
                    EXPECT_FALSE(isFolder(tree, all[i])) << where;
                    EXPECT_EQ(fileCategory(nodeName(tree, all[i])), row.category) << where;
                    if (i > 0) {
                        EXPECT_GE(nodeSize(tree, all[i - 1]), nodeSize(tree, all[i])) << where;
                    }
                }
                // A smaller limit keeps the largest: the start of the full list.
                const std::vector<NodeId> top = largestOfKind(tree, folder, row.category, extension, 3);
                EXPECT_EQ(top, std::vector<NodeId>(all.begin(), all.begin() + std::min<std::size_t>(3, all.size())))
                    << where;
            };
            check(nullptr, row.files, row.disk);
            for (const ExtensionRow& ext : row.extensions) check(&ext.extension, ext.files, ext.disk);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(FileTypeTable, RowsGroupByLowerCaseExtension) {
    Tree tree;
    addNode(tree, NoNode, {.name = "/d", .isDir = true});
    addNode(tree, 0, {.name = "A.JPG", .size = 100, .altSize = 90});
    addNode(tree, 0, {.name = "b.jpg", .size = 50, .altSize = 200});
    addNode(tree, 0, {.name = "c.png", .size = 200, .altSize = 1});
    addNode(tree, 0, {.name = "libc.so.6", .size = 10, .altSize = 10});
    addNode(tree, 0, {.name = "x.Tar.Gz", .size = 5, .altSize = 5});
    addNode(tree, 0, {.name = "odd.ZZQ", .size = 1, .altSize = 1});
    addNode(tree, 0, {.name = "odd.zzq", .size = 1, .altSize = 1});
    addNode(tree, 0, {.name = "Makefile", .size = 3, .altSize = 3});
    addNode(tree, 0, {.name = "gone", .isDir = true, .size = 2, .altSize = 2, .unloaded = true, .files = 9});
    finalizeTree(tree);
    const std::vector<CategoryRows> table = fileTypeTable(tree, 0, SizeMode::Disk);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].category, C::Images);
    EXPECT_EQ(table[0].files, 3u);
    EXPECT_EQ(table[0].disk, 350u);
    ASSERT_EQ(table[0].extensions.size(), 2u);
    EXPECT_EQ(table[0].extensions[0].extension, "png");  // 200 bytes before jpg's 150
    EXPECT_EQ(table[0].extensions[1].extension, "jpg");
    EXPECT_EQ(table[0].extensions[1].files, 2u);
    EXPECT_EQ(table[0].extensions[1].apparent, 290u);
    EXPECT_EQ(table[1].category, C::Programs);
    EXPECT_EQ(table[1].extensions[0].extension, "so");
    EXPECT_EQ(table[2].category, C::Other);
    ASSERT_EQ(table[2].extensions.size(), 2u);
    EXPECT_EQ(table[2].extensions[0].extension, "");  // Makefile and the unloaded folder
    EXPECT_EQ(table[2].extensions[0].files, 10u);
    EXPECT_EQ(table[2].extensions[1].extension, "zzq");
    EXPECT_EQ(table[2].extensions[1].files, 2u);
    EXPECT_EQ(table[3].category, C::Archives);
    EXPECT_EQ(table[3].extensions[0].extension, "tar.gz");
    // Sorted by the other measure, Images still lead but jpg and png trade places.
    const std::vector<CategoryRows> byApparent = fileTypeTable(tree, 0, SizeMode::Apparent);
    EXPECT_EQ(byApparent[0].extensions[0].extension, "jpg");
    EXPECT_EQ(byApparent[0].extensions[1].extension, "png");
    EXPECT_TRUE(fileTypeTable(tree, NoNode, SizeMode::Disk).empty());
}

}  // namespace
}  // namespace dunmere
