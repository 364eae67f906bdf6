/*
 * Wraps Linux ioctls and statx/fstatfs on an open descriptor, reporting failure as nullopt, false
 * or an errno rather than throwing. readExtents pages FS_IOC_FIEMAP through a 512-entry buffer,
 * starting each call where the previous call's final extent ended. readCompressedExtents pages
 * BTRFS_IOC_TREE_SEARCH_V2 through a 64 KiB buffer and hands each answer to parseCompressedItems,
 * which reports the key offset where the next search resumes. The other functions are single calls
 * whose answers callers combine.
 */
#include "platform/extent_ioctl.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace dunmere {

// Any ioctl failure gives nullopt; the static_assert keeps the copy the size of the kernel's fsid
// field.
std::optional<BtrfsFsId> btrfsFsId(int fd) {
    btrfs_ioctl_fs_info_args args;
    std::memset(&args, 0, sizeof args);
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &args) != 0) return std::nullopt;
    BtrfsFsId id;
    static_assert(sizeof args.fsid == std::tuple_size_v<BtrfsFsId>);
    std::memcpy(id.data(), args.fsid, id.size());
    return id;
}

std::optional<bool> isMountRoot(int fd) {
    struct statx sx;
    std::memset(&sx, 0, sizeof sx);
    // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return std::nullopt;
    // A kernel that does not report the mount-root attribute leaves it out of the mask, so the
    // answer is unknown rather than false.
    if (!(sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) return std::nullopt;
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::optional<SubvolumeInfo> subvolumeInfo(int fd) {
    btrfs_ioctl_get_subvol_info_args args;
    std::memset(&args, 0, sizeof args);
    // Success may come back as a positive number (the kernel passes on what
    // its tree lookup returned).
    if (::ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &args) < 0) return std::nullopt;
    SubvolumeInfo info;
    info.treeId = args.treeid;
    bool fromSnapshot = false;
    // A parent UUID with any nonzero byte counts as made from a snapshot.
    for (const std::uint8_t b : args.parent_uuid) fromSnapshot = fromSnapshot || b != 0;
    info.kind = fromSnapshot ? SubvolumeSnapshot : SubvolumePlain;
    // The root item's flags, not the ones of the subvolume ioctls.
    if (args.flags & BTRFS_ROOT_SUBVOL_RDONLY) info.kind |= SubvolumeReadOnly;
    return info;
}

bool mayShareExtents(int fd) {
    struct statfs fs;
    // A failed fstatfs answers false, as any other file system does.
    if (::fstatfs(fd, &fs) != 0) return false;
    return static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC ||
           static_cast<unsigned long>(fs.f_type) == XFS_SUPER_MAGIC;
}

int readExtents(int fd, std::vector<Extent>& out, std::size_t limit) {
    // One call maps up to this many extents; a file with more takes several,
    // each starting where the last one's final extent ended.
    constexpr std::size_t PerCall = 512;
    const std::size_t bytes = sizeof(fiemap) + PerCall * sizeof(fiemap_extent);
    // Storage in 64-bit words keeps the header and its trailing extent array aligned; (bytes + 7)
    // / 8 rounds up.
    std::unique_ptr<std::uint64_t[]> storage(new std::uint64_t[(bytes + 7) / 8]);
    auto* map = reinterpret_cast<fiemap*>(storage.get());
    std::uint64_t from = 0;
    for (;;) {
        std::memset(map, 0, sizeof(fiemap));
        map->fm_start = from;
        // Maps from `from` to the largest possible offset; `from` never exceeds the maximum, so
        // this cannot wrap.
        map->fm_length = std::numeric_limits<std::uint64_t>::max() - from;
        map->fm_extent_count = PerCall;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return errno;
        // The min keeps a count larger than the buffer from reading past it.
        const std::uint32_t got = std::min<std::uint32_t>(map->fm_mapped_extents, PerCall);
        if (got == 0) return 0;
        bool last = false;
        for (std::uint32_t i = 0; i < got; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            // Checked before each push, so `out` holds exactly `limit` new extents when E2BIG
            // returns; a limit already reached returns E2BIG at the first extent.
            if (out.size() >= limit) return E2BIG;
            out.push_back(Extent{e.fe_logical, e.fe_physical, e.fe_length, e.fe_flags});
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
        }
        const fiemap_extent& end = map->fm_extents[got - 1];
        // Fewer than 512 extents, or one flagged last, means the file is fully mapped. Example:
        // 1,300 extents take three calls of 512, 512 and 276.
        if (last || got < PerCall) return 0;
        // A file system that reports an extent ending at or before where the
        // call began would make this loop forever.
        if (end.fe_length == 0 || end.fe_logical + end.fe_length <= from ||
            end.fe_logical > std::numeric_limits<std::uint64_t>::max() - end.fe_length)
            return EIO;
        // Example: a final extent at 4,194,304 of length 131,072 starts the next call at
        // 4,325,376.
        from = end.fe_logical + end.fe_length;
    }
}

namespace {

// memcpy reads an unaligned field of the packed item; le64toh turns its little-endian bytes into
// host order.
std::uint64_t le64At(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return le64toh(v);
}

// Offsets inside btrfs_file_extent_item, which is packed on disk.
constexpr std::size_t CompressionAt = 16, TypeAt = 20, DiskStartAt = 21, DiskLengthAt = 29, RegularItem = 53;

}  // namespace

bool parseCompressedItems(const std::uint8_t* buffer, std::size_t bytes, std::uint32_t items, std::uint64_t ino,
                          std::vector<CompressedExtent>& out, std::uint64_t& lastOffset) {
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < items; ++i) {
        // `at` never passes `bytes`, so the unsigned subtraction is safe; a truncated header or
        // item returns false before anything is read.
        if (bytes - at < sizeof(btrfs_ioctl_search_header)) return false;
        btrfs_ioctl_search_header header;
        std::memcpy(&header, buffer + at, sizeof header);
        at += sizeof header;
        if (header.len > bytes - at) return false;
        const std::uint8_t* item = buffer + at;
        at += header.len;
        // Set for every item, the skipped ones too, so the next search resumes past them.
        lastOffset = header.offset;
        // An item no longer than 20 bytes cannot hold the type byte.
        if (header.objectid != ino || header.type != BTRFS_EXTENT_DATA_KEY || header.len <= TypeAt) continue;
        if (item[CompressionAt] == 0) continue;
        CompressedExtent c;
        c.offset = header.offset;
        if (item[TypeAt] == BTRFS_FILE_EXTENT_INLINE) {
            c.inlineData = true;
            // Inline data follows the fields at offset 21: a 121-byte item holds 100 bytes.
            c.diskLength = header.len - DiskStartAt;
        } else if (header.len >= RegularItem) {
            c.diskStart = le64At(item + DiskStartAt);
            c.diskLength = le64At(item + DiskLengthAt);
            if (c.diskStart == 0) continue;  // a hole
        } else {
            continue;
        }
        out.push_back(c);
    }
    return true;
}

