/*
 * Explains a volume's used space by measuring what a scan cannot see. It finds regular files with
 * no name left that processes still hold open, by reading every /proc/<pid>/fd link. It also sums
 * the files under folders that other mounts cover, reading them through a detached clone of the
 * volume's mount made by open_tree. explainVolume runs both and passes them to explainSpace, which
 * takes files, deleted-open and hidden away from used to leave the overhead. All sums saturate
 * rather than wrap, and a file linked more than once counts once by its device and inode pair.
 */
#include "platform/space_explain.h"

#include "text/terminal_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "platform/mount_table.h"

namespace dunmere {

namespace {

constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();

// When b is larger than the room left above a, the sum pins at Max: a = Max−1 and b = 5 give Max,
// not 3.
std::uint64_t addSat(std::uint64_t a, std::uint64_t b) { return b > Max - a ? Max : a + b; }
// Floors at zero: 100 minus 150 gives 0, never a wrapped huge value.
std::uint64_t subSat(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t apparentOf(const struct stat& st) { return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0; }

// st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks are 4096
// bytes; a count above Max/512 saturates.
std::uint64_t diskOf(const struct stat& st) {
    if (st.st_blocks <= 0) return 0;
    const auto blocks = static_cast<std::uint64_t>(st.st_blocks);
    return blocks > Max / 512 ? Max : blocks * 512;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    // Copying is deleted so that two objects never close the same descriptor.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Picks process folders in /proc and descriptor numbers in fd/, skipping ".", "..", "self" and the
// like; an empty name is rejected.
bool allDigits(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The text of a link, however long (a path may be longer than PATH_MAX).
bool readLink(int dirFd, const char* name, std::string& out) {
    // A result that fills the buffer may be cut short, so the buffer grows fourfold and the read
    // is retried: 256, 1024, 4096 and so on up to 1 MiB, after which it gives up.
    std::size_t size = 256;
    while (size <= (std::size_t{1} << 20)) {
        out.resize(size);
        const ssize_t n = ::readlinkat(dirFd, name, out.data(), size);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < size) {
            out.resize(static_cast<std::size_t>(n));
            return true;
        }
        size *= 4;
    }
    return false;
}

// The short command name of a process: the kernel ends it with a newline,
// but the name itself may hold one too, so only the last one is dropped.
std::string commandName(int pidFd) {
    Fd fd(::openat(pidFd, "comm", O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return {};
    char buffer[256];
    ssize_t n;
    // A single read of up to 256 bytes, retried only when a signal interrupts it.
    do n = ::read(fd.fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    std::string name(buffer, static_cast<std::size_t>(n));
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

constexpr std::string_view DeletedSuffix = " (deleted)";

// One process's deleted files on `device`; false when its descriptors may not
// be read.
bool readProcess(int procFd, const char* pid, dev_t device, DeletedOpenProcess& out) {
    // A pid folder that cannot be opened counts as a process that ended, not as one that could not
    // be read.
    Fd pidFd(::openat(procFd, pid, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (pidFd.fd < 0) return true;  // ended in the meantime
    int fdDir = ::openat(pidFd.fd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    // Only EACCES and EPERM mean another user's process and return false; any other error counts
    // as a process gone.
    if (fdDir < 0) return errno != EACCES && errno != EPERM;
    // On success the DIR owns fdDir and closedir closes it; on failure it must be closed here.
    DIR* dir = ::fdopendir(fdDir);
    if (!dir) {
        ::close(fdDir);
        return true;
    }
    // Two descriptors of one process on the same file add its size once.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::string link;
    while (const dirent* entry = ::readdir(dir)) {
        if (!allDigits(entry->d_name)) continue;
        if (!readLink(fdDir, entry->d_name, link)) continue;
        // The kernel marks a descriptor whose file lost its last name; the
        // link count says for sure (a file may be named "x (deleted)").
        if (link.size() < DeletedSuffix.size() ||
            std::string_view(link).substr(link.size() - DeletedSuffix.size()) != DeletedSuffix)
            continue;
        struct stat st {};
        // Flag 0 follows the magic link, so the stat describes the open file itself rather than
        // the link.
        if (::fstatat(fdDir, entry->d_name, &st, 0) != 0) continue;
        // A link count of 0 is what proves the file deleted; files on other devices are dropped
        // here.
        if (!S_ISREG(st.st_mode) || st.st_nlink != 0 || st.st_dev != device) continue;
        if (!seen.emplace(st.st_dev, st.st_ino).second) continue;
        DeletedOpenFile file;
        file.path = link.substr(0, link.size() - DeletedSuffix.size());
        file.bytes = apparentOf(st);
        file.disk = diskOf(st);
        file.device = st.st_dev;
        file.inode = st.st_ino;
        out.bytes = addSat(out.bytes, file.bytes);
        out.disk = addSat(out.disk, file.disk);
        out.files.push_back(std::move(file));
    }
    ::closedir(dir);
    // The command name is read only for a process that holds something.
    if (out.files.empty()) return true;
    out.name = commandName(pidFd.fd);
    // Largest on disk first, apparent size breaking ties, so files.front() is the largest.
    std::sort(out.files.begin(), out.files.end(), [](const DeletedOpenFile& a, const DeletedOpenFile& b) {
        return a.disk != b.disk ? a.disk > b.disk : a.bytes > b.bytes;
    });
    return true;
}

// Everything below an open folder, on its device only, each linked file once.
// Depth first over a list of open folders rather than by recursion, so a deep
// tree cannot exhaust the stack; only the folders on the current path are open.
bool sumBelow(int topFd, HiddenMount& sum, std::uint64_t& errors, std::set<std::pair<dev_t, ino_t>>& linked,
              const std::atomic<bool>* stop) {
    // An unreadable top still returns true: false is kept for a raised stop only.
    struct stat top {};
    if (::fstat(topFd, &top) != 0) {
        ++errors;
        return true;
    }
    // The mount point's own folder is as hidden as what it holds.
    sum.bytes = addSat(sum.bytes, apparentOf(top));
    sum.disk = addSat(sum.disk, diskOf(top));
    std::vector<DIR*> path;
    // Takes ownership of `fd`: it becomes a DIR on the path, or is closed and counted as an error,
    // as is a negative fd.
    auto enter = [&](int fd) {
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir) {
            path.push_back(dir);
            return;
        }
        if (fd >= 0) ::close(fd);
        ++errors;
    };
    // A duplicate, so that closedir never closes the caller's topFd.
    enter(::fcntl(topFd, F_DUPFD_CLOEXEC, 0));
    while (!path.empty()) {
        // Checked once per entry; on stop every open folder is closed before returning false.
        if (stop && stop->load(std::memory_order_relaxed)) {
            for (DIR* open : path) ::closedir(open);
            return false;
        }
        DIR* dir = path.back();
        // End of a folder closes it and pops back to its parent, whose readdir position is kept.
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ::closedir(dir);
            path.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const int fd = ::dirfd(dir);
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW counts a link as the link itself.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++errors;
            continue;
        }
        if (st.st_dev != top.st_dev) continue;  // nothing else is mounted in the clone, but be sure
        const bool folder = S_ISDIR(st.st_mode);
        // `linked` is shared by every mount point of one report, so a file linked under two mount
        // points counts once; folders are not deduplicated.
        if (!folder && st.st_nlink > 1 && !linked.emplace(st.st_dev, st.st_ino).second) continue;
        if (!folder) sum.files = addSat(sum.files, 1);
        sum.bytes = addSat(sum.bytes, apparentOf(st));
        sum.disk = addSat(sum.disk, diskOf(st));
        // The child is pushed and read next, which makes the walk depth first; an open failure
        // becomes an error through enter.
        if (folder) enter(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return true;
}

// A folder below `base`, never leaving it, following no link and crossing no
// mount on the way.
int openBeneath(int base, const std::string& relative) {
    // An empty relative path gives a duplicate of base itself.
    if (relative.empty()) return ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    // RESOLVE_BENEATH keeps the walk inside base, and RESOLVE_NO_XDEV refuses to cross into
    // another mount.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    // Called by number through syscall; on failure this is -1 with errno set.
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    return static_cast<int>(fd);
}

}  // namespace

dev_t deviceOf(const std::filesystem::path& path) {
    struct stat st {};
    // Follows links; 0 on failure, which explainVolume takes as no device.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_dev;
}

DeletedOpenReport deletedOpenFiles(const std::filesystem::path& procRoot, dev_t device) {
    DeletedOpenReport report;
    // Without privileges only the user's own processes can be looked into,
    // and a hardened /proc may not even list the others.
    report.othersMayExist = ::geteuid() != 0;
    Fd procFd(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (procFd.fd < 0) {
        report.othersMayExist = true;
        return report;
    }
    // The DIR gets a duplicate because readProcess still opens pid folders relative to procFd.
    DIR* dir = ::fdopendir(::dup(procFd.fd));
    if (!dir) {
        report.othersMayExist = true;
        return report;
    }
    std::set<std::pair<dev_t, ino_t>> counted;
    while (const dirent* entry = ::readdir(dir)) {
        if (!allDigits(entry->d_name)) continue;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Pids that overflow or do not fit in 32 bits are skipped.
        if (errno != 0 || pid <= 0 || pid > std::numeric_limits<std::int32_t>::max()) continue;
        DeletedOpenProcess process;
        process.pid = static_cast<std::int32_t>(pid);
        if (!readProcess(procFd.fd, entry->d_name, device, process)) report.othersMayExist = true;
        if (process.files.empty()) continue;
        // A file held by two processes appears in both processes' lists, but `counted` lets it
        // into the report's totals once.
        for (const DeletedOpenFile& file : process.files) {
            if (!counted.emplace(file.device, file.inode).second) continue;
            report.bytes = addSat(report.bytes, file.bytes);
            report.disk = addSat(report.disk, file.disk);
        }
        report.processes.push_back(std::move(process));
    }
    ::closedir(dir);
    // Ties on disk and bytes fall back to the lower pid, giving a fixed order.
    std::sort(report.processes.begin(), report.processes.end(),
              [](const DeletedOpenProcess& a, const DeletedOpenProcess& b) {
                  if (a.disk != b.disk) return a.disk > b.disk;
                  if (a.bytes != b.bytes) return a.bytes > b.bytes;
                  return a.pid < b.pid;
              });
    return report;
}

std::vector<const VolumeInfo*> mountsOnVolume(const VolumeInfo& volume, const std::vector<VolumeInfo>& table) {
    std::vector<const VolumeInfo*> out;
    for (const VolumeInfo& mount : table) {
        // Only direct children of this mount, never the mount itself.
        if (mount.parentId != volume.mountId || mount.mountId == volume.mountId) continue;
        // The mount point must be strictly below the root: with root "/" a mount at "/home" is
        // kept, one at "/" is not.
        if (mount.root == volume.root || !isSameOrBelow(mount.root, volume.root)) continue;
        out.push_back(&mount);
    }
    return out;
}

HiddenReport hiddenUnderMounts(const VolumeInfo& volume, const std::vector<VolumeInfo>& table,
                               const std::atomic<bool>* stop) {
    HiddenReport report;
    const std::vector<const VolumeInfo*> mounts = mountsOnVolume(volume, table);
    // A root that is empty or not absolute leaves the report NotMeasured.
    if (volume.root.empty() || volume.root[0] != '/') return report;
    if (mounts.empty()) {
        // No folder is covered, so nothing can hide there.
        report.state = HiddenReport::State::Measured;
        return report;
    }
    // Non-root users get NeedsAdmin without trying the clone.
    if (::geteuid() != 0) {
        report.state = HiddenReport::State::NeedsAdmin;
        return report;
    }
    // A clone of this one mount only (no AT_RECURSIVE): the mounts above it
    // are not part of it, so their folders show what lies beneath.
    Fd clone(static_cast<int>(
        ::syscall(SYS_open_tree, AT_FDCWD, volume.root.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC)));
    // EPERM from open_tree also reads as NeedsAdmin; any other errno is Failed, kept in `error`.
    if (clone.fd < 0) {
        report.error = errno;
        report.state = (errno == EPERM) ? HiddenReport::State::NeedsAdmin : HiddenReport::State::Failed;
        return report;
    }
    report.state = HiddenReport::State::Measured;
    std::set<std::pair<dev_t, ino_t>> linked;
    for (const VolumeInfo* mount : mounts) {
        // The mount's path relative to the root: root "/" and mount "/home" give "home"; root
        // "/data" and mount "/data/x/y" give "x/y".
        std::string relative = mount->root.substr(volume.root == "/" ? 1 : volume.root.size() + 1);
        const Fd under(openBeneath(clone.fd, relative));
        // A mount point that cannot be opened in the clone counts as an error and is skipped.
        if (under.fd < 0) {
            ++report.errors;
            continue;
        }
        HiddenMount sum;
        sum.mountPoint = mount->root;
        // False only on stop: the report becomes Failed with ECANCELED, keeping the totals of
        // earlier mount points.
        if (!sumBelow(under.fd, sum, report.errors, linked, stop)) {
            report.state = HiddenReport::State::Failed;
            report.error = ECANCELED;
            return report;
        }
        report.files = addSat(report.files, sum.files);
        report.bytes = addSat(report.bytes, sum.bytes);
        report.disk = addSat(report.disk, sum.disk);
        report.mounts.push_back(std::move(sum));
    }
    return report;
}

SpaceExplanation explainSpace(const VolumeInfo& volume, std::uint64_t filesDisk, bool coversVolume,
                              DeletedOpenReport deleted, const HiddenReport& hidden) {
    SpaceExplanation out;
    out.capacityKnown = volume.capacityKnown;
    // With total 1000, free 300 and free to the user 250: used is 700 and reserved 50.
    out.used = subSat(volume.totalBytes, volume.totalFree);
    out.reserved = subSat(volume.totalFree, volume.freeToUser);
    out.files = filesDisk;
    out.deletedOpen = deleted.disk;
    out.othersMayHold = deleted.othersMayExist;
    out.processes = std::move(deleted.processes);
    out.hiddenKnown = hidden.state == HiddenReport::State::Measured;
    out.hiddenNeedsAdmin = hidden.state == HiddenReport::State::NeedsAdmin;
    // A hidden figure counts only when measured, so NeedsAdmin or Failed adds 0 to the subtraction
    // below.
    out.hidden = out.hiddenKnown ? hidden.disk : 0;
    out.coversVolume = coversVolume && out.capacityKnown;
    // Used 700, files 500, deleted-open 50, hidden 30 leave 120 overhead; files of 800 leave 0,
    // since every step floors at zero.
    if (out.coversVolume) out.overhead = subSat(subSat(subSat(out.used, out.files), out.deletedOpen), out.hidden);
    return out;
}

namespace {

std::string figure(bool known, std::uint64_t value) { return known ? std::to_string(value) : "unknown"; }

}  // namespace

std::string explainLines(const SpaceExplanation& e) {
    // files and deleted-open are always printed as numbers; the other figures may read "unknown".
    std::string out = "explain: used=" + figure(e.capacityKnown, e.used) + " files=" + std::to_string(e.files) +
                      " deleted-open=" + std::to_string(e.deletedOpen) + " hidden=" + figure(e.hiddenKnown, e.hidden) +
                      " reserved=" + figure(e.capacityKnown, e.reserved) +
                      " overhead=" + figure(e.coversVolume, e.overhead) + "\n";
    for (const DeletedOpenProcess& p : e.processes) {
        // The path shown is files.front(), the largest on disk after readProcess's sort; control
        // bytes pass through terminalText.
        out += "deleted-open pid=" + std::to_string(p.pid) + " name=" + terminalText(p.name) +
               " bytes=" + std::to_string(p.bytes) + " disk=" + std::to_string(p.disk) +
               " path=" + terminalText(p.files.empty() ? std::string_view() : std::string_view(p.files.front().path)) + "\n";
    }
    return out;
}

SpaceExplanation explainVolume(const VolumeInfo& volume, const std::vector<VolumeInfo>& table,
                               std::uint64_t filesDisk, bool coversVolume, const std::atomic<bool>* stop) {
    // With no device, the deleted report stays empty and othersMayExist stays false.
    const dev_t device = deviceOf(volume.root);
    DeletedOpenReport deleted;
    if (device != 0) deleted = deletedOpenFiles("/proc", device);
    return explainSpace(volume, filesDisk, coversVolume, std::move(deleted), hiddenUnderMounts(volume, table, stop));
}

}  // namespace dunmere
