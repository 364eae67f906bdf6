#pragma once
// Where the used space of a volume goes when its files do not add up to it:
// files deleted while a program still holds them open, files hidden under the
// folders that other file systems are mounted over, the reserve, and what is
// left (the file system's own metadata and whatever nothing explains).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace dunmere {

// One file with no name left that a process holds open.
struct DeletedOpenFile {
    std::string path;  // the name it had, as the kernel remembers it (bytes, any encoding)
    std::uint64_t bytes = 0;  // apparent size
    std::uint64_t disk = 0;   // allocated on disk
    dev_t device = 0;
    ino_t inode = 0;
};

// A process and the deleted files it holds, each file once however many of
// its descriptors point at it; largest first.
struct DeletedOpenProcess {
    std::int32_t pid = 0;
    std::string name;  // the kernel's short command name (bytes, may hold anything)
    std::uint64_t bytes = 0;
    std::uint64_t disk = 0;
    std::vector<DeletedOpenFile> files;
};

struct DeletedOpenReport {
    std::vector<DeletedOpenProcess> processes;  // largest on disk first
    // Each file counted once, even when several processes hold it.
    std::uint64_t bytes = 0;
    std::uint64_t disk = 0;
    // Some processes' descriptors could not be read (another user's without
    // privileges): they may hold more.
    bool othersMayExist = false;
};

// The deleted regular files on `device` that the processes under `procRoot`
// (normally "/proc") hold open. Processes that end while they are read, and
// entries that are not what they should be, are passed over.
DeletedOpenReport deletedOpenFiles(const std::filesystem::path& procRoot, dev_t device);

// The files in one folder that another file system is mounted over.
struct HiddenMount {
    std::string mountPoint;  // as in the mount table
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t disk = 0;
};

struct HiddenReport {
    enum class State {
        NotMeasured,    // not asked for, or nothing to look under
        NeedsAdmin,     // looking under a mount point needs administrator rights
        Failed,         // the clone of the volume's mount could not be made
        Measured,
    };
    State state = State::NotMeasured;
    std::vector<HiddenMount> mounts;  // only the ones that hide something
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t disk = 0;
    std::uint64_t errors = 0;  // folders under a mount point that could not be read
    int error = 0;             // the system error when Failed
};

// The mounts of `table` that sit directly on `volume` (their parent is its
// mount) below its root; these are the folders whose contents are hidden.
std::vector<const VolumeInfo*> mountsOnVolume(const VolumeInfo& volume, const std::vector<VolumeInfo>& table);

// Sums what lies under each mount point on `volume`, read through a detached
// clone of the volume's own mount that carries none of the mounts above it.
// The clone is never attached anywhere, so nothing becomes visible to other
// programs. Needs administrator rights (NeedsAdmin without them). Ends early,
// as Failed, when `stop` is raised.
HiddenReport hiddenUnderMounts(const VolumeInfo& volume, const std::vector<VolumeInfo>& table,
                               const std::atomic<bool>* stop = nullptr);

// The used space of a volume, explained. Every figure is in bytes on disk.
struct SpaceExplanation {
    std::uint64_t used = 0;         // size − free: what df calls used
    std::uint64_t files = 0;        // what the scan found
    std::uint64_t deletedOpen = 0;
    std::uint64_t hidden = 0;       // 0 unless hiddenKnown
    std::uint64_t reserved = 0;     // free space only the administrator may use
    std::uint64_t overhead = 0;     // the rest of used; never negative
    bool capacityKnown = false;
    bool hiddenKnown = false;
    bool hiddenNeedsAdmin = false;
    // The scan covered the whole volume, so the overhead means something;
    // otherwise it is left unknown rather than guessed.
    bool coversVolume = false;
    bool othersMayHold = false;     // other users' processes could not be looked into
    std::vector<DeletedOpenProcess> processes;
};

// Puts the figures together. `filesDisk` is the scan's size on disk, and
// `coversVolume` whether the scan started at the volume's root.
SpaceExplanation explainSpace(const VolumeInfo& volume, std::uint64_t filesDisk, bool coversVolume,
                              DeletedOpenReport deleted, const HiddenReport& hidden);

// All of it for `volume`, as seen from this system's /proc and mounts: the
// deleted files on the volume's device, what its mount points hide.
SpaceExplanation explainVolume(const VolumeInfo& volume, const std::vector<VolumeInfo>& table,
                               std::uint64_t filesDisk, bool coversVolume, const std::atomic<bool>* stop = nullptr);

// The figures as lines of text, numbers in bytes, names and paths as the
// system has them but with control bytes shown as '?', largest process first:
//   explain: used=U files=F deleted-open=D hidden=H reserved=R overhead=O
//   deleted-open pid=N name=NAME bytes=B disk=K path=ORIGINAL-PATH
// A figure that is not known reads "unknown"; a process's path is that of the
// largest file it holds.
std::string explainLines(const SpaceExplanation& explanation);

// The device number of the volume that `path` is on; 0 when it cannot be read.
dev_t deviceOf(const std::filesystem::path& path);

}  // namespace dunmere
