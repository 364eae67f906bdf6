// Comparing two scans: a folder on disk scanned, changed in every way a
// folder changes, and scanned again must show, for every folder, the change
// du sees, in both measures, and list as removed exactly what went.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/scan_test_support.h"
#include "scan/compare.h"
#include "scan/tree.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

using testing_support::duTotal;
using testing_support::nodeAt;

// Every folder of a tree by its path below the root ("" for the root).
std::vector<std::pair<std::string, NodeId>> folders(const Tree& tree) {
    std::vector<std::pair<std::string, NodeId>> out;
    std::vector<NodeId> stack{0};
    while (!stack.empty()) {
        const NodeId id = stack.back();
        stack.pop_back();
        if (!isFolder(tree, id)) continue;
        out.emplace_back(relativePath(tree, 0, id), id);
        for (NodeId c : nodeChildren(tree, id)) stack.push_back(c);
    }
    return out;
}

struct DuSizes {
    std::uint64_t disk = 0, apparent = 0;
};

class CompareOnDisk : public testing_support::TempTree {
protected:
    std::map<std::string, DuSizes> duOfFolders(const Tree& tree) {
        std::map<std::string, DuSizes> sizes;
        for (const auto& [rel, id] : folders(tree)) {
            const std::string path = rel.empty() ? top : at(rel);
            sizes[rel] = {duTotal(path, false), duTotal(path, true)};
        }
        return sizes;
    }
    void link(const std::string& from, const std::string& to) {
        ASSERT_EQ(::link(at(from).c_str(), at(to).c_str()), 0);
    }
    void fill(const std::string& rel, off_t size) {
        const int fd = ::open(at(rel).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string chunk(size, 'y');
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        ::close(fd);
    }
};

TEST_F(CompareOnDisk, EveryFolderChangesAsDuSaysAndTheRemovedAreExactlyWhatWent) {
    dir("grow");
    file("grow/a.bin", 100000, true);
    dir("keep");
    file("keep/k.txt", 5000, true);
    dir("gone");
    file("gone/x", 20000, true);
    dir("gone/sub");
    file("gone/sub/y", 7000, true);
    dir("oldname");
    file("oldname/r", 10000, true);
    // Both names of the linked file in one folder: which name keeps its
    // size is then the scan's affair, and du's figure for the folder is the
    // same whichever it is.
    dir("links");
    file("links/a", 50000, true);
    link("links/a", "links/b");
    dir("sparse");
    file("sparse/s.img", 1 << 20);

    const Tree before = run(top, SizeMode::Disk);
    ASSERT_FALSE(before.error) << before.error;
    const auto duBefore = duOfFolders(before);

    file("grow/a.bin", 300000, true);
    dir("added");
    file("added/n", 30000, true);
    testing_support::removeAt(AT_FDCWD, at("gone").c_str());
    ASSERT_EQ(::rename(at("oldname").c_str(), at("newname").c_str()), 0);
    ASSERT_EQ(::unlink(at("links/a").c_str()), 0);
    fill("sparse/s.img", 1 << 20);

    // The new scan shows the other measure: the comparison must not care.
    const Tree after = run(top, SizeMode::Apparent);
    ASSERT_FALSE(after.error) << after.error;
    const auto duAfter = duOfFolders(after);
    const TreeComparison cmp = compareTrees(after, before);
    ASSERT_FALSE(cmp.stopped);
    ASSERT_TRUE(cmp.matches(after, before));

    for (const auto& [rel, id] : folders(after)) {
        SCOPED_TRACE("folder '" + rel + "'");
        const NodeChange change = nodeChange(cmp, after, before, id);
        const DuSizes now = duAfter.at(rel);
        const auto old = duBefore.find(rel);
        const DuSizes then = old == duBefore.end() ? DuSizes{} : old->second;
        EXPECT_EQ(change.state, old == duBefore.end() ? ChangeState::New : ChangeState::Matched);
        EXPECT_EQ(std::int64_t(change.newDisk - change.oldDisk), std::int64_t(now.disk - then.disk));
        EXPECT_EQ(std::int64_t(change.newApparent - change.oldApparent), std::int64_t(now.apparent - then.apparent));
    }
    // The filled sparse file grew on disk only; the grown file in both.
    const NodeChange sparse = nodeChange(cmp, after, before, nodeAt(after, "sparse/s.img"));
    EXPECT_EQ(sparse.oldApparent, sparse.newApparent);
    EXPECT_GE(sparse.newDisk, sparse.oldDisk + (1u << 20) - 4096);
    const NodeChange grown = nodeChange(cmp, after, before, nodeAt(after, "grow/a.bin"));
    EXPECT_EQ(grown.state, ChangeState::Matched);
    EXPECT_EQ(grown.newApparent - grown.oldApparent, 200000u);

    // Removed: exactly the folder that went, the renamed folder's old name and
    // the linked file's lost name, each with what du saw in it.
    std::set<std::string> removed;
    for (const auto& [folder, old] : cmp.removed) removed.insert(relativePath(before, 0, old));
    EXPECT_EQ(removed, (std::set<std::string>{"gone", "oldname", "links/a"}));
    const RemovedTally atTop = removedTally(cmp, 0);
    EXPECT_EQ(atTop.items, 2u);
    EXPECT_EQ(atTop.files, 3u);
    EXPECT_EQ(atTop.disk, duBefore.at("gone").disk + duBefore.at("oldname").disk);
    EXPECT_EQ(atTop.apparent, duBefore.at("gone").apparent + duBefore.at("oldname").apparent);
    EXPECT_EQ(removedIn(cmp, nodeAt(after, "links")).size(), 1u);
    EXPECT_EQ(cmp.removedTallies.size(), 2u);
    EXPECT_EQ(cmp.removedEntries, 7u);  // gone, gone/x, gone/sub, gone/sub/y, oldname, oldname/r, links/a
    EXPECT_EQ(nodeChange(cmp, after, before, nodeAt(after, "newname/r")).state, ChangeState::New);
    EXPECT_EQ(cmp.newEntries, 4u);  // added, added/n, newname, newname/r

    // The lists agree with the per-node figures and hold the removed entries.
    const ChangeList shrank =
        largestChanges(cmp, after, before, SizeMode::Apparent, ChangeDirection::ShrankOrRemoved, 500);
    std::set<std::string> listedRemoved;
    for (const ChangeRow& row : shrank.rows) {
        EXPECT_TRUE(row.delta(SizeMode::Apparent).negative);
        if (row.current == NoNode) listedRemoved.insert(relativePath(before, 0, row.baseline));
    }
    // The linked file's lost name gave nothing back (the other name holds
    // the bytes): removed, but not among what shrank. A removed folder is
    // listed once, not again with what it held.
    EXPECT_EQ(listedRemoved, (std::set<std::string>{"gone", "oldname"}));
    const ChangeList grew = largestChanges(cmp, after, before, SizeMode::Disk, ChangeDirection::Grew, 500);
    ASSERT_FALSE(grew.rows.empty());
    for (std::size_t i = 0; i < grew.rows.size(); ++i) {
        const ChangeRow& row = grew.rows[i];
        EXPECT_FALSE(row.delta(SizeMode::Disk).negative);
        if (i > 0) {
            EXPECT_GE(grew.rows[i - 1].delta(SizeMode::Disk).bytes, row.delta(SizeMode::Disk).bytes);
        }
        const NodeChange change = nodeChange(cmp, after, before, row.current);
        EXPECT_EQ(row.newDisk - row.oldDisk, change.newDisk - change.oldDisk);
    }
}

// Two names of one file in two folders, then one name removed: the bytes
// did not move and nothing was given back. The folder that kept its name is
// unchanged (as du -s of it says), the removed name gave back nothing, and
// the whole changed as du says, in both measures.
TEST_F(CompareOnDisk, AFileThatLostOneOfItsNamesMovesNoBytes) {
    dir("a");
    file("a/big", 100000, true);
    dir("b");
    link("a/big", "b/big");
    file("b/own", 3000, true);
    const Tree before = run(top, SizeMode::Disk);
    const std::uint64_t bBefore = duTotal(at("b"), false), allBefore = duTotal(top, false);
    ASSERT_EQ(::unlink(at("a/big").c_str()), 0);
    const Tree after = run(top, SizeMode::Disk);
    const TreeComparison cmp = compareTrees(after, before);
    ASSERT_TRUE(cmp.matches(after, before));

    const NodeChange b = nodeChange(cmp, after, before, nodeAt(after, "b"));
    EXPECT_EQ(b.newDisk, b.oldDisk);
    EXPECT_EQ(b.newDisk - b.oldDisk, duTotal(at("b"), false) - bBefore);
    EXPECT_EQ(nodeChange(cmp, after, before, nodeAt(after, "b/big")).oldApparent, 100000u);
    const NodeChange a = nodeChange(cmp, after, before, nodeAt(after, "a"));
    EXPECT_EQ(a.newDisk, a.oldDisk);
    EXPECT_EQ(a.newApparent, a.oldApparent);
    const RemovedTally gone = removedTally(cmp, nodeAt(after, "a"));
    EXPECT_EQ(gone.items, 1u);
    EXPECT_EQ(gone.disk, 0u);
    const NodeChange all = nodeChange(cmp, after, before, 0);
    EXPECT_EQ(std::int64_t(all.newDisk - all.oldDisk), std::int64_t(duTotal(top, false) - allBefore));
    EXPECT_EQ(cmp.changedEntries, 0u);
    // Nothing grew or shrank: the lists are empty.
    EXPECT_TRUE(largestChanges(cmp, after, before, SizeMode::Disk, ChangeDirection::Either, 50).rows.empty());
}

// "n12" (built by appending: GCC 12 warns wrongly about "n" + std::string).
std::string numbered(char letter, int i) {
    std::string name(1, letter);
    name += std::to_string(i);
    return name;
}

// A tree built by hand: `files` are (name, apparent size) in one folder.
Tree folderTree(const std::string& root, const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    Tree tree;
    tree.root = root;
    addNode(tree, NoNode, root, true, 0, 0);
    const NodeId folder = addNode(tree, 0, "f", true, 0, 0);
    for (const auto& [name, size] : files) addNode(tree, folder, name, false, size, size);
    finalizeTree(tree);
    return tree;
}

TEST(Compare, SiblingsThatMoveInSizeOrderStillMatchByName) {
    std::vector<std::pair<std::string, std::uint64_t>> old, now;
    for (int i = 0; i < 300; ++i) old.emplace_back(numbered('n', i), std::uint64_t(i) * 10);
    // Every third grows past the others, every seventh is renamed, a few are new.
    now = old;
    for (int i = 0; i < 300; i += 3) now[std::size_t(i)].second += 100000;
    std::set<std::string> renamed, added;
    for (int i = 0; i < 300; i += 7) {
        renamed.insert(now[std::size_t(i)].first);
        now[std::size_t(i)].first = numbered('m', i);
        added.insert(now[std::size_t(i)].first);
    }
    const Tree before = folderTree("/r", old), after = folderTree("/r", now);
    const TreeComparison cmp = compareTrees(after, before);
    const NodeId folder = nodeAt(after, "f");
    for (NodeId c : nodeChildren(after, folder)) {
        const std::string name(nodeName(after, c));
        const NodeChange change = nodeChange(cmp, after, before, c);
        if (added.count(name)) {
            EXPECT_EQ(change.state, ChangeState::New) << name;
        } else {
            ASSERT_EQ(change.state, ChangeState::Matched) << name;
            EXPECT_EQ(nodeName(before, change.baseline), name);
        }
    }
    std::set<std::string> removed;
    for (NodeId b : removedIn(cmp, folder)) removed.insert(std::string(nodeName(before, b)));
    EXPECT_EQ(removed, renamed);
    EXPECT_EQ(cmp.newEntries, added.size());
}

TEST(Compare, EdgeCasesOfMatching) {
    // A file where a folder was: the folder went (with its file), a file came.
    Tree before;
    before.root = "/r";
    addNode(before, NoNode, "/r", true, 0, 0);
    const NodeId x = addNode(before, 0, "x", true, 4096, 4096);
    addNode(before, x, "inner", false, 100, 100);
    const NodeId u = addNode(before, 0, "u", true, 0, 0, {.unloaded = true, .files = 5});
    addNode(before, 0, "huge", false, std::numeric_limits<std::uint64_t>::max(), 1);
    finalizeTree(before);
    Tree after;
    after.root = "/r";
    addNode(after, NoNode, "/r", true, 0, 0);
    addNode(after, 0, "x", false, 7, 7);
    const NodeId u2 = addNode(after, 0, "u", true, 0, 0);
    const NodeId below = addNode(after, u2, "below", false, 3, 3);
    addNode(after, 0, "huge", false, 0, 1);
    finalizeTree(after);
    (void)u;

    const TreeComparison cmp = compareTrees(after, before);
    EXPECT_EQ(nodeChange(cmp, after, before, nodeAt(after, "x")).state, ChangeState::New);
    ASSERT_EQ(removedIn(cmp, 0).size(), 1u);
    EXPECT_EQ(nodeName(before, removedIn(cmp, 0)[0]), "x");
    EXPECT_EQ(removedTally(cmp, 0).files, 1u);
    // An unloaded folder is compared as a whole; what lies below on the other side is not compared.
    EXPECT_EQ(nodeChange(cmp, after, before, u2).state, ChangeState::Matched);
    EXPECT_EQ(nodeChange(cmp, after, before, below).state, ChangeState::NotCompared);
    // The largest sizes do not overflow the change.
    const NodeChange huge = nodeChange(cmp, after, before, nodeAt(after, "huge"));
    const SizeDelta d = sizeDelta(huge.oldDisk, huge.newDisk);
    EXPECT_TRUE(d.negative);
    EXPECT_EQ(d.bytes, std::numeric_limits<std::uint64_t>::max());
    const ChangeList list = largestChanges(cmp, after, before, SizeMode::Disk, ChangeDirection::Either, 1);
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].oldDisk, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(largestChanges(cmp, after, before, SizeMode::Disk, ChangeDirection::Either, 0).rows.empty());
    // Another tree than the one compared gives no rows.
    EXPECT_TRUE(largestChanges(cmp, before, after, SizeMode::Disk, ChangeDirection::Either, 10).rows.empty());
}

