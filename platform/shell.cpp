// Handing paths to the desktop. Programs are started with argument vectors,
// the file manager is asked over D-Bus, and the Trash follows the
// freedesktop.org Trash layout. Moving into it and emptying it are done here
// with descriptors: the item is renamed from the very folder that was checked,
// so a folder swapped for a link in between cannot send another file to the
// Trash. GIO only answers whether a place can have a Trash at all.
#include "platform/shell.h"

#include "platform/volumes.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dunmere {
namespace fs = std::filesystem;

namespace {

// A launcher that is still running after this long has started whatever it
// launches; one that failed has said so by then.
constexpr auto LaunchGrace = std::chrono::seconds(2);
// The whole exchange with the file manager over D-Bus, connection included.
constexpr int DbusTimeoutMs = 2500;

std::string errnoText(int err) { return std::strerror(err); }

ShellResult success() { return {true, {}}; }
ShellResult failure(const std::string& action, const std::string& reason) {
    return {false, action + " failed (" + reason + ")"};
}

std::string launchFailureReason(const std::string& program, const LaunchResult& r) {
    if (r.spawnError != 0) return program + ": " + errnoText(r.spawnError);
    if (r.signal != 0) return program + " killed by signal " + std::to_string(r.signal);
    return program + " exit code " + std::to_string(r.exitCode);
}

ShellResult resultOfLaunch(const std::string& action, const std::vector<std::string>& argv,
                           const fs::path& workingDirectory = {}) {
    LaunchResult r = launchProgram(argv, workingDirectory);
    if (r.started) return success();
    return failure(action, launchFailureReason(argv[0], r));
}

// Paths go to launchers in absolute form: a relative name could start with
// '-' (read as an option) or look like "scheme:..." (read as a URL by xdg-open).
fs::path absoluteForm(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec || a.empty()) return fs::path(".") / p;
    return a;
}

// A GFile for the path's bytes, always through the local VFS, so no GVfs
// module (and no daemon) sits between us and the file system.
GFile* localFile(const fs::path& p) { return g_vfs_get_file_for_path(g_vfs_get_local(), p.c_str()); }

bool isDirectory(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- D-Bus: org.freedesktop.FileManager1.ShowItems ---------------------------

// The session bus as GDBus would find it, but never "autolaunch:", which
// would start a bus of its own (and can hang without a display).
std::string sessionBusAddress() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && *env) return env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string socketPath = std::string(runtime) + "/bus";
        struct stat st;
        if (::stat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(socketPath.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return {};
}

struct DbusExchange {
    bool connectDone = false;
    GDBusConnection* connection = nullptr;
    bool callDone = false;
    bool callOk = false;
    bool timedOut = false;
};

void onConnected(GObject*, GAsyncResult* res, gpointer data) {
    auto* ex = static_cast<DbusExchange*>(data);
    ex->connection = g_dbus_connection_new_for_address_finish(res, nullptr);
    ex->connectDone = true;
}

void onShowItemsReply(GObject* source, GAsyncResult* res, gpointer data) {
    auto* ex = static_cast<DbusExchange*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
    ex->callOk = reply != nullptr;
    if (reply) g_variant_unref(reply);
    ex->callDone = true;
}

gboolean onDbusTimeout(gpointer data) {
    static_cast<DbusExchange*>(data)->timedOut = true;
    return G_SOURCE_REMOVE;
}

// True when a file manager took the request. Runs its own main context on the
// calling thread and gives up after DbusTimeoutMs, so a missing or hung bus
// or file manager never freezes the caller.
bool showItemOverDbus(const std::string& uri) {
    const std::string address = sessionBusAddress();
    if (address.empty()) return false;

    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GCancellable* cancel = g_cancellable_new();
    // Heap-held: if the bus never lets go of a pending operation, its late
    // callback must still find valid memory (the context is not run again).
    auto* ex = new DbusExchange;

    GSource* timer = g_timeout_source_new(DbusTimeoutMs);
    g_source_set_callback(timer, onDbusTimeout, ex, nullptr);
    g_source_attach(timer, ctx);

    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, onConnected, ex);
    while (!ex->connectDone && !ex->timedOut) g_main_context_iteration(ctx, TRUE);

    if (ex->connectDone && ex->connection) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri.c_str());
        // The call has a timeout of its own too, should our timer be starved.
        g_dbus_connection_call(ex->connection, "org.freedesktop.FileManager1",
                               "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                               "ShowItems", g_variant_new("(ass)", &uris, ""), G_VARIANT_TYPE("()"),
                               G_DBUS_CALL_FLAGS_NONE, DbusTimeoutMs, cancel, onShowItemsReply, ex);
        while (!ex->callDone && !ex->timedOut) g_main_context_iteration(ctx, TRUE);
    }

    auto pending = [ex, callIssued = ex->connection != nullptr] {
        return !ex->connectDone || (callIssued && !ex->callDone);
    };
    const bool ok = ex->callDone && ex->callOk;
    if (pending()) {
        // Cancel what is still on its way and give it a moment to come back.
        g_cancellable_cancel(cancel);
        const gint64 until = g_get_monotonic_time() + 500 * 1000;
        while (pending() && g_get_monotonic_time() < until) {
            if (!g_main_context_iteration(ctx, FALSE)) g_usleep(5000);
        }
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    if (ex->connection) {
        g_dbus_connection_close_sync(ex->connection, nullptr, nullptr);
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        g_object_unref(ex->connection);
    }
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    const bool abandoned = pending();
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    g_object_unref(cancel);
    if (!abandoned) delete ex;
    return ok;
}

