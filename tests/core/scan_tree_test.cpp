#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "scan/tree.h"
#include "scan/scan_progress.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

// Builds a tree by hand: each entry is (parent, name, isDir, size).
struct Item {
    NodeId parent;
    std::string name;
    bool isDir;
    std::uint64_t size;
    std::uint64_t mount = NoVolume;
};

Tree makeTree(const std::vector<Item>& items, const std::string& rootName = "/data") {
    Tree tree;
    tree.root = "/data";
    addNode(tree, NoNode, {.name = rootName, .isDir = true});
    for (const Item& s : items) {
        // A mount point holds no files; it is not walked.
        addNode(tree, s.parent, {.name = s.name, .isDir = s.isDir, .size = s.isDir ? 0 : s.size,
                                 .mountVolume = s.mount, .files = s.mount != NoVolume ? 0 : NewNode::AutoFiles});
    }
    return tree;
}

std::vector<NodeId> childIds(const Tree& tree, NodeId id) {
    const ChildRange range = nodeChildren(tree, id);
    return std::vector<NodeId>(range.begin(), range.end());
}

std::vector<std::string> childNames(const Tree& tree, NodeId id) {
    std::vector<std::string> names;
    for (NodeId c : nodeChildren(tree, id)) names.emplace_back(nodeName(tree, c));
    return names;
}

// Outside scan/ a tree's nodes are out of reach for the compiler itself: the
// storage is private and its one friend is not even defined here.
template <typename T>
concept NodeStorageReachable = requires(T& tree) { tree.nodes_; };
template <typename T>
concept StorageFriendDefined = requires { sizeof(T); };
static_assert(!NodeStorageReachable<Tree>);
static_assert(!StorageFriendDefined<detail::TreeStorage>);

TEST(SiblingOrder, MountsFirstThenSizeThenNameBytes) {
    Tree tree = makeTree({
        {0, "alpha", false, 10},
        {0, "Zeta", false, 10},      // capital letters are smaller bytes
        {0, "abcd", false, 10},
        {0, "abc", false, 10},       // a prefix goes first
        {0, "big", false, 500},
        {0, "mnt", true, 0, 3},      // a mount point of size 0 still leads
        {0, "\xD0\xAF", false, 10},  // bytes above 0x7F compare as unsigned
    });
    finalizeTree(tree);
    EXPECT_EQ(childNames(tree, 0),
              (std::vector<std::string>{"mnt", "big", "Zeta", "abc", "abcd", "alpha", "\xD0\xAF"}));
    EXPECT_TRUE(childBefore(tree, 2, 1));
    EXPECT_FALSE(childBefore(tree, 1, 2));
    EXPECT_FALSE(childBefore(tree, 1, 1));
}

// On "/" the kernel's mounts (/proc, /sys, /dev, /run) must not stand above
// the real folders: only mounts of disks and shares lead; the others take
// their place by size, in small folders and in large ones (keyed sort) alike.
TEST(SiblingOrder, OnlyMountsOfRealStorageLead) {
    for (const int filler : {0, 100}) {
        std::vector<Item> items = {
            {0, "proc", true, 0, 0},  // volume 0: proc
            {0, "home", true, 0, 1},  // volume 1: a disk
            {0, "usr", false, 4000},
            {0, "run", true, 0, 2},   // volume 2: tmpfs on /run
            {0, "net", true, 0, 3},   // volume 3: an NFS share
            {0, "lost", true, 0, 9},  // no such volume: kept where mounts stand
        };
        for (int i = 0; i < filler; ++i) items.push_back({0, std::to_string(1000 + i) + ".f", false, 5});
        Tree tree = makeTree(items, "/");
        auto volume = [](std::string root, std::string source, std::string type) {
            VolumeInfo v;
            v.root = std::move(root);
            v.source = std::move(source);
            v.fsType = std::move(type);
            return v;
        };
        tree.volumes = {volume("/proc", "proc", "proc"), volume("/home", "/dev/sdb1", "ext4"),
                        volume("/run", "tmpfs", "tmpfs"), volume("/net", "server:/export", "nfs4")};
        finalizeTree(tree);
        const auto names = childNames(tree, 0);
        ASSERT_EQ(names.size(), items.size()) << filler;
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
                  (std::vector<std::string>{"home", "lost", "net", "usr"})) << filler;
        EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"proc", "run"}))
            << filler;
        // The measure switch sorts again and keeps the rule (here every size is 0 in it).
        setSizeMode(tree, SizeMode::Apparent);
        const auto again = childNames(tree, 0);
        EXPECT_EQ(std::vector<std::string>(again.begin(), again.begin() + 3),
                  (std::vector<std::string>{"home", "lost", "net"})) << filler;
    }
}

