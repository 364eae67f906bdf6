#pragma once
// The volume inventory: which file systems are mounted where, what they are,
// where their data comes from and how much room they have.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunmere {

struct VolumeInfo {
    std::string root;       // mount point, e.g. "/home"
    std::string source;     // mount source, e.g. "/dev/sda2" or "server:/export"
    std::string fsType;     // "ext4", "btrfs", ...; empty when unknown
    std::string device;     // "MAJ:MIN" from the mount table
    std::string fsRoot;     // root of the mount inside its file system
    // Vendor and model of the disk behind it; empty when no disk is behind it
    // (network, tmpfs, overlay, ...); nullopt when it is a block device but
    // nothing names it.
    std::optional<std::string> model = std::string();
    std::int32_t mountId = 0;
    std::int32_t parentId = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFree = 0;    // never more than totalBytes
    std::uint64_t freeToUser = 0;   // never more than totalFree
    bool capacityKnown = false;
    bool pseudo = false;
};

// Every visible mount of /proc/self/mountinfo, with capacity and model filled
// in for the ones that are not pseudo file systems. Never blocks for long on a
// dead network mount.
std::vector<VolumeInfo> listVolumes();

// The mounts a path can reach, in table order. A record is dropped when a
// record later in the table sits on the same mount point or on one of its
// ancestors, unless that later record is one the earlier one is mounted on
// (found through the parent IDs): the later mount covers it.
std::vector<VolumeInfo> visibleMounts(std::vector<VolumeInfo> table);

// Reads and parses a mount table file, visible mounts only. False when the
// file cannot be read or holds no mount at all.
bool readVisibleMounts(const char* path, std::vector<VolumeInfo>& out);

// The volume that holds `path`, completed from `inventory`, with the capacity
// as seen from `path` itself.
VolumeInfo volumeForPath(const std::filesystem::path& path, const std::vector<VolumeInfo>& inventory);

// Sets the four capacity fields from a free-space query on `path`.
void refreshCapacity(VolumeInfo& volume, const std::filesystem::path& path);

// `candidate` is `base` or lies below it ('/'-separated byte strings).
bool isSameOrBelow(std::string_view candidate, std::string_view base);

// The capacity rule on raw figures: free clamped to the size, the user's free
// space clamped to the free space; capacityKnown when the size is non-zero.
void applyCapacity(VolumeInfo& volume, std::uint64_t total, std::uint64_t free, std::uint64_t available);

// "vendor model" of the whole disk behind block device MAJ:MIN, read from the
// sysfs tree at `sysfsRoot` (normally "/sys"): partitions climb to their disk,
// device-mapper and md devices follow their first slave. Empty when the device
// or its model is unknown.
std::string sysfsDiskModel(const std::filesystem::path& sysfsRoot, unsigned major, unsigned minor);

// The `model` of a mount-table record: the disk model when its source is a
// block device, nullopt when it is one but nothing names it, empty for
// everything else (network, tmpfs, overlay, ...).
std::optional<std::string> mountModel(const VolumeInfo& volume, const std::filesystem::path& sysfsRoot);

}  // namespace dunmere
