// Several walkers share one scan: whatever their number, the finished tree is
// the one a single walker gives, and a stop ends them all with a tree that
// holds together. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scan_test_support.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

using namespace testing_support;

// Spelled out instead of `"x" + std::to_string(i)`, which trips a false
// -Wrestrict warning in GCC 12.
std::string numbered(const char* prefix, std::uint64_t i) {
    std::string text(prefix);
    text.append(std::to_string(i));
    return text;
}

class ParallelWalk : public TempTree {
protected:
    // About 4000 entries in nested folders: files of many sizes (some sparse),
    // names that are not UTF-8, hard links within and across folders, links,
    // FIFOs, empty folders and one large folder.
    void makeGenerated() {
        std::mt19937_64 rng(12345);
        std::vector<std::string> folders{""};
        for (int i = 0; i < 300; ++i) {
            const std::string& parent = folders[rng() % folders.size()];
            std::string name = parent.empty() ? numbered("d", i) : parent + "/" + numbered("d", i);
            if (i % 37 == 0) name += "\xff\xfe";
            dir(name);
            folders.push_back(name);
        }
        std::vector<std::string> files;
        for (int i = 0; i < 3000; ++i) {
            const std::string& parent = folders[rng() % folders.size()];
            const std::string name = (parent.empty() ? "" : parent + "/") + numbered("f", i);
            const off_t size = static_cast<off_t>(rng() % 3 == 0 ? rng() % 200000 : rng() % 5000);
            file(name, size, i % 5 == 0);
            files.push_back(name);
        }
        for (int i = 0; i < 60; ++i) {
            const std::string& target = files[rng() % files.size()];
            const std::string& parent = folders[rng() % folders.size()];
            const std::string name = (parent.empty() ? "" : parent + "/") + numbered("hl", i);
            ASSERT_EQ(::link(at(target).c_str(), at(name).c_str()), 0) << name;
        }
        for (int i = 0; i < 40; ++i) {
            const std::string& parent = folders[rng() % folders.size()];
            const std::string name = (parent.empty() ? "" : parent + "/") + numbered("ln", i);
            ASSERT_EQ(::symlink("/", at(name).c_str()), 0);
        }
        ASSERT_EQ(::mkfifo(at(folders[5] + "/pipe").c_str(), 0644), 0);
        dir("large");
        for (int i = 0; i < 1500; ++i) file("large/" + numbered("x", i), i);
    }
};

TEST_F(ParallelWalk, AnyNumberOfWalkersGivesTheTreeOfOne) {
    makeGenerated();
    for (const SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
        const std::vector<std::string> one = treeDump(run(top, mode, DefaultMountTable, 1));
        ASSERT_GT(one.size(), 4000u);
        for (const unsigned workers : {2u, 3u, 8u}) {
            for (int round = 0; round < 3; ++round) {
                const Tree tree = run(top, mode, DefaultMountTable, workers);
                EXPECT_EQ(treeDump(tree), one) << workers << " walkers, round " << round;
                // The preview's last word agrees with the tree.
                const ScanSnapshot last = progress.takeSnapshot();
                EXPECT_EQ(last.files, nodeFiles(tree, 0));
                for (const RootEntry& e : last.entries) {
                    if (!e.isDir) continue;
                    EXPECT_EQ(e.status, ScanStatus::Complete) << e.name;
                }
            }
        }
    }
}

// A walk whose count follows the waits, steered by a test's idea of how much
// its walkers wait: `shares` is acted on call after call (the last repeats).
// Reports the most walkers it allowed and the count it ended with.
struct Steered {
    Tree tree;
    unsigned peak = 0;
    unsigned last = 0;
    unsigned changes = 0;
};

Steered steeredWalk(const std::string& root, SizeMode mode, std::vector<double> shares, ScanProgress& progress) {
    Steered out;
    std::size_t call = 0;
    ScanHooks hooks;
    hooks.waitShare = [&](double) { return shares[std::min(call++, shares.size() - 1)]; };
    hooks.walkersChanged = [&](unsigned walkers) {
        out.peak = std::max(out.peak, walkers);
        out.last = walkers;
        ++out.changes;
    };
    progress.reset();
    const std::vector<VolumeInfo> none;
    ScanOptions options;
    options.measure = mode;
    options.volumes = &none;
    options.hooks = &hooks;
    out.tree = scan(root, progress, options);
    return out;
}