// ---- Trash helpers -----------------------------------------------------------

// The top folder of file system `dev` above `resolvedDir` (a path without
// links): walk up while the device stays the same.
std::string topdirFor(const std::string& resolvedDir, dev_t dev) {
    std::string dir = resolvedDir;
    while (dir != "/") {
        const std::size_t slash = dir.rfind('/');
        std::string up = slash == 0 || slash == std::string::npos ? std::string("/") : dir.substr(0, slash);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        dir = up;
    }
    return dir;
}

// An existing trash directory of ours on `dev`, or one we could create.
bool trashDirUsable(const std::string& trashDir, const std::string& parentDir, dev_t dev) {
    struct stat st;
    if (::lstat(trashDir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && st.st_dev == dev;
    return errno == ENOENT && ::access(parentDir.c_str(), W_OK | X_OK) == 0;
}

// GIO's "can trash" is true for an item on the home file system even when the
// home trash lies on another one (and the move then fails); this says whether
// the trash directory GIO will pick really is on the item's own file system.
bool trashOnSameFileSystem(const fs::path& absPath) {
    struct stat item;
    if (::lstat(absPath.c_str(), &item) != 0) return false;
    char* parentReal = ::realpath(absPath.parent_path().c_str(), nullptr);
    if (!parentReal) return false;
    std::string parent = parentReal;
    std::free(parentReal);
    struct stat pst;
    // An item whose folder lies on another file system is a mount point,
    // which cannot be moved at all.
    if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != item.st_dev) return false;

    struct stat home;
    if (::stat(g_get_home_dir(), &home) == 0 && home.st_dev == item.st_dev) {
        // The home trash, or the closest folder of it that exists (GIO creates the rest).
        fs::path probe = homeTrashDirectory() / "files";
        struct stat st;
        while (::stat(probe.c_str(), &st) != 0) {
            if (!probe.has_relative_path()) return false;
            probe = probe.parent_path();
        }
        return st.st_dev == item.st_dev;
    }

    const std::string topdir = topdirFor(parent, item.st_dev);
    const std::string uid = std::to_string(::geteuid());
    const std::string prefix = topdir == "/" ? "" : topdir;
    const std::string shared = prefix + "/.Trash";
    struct stat st;
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        st.st_dev == item.st_dev && trashDirUsable(shared + "/" + uid, shared, item.st_dev))
        return true;
    return trashDirUsable(prefix + "/.Trash-" + uid, topdir, item.st_dev);
}

// ---- mount boundaries -------------------------------------------------------

// A bind mount shows part of the same file system somewhere else, with the
// same device number: only the mount id tells it apart. statx gives it (Linux
// 5.8); failing that, the descriptor's fdinfo does. An id that cannot be
// learnt stays empty, and an empty id is never "the same mount".
using MountId = std::optional<std::uint64_t>;