TEST(FinalizeTree, SumsSubtreesAndOrdersEveryLevel) {
    Tree tree = makeTree({
        {0, "docs", true, 0},     // 1
        {1, "a.txt", false, 5},   // 2
        {1, "sub", true, 0},      // 3
        {3, "b.bin", false, 100}, // 4
        {3, "c.bin", false, 7},   // 5
        {0, "empty", true, 0},    // 6
        {0, "top.iso", false, 50},// 7
        {0, "mnt", true, 0, 0},   // 8
    });
    finalizeTree(tree);
    EXPECT_EQ(nodeSize(tree, 3), 107u);
    EXPECT_EQ(nodeFiles(tree, 3), 2u);
    EXPECT_EQ(nodeSize(tree, 1), 112u);
    EXPECT_EQ(nodeFiles(tree, 1), 3u);
    EXPECT_EQ(nodeSize(tree, 6), 0u);
    EXPECT_EQ(nodeSize(tree, 0), 162u);
    EXPECT_EQ(nodeFiles(tree, 0), 4u);
    EXPECT_EQ(childNames(tree, 0), (std::vector<std::string>{"mnt", "docs", "top.iso", "empty"}));
    EXPECT_EQ(childNames(tree, 1), (std::vector<std::string>{"sub", "a.txt"}));
    EXPECT_EQ(childNames(tree, 3), (std::vector<std::string>{"b.bin", "c.bin"}));
}

