// slow_fs [--delay-us N] BACKING MOUNTPOINT [FUSE options, e.g. -f]
// A network share on the local machine, for timing walks against: a read-only
// FUSE passthrough of the folder BACKING that answers every request after N
// microseconds (default 500, a round trip to a server nearby). A walk over it
// pays the wait once per lookup, listing chunk and attribute request, as it
// would over NFS or SMB, while the files themselves stay in the page cache of
// BACKING (the server's warm cache).
//
// READDIRPLUS is turned off, so every entry a walk examines costs a lookup of
// its own, as on a share that does not send attributes with the names. Up to
// 256 requests are served at once (libfuse's default of 10 would make the
// server, not the client, the limit). Inode numbers are passed through, so
// hard links stay recognisable.
//
// Stop it with `fusermount3 -u MOUNTPOINT`.
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int backing = -1;        // descriptor of BACKING; every path is opened relative to it
long delayNs = 500'000;  // added to every request

void roundTrip() {
    if (delayNs <= 0) return;
    timespec wait{delayNs / 1'000'000'000, delayNs % 1'000'000'000};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
}

// FUSE paths start with '/'; relative to BACKING they do not.
const char* relative(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

void* fs_init(fuse_conn_info* conn, fuse_config* cfg) {
    conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    cfg->nullpath_ok = 1;
    // As an NFS client keeps attributes for a while (actimeo).
    cfg->entry_timeout = 60;
    cfg->attr_timeout = 60;
    cfg->negative_timeout = 60;
    return nullptr;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    roundTrip();
    const int rc = fi ? ::fstat(static_cast<int>(fi->fh), st) : ::fstatat(backing, relative(path), st, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : -errno;
}

int fs_readlink(const char* path, char* buf, size_t size) {
    roundTrip();
    const ssize_t n = ::readlinkat(backing, relative(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

struct Listing {
    DIR* dir;
    off_t offset;  // where readdir() stands
};

int fs_opendir(const char* path, fuse_file_info* fi) {
    roundTrip();
    const int fd = ::openat(backing, relative(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int saved = errno;
        ::close(fd);
        return -saved;
    }
    fi->fh = reinterpret_cast<std::uint64_t>(new Listing{dir, 0});
    return 0;
}

// Each READDIR request is a round trip: entries are handed out with their
// offsets, so the library asks again for every chunk the kernel wants.
int fs_readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi, fuse_readdir_flags) {
    roundTrip();
    auto* listing = reinterpret_cast<Listing*>(fi->fh);
    if (offset != listing->offset) {
        ::seekdir(listing->dir, offset);
        listing->offset = offset;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(listing->dir);
        if (!e) return errno ? -errno : 0;
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (filler(buf, e->d_name, &st, e->d_off, static_cast<fuse_fill_dir_flags>(0))) break;
        listing->offset = e->d_off;
    }
    return 0;
}

int fs_releasedir(const char*, fuse_file_info* fi) {
    roundTrip();
    auto* listing = reinterpret_cast<Listing*>(fi->fh);
    ::closedir(listing->dir);
    delete listing;
    return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
    roundTrip();
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = ::openat(backing, relative(path), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int fs_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    roundTrip();
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int fs_release(const char*, fuse_file_info* fi) {
    roundTrip();
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int fs_statfs(const char*, struct statvfs* st) {
    roundTrip();
    return ::fstatvfs(backing, st) == 0 ? 0 : -errno;
}

int fs_access(const char* path, int mask) {
    roundTrip();
    return ::faccessat(backing, relative(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int usage() {
    std::fprintf(stderr, "usage: slow_fs [--delay-us N] BACKING MOUNTPOINT [FUSE options]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "--delay-us") == 0) {
        char* end = nullptr;
        const long us = std::strtol(argv[at + 1], &end, 10);
        if (!end || *end || us < 0) return usage();
        delayNs = us * 1000;
        at += 2;
    }
    if (argc - at < 2) return usage();
    backing = ::open(argv[at], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        std::perror(argv[at]);
        return 1;
    }
    std::vector<char*> args{argv[0], argv[at + 1]};
    for (int i = at + 2; i < argc; ++i) args.push_back(argv[i]);
    static char options[] = "-oro,default_permissions,max_threads=256,fsname=slow_fs";
    args.push_back(options);
    args.push_back(nullptr);

    fuse_operations ops{};
    ops.init = fs_init;
    ops.getattr = fs_getattr;
    ops.readlink = fs_readlink;
    ops.opendir = fs_opendir;
    ops.readdir = fs_readdir;
    ops.releasedir = fs_releasedir;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.release = fs_release;
    ops.statfs = fs_statfs;
    ops.access = fs_access;
    return fuse_main(static_cast<int>(args.size()) - 1, args.data(), &ops, nullptr);
}
