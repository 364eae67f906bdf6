#pragma once
// System calls that see below a file's allocated size: which file system and
// subvolume a folder belongs to, where a file's data lies on the device
// (FS_IOC_FIEMAP), and, on btrfs as root, how long a compressed extent is on
// disk. They know nothing of trees; every one takes an open descriptor.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace dunmere {

// The id btrfs gives a whole file system: every subvolume of it answers the
// same (statfs's f_fsid mixes the subvolume in, so it cannot tell).
using BtrfsFsId = std::array<std::uint8_t, 16>;
std::optional<BtrfsFsId> btrfsFsId(int fd);

// The folder open at `fd` is the root of a mount (statx); nullopt when the
// kernel cannot say.
std::optional<bool> isMountRoot(int fd);

// What a btrfs subvolume root is. Bits, so that a snapshot may be read-only.
enum SubvolumeKind : std::uint8_t {
    SubvolumePlain = 1,     // a subvolume
    SubvolumeSnapshot = 2,  // made as a snapshot of another one
    SubvolumeReadOnly = 4,
};
// The kind of the subvolume whose root is open at `fd` (0: not known), and
// its tree id (5 for the top level of the file system).
struct SubvolumeInfo {
    std::uint8_t kind = 0;
    std::uint64_t treeId = 0;
};
std::optional<SubvolumeInfo> subvolumeInfo(int fd);

// The file system at `fd` can share data between files or store it
// compressed: btrfs and XFS (whose reflinks need not be on; the pass then
// just finds nothing shared).
bool mayShareExtents(int fd);

// One extent as FS_IOC_FIEMAP reports it.
struct Extent {
    std::uint64_t logical = 0;
    std::uint64_t physical = 0;
    std::uint64_t length = 0;
    std::uint32_t flags = 0;  // FIEMAP_EXTENT_* bits
};
// Every extent of the file open at `fd`, in as many calls as it takes, at
// most `limit` of them (more: E2BIG). Returns 0 or the errno of the failure
// (EOPNOTSUPP, EBADR, ...); `out` then holds what was read.
int readExtents(int fd, std::vector<Extent>& out, std::size_t limit);

// A compressed extent of a btrfs file as its file-extent item gives it: the
// item's file offset, the extent's start on the device and its length there.
struct CompressedExtent {
    std::uint64_t offset = 0;
    std::uint64_t diskStart = 0;
    std::uint64_t diskLength = 0;
    bool inlineData = false;  // stored in the metadata; diskStart is 0
};
// The compressed extents of the btrfs file open at `fd` (inode `ino`),
// through BTRFS_IOC_TREE_SEARCH_V2. Needs CAP_SYS_ADMIN: EPERM otherwise.
// Returns 0 or an errno.
int readCompressedExtents(int fd, std::uint64_t ino, std::vector<CompressedExtent>& out);
// The compressed extents of inode `ino` in one answer of the tree search:
// `items` search headers, each followed by its item, in `bytes` bytes of
// `buffer`. Items of other keys are passed over. False when the answer does
// not hold together (an item running past the buffer). `lastOffset`: the key
// offset of the last item read, where the next search goes on.
bool parseCompressedItems(const std::uint8_t* buffer, std::size_t bytes, std::uint32_t items, std::uint64_t ino,
                          std::vector<CompressedExtent>& out, std::uint64_t& lastOffset);

}  // namespace dunmere
