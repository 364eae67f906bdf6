/*
 * Tests of the folder walker (`scan` and `rescan`), run on real trees built under a fresh
 * temporary folder for each test. The `Walk` fixture makes and removes that folder, and its
 * helpers create folders, sized files, symbolic links and a mountinfo-style table naming chosen
 * mount points. `run` resets the shared `ScanProgress` and scans in the apparent measure, so sizes
 * written with `ftruncate` are the sizes checked. `expectWellFormed` checks the structure every
 * finished tree must keep, while each test checks counts, order, names, errors, mounts and
 * progress snapshots against what it built. Permission cases run in a forked child that first
 * gives up root.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scan/scanner.h"
#include "scan/tree.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

namespace fs = std::filesystem;

using testing_support::removeAt;

// Each test gets its own canonical `top` folder. Helpers that fail with ASSERT only return from
// the helper, so the test goes on and reports later mismatches too.
class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place and creates the folder with mode 0700. realpath
        // turns a linked /tmp into the real path, so paths reported by the scan compare equal to
        // `top`. The chmod lets the unprivileged child of `scanAsNobody` enter it.
        char pattern[] = "/tmp/dunmere-walk-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        char* real = ::realpath(pattern, nullptr);
        top = real;
        ::free(real);
        ::chmod(top.c_str(), 0755);
    }
    // The table file sits beside `top`, not inside it, so it must be unlinked on its own. For
    // tests that wrote no table the unlink just fails with ENOENT.
    void TearDown() override {
        removeAt(AT_FDCWD, top.c_str());
        ::unlink((top + ".mountinfo").c_str());
    }

    // A mount table naming `points` (in this order, each mounted on the first),
    // written beside the fixture so that the walk does not see it.
    const char* mountTable(const std::vector<std::string>& points) {
        // Line i gets mount id 100+i, parent 1 for the first line and 100 for the rest, device
        // 0:(90+i), root "/", and source /dev/fake i. For example, {"/", X} gives "100 1 0:90 / /
        // rw,relatime - ext4 /dev/fake0 rw" and "101 100 0:91 / X ...".
        tableFile = top + ".mountinfo";
        std::string text;
        for (std::size_t i = 0; i < points.size(); ++i)
            text += std::to_string(100 + i) + " " + (i == 0 ? "1" : "100") + " 0:" + std::to_string(90 + i) + " / " +
                    points[i] + " rw,relatime - ext4 /dev/fake" + std::to_string(i) + " rw\n";
        const int fd = ::open(tableFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A failed open or a short write records a failure, but the path is still returned so the
        // test runs on and fails where it reads the table.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "mount table";
        ::close(fd);
        return tableFile.c_str();
    }

    std::string at(const std::string& rel) const { return top + "/" + rel; }
    void dir(const std::string& rel) { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }
    // ftruncate on the new empty file makes a file of that apparent size with no data written, a
    // hole, so large sizes cost no disk space.
    void file(const std::string& rel, off_t size) {
        const int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    // `target` is stored as given, so a relative target such as "top.iso" or ".." resolves from
    // the folder holding the link.
    void link(const std::string& target, const std::string& rel) {
        ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
    }

    // Apparent sizes, so that the file sizes the fixtures write are the sizes
    // the tree holds; the disk measure is checked against du elsewhere.
    Tree run(const fs::path& path, bool preview = true, const std::vector<VolumeInfo>& volumes = {},
             const char* mountTable = DefaultMountTable, unsigned workers = 0) {
        // The reset keeps counts from an earlier `run` in the same test from adding up. The
        // default empty `volumes` lives until the call returns, which covers the whole scan.
        progress.reset();
        progress.livePreview = preview;
        return scan(path, progress,
                    {.workers = workers, .measure = SizeMode::Apparent, .mountTable = mountTable, .volumes = &volumes});
    }

    std::string top;
    std::string tableFile;
    // This is shared with the tests, which read its counters and snapshot after `run` returns.
    ScanProgress progress;
};

// This is a linear search of one folder's children by exact byte name. It returns NoNode when
// nothing matches.
NodeId child(const Tree& tree, NodeId parent, const std::string& name) {
    for (NodeId c : nodeChildren(tree, parent))
        if (nodeName(tree, c) == name) return c;
    return NoNode;
}

// Bytes of the files below a node, without the folders' own sizes.
std::uint64_t fileBytes(const Tree& tree, NodeId id) {
    // Folders contribute only through their children. For example, docs holds a.txt 100, b.txt 300
    // and deep/c.bin 4096, which gives 4496 with no folder inode sizes.
    if (!isFolder(tree, id)) return nodeSize(tree, id);
    std::uint64_t sum = 0;
    for (NodeId c : nodeChildren(tree, id)) sum += fileBytes(tree, c);
    return sum;
}

// The names come back in the tree's child order, the order `childBefore` checks.
std::vector<std::string> childNames(const Tree& tree, NodeId id) {
    std::vector<std::string> names;
    for (NodeId c : nodeChildren(tree, id)) names.emplace_back(nodeName(tree, c));
    return names;
}

// Invariants every finished tree keeps, whatever was on the disk.
void expectWellFormed(const Tree& tree) {
    // ASSERT returns at once on an empty tree, so `seen` and node 0 are never indexed out of
    // range.
    ASSERT_FALSE((nodeCount(tree) == 0));
    EXPECT_EQ(nodeParent(tree, 0), NoNode);
    EXPECT_TRUE(isFolder(tree, 0));
    // This counts how often each id is listed as a child. Every id but the root must be listed
    // exactly once.
    std::vector<int> seen(nodeCount(tree), 0);
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        const NodeView node(tree, id);
        // A file starts from its own size and count. A folder starts from zero and gets its totals
        // only from its children.
        std::uint64_t size = node.isDir() ? 0 : node.size(), files = node.isDir() ? 0 : node.files();
        NodeId lowest = NoNode, highest = 0;
        for (std::size_t i = 0; i < node.children().size(); ++i) {
            const NodeId c = node.children()[i];
            ASSERT_LT(c, nodeCount(tree));
            EXPECT_EQ(nodeParent(tree, c), id);
            // Children always have larger ids than their parent, so a parent precedes its whole
            // subtree in id order.
            EXPECT_GT(c, id);
            ++seen[c];
            size += nodeSize(tree, c);
            files += nodeFiles(tree, c);
            lowest = std::min(lowest, c);
            highest = std::max(highest, c);
            if (i > 0) {
                EXPECT_TRUE(childBefore(tree, node.children()[i - 1], c));
            }
        }
        if (!node.children().empty()) {
            // Children occupy one unbroken block of ids. For example, children 4, 5 and 6 give 6 -
            // 4 + 1 = 3.
            EXPECT_EQ(highest - lowest + 1, node.children().size()) << "ids are consecutive";
        }
        if (node.isDir()) {
            // A folder adds its own inode (and unlisted entries) to its children.
            if (node.mountVolume() == NoVolume) {
                // The check is ≥ and not == because a folder's size adds its own inode. It is
                // skipped for mount points, which hold size 0.
                EXPECT_GE(node.size(), size);
            }
            // A folder's file count, unlike its size, must equal the sum of its children's counts
            // exactly.
            EXPECT_EQ(node.files(), files);
        }
        if (node.mountVolume() != NoVolume) {
            EXPECT_EQ(node.size(), 0u);
            EXPECT_TRUE(node.children().empty());
        }
        if (id != 0) {
            EXPECT_EQ(seen[id], 1);
        }
    }
}

// This is 9 nodes: the root, docs, a.txt, b.txt, deep, c.bin, empty, top.iso and zero. Files are
// 100+300+4096+1000+0 = 5496 bytes in 5 files across 4 folders (root, docs, deep, empty).
TEST_F(Walk, CountsFilesAndFoldersAndSkipsEverythingElse) {
    dir("docs");
    file("docs/a.txt", 100);
    file("docs/b.txt", 300);
    dir("docs/deep");
    file("docs/deep/c.bin", 4096);
    dir("empty");
    file("top.iso", 1000);
    file("zero", 0);
    link("top.iso", "link-to-file");
    link("docs", "link-to-folder");
    link("nowhere", "dangling");
    // The link points back at docs. Following it would loop forever, so it must be counted as
    // skipped like the other links.
    link("..", "docs/deep/loop");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    // Binding creates a socket node in the folder. It remains after close, so the walk meets it as
    // an entry.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", at("sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);

    const Tree tree = run(top);
    expectWellFormed(tree);
    EXPECT_FALSE(tree.error);
    EXPECT_EQ(tree.root, fs::path(top));
    EXPECT_EQ(nodeName(tree, 0), top);
    EXPECT_EQ(tree.errors, 0u);
    EXPECT_EQ(tree.skipped, 6u);  // four links, a FIFO and a socket
    EXPECT_FALSE(tree.cancelled);
    EXPECT_EQ(nodeCount(tree), 9u);
    EXPECT_EQ(nodeFiles(tree, 0), 5u);
    EXPECT_EQ(fileBytes(tree, 0), 5496u);
    const NodeId docs = child(tree, 0, "docs");
    EXPECT_EQ(childNames(tree, docs)[0], "deep");
    EXPECT_EQ(fileBytes(tree, docs), 4496u);
    EXPECT_EQ(nodeFiles(tree, docs), 3u);
    EXPECT_EQ(nodePath(tree, child(tree, docs, "deep")), fs::path(at("docs/deep")));

    EXPECT_EQ(progress.files, 5u);
    EXPECT_EQ(progress.bytes, nodeSize(tree, 0));  // with no hard links the live count is exact
    EXPECT_EQ(progress.folders, 4u);
    EXPECT_GT(tree.seconds, 0.0);
}

// Each of a, b and c holds one folder x. With 4 nodes in the first two levels, ids 4 to 6 are the
// three x folders.
TEST_F(Walk, SubfoldersAreWalkedLastListedFirst) {
    for (const char* name : {"a", "b", "c"}) {
        dir(name);
        dir(std::string(name) + "/x");
    }
    // One worker: the order of a shared walk depends on timing.
    const Tree tree = run(top, true, {}, DefaultMountTable, 1);
    expectWellFormed(tree);
    // The root's entries are ids 1-3; each folder's entries follow as one run
    // when it is listed, so the runs after them show the walk's order: the
    // last listed folder first. readdir sees the order the walk saw.
    std::vector<std::string> listed;
    // The root is listed again so that the expected order is the directory's own order, without
    // "." and "..".
    DIR* d = ::opendir(top.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) listed.emplace_back(e->d_name);
    ::closedir(d);
    ASSERT_EQ(listed.size(), 3u);
    // The first run after the root's entries belongs to the folder listed last.
    EXPECT_EQ(nodeName(tree, nodeParent(tree, 4)), listed[2]);
    EXPECT_EQ(nodeName(tree, nodeParent(tree, 5)), listed[1]);
    EXPECT_EQ(nodeName(tree, nodeParent(tree, 6)), listed[0]);
}

// The names hold a space, a newline, bytes that are not valid UTF-8 and Cyrillic letters. Running
// stat on each rebuilt path proves the stored bytes still reach the file.
TEST_F(Walk, NamesAreKeptAsBytes) {
    const std::vector<std::string> names = {"with space", "new\nline", "bad\xff\xfe utf8", "Ёж"};
    for (const auto& n : names) file(n, 7);
    dir("dir\xc3(");
    file("dir\xc3(/inner", 3);
    const Tree tree = run(top);
    expectWellFormed(tree);
    // The count is four names plus "inner" inside the oddly named folder.
    EXPECT_EQ(nodeFiles(tree, 0), 5u);
    for (const auto& n : names) {
        const NodeId id = child(tree, 0, n);
        ASSERT_NE(id, NoNode) << n;
        struct stat st;
        EXPECT_EQ(::stat(nodePath(tree, id).c_str(), &st), 0) << n;
    }
    const NodeId bad = child(tree, 0, "dir\xc3(");
    ASSERT_NE(bad, NoNode);
    EXPECT_EQ(nodeFiles(tree, bad), 1u);
}

TEST_F(Walk, SparseFileOfFiveGibibytes) {
    dir("big");
    // 5 << 30 is 5368709120 bytes. Written only by ftruncate, the file stays a hole, hence the
    // disk size below 1 MiB.
    file("big/sparse.img", off_t(5) << 30);
    const Tree tree = run(top);
    EXPECT_EQ(fileBytes(tree, 0), 5368709120u);
    EXPECT_EQ(apparentSize(tree, child(tree, child(tree, 0, "big"), "sparse.img")), 5368709120u);
    EXPECT_LT(diskSize(tree, child(tree, child(tree, 0, "big"), "sparse.img")), 1u << 20);
}

TEST_F(Walk, RootForms) {
    dir("empty");
    dir("full");
    file("full/f", 10);
    link("full", "link-root");

    const Tree empty = run(at("empty"));
    ASSERT_EQ(nodeCount(empty), 1u);
    EXPECT_EQ(fileBytes(empty, 0), 0u);
    EXPECT_EQ(nodeFiles(empty, 0), 0u);
    EXPECT_EQ(empty.errors, 0u);
    EXPECT_FALSE(empty.error);

    // Trailing slashes are dropped from the root's name.
    const Tree slashed = run(at("full") + "///");
    EXPECT_EQ(slashed.root.native(), at("full"));
    EXPECT_EQ(nodeName(slashed, 0), at("full"));
    EXPECT_EQ(nodeFiles(slashed, 0), 1u);

    const fs::path before = fs::current_path();
    // The relative path resolves against the current folder: from top/empty, "../empty/./../full/"
    // leads to top/full.
    fs::current_path(at("empty"));
    const Tree relative = run("../empty/./../full/");
    // The old folder is restored before the checks so later scans and teardown do not run from
    // inside the fixture.
    fs::current_path(before);
    EXPECT_EQ(relative.root.native(), at("full"));
    EXPECT_EQ(nodeFiles(relative, 0), 1u);

    // A root that is a link to a folder is followed; its name stays the link's.
    const Tree linked = run(at("link-root"));
    EXPECT_EQ(linked.root.native(), at("link-root"));
    EXPECT_EQ(fileBytes(linked, 0), 10u);
    EXPECT_EQ(linked.skipped, 0u);
}

TEST_F(Walk, RootThatCannotBeOpened) {
    file("plain", 5);
    // A missing path, a plain file and an empty string all fail the same way, and the path is
    // reported exactly as given.
    for (const std::string& given : {at("missing"), at("plain"), std::string("")}) {
        ScanProgress fresh;
        // A fresh progress per attempt shows that a failed open publishes no snapshot and counts
        // no folder.
        fresh.reset();
        const std::vector<VolumeInfo> none;
        const Tree tree = scan(given, fresh, {.volumes = &none});
        EXPECT_TRUE((nodeCount(tree) == 0)) << given;
        EXPECT_EQ(tree.error.kind, FailureKind::OpenFolder);
        EXPECT_EQ(tree.error.path, given);
        EXPECT_FALSE(fresh.takeSnapshot().valid);
        EXPECT_EQ(fresh.folders, 0u);
    }
}

// A folder walked again in place is reached from the walk's root without
// following links: one swapped for a link, removed or turned into a file
// since is reported as changed, and nothing is walked.
TEST_F(Walk, RescanInPlaceReachesItsFolderWithoutLinks) {
    dir("d");
    dir("d/sub");
    dir("d/sub/doc");
    file("d/sub/doc/f", 10);
    dir("elsewhere");
    dir("elsewhere/doc");
    file("elsewhere/doc/big", 5000);
    link("d", "root-link");
    const std::vector<VolumeInfo> none;
    // Each rescan gets its own progress, with options left at their defaults except the empty
    // volume list.
    auto rescanOf = [&](const std::string& root, const std::string& folder) {
        ScanProgress fresh;
        fresh.reset();
        ScanOptions options;
        options.volumes = &none;
        return rescan(root, folder, fresh, options);
    };
    // Unchanged, and through a root that is itself a link (as typed): walked.
    for (const std::string& root : {at("d"), at("root-link")}) {
        // The folder is named through the root as typed, so the root-link case passes a path that
        // itself starts with a link.
        const Tree same = rescanOf(root, root + "/sub/doc");
        EXPECT_FALSE(same.error) << root << ": " << same.error;
        EXPECT_EQ(nodeFiles(same, 0), 1u) << root;
    }
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"the folder a link", [&] {
             ::rename(at("d/sub/doc").c_str(), at("d/sub/doc.moved").c_str());
             link(at("elsewhere/doc"), "d/sub/doc");
         }},
        {"a folder on the way a link", [&] {
             ::rename(at("d/sub").c_str(), at("d/sub.moved").c_str());
             link(at("elsewhere"), "d/sub");
         }},
        {"removed", [&] { removeAt(AT_FDCWD, at("d/sub").c_str()); }},
        {"a file now", [&] {
             removeAt(AT_FDCWD, at("d/sub").c_str());
             dir("d/sub");
             file("d/sub/doc", 3);
         }},
    };
    for (const Case& c : cases) {
        // Every case starts from the unchanged d tree, because the previous case left it altered.
        removeAt(AT_FDCWD, at("d").c_str());
        dir("d");
        dir("d/sub");
        dir("d/sub/doc");
        file("d/sub/doc/f", 10);
        c.change();
        const Tree changed = rescanOf(at("d"), at("d/sub/doc"));
        EXPECT_EQ(changed.error.kind, FailureKind::FolderChanged) << c.what;
        EXPECT_EQ(changed.error.path, at("d/sub/doc")) << c.what;
        // A changed folder yields no nodes at all, not even a root.
        EXPECT_EQ(nodeCount(changed), 0u) << c.what;
    }
}

TEST_F(Walk, LivePreviewOffPublishesNothingButCounts) {
    dir("a");
    file("a/x", 11);
    file("y", 22);
    // With preview off no snapshot is published, but the counters still run. That gives 2 files in
    // 2 folders (root and a), with 11 + 22 = 33 bytes.
    const Tree tree = run(top, false);
    EXPECT_FALSE(progress.takeSnapshot().valid);
    EXPECT_EQ(progress.files, 2u);
    EXPECT_EQ(progress.bytes, nodeSize(tree, 0));
    EXPECT_EQ(progress.folders, 2u);
    EXPECT_EQ(fileBytes(tree, 0), 33u);
}

TEST_F(Walk, FinalSnapshotCarriesBranchesAndStatuses) {
    dir("music");
    file("music/song", 40);
    dir("music/album");
    file("music/album/track", 60);
    dir("mnt");
    file("mnt/hidden", 1000);
    file("loose", 5);
    // The table puts /tmp's volume at "/" and gives mnt a device of its own, so mnt is recorded
    // but not entered.
    const Tree tree = run(top, true, {}, mountTable({"/", at("mnt")}));
    EXPECT_FALSE(tree.warning);
    const ScanSnapshot snap = progress.takeSnapshot();
    ASSERT_TRUE(snap.valid);
    EXPECT_EQ(snap.root, tree.root);
    // The three files are song, track and loose. mnt/hidden is never reached.
    EXPECT_EQ(snap.files, 3u);
    EXPECT_EQ(snap.bytes, nodeSize(tree, 0));
    std::map<std::string, RootEntry> byName;
    for (const auto& e : snap.entries) byName[e.name] = e;
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName["music"].status, ScanStatus::Complete);
    EXPECT_EQ(byName["music"].size, nodeSize(tree, child(tree, 0, "music")));
    EXPECT_EQ(byName["music"].files, 2u);
    EXPECT_TRUE(byName["music"].isDir);
    EXPECT_EQ(byName["mnt"].status, ScanStatus::OtherFileSystem);
    EXPECT_EQ(byName["mnt"].files, 0u);
    // The root's loose files appear as one entry with an empty name, which is not a folder and
    // holds loose's 5 bytes.
    EXPECT_EQ(byName[""].status, ScanStatus::Complete);
    EXPECT_FALSE(byName[""].isDir);
    EXPECT_EQ(byName[""].size, 5u);
}

TEST_F(Walk, MountPointsOfOtherVolumesAreNotWalked) {
    dir("data");
    dir("data/disk");
    file("data/disk/on-other-volume", 1000);
    // String prefix matching against data/disk would wrongly treat this folder as mounted. Its 20
    // bytes must count.
    dir("data/disk2");               // shares a prefix with a mount point, is none
    file("data/disk2/own", 20);
    dir("mnt");
    file("mnt/x", 50);
    file("data/mounted-file", 70);   // a bind-mounted file is a mount point too
    file("a-large-file", 5000);
    // The root's own volume, two folders and a bind-mounted file; the
    // inventory passed in only describes them.
    std::vector<VolumeInfo> described(1);
    described[0].root = at("mnt");
    // The table gives mnt index 3, so its device is 0:90+3 = 0:93, matching this description to
    // tree.volumes[3].
    described[0].device = "0:93";
    described[0].model = "described";
    described[0].fsType = "ext4";  // a disk: its mount point heads the list
    described[0].source = "/dev/sdb1";
    // A disk's mount (kernel and memory mounts take their place by size instead).
    described[0].source = "/dev/vdb1";
    described[0].fsType = "ext4";
    const Tree tree = run(top, true, described,
                          mountTable({"/", top, at("data/disk"), at("mnt"), at("data/mounted-file")}));
    expectWellFormed(tree);
    ASSERT_EQ(tree.volumes.size(), 5u);
    EXPECT_EQ(tree.volumes[3].model, "described");
    // The three separate mounts are data/disk, mnt and the mounted file. The other two table lines
    // are "/" and top itself.
    EXPECT_EQ(tree.separateMounts, 3u);
    const NodeId mnt = child(tree, 0, "mnt");
    ASSERT_NE(mnt, NoNode);
    EXPECT_EQ(nodeMountVolume(tree, mnt), 3u);
    EXPECT_TRUE(nodeChildren(tree, mnt).empty());
    EXPECT_EQ(nodeChildren(tree, 0).front(), mnt);
    const NodeId data = child(tree, 0, "data");
    const NodeId disk = child(tree, data, "disk");
    EXPECT_EQ(nodeMountVolume(tree, disk), 2u);
    EXPECT_EQ(nodeSize(tree, disk), 0u);
    EXPECT_EQ(nodeMountVolume(tree, child(tree, data, "mounted-file")), 4u);
    EXPECT_EQ(fileBytes(tree, child(tree, data, "disk2")), 20u);
    EXPECT_EQ(fileBytes(tree, data), 20u);
    // The only bytes are a-large-file's 5000 and disk2/own's 20. Files behind the three mount
    // points are left out.
    EXPECT_EQ(fileBytes(tree, 0), 5020u);
    EXPECT_EQ(nodeFiles(tree, 0), 2u);
}

TEST_F(Walk, StopRequestedBeforeTheWalkStillFinalises) {
    dir("a");
    file("a/f", 1);
    progress.reset();
    // The stop is set before the scan starts, yet the tree still gets its root, no error, and a
    // final snapshot.
    progress.stopRequested = true;
    const std::vector<VolumeInfo> none;
    const Tree tree = scan(top, progress, {.volumes = &none});
    EXPECT_TRUE(tree.cancelled);
    ASSERT_EQ(nodeCount(tree), 1u);
    EXPECT_FALSE(tree.error);
    EXPECT_TRUE(progress.takeSnapshot().valid);

    // "/" keeps its one slash however it is written (stopped at once: only the
    // root's normal form matters here).
    for (const char* given : {"/", "//", "/./", "/tmp/.."}) {
        progress.reset();
        progress.stopRequested = true;
        const Tree slash = scan(given, progress, {.volumes = &none});
        EXPECT_EQ(slash.root.native(), "/") << given;
        ASSERT_GT(nodeCount(slash), 0u) << given;
        EXPECT_EQ(nodeName(slash, 0), "/") << given;
    }
}

TEST_F(Walk, PathsLongerThanPathMaxAndDeeperThanOpenDescriptors) {
    // 120 levels of 100-byte names: about 12 KB of path. Each level also holds a
    // leaf folder with one file, so the walk climbs back through ancestors whose
    // descriptors it had to let go.
    const std::string name(100, 'n');
    // At 120 levels of 100-byte names the path exceeds PATH_MAX. mkdirat and openat build it one
    // step at a time from an open descriptor, so the test never needs the long path itself.
    const int levels = 120;
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "leaf", 0755), 0);
        const int leaf = ::openat(fd, "leaf", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int f = ::openat(leaf, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::ftruncate(f, 1), 0);
        ::close(f);
        ::close(leaf);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int f = ::openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(f);
    ::close(fd);

    const Tree tree = run(top);
    expectWellFormed(tree);
    EXPECT_EQ(tree.errors, 0u);
    // Each level adds leaf, leaf/f and the next deep folder, so there are 3·120 + 2 = 362 nodes
    // counting the root and bottom. That makes 121 files holding 120 bytes, since bottom is empty.
    EXPECT_EQ(nodeFiles(tree, 0), std::uint64_t(levels) + 1);
    EXPECT_EQ(fileBytes(tree, 0), std::uint64_t(levels));
    EXPECT_EQ(nodeCount(tree), std::size_t(levels) * 3 + 2);
    NodeId deepest = 0;
    for (NodeId id = 0; id < nodeCount(tree); ++id)
        if (nodeName(tree, id) == "bottom") deepest = id;
    EXPECT_GT(nodePath(tree, deepest).native().size(), std::size_t(PATH_MAX));

    // The deep folder itself can be the root.
    std::string deepRoot = top;
    for (int i = 0; i < levels; ++i) deepRoot += "/" + name;
    // The root's own path is longer than PATH_MAX and must still open.
    const Tree deep = run(deepRoot);
    EXPECT_FALSE(deep.error) << deep.error;
    EXPECT_EQ(childNames(deep, 0), (std::vector<std::string>{"bottom"}));
}

// Root bypasses permissions, so the checks run in a child that gave them up.
// The child reports what it saw as text; the parent checks it.
std::string scanAsNobody(const std::string& path) {
    // The child writes its report to the pipe and the parent collects the text, since gtest checks
    // made in a forked child are lost.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::ostringstream out;
        // setgid must come before setuid, because once the uid is dropped the group can no longer
        // be changed. A process that is not root scans as it is.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            out << "SKIP";
        } else {
            ScanProgress progress;
            progress.reset();
            const std::vector<VolumeInfo> none;
            const Tree tree = scan(path, progress, {.volumes = &none});
            // The report lists error counts, then "path:childCount" for every node relative to the
            // root, then "[name=status]" for each snapshot entry with the status as an integer.
            out << "errors=" << tree.errors << " error=" << tree.error << " nodes=" << nodeCount(tree);
            for (NodeId id = 1; id < nodeCount(tree); ++id)
                out << " " << nodePath(tree, id).lexically_relative(tree.root).native() << ":"
                    << nodeChildren(tree, id).size();
            for (const auto& e : progress.takeSnapshot().entries) out << " [" << e.name << "=" << int(e.status) << "]";
        }
        const std::string text = out.str();
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

TEST_F(Walk, UnreadableFoldersCountErrorsAndKeepTheirNodes) {
    dir("locked");
    file("locked/secret", 10);
    dir("noexec");
    file("noexec/f", 10);
    dir("noexec/sub");
    dir("open");
    file("open/g", 1);
    ::chmod(at("locked").c_str(), 0);
    ::chmod(at("noexec").c_str(), 0444);  // names can be read, entries not examined
    const std::string seen = scanAsNobody(top);
    if (seen == "SKIP") GTEST_SKIP() << "cannot drop root privileges to test permissions";
    // locked: 1 error; noexec: 1 error for its files, 1 for its sub-folder.
    EXPECT_NE(seen.find("errors=3 error= "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" locked:0"), std::string::npos) << seen;
    // noexec keeps only its sub-folder node. Its file is absent, per the next check.
    EXPECT_NE(seen.find(" noexec:1"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" noexec/sub:0"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("noexec/f"), std::string::npos) << seen;
    EXPECT_NE(seen.find("[locked=3]"), std::string::npos) << seen;
    EXPECT_NE(seen.find("[noexec=3]"), std::string::npos) << seen;
    EXPECT_NE(seen.find("[open=2]"), std::string::npos) << seen;

    // A root that cannot be read fails the whole scan, leaving one error and one node, with the
    // failure printed as kind, path and errno.
    const std::string root = scanAsNobody(at("locked"));
    EXPECT_EQ(root, "errors=1 error=AccessDenied path=" + at("locked") + " errno=" + std::to_string(EACCES) + " nodes=1")
        << root;
}

}  // namespace
}  // namespace dunmere
