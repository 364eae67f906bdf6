// Trees and systems built to break the walk: low descriptor limits, mount
// tables that lie or cannot be read, mounts hidden under mounts, sizes past
// 2^64, deep chains, huge folders, odd names, special files and permissions.
// Each is checked against find or du run on the same tree.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "scan_test_support.h"

namespace dunmere {
namespace {

using namespace testing_support;
constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();

// In a child: a mount namespace of its own whose changes nobody else sees.
bool privateMounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs(const std::string& where) {
    return ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=4m") == 0;
}

std::string summary(const Tree& tree) {
    std::ostringstream out;
    out << "files=" << ((nodeCount(tree) == 0) ? 0 : nodeFiles(tree, 0)) << " errors=" << tree.errors;
    return out.str();
}

// `levels` nested folders below `base`, each with a side folder holding one
// file; built through descriptors, so any depth works. False on failure.
bool makeChain(const std::string& base, int levels, const char* name) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        if (::mkdirat(fd, "side", 0755) != 0) break;
        const int side = ::openat(fd, "side", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(::openat(side, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ::close(side);
        if (::mkdirat(fd, name, 0755) != 0) break;
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (i + 1 == levels) {
            ::close(fd);
            return true;
        }
    }
    if (fd >= 0) ::close(fd);
    return false;
}

class Hostile : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        raiseDescriptorLimit();
    }

