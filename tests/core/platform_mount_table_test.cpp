/*
 * Tests for reading mount-table text into VolumeInfo records with parseMountTable, and for the
 * helpers that work on those records. Each test passes table text through parse and checks the
 * fields, the pseudo flag, which malformed lines are dropped, octal unescaping, and which mounts
 * are removed because another mount covers them. The last tests give volume lists directly to
 * volumeIndexForPath and describeMount. The tests share no state.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/mount_table.h"

namespace dunmere {
namespace {

// parseMountTable reads from a stream, so this wraps the text in one and lets each test write the
// table as a string literal.
std::vector<VolumeInfo> parse(const std::string& text) {
    std::istringstream in(text);
    return parseMountTable(in);
}

// Reduces the records to their mount ids in output order, so one comparison checks both which
// records survive and in what order.
std::vector<int> ids(const std::vector<VolumeInfo>& records) {
    std::vector<int> out;
    for (const auto& r : records) out.push_back(r.mountId);
    return out;
}

TEST(MountTable, ReadsEveryFieldOfAFullLine) {
    // Fields in order are mount id, parent id, device, root inside the file system, mount point
    // and options, then optional fields up to "-", then type, source and super options. The root
    // inside the file system goes to fsRoot and the mount point goes to root.
    auto v = parse("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].mountId, 36);
    EXPECT_EQ(v[0].parentId, 35);
    EXPECT_EQ(v[0].device, "98:0");
    EXPECT_EQ(v[0].fsRoot, "/mnt1");
    EXPECT_EQ(v[0].root, "/mnt2");
    EXPECT_EQ(v[0].fsType, "ext3");
    EXPECT_EQ(v[0].source, "/dev/root");
    EXPECT_FALSE(v[0].pseudo);
    // Parsing alone fills in no model or capacity.
    EXPECT_EQ(v[0].model, "");
    EXPECT_FALSE(v[0].capacityKnown);
    EXPECT_EQ(v[0].totalBytes, 0u);
}

TEST(MountTable, AcceptsLinesWithoutOptionalFieldsAndMarksPseudo) {
    // The lines carry zero, two, zero and zero optional fields, so finding the "-" separator does
    // not depend on how many come before it.
    auto v = parse("21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                   "25 27 0:23 / /dev/shm rw,relatime shared:3 master:2 - tmpfs tmpfs rw\n"
                   "41 27 0:38 / /x rw - overlay overlay rw\n"
                   "42 27 0:39 / /y rw - Proc proc rw\n");
    ASSERT_EQ(v.size(), 4u);
    EXPECT_TRUE(v[0].pseudo);
    EXPECT_FALSE(v[1].pseudo);  // tmpfs holds files
    EXPECT_FALSE(v[2].pseudo);
    EXPECT_FALSE(v[3].pseudo);  // compared case-sensitively
}

TEST(MountTable, PseudoSetHasExactlyTheKernelInterfaces) {
    const std::set<std::string> expected{"proc",    "sysfs",     "devtmpfs", "devpts",      "cgroup",    "cgroup2",
                                         "securityfs", "debugfs", "tracefs", "pstore",      "configfs",  "mqueue",
                                         "hugetlbfs", "fusectl", "autofs",  "binfmt_misc", "rpc_pipefs"};
    // Compares whole sets, so adding or removing any name from PseudoFileSystems makes this fail.
    EXPECT_EQ(PseudoFileSystems(), expected);
}

TEST(MountTable, DropsMalformedLinesAndKeepsTheRest) {
    const char* bad[] = {
        "",
        "   ",
        "36 35 98:0 /a /b rw shared:1 ext3 /dev/root rw",  // no separator
        "36 35 98:0 /a /b rw -",                           // nothing after it
        "36 35 98:0 /a /b rw - ext3",                      // no source
        "x 35 98:0 /a /b rw - ext3 /dev/root rw",          // text where the id belongs
        "36 35 98:0 /a /b",                                // options missing
        "36 35 98:0 /a /b rw --- ext3 /dev/root",          // "-" must be the whole token
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        // Each bad line sits between two good ones, so the ids staying {1, 2} shows that only the
        // bad line is dropped.
        std::string text = std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n") + line + "\n2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n";
        EXPECT_EQ(ids(parse(text)), (std::vector<int>{1, 2}));
    }
    EXPECT_TRUE(parse("").empty());
}

TEST(MountTable, UnescapesPathsAndSourceButNotTypeOrDevice) {
    // \040 and \134 are octal escapes for a space and a backslash, and fsType keeps them as
    // written.
    auto v = parse("50 1 8:1 /sub\\040dir /media/usb\\040stick rw - fuse\\040x /dev/my\\134disk rw\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].fsRoot, "/sub dir");
    EXPECT_EQ(v[0].root, "/media/usb stick");
    EXPECT_EQ(v[0].source, "/dev/my\\disk");
    EXPECT_EQ(v[0].fsType, "fuse\\040x");
}

TEST(MountTable, UnescapeMountField) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/mnt/my\\040disk", "/mnt/my disk"},
        {"a\\134b", "a\\b"},
        {"tab\\011nl\\012", "tab\tnl\n"},
        {"end\\04", "end\\04"},        // too close to the end
        {"end\\040", "end "},
        {"\\0400", " 0"},
        {"\\777", "\xff"},             // 511 taken modulo 256
        {"\\08x9", "\\08x9"},          // 8 is not octal
        {"\\\\040", "\\ "},            // the first backslash has no digits after it
        {"\\", "\\"},
        {"", ""},
        {std::string("a\\000b", 6), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(unescapeMountField(c.in), c.out);
    }
}

// Mount 50 is mounted at /data over 40, so 40 goes, along with its child 60 and 60's child 61.
// Mount 70 is mounted inside 50 and stays, which gives {1, 50, 70}.
TEST(MountTable, RemovesCoveredMountsAndWhatWasMountedInsideThem) {
    auto v = parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                   "40 1 8:2 / /data rw - ext4 /dev/sda2 rw\n"
                   "50 40 8:3 / /data rw - ext4 /dev/sda3 rw\n"
                   "60 40 8:4 / /data/sub rw - ext4 /dev/sda4 rw\n"
                   "61 60 8:5 / /data/sub/deeper rw - ext4 /dev/sda5 rw\n"
                   "70 50 8:6 / /data/sub rw - ext4 /dev/sda6 rw\n");
    EXPECT_EQ(ids(v), (std::vector<int>{1, 50, 70}));
}

TEST(MountTable, StackedMountsAtOnePointKeepOnlyTheTop) {
    // The shape of /dev/pts and /dev/shm in a container: mounted twice at one point.
    auto v = parse("27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                   "23 27 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
                   "26 23 0:24 / /dev/pts rw - devpts devpts rw\n"
                   "29 26 0:26 / /dev/pts rw - devpts devpts rw\n"
                   "30 29 0:27 / /dev/pts rw - devpts devpts rw\n");
    // Mount 26 is covered by 29 and 29 by 30, so only 30 is left at /dev/pts.
    EXPECT_EQ(ids(v), (std::vector<int>{27, 23, 30}));
}

TEST(MountTable, NamespaceRootsAreKept) {
    // The root of a mount namespace names itself (or a mount outside the table)
    // as its parent; nothing covers it.
    EXPECT_EQ(ids(parse("15 15 8:1 / / rw - ext4 /dev/sda1 rw\n16 15 8:2 / /home rw - ext4 /dev/sda2 rw\n")),
              (std::vector<int>{15, 16}));
    // The parent id 1 appears nowhere in the table, and the mount is still kept.
    EXPECT_EQ(ids(parse("27 1 254:0 / / rw - ext4 /dev/vda rw\n")), (std::vector<int>{27}));
}

// A root matches only if it ends at a component boundary, so "/homework" and "/srv/data2" fall
// back to "/" at index 0. A relative path, an empty path or an empty list gives 0xFFFFFFFF.
TEST(MountTable, VolumeIndexForPathPicksTheLongestContainingRoot) {
    std::vector<VolumeInfo> volumes(5);
    volumes[0].root = "/";
    volumes[1].root = "/home";
    volumes[2].root = "/home/user/mnt";
    volumes[3].root = "/home";  // same length as [1]: the first one wins
    volumes[4].root = "/srv/data";
    struct Case {
        const char* path;
        std::uint32_t index;
    } cases[] = {
        {"/home/user/mnt/x", 2}, {"/home/user/mnt", 2}, {"/homework", 0}, {"/home", 1},
        {"/home/user", 1},       {"/", 0},              {"/srv/data2", 0}, {"/srv/data/x", 4},
        {"relative/x", 0xFFFFFFFFu}, {"", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(volumeIndexForPath(volumes, c.path), c.index);
    }
    EXPECT_EQ(volumeIndexForPath({}, "/x"), 0xFFFFFFFFu);
}

// Going by these cases, the text is the root, then "  ←  " and the source, then " · " before the
// type and the model. Any part that is empty, or a nullopt model, is left out.
TEST(MountTable, DescribeMount) {
    auto make = [](std::string root, std::string source, std::string type, std::optional<std::string> model) {
        VolumeInfo v;
        v.root = std::move(root);
        v.source = std::move(source);
        v.fsType = std::move(type);
        v.model = std::move(model);
        return v;
    };
    struct Case {
        VolumeInfo volume;
        std::string text;
    } cases[] = {
        {make("/home", "/dev/sda2", "ext4", ""), "/home  ←  /dev/sda2 · ext4"},
        {make("C:\\", "C:\\ System", "NTFS", "Samsung SSD 980 1TB"), "C:\\  ←  System · NTFS · Samsung SSD 980 1TB"},
        {make("/", "/dev/vda", "ext4", std::nullopt), "/  ←  /dev/vda · ext4"},
        {make("/mnt", "/mnt", "tmpfs", ""), "/mnt · tmpfs"},
        {make("/mnt", "/mnt   ", "", ""), "/mnt"},
        {make("/mnt", "nas:/x", "", ""), "/mnt  ←  nas:/x"},
        {make("/mnt", "", "", ""), "/mnt"},
        {make("", "/dev/sda1", "ext4", "x"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeMount(c.volume), c.text);
    }
}

}  // namespace
}  // namespace dunmere
