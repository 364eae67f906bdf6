#pragma once
// The drive list: the mounts a user thinks of as storage (disks, partitions,
// network shares, removable media), each with a name a person recognises.
// Everything else in the mount table stays scannable by path.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace dunmere {

// What kind of storage a mount is.
enum class StorageKind {
    Virtual,  // kernel interfaces, memory, container layers, packaged images
    Local,    // a block device or a file system kept on one
    Network,  // a share served by another machine (or the host of a VM)
};

// The kind of a mount-table record, judged from its file-system type, source,
// device number and mount point only (no system calls).
StorageKind storageKind(const VolumeInfo& volume);

// True for the records the drive list shows. The root mount "/" always counts.
bool isRealStorage(const VolumeInfo& volume);

// The records of `table` that are real storage, one per file system: of the
// mounts of one device the root mount, else a mount of the file system's own
// root, else the first mount point, is kept. Ordered "/" first, then by mount
// point (byte order).
std::vector<VolumeInfo> driveList(std::vector<VolumeInfo> table);

// A name from a /dev/disk/by-* folder back to its bytes: udev writes every
// byte it does not allow in a file name as "\xNN". Malformed escapes stay as
// written.
std::string decodeUdevName(std::string_view name);

// The file-system label of `volume`, from the links of `devRoot`/disk/by-label
// (`devRoot` is normally "/dev"); empty when it has none. A link counts only
// when it leads to a node inside `devRoot` that is the volume's source device
// (same node, or a block device with the volume's MAJ:MIN).
std::string filesystemLabel(const std::filesystem::path& devRoot, const VolumeInfo& volume);

// True when the disk behind `volume` is removable media: the kernel flags it
// removable, or it sits on a USB bus. Read from the sysfs tree at `sysfsRoot`.
bool driveRemovable(const std::filesystem::path& sysfsRoot, const VolumeInfo& volume);

// What the drive is called: its label, else its disk model, else its network
// source ("NFS nas", in `language` as for formatSize), else its device node
// name ("vda"), else its source, else its file-system type.
std::string driveName(const VolumeInfo& volume, std::string_view label, int language);

// "Samsung SSD 970 · 476.9 GiB · /": name, size and mount point; the size is
// left out when the capacity is unknown. `language` as for formatSize. Bytes
// that cannot be drawn (invalid UTF-8, control characters) become U+FFFD; the
// volume's root itself is not changed.
std::string driveTitle(const VolumeInfo& volume, std::string_view label, int language);

// One entry of the drive list with what the interface shows about it.
struct Drive {
    VolumeInfo volume;
    StorageKind kind = StorageKind::Local;  // the root mount is listed even when Virtual
    std::string label;  // file-system label, decoded; empty when it has none
    bool removable = false;
};

// driveList of `inventory`, each completed with its label and removable flag.
std::vector<Drive> describeDrives(std::vector<VolumeInfo> inventory,
                                  const std::filesystem::path& devRoot = "/dev",
                                  const std::filesystem::path& sysfsRoot = "/sys");

inline std::string driveTitle(const Drive& drive, int language) {
    return driveTitle(drive.volume, drive.label, language);
}

}  // namespace dunmere
