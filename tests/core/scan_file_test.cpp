/*
 * Tests for reading and writing scan files: byte-exact round trips of a hand-built tree, the exact
 * text the writer emits, how leniently the reader accepts ncdu-style input, what problem and
 * offset it reports on bad input, how it copes with zstd bombs and stop requests, and how files
 * are replaced on disk. Most tests build a tree with sampleTree, write it with scanFileBytes under
 * fixedTime and read it back with readScanBytes. The fixed timestamp and the extras passed to each
 * write are what make two writes comparable byte for byte.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scan/scan_file.h"
#include "scan/tree.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

namespace fs = std::filesystem;

// An ncdu-style header of major version 1, minor 2 and a metadata object; tests append the root
// folder's array and one closing ']' for the outer array. Its length also feeds the expected
// offset of the TooDeep case.
std::string fileHeader() { return "[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":1700000000},\n"; }

// Id of the node reached by a '/'-separated path below the root.
NodeId find(const Tree& tree, const std::string& path) {
    // Walks from the root (id 0) one component at a time, scanning every child for a name match.
    // For "docs/linked" that is docs (1), then linked (3). An empty path returns the root; a
    // missing component returns NoNode at once.
    NodeId at = 0;
    std::size_t start = 0;
    while (start < path.size()) {
        // With no further '/', find gives npos and the min takes the rest of the path as the last
        // component.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        NodeId next = NoNode;
        // If two children share a name, the last match wins.
        for (NodeId c : nodeChildren(tree, at))
            if (nodeName(tree, c) == part) next = c;
        if (next == NoNode) return NoNode;
        at = next;
        // Skipping past the '/' lets start reach or exceed the size after the last component,
        // which ends the loop.
        start = end + 1;
    }
    return at;
}

// A tree as a scan leaves it: leaf sizes, links resolved, finalised.
struct Built {
    // Built exactly as sampleTree leaves it: sizes at the leaves, hard links resolved, totals
    // finalised.
    Tree tree;
    // The link names and device numbers the writer needs for its "ino", "hlnkc" and "dev" fields.
    ScanFileExtras extras;
};

// rootName only renames node 0; tree.root stays "/srv/data", which is the path the writer falls
// back to when the name is empty.
Built sampleTree(const std::string& rootName = "/srv/data") {
    Built b;
    Tree& t = b.tree;
    t.root = "/srv/data";
    t.volume.root = "/srv/data";
    t.volume.device = "254:0";
    VolumeInfo usb;
    usb.root = "/srv/data/usb";
    usb.device = "8:17";
    t.volumes.push_back(usb);
    // Node ids follow the order of the add calls, as the trailing comments number them.
    auto add = [&t](NodeId parent, const std::string& name, bool dir, std::uint64_t disk, std::uint64_t apparent,
                    NewNode extra = {}) { return addNode(t, parent, name, dir, disk, apparent, extra); };
    // Both linked entries get this flag, and below the same device and inode, so resolveHardLinks
    // treats them as one file.
    const NewNode linked{.hardLink = true, .links = 2};
    add(NoNode, rootName, true, 4096, 4096);                                  // 0
    const NodeId docs = add(0, "docs", true, 4096, 4096);                     // 1
    add(docs, "report \"final\"\\v2.txt", false, 8192, 5000);                 // 2
    const NodeId a = add(docs, "linked", false, 4096, 100, linked);           // 3
    const NodeId other = add(0, "other", true, 4096, 4096);                   // 4
    const NodeId b2 = add(other, "linked-too", false, 4096, 100, linked);     // 5
    add(other, std::string("bad\xff\xfe\x7f\x01\ttab\nline"), false, 512, 3);  // 6: not UTF-8, control bytes
    add(0, "locked", true, 4096, 4096, {.readError = true});                  // 7
    t.errors = 1;
    // mountVolume 0 indexes t.volumes, so this node points at the usb volume pushed above, with no
    // sizes of its own.
    add(0, "usb", true, 0, 0, {.mountVolume = 0, .files = 0});                // 8
    t.separateMounts = 1;
    // A folder walked into even though extras give it its own device, unlike usb, which is a mount
    // point left out.
    const NodeId sub = add(other, "bind", true, 4096, 4096);                  // 9: another device, walked
    // 1u << 20 is 1048576 bytes on disk, with an apparent size 7 bytes smaller.
    add(sub, "\xD0\xAF.txt", false, 1u << 20, (1u << 20) - 7);                // 10
    // Both names share device 254:0 and inode 777; the round-trip test expects "docs/linked", the
    // smaller full path, to keep the size while "other/linked-too" drops to 0.
    for (NodeId id : {a, b2}) b.extras.linkNames.push_back(HardLinkName{makedev(254, 0), 777, id});
    // The writer emits this as "dev":45 on the bind folder, checked in the writer test.
    b.extras.devices.emplace_back(sub, makedev(0, 45));
    resolveHardLinks(t, b.extras.linkNames);
    finalizeTree(t);
    return b;
}

// Pinning the timestamp makes repeated writes identical. A null extras is allowed; the writer then
// omits inode fields.
ScanFileWriteOptions fixedTime(const ScanFileExtras* extras) {
    ScanFileWriteOptions o;
    o.timestamp = 1700000000;
    o.extras = extras;
    return o;
}

// Write, read and write again: the two texts must match, and the tree read back must keep totals,
// counters, names, mounts and errors.
TEST(ScanFileRoundTrip, SaveOpenSaveGivesTheSameBytesAndTheSameTree) {
    const Built b = sampleTree();
    const std::string first = scanFileBytes(b.tree, false, fixedTime(&b.extras));
    ASSERT_FALSE(first.empty());

    const ScanFileResult read = readScanBytes(first);
    ASSERT_TRUE(read.ok) << read.error;
    const Tree& t = read.tree;
    EXPECT_EQ(read.timestamp, 1700000000);
    EXPECT_EQ(read.progname, "dunmere");
    EXPECT_TRUE(read.hasDiskSizes);
    EXPECT_EQ(t.root, fs::path("/srv/data"));
    EXPECT_EQ(nodeCount(t), nodeCount(b.tree));
    EXPECT_EQ(diskSize(t, 0), diskSize(b.tree, 0));
    EXPECT_EQ(apparentSize(t, 0), apparentSize(b.tree, 0));
    EXPECT_EQ(nodeFiles(t, 0), nodeFiles(b.tree, 0));
    EXPECT_EQ(t.hardLinks, 1u);
    EXPECT_EQ(t.errors, 1u);
    EXPECT_EQ(t.separateMounts, 1u);
    // Four folders, because the unreadable locked folder and the usb mount point are not counted.
    EXPECT_EQ(read.folders, 4u);  // root, docs, other, bind: not the unreadable one, not the mount

    // The smallest full path keeps the linked file's size.
    EXPECT_EQ(diskSize(t, find(t, "docs/linked")), 4096u);
    EXPECT_EQ(diskSize(t, find(t, "other/linked-too")), 0u);
    EXPECT_TRUE(isHardLink(t, find(t, "other/linked-too")));
    // Names come back byte for byte.
    EXPECT_NE(find(t, std::string("other/bad\xff\xfe\x7f\x01\ttab\nline")), NoNode);
    EXPECT_NE(find(t, "docs/report \"final\"\\v2.txt"), NoNode);
    const NodeId usb = find(t, "usb");
    ASSERT_NE(usb, NoNode);
    ASSERT_LT(nodeMountVolume(t, usb), t.volumes.size());
    EXPECT_EQ(t.volumes[nodeMountVolume(t, usb)].root, "/srv/data/usb");
    EXPECT_EQ(t.volumes[nodeMountVolume(t, usb)].device, "8:17");
    // Mount points are ordered first among the root's children, even though usb was added after
    // docs and other.
    EXPECT_EQ(nodeChildren(t, 0).front(), usb);  // mount points lead
    EXPECT_TRUE(hasReadError(t, find(t, "locked")));
    EXPECT_EQ(t.volume.device, "254:0");

    // Writing with read.extras relies on the reader rebuilding the link names and devices, so the
    // "ino" and "dev" fields come back the same.
    const std::string second = scanFileBytes(t, false, fixedTime(&read.extras));
    EXPECT_EQ(first, second);

    // The compressed form carries the same text.
    const std::string packed = scanFileBytes(b.tree, true, fixedTime(&b.extras));
    const ScanFileResult unpacked = readScanBytes(packed);
    ASSERT_TRUE(unpacked.ok) << unpacked.error;
    EXPECT_TRUE(unpacked.compressed);
    EXPECT_EQ(scanFileBytes(unpacked.tree, false, fixedTime(&unpacked.extras)), first);
}

// Checks the writer's output text directly against ncdu's field names and order.
TEST(ScanFileWriter, WritesNamesAndFieldsAsNcduDoes) {
    const Built b = sampleTree();
    const std::string text = scanFileBytes(b.tree, false, fixedTime(&b.extras));
    EXPECT_EQ(text.rfind("[1,2,{\"progname\":\"dunmere\",\"progver\":\"", 0), 0u);
    // The root's dev 65024 is 254 × 256 + 0, from the tree's volume device "254:0".
    EXPECT_NE(text.find("\"timestamp\":1700000000},\n[{\"name\":\"/srv/data\",\"asize\":4096,\"dsize\":4096,\"dev\":65024}"),
              std::string::npos);
    // Quote and backslash in a name are backslash-escaped.
    EXPECT_NE(text.find("{\"name\":\"report \\\"final\\\"\\\\v2.txt\",\"asize\":5000,\"dsize\":8192}"), std::string::npos);
    // Bytes from 0x80 up are written as they are; control bytes and DEL escaped.
    EXPECT_NE(text.find(std::string("\"bad\xff\xfe\\u007f\\u0001\\ttab\\nline\"")), std::string::npos);
    // Every name of a linked file carries the file's sizes and its inode.
    EXPECT_NE(text.find("{\"name\":\"linked-too\",\"asize\":100,\"dsize\":4096,\"ino\":777,\"hlnkc\":true,\"nlink\":2}"),
              std::string::npos);
    // A mount point carries only its device, 2065 = 8 × 256 + 17 from "8:17", and the exclusion
    // "otherfs", with no sizes.
    EXPECT_NE(text.find("{\"name\":\"usb\",\"dev\":2065,\"excluded\":\"otherfs\"}"), std::string::npos);
    // An unreadable folder is still written as a folder, a one-element array, with read_error set.
    EXPECT_NE(text.find("[{\"name\":\"locked\",\"asize\":4096,\"dsize\":4096,\"read_error\":true}]"), std::string::npos);
    // The dev number 45 comes from makedev(0, 45) in extras; this test does not check sizes inside
    // the bind folder.
    EXPECT_NE(text.find("[{\"name\":\"bind\",\"asize\":4096,\"dsize\":4096,\"dev\":45}"), std::string::npos);
}

// With no extras the writer has no inode numbers, so no "hlnkc" appears, yet the totals read back
// must still count the linked file once.
TEST(ScanFileWriter, WithoutInodeNumbersLinkedFilesStayCountedOnce) {
    const Built b = sampleTree();
    const std::string text = scanFileBytes(b.tree, false, fixedTime(nullptr));
    EXPECT_EQ(text.find("hlnkc"), std::string::npos);
    const ScanFileResult read = readScanBytes(text);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(diskSize(read.tree, 0), diskSize(b.tree, 0));
    EXPECT_EQ(apparentSize(read.tree, 0), apparentSize(b.tree, 0));
}

// An empty root name is replaced by the tree's root path when written, so the reader sees
// "/srv/data" as node 0's name.
TEST(ScanFileWriter, ARootWithoutANameIsWrittenWithItsPath) {
    Built b = sampleTree("");
    const ScanFileResult read = readScanBytes(scanFileBytes(b.tree, false, fixedTime(nullptr)));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(nodeName(read.tree, 0), b.tree.root.native());
}

// An ncdu file with hard links across folders, link-like entries on another device, several kinds
// of exclusion, a non-regular file and an unreadable folder.
TEST(ScanFileReader, ReadsNcduFilesWithLinksExclusionsAndErrors) {
    const std::string text = fileHeader() +
        "[{\"name\":\"/tmp/t\",\"asize\":4096,\"dsize\":4096,\"dev\":65024},\n"
        "[{\"name\":\"z\",\"asize\":4096,\"dsize\":4096},\n"
        "{\"name\":\"b\",\"asize\":6,\"dsize\":4096,\"ino\":42,\"hlnkc\":true,\"nlink\":3}],\n"
        "{\"name\":\"a\",\"asize\":6,\"dsize\":4096,\"ino\":42,\"hlnkc\":true,\"nlink\":3},\n"
        "{\"name\":\"c\",\"asize\":6,\"dsize\":4096,\"dev\":7,\"ino\":42,\"hlnkc\":true,\"nlink\":3},\n"
        "{\"name\":\"sparse\",\"asize\":10485760},\n"
        "{\"name\":\"proc\",\"excluded\":\"kernfs\"},\n"
        "{\"name\":\"mnt\",\"asize\":4096,\"dev\":99,\"excluded\":\"othfs\"},\n"
        "{\"name\":\"home\",\"excluded\":\"otherfs\"},\n"
        "{\"name\":\"cache\",\"excluded\":\"pattern\"},\n"
        "{\"name\":\"fw\",\"excluded\":\"frmlnk\"},\n"
        "{\"name\":\"ln\",\"asize\":12,\"notreg\":true},\n"
        "[{\"name\":\"secret\",\"asize\":4096,\"dsize\":4096,\"read_error\":true}]]]";
    // The file is read in both size modes; the expectations below hold in either.
    for (SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
        const ScanFileResult r = readScanBytes(text, mode);
        ASSERT_TRUE(r.ok) << r.error;
        const Tree& t = r.tree;
        EXPECT_EQ(t.sizeMode, mode);
        // a and z/b share dev 65024 and inode 42: one file; c lies on device 7.
        EXPECT_EQ(t.hardLinks, 1u);
        // "a" and "z/b" share inode 42 on the root's device 65024; "a" is the smaller path, so it
        // keeps the 4096 bytes and "z/b" gets 0.
        EXPECT_EQ(diskSize(t, find(t, "a")), 4096u);
        EXPECT_EQ(diskSize(t, find(t, "z/b")), 0u);
        // c names device 7, so it is a separate file and keeps its own 4096 bytes.
        EXPECT_EQ(diskSize(t, find(t, "c")), 4096u);
        // Root, z, a, c and secret give 5 × 4096. sparse and ln have no dsize, and mnt's size is
        // not counted under a mount point.
        EXPECT_EQ(diskSize(t, 0), 4096u * 5);
        // Root, z and secret make 3 × 4096. Then a and c add 6 each, sparse adds 10485760 and ln
        // adds 12; b adds nothing as the second link and mnt's 4096 is dropped.
        EXPECT_EQ(apparentSize(t, 0), 4096u * 3 + 6 + 6 + 10485760 + 12);
        // proc, mnt and home are kept as separate mounts, while cache ("pattern") and fw
        // ("frmlnk") make up the two skipped entries; cache leaves no node behind.
        EXPECT_EQ(t.separateMounts, 3u);
        EXPECT_EQ(t.skipped, 2u);
        EXPECT_EQ(find(t, "cache"), NoNode);
        EXPECT_EQ(t.errors, 1u);
        // The five files are a, b, c, sparse and ln; z and secret are folders.
        EXPECT_EQ(nodeFiles(t, 0), 5u);
        ASSERT_EQ(r.extras.notRegular.size(), 1u);
        EXPECT_EQ(r.extras.notRegular[0], find(t, "ln"));
        const NodeId mnt = find(t, "mnt");
        EXPECT_EQ(diskSize(t, mnt), 0u);
        // A mount's volume root is built from the root name plus the entry name, and its device
        // "0:99" comes from dev 99.
        EXPECT_EQ(t.volumes[nodeMountVolume(t, mnt)].root, "/tmp/t/mnt");
        EXPECT_EQ(t.volumes[nodeMountVolume(t, mnt)].device, "0:99");
    }
}

// Whitespace around tokens, a minor version of 0, unknown keys with nested values (one holding "]"
// inside a string), null and false values and trailing garbage after the last ']' are all
// accepted.
TEST(ScanFileReader, AcceptsEscapesUnknownKeysAndTrailingData) {
    const std::string text = "  [ 1 , 0 , { \"progname\" : \"x\\/y\", \"extra\": [1, {\"a\": [true, null]}], \"timestamp\": -5 } ,"
        "[{\"name\":\"/r\",\"mtime\":1.5e3,\"uid\":{\"nested\":[\"]\"]}},"
        "{\"name\":\"\\u00e9\\ud83d\\ude00\\\\q\\\"\\b\\f\\n\\r\\t\",\"asize\":1},"
        "{\"name\":\"raw\xff\x01\",\"asize\":2,\"dsize\":null,\"hlnkc\":false}"
        "]] trailing garbage [[[";
    const ScanFileResult r = readScanBytes(text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.timestamp, -5);
    EXPECT_EQ(r.progname, "x/y");
    // No entry has a numeric dsize, so the file is read as having no disk sizes.
    EXPECT_FALSE(r.hasDiskSizes);
    // JSON escapes, surrogate pairs included, are decoded to UTF-8 bytes, while raw non-UTF-8
    // bytes in the other name are kept as they are.
    EXPECT_NE(find(r.tree, "\xC3\xA9\xF0\x9F\x98\x80\\q\"\b\f\n\r\t"), NoNode);
    EXPECT_NE(find(r.tree, "raw\xff\x01"), NoNode);
    // 1 + 2 from the two files; the root gives no asize.
    EXPECT_EQ(apparentSize(r.tree, 0), 3u);
}

// zstd data of `head`, `count` copies of `fill` and `tail`, compressed as it
// is made: a bomb of hundreds of megabytes takes a few kilobytes and no test
// ever holds its text.
std::string zstdFilled(const std::string& head, char fill, std::uint64_t count, const std::string& tail) {
    // Streams at level 1 in 1 MiB blocks, so filler of any length is compressed without ever being
    // held whole.
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
    std::string packed;
    std::vector<char> out(ZSTD_CStreamOutSize());
    auto feed = [&](std::string_view text, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{text.data(), text.size(), 0};
        for (;;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            // The return value is what is still to be flushed. With ZSTD_e_continue the loop ends
            // once the input is consumed; with ZSTD_e_end it loops until the frame is fully
            // flushed (0).
            const std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
            if (ZSTD_isError(left)) std::abort();
            packed.append(out.data(), o.pos);
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
        }
    };
    feed(head, ZSTD_e_continue);
    const std::string block(std::size_t(1) << 20, fill);
    // Each pass sends min(left, 1 MiB). 256 MiB takes 256 passes, and a count of 0 sends nothing,
    // leaving only head and tail.
    for (std::uint64_t left = count; left > 0; left -= std::min<std::uint64_t>(left, block.size()))
        feed(std::string_view(block).substr(0, std::min<std::uint64_t>(left, block.size())), ZSTD_e_continue);
    feed(tail, ZSTD_e_end);
    return packed;
}

// Each ",[{\"name\":\"d\"}" opens a folder inside the last one. The leaf closes the innermost,
// Depth + 1 brackets close those folders and the root's array, and the final ']' closes the outer
// array.
TEST(ScanFileReader, NestingOneHundredThousandDeepNeedsNoCallStack) {
    constexpr int Depth = 100000;
    std::string text = fileHeader() + "[{\"name\":\"/d\"}";
    for (int i = 0; i < Depth; ++i) text += ",[{\"name\":\"d\"}";
    text += ",{\"name\":\"leaf\",\"asize\":5,\"dsize\":4096}";
    text.append(Depth + 1, ']');
    text += ']';
    const ScanFileResult r = readScanBytes(text);
    ASSERT_TRUE(r.ok) << r.error;
    // The root, Depth folders named d and the leaf.
    EXPECT_EQ(nodeCount(r.tree), static_cast<std::size_t>(Depth) + 2);
    EXPECT_EQ(diskSize(r.tree, 0), 4096u);
    // The d folders take ids 1 to Depth, so the leaf's parent is the last one, id Depth.
    EXPECT_EQ(nodeParent(r.tree, nodeCount(r.tree) - 1), static_cast<NodeId>(Depth));
    const std::string again = scanFileBytes(r.tree, false, fixedTime(&r.extras));
    EXPECT_TRUE(readScanBytes(again).ok);

    // Compressed, the text is a few kilobytes: far more entries than its size
    // suggests, so most of them go past the reservation.
    const std::string packed = zstdFilled(text, ' ', 0, "");
    ASSERT_LT(packed.size(), 20000u);
    const ScanFileResult p = readScanBytes(packed);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(scanFileBytes(p.tree, false, fixedTime(&p.extras)), again);
}

// Files and folders are counted into progress as entries are read, and a stop already requested
// makes the read fail at once.
TEST(ScanFileReader, CountsIntoProgressAndStopsWhenAsked) {
    const Built b = sampleTree();
    const std::string text = scanFileBytes(b.tree, false, fixedTime(&b.extras));
    ScanProgress progress;
    progress.reset();
    const ScanFileResult r = readScanBytes(text, SizeMode::Disk, &progress);
    ASSERT_TRUE(r.ok) << r.error;
    // Files 2, 3, 5, 6 and 10 of the sample tree.
    EXPECT_EQ(progress.files.load(), 5u);
    // Folders 0, 1, 4, 7 and 9; the usb mount point is not counted.
    EXPECT_EQ(progress.folders.load(), 5u);  // every folder entry, the unreadable one included
    progress.reset();
    progress.stopRequested.store(true);
    const ScanFileResult stopped = readScanBytes(text, SizeMode::Disk, &progress);
    EXPECT_FALSE(stopped.ok);
    // A failed read returns no partial tree.
    EXPECT_TRUE((nodeCount(stopped.tree) == 0));
    EXPECT_EQ(stopped.error.kind, FailureKind::Stopped) << stopped.error;
}

// A compressed scan file of a small tree, to damage.
std::string zstdOf(const std::string& text) {
    const ScanFileResult r = readScanBytes(text);
    return scanFileBytes(r.tree, true, fixedTime(&r.extras));
}

// Every damaged input must fail with an empty tree and an error; most cases also name the problem,
// and some name the byte offset.
TEST(ScanFileReader, RejectsBadInputWithThePlaceAndTheReason) {
    const std::string good = fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":1}]]";
    std::string packed = zstdOf(good);
    ASSERT_GT(packed.size(), 20u);
    std::string corrupt = packed;
    // Flipping bits in two bytes mid-frame damages the compressed data itself.
    corrupt[corrupt.size() / 2] ^= 0x5A;
    corrupt[corrupt.size() / 2 + 1] ^= 0x3C;
    const std::string hugeName = fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"" + std::string(100u << 20, 'x') + "\"}]]";

    struct Case {
        const char* what;
        std::string bytes;
        // Any problem is accepted when this is NoProblem, as for the two truncated zstd inputs.
        FileProblem problem;  // None: any
        std::int64_t offset;  // -1: not checked
    };
    // In "blank" the offset 3 is the end of the three whitespace bytes. In TooDeep the offset is
    // header + '[' + 17 bytes of {"name":"/r","x": + 1024, which is where the 1025th '[' starts.
    // "largest number" shows 2^64 - 1 is accepted for asize, while the 20-digit dsize fails.
    const std::vector<Case> cases = {
        {"empty", "", FileProblem::Empty, -1},
        {"blank", " \n\t", FileProblem::EndsEarly, 3},
        {"another kind", "\x89PNG\r\n\x1a\n", FileProblem::NotScanFile, 0},
        {"plain text", "hello", FileProblem::NotScanFile, 0},
        {"wrong major", "[2,0,{},[{\"name\":\"/r\"}]]", FileProblem::Version, 1},
        {"truncated", good.substr(0, good.size() - 10), FileProblem::EndsEarly, static_cast<std::int64_t>(good.size() - 10)},
        {"truncated header", "[1,2,{\"progname\":\"nc", FileProblem::EndsEarly, -1},
        {"number beyond 64 bits", fileHeader() + "[{\"name\":\"/r\",\"asize\":18446744073709551616}]]", FileProblem::Beyond64Bits, -1},
        {"largest number", fileHeader() + "[{\"name\":\"/r\",\"asize\":18446744073709551615,\"dsize\":99999999999999999999}]]",
         FileProblem::Beyond64Bits, -1},
        {"negative size", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"f\",\"dsize\":-4096}]]", FileProblem::Negative, -1},
        {"fraction", fileHeader() + "[{\"name\":\"/r\",\"asize\":1.5}]]", FileProblem::NotWhole, -1},
        {"name of 100 MB", hugeName, FileProblem::TooLong, -1},
        {"invalid escape", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"a\\qb\"}]]", FileProblem::BadEscape, -1},
        {"bad hex", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"a\\u12G4\"}]]", FileProblem::BadHexEscape, -1},
        {"lone surrogate", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"a\\ud800x\"}]]", FileProblem::HighSurrogate, -1},
        {"escaped NUL", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"a\\u0000b\"}]]", FileProblem::NulByte, -1},
        {"raw NUL", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"a" + std::string(1, '\0') + "b\"}]]", FileProblem::NulByte, -1},
        {"slash in a name", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"../etc\"}]]", FileProblem::InvalidName, -1},
        {"dot dot", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"..\"}]]", FileProblem::InvalidName, -1},
        {"a name twice", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"a\"},[{\"name\":\"a\"}]]]", FileProblem::NameTwice, -1},
        {"no name", fileHeader() + "[{\"name\":\"/r\"},{\"asize\":1}]]", FileProblem::NoName, -1},
        {"empty name", fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"\"}]]", FileProblem::EmptyName, -1},
        {"root is a file", fileHeader() + "{\"name\":\"/r\"}]", FileProblem::Expected, -1},
        {"missing comma", fileHeader() + "[{\"name\":\"/r\"}{\"name\":\"f\"}]]", FileProblem::Expected, -1},
        {"unbalanced unknown value", fileHeader() + "[{\"name\":\"/r\",\"x\":[}]]", FileProblem::Unbalanced, -1},
        {"unknown value nested too deep", fileHeader() + "[{\"name\":\"/r\",\"x\":" + std::string(1025, '[') + "1" +
                                              std::string(1025, ']') + "}]]",
         FileProblem::TooDeep, static_cast<std::int64_t>(fileHeader().size() + 1 + 17 + 1024)},
        {"contents in a mount", fileHeader() + "[{\"name\":\"/r\"},[{\"name\":\"m\",\"excluded\":\"otherfs\"},{\"name\":\"f\"}]]]",
         FileProblem::InExcluded, -1},
        {"corrupt zstd", corrupt, FileProblem::ZstdCorrupt, -1},
        {"truncated zstd", packed.substr(0, packed.size() - 6), FileProblem::NoProblem, -1},
        {"zstd magic only", packed.substr(0, 4), FileProblem::NoProblem, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanFileResult r = readScanBytes(c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE((nodeCount(r.tree) == 0));
        EXPECT_TRUE(r.error);
        if (c.problem != FileProblem::NoProblem) {
            EXPECT_EQ(r.error.problem, c.problem) << r.error;
        }
        if (c.offset >= 0) {
            // A checked offset also means the failure is classed as a damaged scan file.
            EXPECT_EQ(r.error.kind, FailureKind::ScanFileDamaged) << r.error;
            EXPECT_EQ(r.error.offset, static_cast<std::uint64_t>(c.offset)) << r.error;
        }
    }
}

// 1 MiB, also the refill bound the stop tests allow.
constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// The stop is requested before reading starts, so everything the reader takes in counts as read
// after the request.
TEST(ScanFileBombs, AStopIsHonouredInsideBlanksAndDeepValues) {
    // 256 MiB of text from a few kilobytes, where no entry ends for the
    // reader to look at the stop between: blanks before the root, and a run of
    // '[' in a value it skips.
    struct Case {
        const char* what;
        std::string head;
        char fill;
    };
    const Case cases[] = {
        {"blanks", fileHeader(), ' '},
        {"deep value", fileHeader() + "[{\"name\":\"/r\",\"x\":", '['},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tail completes a valid file, so the stop is the only reason for the read to fail.
        const std::string bomb = zstdFilled(c.head, c.fill, 256 * MiB, "[{\"name\":\"/r\"}]]");
        ASSERT_LT(bomb.size(), 64u << 10);
        ScanProgress progress;
        progress.reset();
        progress.stopRequested.store(true);
        const ScanFileResult r = readScanBytes(bomb, SizeMode::Disk, &progress);
        EXPECT_FALSE(r.ok);
        // Text read after the stop was asked for: at most one refill.
        EXPECT_LE(r.error.offset, MiB) << r.error;
    }
}

// Four kinds of filler where the reader spends a long time without finishing an entry; each must
// notice a stop request made while bytes are still arriving.
TEST(ScanFileBombs, AStopArrivingMidStreamEndsTheReadingSoon) {
    // A writer feeds the reader through a socket and asks for the stop once
    // 4 MiB of filler are out; what it can still send after that is what the
    // reader took in after the request (plus the socket's buffers).
    const std::string entries = fileHeader() + "[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":1},";
    struct Case {
        const char* what;
        std::string head;
        char fill;
    };
    const Case cases[] = {
        {"blanks between entries", entries, ' '},
        {"blanks inside a skipped value", entries + "{\"name\":\"b\",\"x\":[", ' '},
        {"deep value", entries + "{\"name\":\"b\",\"x\":", '['},
        {"long skipped string", entries + "{\"name\":\"b\",\"x\":\"", 's'},
    };
    // Filler is sent until 96 MiB at most; the stop is requested once 4 MiB have gone out.
    constexpr std::uint64_t StopAt = 4 * MiB, GiveUpAt = 96 * MiB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ScanProgress progress;
        progress.reset();
        std::uint64_t afterStop = 0;
        // The writer thread sends the head, then 64 KiB blocks of filler, and sets stopRequested
        // itself once StopAt is reached.
        std::thread writer([&] {
            auto send = [&](std::string_view bytes) {
                while (!bytes.empty()) {
                    const ssize_t sent = ::send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
                    if (sent < 0 && errno == EINTR) continue;
                    // After readScanFd returns, fds[0] is closed and send fails; MSG_NOSIGNAL
                    // turns that into an error return instead of SIGPIPE, which ends the writer.
                    if (sent <= 0) return false;  // the reader has gone
                    // Only bytes the socket accepted after the request count, so afterStop bounds
                    // what the reader could have taken in after it.
                    if (progress.stopRequested.load()) afterStop += static_cast<std::uint64_t>(sent);
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                }
                return true;
            };
            const std::string block(64 << 10, c.fill);
            bool open = send(c.head);
            for (std::uint64_t sent = 0; open && sent < GiveUpAt; sent += block.size()) {
                if (sent >= StopAt) progress.stopRequested.store(true);
                open = send(block);
            }
            ::shutdown(fds[1], SHUT_WR);
        });
        const ScanFileResult r = readScanFd(fds[0], SizeMode::Disk, &progress);
        ::close(fds[0]);
        // The writer is joined before fds[1] is closed, since it still sends on that end.
        writer.join();
        ::close(fds[1]);
        EXPECT_FALSE(r.ok);
        // 16 MiB leaves room for socket buffers and one reader refill beyond the 4 MiB mark.
        EXPECT_LT(afterStop, 16 * MiB) << r.error;
    }
}

// A small file becomes 32 MiB of text; a tight allowance makes the expansion check fail, and
// maxRatio 0 disables it.
TEST(ScanFileBombs, TextBeyondTheExpansionBoundIsRefusedUnlessLifted) {
    // A good file with 32 MiB of blanks in it, a few kilobytes compressed.
    const std::string bomb = zstdFilled(fileHeader() + "[{\"name\":\"/r\"},", ' ', 32 * MiB,
                                        "{\"name\":\"f\",\"asize\":5}]]");
    ScanFileReadOptions tight;
    // Only 1 MiB of decompressed text is allowed beyond what the ratio gives.
    tight.ratioAllowance = MiB;
    ScanFileReadOptions lifted = tight;
    lifted.maxRatio = 0;

    const ScanFileResult refused = readScanBytes(bomb, SizeMode::Disk, nullptr, tight);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.problem, FileProblem::ZstdBomb) << refused.error;
    // 64 is the ratio the error reports; with the 1 MiB allowance, the offset where reading
    // stopped must be within 64 times the compressed size plus 2 MiB.
    EXPECT_EQ(refused.error.figure, 64u);
    EXPECT_EQ(refused.error.allowance, MiB);
    EXPECT_LE(refused.error.offset, 64 * bomb.size() + 2 * MiB) << refused.error;
    const ScanFileResult read = readScanBytes(bomb, SizeMode::Disk, nullptr, lifted);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(apparentSize(read.tree, 0), 5u);
    // The default bound leaves a gigabyte of room.
    EXPECT_TRUE(readScanBytes(bomb).ok);

    // From a pipe, the bound follows the compressed bytes read so far.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole compressed file goes into the pipe before reading, so the write cannot block with
    // no reader.
    ASSERT_LT(bomb.size(), 60000u);  // fits the pipe's buffer
    ASSERT_EQ(::write(fds[1], bomb.data(), bomb.size()), static_cast<ssize_t>(bomb.size()));
    ::close(fds[1]);
    const ScanFileResult piped = readScanFd(fds[0], SizeMode::Disk, nullptr, tight);
    ::close(fds[0]);
    EXPECT_FALSE(piped.ok);
    EXPECT_EQ(piped.error.problem, FileProblem::ZstdBomb) << piped.error;

    // Values nested up to the bound are still skipped.
    const std::string deep = fileHeader() + "[{\"name\":\"/r\",\"x\":" + std::string(1024, '[') +
                             std::string(1024, ']') + "}]]";
    // A value nested exactly 1024 deep is still skipped; the TooDeep case above fails at 1025.
    EXPECT_TRUE(readScanBytes(deep).ok);
}

// Each process gets its own temporary folder, emptied before and removed after each test.
class ScanFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dunmere-scanfile-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Sorted, so the comparisons do not depend on the order the directory lists its entries.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

// The name picks the format: ".zst" is written compressed, and an existing file is replaced whole.
TEST_F(ScanFileOnDisk, WritesPlainOrCompressedByNameAndReplacesAtomically) {
    const Built b = sampleTree();
    Failure error;
    const fs::path plain = dir_ / "scan.json";
    const fs::path packed = dir_ / "scan.json.zst";
    { std::ofstream(plain) << "old contents"; }
    ASSERT_TRUE(writeScanFile(b.tree, plain, error, fixedTime(&b.extras))) << error;
    ASSERT_TRUE(writeScanFile(b.tree, packed, error, fixedTime(&b.extras))) << error;
    // Only the two targets remain, so the writer leaves no temporary files behind.
    EXPECT_EQ(entries(), (std::vector<std::string>{"scan.json", "scan.json.zst"}));  // no temporary left

    const ScanFileResult p = readScanFile(plain);
    const ScanFileResult z = readScanFile(packed);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_TRUE(z.ok) << z.error;
    EXPECT_FALSE(p.compressed);
    EXPECT_TRUE(z.compressed);
    EXPECT_EQ(diskSize(z.tree, 0), diskSize(b.tree, 0));
    EXPECT_TRUE(looksLikeScanFile(plain));
    EXPECT_TRUE(looksLikeScanFile(packed));

    // Reading from a descriptor (a pipe, standard input) works the same.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string bytes = scanFileBytes(b.tree, true, fixedTime(&b.extras));
    ASSERT_LT(bytes.size(), 60000u);  // fits the pipe's buffer
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    const ScanFileResult piped = readScanFd(fds[0]);
    ::close(fds[0]);
    ASSERT_TRUE(piped.ok) << piped.error;
    EXPECT_EQ(diskSize(piped.tree, 0), diskSize(b.tree, 0));
}

// A folder, a FIFO and a symlink are never written through or replaced, and scanFileReplaceProblem
// reports the same problem writeScanFile does.
TEST_F(ScanFileOnDisk, NeverReplacesOrReadsWhatIsNotARegularFile) {
    const Built b = sampleTree();
    Failure error;
    const fs::path folder = dir_ / "folder";
    const fs::path fifo = dir_ / "fifo";
    const fs::path link = dir_ / "link";
    const fs::path other = dir_ / "other.txt";
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    { std::ofstream(other) << "just text\n"; }
    fs::create_symlink(other, link);

    for (const fs::path& p : {folder, fifo, link}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(writeScanFile(b.tree, p, error, fixedTime(&b.extras)));
        EXPECT_EQ(error.problem, FileProblem::TargetNotRegular) << error;
        EXPECT_EQ(error.path, p.native());
        EXPECT_EQ(scanFileReplaceProblem(p).problem, error.problem);
    }
    // A regular file and a path that does not exist both give no problem.
    EXPECT_FALSE(scanFileReplaceProblem(other));
    EXPECT_FALSE(scanFileReplaceProblem(dir_ / "missing"));
    EXPECT_TRUE(fs::is_directory(folder));
    // The symlink is still a symlink, so its target was not written through it.
    EXPECT_TRUE(fs::is_symlink(link));
    // A FIFO without a writer would block a plain open.
    EXPECT_FALSE(readScanFile(fifo).ok);
    EXPECT_FALSE(looksLikeScanFile(fifo));
    EXPECT_FALSE(looksLikeScanFile(folder));
    // A regular file of plain text is not taken for a scan file.
    EXPECT_FALSE(looksLikeScanFile(other));
    EXPECT_FALSE(looksLikeScanFile(dir_ / "missing"));
    EXPECT_FALSE(readScanFile(dir_ / "missing").ok);
    EXPECT_FALSE(writeScanFile(b.tree, dir_ / "missing-folder" / "x.json", error, fixedTime(&b.extras)));
    // An empty tree is refused, and no file is left behind, as the listing below checks.
    EXPECT_FALSE(writeScanFile(Tree{}, dir_ / "empty.json", error));
    EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "folder", "link", "other.txt"}));
}

// umask 022 is set first so new files get a known mode; the old mask is restored afterwards.
TEST_F(ScanFileOnDisk, ReplacingKeepsPermissionsAndGroupWhileANewFileFollowsTheUmask) {
    const Built b = sampleTree();
    Failure error;
    struct stat st {};
    const mode_t oldMask = ::umask(022);
    // Even a read-only 0444 file is replaced and keeps its mode.
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0444)}) {
        SCOPED_TRACE(mode);
        const fs::path file = dir_ / "scan.json.zst";
        { std::ofstream(file) << "old"; }
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(writeScanFile(b.tree, file, error, fixedTime(&b.extras))) << error;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_TRUE(readScanFile(file).ok);
    }
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        const fs::path file = dir_ / ("new-" + std::to_string(mask) + ".json");
        ::umask(mask);
        ASSERT_TRUE(writeScanFile(b.tree, file, error, fixedTime(&b.extras))) << error;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // 0666 with mask 022 gives 0644, and with mask 077 gives 0600.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << mask;
    }
    ::umask(oldMask);

    // Changing a file's group to 12345 needs root, so this part runs only as root.
    if (::geteuid() == 0) {
        // The group a file was shared with stays the one it is shared with.
        const fs::path shared = dir_ / "shared.json";
        { std::ofstream(shared) << "old"; }
        ASSERT_EQ(::chown(shared.c_str(), 0, 12345), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
        ASSERT_TRUE(writeScanFile(b.tree, shared, error, fixedTime(&b.extras))) << error;
        ASSERT_EQ(::stat(shared.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 12345u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// A root process may write anywhere, yet a file owned by another user is refused, its contents are
// kept and nothing is added to the folder.
TEST_F(ScanFileOnDisk, AnotherUsersFileIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const Built b = sampleTree();
    const fs::path file = dir_ / "theirs.json";
    { std::ofstream(file) << "theirs"; }
    ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
    Failure error;
    EXPECT_FALSE(writeScanFile(b.tree, file, error, fixedTime(&b.extras)));
    EXPECT_EQ(error.problem, FileProblem::TargetOtherUser) << error;
    EXPECT_EQ(scanFileReplaceProblem(file).problem, error.problem);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    EXPECT_EQ(entries(), std::vector<std::string>{"theirs.json"});
}

}  // namespace
}  // namespace dunmere
