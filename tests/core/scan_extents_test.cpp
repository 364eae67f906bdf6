// Copy-on-write file systems made in loop images: btrfs subvolumes walked as
// folders, and the extent pass's figures against the tools that know them
// (compsize, btrfs filesystem du, filefrag, df). Needs root and loop devices;
// skips with a message where they are missing.
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sched.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "platform/extent_ioctl.h"
#include "scan/extents.h"
#include "scan/scan_file.h"
#include "cow_support.h"

namespace dunmere {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

ExtentFigures extentsOf(const Tree& tree, bool compressedOnDisk = true, std::size_t limit = ExtentOptions{}.extentLimit) {
    ExtentProgress progress;
    ExtentOptions options;
    options.compressedOnDisk = compressedOnDisk;
    options.extentLimit = limit;
    options.workers = 2;
    return readExtentFigures(tree, progress, options);
}

// `btrfs filesystem du -s --raw`: total, exclusive, set shared.
std::vector<std::uint64_t> btrfsDu(const std::string& path) {
    const std::string out = runProgram({"btrfs", "filesystem", "du", "-s", "--raw", path});
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // the heading
    std::getline(lines, line);
    std::vector<std::uint64_t> n = numbersIn(line);
    n.resize(3);
    return n;
}

// The btrfs image of the copy-on-write cases: compressed text, random data
// and its clone, a clone overwritten in part, a sparse file, a tiny (inline)
// file, a hard link, and a subvolume with a read-only snapshot of it.
class BtrfsImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!toolThere("btrfs")) GTEST_SKIP() << "btrfs-progs missing (scripts/deps installs it)";
        const std::string why = image_.make("btrfs", 300 * MiB, {"-q", "-f"}, "compress=zstd");
        if (!why.empty()) GTEST_SKIP() << "no btrfs image: " << why;
        writeBytes(at("text.txt"), 8 * MiB, false);
        writeBytes(at("rand.bin"), 4 * MiB, true, 1);
        ASSERT_TRUE(cloneFile(at("rand.bin"), at("rand-clone.bin")));
        fs::create_directories(at("dir"));
        writeBytes(at("dir/part.bin"), 4 * MiB, true, 2);
        ASSERT_TRUE(cloneFile(at("dir/part.bin"), at("dir/part-clone.bin")));
        overwrite(at("dir/part-clone.bin"), MiB, MiB);
        writeBytes(at("dir/sparse.bin"), MiB, true, 3);
        fs::resize_file(at("dir/sparse.bin"), 16 * MiB);
        writeBytes(at("dir/tiny.txt"), 100, false);
        fs::create_hard_link(at("dir/part.bin"), at("dir/part-link.bin"));
        runProgram({"btrfs", "subvolume", "create", at("sub")});
        writeBytes(at("sub/r.bin"), 2 * MiB, true, 4);
        runProgram({"btrfs", "subvolume", "snapshot", "-r", at("sub"), at("snap")});
        ASSERT_TRUE(fs::exists(at("snap/r.bin"))) << "no snapshot made";
        dfUsed(image_.mount());
    }
    std::string at(const std::string& rel) const { return image_.at(rel); }
    LoopImage image_;
};

TEST_F(BtrfsImage, SubvolumesAndSnapshotsAreWalkedAsMarkedFolders) {
    Tree tree = scanQuietly(image_.mount());
    ASSERT_FALSE(tree.error);
    EXPECT_EQ(tree.separateMounts, 0u);
    const NodeId sub = nodeAt(tree, "sub"), snap = nodeAt(tree, "snap"), dir = nodeAt(tree, "dir");
    ASSERT_NE(sub, NoNode);
    ASSERT_NE(snap, NoNode);
    EXPECT_NE(nodeAt(tree, "snap/r.bin"), NoNode);
    EXPECT_EQ(nodeSubvolume(tree, sub), SubvolumePlain);
    EXPECT_EQ(nodeSubvolume(tree, snap), SubvolumeSnapshot | SubvolumeReadOnly);
    EXPECT_EQ(nodeSubvolume(tree, dir), 0);
    EXPECT_EQ(nodeSubvolume(tree, 0), 0);
    // du crosses into subvolumes too when not held to one device.
    EXPECT_EQ(diskSize(tree, 0), std::strtoull(runProgram({"du", "-sB1", image_.mount()}).c_str(), nullptr, 10));

    // A rescan of a folder inside a subvolume reaches it.
    ScanProgress progress;
    progress.reset();
    const Tree again = rescan(image_.mount(), at("snap"), progress);
    EXPECT_FALSE(again.error);
    EXPECT_EQ(nodeFiles(again, 0), 1u);
}