MountId mountIdFromFdinfo(int fd) {
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    while (in >> key) {
        if (key == "mnt_id:") {
            std::uint64_t id = 0;
            if (in >> id) return id;
            return std::nullopt;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// What we need to know of an entry before removing or entering it.
struct EntryStat {
    struct stat st {};
    MountId mount;
    bool mountRoot = false;  // the kernel says it is the root of a mount
};

// The entry `name` of `dirFd` (the descriptor itself when `name` is empty),
// a link as the link. False with errno set when it cannot be examined.
bool statEntry(int dirFd, const char* name, EntryStat& out) {
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    out = EntryStat{};
    struct statx sx;
    if (::statx(dirFd, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &sx) == 0) {
        out.st.st_mode = sx.stx_mode;
        out.st.st_uid = sx.stx_uid;
        out.st.st_ino = sx.stx_ino;
        out.st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        out.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        if (sx.stx_mask & STATX_MNT_ID) {
            out.mount = sx.stx_mnt_id;
            return true;
        }
    } else if (errno != ENOSYS || ::fstatat(dirFd, name, &out.st, flags) != 0) {
        return false;
    }
    if (!*name) {
        out.mount = mountIdFromFdinfo(dirFd);
    } else {
        // The same lookup as the stat above: a mount on the name is crossed.
        int fd = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            EntryStat again;
            if (::fstat(fd, &again.st) == 0 && again.st.st_ino == out.st.st_ino && again.st.st_dev == out.st.st_dev)
                out.mount = mountIdFromFdinfo(fd);
            ::close(fd);
        }
    }
    return true;
}

// Whether the entry lies on another mount than `mount`, or might.
bool onOtherMount(const EntryStat& e, const MountId& mount) {
    return e.mountRoot || !e.mount || !mount || *e.mount != *mount;
}

// Removes directory trees below a trash directory with descriptors only:
// symbolic links are removed as links, never followed, and no mount point is
// crossed (another file system, or a bind mount that shows files living
// elsewhere): it stays, with everything above it, and is named.
class TrashEmptier {
public:
    std::string firstError;
    bool failed = false;
    std::string mountPointKept;  // the first mount point met, left in place

    void note(const std::string& reason) {
        if (!failed) firstError = reason;
        failed = true;
    }

    ShellResult result() const {
        if (!mountPointKept.empty())
            return {false, "Could not empty Trash (" + mountPointKept + " is a mount point and was left in place)",
                    ShellRefusal::MountPointInTrash, fs::path(mountPointKept)};
        if (failed) return {false, "Could not empty Trash (" + firstError + ")"};
        return success();
    }

    // Empties the trash directory open at `trashFd`, whose path is `trashPath`
    // (for naming what stays).
    void emptyTrashDir(int trashFd, const std::string& trashPath) {
        EntryStat trash;
        if (!statEntry(trashFd, "", trash)) {
            note(errnoText(errno));
            return;
        }
        dev_ = trash.st.st_dev;
        mount_ = trash.mount;
        std::set<std::string> kept;
        bool filesMissing = false;
        const std::string filesPath = trashPath + "/files";
        int filesFd = openSubdir(trashFd, "files", filesPath, &filesMissing);
        if (filesFd >= 0) {
            for (const std::string& name : listNames(filesFd))
                if (!removeEntry(filesFd, name, filesPath + "/" + name)) kept.insert(name);
            ::close(filesFd);
        } else if (!filesMissing) {
            return;  // the items could not be reached: keep what describes them
        }
        const std::string infoPath = trashPath + "/info";
        int infoFd = openSubdir(trashFd, "info", infoPath, nullptr);
        if (infoFd >= 0) {
            for (const std::string& name : listNames(infoFd)) {
                // An item that stays keeps its info file, so it can still be restored.
                static const std::string ext = ".trashinfo";
                if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0 &&
                    kept.count(name.substr(0, name.size() - ext.size())))
                    continue;
                removeEntry(infoFd, name, infoPath + "/" + name);
            }
            ::close(infoFd);
        }
        if (::unlinkat(trashFd, "directorysizes", 0) != 0 && errno != ENOENT) note(errnoText(errno));
    }

    // Removes the entry `name` of the folder `parentFd` (at `path`) and
    // everything below it, under the same rules: nothing is followed and no
    // mount point is crossed. True when it is gone.
    bool removeTree(int parentFd, const std::string& name, const std::string& path) {
        EntryStat parent;
        if (!statEntry(parentFd, "", parent)) {
            note(errnoText(errno));
            return false;
        }
        dev_ = parent.st.st_dev;
        mount_ = parent.mount;
        return removeEntry(parentFd, name, path);
    }

private:
    dev_t dev_ = 0;
    MountId mount_;

    void keepMountPoint(const std::string& path) {
        if (mountPointKept.empty()) mountPointKept = path;
        failed = true;
    }

    int openSubdir(int trashFd, const char* name, const std::string& path, bool* missing) {
        int fd = ::openat(trashFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) {
                if (missing) *missing = true;
            } else {
                note(errnoText(errno));
            }
            return -1;
        }
        EntryStat e;
        if (!statEntry(fd, "", e)) {
            note(errnoText(errno));
            ::close(fd);
            return -1;
        }
        if (e.st.st_dev != dev_ || onOtherMount(e, mount_)) {
            keepMountPoint(path);
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::vector<std::string> listNames(int dirFd) {
        std::vector<std::string> names;
        // A descriptor of its own for the listing, as closedir() closes it.
        int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) {
            note(errnoText(errno));
            return names;
        }
        DIR* d = ::fdopendir(listFd);
        if (!d) {
            note(errnoText(errno));
            ::close(listFd);
            return names;
        }
        errno = 0;
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
            errno = 0;
        }
        if (errno != 0) note(errnoText(errno));
        ::closedir(d);
        return names;
    }

    // Examines the entry `name` of `parentFd` (at `path`): 1 when it may be
    // removed or entered, 0 when it is already gone, -1 when it must stay (a
    // mount point, or it could not be examined).
    int examine(int parentFd, const std::string& name, const std::string& path, struct stat& st) {
        EntryStat e;
        if (!statEntry(parentFd, name.c_str(), e)) {
            if (errno == ENOENT) return 0;
            note(errnoText(errno));
            return -1;
        }
        if (e.st.st_dev != dev_ || onOtherMount(e, mount_)) {
            keepMountPoint(path);
            return -1;
        }
        st = e.st;
        return 1;
    }

    // Opens the folder `name` (described by `st`) below `parentFd` for
    // emptying; -1 when it cannot be, or is not the folder `st` describes.
    int openDirForRemoval(int parentFd, const std::string& name, const struct stat& st, const std::string& path) {
        int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES && st.st_uid == ::geteuid()) {
            // A folder of ours without read permission (trashed read-only
            // trees are common): grant it to ourselves through a descriptor,
            // so no path can be swapped for a link in between.
            int pathFd = ::openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (pathFd >= 0) {
                struct stat pst;
                if (::fstat(pathFd, &pst) == 0 && pst.st_ino == st.st_ino && pst.st_dev == st.st_dev) {
                    std::string proc = "/proc/self/fd/" + std::to_string(pathFd);
                    if (::chmod(proc.c_str(), (pst.st_mode & 07777) | S_IRWXU) == 0)
                        fd = ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                }
                ::close(pathFd);
            }
            if (fd < 0) errno = EACCES;
        }
        if (fd < 0) {
            note(errnoText(errno));
            return -1;
        }
        // Something mounted on the name since it was examined is not entered either.
        EntryStat opened;
        if (!statEntry(fd, "", opened)) {
            note(errnoText(errno));
            ::close(fd);
            return -1;
        }
        if (opened.st.st_dev != dev_ || onOtherMount(opened, mount_)) {
            keepMountPoint(path);
            ::close(fd);
            return -1;
        }
        if (opened.st.st_ino != st.st_ino) {
            note("the Trash changed while it was being emptied");
            ::close(fd);
            return -1;
        }
        // Entries can only be removed from a folder we may write to.
        if ((opened.st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR) && opened.st.st_uid == ::geteuid())
            ::fchmod(fd, (opened.st.st_mode & 07777) | S_IRWXU);
        return fd;
    }

    // Removes one entry of the folder `parentFd` (at `path`); true when it is gone.
    bool removeEntry(int parentFd, const std::string& name, const std::string& path) {
        struct stat st;
        const int state = examine(parentFd, name, path, st);
        if (state <= 0) return state == 0;
        if (!S_ISDIR(st.st_mode)) return unlinkOne(parentFd, name, 0);
        int fd = openDirForRemoval(parentFd, name, st, path);
        if (fd < 0) return false;

        // Depth-first with an explicit stack: trashed trees may be deep.
        struct Frame {
            int fd;
            std::vector<std::string> names;
            std::size_t next;
            std::string name;
            std::string path;
            bool failed;
        };
        std::vector<Frame> stack;
        stack.push_back({fd, listNames(fd), 0, name, path, false});
        bool ok = true;
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.names.size()) {
                const std::string child = top.names[top.next++];
                const std::string childPath = top.path + "/" + child;
                struct stat cst;
                const int childState = examine(top.fd, child, childPath, cst);
                if (childState <= 0) {
                    if (childState < 0) top.failed = true;
                    continue;
                }
                if (!S_ISDIR(cst.st_mode)) {
                    if (!unlinkOne(top.fd, child, 0)) top.failed = true;
                    continue;
                }
                int cfd = openDirForRemoval(top.fd, child, cst, childPath);
                if (cfd < 0) {
                    top.failed = true;
                    continue;
                }
                std::vector<std::string> names = listNames(cfd);
                stack.push_back({cfd, std::move(names), 0, child, childPath, false});  // `top` is invalid from here
                continue;
            }
            const bool failed = top.failed;
            const std::string done = top.name;
            ::close(top.fd);
            stack.pop_back();
            const int parent = stack.empty() ? parentFd : stack.back().fd;
            bool removed = !failed && unlinkOne(parent, done, AT_REMOVEDIR);
            if (!removed) {
                if (stack.empty()) ok = false;
                else stack.back().failed = true;
            }
        }
        return ok;
    }

    bool unlinkOne(int dirFd, const std::string& name, int flags) {
        if (::unlinkat(dirFd, name.c_str(), flags) == 0 || errno == ENOENT) return true;
        note(errnoText(errno));
        return false;
    }
};