    // Runs `body` in a child on a private tmpfs mounted over `top` where that
    // is allowed: big trees are made and dropped in memory, and vanish with the
    // child. Elsewhere the child works in `top` itself.
    std::string onScratch(const std::function<std::string()>& body) {
        return inChild([&] {
            if (privateMounts()) (void)::mount("tmpfs", top.c_str(), "tmpfs", 0, "size=256m,nr_inodes=400000,mode=755");
            return body();
        });
    }
};

// ---- memory -------------------------------------------------------------------

// Memory running out under an address-space limit, with walkers running:
// the walk either finishes whole or throws std::bad_alloc on the calling
// thread after joining its walkers; the process never aborts. (AddressSanitizer
// reserves more address space than any such limit leaves.)
TEST_F(Hostile, RunningOutOfMemoryThrowsOnTheCallerAndNeverAborts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit cannot be set under a sanitizer";
#else
    const std::string seen = onScratch([&] {
        for (int d = 0; d < 40; ++d) {
            const std::string folder = top + "/d" + std::to_string(d);
            ::mkdir(folder.c_str(), 0755);
            for (int f = 0; f < 500; ++f) ::close(::open((folder + "/file-with-a-longer-name-" + std::to_string(f)).c_str(),
                                                         O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
        std::string out;
        for (const std::uint64_t headroom : {1u << 20, 2u << 20, 4u << 20, 8u << 20, 64u << 20}) {
            const pid_t child = ::fork();
            if (child == 0) {
                std::uint64_t used = 0;
                std::ifstream status("/proc/self/status");
                for (std::string key; status >> key;)
                    if (key == "VmSize:" && status >> used) break;
                struct rlimit limit {};
                limit.rlim_cur = limit.rlim_max = used * 1024 + headroom;
                ::setrlimit(RLIMIT_AS, &limit);
                int code = 3;
                try {
                    ScanProgress progress;
                    progress.reset();
                    const Tree tree = scan(top, progress, {.workers = 4});
                    code = nodeFiles(tree, 0) == 20000 || tree.error ? 0 : 2;
                } catch (const std::bad_alloc&) {
                    code = 1;
                }
                ::_exit(code);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            out += WIFEXITED(status) ? (WEXITSTATUS(status) <= 1 ? "ok;" : "wrong " + std::to_string(WEXITSTATUS(status)) + ";")
                                     : "died " + std::to_string(WTERMSIG(status)) + ";";
        }
        return out;
    });
    EXPECT_EQ(seen, "ok;ok;ok;ok;ok;");
#endif
}

// ---- descriptors ------------------------------------------------------------

TEST_F(Hostile, LowDescriptorLimitsLoseNothing) {
    ASSERT_TRUE(makeChain(top, 31, "level"));
    const std::string expected = "files=31 errors=0";
    // Walkers beyond what the descriptors allow give theirs back and stop.
    // `grow`: the walk is told its walkers wait, so it adds as many as the
    // limit lets it (up to 17 under 200 descriptors), with chains of 8.
    const struct {
        unsigned workers;
        bool grow;
        rlim_t limit;
    } walks[] = {{0, false, 20}, {5, false, 20}, {0, true, 20}, {0, true, 200}};
    for (const auto& walk : walks)
    for (int spare : {-1, 3}) {
        const unsigned workers = walk.workers;
        const std::string seen = inChild([&] {
            const std::vector<VolumeInfo> none;
            ScanHooks hooks;
            hooks.waitShare = [](double) { return 1.0; };
            ScanOptions options;
            options.volumes = &none;
            options.workers = workers;
            options.hooks = walk.grow ? &hooks : nullptr;
            {
                // One scan first, the same way, while descriptors are plenty:
                // the sanitizers' runtime needs a pipe the first time it
                // checks some types (a walker's thread ending is one), which
                // must not be what fails under the limit.
                ScanProgress warm;
                warm.reset();
                (void)scan(top, warm, options);
            }
            struct rlimit limit {walk.limit, walk.limit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
            if (spare >= 0) {
                // Use up the table but for `spare` descriptors, so that the walk
                // meets EMFILE however it sizes its own share.
                std::vector<int> held;
                for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
                for (int i = 0; i < spare && !held.empty(); ++i) {
                    ::close(held.back());
                    held.pop_back();
                }
            }
            ScanProgress progress;
            progress.reset();
            return summary(scan(top, progress, options));
        });
        EXPECT_EQ(seen, expected) << "spare descriptors: " << spare << ", walkers: " << workers
                                  << ", grown: " << walk.grow << ", limit: " << walk.limit;
    }
}

TEST_F(Hostile, ChainOf1500LevelsWithFewDescriptorsMatchesFind) {
    const std::string seen = onScratch([&] {
        if (!makeChain(top, 1500, "d")) return std::string("could not build the chain");
        const std::uint64_t files = findCount(top, "f"), folders = findCount(top, "d");
        const std::uint64_t du = duTotal(top, false);
        struct rlimit limit {64, 64};  // forces ancestors to be let go and reopened
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
        ScanProgress progress;
        progress.reset();
        const std::vector<VolumeInfo> none;
        const Tree tree = scan(top, progress, {.volumes = &none});
        std::ostringstream out;
        out << summary(tree) << " find=" << files << " nodes=" << (nodeCount(tree) == 1 + files + folders)
            << " du=" << (nodeSize(tree, 0) == du);
        return out.str();
    });
    EXPECT_EQ(seen, "files=1500 errors=0 find=1500 nodes=1 du=1");
}

// ---- mount tables -----------------------------------------------------------

// A table that cannot be read, or reads as nothing, leaves the walk on the
// root's device; a file system mounted after the inventory was made is not
// entered either, because every walk reads the table itself.
TEST_F(Hostile, MountBoundariesWithoutATrustworthyInventory) {
    dir("m");
    dir("plain");
    file("plain/f", 10);
    const std::string garbage = mountTable({});
    const int fd = ::open(garbage.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_EQ(::write(fd, "not a mount table\n", 18), 18);
    ::close(fd);
    const std::string seen = inChild([&] {
        if (!privateMounts() || !mountTmpfs(at("m"))) return std::string("SKIP");
        const int f = ::open(at("m/on-tmpfs").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ::close(f);
        std::ostringstream out;
        for (const unsigned workers : {1u, 4u})
        for (const char* table : {DefaultMountTable, "/nonexistent/mountinfo", garbage.c_str()}) {
            ScanProgress progress;
            progress.reset();
            const std::vector<VolumeInfo> stale;  // made before the mount
            const Tree tree = scan(top, progress, {.workers = workers, .mountTable = table, .volumes = &stale});
            const NodeId m = nodeAt(tree, "m");
            out << summary(tree) << " error=" << tree.error << " warning=" << tree.warning.is(FailureKind::MountTableUnreadable)
                << " mounts=" << tree.separateMounts << " m-children=" << nodeChildren(tree, m).size();
            if (nodeMountVolume(tree, m) < tree.volumes.size())
                out << " m-volume=" << tree.volumes[nodeMountVolume(tree, m)].root.substr(top.size());
            out << ";";
        }
        return out.str();
    });
    if (seen == "SKIP") GTEST_SKIP() << "no private mount namespace here";
    const std::string oneWalker =
        "files=1 errors=0 error= warning=0 mounts=1 m-children=0 m-volume=/m;"
        "files=1 errors=0 error= warning=1 mounts=1 m-children=0 m-volume=/m;"
        "files=1 errors=0 error= warning=1 mounts=1 m-children=0 m-volume=/m;";
    EXPECT_EQ(seen, oneWalker + oneWalker);  // one walker, then four
}

// A mount covered by a later one on an ancestor is out of reach; a folder of
// the same name in the covering file system is an ordinary folder.
TEST_F(Hostile, HiddenMountDoesNotHideTheFolderOverIt) {
    dir("a");
    dir("a/sub");
    file("a/sub/f", 10);
    // From the table alone: the mount at a/sub came first, then a was mounted over.
    const char* table = mountTable({"/", at("a/sub"), at("a")});
    const Tree tree = run(at("a"), SizeMode::Disk, table);
    EXPECT_EQ(tree.separateMounts, 0u);
    EXPECT_EQ(nodeFiles(tree, 0), 1u);

    // The same with real mounts, where they can be made.
    const std::string seen = inChild([&] {
        if (!privateMounts() || !mountTmpfs(at("a/sub")) || !mountTmpfs(at("a"))) return std::string("SKIP");
        ::mkdir(at("a/sub").c_str(), 0755);
        ::close(::open(at("a/sub/upper").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        std::string out;
        for (const unsigned workers : {1u, 4u}) {
            ScanProgress progress;
            progress.reset();
            const Tree t = scan(at("a"), progress, {.workers = workers});
            out += summary(t) + " mounts=" + std::to_string(t.separateMounts) + ";";
        }
        return out;
    });
    if (seen == "SKIP") GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(seen, "files=1 errors=0 mounts=0;files=1 errors=0 mounts=0;");
}

TEST_F(Hostile, BindMountOfTheRootInsideItself) {
    dir("inner");
    dir("inner/m");
    file("inner/f", 10);
    const std::string seen = inChild([&] {
        if (!privateMounts() || ::mount(top.c_str(), at("inner/m").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("SKIP");
        std::string out;
        for (const unsigned workers : {1u, 4u}) {
            ScanProgress progress;
            progress.reset();
            const Tree t = scan(top, progress, {.workers = workers});
            out += summary(t) + " mounts=" + std::to_string(t.separateMounts) + ";";
        }
        return out;
    });
    if (seen == "SKIP") GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(seen, "files=1 errors=0 mounts=1;files=1 errors=0 mounts=1;");
}

// tmpfs takes files of 2^63 - 1 bytes; three of them pass 2^64.
TEST_F(Hostile, SizesSaturateInsteadOfWrapping) {
    dir("t");
    const std::string seen = inChild([&] {
        if (!privateMounts() || !mountTmpfs(at("t"))) return std::string("SKIP");
        ::mkdir(at("t/big").c_str(), 0755);
        for (const char* name : {"big/1", "big/2", "big/3", "a", "b", "c"}) {
            const int f = ::open(at(std::string("t/") + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (f < 0 || ::ftruncate(f, std::numeric_limits<off_t>::max()) != 0) return std::string("SKIP");
            ::close(f);
        }
        ScanProgress progress;
        progress.reset();
        const std::vector<VolumeInfo> none;
        const Tree tree = scan(at("t"), progress, {.measure = SizeMode::Apparent, .volumes = &none});
        const ScanSnapshot snap = progress.takeSnapshot();
        std::ostringstream out;
        out << "root=" << (nodeSize(tree, 0) == Max) << " big=" << (nodeSize(tree, nodeAt(tree, "big")) == Max)
            << " bytes=" << (progress.bytes == Max) << " snapshot=" << (snap.bytes == Max);
        for (const RootEntry& e : snap.entries) out << " [" << e.name << "]=" << (e.size == Max);
        return out.str();
    });
    if (seen == "SKIP") GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(seen, "root=1 big=1 bytes=1 snapshot=1 []=1 [big]=1");
}

// ---- tree shapes ------------------------------------------------------------

TEST_F(Hostile, TwoHundredThousandEntriesInOneFolder) {
    const std::string seen = onScratch([&] {
        const std::string huge = at("huge");
        ::mkdir(huge.c_str(), 0755);
        const int fd = ::open(huge.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 200000; ++i) {
            const std::string name = std::to_string(i);
            const int f = i % 10 == 0 ? ::mkdirat(fd, name.c_str(), 0755)
                                      : ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (f < 0) return std::string("could not build the folder");
            if (i % 10 != 0) ::close(f);
        }
        ::close(fd);
        ScanProgress progress;
        progress.reset();
        const std::vector<VolumeInfo> none;
        const Tree tree = scan(top, progress, {.volumes = &none});
        const std::uint64_t files = findCount(top, "f"), folders = findCount(top, "d");
        std::ostringstream out;
        out << summary(tree) << " find=" << files << " nodes=" << (nodeCount(tree) == 1 + files + folders)
            << " du=" << (nodeSize(tree, 0) == duTotal(top, false));
        return out.str();
    });
    EXPECT_EQ(seen, "files=180000 errors=0 find=180000 nodes=1 du=1");
}

// Names are bytes: every byte but '/' and NUL, invalid UTF-8, newlines and
// leading dashes reach the tree unchanged and lead back to the entry.
TEST_F(Hostile, EveryByteInNames) {
    std::vector<std::string> names;
    for (int b = 1; b < 256; ++b) {
        if (b == '/') continue;
        std::string framed = "x?y";
        framed[1] = char(b);
        names.push_back(framed);
        if (b != '.') names.push_back(std::string(1, char(b)));
    }
    for (const char* odd : {"\xff\xfe", "\xc3(", "\xed\xa0\x80", "line\nbreak", "-rf", "--", "..."})
        names.push_back(odd);
    dir("-dash-folder");
    for (const auto& n : names) file("-dash-folder/" + n, 3);
    const Tree tree = run(top);
    ASSERT_EQ(tree.errors, 0u);
    const NodeId folder = nodeAt(tree, "-dash-folder");
    ASSERT_NE(folder, NoNode);
    EXPECT_EQ(nodeFiles(tree, folder), names.size());
    EXPECT_EQ(nodeFiles(tree, 0), findCount(top, "f"));
    std::set<std::string> seen;
    for (NodeId c : nodeChildren(tree, folder)) {
        seen.emplace(nodeName(tree, c));
        struct stat st;
        EXPECT_EQ(::lstat(nodePath(tree, c).c_str(), &st), 0) << nodeName(tree, c);
    }
    EXPECT_EQ(seen, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(nodeSize(tree, 0), duTotal(top, false));
}

// Links (looping, dangling, to '/'), FIFOs, sockets and device nodes get no
// node and are never followed; their room counts in their folder, as du counts it.
TEST_F(Hostile, SpecialEntriesAreCountedButNeverEntered) {
    dir("s");
    ASSERT_EQ(::symlink("s", at("s/loop").c_str()), 0);
    ASSERT_EQ(::symlink("self", at("s/self").c_str()), 0);
    ASSERT_EQ(::symlink("/", at("s/to-root").c_str()), 0);
    ASSERT_EQ(::symlink("..", at("s/up").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("s/fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", at("s/sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    const bool devices = ::mknod(at("s/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    file("s/real", 5000, true);

    for (SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
        const Tree tree = run(top, mode);
        EXPECT_EQ(tree.errors, 0u);
        EXPECT_EQ(nodeCount(tree), 3u);  // root, s, s/real
        EXPECT_EQ(tree.skipped, 6u + (devices ? 1 : 0));
        EXPECT_EQ(nodeSize(tree, 0), duTotal(top, mode == SizeMode::Apparent));
    }
}

// Permissions do not hold for root: these run in a child that gave root up.
TEST_F(Hostile, FoldersWithoutPermissionsMatchDu) {
    for (const char* name : {"none", "read-only", "search-only"}) {
        dir(name);
        file(std::string(name) + "/f", 3000, true);
        dir(std::string(name) + "/sub");
    }
    dir("fine");
    file("fine/f", 10);
    ::chmod(at("none").c_str(), 0);
    ::chmod(at("read-only").c_str(), 0444);
    ::chmod(at("search-only").c_str(), 0111);
    const std::string seen = inChild([&] {
        if (!dropToNobody()) return std::string("SKIP");
        ScanProgress progress;
        progress.reset();
        const std::vector<VolumeInfo> none;
        const Tree tree = scan(top, progress, {.volumes = &none});
        std::ostringstream out;
        out << summary(tree) << " du=" << (nodeSize(tree, 0) == duTotal(top, false));
        for (const char* name : {"none", "read-only", "search-only", "fine"})
            out << " " << name << "=" << hasReadError(tree, nodeAt(tree, name));
        return out.str();
    });
    if (seen == "SKIP") GTEST_SKIP() << "cannot give up root to test permissions";
    // read-only: the names are listed but cannot be examined (1 error), and its
    // sub-folder cannot be opened (1 more).
    EXPECT_EQ(seen, "files=1 errors=4 du=1 none=1 read-only=1 search-only=1 fine=0");
}

}  // namespace
}  // namespace dunmere