TEST(Compare, AnotherRootComparesTheFolderInsideBoth) {
    const Tree wide = folderTree("/home/u", {{"a", 1}, {"b", 2}});
    Tree narrow;
    narrow.root = "/home/u/f";
    addNode(narrow, NoNode, "/home/u/f", true, 0, 0);
    addNode(narrow, 0, "a", false, 5, 5);
    finalizeTree(narrow);

    // The current tree is wider: its folder f against the baseline's root.
    const CommonPart part = commonPart(wide, 0, narrow);
    EXPECT_EQ(part.current, nodeAt(wide, "f"));
    EXPECT_EQ(part.baseline, 0u);
    const TreeComparison cmp = compareTrees(wide, narrow);
    EXPECT_EQ(nodeChange(cmp, wide, narrow, nodeAt(wide, "f/a")).oldDisk, 5u);
    EXPECT_EQ(nodeChange(cmp, wide, narrow, nodeAt(wide, "f/b")).state, ChangeState::New);
    EXPECT_EQ(nodeChange(cmp, wide, narrow, 0).state, ChangeState::NotCompared);
    // The baseline is wider: the shown folder is found inside it.
    const CommonPart back = commonPart(narrow, 0, wide);
    EXPECT_EQ(back.current, 0u);
    EXPECT_EQ(back.baseline, nodeAt(wide, "f"));
    // Unrelated roots, and a root path that only shares a prefix of bytes.
    EXPECT_FALSE(commonPart(wide, 0, folderTree("/srv", {})).found());
    EXPECT_FALSE(commonPart(folderTree("/home/u2", {}), 0, wide).found());
    const TreeComparison none = compareTrees(folderTree("/srv", {}), wide);
    EXPECT_FALSE(none.stopped);
    EXPECT_TRUE(none.removed.empty());
    EXPECT_EQ(none.matchedEntries, 0u);
}

TEST(Compare, AStopGivesAStoppedEmptyResult) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (int i = 0; i < 20000; ++i) files.emplace_back(numbered('f', i), 1);
    const Tree a = folderTree("/r", files), b = folderTree("/r", {});
    std::atomic<bool> stop{true};
    const TreeComparison cmp = compareTrees(a, b, &stop);
    EXPECT_TRUE(cmp.stopped);
    EXPECT_TRUE(cmp.baselineOf.empty() && cmp.removed.empty());
    const TreeComparison whole = compareTrees(a, b);
    EXPECT_TRUE(largestChanges(whole, a, b, SizeMode::Disk, ChangeDirection::Either, 5, &stop).stopped);
}

}  // namespace
}  // namespace dunmere