// ---- what must not be moved to Trash -------------------------------------------

// The path the kernel gives for an open folder (no links in it), or empty.
std::string pathOfFd(int fd) {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, PATH_MAX);
    if (n <= 0 || buffer[0] != '/') return {};
    std::string path(buffer, std::size_t(n));
    // A folder removed since it was opened: no path leads to it any more.
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) return {};
    return path;
}

// Why the entry `name` of the folder `parentFd` (shown as `abs`) must not go
// to Trash: it is a mount point, or a folder with a mount point below it. A
// folder goes to Trash by rename, and a rename takes the mounts below it along
// into the Trash, where emptying it would delete what they show, which lives
// elsewhere. `canonical` receives the entry's path without links.
ShellResult trashMountRefusal(int parentFd, const std::string& name, const fs::path& abs, std::string& canonical) {
    auto refuse = [&](ShellRefusal why, const fs::path& subject, const std::string& reason) {
        return ShellResult{false, "Trash operation failed (" + reason + ")", why, subject};
    };
    EntryStat item, parent;
    if (!statEntry(parentFd, name.c_str(), item))
        return {false, "Trash operation failed (" + abs.native() + ": " + errnoText(errno) + ")"};
    const std::string dir = pathOfFd(parentFd);
    if (!dir.empty()) canonical = (dir == "/" ? std::string() : dir) + "/" + name;
    // A link goes as the link; its target stays where it is.
    if (S_ISLNK(item.st.st_mode)) return success();
    if (statEntry(parentFd, "", parent) &&
        (item.mountRoot || (item.mount && parent.mount && *item.mount != *parent.mount)))
        return refuse(ShellRefusal::IsMountPoint, abs, abs.native() + " is a mount point");

    // The mount table names mounts by paths without links.
    std::vector<VolumeInfo> mounts;
    if (canonical.empty() || !readVisibleMounts("/proc/self/mountinfo", mounts)) {
        if (!S_ISDIR(item.st.st_mode)) return success();  // a file has nothing below it
        return refuse(ShellRefusal::MountsUnknown, abs, "the mount table could not be read");
    }
    for (const VolumeInfo& m : mounts) {
        if (m.root == canonical) return refuse(ShellRefusal::IsMountPoint, abs, abs.native() + " is a mount point");
        if (S_ISDIR(item.st.st_mode) && isSameOrBelow(m.root, canonical))
            return refuse(ShellRefusal::MountPointInside, fs::path(m.root),
                          "a file system is mounted inside it, at " + m.root);
    }
    return success();
}

// ---- moving into the Trash ------------------------------------------------------