TEST_F(BtrfsImage, AMountInsideASubvolumeStaysAnotherFileSystem) {
    fs::create_directories(at("sub/mnt"));
    ASSERT_EQ(::mount("dunmere-test", at("sub/mnt").c_str(), "tmpfs", 0, "size=1m"), 0);
    writeBytes(at("sub/mnt/inside"), 4096, false);
    const Tree tree = scanQuietly(image_.mount());
    ::umount2(at("sub/mnt").c_str(), MNT_DETACH);
    EXPECT_EQ(tree.separateMounts, 1u);
    EXPECT_TRUE(isMountPoint(tree, nodeAt(tree, "sub/mnt")));
    EXPECT_EQ(nodeAt(tree, "sub/mnt/inside"), NoNode);
}

TEST_F(BtrfsImage, FiguresMatchCompsizeAndBtrfsDu) {
    if (!toolThere("compsize")) GTEST_SKIP() << "compsize missing (package btrfs-compsize; scripts/deps installs it)";
    const Tree tree = scanQuietly(image_.mount());
    const ExtentFigures f = extentsOf(tree);
    ASSERT_TRUE(f.ran);
    ASSERT_TRUE(f.known(0)) << f.unknownFiles << " files not known";
    EXPECT_TRUE(f.freedExact);
    EXPECT_TRUE(f.compressedOnDisk);

    // compsize: disk usage, uncompressed, referenced; its zstd row's referenced is what is compressed.
    const std::string compsize = runProgram({"compsize", "-b", image_.mount()});
    const std::vector<std::uint64_t> total = numbersIn(lineStarting(compsize, "TOTAL"));
    const std::vector<std::uint64_t> zstd = numbersIn(lineStarting(compsize, "zstd"));
    ASSERT_EQ(total.size(), 3u) << compsize;
    ASSERT_EQ(zstd.size(), 3u) << compsize;
    EXPECT_EQ(f.once[0], total[0]);
    // compsize counts a linked file at every name.
    EXPECT_EQ(f.referenced[0], total[2] - 4 * MiB);
    EXPECT_EQ(f.compressed[0], zstd[2]);
    EXPECT_LT(f.once[0], diskSize(tree, 0) / 2) << "the text compresses, the clones and the snapshot share";

    // btrfs filesystem du counts compressed data at its full length: the pass
    // does too when it does not read lengths on disk.
    const ExtentFigures plain = extentsOf(tree, false);
    ASSERT_TRUE(plain.known(0));
    // It leaves out data kept inline in the metadata (the tiny file's 100 bytes).
    for (const std::string rel : {"", "text.txt", "rand.bin", "rand-clone.bin", "dir", "dir/part-clone.bin",
                                  "dir/sparse.bin", "sub", "snap"}) {
        SCOPED_TRACE(rel);
        const NodeId id = rel.empty() ? 0 : nodeAt(tree, rel);
        ASSERT_NE(id, NoNode);
        const std::uint64_t inlined = rel.empty() || rel == "dir" ? 100 : 0;
        const std::vector<std::uint64_t> du = btrfsDu(rel.empty() ? image_.mount() : at(rel));
        EXPECT_EQ(plain.referenced[id], du[0] + inlined);
        EXPECT_EQ(plain.once[id], du[1] + du[2] + inlined) << "exclusive + set shared";
        EXPECT_EQ(plain.shared[id], du[0] - du[1]);
    }
    EXPECT_EQ(plain.referenced[nodeAt(tree, "dir/tiny.txt")], 100u);

    // What deleting frees: a clone beside its original nothing, a snapshot's
    // subvolume nothing, the part of a clone written over just that part.
    EXPECT_EQ(f.freed[nodeAt(tree, "rand-clone.bin")], 0u);
    EXPECT_EQ(f.freed[nodeAt(tree, "rand.bin")], 0u);
    EXPECT_EQ(f.freed[nodeAt(tree, "sub")], 0u);
    EXPECT_EQ(f.freed[nodeAt(tree, "dir/part-clone.bin")], MiB);
    EXPECT_EQ(f.freed[nodeAt(tree, "dir/sparse.bin")], MiB);
    EXPECT_EQ(f.once[nodeAt(tree, "dir/part-clone.bin")], 4 * MiB);
    EXPECT_EQ(f.once[nodeAt(tree, "dir")], 5 * MiB + f.once[nodeAt(tree, "dir/sparse.bin")] +
                                                f.once[nodeAt(tree, "dir/tiny.txt")]);
    EXPECT_EQ(f.freed[0], f.once[0]);
    EXPECT_EQ(f.referenced[nodeAt(tree, "dir/part-link.bin")] + f.referenced[nodeAt(tree, "dir/part.bin")], 4 * MiB)
        << "a linked file counts at one name";
}

