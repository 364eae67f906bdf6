#pragma once
// Scan files: a finished Tree written to and read from the JSON export format
// of ncdu (major version 1, minor 2), plain or zstd-compressed. ncdu, gdu and
// other tools read and write the same files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/extents.h"
#include "scan/scan_progress.h"
#include "scan/tree.h"

namespace dunmere {

// What a scan file records per entry and a Tree does not keep.
struct ScanFileExtras {
    // Every name of a file with more than one link: its device and inode.
    // Names of one file share dev and ino; this is what groups them.
    std::vector<HardLinkName> linkNames;
    // Folders whose device differs from their parent's, by ascending id. The
    // root's device is Tree::volume.device and a mount point's that of its
    // volume in Tree::volumes ("MAJ:MIN"); neither needs an entry here.
    std::vector<std::pair<NodeId, std::uint64_t>> devices;
    // Entries that are neither regular files nor folders (symbolic links,
    // devices), ascending; they are kept as files with their sizes.
    std::vector<NodeId> notRegular;
};

struct ScanFileResult {
    bool ok = false;
    // A finalised Tree; default (no nodes) when !ok. Every mount point of
    // another volume has a VolumeInfo of its own in Tree::volumes whose root is
    // the mount point's path and whose device is "MAJ:MIN" of its dev (empty
    // when the file gave none); Tree::volume describes the root the same way.
    // Capacity is unknown for all of them.
    Tree tree;
    ScanFileExtras extras;
    std::int64_t timestamp = 0;   // the writer's clock, Unix seconds; 0 when absent
    std::string progname;         // the program that wrote the file
    std::string progver;
    std::uint64_t folders = 0;    // folders that were listed, as a scan counts them
    // Whether any entry carried a size on disk. Some writers give none (gdu
    // gives none for folders, converters none at all); then only the apparent
    // measure is meaningful.
    bool hasDiskSizes = false;
    bool compressed = false;      // the file was zstd data
    // The extent figures the file carried (keys "cow_referenced", "cow_once",
    // "cow_freed", "cow_compressed", "cow_shared" on the entries that have
    // them, "cow_exact" and "cow_ondisk" on the root); `ran` false when none.
    ExtentFigures extents;
    // When !ok: what was wrong and where (error.offset, for a damaged file:
    // bytes of the JSON text, after decompression for a zstd file). The path
    // is set by readScanFile; the readers of a descriptor or of bytes leave it
    // empty, for the caller to fill in. A stop is a FailureKind::Stopped.
    Failure error;
};

// Bounds for reading a file from elsewhere.
struct ScanFileReadOptions {
    // A zstd file whose text grows past maxRatio times its compressed size
    // plus ratioAllowance bytes is given up, with an error: a few megabytes can
    // expand to terabytes of blanks. Scan files of many look-alike names
    // shrink to about a fiftieth, and the allowance takes any file of up to a
    // gigabyte of text. The compressed size is the file's, or for a pipe what
    // has been read of it so far. maxRatio 0: no bound.
    std::uint64_t maxRatio = 64;
    std::uint64_t ratioAllowance = std::uint64_t(1) << 30;
};

// Reads a scan file (plain JSON or zstd, recognised by its first bytes). The
// Tree shows `mode`. Hard links count once with the rule of a scan: by device
// and inode, the smallest full path keeps the size. Refuses anything but a
// regular file, so a FIFO or a device never blocks the reader.
// A large file takes a while: run it off the interface thread. With
// `progress`, the reader adds the files, bytes (apparent) and folders it has
// read to its counters as it goes and gives up, with a FailureKind::Stopped,
// when stopRequested is set; it looks at least once per 256 KiB of text,
// blanks and skipped values included, so a stop is prompt on any input.
ScanFileResult readScanFile(const std::filesystem::path& path, SizeMode mode = SizeMode::Disk,
                            ScanProgress* progress = nullptr, const ScanFileReadOptions& options = {});
// The same from an open descriptor (a pipe or standard input is fine); the
// descriptor stays open.
ScanFileResult readScanFd(int fd, SizeMode mode = SizeMode::Disk, ScanProgress* progress = nullptr,
                          const ScanFileReadOptions& options = {});
// The same from bytes in memory (plain or zstd).
ScanFileResult readScanBytes(std::string_view bytes, SizeMode mode = SizeMode::Disk,
                             ScanProgress* progress = nullptr, const ScanFileReadOptions& options = {});

struct ScanFileWriteOptions {
    // Unix seconds for the header; negative: the current time.
    std::int64_t timestamp = -1;
    // Device and inode numbers the Tree does not carry; nullptr: none known.
    // Without them a linked file is written as one ordinary file under the
    // name that keeps its size, and its other names with size 0, so that
    // totals stay right.
    const ScanFileExtras* extras = nullptr;
    // Extent figures of this tree (the same Tree::serial) to keep beside the
    // sizes, as keys that other readers skip; nullptr or another tree's: none.
    const ExtentFigures* extents = nullptr;
};

// Writes `tree` to `path`, zstd-compressed when the name ends in ".zst". The
// data goes to a new file beside `path`, which is renamed over it only when
// complete. A file it replaces keeps its permissions and group; a new one
// follows the umask. An existing `path` that is not a regular file, or that
// belongs to another user, is left alone and reported (see
// scanFileReplaceProblem). False with `error` set on failure (nothing is left
// behind); its path is always `path`.
bool writeScanFile(const Tree& tree, const std::filesystem::path& path, Failure& error,
                   const ScanFileWriteOptions& options = {});
// Why writeScanFile would refuse to replace `path`: it is not a regular file
// (a link, a FIFO, a folder), or it belongs to another user, whose file this
// one's rename would take over. None when it may be replaced or does not
// exist. Lets the interface refuse before it asks whether to replace.
Failure scanFileReplaceProblem(const std::filesystem::path& path);
// Writes to an open descriptor (e.g. standard output).
bool writeScanFd(const Tree& tree, int fd, bool compress, Failure& error,
                 const ScanFileWriteOptions& options = {});
// The file's bytes in memory (plain JSON, or zstd when `compress`).
std::string scanFileBytes(const Tree& tree, bool compress = false, const ScanFileWriteOptions& options = {});

// Makes `path` as writeScanFile does (a new file beside it, renamed over it
// only when complete, the permissions of a file it replaces), with the bytes
// that `write` puts into the descriptor it is given; `compress` tells it
// whether the name ends in ".zst". For writers that produce a scan file
// without a Tree (ScanFileStream).
bool writeScanFileWith(const std::filesystem::path& path, Failure& error,
                       const std::function<bool(int fd, bool compress, Failure& error)>& write);

// One entry of a scan file as ScanFileStream writes it.
struct ScanFileEntry {
    std::string_view name;  // bytes as they are; the root's: its whole path
    std::uint64_t apparent = 0;
    std::uint64_t disk = 0;  // a folder: its own sizes, not its contents'
    bool devKnown = false;   // write `dev` (only where it differs from the folder's)
    std::uint64_t dev = 0;
    // A name of a file with more than one link: its inode and link count are
    // written, and readers count the file once by its device and inode.
    bool linked = false;
    std::uint64_t ino = 0;
    std::uint32_t links = 2;
    bool readError = false;    // a folder whose listing failed
    bool notRegular = false;   // a symbolic link or another entry that is not a regular file
    bool otherVolume = false;  // the mount point of another volume, not walked
    std::uint32_t modified = 0;  // ncdu's `mtime`, written when known
    std::uint8_t subvolume = 0;  // SubvolumeKind bits of a btrfs subvolume's root folder
    // Extent figures of the entry (a folder: of everything below it).
    bool extentsKnown = false;
    std::uint64_t referenced = 0, once = 0, freed = 0, compressed = 0, shared = 0;
    // The root only, with extent figures: how exact they are (ExtentFigures).
    bool extentsHeader = false, freedExact = false, compressedOnDisk = false;
};

// Writes a scan file an entry at a time, in the order of a depth-first walk,
// with the fields, escaping and numbers of writeScanFd, for a producer that
// never holds the whole tree: memory stays at one buffer however many entries
// go through. The first entry is the root folder; a folder's entries follow
// its enterFolder and end with leaveFolder.
class ScanFileStream {
public:
    // To a descriptor (left open) or appended to `text`; zstd when `compress`.
    // `timestamp`: Unix seconds for the header; negative: the current time.
    ScanFileStream(int fd, bool compress, std::int64_t timestamp = -1);
    ScanFileStream(std::string& text, bool compress, std::int64_t timestamp = -1);
    ScanFileStream(const ScanFileStream&) = delete;
    ScanFileStream& operator=(const ScanFileStream&) = delete;
    ~ScanFileStream();

    // The patterns the walk left entries out by, and how many it left out:
    // written in the header (before the root; later calls change nothing).
    void exclusions(const std::vector<std::string>& patterns, std::uint64_t excluded);
    void enterFolder(const ScanFileEntry& folder);
    void file(const ScanFileEntry& entry);  // also a mount point (otherVolume)
    void leaveFolder();
    std::size_t depth() const;  // folders open
    // A write has failed: nothing more goes out, and finish reports it.
    bool failed() const;
    // Closes the folders still open and flushes the rest. False with `error`
    // when a write failed or no root was written.
    bool finish(Failure& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A regular file whose first non-blank byte is '[' followed by "1," (blanks
// allowed), or that starts with the zstd magic number. Reads at most a few
// bytes; never blocks on a FIFO.
bool looksLikeScanFile(const std::filesystem::path& path);

// Device and inode of every linked file of a tree that was just scanned, asked
// of the file system again (the Tree does not keep them). Names that are gone
// or no longer linked are left out.
ScanFileExtras statLinkNames(const Tree& tree);

}  // namespace dunmere