int readCompressedExtents(int fd, std::uint64_t ino, std::vector<CompressedExtent>& out) {
    constexpr std::size_t BufferBytes = 64 * 1024;
    const std::size_t total = sizeof(btrfs_ioctl_search_args_v2) + BufferBytes;
    std::unique_ptr<std::uint64_t[]> storage(new std::uint64_t[(total + 7) / 8]);
    // The v2 arguments and their result buffer share one 8-byte-aligned allocation.
    auto* args = reinterpret_cast<btrfs_ioctl_search_args_v2*>(storage.get());
    std::uint64_t from = 0;
    for (;;) {
        std::memset(args, 0, sizeof(btrfs_ioctl_search_args_v2));
        btrfs_ioctl_search_key& key = args->key;
        key.tree_id = 0;  // the subvolume of the file itself
        key.min_objectid = key.max_objectid = ino;
        key.min_type = key.max_type = BTRFS_EXTENT_DATA_KEY;
        key.min_offset = from;
        key.max_offset = std::numeric_limits<std::uint64_t>::max();
        key.max_transid = std::numeric_limits<std::uint64_t>::max();
        // The kernel writes as many items as fit and returns their count here.
        key.nr_items = std::numeric_limits<std::uint32_t>::max();
        args->buf_size = BufferBytes;
        if (::ioctl(fd, BTRFS_IOC_TREE_SEARCH_V2, args) != 0) return errno;
        const std::uint32_t items = key.nr_items;
        if (items == 0) return 0;
        std::uint64_t lastOffset = from;
        if (!parseCompressedItems(args->buf, BufferBytes, items, ino, out, lastOffset)) return EIO;
        if (lastOffset < from) return EIO;  // going back would never end
        // Nothing can follow an item at the largest offset, and adding one would wrap to 0.
        if (lastOffset == std::numeric_limits<std::uint64_t>::max()) return 0;
        // Example: a last item at 1,048,576 starts the next search at 1,048,577, so it is not read
        // twice.
        from = lastOffset + 1;
    }
}

}  // namespace dunmere