TEST_F(BtrfsImage, DeletingFreesWhatThePassSays) {
    // df before and after deleting each item in turn, each against a fresh pass.
    for (const std::string rel : {"rand-clone.bin", "dir/part-clone.bin", "text.txt", "rand.bin"}) {
        SCOPED_TRACE(rel);
        const Tree tree = scanQuietly(image_.mount());
        const ExtentFigures f = extentsOf(tree);
        ASSERT_TRUE(f.known(0));
        const std::uint64_t freed = f.freed[nodeAt(tree, rel)];
        const std::uint64_t before = dfUsed(image_.mount());
        fs::remove(at(rel));
        const std::uint64_t after = dfUsed(image_.mount());
        const std::int64_t change = static_cast<std::int64_t>(before) - static_cast<std::int64_t>(after);
        // Metadata moves by a few of btrfs's 16 KiB nodes either way.
        EXPECT_NEAR(static_cast<double>(change), static_cast<double>(freed), 256.0 * 1024) << "freed=" << freed;
    }
}

TEST_F(BtrfsImage, ASubvolumeAloneGivesAtLeastFigures) {
    const Tree tree = scanQuietly(at("sub"));
    const ExtentFigures f = extentsOf(tree);
    ASSERT_TRUE(f.known(0));
    EXPECT_FALSE(f.freedExact) << "the snapshot outside the scan shares the data";
    EXPECT_EQ(f.freed[0], 0u);
    EXPECT_EQ(f.once[0], 2 * MiB);
}

TEST_F(BtrfsImage, TheSameFileSystemMountedAgainBelowGivesAtLeastFigures) {
    // The snapshot's data is also reached through a mount the walk leaves out.
    cow_fs::create_directories(at("dir/again"));
    ASSERT_EQ(::mount(at("snap").c_str(), at("dir/again").c_str(), nullptr, MS_BIND, nullptr), 0);
    const Tree tree = scanQuietly(image_.mount());
    const ExtentFigures f = extentsOf(tree);
    ::umount2(at("dir/again").c_str(), MNT_DETACH);
    EXPECT_TRUE(isMountPoint(tree, nodeAt(tree, "dir/again")));
    ASSERT_TRUE(f.known(0));
    EXPECT_FALSE(f.freedExact);
    EXPECT_EQ(f.freed[nodeAt(tree, "sub")], 0u);
}

