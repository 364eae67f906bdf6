#pragma once
// Fixtures shared by the scanner's tests: a temporary folder that is removed
// whatever it holds, running du and find for an independent count, and running
// a scan in a child process (other user, lower limits, private mounts).
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "scan/scanner.h"
#include "scan/tree.h"

extern char** environ;

namespace dunmere::testing_support {

// Removes a tree through descriptors, so folders deeper than PATH_MAX and
// folders without permissions go too.
inline void removeAt(int dirFd, const char* name) {
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::fchmodat(dirFd, name, 0700, 0);
        const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            DIR* dir = ::fdopendir(fd);
            std::vector<std::string> names;
            while (dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            // Deep chains are removed one level per call; each level holds one
            // descriptor, far below any limit for the depths the tests build.
            for (const auto& n : names) removeAt(::dirfd(dir), n.c_str());
            ::closedir(dir);
        }
        ::unlinkat(dirFd, name, AT_REMOVEDIR);
    } else {
        ::unlinkat(dirFd, name, 0);
    }
}

// The scanning tool of this build (bench/dunmere-scan beside the tests);
// empty when the benchmarks, and with them the tool, were not built.
inline std::string builtScanTool() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, std::size_t(n));
    dir.resize(dir.rfind('/'));
    const std::string tool = dir + "/bench/dunmere-scan";
    return ::access(tool.c_str(), X_OK) == 0 ? tool : std::string();
}

// Runs a program by argument vector and returns what it wrote to stdout
// (stderr is dropped); "" when it could not be started.
inline std::string runProgram(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0) out.append(buffer, std::size_t(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(pipeFds[0]);
    return out;
}

// GNU du's total for `path`, on one file system: bytes on disk, or apparent.
inline std::uint64_t duTotal(const std::string& path, bool apparent) {
    const std::string out = runProgram({"du", "-s", "-x", apparent ? "-b" : "-B1", "--", path});
    return std::strtoull(out.c_str(), nullptr, 10);
}

// Entries of one type (find's -type letter) below `path` on its file system,
// counted without relying on names being free of newlines.
inline std::uint64_t findCount(const std::string& path, const char* type) {
    const std::string out = runProgram({"find", path, "-xdev", "-mindepth", "1", "-type", type, "-printf", "x"});
    return out.size();
}

// Runs `body` in a forked child and returns the text it produced; the child
// exits right after, so limits, user and mount changes stay there.
inline std::string inChild(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const std::string text = body();
        const char* p = text.data();
        for (std::size_t left = text.size(); left > 0;) {
            const ssize_t n = ::write(pipeFds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) text += " [child died]";
    return text;
}

// Drops root privileges in a child (permissions are not checked for root).
inline bool dropToNobody() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dunmere-scan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        char* real = ::realpath(pattern, nullptr);
        top = real;
        ::free(real);
        ::chmod(top.c_str(), 0755);
    }
    void TearDown() override {
        removeAt(AT_FDCWD, top.c_str());
        for (const auto& f : extraFiles) ::unlink(f.c_str());
    }

    std::string at(const std::string& rel) const { return top + "/" + rel; }
    void dir(const std::string& rel) { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }
    void file(const std::string& rel, off_t size, bool written = false) {
        const int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << rel;
        if (written) {
            const std::string chunk(65536, 'x');
            for (off_t left = size; left > 0;) {
                const auto n = std::min<off_t>(left, off_t(chunk.size()));
                ASSERT_EQ(::write(fd, chunk.data(), std::size_t(n)), n);
                left -= n;
            }
        } else {
            ASSERT_EQ(::ftruncate(fd, size), 0);
        }
        ::close(fd);
    }

    // A mount table file naming `points`, each mounted on the first; kept
    // beside the fixture, not in it.
    const char* mountTable(const std::vector<std::string>& points) {
        const std::string name = top + ".mountinfo";
        std::string text;
        for (std::size_t i = 0; i < points.size(); ++i)
            text += std::to_string(100 + i) + " " + (i == 0 ? "1" : "100") + " 0:" + std::to_string(90 + i) + " / " +
                    points[i] + " rw,relatime - ext4 /dev/fake" + std::to_string(i) + " rw\n";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "mount table";
        ::close(fd);
        extraFiles.push_back(name);
        tables.push_back(name);
        return tables.back().c_str();
    }

    Tree run(const std::string& path, SizeMode mode = SizeMode::Disk, const char* table = DefaultMountTable,
             unsigned workers = 0) {
        progress.reset();
        const std::vector<VolumeInfo> none;
        ScanOptions options;
        options.measure = mode;
        options.mountTable = table;
        options.workers = workers;
        options.volumes = &none;
        return scan(path, progress, options);
    }

    std::string top;
    std::vector<std::string> extraFiles;
    std::deque<std::string> tables;  // stable addresses for the c_str() handed out
    ScanProgress progress;
};

// Every node in sibling order with all the interface shows of it, and the
// tree's counts: two walks of the same folders give the same lines.
inline std::vector<std::string> treeDump(const Tree& tree) {
    std::vector<std::string> lines;
    std::vector<std::pair<NodeId, std::string>> stack{{0, "."}};
    while (!stack.empty() && nodeCount(tree) > 0) {
        const auto [id, path] = stack.back();
        stack.pop_back();
        lines.push_back(path + " size=" + std::to_string(nodeSize(tree, id)) +
                        " alt=" + std::to_string(nodeAltSize(tree, id)) + " files=" + std::to_string(nodeFiles(tree, id)) +
                        (isFolder(tree, id) ? " dir" : "") + (isHardLink(tree, id) ? " link" : "") +
                        (hasReadError(tree, id) ? " error" : "") + (isMountPoint(tree, id) ? " mount" : "") +
                        (nodeLinks(tree, id) > 1 ? " links=" + std::to_string(nodeLinks(tree, id)) : ""));
        const ChildRange children = nodeChildren(tree, id);
        for (std::size_t i = children.size(); i-- > 0;)
            stack.emplace_back(children[i], path + "/" + std::string(nodeName(tree, children[i])));
    }
    lines.push_back("errors=" + std::to_string(tree.errors) + " skipped=" + std::to_string(tree.skipped) +
                    " hardLinks=" + std::to_string(tree.hardLinks) + " mounts=" + std::to_string(tree.separateMounts));
    return lines;
}

// A folder's children in sibling order, as a vector to compare.
inline std::vector<NodeId> childIds(const Tree& tree, NodeId id) {
    const ChildRange range = nodeChildren(tree, id);
    return std::vector<NodeId>(range.begin(), range.end());
}

inline NodeId child(const Tree& tree, NodeId parent, const std::string& name) {
    for (NodeId c : nodeChildren(tree, parent))
        if (nodeName(tree, c) == name) return c;
    return NoNode;
}

// The node at a '/'-separated path below the root, or NoNode.
inline NodeId nodeAt(const Tree& tree, const std::string& rel) {
    NodeId at = 0;
    std::size_t from = 0;
    while (at != NoNode && from <= rel.size()) {
        const std::size_t slash = std::min(rel.find('/', from), rel.size());
        at = child(tree, at, rel.substr(from, slash - from));
        from = slash + 1;
    }
    return at;
}

}  // namespace dunmere::testing_support