// A descriptor closed when it goes out of scope.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int value) : fd(value) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// The folder `name` of `at`, made (0700) when missing; only a real folder of
// ours on `dev`, never a link. -1 with errno set otherwise.
int openOwnFolder(int at, const char* name, dev_t dev) {
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return -1;
    OwnedFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) return -1;
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) return -1;
    if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        errno = EPERM;  // someone else's, or open to others: not a Trash to put the user's files in
        return -1;
    }
    if (st.st_dev != dev) {
        errno = EXDEV;
        return -1;
    }
    const int out = fd.fd;
    fd.fd = -1;
    return out;
}

// "Path=" of a trash info file: every byte but unreserved ones and '/'
// escaped, so that newlines and invalid UTF-8 in names survive.
std::string trashInfoPath(const std::string& path) {
    static const char* hexDigits = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
    }
    return out;
}

// The Trash that takes an item on `dev`: the home Trash when the item lives on
// the home's file system, else the user's Trash at the top of the item's own
// file system ($top/.Trash/$uid when the administrator made $top/.Trash, else
// $top/.Trash-$uid). `top` is what the info file's path is relative to
// (empty for the home Trash: the path is absolute).
struct TrashPlace {
    OwnedFd files, info;
    std::string top;
};

bool findTrash(dev_t dev, const std::string& canonicalParent, TrashPlace& place, std::string& why) {
    const auto fail = [&why](const std::string& what) {
        why = what + ": " + errnoText(errno);
        return false;
    };
    OwnedFd trash;
    struct stat home;
    if (::stat(g_get_home_dir(), &home) == 0 && home.st_dev == dev) {
        const fs::path homeTrash = homeTrashDirectory();
        std::error_code ec;
        fs::create_directories(homeTrash.parent_path(), ec);
        if (::mkdir(homeTrash.c_str(), 0700) != 0 && errno != EEXIST) return fail(homeTrash.native());
        trash = OwnedFd(::open(homeTrash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (trash.fd < 0 || ::fstat(trash.fd, &st) != 0) return fail(homeTrash.native());
        if (st.st_dev != dev) {
            why = "the Trash at " + homeTrash.native() + " is on another file system";
            return false;
        }
    } else {
        if (canonicalParent.empty()) {
            why = "the folder's place is unknown";
            return false;
        }
        const std::string top = topdirFor(canonicalParent, dev);
        OwnedFd topFd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (topFd.fd < 0 || ::fstat(topFd.fd, &st) != 0) return fail(top);
        if (st.st_dev != dev) {
            errno = EXDEV;
            return fail(top);
        }
        const std::string uid = std::to_string(::geteuid());
        // The shared .Trash counts only as its rules say: a real sticky folder.
        OwnedFd shared(::openat(topFd.fd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (shared.fd >= 0 && ::fstat(shared.fd, &st) == 0 && (st.st_mode & S_ISVTX) && st.st_dev == dev)
            trash = OwnedFd(openOwnFolder(shared.fd, uid.c_str(), dev));
        if (trash.fd < 0) trash = OwnedFd(openOwnFolder(topFd.fd, (".Trash-" + uid).c_str(), dev));
        if (trash.fd < 0) return fail(top + "/.Trash-" + uid);
        place.top = top;
    }
    place.files = OwnedFd(openOwnFolder(trash.fd, "files", dev));
    if (place.files.fd < 0) return fail("files");
    place.info = OwnedFd(openOwnFolder(trash.fd, "info", dev));
    if (place.info.fd < 0) return fail("info");
    return true;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAllTo(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Moves the entry `name` of the folder `parentFd` (shown as `abs`) into the
// Trash of its file system: the info file is written first under a name that
// is free, then the entry is renamed from this very folder into files/ under
// the same name, never replacing anything; the info file goes again when the
// rename fails. Nothing is copied.
ShellResult trashEntry(int parentFd, const std::string& name, const fs::path& abs) {
    const auto failed = [](const std::string& reason) {
        return ShellResult{false, "Trash operation failed (" + reason + ")"};
    };
    std::string canonical;
    if (ShellResult refused = trashMountRefusal(parentFd, name, abs, canonical); !refused.ok) return refused;
    struct stat item;
    if (::fstatat(parentFd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(abs.native() + ": " + errnoText(errno));
    TrashPlace place;
    std::string why;
    const std::string canonicalParent = canonical.empty() ? std::string() : fs::path(canonical).parent_path().native();
    if (!findTrash(item.st_dev, canonicalParent, place, why)) return failed(why);

    std::string original = abs.native();
    if (!place.top.empty()) {
        // A Trash at the top of a file system records paths below that top.
        if (canonical.empty() || canonical == place.top || !isSameOrBelow(canonical, place.top))
            return failed("the item's place on its file system is unknown");
        original = canonical.substr(place.top == "/" ? 1 : place.top.size() + 1);
    }
    const std::string info = "[Trash Info]\nPath=" + trashInfoPath(original) + "\nDeletionDate=" + deletionDate() + "\n";
    // The name in the Trash: the item's own, shortened to leave room for the
    // info file's suffix and a number.
    std::string base = name;
    if (base.size() > 200) base.resize(200);
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        const std::string candidate = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const std::string infoName = candidate + ".trashinfo";
        OwnedFd infoFd(::openat(place.info.fd, infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600));
        if (infoFd.fd < 0) {
            if (errno == EEXIST) continue;
            return failed("info/" + infoName + ": " + errnoText(errno));
        }
        if (!writeAllTo(infoFd.fd, info) || ::fsync(infoFd.fd) != 0) {
            const int err = errno;
            ::unlinkat(place.info.fd, infoName.c_str(), 0);
            return failed("info/" + infoName + ": " + errnoText(err));
        }
        if (::renameat2(parentFd, name.c_str(), place.files.fd, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            ::fsync(place.info.fd);
            return success();
        }
        const int err = errno;
        ::unlinkat(place.info.fd, infoName.c_str(), 0);
        if (err == EEXIST) continue;
        return failed(abs.native() + ": " + errnoText(err));
    }
    return failed("no free name in the Trash");
}

}  // namespace

// ---- launching -------------------------------------------------------------------

LaunchResult launchProgram(const std::vector<std::string>& args, const fs::path& workingDirectory) {
    LaunchResult result;
    if (args.empty() || args[0].empty()) {
        result.spawnError = ENOENT;
        return result;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // Our own descriptors (X connection, scan folders, ...) are not the launcher's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Its own session: the launched program outlives us and our terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.spawnError = rc;
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + LaunchGrace;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) {
                result.exitCode = WEXITSTATUS(status);
                result.started = result.exitCode == 0;
            } else if (WIFSIGNALED(status)) {
                result.signal = WTERMSIG(status);
            }
            return result;
        }
        if (r < 0 && errno != EINTR) {  // reaped elsewhere (SIGCHLD ignored): it did run
            result.started = true;
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // Still running: it has started. Someone must still collect its status.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    result.started = true;
    return result;
}

// ---- the actions -----------------------------------------------------------------

ShellResult showInFileManager(const fs::path& path, bool selectItem) {
    static const std::string action = "File manager";
    if (path.empty()) return failure(action, "no path");
    const fs::path abs = absoluteForm(path);
    if (isDirectory(abs) || !selectItem) return resultOfLaunch(action, {"xdg-open", abs.string()});

    GFile* file = localFile(abs);
    gchar* uri = g_file_get_uri(file);
    bool shown = showItemOverDbus(uri);
    g_free(uri);
    g_object_unref(file);
    if (shown) return success();
    return resultOfLaunch(action, {"xdg-open", abs.parent_path().string()});
}

ShellResult openTerminal(const fs::path& path) {
    static const std::string action = "Terminal";
    fs::path folder = path;
    if (!isDirectory(path)) {
        folder = path.parent_path();
        if (folder.empty()) folder = path;
    }
    // The folder is the terminal's working directory; a folder that cannot be
    // entered would otherwise look like a missing terminal.
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return failure(action, errnoText(errno));
    if (!S_ISDIR(st.st_mode)) return failure(action, errnoText(ENOTDIR));

    std::vector<std::string> candidates;
    if (const char* t = std::getenv("TERMINAL"); t && *t) candidates.emplace_back(t);
    for (const char* name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "kitty",
                             "alacritty", "foot", "xterm"})
        if (candidates.empty() || candidates.front() != name) candidates.emplace_back(name);

    std::string firstFailure;
    for (const std::string& program : candidates) {
        LaunchResult r = launchProgram({program}, folder);
        if (r.started) return success();
        bool missing = r.spawnError == ENOENT || r.spawnError == EACCES || r.spawnError == ENOTDIR;
        if (!missing && firstFailure.empty()) firstFailure = launchFailureReason(program, r);
    }
    if (!firstFailure.empty()) return failure(action, firstFailure);
    return failure(action, "no terminal emulator found");
}

bool trashAvailable(const fs::path& path) {
    if (path.empty()) return false;
    const fs::path abs = absoluteForm(path);
    GFile* file = localFile(abs);
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH,
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    bool can = info && g_file_info_get_attribute_boolean(info, G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH);
    if (info) g_object_unref(info);
    g_object_unref(file);
    return can && trashOnSameFileSystem(abs);
}

ShellResult moveToTrash(const fs::path& path) {
    if (path.empty()) return {false, "Trash operation failed (no path)"};
    const fs::path abs = absoluteForm(path);
    const std::string name = abs.filename().native();
    if (name.empty() || name == "." || name == "..") return {false, "Trash operation failed (" + abs.native() + " is not an item)"};
    // The folder as its path leads to it (the user's links included); the
    // item itself is taken from that folder, a link as the link.
    OwnedFd parent(::open(abs.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) return {false, "Trash operation failed (" + abs.parent_path().native() + ": " + errnoText(errno) + ")"};
    return trashEntry(parent.fd, name, abs);
}

fs::path homeTrashDirectory() { return fs::path(g_get_user_data_dir()) / "Trash"; }

ShellResult emptyTrashDirectories(const fs::path& homeTrash, const std::vector<std::string>& volumeRoots) {
    TrashEmptier emptier;
    std::set<std::pair<dev_t, ino_t>> done;  // bind mounts show one trash several times
    auto emptyOnce = [&](int fd, const std::string& path) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && done.insert({st.st_dev, st.st_ino}).second) emptier.emptyTrashDir(fd, path);
    };

    // The home trash is where the user's settings put it, links on the way included.
    if (!homeTrash.empty()) {
        int fd = ::open(homeTrash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            emptyOnce(fd, homeTrash.native());
            ::close(fd);
        } else if (errno != ENOENT) {
            emptier.note(errnoText(errno));
        }
    }

    // A volume's trash directories are only used when they are real folders
    // of that volume (its own mount, not something mounted or bound over
    // them) and ours (the shared .Trash must be sticky).
    const uid_t uid = ::geteuid();
    const std::string uidText = std::to_string(uid);
    const std::string ownName = ".Trash-" + uidText;
    auto onVolume = [](int fd, const EntryStat& root, EntryStat& e) {
        return statEntry(fd, "", e) && S_ISDIR(e.st.st_mode) && e.st.st_dev == root.st.st_dev &&
               !onOtherMount(e, root.mount);
    };
    auto ours = [&](int fd, const EntryStat& root) {
        EntryStat e;
        return onVolume(fd, root, e) && e.st.st_uid == uid;
    };
    for (const std::string& root : volumeRoots) {
        int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) continue;
        const std::string prefix = root == "/" ? std::string() : root;
        EntryStat rst;
        if (statEntry(rootFd, "", rst)) {
            int shared = ::openat(rootFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (shared >= 0) {
                EntryStat sst;
                if (onVolume(shared, rst, sst) && (sst.st.st_mode & S_ISVTX)) {
                    int mine = ::openat(shared, uidText.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (mine >= 0) {
                        if (ours(mine, rst)) emptyOnce(mine, prefix + "/.Trash/" + uidText);
                        ::close(mine);
                    }
                }
                ::close(shared);
            }
            int own = ::openat(rootFd, ownName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (own >= 0) {
                if (ours(own, rst)) emptyOnce(own, prefix + "/" + ownName);
                ::close(own);
            }
        }
        ::close(rootFd);
    }
    return emptier.result();
}

namespace {

// Whether the folder answers a stat call within `limit`. A dead network mount
// blocks such a call for good, so it is made on a thread of its own that is
// left behind when it does not come back.
bool answersWithin(const std::string& folder, std::chrono::milliseconds limit) {
    struct Probe {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
    };
    auto probe = std::make_shared<Probe>();
    std::thread([probe, folder] {
        struct stat st;
        ::stat(folder.c_str(), &st);
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->answered = true;
        probe->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(probe->mutex);
    return probe->done.wait_for(lock, limit, [&] { return probe->answered; });
}

}  // namespace

namespace {

// Adds what the trash directory `trash` holds in files/ to `summary`, until `deadline`.
void summarizeTrashDir(const fs::path& trash, TrashSummary& summary, std::chrono::steady_clock::time_point deadline) {
    const int filesFd = ::open((trash / "files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (filesFd < 0) return;
    struct stat top {};
    if (::fstat(filesFd, &top) != 0) {
        ::close(filesFd);
        return;
    }
    // Depth first with descriptors, never following a link, never leaving
    // the file system of files/ (a bind mount shows in its mount id, but its
    // size is not the Trash's either way: it is skipped like another device).
    struct Frame {
        int fd;
        DIR* dir;
    };
    std::vector<Frame> stack;
    const int listFd = ::dup(filesFd);
    ::close(filesFd);
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0) ::close(listFd);
        return;
    }
    stack.push_back({::dirfd(d), d});
    std::uint64_t seen = 0;
    while (!stack.empty()) {
        if ((++seen & 63) == 0 && std::chrono::steady_clock::now() >= deadline) {
            summary.complete = false;
            break;
        }
        Frame& frame = stack.back();
        dirent* e = ::readdir(frame.dir);
        if (!e) {
            ::closedir(frame.dir);
            stack.pop_back();
            continue;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (stack.size() == 1) {
            ++summary.items;
            // Everything below counts towards this item, for naming the largest.
            summary.largest.push_back({e->d_name, 0});
        }
        struct stat st;
        if (::fstatat(frame.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != top.st_dev) continue;
        const std::uint64_t bytes = std::uint64_t(st.st_blocks) * 512;
        const auto addTo = [bytes](std::uint64_t& sum) {
            sum = bytes > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                          : sum + bytes;
        };
        addTo(summary.bytes);
        addTo(summary.largest.back().bytes);
        if (!S_ISDIR(st.st_mode)) continue;
        const int child = ::openat(frame.fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        DIR* cd = ::fdopendir(child);
        if (!cd) {
            ::close(child);
            continue;
        }
        stack.push_back({child, cd});
    }
    for (Frame& f : stack) ::closedir(f.dir);
}

}  // namespace

TrashSummary summarizeTrashDirectories(const fs::path& homeTrash, const std::vector<std::string>& volumeRoots,
                                       std::chrono::steady_clock::time_point deadline) {
    TrashSummary summary;
    std::set<std::pair<dev_t, ino_t>> done;  // bind mounts show one trash several times
    auto add = [&](const fs::path& trash) {
        struct stat st;
        if (::stat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !done.insert({st.st_dev, st.st_ino}).second)
            return;
        summarizeTrashDir(trash, summary, deadline);
    };
    if (!homeTrash.empty()) add(homeTrash);
    const std::string uid = std::to_string(::geteuid());
    for (const std::string& root : volumeRoots) {
        if (!summary.complete) break;
        add(fs::path(root) / ".Trash" / uid);
        add(fs::path(root) / (".Trash-" + uid));
    }
    // Every item was kept while counting; the question names only the largest.
    const auto larger = [](const TrashItem& a, const TrashItem& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
    };
    const std::size_t keep = std::min(LargestTrashItems, summary.largest.size());
    std::partial_sort(summary.largest.begin(), summary.largest.begin() + static_cast<std::ptrdiff_t>(keep),
                      summary.largest.end(), larger);
    summary.largest.resize(keep);
    return summary;
}

ShellResult emptyTrash() {
    std::vector<std::string> roots;
    for (const VolumeInfo& v : listVolumes()) {
        if (v.pseudo) continue;
        // A volume that reported its capacity just now is alive; any other
        // (no answer, or a file system without a size, such as ramfs) must
        // answer first, so that a dead network mount cannot hang us.
        if (v.capacityKnown || answersWithin(v.root, std::chrono::seconds(1))) roots.push_back(v.root);
    }
    return emptyTrashDirectories(homeTrashDirectory(), roots);
}

ShellResult openTrash() {
    LaunchResult viaGio = launchProgram({"gio", "open", "trash:///"});
    if (viaGio.started) return success();
    const fs::path files = absoluteForm(homeTrashDirectory() / "files");
    // A user who never trashed anything has no trash folder yet; an empty one opens.
    g_mkdir_with_parents(files.c_str(), 0700);
    return resultOfLaunch("Trash", {"xdg-open", files.string()});
}


namespace {

// Walks from `scannedRoot` (links followed, as the user gave it) to `path`
// one folder at a time without following anything, as checkPathSinceScan
// says. With `parentFd`, the walk stops at the item's folder and leaves it
// open there (O_PATH), and `name` is the item's name in it.
ShellResult walkSinceScan(const fs::path& scannedRoot, const fs::path& path, bool itemIsFolder, int* parentFd,
                          std::string* itemName) {
    std::string base = scannedRoot.native();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string& full = path.native();
    if (base.empty() || !isSameOrBelow(full, base))
        return {false, "Not done (" + full + " is not in the scanned folder " + base + ")"};

    std::vector<std::string> names;
    for (std::size_t at = base.size(); at < full.size();) {
        const std::size_t slash = full.find('/', at);
        const std::size_t end = slash == std::string::npos ? full.size() : slash;
        if (end > at) names.push_back(full.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& name : names)
        if (name == "." || name == "..")  // no scan names an item so
            return {false, "Not done (" + full + " is not in the scanned folder " + base + ")"};
    if (parentFd && names.empty()) return {false, "Not done (" + full + " is the scanned folder itself)"};

    auto changed = [](const std::string& folder) {
        return ShellResult{false, "Not done (" + folder + " changed since the scan)", ShellRefusal::ChangedSinceScan,
                           fs::path(folder)};
    };
    auto vanished = [](int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; };
    // The root as the user gave it, links included; below it nothing is followed.
    int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (vanished(errno)) return changed(base);
        return {false, "Not done (" + base + ": " + errnoText(errno) + ")"};
    }
    const std::size_t folders = names.size() - std::min<std::size_t>(names.size(), 1);
    std::string at = base == "/" ? std::string() : base;
    for (std::size_t i = 0; i < folders; ++i) {
        at += "/" + names[i];
        // O_NOFOLLOW with O_DIRECTORY: a link, a file or nothing in place of the folder all fail.
        int next = ::openat(fd, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            if (vanished(err)) return changed(at);
            return {false, "Not done (" + at + ": " + errnoText(err) + ")"};
        }
        fd = next;
    }
    if (itemIsFolder && !names.empty()) {
        // The item itself was a folder: it must still be one, not a link to one.
        struct stat st;
        if (::fstatat(fd, names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            ::close(fd);
            return changed(full);
        }
    }
    if (parentFd) {
        *parentFd = fd;
        if (itemName) *itemName = names.back();
    } else {
        ::close(fd);
    }
    return success();
}

}  // namespace

ShellResult checkPathSinceScan(const fs::path& scannedRoot, const fs::path& path, bool itemIsFolder) {
    return walkSinceScan(scannedRoot, path, itemIsFolder, nullptr, nullptr);
}

ShellResult moveToTrashSinceScan(const fs::path& scannedRoot, const fs::path& path, bool itemIsFolder) {
    int parentFd = -1;
    std::string name;
    ShellResult check = walkSinceScan(scannedRoot, path, itemIsFolder, &parentFd, &name);
    if (!check.ok) return check;
    OwnedFd parent(parentFd);
    return trashEntry(parent.fd, name, path);
}

ShellResult deletePermanently(const fs::path& scannedRoot, const fs::path& path, bool itemIsFolder) {
    int parentFd = -1;
    std::string name;
    ShellResult check = walkSinceScan(scannedRoot, path, itemIsFolder, &parentFd, &name);
    if (!check.ok) return check;
    TrashEmptier remover;
    const bool gone = remover.removeTree(parentFd, name, path.native());
    ::close(parentFd);
    if (!remover.mountPointKept.empty()) {
        // What stands below a mount point lives elsewhere: it and its folders stay.
        const fs::path kept(remover.mountPointKept);
        return {false, "Could not delete (" + remover.mountPointKept + " is a mount point and was left in place)",
                kept == path ? ShellRefusal::IsMountPoint : ShellRefusal::MountPointInside, kept};
    }
    if (!gone || remover.failed)
        return {false, "Could not delete (" + (remover.firstError.empty() ? std::string("?") : remover.firstError) + ")"};
    return success();
}

}  // namespace dunmere
