#include <gtest/gtest.h>

#include <limits>
#include <string.h>

#include <random>

#include <string>
#include <vector>

#include "scan/search.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

// Spelled out instead of `"x" + std::to_string(i)`, which trips a false
// -Wrestrict warning in GCC 12.
std::string numbered(const char* prefix, int i) {
    std::string text(prefix);
    text.append(std::to_string(i));
    return text;
}

Tree treeOf(const std::vector<std::pair<std::string, std::uint64_t>>& files, std::size_t folders = 0) {
    Tree tree;
    tree.root = "/root/Папка";
    addNode(tree, NoNode, {.name = "/root/Папка", .isDir = true});
    for (std::size_t i = 0; i < folders; ++i)
        addNode(tree, 0, {.name = numbered("folder", int(i)), .isDir = true, .size = 1u << 30});
    for (const auto& [name, size] : files) addNode(tree, 0, {.name = name, .size = size});
    return tree;
}

TEST(FoldCase, LatinAndRussianCapitalsOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Report.TXT", "report.txt"},
        {"ПАПКА Рыба ЯЩИК", "папка рыба ящик"},
        {"Ёж ё Е", "еж е е"},  // ё is written е freely
        {"Єва Ї Ђ", "Єва Ї Ђ"},           // other Cyrillic capitals stay
        {"ÀÉ", "ÀÉ"},                    // accented Latin stays
        {"\xD0", "\xD0"},                // a lone lead byte at the end
        {"\xD0" "A", "\xD0" "a"},        // 0xD0 without a matching pair: next byte on its own
        {"\xFF\xFE", "\xFF\xFE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(foldCase(c.in), c.out) << c.in;
        EXPECT_EQ(foldCase(c.in).size(), c.in.size());
    }
}

TEST(SearchNames, CaseInsensitiveSubstringInIdOrder) {
    const Tree tree = treeOf({{"REPORT.TXT", 1}, {"папка", 1}, {"ёлка", 1}, {"Елка", 1},
                              {"Їжак", 1}, {"їжак", 1}, {"a b", 1}, {"ab", 1}});
    auto names = [&](const std::vector<NodeId>& ids) {
        std::vector<std::string> out;
        for (NodeId id : ids) out.emplace_back(nodeName(tree, id));
        return out;
    };
    EXPECT_EQ(names(searchNames(tree, "Report", 500)), (std::vector<std::string>{"REPORT.TXT"}));
    EXPECT_EQ(names(searchNames(tree, "ПАПКА", 500)), (std::vector<std::string>{"/root/Папка", "папка"}));
    // е and ё find each other, in both cases.
    for (const char* q : {"Ё", "ё", "е", "Е", "ЕЛКА", "ёлка"})
        EXPECT_EQ(names(searchNames(tree, q, 500)), (std::vector<std::string>{"ёлка", "Елка"})) << q;
    EXPECT_EQ(names(searchNames(tree, "Ї", 500)), (std::vector<std::string>{"Їжак"}));
    EXPECT_EQ(names(searchNames(tree, " ", 500)), (std::vector<std::string>{"a b"}));
    EXPECT_TRUE(searchNames(tree, "", 500).empty());
    EXPECT_TRUE(searchNames(tree, "a", 0).empty());
    EXPECT_EQ(searchNames(tree, "К", 2), (std::vector<NodeId>{0, 2}));  // stops at the limit
}

TEST(SearchNames, FindsFoldersAndStopsAtTheLimit) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (int i = 0; i < 600; ++i) files.emplace_back(numbered("f ", i), 1);
    const Tree tree = treeOf(files, 3);
    const auto found = searchNames(tree, " ", 500);
    ASSERT_EQ(found.size(), 500u);
    EXPECT_EQ(found.front(), 4u);
    EXPECT_EQ(found.back(), 503u);
    EXPECT_EQ(searchNames(tree, "FOLDER", 500), (std::vector<NodeId>{1, 2, 3}));
}

TEST(LargestFiles, OrderTiesAndExclusions) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (int i = 0; i < 250; ++i) files.emplace_back(numbered("f", i), 1000 + i);
    files.emplace_back("tie-early", 1050);  // equal to the cut-off size
    const int extra = 200;
    for (int i = 0; i < extra; ++i) files.emplace_back(numbered("small", i), 1);
    files.emplace_back("tie-late", 1050);
    Tree tree = treeOf(files, 2);  // folders are larger than every file and never listed
    addNode(tree, 0, {.name = "mounted", .size = 1u << 31, .mountVolume = 0});  // a mounted file is left out

    const auto top = largestFiles(tree, 200);
    ASSERT_EQ(top.size(), 200u);
    EXPECT_EQ(nodeName(tree, top[0]), "f249");
    // Sizes 1249 down to 1051 take 199 places; the last place is a tie at 1050
    // among f50, tie-early and tie-late, won by the largest id.
    EXPECT_EQ(nodeName(tree, top[198]), "f51");
    EXPECT_EQ(nodeName(tree, top[199]), "tie-late");
    EXPECT_TRUE(largestFiles(tree, 0).empty());
    EXPECT_TRUE(largestFiles(Tree{}, 10).empty());
}

TEST(LargestFiles, AllEmptyFilesLargestIdsFirst) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (int i = 0; i < 300; ++i) files.emplace_back(numbered("z", i), 0);
    const Tree tree = treeOf(files);
    const auto top = largestFiles(tree, 200);
    ASSERT_EQ(top.size(), 200u);
    EXPECT_EQ(top.front(), 300u);
    EXPECT_EQ(top.back(), 101u);
}

}  // namespace
}  // namespace dunmere