TEST_F(BtrfsImage, FilesChangedSinceTheWalkAreNotKnown) {
    const Tree tree = scanQuietly(image_.mount());
    writeBytes(at("dir/grown"), 4096, true);
    // Each way a file can change between the walk and the pass.
    writeBytes(at("text.txt"), 9 * MiB, false);  // grew
    ASSERT_EQ(::truncate(at("rand.bin").c_str(), 1), 0);  // shrank
    fs::remove(at("rand-clone.bin"));
    fs::create_symlink("rand.bin", at("rand-clone.bin"));  // a link now
    fs::remove(at("dir/sparse.bin"));
    ASSERT_EQ(::mkfifo(at("dir/sparse.bin").c_str(), 0644), 0);  // a FIFO: must not block
    fs::remove(at("dir/tiny.txt"));
    ASSERT_EQ(::mknod(at("dir/tiny.txt").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);  // a device
    const ExtentFigures f = extentsOf(tree);
    EXPECT_TRUE(f.complete);
    EXPECT_EQ(f.unknownFiles, 5u);
    EXPECT_FALSE(f.known(0));
    EXPECT_FALSE(f.known(nodeAt(tree, "dir")));
    EXPECT_FALSE(f.known(nodeAt(tree, "text.txt")));
    EXPECT_TRUE(f.known(nodeAt(tree, "sub")));
    EXPECT_TRUE(f.known(nodeAt(tree, "dir/part.bin")));
}

TEST_F(BtrfsImage, StoppedPassKnowsNothing) {
    const Tree tree = scanQuietly(image_.mount());
    ExtentProgress progress;
    progress.stop.store(true);
    const ExtentFigures f = readExtentFigures(tree, progress);
    EXPECT_TRUE(f.ran);
    EXPECT_FALSE(f.complete);
    EXPECT_FALSE(f.known(0));
    EXPECT_FALSE(f.known(nodeAt(tree, "text.txt")));
}

TEST_F(BtrfsImage, FilesWithManyExtents) {
    // A block of data every other block: more extents than one call maps.
    const std::string holes = at("holes.bin");
    {
        const int fd = ::open(holes.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'h');
        for (int i = 0; i < 1500; ++i) {
            std::mt19937_64 gen(static_cast<std::uint64_t>(i));
            for (char& c : block) c = static_cast<char>(gen());
            ASSERT_EQ(::pwrite(fd, block.data(), block.size(), off_t(i) * 8192), 4096);
        }
        ::fsync(fd);
        ::close(fd);
    }
    const Tree tree = scanQuietly(image_.mount());
    const NodeId id = nodeAt(tree, "holes.bin");
    const ExtentFigures f = extentsOf(tree);
    ASSERT_TRUE(f.known(id));
    EXPECT_EQ(f.referenced[id], 1500u * 4096);
    // filefrag -v lists every extent FIEMAP gives, one line each.
    const std::string filefrag = runProgram({"filefrag", "-v", holes});
    std::size_t lines = 0;
    std::istringstream listing(filefrag);
    for (std::string line; std::getline(listing, line);) lines += line.find("..") != std::string::npos;
    EXPECT_EQ(lines, 1500u) << filefrag.substr(0, 400);

    const ExtentFigures capped = extentsOf(tree, true, 1000);
    EXPECT_FALSE(capped.known(id));
    EXPECT_TRUE(capped.known(nodeAt(tree, "text.txt")));
}

TEST_F(BtrfsImage, ScanFilesKeepFiguresAndMarks) {
    const Tree tree = scanQuietly(image_.mount());
    const ExtentFigures f = extentsOf(tree);
    ASSERT_TRUE(f.known(0));
    ScanFileWriteOptions options;
    options.extents = &f;
    const std::string bytes = scanFileBytes(tree, false, options);
    const ScanFileResult back = readScanBytes(bytes);
    ASSERT_TRUE(back.ok);
    const ExtentFigures& g = back.extents;
    ASSERT_TRUE(g.ran);
    EXPECT_EQ(g.freedExact, f.freedExact);
    EXPECT_EQ(g.compressedOnDisk, f.compressedOnDisk);
    // The same paths in both trees, with the same figures and marks.
    ASSERT_EQ(nodeCount(back.tree), nodeCount(tree));
    for (const std::string rel : {"", "text.txt", "rand-clone.bin", "dir", "dir/part-clone.bin", "dir/tiny.txt", "sub",
                                  "snap", "snap/r.bin"}) {
        SCOPED_TRACE(rel);
        const NodeId a = rel.empty() ? 0 : nodeAt(tree, rel), b = rel.empty() ? 0 : nodeAt(back.tree, rel);
        ASSERT_NE(b, NoNode);
        ASSERT_TRUE(g.known(b));
        EXPECT_EQ(g.referenced[b], f.referenced[a]);
        EXPECT_EQ(g.once[b], f.once[a]);
        EXPECT_EQ(g.freed[b], f.freed[a]);
        EXPECT_EQ(g.compressed[b], f.compressed[a]);
        EXPECT_EQ(g.shared[b], f.shared[a]);
        EXPECT_EQ(nodeSubvolume(back.tree, b), nodeSubvolume(tree, a));
    }
    // ncdu reads the file as its own, keys it does not know left aside.
    if (toolThere("ncdu")) {
        const std::string file = image_.mount() + "/../scan.json";
        Failure error;
        ASSERT_TRUE(writeScanFile(tree, file, error, options));
        const std::string out = file + ".ncdu";
        runProgram({"ncdu", "-f", file, "-o", out});
        const ScanFileResult again = readScanFile(out);
        ASSERT_TRUE(again.ok);
        EXPECT_EQ(diskSize(again.tree, 0), diskSize(tree, 0));
        EXPECT_FALSE(again.extents.ran);
    }
    // Figures of another tree are not written.
    const Tree other = scanQuietly(at("dir"));
    const ScanFileResult none = readScanBytes(scanFileBytes(other, false, options));
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.extents.ran);
}

