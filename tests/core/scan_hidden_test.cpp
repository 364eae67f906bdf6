// Hidden items: the totals leave them out exactly as if they were not on
// disk (du leaving their paths out), and they belong to one tree.
#include "scan/hidden.h"
#include "scan/tree_build.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using namespace testing_support;

class Hidden : public TempTree {};

TEST_F(Hidden, TotalsLeaveHiddenItemsOutExactly) {
    for (const char* d : {"a", "a/b", "a/b/c", "d"}) dir(d);
    file("a/b/c/big", 500000, true);
    file("a/b/small", 7000, true);
    file("a/x", 3000, true);
    file("d/y", 90000, true);
    file("top", 1200, true);
    const Tree tree = run(top);
    ASSERT_FALSE(tree.error);
    HiddenItems hidden;
    hidden.hide(tree, nodeAt(tree, "a/b/c/big"));
    hidden.hide(tree, nodeAt(tree, "d"));
    hidden.hide(tree, nodeAt(tree, "d/y"));  // inside a hidden folder: nothing more
    hidden.hide(tree, 0);                    // the root stays
    EXPECT_EQ(hidden.count(tree), 2u);

    const auto duWithout = [&](const std::vector<std::string>& paths, bool apparent) {
        std::vector<std::string> args{"du", "-s", "-x", apparent ? "-b" : "-B1"};
        for (const std::string& p : paths) args.push_back("--exclude=" + at(p));
        args.push_back("--");
        args.push_back(top);
        return std::strtoull(runProgram(args).c_str(), nullptr, 10);
    };
    EXPECT_EQ(hidden.shownSize(tree, 0), duWithout({"a/b/c/big", "d"}, false));
    EXPECT_EQ(diskSize(tree, 0) - hidden.hiddenBelow(tree, 0, SizeMode::Disk), duWithout({"a/b/c/big", "d"}, false));
    EXPECT_EQ(apparentSize(tree, 0) - hidden.hiddenBelow(tree, 0, SizeMode::Apparent),
              duWithout({"a/b/c/big", "d"}, true));
    EXPECT_EQ(hidden.shownSize(tree, nodeAt(tree, "a")), duWithout({"a/b/c/big"}, false) - duWithout({"a"}, false));
    EXPECT_EQ(hidden.shownSize(tree, nodeAt(tree, "d/y")), 0u);
    EXPECT_TRUE(hidden.isHidden(tree, nodeAt(tree, "d/y")));
    EXPECT_FALSE(hidden.isHidden(tree, nodeAt(tree, "a/b")));

    // Hiding a folder takes in what was hidden below it.
    hidden.hide(tree, nodeAt(tree, "a"));
    EXPECT_EQ(hidden.count(tree), 2u);
    EXPECT_EQ(hidden.shownSize(tree, 0), duWithout({"a", "d"}, false));

    // Another tree has none of them; Show brings everything back.
    const Tree other = run(top);
    EXPECT_EQ(hidden.count(other), 0u);
    EXPECT_EQ(hidden.shownSize(other, 0), diskSize(other, 0));
    hidden.showAll();
    EXPECT_EQ(hidden.shownSize(tree, 0), diskSize(tree, 0));
}

}  // namespace
}  // namespace dunmere