// Large folders are sorted on compact keys; the order must be childBefore's
// exactly, including names that share their first eight bytes, names that are
// prefixes of others, bytes above 0x7F and mount points.
TEST(FinalizeTree, LargeFoldersKeepTheSiblingOrder) {
    std::vector<Item> items;
    std::uint64_t seed = 42;
    auto next = [&seed] { return seed = seed * 6364136223846793005u + 1442695040888963407u; };
    const std::vector<std::string> stems = {"abcdefgh", "abcdefg", "abcdefghij", "\xff\xfe", "Zeta", "", "a"};
    for (int i = 0; i < 500; ++i) {
        std::string name = stems[next() % stems.size()];
        name.append(std::to_string(next() % 50));
        if (i % 3 == 0) name.push_back('\x80');
        name.push_back('#');
        name.append(std::to_string(i));  // sibling names are distinct
        const std::uint64_t sizes[] = {0, 7, 7, 4096, std::numeric_limits<std::uint64_t>::max()};
        items.push_back({0, name, false, sizes[next() % 5], i % 97 == 0 ? std::uint64_t(0) : NoVolume});
    }
    for (Item& item : items)
        if (item.mount != NoVolume) item.size = 0;
    Tree tree = makeTree(items);
    std::vector<NodeId> expected = childIds(tree, 0);
    std::sort(expected.begin(), expected.end(), [&tree](NodeId a, NodeId b) { return childBefore(tree, a, b); });
    finalizeTree(tree);
    EXPECT_EQ(childIds(tree, 0), expected);
    // Two files of 2^64-1 bytes and more: the total holds at the maximum.
    EXPECT_EQ(nodeSize(tree, 0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(nodeFiles(tree, 0), 500u - 6u);  // mount points count no files

    const std::vector<NodeId> disk = childIds(tree, 0);
    setSizeMode(tree, SizeMode::Apparent);  // altSize is 0 everywhere: names decide
    std::vector<NodeId> byName = disk;
    std::sort(byName.begin(), byName.end(), [&tree](NodeId a, NodeId b) { return childBefore(tree, a, b); });
    EXPECT_EQ(childIds(tree, 0), byName);
}

TEST(NodePath, JoinsNamesBelowTheRoot) {
    Tree tree = makeTree({{0, "a b", true, 0}, {1, "c\nd", true, 0}, {2, "\xff.bin", false, 1}});
    EXPECT_EQ(nodePath(tree, 0), tree.root);
    EXPECT_EQ(nodePath(tree, NoNode), tree.root);
    EXPECT_EQ(nodePath(tree, 3).native(), "/data/a b/c\nd/\xff.bin");

    Tree slash = makeTree({{0, "a b", true, 0}}, "/");
    slash.root = "/";
    EXPECT_EQ(nodePath(slash, 1).native(), "/a b");
}

// Names go into the arena with their bytes unchanged, whatever they hold and
// however long; a copy of a tree shares its names but adds its own apart.
TEST(NameArena, KeepsEveryNameWholeAndCopiesApart) {
    const std::vector<std::string> names = {
        "", std::string("nul\0inside", 10), "\xff\xfe", std::string(127, 'a'), std::string(128, 'b'),
        std::string(16383, 'c'), std::string(16384, 'd'), std::string(3 << 20, 'e'),  // longer than a chunk
        "after the long one"};
    Tree tree;
    addNode(tree, NoNode, {.name = "/r", .isDir = true});
    for (int round = 0; round < 3; ++round)  // enough to fill more than one chunk
        for (const std::string& name : names) addNode(tree, 0, {.name = name});
    for (std::size_t i = 1; i < nodeCount(tree); ++i)
        EXPECT_EQ(std::string(nodeName(tree, static_cast<NodeId>(i))), names[(i - 1) % names.size()]) << i;
    EXPECT_GT(tree.names->bytes(), std::size_t(9) << 20);

    Tree copy = tree;
    const NodeId mine = addNode(copy, 0, {.name = "copy"});
    const NodeId theirs = addNode(tree, 0, {.name = "original"});
    EXPECT_EQ(nodeName(copy, mine), "copy");
    EXPECT_EQ(nodeName(tree, theirs), "original");
    EXPECT_EQ(nodeName(copy, 1), "");
    finalizeTree(copy);
    EXPECT_EQ(nodeChildren(copy, 0).size(), names.size() * 3 + 1);
    EXPECT_EQ(nodeName(copy, mine), "copy");
}

TEST(ScanProgress, ResetClearsCountersAndSnapshot) {
    ScanProgress progress;
    progress.stopRequested = true;
    progress.files = 3;
    progress.bytes = 30;
    progress.folders = 2;
    ScanSnapshot published;
    published.root = "/x";
    published.entries.push_back(RootEntry{"a", 1, 1, true, ScanStatus::Scanning});
    published.files = 3;
    published.valid = true;
    progress.publish(std::move(published));
    ScanSnapshot copy = progress.takeSnapshot();
    EXPECT_TRUE(copy.valid);
    EXPECT_EQ(copy.root, "/x");
    ASSERT_EQ(copy.entries.size(), 1u);
    EXPECT_EQ(copy.entries[0].status, ScanStatus::Scanning);

    progress.reset();
    EXPECT_FALSE(progress.stopRequested);
    EXPECT_EQ(progress.files, 0u);
    EXPECT_EQ(progress.bytes, 0u);
    EXPECT_EQ(progress.folders, 0u);
    copy = progress.takeSnapshot();
    EXPECT_FALSE(copy.valid);
    EXPECT_TRUE(copy.entries.empty());
    EXPECT_EQ(copy.files, 0u);
    EXPECT_TRUE(copy.root.empty());
}

}  // namespace
}  // namespace dunmere