// Extent keys from elsewhere: read as given where whole, else left out;
// never summed, so no value can wrap.
TEST(ExtentKeys, HostileValuesInScanFiles) {
    const std::string head = "[1,2,{},[{\"name\":\"/r\",\"cow_exact\":true,\"cow_ondisk\":false},";
    struct Case {
        const char* what;
        std::string entry;
        bool ok, known;
        std::uint8_t subvolume;
    } cases[] = {
        {"all five", R"({"name":"a","asize":1,"cow_referenced":5,"cow_once":4,"cow_freed":3,"cow_compressed":2,"cow_shared":1})", true, true, 0},
        {"the largest numbers",
         R"({"name":"a","cow_referenced":18446744073709551615,"cow_once":18446744073709551615,"cow_freed":18446744073709551615,"cow_compressed":0,"cow_shared":18446744073709551615})",
         true, true, 0},
        {"one missing", R"({"name":"a","cow_referenced":5,"cow_once":4,"cow_freed":3,"cow_compressed":2})", true, false, 0},
        {"null values", R"({"name":"a","cow_referenced":null,"cow_once":4,"cow_freed":3,"cow_compressed":2,"cow_shared":1})", true, false, 0},
        {"past 64 bits", R"({"name":"a","cow_referenced":18446744073709551616,"cow_once":4,"cow_freed":3,"cow_compressed":2,"cow_shared":1})", false, false, 0},
        {"a negative number", R"({"name":"a","cow_once":-4})", false, false, 0},
        {"a string", R"({"name":"a","cow_once":"4"})", false, false, 0},
        {"a snapshot folder", R"([{"name":"a","cow_subvolume":6}])", true, false, 6},
        {"unknown subvolume bits", R"([{"name":"a","cow_subvolume":255}])", true, false, 0},
        {"exactness not a truth value", R"({"name":"a","cow_exact":1})", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanFileResult r = readScanBytes(head + c.entry + "]");
        ASSERT_EQ(r.ok, c.ok);
        if (!c.ok) continue;
        const NodeId a = nodeAt(r.tree, "a");
        ASSERT_NE(a, NoNode);
        EXPECT_EQ(r.extents.known(a), c.known);
        EXPECT_FALSE(r.extents.known(0)) << "the root carried no figures";
        EXPECT_EQ(nodeSubvolume(r.tree, a), c.subvolume);
        if (c.known) {
            EXPECT_TRUE(r.extents.freedExact);
            EXPECT_FALSE(r.extents.compressedOnDisk);
        }
    }
}

// XFS shares data through reflinks only.
TEST(XfsImage, ReflinkFiguresMatchFilefragAndDf) {
    LoopImage image;
    const std::string why = image.make("xfs", 320 * MiB, {"-q", "-f", "-m", "reflink=1"}, "");
    if (!why.empty()) GTEST_SKIP() << "no XFS image: " << why;
    const std::uint64_t empty = dfUsed(image.mount());
    writeBytes(image.at("rand.bin"), 4 * MiB, true, 1);
    ASSERT_TRUE(cloneFile(image.at("rand.bin"), image.at("clone.bin")));
    writeBytes(image.at("part.bin"), 4 * MiB, true, 2);
    ASSERT_TRUE(cloneFile(image.at("part.bin"), image.at("part-clone.bin")));
    overwrite(image.at("part-clone.bin"), MiB, MiB);
    const std::uint64_t used = dfUsed(image.mount()) - empty;

    const Tree tree = scanQuietly(image.mount());
    const ExtentFigures f = extentsOf(tree);
    ASSERT_TRUE(f.known(0));
    EXPECT_TRUE(f.freedExact);
    EXPECT_EQ(f.once[0], 9 * MiB);
    EXPECT_NEAR(static_cast<double>(used), static_cast<double>(f.once[0]), 256.0 * 1024);
    EXPECT_EQ(f.referenced[0], 16 * MiB);
    EXPECT_EQ(f.freed[nodeAt(tree, "clone.bin")], 0u);
    EXPECT_EQ(f.freed[nodeAt(tree, "part-clone.bin")], MiB);
    EXPECT_EQ(f.freed[nodeAt(tree, "part.bin")], MiB) << "the two ends it still shares stay";
    EXPECT_EQ(f.compressed[0], 0u);

    // filefrag -v marks the shared extents; their blocks are what the pass calls shared.
    const std::string frag = runProgram({"filefrag", "-v", "-b1", image.at("part.bin")});
    std::uint64_t shared = 0;
    std::istringstream lines(frag);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("shared") == std::string::npos || line.find(':') == std::string::npos) continue;
        // ext: logical: physical: length: [expected:] flags
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, ':');) fields.push_back(part);
        if (fields.size() >= 5) shared += std::strtoull(fields[3].c_str(), nullptr, 10);
    }
    EXPECT_EQ(f.shared[nodeAt(tree, "part.bin")], shared) << frag;
    EXPECT_EQ(shared, 3 * MiB);
}

