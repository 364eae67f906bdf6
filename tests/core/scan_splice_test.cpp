#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scan/splice.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using testing_support::nodeAt;

using testing_support::treeDump;

class Splice : public testing_support::TempTree {};

// A rescan of one folder put into the old tree must give what a full walk of
// the changed disk gives: totals of every ancestor, counts, and hard links
// whose owner moves out of the folder.
TEST_F(Splice, EqualsAFullWalkOfTheChangedTree) {
    for (const SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
        SCOPED_TRACE(mode == SizeMode::Disk ? "disk" : "apparent");
        testing_support::removeAt(AT_FDCWD, top.c_str());
        ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
        dir("a");
        dir("a/b");
        dir("a/gone");
        dir("c");
        file("a/one", 5000, true);
        file("a/b/two", 70000, true);
        file("a/gone/three", 9000, true);
        file("c/h", 40000, true);
        ASSERT_EQ(::link(at("c/h").c_str(), at("a/b/h2").c_str()), 0);  // a/b/h2 sorts first: it owns the bytes
        ASSERT_EQ(::symlink("/", at("a/b/to-root").c_str()), 0);
        ASSERT_EQ(::symlink("x", at("c/skip").c_str()), 0);

        const Tree old = run(top, mode);
        ASSERT_FALSE(old.error);
        const NodeId a = nodeAt(old, "a");
        const NodeId c = nodeAt(old, "c");
        const NodeId gone = nodeAt(old, "a/gone/three");
        const NodeId two = nodeAt(old, "a/b/two");
        ASSERT_NE(a, NoNode);
        EXPECT_EQ(nodeSize(old, nodeAt(old, "c/h")), 0u);

        testing_support::removeAt(AT_FDCWD, at("a/gone").c_str());
        testing_support::removeAt(AT_FDCWD, at("a/b/h2").c_str());
        testing_support::removeAt(AT_FDCWD, at("a/b/to-root").c_str());
        dir("a/new");
        file("a/new/four", 123456, true);
        ASSERT_EQ(::mkfifo(at("a/new/pipe").c_str(), 0644), 0);

        Tree fresh = run(at("a"), mode == SizeMode::Disk ? SizeMode::Apparent : SizeMode::Disk);
        SplicedTree spliced;
        ASSERT_TRUE(spliceSubtree(old, a, std::move(fresh), spliced));
        const Tree full = run(top, mode);
        // c/h lies outside the rescanned folder, so it keeps what the first walk
        // saw of it (two names); only its bytes move to it with the owner.
        std::vector<std::string> got = treeDump(spliced.tree);
        const std::string twoNames = " link links=2";
        for (std::string& line : got)
            if (line.rfind("./c/h ", 0) == 0 && line.size() > twoNames.size() &&
                line.compare(line.size() - twoNames.size(), twoNames.size(), twoNames) == 0)
                line.resize(line.size() - twoNames.size());
            else if (line.rfind("./c/h ", 0) == 0)
                ADD_FAILURE() << "c/h lost its link flag: " << line;
        EXPECT_EQ(got, treeDump(full));
        EXPECT_EQ(spliced.tree.sizeMode, mode);

        // Ids outside the folder keep their node; inside, the same path or the nearest ancestor.
        EXPECT_EQ(nodePath(spliced.tree, spliced.remap[c]), nodePath(old, c));
        EXPECT_EQ(spliced.at, nodeAt(spliced.tree, "a"));
        EXPECT_EQ(splicedId(old, a, spliced, a), spliced.at);
        EXPECT_EQ(splicedId(old, a, spliced, two), nodeAt(spliced.tree, "a/b/two"));
        EXPECT_EQ(splicedId(old, a, spliced, gone), spliced.at);
        EXPECT_EQ(splicedId(old, a, spliced, 0), 0u);
    }
}

TEST_F(Splice, RefusesWhatIsNoRescannableFolder) {
    dir("a");
    file("a/f", 10);
    const Tree old = run(top);
    SplicedTree out;
    EXPECT_FALSE(spliceSubtree(old, 0, run(top), out));                    // the root is a new walk
    EXPECT_FALSE(spliceSubtree(old, nodeAt(old, "a/f"), run(top), out));   // a file
    EXPECT_FALSE(spliceSubtree(old, 12345, run(at("a")), out));            // no such node
    Tree stopped = run(at("a"));
    stopped.cancelled = true;
    EXPECT_FALSE(spliceSubtree(old, nodeAt(old, "a"), std::move(stopped), out));  // stopped: the old folder stays
    Tree failed;
    failed.error = Failure(FailureKind::OpenFolder, "x");
    EXPECT_FALSE(spliceSubtree(old, nodeAt(old, "a"), std::move(failed), out));
}

}  // namespace
}  // namespace dunmere
