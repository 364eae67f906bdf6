// Both size measures of a scan, hard links, folders' own sizes and failed
// folders, checked against GNU du run on the same tree.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "scan_test_support.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

using namespace testing_support;

class Sizes : public TempTree {
protected:
    // Everything that makes the two measures differ from a plain sum of file
    // sizes: holes, space reserved past the end, a file with three names, links,
    // a FIFO, and a folder whose own inode spans many blocks.
    void build() {
        dir("holes");
        file("holes/sparse", off_t(10) << 20);  // all holes: nothing on disk
        file("holes/dense", 5000, true);
        const int fd = ::open(at("holes/reserved").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        haveReserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
        ::close(fd);
        if (!haveReserved) ::unlink(at("holes/reserved").c_str());

        // Three names of one file in two folders. In byte order of full paths
        // "data-old/link-b" comes first ('-' is below '/'), though neither its
        // own name nor its folder's name is the smallest.
        dir("data");
        dir("data-old");
        file("data/link-a", 70000, true);
        ASSERT_EQ(::link(at("data/link-a").c_str(), at("data-old/link-b").c_str()), 0);
        ASSERT_EQ(::link(at("data/link-a").c_str(), at("data/link-c").c_str()), 0);

        ASSERT_EQ(::symlink("holes/dense-with-a-long-target-name", at("symlink").c_str()), 0);
        ASSERT_EQ(::mkfifo(at("data/fifo").c_str(), 0644), 0);

        dir("many");
        for (int i = 0; i < 2000; ++i) {
            const int f = ::open(at("many/entry-with-a-rather-long-name-" + std::to_string(i)).c_str(),
                                 O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(f, 0);
            ::close(f);
        }
    }

    bool haveReserved = false;
};

TEST_F(Sizes, RootTotalsMatchDuInBothMeasures) {
    build();
    struct stat many;
    ASSERT_EQ(::stat(at("many").c_str(), &many), 0);
    ASSERT_GT(many.st_blocks * 512, 4096) << "the big folder should span more than one block";

    const std::uint64_t duDisk = duTotal(top, false);
    const std::uint64_t duApparent = duTotal(top, true);
    ASSERT_GT(duDisk, 0u) << "du did not run";

    const Tree disk = run(top, SizeMode::Disk);
    ASSERT_FALSE(disk.error) << disk.error;
    EXPECT_EQ(disk.sizeMode, SizeMode::Disk);
    EXPECT_EQ(nodeSize(disk, 0), duDisk);
    EXPECT_EQ(diskSize(disk, 0), duDisk);
    EXPECT_EQ(apparentSize(disk, 0), duApparent);
    EXPECT_EQ(disk.errors, 0u);
    // Every name counts as a file, as find -type f counts them.
    EXPECT_EQ(nodeFiles(disk, 0), findCount(top, "f"));
    // Folders per du, file by file: "many" holds only empty files.
    EXPECT_EQ(nodeSize(disk, nodeAt(disk, "many")), std::uint64_t(many.st_blocks) * 512);
    EXPECT_EQ(nodeSize(disk, nodeAt(disk, "holes")), duTotal(at("holes"), false));
    EXPECT_EQ(diskSize(disk, nodeAt(disk, "holes/sparse")), 0u);
    EXPECT_EQ(apparentSize(disk, nodeAt(disk, "holes/sparse")), 10u << 20);
    if (haveReserved) {
        EXPECT_EQ(apparentSize(disk, nodeAt(disk, "holes/reserved")), 3u);
        EXPECT_GE(diskSize(disk, nodeAt(disk, "holes/reserved")), 1u << 20);
    }
    // The live count reaches the finished total; only extra link names differ.
    EXPECT_EQ(progress.bytes, nodeSize(disk, 0) + 2 * diskSize(disk, nodeAt(disk, "data-old/link-b")));

    const Tree apparent = run(top, SizeMode::Apparent);
    EXPECT_EQ(apparent.sizeMode, SizeMode::Apparent);
    EXPECT_EQ(nodeSize(apparent, 0), duApparent);
    EXPECT_EQ(diskSize(apparent, 0), duDisk);
    EXPECT_EQ(nodeSize(apparent, nodeAt(apparent, "holes")), duTotal(at("holes"), true));
}

TEST_F(Sizes, LinkedFileCountsOnceUnderItsSmallestPath) {
    build();
    for (SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
        const Tree tree = run(top, mode);
        EXPECT_EQ(tree.hardLinks, 2u);
        const NodeId keeper = nodeAt(tree, "data-old/link-b");
        ASSERT_NE(keeper, NoNode);
        EXPECT_EQ(apparentSize(tree, keeper), 70000u);
        EXPECT_GE(diskSize(tree, keeper), 70000u);
        for (const char* name : {"data/link-a", "data/link-c", "data-old/link-b"}) {
            const NodeId id = nodeAt(tree, name);
            ASSERT_NE(id, NoNode) << name;
            EXPECT_TRUE(isHardLink(tree, id)) << name;
            EXPECT_EQ(nodeLinks(tree, id), 3u) << name;
            EXPECT_EQ(nodeFiles(tree, id), 1u) << name;
            if (id != keeper) {
                EXPECT_EQ(nodeSize(tree, id), 0u) << name;
                EXPECT_EQ(nodeAltSize(tree, id), 0u) << name;
                // The name that shows nothing knows where the size went.
                EXPECT_EQ(hardLinkOwner(tree, id), keeper) << name;
            } else {
                EXPECT_EQ(hardLinkOwner(tree, id), NoNode);
            }
        }
        EXPECT_FALSE(isHardLink(tree, nodeAt(tree, "holes/dense")));
        EXPECT_EQ(hardLinkOwner(tree, nodeAt(tree, "holes/dense")), NoNode);
        EXPECT_EQ(hardLinkOwner(tree, NoNode), NoNode);
    }
}

TEST_F(Sizes, SwitchingTheMeasureReordersSiblings) {
    dir("d");
    file("d/sparse", off_t(10) << 20);
    file("d/dense", 8192, true);
    Tree tree = run(top, SizeMode::Disk);
    const NodeId d = nodeAt(tree, "d");
    const NodeId sparse = nodeAt(tree, "d/sparse"), dense = nodeAt(tree, "d/dense");
    ASSERT_EQ(childIds(tree, d), (std::vector<NodeId>{dense, sparse}));
    const std::uint64_t disk = diskSize(tree, 0), apparent = apparentSize(tree, 0);

    setSizeMode(tree, SizeMode::Apparent);
    EXPECT_EQ(childIds(tree, d), (std::vector<NodeId>{sparse, dense}));
    EXPECT_EQ(nodeSize(tree, 0), apparent);
    EXPECT_EQ(diskSize(tree, 0), disk);
    setSizeMode(tree, SizeMode::Disk);
    EXPECT_EQ(childIds(tree, d), (std::vector<NodeId>{dense, sparse}));
    EXPECT_EQ(nodeSize(tree, 0), disk);

    // A tree scanned for the apparent measure is the same tree switched.
    const Tree direct = run(top, SizeMode::Apparent);
    EXPECT_EQ(nodeSize(direct, 0), apparent);
    ASSERT_FALSE(nodeChildren(direct, 0).empty());
    EXPECT_EQ(nodeName(direct, nodeChildren(direct, 0)[0]), "d");
}

// Permissions do not hold for root: the unreadable cases run in a child that
// gave root up, which also runs du, so both see the same refusals.
TEST_F(Sizes, UnreadableFoldersAreMarkedAndStillMatchDu) {
    build();
    dir("locked");
    file("locked/secret", 10000, true);
    dir("noexec");
    file("noexec/f", 10, true);
    ::chmod(at("locked").c_str(), 0);
    ::chmod(at("noexec").c_str(), 0444);
    const std::string seen = inChild([&] {
        if (!dropToNobody()) return std::string("SKIP");
        ScanProgress progress;
        progress.reset();
        const std::vector<VolumeInfo> none;
        const Tree tree = scan(top, progress, {.volumes = &none});
        std::ostringstream out;
        out << "disk=" << (nodeSize(tree, 0) == duTotal(top, false))
            << " apparent=" << (apparentSize(tree, 0) == duTotal(top, true)) << " errors=" << tree.errors
            << " locked=" << hasReadError(tree, nodeAt(tree, "locked"))
            << " noexec=" << hasReadError(tree, nodeAt(tree, "noexec"))
            << " many=" << hasReadError(tree, nodeAt(tree, "many"));
        return out.str();
    });
    if (seen == "SKIP") GTEST_SKIP() << "cannot give up root to test permissions";
    EXPECT_EQ(seen, "disk=1 apparent=1 errors=2 locked=1 noexec=1 many=0");
}

}  // namespace
}  // namespace dunmere
