#pragma once
// Handing paths to the desktop: file manager, terminal, Trash.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dunmere {

// What an action refused to do, for the interface to say in its own language
// (the message of a result stays English, for logs and tests).
enum class ShellRefusal {
    NoRefusal,
    MountPointInside,   // a folder with a mount point below it; `subject` is the mount point
    IsMountPoint,       // the item itself is a mount point; `subject` is the item
    MountsUnknown,      // the mount table could not be read; `subject` is the item
    ChangedSinceScan,   // a folder on the way is no longer what was scanned; `subject` is that folder
    MountPointInTrash,  // emptying left a mount point in the Trash in place; `subject` is the mount point
};

struct ShellResult {
    bool ok = false;
    std::string message;  // empty when ok; "<action> failed (<reason>)" otherwise ("Not done (<reason>)" from a check)
    ShellRefusal refusal = ShellRefusal::NoRefusal;
    std::filesystem::path subject{};  // the path a refusal is about
};

ShellResult showInFileManager(const std::filesystem::path& path, bool selectItem);
ShellResult openTerminal(const std::filesystem::path& path);
bool trashAvailable(const std::filesystem::path& path);
// Refuses (IsMountPoint, MountPointInside, MountsUnknown) to move a mount
// point, or a folder with one below it: the mount would travel into the Trash
// and emptying it would delete what it shows, which lives elsewhere.
ShellResult moveToTrash(const std::filesystem::path& path);
// moveToTrash for `path`, an item of a scan of `scannedRoot`: the path is
// checked as checkPathSinceScan does (refused with ChangedSinceScan), and the
// item is moved out of the very folder that was checked, so a folder on the
// way swapped for a link in between cannot send another file to the Trash.
ShellResult moveToTrashSinceScan(const std::filesystem::path& scannedRoot, const std::filesystem::path& path,
                                 bool itemIsFolder);
ShellResult emptyTrash();
ShellResult openTrash();

// Whether `path`, an item of a scan of `scannedRoot`, is still reached the way
// the scan reached it: every folder below the root on the way to it (and the
// item itself when `itemIsFolder`) is still a folder and not a symbolic link,
// so an action on the path lands on the item that was shown. The root may be
// a link, as the user typed it. Refused with ChangedSinceScan, `subject` being
// the first folder that changed. Walked by descriptors, one name at a time.
ShellResult checkPathSinceScan(const std::filesystem::path& scannedRoot, const std::filesystem::path& path,
                               bool itemIsFolder = false);

// Deletes `path`, an item of a scan of `scannedRoot`, and everything below it,
// for a file system without Trash. The same safety as Trash: the path is
// checked as checkPathSinceScan does (refused with ChangedSinceScan), nothing
// is followed (a link goes as the link), and no mount point is crossed (it
// stays with the folders above it: IsMountPoint or MountPointInside naming
// it). The scanned folder itself is never deleted.
ShellResult deletePermanently(const std::filesystem::path& scannedRoot, const std::filesystem::path& path,
                              bool itemIsFolder);

// ---- pieces of the actions above, for their tests --------------------------

// How a program started by launchProgram fared in its first two seconds.
struct LaunchResult {
    bool started = false;  // exited with 0 in time, or still running then (reaped later)
    int spawnError = 0;    // errno when it could not be executed at all
    int exitCode = 0;      // its non-zero exit status, when it failed in time
    int signal = 0;        // the signal that ended it, when it was killed in time
};

// Starts argv[0] (searched on PATH) with exactly these arguments, standard input
// and output on /dev/null, in `workingDirectory` when it is not empty. No
// shell is involved. Never leaves a zombie behind.
LaunchResult launchProgram(const std::vector<std::string>& argv,
                           const std::filesystem::path& workingDirectory = {});

// The user's home trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash
// (as GIO sees them, so it is the trash that moveToTrash fills).
std::filesystem::path homeTrashDirectory();

// Empties `homeTrash` and the trash directories of the user at the top of each
// of `volumeRoots` ($root/.Trash/$uid and $root/.Trash-$uid). Never crosses a
// mount point, a bind mount of the same file system included: such an entry
// stays with everything above it in the Trash (and their info files), and the
// result is refused with MountPointInTrash naming it.
ShellResult emptyTrashDirectories(const std::filesystem::path& homeTrash,
                                  const std::vector<std::string>& volumeRoots);

// What the Trash holds, for the question before emptying it: the items (the
// entries of files/ in `homeTrash` and the user's trash directories at the
// top of `volumeRoots`) and their size on disk, links and mount points
// neither followed nor crossed. Counting stops at `deadline`, so that a huge
// Trash never holds the window: `complete` is false then, and the figures
// are what was counted so far.
struct TrashItem {
    std::string name;  // the entry's name in files/, as the file system gives it
    std::uint64_t bytes = 0;
};
struct TrashSummary {
    std::uint64_t items = 0;
    std::uint64_t bytes = 0;
    bool complete = true;
    // The largest items counted, largest first (names in byte order among
    // equals), at most LargestTrashItems of them.
    std::vector<TrashItem> largest;
};
inline constexpr std::size_t LargestTrashItems = 3;
TrashSummary summarizeTrashDirectories(const std::filesystem::path& homeTrash,
                                       const std::vector<std::string>& volumeRoots,
                                       std::chrono::steady_clock::time_point deadline);

}  // namespace dunmere
