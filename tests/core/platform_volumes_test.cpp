#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/volumes.h"

// A file system that stops answering: statvfs on this path blocks until the
// test opens the gate, the way it does on a hard NFS mount whose server is gone.
// Every other path goes to the C library.
namespace {
constexpr const char* DeadMount = "/dunmere-test-dead-mount";
std::mutex gateMutex;
std::condition_variable gateChanged;
bool gateOpen = false;
std::atomic<int> deadMountCalls{0};
}  // namespace

extern "C" int statvfs(const char* __restrict path, struct statvfs* __restrict out) noexcept {
    if (std::strcmp(path, DeadMount) == 0) {
        ++deadMountCalls;
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [] { return gateOpen; });
        std::memset(out, 0, sizeof *out);
        out->f_frsize = 1;
        out->f_blocks = 1000;
        out->f_bfree = 600;
        out->f_bavail = 500;
        return 0;
    }
    using Real = int (*)(const char*, struct statvfs*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "statvfs"));
    return real(path, out);
}

namespace dunmere {
namespace {

namespace fs = std::filesystem;

TEST(Volumes, IsSameOrBelow) {
    struct Case {
        const char* candidate;
        const char* base;
        bool below;
    } cases[] = {
        {"/home/user", "/home", true}, {"/homework", "/home", false}, {"/home", "/home", true},
        {"/x", "/", true},             {"/", "/", true},              {"x", "/", false},
        {"", "", true},                {"/x", "", true},              {"x", "", false},
        {"/srv/data2", "/srv/data", false}, {"/srv/data/", "/srv/data", true},
        {"/home/user", "/home/", false},    {"/home/", "/home/", true},
        {"/home", "/home/user", false},     {"", "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.base);
        EXPECT_EQ(isSameOrBelow(c.candidate, c.base), c.below);
    }
}

// Mount tables as the kernel writes them; `visibleMounts` keeps what a path
// can reach.
TEST(Volumes, VisibleMountsDropCoveredOnes) {
    struct Mount {
        int id, parent;
        const char* root;
    };
    struct Case {
        const char* what;
        std::vector<Mount> table;
        std::vector<const char*> visible;
    };
    const std::vector<Case> cases = {
        {"a later mount on an ancestor hides a deeper one",
         {{1, 0, "/"}, {2, 1, "/x/a/sub"}, {3, 1, "/x/a"}},
         {"/", "/x/a"}},
        {"a later mount on the same point hides the earlier",
         {{1, 0, "/"}, {2, 1, "/data"}, {3, 1, "/data"}},
         {"/", "/data"}},
        {"mounts made inside the covering mount stay",
         {{1, 0, "/"}, {3, 1, "/x/a"}, {4, 3, "/x/a/sub"}},
         {"/", "/x/a", "/x/a/sub"}},
        // Some kernels list the root after the mounts made on it: a later
        // mount that the earlier ones are mounted on covers nothing.
        {"root listed after its submounts",
         {{21, 27, "/proc"}, {23, 27, "/dev"}, {25, 23, "/dev/shm"}, {27, 1, "/"}},
         {"/proc", "/dev", "/dev/shm", "/"}},
        {"a prefix that is no ancestor",
         {{1, 0, "/"}, {2, 1, "/data2"}, {3, 1, "/data"}},
         {"/", "/data2", "/data"}},
        {"parents in a cycle do not hang",
         {{5, 6, "/a/b"}, {6, 5, "/a"}},
         {"/a/b", "/a"}},
    };
    for (const Case& c : cases) {
        std::vector<VolumeInfo> table;
        for (const Mount& m : c.table) {
            VolumeInfo v;
            v.mountId = m.id;
            v.parentId = m.parent;
            v.root = m.root;
            table.push_back(v);
        }
        std::vector<std::string> roots;
        for (const VolumeInfo& v : visibleMounts(table)) roots.push_back(v.root);
        EXPECT_EQ(roots, std::vector<std::string>(c.visible.begin(), c.visible.end())) << c.what;
    }
}

TEST(Volumes, CapacityIsClamped) {
    struct Case {
        std::uint64_t total, free, available;
        std::uint64_t totalOut, freeOut, userOut;
        bool known;
    } cases[] = {
        {100, 120, 130, 100, 100, 100, true},  // free reported above the size
        {100, 50, 70, 100, 50, 50, true},      // the user cannot get more than is free
        {100, 50, 20, 100, 50, 20, true},      // reserve / quota
        {0, 0, 0, 0, 0, 0, false},             // a size of zero means unknown
        {0, 10, 10, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        VolumeInfo v;
        applyCapacity(v, c.total, c.free, c.available);
        EXPECT_EQ(v.totalBytes, c.totalOut);
        EXPECT_EQ(v.totalFree, c.freeOut);
        EXPECT_EQ(v.freeToUser, c.userOut);
        EXPECT_EQ(v.capacityKnown, c.known);
    }
}

// A small /sys: block devices under devices/, reached through dev/block/MAJ:MIN links.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dunmere-sysfs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "dev" / "block");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    void mkdir(const fs::path& relative) { fs::create_directories(root / relative); }
    // dev/block/MAJ:MIN -> the device folder, the way the kernel links it.
    void number(const std::string& majMin, const fs::path& deviceFolder) {
        mkdir(deviceFolder);
        fs::create_directory_symlink(fs::path("../..") / deviceFolder, root / "dev" / "block" / majMin);
    }
    void link(const fs::path& relativeLink, const fs::path& target) {
        fs::create_directories((root / relativeLink).parent_path());
        fs::create_directory_symlink(target, root / relativeLink);
    }

    // A SATA disk sda with two partitions.
    void makeSata() {
        const fs::path disk = "devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sda";
        number("8:0", disk);
        write(disk / "device/vendor", "ATA     \n");
        write(disk / "device/model", "ST2000DM008-2FR1\n");
        write(disk / "device/rev", "0001\n");
        number("8:1", disk / "sda1");
        write(disk / "sda1/partition", "1\n");
        number("8:2", disk / "sda2");
        write(disk / "sda2/partition", "2\n");
    }

    fs::path root;
};

TEST_F(FakeSysfs, PartitionClimbsToItsDisk) {
    makeSata();
    EXPECT_EQ(sysfsDiskModel(root, 8, 0), "ATA ST2000DM008-2FR1");
    EXPECT_EQ(sysfsDiskModel(root, 8, 1), "ATA ST2000DM008-2FR1");
    EXPECT_EQ(sysfsDiskModel(root, 8, 9), "");  // no such device
}

TEST_F(FakeSysfs, DeviceMapperFollowsItsSlavesDownToTheDisk) {
    makeSata();
    // dm-1 (LVM) on dm-0 (LUKS) on sda2.
    number("253:0", "devices/virtual/block/dm-0");
    link("devices/virtual/block/dm-0/slaves/sda2",
         "../../../../pci0000:00/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2");
    number("253:1", "devices/virtual/block/dm-1");
    link("devices/virtual/block/dm-1/slaves/dm-0", "../../dm-0");
    EXPECT_EQ(sysfsDiskModel(root, 253, 0), "ATA ST2000DM008-2FR1");
    EXPECT_EQ(sysfsDiskModel(root, 253, 1), "ATA ST2000DM008-2FR1");
}

TEST_F(FakeSysfs, NvmeModelComesFromTheController) {
    const fs::path controller = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    write(controller / "model", "Samsung SSD 980 1TB                     \n");
    write(controller / "firmware_rev", "1B4QFXO7\n");
    number("259:0", controller / "nvme0n1");
    link(controller / "nvme0n1/device", "../../nvme0");
    number("259:1", controller / "nvme0n1/nvme0n1p1");
    write(controller / "nvme0n1/nvme0n1p1/partition", "1\n");
    EXPECT_EQ(sysfsDiskModel(root, 259, 1), "Samsung SSD 980 1TB");
}

TEST_F(FakeSysfs, ModelJoiningAndTrimming) {
    struct Case {
        const char* vendor;  // nullptr: no such file
        const char* model;
        const char* rev;
        const char* expected;
    } cases[] = {
        {nullptr, "Samsung SSD 980 1TB   ", nullptr, "Samsung SSD 980 1TB"},
        {" \tWDC\r\n", "\tWD40EFRX\r\n", "0A82", "WDC WD40EFRX"},
        {"Kingston", nullptr, "1.0", "Kingston"},
        {nullptr, nullptr, " PMAP \n", "PMAP"},                // only a revision
        {"  ", " \n", "", ""},                                   // blanks only
        {"0x1af4", nullptr, nullptr, ""},                        // virtio bus id, not a name
        {"Generic\v", "Flash\f", nullptr, "Generic\v Flash\f"},  // only space, tab, LF, CR are trimmed
    };
    unsigned minor = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const fs::path disk = "devices/virtual/block/d" + std::to_string(minor);
        number("240:" + std::to_string(minor), disk);
        mkdir(disk / "device");
        if (c.vendor) write(disk / "device/vendor", c.vendor);
        if (c.model) write(disk / "device/model", c.model);
        if (c.rev) write(disk / "device/rev", c.rev);
        EXPECT_EQ(sysfsDiskModel(root, 240, minor), c.expected);
        ++minor;
    }
}

TEST_F(FakeSysfs, MountModelOnlyForBlockDevices) {
    makeSata();
    number("7:0", "devices/virtual/block/loop0");  // a loop device names no disk
    auto record = [](std::string device, std::string source) {
        VolumeInfo v;
        v.device = std::move(device);
        v.source = std::move(source);
        return v;
    };
    EXPECT_EQ(mountModel(record("8:2", "/dev/sda2"), root), "ATA ST2000DM008-2FR1");
    EXPECT_EQ(mountModel(record("8:2", "/dev/root"), root), "ATA ST2000DM008-2FR1");
    EXPECT_EQ(mountModel(record("7:0", "/dev/loop0"), root), std::nullopt);
    EXPECT_EQ(mountModel(record("8:7", "/dev/sda7"), root), std::nullopt);
    // Anonymous device numbers: tmpfs, network shares, a source that is not a block device.
    EXPECT_EQ(mountModel(record("0:23", "tmpfs"), root), "");
    EXPECT_EQ(mountModel(record("0:50", "nas:/export"), root), "");
    EXPECT_EQ(mountModel(record("0:51", "/dev/null"), root), "");
    EXPECT_EQ(mountModel(record("0:52", "/dev/does-not-exist"), root), "");
    EXPECT_EQ(mountModel(record("", "none"), root), "");
    EXPECT_EQ(mountModel(record("garbage", "none"), root), "");
}

// ---- the real machine ---------------------------------------------------------

TEST(VolumesOnThisMachine, RootIsListedWithItsCapacity) {
    const auto volumes = listVolumes();
    auto slash = std::find_if(volumes.begin(), volumes.end(), [](const VolumeInfo& v) { return v.root == "/"; });
    ASSERT_NE(slash, volumes.end());
    EXPECT_TRUE(slash->capacityKnown);
    EXPECT_GT(slash->totalBytes, 0u);
    EXPECT_LE(slash->totalFree, slash->totalBytes);
    EXPECT_LE(slash->freeToUser, slash->totalFree);
    EXPECT_FALSE(slash->pseudo);
    for (const auto& v : volumes) {
        if (v.pseudo) {
            EXPECT_FALSE(v.capacityKnown) << v.root;
            EXPECT_EQ(v.model, "") << v.root;
        }
    }
}

TEST(VolumesOnThisMachine, VolumeForPathTakesTheInventoryRecordAndThePathsCapacity) {
    auto inventory = listVolumes();
    auto slash = std::find_if(inventory.begin(), inventory.end(), [](const VolumeInfo& v) { return v.root == "/"; });
    ASSERT_NE(slash, inventory.end());
    slash->model = "Marker model";  // proves the inventory copy is used, not a new lookup
    const VolumeInfo v = volumeForPath("/", inventory);
    EXPECT_EQ(v.root, "/");
    EXPECT_EQ(v.model, "Marker model");
    EXPECT_EQ(v.fsType, slash->fsType);
    EXPECT_TRUE(v.capacityKnown);

    // Without an inventory the live mount table still names the volume.
    const VolumeInfo bare = volumeForPath("/", {});
    EXPECT_EQ(bare.root, "/");
    EXPECT_EQ(bare.fsType, slash->fsType);
    EXPECT_TRUE(bare.capacityKnown);
}

TEST(VolumesOnThisMachine, TheDeeperOfInventoryAndLiveMountWins) {
    // An inventory that knows a deeper root than the mount table is trusted ...
    char pattern[] = "/tmp/dunmere-inv-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = fs::canonical(pattern).string();
    std::vector<VolumeInfo> inventory(2);
    inventory[0].root = "/";
    inventory[0].fsType = "stale";
    inventory[1].root = dir;
    inventory[1].fsType = "synthetic";
    EXPECT_EQ(volumeForPath(dir + "/", inventory).fsType, "synthetic");
    fs::remove_all(dir);

    // ... and a mount it does not know (made after it was built) is described
    // from the live table.
    const auto live = listVolumes();
    auto deeper = std::find_if(live.begin(), live.end(), [](const VolumeInfo& v) {
        std::error_code ec;
        return !v.pseudo && v.root != "/" && fs::is_directory(v.root, ec);
    });
    if (deeper == live.end()) GTEST_SKIP() << "no mount below / on this machine";
    const VolumeInfo found = volumeForPath(deeper->root, {inventory[0]});
    EXPECT_EQ(found.root, deeper->root);
    EXPECT_EQ(found.fsType, deeper->fsType);
    EXPECT_EQ(found.model, deeper->model);
}

TEST(VolumesOnThisMachine, PathsResolveToTheMountHoldingThem) {
    const auto inventory = listVolumes();
    const fs::path temp = fs::temp_directory_path();
    const VolumeInfo direct = volumeForPath(temp, inventory);
    EXPECT_TRUE(isSameOrBelow(fs::canonical(temp).string(), direct.root)) << direct.root;
    EXPECT_TRUE(direct.capacityKnown);

    // A link to the folder leads to the same mount, and "x/.." or a trailing
    // slash do not confuse the lookup.
    char pattern[] = "/tmp/dunmere-link-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    fs::create_directory_symlink("/", dir / "to-root");
    EXPECT_EQ(volumeForPath(dir / "to-root", inventory).root, "/");
    EXPECT_EQ(volumeForPath(dir.string() + "/", inventory).root, direct.root);
    fs::remove_all(dir);
}

TEST(VolumesOnThisMachine, FailedCapacityQueryLeavesCapacityUnknown) {
    VolumeInfo v;
    applyCapacity(v, 100, 50, 40);
    refreshCapacity(v, "/nonexistent-dunmere-path/x");
    EXPECT_FALSE(v.capacityKnown);
    EXPECT_EQ(v.totalBytes, 100u);  // numbers keep what they held

    refreshCapacity(v, "/");
    EXPECT_TRUE(v.capacityKnown);

    const VolumeInfo missing = volumeForPath("/nonexistent-dunmere-path/x", {});
    EXPECT_EQ(missing.root, "/");
    EXPECT_FALSE(missing.capacityKnown);
}

TEST(VolumesDeadMount, AQueryThatNeverAnswersIsAbandonedAndNotRepeated) {
    VolumeInfo v;
    v.fsType = "nfs4";
    v.device = "0:99";
    applyCapacity(v, 100, 50, 40);

    refreshCapacity(v, DeadMount);  // comes back although statvfs does not
    EXPECT_FALSE(v.capacityKnown);
    EXPECT_EQ(v.totalBytes, 100u);
    EXPECT_EQ(deadMountCalls.load(), 1);

    // While that query is stuck the mount is not asked again.
    refreshCapacity(v, DeadMount);
    EXPECT_FALSE(v.capacityKnown);
    EXPECT_EQ(deadMountCalls.load(), 1);

    // Once the server answers, the abandoned thread finishes on its own and
    // later queries go through again.
    {
        std::lock_guard lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    for (int attempt = 0; attempt < 500 && !v.capacityKnown; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        refreshCapacity(v, DeadMount);
    }
    EXPECT_TRUE(v.capacityKnown);
    EXPECT_EQ(v.totalBytes, 1000u);
    EXPECT_EQ(v.totalFree, 600u);
    EXPECT_EQ(v.freeToUser, 500u);
}

}  // namespace
}  // namespace dunmere
