#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/search.h"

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
    tree.nodes.push_back(Node{"/root/Папка", NoNode, {}, 0, 0, 0, true, false, false, 1, NoVolume});
    for (std::size_t i = 0; i < folders; ++i)
        tree.nodes.push_back(Node{numbered("folder", int(i)), 0, {}, 1u << 30, 0, 0, true, false, false, 1, NoVolume});
    for (const auto& [name, size] : files) tree.nodes.push_back(Node{name, 0, {}, size, 0, 1, false, false, false, 1, NoVolume});
    return tree;
}

TEST(FoldCase, LatinAndRussianCapitalsOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Report.TXT", "report.txt"},
        {"ПАПКА Рыба ЯЩИК", "папка рыба ящик"},
        {"Ёж ё", "ёж ё"},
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
        for (NodeId id : ids) out.push_back(tree.nodes[id].name);
        return out;
    };
    EXPECT_EQ(names(searchNames(tree, "Report", 500)), (std::vector<std::string>{"REPORT.TXT"}));
    EXPECT_EQ(names(searchNames(tree, "ПАПКА", 500)), (std::vector<std::string>{"/root/Папка", "папка"}));
    EXPECT_EQ(names(searchNames(tree, "Ё", 500)), (std::vector<std::string>{"ёлка"}));
    EXPECT_EQ(names(searchNames(tree, "е", 500)), (std::vector<std::string>{"Елка"}));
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
    tree.nodes.push_back(Node{"mounted", 0, {}, 1u << 31, 0, 0, false, false, false, 1, 0});  // a mounted file is left out

    const auto top = largestFiles(tree, 200);
    ASSERT_EQ(top.size(), 200u);
    EXPECT_EQ(tree.nodes[top[0]].name, "f249");
    // Sizes 1249 down to 1051 take 199 places; the last place is a tie at 1050
    // among f50, tie-early and tie-late, won by the largest id.
    EXPECT_EQ(tree.nodes[top[198]].name, "f51");
    EXPECT_EQ(tree.nodes[top[199]].name, "tie-late");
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