// File systems that share nothing keep the walk's figures: the pass never runs.
TEST(ExtentPass, NeverRunsWhereNothingIsShared) {
    LoopImage ext4;
    struct Case {
        std::string name, root;
    };
    std::vector<Case> cases;
    const std::string tmp = fs::temp_directory_path() / ("dunmere-cow-tmpfs-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    writeBytes(tmp + "/f", 8192, true);
    cases.push_back({"the temporary folder", tmp});
    if (ext4.make("ext4", 64 * MiB, {"-q", "-F"}, "").empty()) {
        writeBytes(ext4.at("f"), 8192, true);
        cases.push_back({"ext4", ext4.mount()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tree tree = scanQuietly(c.root);
        int fd = ::open(c.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool shares = mayShareExtents(fd);
        ::close(fd);
        if (shares) continue;  // the temporary folder may itself be on btrfs or XFS
        EXPECT_FALSE(extentsApply(tree));
        const ExtentFigures f = extentsOf(tree);
        EXPECT_FALSE(f.ran);
        EXPECT_TRUE(f.once.empty());
        EXPECT_FALSE(f.known(0));
    }
    fs::remove_all(tmp);
}

// Tree-search answers as btrfs gives them, and damaged ones.
TEST(ExtentPass, TreeSearchAnswers) {
    const auto put = [](std::string& out, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    // One item: search header (transid, objectid, offset, type, len), then the file-extent item.
    const auto item = [&](std::uint64_t ino, std::uint64_t offset, int compression, int type, std::uint64_t start,
                          std::uint64_t length, const std::string& inlined = {}) {
        std::string body;
        put(body, 7, 8);
        put(body, 131072, 8);
        put(body, compression, 1);
        put(body, 0, 3);
        put(body, type, 1);
        if (type == 0) {
            body += inlined;
        } else {
            put(body, start, 8);
            put(body, length, 8);
            put(body, 0, 8);
            put(body, 131072, 8);
        }
        std::string out;
        put(out, 7, 8);
        put(out, ino, 8);
        put(out, offset, 8);
        put(out, 108, 4);
        put(out, body.size(), 4);
        return out + body;
    };
    const std::string answer = item(257, 0, 3, 1, 30408704, 4096) + item(257, 131072, 0, 1, 30412800, 131072) +
                               item(257, 262144, 3, 1, 0, 0) + item(258, 300000, 3, 1, 50000000, 8192) +
                               item(257, 393216, 1, 0, 0, 0, "compressed inline bytes");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer.data());
    std::vector<CompressedExtent> out;
    std::uint64_t last = 0;
    ASSERT_TRUE(parseCompressedItems(bytes, answer.size(), 5, 257, out, last));
    // The uncompressed extent, the hole and the other inode's item are passed over.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].offset, 0u);
    EXPECT_EQ(out[0].diskStart, 30408704u);
    EXPECT_EQ(out[0].diskLength, 4096u);
    EXPECT_TRUE(out[1].inlineData);
    EXPECT_EQ(out[1].diskLength, 23u);
    EXPECT_EQ(last, 393216u);

    // More items claimed than the answer holds, or an item cut short: damaged.
    for (const std::size_t cut : {answer.size() - 1, std::size_t(20), std::size_t(0)}) {
        out.clear();
        EXPECT_FALSE(parseCompressedItems(bytes, cut, 5, 257, out, last)) << cut;
    }
    out.clear();
    EXPECT_FALSE(parseCompressedItems(bytes, answer.size(), 6, 257, out, last));
}

// FIEMAP refused: the reader says why and keeps nothing.
TEST(ExtentPass, RefusedMapsReportTheError) {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<Extent> extents;
    EXPECT_NE(readExtents(fd, extents, 100), 0);
    EXPECT_TRUE(extents.empty());
    std::vector<CompressedExtent> compressed;
    EXPECT_NE(readCompressedExtents(fd, 1, compressed), 0);
    EXPECT_FALSE(btrfsFsId(fd));
    ::close(fd);
}

}  // namespace
}  // namespace dunmere