// Walkers added while the walk runs, parked and woken again take over queues
// and chains half way; the tree is still the one a single walker gives.
TEST_F(ParallelWalk, AddedAndParkedWalkersGiveTheTreeOfOne) {
    raiseDescriptorLimit();  // a low soft limit would hold the count below the ceiling
    makeGenerated();
    const std::vector<std::string> one = treeDump(run(top, SizeMode::Disk, DefaultMountTable, 1));
    const struct {
        const char* name;
        std::vector<double> shares;
        bool reachesCeiling;
        bool endsWhereItStarted;
    } cases[] = {
        {"always waiting", {1.0}, true, false},
        {"waiting, then computing", {1.0, 1.0, 1.0, 1.0, 1.0, 0.0}, true, true},
        {"back and forth", {1.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.0}, false, false},
        {"never waiting", {0.0}, false, true},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            const Steered walk = steeredWalk(top, SizeMode::Disk, c.shares, progress);
            EXPECT_EQ(treeDump(walk.tree), one) << c.name << ", round " << round;
            if (c.reachesCeiling) {
                EXPECT_EQ(walk.peak, scanWorkerCeiling()) << c.name;
            }
            if (c.endsWhereItStarted) {
                EXPECT_TRUE(walk.changes == 0 || walk.last == defaultScanWorkers()) << c.name << ": " << walk.last;
            }
            if (c.shares == std::vector<double>{0.0}) {
                EXPECT_EQ(walk.changes, 0u) << "never waiting, yet the count changed";
            }
        }
    }
}

// A walked tree keeps no list of children: each folder's entries are one run
// of ids in sibling order, and a node's parent is found from the runs. The
// other measure needs a list, which goes again when the measure comes back.
TEST_F(ParallelWalk, WalkedTreeKeepsItsIdsAcrossMeasureSwitches) {
    makeGenerated();
    Tree tree = run(top, SizeMode::Disk, DefaultMountTable, 2);
    const std::vector<std::string> disk = treeDump(tree);
    const auto expectConsistent = [&tree](const char* when) {
        std::size_t reached = 1;
        for (NodeId id = 0; id < nodeCount(tree); ++id) {
            const ChildRange children = nodeChildren(tree, id);
            reached += children.size();
            for (std::size_t i = 0; i < children.size(); ++i) {
                ASSERT_EQ(nodeParent(tree, children[i]), id) << when;
                if (i > 0) {
                    ASSERT_TRUE(childBefore(tree, children[i - 1], children[i])) << when;
                }
            }
        }
        EXPECT_EQ(reached, nodeCount(tree)) << when;  // every node is some folder's child, once
        EXPECT_EQ(nodeParent(tree, 0), NoNode);
    };
    expectConsistent("disk");
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        const std::vector<NodeId> ids = childIds(tree, id);
        for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[0] + i);
    }
    EXPECT_TRUE(tree.order.empty());

    setSizeMode(tree, SizeMode::Apparent);
    expectConsistent("apparent");
    EXPECT_EQ(treeDump(tree), treeDump(run(top, SizeMode::Apparent, DefaultMountTable, 1)));
    setSizeMode(tree, SizeMode::Disk);
    expectConsistent("disk again");
    EXPECT_EQ(treeDump(tree), disk);
    EXPECT_TRUE(tree.order.empty());
}