namespace dunmere {
namespace {

// The search as it was first written: fold each name, then memmem. The
// index must give exactly its ids.
std::vector<NodeId> plainSearch(const Tree& tree, const std::string& query, std::size_t limit) {
    std::vector<NodeId> result;
    if (limit == 0 || query.empty()) return result;
    const std::string needle = foldCase(query);
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        const std::string folded = foldCase(nodeName(tree, id));
        if (folded.size() < needle.size()) continue;
        if (::memmem(folded.data(), folded.size(), needle.data(), needle.size()) != nullptr) {
            result.push_back(id);
            if (result.size() >= limit) break;
        }
    }
    return result;
}

// Names from pieces that make the awkward cases common: both alphabets in
// both cases, a Cyrillic lead byte at a name's end (which must not pair with
// the next name's first byte), invalid UTF-8, empty names, repeats that make
// a query match across two neighbouring names.
Tree generatedTree(std::uint32_t seed, int count) {
    static const char* const pieces[] = {"Report", "REPORT", "report", "Папка", "ПАПКА", "папка", "Ёж", "ёж", "Е", "е",
                                         "\xD0", "\x90", "\xD1\x91", "\xFF", "\xFE\xFF", "a", "A", "b", " ", ".txt",
                                         ".JPG", "Їжак", "ab", "ba", "aa", "\xD0\xD0", "Ё"};
    std::mt19937 rng(seed);
    Tree tree;
    tree.root = "/root/Данные";
    addNode(tree, NoNode, {.name = "/root/Данные", .isDir = true});
    for (int i = 0; i < count; ++i) {
        std::string name;
        const int parts = static_cast<int>(rng() % 5);  // 0: an empty name
        for (int k = 0; k < parts; ++k) name += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        const std::uint64_t size = rng() % 1000;
        addNode(tree, 0, {.name = name, .isDir = (rng() % 4) == 0, .size = size});
    }
    return tree;
}

// The count is every match, not the number shown; the list is the largest.
TEST(SearchLargest, CountsEveryMatchAndKeepsTheLargestFirst) {
    const Tree tree = generatedTree(7, 3000);
    const SearchIndex index = buildSearchIndex(tree);
    for (const char* q : {"a", "е", "report", "zzz", ""}) {
        std::vector<NodeId> all = plainSearch(tree, q, std::numeric_limits<std::size_t>::max());
        std::stable_sort(all.begin(), all.end(),
                         [&](NodeId a, NodeId b) { return nodeSize(tree, a) > nodeSize(tree, b); });
        for (std::size_t limit : {std::size_t{0}, std::size_t{5}, std::size_t{500}}) {
            const SearchMatches found = searchLargest(tree, index, q, limit);
            EXPECT_EQ(found.count, all.size()) << q;
            const std::vector<NodeId> want(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size())));
            EXPECT_EQ(found.largest, want) << q << " limit " << limit;
        }
    }
}

TEST(SearchIndex, SameIdsAsThePlainSearch) {
    const char* const queries[] = {
        "report", "REPORT", "RePoRt.TXT", "папка", "ПАПКА", "пАпКа", "Ё", "ё", "е", "Е", "ЁЖ",
        "\xD0", "\x90", "\xD0\x90", "\xD0\xB0",  // a lone lead byte, a lone trail byte, А, а
        "\xFF", "\xFE\xFF", "a", "aa", "aaa", "ab", "ba", "bab", " ", ".", ".jpg", "txtr", "ortr",
        "Їжак", "їжак", "/root", "данные", "x", "zzz", "", "\xD0\xD0\xD0",
        "reportreportreportreportreportreportreportreportreportreportreportreportreport",  // longer than any name
    };
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const Tree tree = generatedTree(seed, 3000);
        const SearchIndex index = buildSearchIndex(tree);
        for (const char* q : queries) {
            for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{500}, std::size_t{100000}}) {
                const std::vector<NodeId> want = plainSearch(tree, q, limit);
                EXPECT_EQ(searchNames(index, q, limit), want) << "seed " << seed << ", query \"" << q << "\", limit " << limit;
                EXPECT_EQ(searchNames(tree, q, limit), want) << "seed " << seed << ", query \"" << q << "\", limit " << limit;
            }
        }
    }
    // Queries with a NUL byte, and trees with no names or only empty ones.
    const Tree tree = generatedTree(4, 200);
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(searchNames(buildSearchIndex(tree), withNul, 500), plainSearch(tree, withNul, 500));
    EXPECT_TRUE(searchNames(buildSearchIndex(Tree{}), "a", 500).empty());
    Tree blanks;
    for (int i = 0; i < 5; ++i) addNode(blanks, NoNode, {.name = ""});
    EXPECT_TRUE(searchNames(buildSearchIndex(blanks), "a", 500).empty());
    addNode(blanks, NoNode, {.name = "A"});
    EXPECT_EQ(searchNames(buildSearchIndex(blanks), "a", 500), (std::vector<NodeId>{5}));
}

TEST(SearchIndex, HoldsEachNameOnceFolded) {
    const Tree tree = generatedTree(5, 100);
    const SearchIndex index = buildSearchIndex(tree);
    ASSERT_EQ(index.starts.size(), nodeCount(tree) + 1);
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        EXPECT_EQ(index.folded.substr(index.starts[id], index.starts[id + 1] - index.starts[id]),
                  foldCase(nodeName(tree, id)));
    }
    EXPECT_GE(searchIndexBytes(index), index.folded.size() + index.starts.size() * sizeof(std::size_t));
}

}  // namespace
}  // namespace dunmere
