#pragma once
// Loop images for the tests of copy-on-write file systems: made, mounted in
// the test process's own mount namespace, filled and removed. Needs root and
// loop devices; LoopImage::make says why not where they are missing.
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <sstream>

#include "scan_test_support.h"

namespace dunmere::testing_support {

namespace cow_fs = std::filesystem;
constexpr std::uint64_t MiB = 1 << 20;

inline bool toolThere(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// The numbers in a line of a tool's output, in order.
inline std::vector<std::uint64_t> numbersIn(const std::string& line) {
    std::vector<std::uint64_t> out;
    std::istringstream words(line);
    for (std::string w; words >> w;)
        if (!w.empty() && std::isdigit(static_cast<unsigned char>(w[0])) && w.back() != '%')
            out.push_back(std::strtoull(w.c_str(), nullptr, 10));
    return out;
}

// The first line of `text` that starts with `head` (after blanks).
inline std::string lineStarting(const std::string& text, const std::string& head) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find_first_not_of(' ');
        if (at != std::string::npos && line.compare(at, head.size(), head) == 0) return line;
    }
    return {};
}

inline void writeBytes(const std::string& path, std::uint64_t bytes, bool random, std::uint64_t seed = 1) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::mt19937_64 gen(seed);
    std::string block(64 * 1024, 'x');
    const std::string line = "the same line of text, again and again\n";
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = line[i % line.size()];
    for (std::uint64_t done = 0; done < bytes;) {
        if (random)
            for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
                const std::uint64_t v = gen();
                std::memcpy(&block[i], &v, 8);
            }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
        ASSERT_EQ(::write(fd, block.data(), n), static_cast<ssize_t>(n));
        done += n;
    }
    ::fsync(fd);
    ::close(fd);
}

// A reflink copy of `from` (btrfs, XFS with reflink).
inline bool cloneFile(const std::string& from, const std::string& to) {
    const int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int dst = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = src >= 0 && dst >= 0 && ::ioctl(dst, FICLONE, src) == 0;
    if (src >= 0) ::close(src);
    if (dst >= 0) ::close(dst);
    return ok;
}

// `bytes` of fresh random data written over `path` at `offset`.
inline void overwrite(const std::string& path, std::uint64_t offset, std::uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string data(bytes, '\0');
    std::mt19937_64 gen(99);
    for (char& c : data) c = static_cast<char>(gen());
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes));
    ::fsync(fd);
    ::close(fd);
}

// Bytes in use on the file system at `path`, as df counts them, once what
// was deleted has really been given back.
inline std::uint64_t dfUsed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::ioctl(fd, _IO(0x94, 8));  // BTRFS_IOC_SYNC: commits, so freed extents count as free
    ::close(fd);
    ::sync();
    struct statvfs st {};
    ::statvfs(path.c_str(), &st);
    return (st.f_blocks - st.f_bfree) * st.f_frsize;
}

// A file system image of its own, mounted in this process's private mount
// namespace (nobody else sees it), removed at the end.
class LoopImage {
public:
    // Empty when it worked, else why not.
    std::string make(const std::string& type, std::uint64_t bytes, const std::vector<std::string>& mkfsArgs,
                     const std::string& options) {
        if (::geteuid() != 0) return "needs root";
        if (!namespaced()) return "no private mount namespace";
        const std::string mkfs = "mkfs." + type;
        if (!toolThere(mkfs.c_str())) return mkfs + " missing (scripts/deps installs it)";
        dir_ = cow_fs::temp_directory_path() / ("dunmere-cow-" + std::to_string(::getpid()) + "-" + type);
        cow_fs::remove_all(dir_);
        cow_fs::create_directories(dir_ / "m");
        const std::string image = (dir_ / "image").string();
        if (::truncate(image.c_str(), 0) != 0) {
            const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
        if (::truncate(image.c_str(), static_cast<off_t>(bytes)) != 0) return "no room for the image";
        std::vector<std::string> args{mkfs};
        args.insert(args.end(), mkfsArgs.begin(), mkfsArgs.end());
        args.push_back(image);
        runProgram(args);
        std::vector<std::string> mountArgs{"mount", "-o", "loop" + (options.empty() ? "" : "," + options), image,
                                           mount()};
        runProgram(mountArgs);
        struct statvfs st {};
        struct stat inside {}, above {};
        if (::stat(mount().c_str(), &inside) != 0 || ::stat(dir_.c_str(), &above) != 0 || inside.st_dev == above.st_dev)
            return "could not mount a loop image of " + type;
        mounted_ = ::statvfs(mount().c_str(), &st) == 0;
        return {};
    }
    ~LoopImage() {
        if (mounted_) ::umount2(mount().c_str(), MNT_DETACH);
        if (!dir_.empty()) cow_fs::remove_all(dir_);
    }
    std::string mount() const { return (dir_ / "m").string(); }
    std::string at(const std::string& rel) const { return mount() + "/" + rel; }

private:
    static bool namespaced() {
        static const bool done = ::unshare(CLONE_NEWNS) == 0 &&
                                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return done;
    }
    cow_fs::path dir_;
    bool mounted_ = false;
};

inline Tree scanQuietly(const std::string& path) {
    ScanProgress progress;
    progress.reset();
    progress.livePreview.store(false);
    const std::vector<VolumeInfo> volumes = listVolumes();
    return scan(path, progress, {.volumes = &volumes});
}

}  // namespace dunmere::testing_support