// The hostile shapes the single walker is checked on, walked by several.
TEST_F(ParallelWalk, HostileShapesGiveTheTreeOfOne) {
    // A deep chain with side folders (deeper than PATH_MAX is the single walker's
    // hostile case; the way down is the same here), every byte in a name, a loop.
    std::string path = "deep";
    dir(path);
    for (int i = 0; i < 150; ++i) {
        path += "/" + std::string(20, static_cast<char>('a' + i % 26));
        dir(path);
        if (i % 10 == 0) file(path + "/side", i);
    }
    for (int c = 1; c < 256; ++c)  // every byte but '/' in a name
        if (c != '/') file(std::string("n") + static_cast<char>(c), c);
    ASSERT_EQ(::symlink("loop", at("loop").c_str()), 0);
    const std::vector<std::string> one = treeDump(run(top, SizeMode::Apparent, DefaultMountTable, 1));
    for (const unsigned workers : {2u, 4u})
        EXPECT_EQ(treeDump(run(top, SizeMode::Apparent, DefaultMountTable, workers)), one) << workers;
}

// finalizeTree shares the sorting of large trees among threads: the order of
// every folder is the one a single thread gives.
TEST(ParallelFinalize, SharedSortingGivesTheOrderOfOne) {
    const auto build = [] {
        std::mt19937_64 rng(99);
        Tree tree;
        addNode(tree, NoNode, {.name = "/r", .isDir = true});
        std::vector<NodeId> folders = {0};
        for (int i = 0; i < 200000; ++i) {
            const NodeId parent = folders[rng() % folders.size()];
            const bool dir = rng() % 8 == 0;
            const NodeId id = addNode(tree, parent, {.name = numbered(dir ? "d" : "f", rng() % 5000), .isDir = dir,
                                                     .size = rng() % 4 == 0 ? 4096 : rng() % 100000,
                                                     .altSize = rng() % 1000});
            if (dir) folders.push_back(id);
        }
        return tree;
    };
    Tree one = build();
    finalizeTree(one, 1);
    for (const unsigned threads : {2u, 4u}) {
        Tree shared = build();
        finalizeTree(shared, threads);
        ASSERT_EQ(nodeCount(shared), nodeCount(one));
        for (NodeId id = 0; id < nodeCount(one); ++id) {
            const ChildRange a = nodeChildren(one, id), b = nodeChildren(shared, id);
            ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << threads << " threads, node " << id;
            ASSERT_EQ(nodeSize(shared, id), nodeSize(one, id));
            ASSERT_EQ(nodeFiles(shared, id), nodeFiles(one, id));
        }
    }
}

// A stop ends every walker, parked ones too; what was listed forms a
// finalized tree.
TEST_F(ParallelWalk, StopEndsEveryWalkerWithATreeThatHoldsTogether) {
    makeGenerated();
    // 0: as many as the waits ask for, here grown to the ceiling and then
    // parked again.
    for (const unsigned workers : {2u, 4u, 0u}) {
        progress.reset();
        std::atomic<bool> done{false};
        Tree tree;
        std::atomic<int> weighed{0};
        ScanHooks hooks;
        hooks.waitShare = [&weighed](double) { return ++weighed < 6 ? 1.0 : 0.0; };
        std::thread walker([&] {
            const std::vector<VolumeInfo> none;
            ScanOptions options;
            options.volumes = &none;
            options.workers = workers;
            options.hooks = workers == 0 ? &hooks : nullptr;
            tree = scan(top, progress, options);
            done = true;
        });
        while (progress.files.load() < 200 && !done) std::this_thread::yield();
        progress.stopRequested = true;
        walker.join();
        if (!tree.cancelled) continue;  // it was quicker than the stop
        ASSERT_GT(nodeCount(tree), 0u);
        for (NodeId id = 0; id < nodeCount(tree); ++id) {
            const ChildRange children = nodeChildren(tree, id);
            std::uint64_t sum = 0, files = 0;
            for (std::size_t i = 0; i < children.size(); ++i) {
                EXPECT_EQ(nodeParent(tree, children[i]), id);
                if (i > 0) {
                    EXPECT_FALSE(childBefore(tree, children[i], children[i - 1]));
                }
                sum += nodeSize(tree, children[i]);
                files += nodeFiles(tree, children[i]);
            }
            EXPECT_GE(nodeSize(tree, id), sum);
            if (isFolder(tree, id)) {
                EXPECT_EQ(nodeFiles(tree, id), files);
            }
        }
    }
}

}  // namespace
}  // namespace dunmere
