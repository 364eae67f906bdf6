/*
 * Tests how mount table text becomes a list of drives. parseMountTable reads mountinfo lines into
 * VolumeInfo records, isRealStorage and storageKind classify each record, and driveList keeps one
 * record per file system in a fixed order. Two fixtures build throwaway dev and sys trees in a
 * temporary folder. These check filesystemLabel against udev by-label links that must stay inside
 * the dev folder, and driveRemovable against per-disk removable flags. driveTitle is checked on
 * hand-made volumes for naming, capacity, language and byte cleanup. A last test runs
 * describeDrives on this machine's real mounts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/drives.h"
#include "platform/mount_table.h"
#include "platform/volumes.h"

namespace dunmere {
namespace {

namespace fs = std::filesystem;

// Wraps the text in a stream because parseMountTable reads from an input stream.
std::vector<VolumeInfo> parse(const std::string& text) {
    std::istringstream in(text);
    return parseMountTable(in);
}

// Reduces a drive list to its mount points, in list order, so that a whole expected ordering
// compares in one EXPECT_EQ.
std::vector<std::string> roots(const std::vector<VolumeInfo>& volumes) {
    std::vector<std::string> out;
    for (const VolumeInfo& v : volumes) out.push_back(v.root);
    return out;
}

// Lines of /proc/self/mountinfo as real machines write them (desktops, a
// Docker host, a container, a snap system, WSL).
TEST(Drives, WhichMountsAreStorage) {
    // Each line is one mountinfo record. listed says whether isRealStorage accepts it, and kind is
    // what storageKind returns. Kind is asserted even for unlisted lines, and every unlisted line
    // here is Virtual, including the unknown mysteryfs and ext4 files bound from the host's disk
    // into a container.
    struct Case {
        const char* line;
        // Listed records include sources that are no /dev node, such as a zfs pool name and
        // fuse.mergerfs, and a btrfs mount of a subvolume. Listing therefore does not require a
        // /dev source or a whole file system.
        bool listed;
        // The same type can land on either side. 9p at /mnt/c is Network, while 9p at
        // /usr/lib/wsl/drivers is Virtual. fuse mounts are judged by their subtype: gvfsd-fuse is
        // Virtual, sshfs is Network and mergerfs is Local.
        StorageKind kind;
    } cases[] = {
        {"22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw", false, StorageKind::Virtual},
        {"23 28 0:22 / /sys rw,nosuid shared:2 - sysfs sysfs rw", false, StorageKind::Virtual},
        {"35 23 0:30 / /sys/fs/cgroup rw shared:9 - cgroup2 cgroup2 rw,nsdelegate", false, StorageKind::Virtual},
        {"36 32 0:31 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu", false, StorageKind::Virtual},
        {"24 28 0:5 / /dev rw,nosuid shared:3 - devtmpfs udev rw,size=8123456k,mode=755", false, StorageKind::Virtual},
        {"26 24 0:24 / /dev/shm rw,nosuid,nodev shared:4 - tmpfs tmpfs rw,inode64", false, StorageKind::Virtual},
        {"29 28 0:25 / /run rw,nosuid,nodev,noexec shared:5 - tmpfs tmpfs rw,size=1632464k,mode=755", false,
         StorageKind::Virtual},
        {"30 28 0:26 / /tmp rw,nosuid,nodev shared:6 - tmpfs tmpfs rw,size=8G", false, StorageKind::Virtual},
        {"3012 29 0:310 / /var/lib/docker/overlay2/9f1c0e/merged rw,relatime - overlay overlay "
         "rw,lowerdir=/var/lib/docker/overlay2/l/AB:/var/lib/docker/overlay2/l/CD,upperdir=x,workdir=y",
         false, StorageKind::Virtual},
        {"150 28 7:3 / /snap/core22/1122 ro,nodev,relatime shared:77 - squashfs /dev/loop3 ro,errors=continue", false,
         StorageKind::Virtual},
        {"612 29 0:4 net:[4026532511] /run/docker/netns/5d2a rw shared:310 - nsfs nsfs rw", false,
         StorageKind::Virtual},
        {"700 29 0:60 / /run/user/1000/gvfs rw,nosuid,nodev,relatime shared:500 - fuse.gvfsd-fuse gvfsd-fuse "
         "rw,user_id=1000,group_id=1000",
         false, StorageKind::Virtual},
        {"701 29 0:61 / /run/user/1000/doc rw - fuse.portal portal rw,user_id=1000", false, StorageKind::Virtual},
        {"702 30 0:62 / /tmp/.mount_ObsidiXqZ ro,nosuid,nodev - fuse.Obsidian-1.4.16.AppImage "
         "Obsidian-1.4.16.AppImage ro,user_id=1000",
         false, StorageKind::Virtual},
        // Files a container runtime binds in from the host's disk.
        {"710 700 259:2 /var/lib/docker/containers/ab12/hosts /etc/hosts rw,relatime - ext4 /dev/nvme0n1p2 rw",
         false, StorageKind::Virtual},
        {"711 700 259:2 /var/lib/docker/containers/ab12/resolv.conf /etc/resolv.conf rw - ext4 /dev/nvme0n1p2 rw",
         false, StorageKind::Virtual},
        {"720 28 0:70 / /usr/lib/wsl/drivers ro,nosuid,nodev,noatime - 9p drivers ro,aname=drivers", false,
         StorageKind::Virtual},
        {"721 28 0:71 / /some/unknown rw - mysteryfs whatever rw", false, StorageKind::Virtual},

        {"28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro", true, StorageKind::Local},
        {"45 28 259:1 / /boot/efi rw,relatime shared:30 - vfat /dev/nvme0n1p1 rw,fmask=0077,dmask=0077", true,
         StorageKind::Local},
        {"46 28 8:3 / /home rw,relatime shared:31 - xfs /dev/sda3 rw,attr2", true, StorageKind::Local},
        {"600 29 8:17 / /media/user/STICK rw,nosuid,nodev,relatime shared:400 - vfat /dev/sdb1 "
         "rw,uid=1000,gid=1000,fmask=0022",
         true, StorageKind::Local},
        {"601 29 8:33 / /run/media/user/BACKUP rw,nosuid,nodev shared:401 - ext4 /dev/sdc1 rw", true,
         StorageKind::Local},
        {"602 29 11:0 / /media/user/DVD ro,nosuid,nodev - iso9660 /dev/sr0 ro,nojoliet", true, StorageKind::Local},
        {"603 28 0:44 /@data /data rw,relatime shared:50 - btrfs /dev/sdd1 rw,subvol=/@data", true,
         StorageKind::Local},
        {"604 28 0:45 / /tank rw,xattr,noacl - zfs tank rw,xattr,noacl", true, StorageKind::Local},
        {"605 29 0:46 / /media/user/WINDOWS rw,nosuid,nodev - fuseblk /dev/sda2 rw,user_id=0,allow_other", true,
         StorageKind::Local},
        {"606 28 0:47 / /srv/pool rw - fuse.mergerfs disks rw,user_id=0", true, StorageKind::Local},
        {"607 28 254:0 / /var/lib/docker rw,relatime - ext4 /dev/vdb rw", true, StorageKind::Local},

        {"512 28 0:55 / /mnt/nas rw,relatime shared:300 - nfs4 nas.local:/export/media "
         "rw,vers=4.2,rsize=1048576,addr=192.168.1.10",
         true, StorageKind::Network},
        {"513 28 0:56 / /mnt/share rw,relatime shared:301 - cifs //srv/share rw,vers=3.1.1,cache=strict", true,
         StorageKind::Network},
        {"514 28 0:57 / /home/user/remote rw,nosuid,nodev,relatime - fuse.sshfs user@host:/home/user "
         "rw,user_id=1000,group_id=1000",
         true, StorageKind::Network},
        {"515 28 0:58 / /mnt/c rw,noatime - 9p C:\\134 rw,aname=drvfs;path=C:\\;uid=1000", true,
         StorageKind::Network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The newline completes the table line. The ASSERT ends the case when parsing yields
        // anything other than one record, because table[0] is read next.
        const auto table = parse(std::string(c.line) + "\n");
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(isRealStorage(table[0]), c.listed);
        EXPECT_EQ(storageKind(table[0]), c.kind);
    }
}

// A mount at "/" is listed whatever carries it, even overlay, rootfs or tmpfs, although overlay
// and tmpfs are not listed at other mount points. driveList keeps that one record.
TEST(Drives, TheRootMountIsListedWhateverCarriesIt) {
    for (const char* line : {
             "500 400 0:52 / / rw,relatime - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/X,upperdir=y",
             "1 1 0:2 / / rw - rootfs rootfs rw",
             "2 1 0:30 / / rw,relatime - tmpfs tmpfs rw,size=4G",
         }) {
        SCOPED_TRACE(line);
        const auto table = parse(std::string(line) + "\n");
        ASSERT_EQ(table.size(), 1u);
        EXPECT_TRUE(isRealStorage(table[0]));
        EXPECT_EQ(driveList(table).size(), 1u);
    }
    // Records no path can name are never listed.
    VolumeInfo v;
    // A hand-built record with a local type, a device number and a /dev source, so that the mount
    // point is the only thing left to reject it.
    v.fsType = "ext4";
    v.device = "8:1";
    v.source = "/dev/sda1";
    // An empty or relative root names no place in the tree, so isRealStorage refuses all three.
    for (const char* root : {"", "relative/mnt", "mnt"}) {
        v.root = root;
        EXPECT_FALSE(isRealStorage(v)) << root;
    }
}

// driveList treats records with the same device number as one file system and keeps one of them.
// The mount at "/" goes first and the rest follow by mount point. In the first case, /home and
// /var/log share 0:31 with "/" and drop out. The stick on 8:17 keeps /media/user/STICK, which
// sorts before /mnt/stick-again.
TEST(Drives, OneEntryPerFileSystemRootFirstThenByMountPoint) {
    struct Case {
        const char* what;
        const char* table;
        std::vector<std::string> listed;
    };
    // When a file system is mounted more than once, a mount of its top folder beats any bound
    // subfolder, even /aaa, which sorts first. Without a top-folder mount, the first mount point
    // in byte order wins, so /backup beats /data although /data comes first in the table. In the
    // container, files bound into /etc are dropped, while /data from the same device stays.
    const std::vector<Case> cases = {
        {"a desktop with btrfs subvolumes, a stick bound twice and a share",
         "22 28 0:21 / /proc rw - proc proc rw\n"
         "600 28 8:17 / /media/user/STICK rw - vfat /dev/sdb1 rw\n"
         "61 28 0:31 /@log /var/log rw - btrfs /dev/nvme0n1p3 rw,subvol=/@log\n"
         "60 28 0:31 /@home /home rw - btrfs /dev/nvme0n1p3 rw,subvol=/@home\n"
         "28 1 0:31 /@ / rw - btrfs /dev/nvme0n1p3 rw,subvol=/@\n"
         "45 28 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
         "601 28 8:17 / /mnt/stick-again rw - vfat /dev/sdb1 rw\n"
         "512 28 0:55 / /mnt/nas rw - nfs4 nas:/export rw\n"
         "26 24 0:24 / /dev/shm rw - tmpfs tmpfs rw\n",
         {"/", "/boot/efi", "/media/user/STICK", "/mnt/nas"}},
        {"the whole file system wins over a folder of it bound elsewhere",
         "28 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
         "70 28 8:1 /projects /home/user/projects rw - ext4 /dev/sda1 rw\n"
         "71 28 8:1 / /srv/data rw - ext4 /dev/sda1 rw\n"
         "72 28 8:1 /other /aaa rw - ext4 /dev/sda1 rw\n",
         {"/", "/srv/data"}},
        {"subvolumes of a data disk without its top level: the first mount point",
         "28 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
         "80 28 0:44 /@data /data rw - btrfs /dev/sdd1 rw\n"
         "81 28 0:44 /@backup /backup rw - btrfs /dev/sdd1 rw\n",
         {"/", "/backup"}},
        {"inside a container: its root and a volume bound from the host",
         "500 400 0:52 / / rw - overlay overlay rw,lowerdir=a,upperdir=b,workdir=c\n"
         "501 500 0:55 / /proc rw - proc proc rw\n"
         "502 500 0:56 / /dev rw - tmpfs tmpfs rw,size=65536k\n"
         "503 500 259:2 /srv/data /data rw - ext4 /dev/nvme0n1p2 rw\n"
         "504 500 259:2 /var/lib/docker/containers/ab/resolv.conf /etc/resolv.conf rw - ext4 /dev/nvme0n1p2 rw\n"
         "505 500 259:2 /var/lib/docker/containers/ab/hostname /etc/hostname rw - ext4 /dev/nvme0n1p2 rw\n"
         "506 500 259:2 /var/lib/docker/containers/ab/hosts /etc/hosts rw - ext4 /dev/nvme0n1p2 rw\n"
         "507 502 0:57 / /dev/shm rw - tmpfs shm rw,size=65536k\n",
         {"/", "/data"}},
        {"byte order, not locale order", "28 1 259:2 / / rw - ext4 /dev/a rw\n"
                                         "90 28 8:1 / /mnt/b rw - ext4 /dev/sdb1 rw\n"
                                         "91 28 8:2 / /mnt/B rw - ext4 /dev/sdb2 rw\n"
                                         "92 28 8:3 / /mnt/\xC3\xA9t\xC3\xA9 rw - ext4 /dev/sdb3 rw\n"
                                         "93 28 8:4 / /mnt/a rw - ext4 /dev/sdb4 rw\n",
         {"/", "/mnt/B", "/mnt/a", "/mnt/b", "/mnt/\xC3\xA9t\xC3\xA9"}},
        {"no root in the table", "90 28 8:1 / /mnt/x rw - ext4 /dev/sdb1 rw\n", {"/mnt/x"}},
        {"nothing at all", "", {}},
    };
    // Byte order puts /mnt/B before /mnt/a and /mnt/b, and puts the non-ASCII name after all of
    // them. A table with no "/" still lists its mounts, and an empty table lists nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(roots(driveList(parse(c.table))), c.listed) << c.what;
    }
}

// decodeUdevName turns a backslash, x and exactly two hex digits, in either case, into that byte,
// even NUL or a slash, so a result can spell ../.. as text. A short or non-hex escape and a
// trailing backslash pass through unchanged. In the doubled-backslash case the first backslash is
// kept as it is and the second starts the escape that gives A.
TEST(Drives, DecodesUdevEscapes) {
    struct Case {
        const char* written;
        std::string decoded;
    } cases[] = {
        {"My\\x20Disk", "My Disk"},
        {"R\\x26D\\x2fDocs", "R&D/Docs"},
        {"\\x2e\\x2e\\x2f\\x2e\\x2e", "../.."},
        {"UPPER\\x4A\\x4a", "UPPERJJ"},
        {"\xD0\x94\xD0\xB8\xD1\x81\xD0\xBA", "\xD0\x94\xD0\xB8\xD1\x81\xD0\xBA"},  // UTF-8 passes as it is
        {"nul\\x00byte", std::string("nul\0byte", 8)},
        {"short\\x4", "short\\x4"},
        {"bad\\xzz", "bad\\xzz"},
        {"trailing\\", "trailing\\"},
        {"\\\\x41", "\\A"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUdevName(c.written), c.decoded) << c.written;
}

// A small /dev: device nodes (plain files do, for matching by path) and the
// by-label folder udev keeps, in a temporary folder.
class FakeDev : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place with a unique name and creates the folder, so top holds
    // the real path. The by-label and mapper folders mirror udev's layout, and outside gives links
    // a real target beyond dev.
    void SetUp() override {
        char pattern[] = "/tmp/dunmere-dev-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top = pattern;
        dev = top / "dev";
        fs::create_directories(dev / "disk" / "by-label");
        fs::create_directories(dev / "mapper");
        fs::create_directories(top / "outside");
    }
    // The error_code overload reports failure in ec instead of throwing, so cleanup cannot fail
    // the test.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(top, ec);
    }
    // Creates an empty regular file under dev. filesystemLabel matches such files by path.
    void node(const std::string& name) { std::ofstream(dev / name) << ""; }
    // The link is named with the label in udev's escaped spelling. The target is stored as given,
    // so a relative target resolves from the by-label folder.
    void label(const std::string& escaped, const fs::path& target) {
        fs::create_symlink(target, dev / "disk" / "by-label" / escaped);
    }
    // No node made in these tests carries the default 0:40, so lookups go by source path unless a
    // test passes another number.
    static VolumeInfo volume(std::string source, std::string device = "0:40") {
        VolumeInfo v;
        v.root = "/mnt/x";
        v.fsType = "ext4";
        v.source = std::move(source);
        v.device = std::move(device);
        return v;
    }
    fs::path top, dev;
};

// A source under /dev is looked up in the given dev folder and compared with where the by-label
// links resolve. The label comes back decoded, with outer spaces trimmed, as the PADDED case
// shows. /dev/mapper/vg-root reaches dm-0 through its own link and so takes the Encrypted label.
TEST_F(FakeDev, LabelsAreFoundThroughTheLinksUdevWrites) {
    node("sda1");
    node("sdb1");
    node("dm-0");
    node("sdc1");
    fs::create_symlink("../dm-0", dev / "mapper" / "vg-root");
    label("My\\x20Disk", "../../sda1");
    label("R\\x26D\\x2fDocs", "../../sdb1");
    label("\\x20\\x20PADDED\\x20", "../../sdc1");
    label("Encrypted", "../../dm-0");

    EXPECT_EQ(filesystemLabel(dev, volume("/dev/sda1")), "My Disk");
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/sdb1")), "R&D/Docs");
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/sdc1")), "PADDED");
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/mapper/vg-root")), "Encrypted");
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/sda2")), "");        // no such node
    EXPECT_EQ(filesystemLabel(dev, volume("nas:/export")), "");      // not a device
    // A bare /dev/ source with no device number, and a dev folder that does not exist, both give
    // an empty label rather than an error.
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/", "")), "");
    EXPECT_EQ(filesystemLabel(top / "missing", volume("/dev/sda1")), "");
}

// Every source below either leaves the dev folder, resolves to nothing, loops or names a folder,
// and each gives an empty label. By-label links whose targets escape dev give no label either,
// even when they escape through a second link inside dev.
TEST_F(FakeDev, HostileLinksNameNothing) {
    node("sda1");
    std::ofstream(top / "outside" / "sdz") << "";
    // Links that leave the dev folder, directly or through another link.
    label("Escape", "../../../outside/sdz");
    label("Absolute", top / "outside" / "sdz");
    fs::create_symlink("../outside/sdz", dev / "sneaky");
    label("Sneaky", "../../sneaky");
    // Dangling, looping, a folder where a link belongs, a link to the folder itself.
    label("Dangling", "../../sdq9");
    label("Loop", "Loop");
    fs::create_directory(dev / "disk" / "by-label" / "Folder");
    label("DevItself", "../..");

    for (const char* source : {"/dev/../outside/sdz", "/dev/sneaky", "/dev/sdq9", "/dev/disk/by-label/Loop",
                               "/dev/disk/by-label/Folder", "/dev/.", "/dev/../../etc/passwd"}) {
        EXPECT_EQ(filesystemLabel(dev, volume(source)), "") << source;
    }
    // The good node still finds nothing: no link leads to it.
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/sda1")), "");
    // sda1 existed all along but had no link, so a node alone names nothing. Once a link is added
    // it is found, which shows that the hostile links above do not block the lookup.
    label("Good", "../../sda1");
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/sda1")), "Good");
}

// Making a block device node commonly needs privileges, so the test skips rather than fails when
// mknod is refused.
TEST_F(FakeDev, SourcesThatAreNoNodeMatchByDeviceNumber) {
    // "/dev/root" exists on no system; the mount's MAJ:MIN still leads to the node.
    if (::mknod((dev / "sda2").c_str(), S_IFBLK | 0600, ::makedev(8, 2)) != 0)
        GTEST_SKIP() << "cannot make a block device node here";
    label("System", "../../sda2");
    // /dev/root is no node, so the mount's device number decides. 8:2 matches the sda2 node made
    // with makedev(8, 2), while 8:3 matches nothing.
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/root", "8:2")), "System");
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/root", "8:3")), "");

    // A node with the right number outside the dev folder does not count,
    // reached directly or through a link inside it.
    ASSERT_EQ(::mknod((top / "outside" / "sdx").c_str(), S_IFBLK | 0600, ::makedev(8, 5)), 0);
    // The 8:5 node outside dev is reached both by a direct link and by a chain through dev/sneaky.
    // Neither counts, so 8:5 yields no label.
    label("Outside", "../../../outside/sdx");
    fs::create_symlink("../outside/sdx", dev / "sneaky");
    label("Sneaky", "../../sneaky");
    EXPECT_EQ(filesystemLabel(dev, volume("/dev/root", "8:5")), "");
}

// A small /sys with the removable flag of each disk.
class FakeSys : public ::testing::Test {
protected:
    // Only dev/block is needed, where each MAJ:MIN is a link into the devices folder.
    void SetUp() override {
        char pattern[] = "/tmp/dunmere-sys-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "dev" / "block");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The target ../.. climbs from dev/block back to the fake root before descending into the
    // folder. The removable file is written only when a value is given, so nullptr leaves the disk
    // without a flag.
    void disk(const std::string& majMin, const fs::path& folder, const char* removable) {
        fs::create_directories(root / folder);
        if (removable) std::ofstream(root / folder / "removable") << removable;
        fs::create_directory_symlink(fs::path("../..") / folder, root / "dev" / "block" / majMin);
    }
    // A partition folder gets a partition file but no removable flag, so its answer has to come
    // from the disk folder that holds it.
    void partition(const std::string& majMin, const fs::path& folder) {
        fs::create_directories(root / folder);
        std::ofstream(root / folder / "partition") << "1\n";
        fs::create_directory_symlink(fs::path("../..") / folder, root / "dev" / "block" / majMin);
    }
    // The source names no existing path, so driveRemovable has only the device number to go by.
    static VolumeInfo on(const char* device) {
        VolumeInfo v;
        v.device = device;
        v.source = "/dev/whatever-not-there";
        return v;
    }
    fs::path root;
};

TEST_F(FakeSys, RemovableMedia) {
    disk("8:0", "devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sda", "0\n");
    partition("8:1", "devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1");
    disk("8:16", "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "1\n");
    partition("8:17", "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1");
    // A USB hard disk that calls itself fixed.
    disk("8:32", "devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "0\n");
    // An encrypted stick: dm-0 on sdb1.
    disk("253:0", "devices/virtual/block/dm-0", "0\n");
    fs::create_directories(root / "devices/virtual/block/dm-0/slaves");
    // The slaves link points dm-0 at sdb1, the partition of the removable stick, which is how
    // 253:0 comes out removable.
    fs::create_directory_symlink(
        "../../../../pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1",
        root / "devices/virtual/block/dm-0/slaves/sdb1");
    disk("179:0", "devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0", nullptr);  // no flag at all

    // Traced: 8:1 sits inside sda's folder, whose flag is 0, and 8:17 inside sdb's, whose flag is
    // 1. 8:32 is true although its flag reads 0; it differs from sda only in lying under a USB
    // controller in the path. 253:0 is true through its slave sdb1. 179:0 has no flag and is
    // false. 8:99, 0:44 and garbage have no link and are false.
    struct Case {
        const char* device;
        bool removable;
    } cases[] = {
        {"8:0", false}, {"8:1", false}, {"8:16", true},  {"8:17", true},    {"8:32", true},
        {"253:0", true}, {"179:0", false}, {"8:99", false}, {"0:44", false}, {"garbage", false},
    };
    for (const auto& c : cases) EXPECT_EQ(driveRemovable(root, on(c.device)), c.removable) << c.device;
    // A missing sys folder gives false even for 8:16, which is removable in the tree above.
    EXPECT_FALSE(driveRemovable(root / "missing", on("8:16")));
}

// driveTitle joins a name, the capacity when known and the mount point with " · ".
TEST(Drives, Titles) {
    VolumeInfo ssd;
    ssd.root = "/";
    ssd.fsType = "ext4";
    ssd.source = "/dev/nvme0n1p2";
    ssd.device = "259:2";
    ssd.model = "Samsung SSD 970";
    // 512110190592 bytes divided by 2^30 is about 476.94. It shows as 476.9 GiB, and in Russian
    // with a decimal comma and ГиБ.
    applyCapacity(ssd, 512110190592ull, 100, 100);  // 476.94 GiB

    // The copy keeps root and device but drops the model and the known capacity. The title then
    // falls back to the last part of the source, vda, and shows no size.
    VolumeInfo unknown = ssd;
    unknown.model = std::nullopt;
    unknown.source = "/dev/vda";
    unknown.capacityKnown = false;

    VolumeInfo share;
    share.root = "/mnt/nas";
    share.fsType = "nfs4";
    share.source = "nas.local:/export/media";
    share.device = "0:55";
    // 2ull << 40 bytes is exactly 2 TiB, shown with two decimals as 2.00 TiB.
    applyCapacity(share, 2ull << 40, 0, 0);

    VolumeInfo pool;
    pool.root = "/tank";
    pool.fsType = "zfs";
    pool.source = "tank/data";
    pool.device = "0:45";

    VolumeInfo container;
    container.root = "/";
    container.fsType = "overlay";
    container.source = "overlay";

    VolumeInfo remote;  // a share whose protocol the type does not tell
    remote.root = "/mnt/r";
    remote.fsType = "fuse.rclone";
    remote.source = "box:/export";

    VolumeInfo strange;
    strange.root = "/media/user/a\nb";  // mount points may hold any byte but '/' and NUL
    strange.fsType = "vfat";
    strange.source = "/dev/sdb1";

    // Naming, traced from the expected titles: nfs4 gives NFS plus the host before the colon, the
    // zfs pool and the overlay show their source as it is, and fuse.rclone gives the word for
    // network in the requested language plus the host.
    struct Case {
        const VolumeInfo* volume;
        std::string label;
        int language;
        std::string title;
    } cases[] = {
        {&ssd, "", 1, "Samsung SSD 970 · 476.9 GiB · /"},
        {&ssd, "", 0, "Samsung SSD 970 · 476,9 ГиБ · /"},
        {&ssd, "System", 1, "System · 476.9 GiB · /"},
        {&ssd, "   ", 1, "Samsung SSD 970 · 476.9 GiB · /"},  // a blank label names nothing
        {&unknown, "", 1, "vda · /"},
        {&share, "", 1, "NFS nas.local · 2.00 TiB · /mnt/nas"},
        {&pool, "", 1, "tank/data · /tank"},
        {&container, "", 1, "overlay · /"},
        {&remote, "", 1, "network box · /mnt/r"},
        {&remote, "", 0, "сеть box · /mnt/r"},  // the language asked for, whatever the interface's
        {&strange, "R&D/Docs", 1, "R&D/Docs · /media/user/a\xEF\xBF\xBD" "b"},
        {&strange, std::string("bad\xFF\xC3(\0\x1B", 8), 1,
         "bad\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD · /media/user/a\xEF\xBF\xBD" "b"},
        {&strange, "\xED\xA0\x80\xC0\xAF\xC2\x85ok", 1,  // a surrogate, an overlong '/', a C1 control
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDok · /media/user/a\xEF\xBF\xBD" "b"},
    };
    // In both label and mount point, each invalid or control byte sequence, including the newline
    // in the root, comes out as the same three-byte replacement, and the text around it is kept.
    for (const auto& c : cases) EXPECT_EQ(driveTitle(*c.volume, c.label, c.language), c.title) << c.title;
    EXPECT_EQ(strange.root, "/media/user/a\nb");  // the path itself stays as the system gave it
}

// ---- this machine ---------------------------------------------------------------

TEST(DrivesOnThisMachine, ListsTheRootAndNoVirtualFileSystem) {
    // Reads this machine's mounts, so only properties that hold on any host are checked. The list
    // is never empty and "/" comes first.
    const auto drives = describeDrives(listVolumes());
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front().volume.root, "/");
    for (const Drive& d : drives) {
        const std::string title = driveTitle(d, 1);
        std::cout << "[ drive    ] " << title << (d.removable ? "  (removable)" : "") << "\n";
        EXPECT_FALSE(d.volume.pseudo) << title;
        if (!d.volume.device.empty()) {
            // A title never exposes the device number.
            EXPECT_EQ(title.find(d.volume.device), std::string::npos) << title;
        }
        // Only the root may be Virtual, as when "/" is a container's overlay.
        if (d.volume.root != "/") {
            EXPECT_NE(d.kind, StorageKind::Virtual) << title;
        }
    }
}

}  // namespace
}  // namespace dunmere
