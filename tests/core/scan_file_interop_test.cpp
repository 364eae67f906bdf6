// Scan files against the real tools: files that ncdu and gdu write open here
// with the totals those tools show, and files written here open in them.
// Each test is skipped with a message when its tool is not installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/volumes.h"
#include "scan/scan_file.h"
#include "scan/scanner.h"
#include "scan/tree.h"

extern char** environ;

namespace dunmere {
namespace {

namespace fs = std::filesystem;

const std::string BadName = std::string("bad\xff\xfe") + "name.txt";

bool haveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Runs a program with an argument vector; its standard output goes to `out`
// (or nowhere). Returns the exit status, or -1 when it could not run.
int run(const std::vector<std::string>& args, const fs::path& out = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first number of a tool's one-line summary, e.g. gdu's "  20480 /path".
std::uint64_t firstNumber(const std::string& text) {
    std::size_t at = text.find_first_of("0123456789");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at));
}

void writeFile(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// A folder with a hard link, a sparse file, a name that is not UTF-8, an
// unreadable folder (only when not running as root, who reads everything) and,
// where the test may make one, a tmpfs mounted inside it.
class ScanFileInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A private mount namespace for the whole test process, so the tmpfs is
        // seen by this process and the tools it starts, and by nobody else.
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            namespaced_ = true;
    }

    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dunmere-interop-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        root_ = dir_ / "tree";
        fs::create_directories(root_ / "sub" / "deeper");
        fs::create_directories(root_ / "mnt");
        writeFile(root_ / "a.txt", 10000);
        fs::create_hard_link(root_ / "a.txt", root_ / "sub" / "b.txt");
        writeFile(root_ / "sub" / "deeper" / "c.bin", 123456);
        writeFile(root_ / BadName, 77);
        {
            std::ofstream sparse(root_ / "sparse.img");
        }
        fs::resize_file(root_ / "sparse.img", 10u << 20);
        if (::geteuid() != 0) {
            fs::create_directories(root_ / "locked");
            writeFile(root_ / "locked" / "hidden", 5);
            ::chmod((root_ / "locked").c_str(), 0);
        }
        if (namespaced_ && ::mount("dunmere-test", (root_ / "mnt").c_str(), "tmpfs", 0, "size=1m") == 0) {
            mounted_ = true;
            writeFile(root_ / "mnt" / "inside", 4096);
        }
        if (!mounted_) std::printf("note: no tmpfs mount in the fixture (needs root and a mount namespace)\n");
    }

    void TearDown() override {
        if (mounted_) ::umount2((root_ / "mnt").c_str(), MNT_DETACH);
        if (fs::exists(root_ / "locked")) ::chmod((root_ / "locked").c_str(), 0700);
        fs::remove_all(dir_);
    }

    // The scan of the fixture as the program makes it, with its link table.
    Tree scanFixture(ScanFileExtras& extras) {
        ScanProgress progress;
        progress.reset();
        progress.livePreview.store(false);
        const std::vector<VolumeInfo> volumes = listVolumes();
        Tree tree = scan(root_, progress, {.volumes = &volumes});
        extras = statLinkNames(tree);
        return tree;
    }

    // What du shows for the fixture: links once, other volumes left out.
    std::uint64_t du(bool apparent) {
        const fs::path out = dir_ / "du.txt";
        std::vector<std::string> args = {"du", "-s", "-x", "-B1"};
        if (apparent) args.push_back("--apparent-size");
        args.push_back(root_.string());
        const int status = run(args, out);
        EXPECT_TRUE(status == 0 || status == 1) << status;  // 1: a folder could not be read
        return firstNumber(slurp(out));
    }

    static inline bool namespaced_ = false;
    bool mounted_ = false;
    fs::path dir_;
    fs::path root_;
};

TEST_F(ScanFileInterop, NcduFilesOpenWithTheTotalsNcduShows) {
    if (!haveTool("ncdu")) GTEST_SKIP() << "ncdu is not installed";
    const fs::path file = dir_ / "ncdu.json";
    ASSERT_EQ(run({"ncdu", "--ignore-config", "-0", "-x", "-o", file.string(), root_.string()}), 0);
    const ScanFileResult r = readScanFile(file);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.progname, "ncdu");
    // ncdu shows the root's total with the link counted once, as du does.
    EXPECT_EQ(diskSize(r.tree, 0), du(false));
    EXPECT_EQ(apparentSize(r.tree, 0), du(true));
    EXPECT_EQ(r.tree.hardLinks, 1u);
    EXPECT_EQ(r.tree.root, root_);
    // Names keep their bytes through ncdu's file.
    bool found = false;
    for (NodeId c : nodeChildren(r.tree, 0)) found = found || nodeName(r.tree, c) == BadName;
    EXPECT_TRUE(found);
    if (mounted_) {
        EXPECT_EQ(r.tree.separateMounts, 1u);
    }
    if (::geteuid() != 0) {
        EXPECT_EQ(r.tree.errors, 1u);
    }

    // And the program's own scan agrees.
    ScanFileExtras extras;
    const Tree scanned = scanFixture(extras);
    EXPECT_EQ(diskSize(scanned, 0), diskSize(r.tree, 0));
    EXPECT_EQ(apparentSize(scanned, 0), apparentSize(r.tree, 0));
}

TEST_F(ScanFileInterop, OurFilesOpenInNcduUnchanged) {
    if (!haveTool("ncdu")) GTEST_SKIP() << "ncdu is not installed";
    ScanFileExtras extras;
    const Tree tree = scanFixture(extras);
    ASSERT_FALSE(tree.error) << tree.error;
    for (const char* name : {"ours.json", "ours.json.zst"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir_ / name;
        Failure error;
        ScanFileWriteOptions options;
        options.extras = &extras;
        ASSERT_TRUE(writeScanFile(tree, file, error, options)) << error;
        const fs::path plain = dir_ / "plain.json";
        if (fs::path(name).extension() == ".zst") {
            // ncdu 1.18 reads no zstd; it gets the text through zstd -d.
            if (!haveTool("zstd")) continue;
            ASSERT_EQ(run({"zstd", "-q", "-d", "-f", "-o", plain.string(), file.string()}), 0);
        } else {
            fs::copy_file(file, plain, fs::copy_options::overwrite_existing);
        }
        // ncdu re-exports what it read: same totals, same names.
        const fs::path again = dir_ / "again.json";
        ASSERT_EQ(run({"ncdu", "--ignore-config", "-0", "-f", plain.string(), "-o", again.string()}), 0);
        const ScanFileResult r = readScanFile(again);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.progname, "ncdu");
        EXPECT_EQ(diskSize(r.tree, 0), diskSize(tree, 0));
        EXPECT_EQ(apparentSize(r.tree, 0), apparentSize(tree, 0));
        EXPECT_EQ(nodeCount(r.tree), nodeCount(tree));
        EXPECT_EQ(r.tree.hardLinks, tree.hardLinks);
        std::vector<std::string> ours, theirs;
        for (NodeId c : nodeChildren(tree, 0)) ours.emplace_back(nodeName(tree, c));
        for (NodeId c : nodeChildren(r.tree, 0)) theirs.emplace_back(nodeName(r.tree, c));
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs);
        // ncdu 1.18 reads "otherfs" and writes it back as "othfs": still a mount point.
        EXPECT_EQ(r.tree.separateMounts, tree.separateMounts);
    }
}

TEST_F(ScanFileInterop, GduFilesOpenWithTheTotalsGduShows) {
    if (!haveTool("gdu")) GTEST_SKIP() << "gdu is not installed";
    const fs::path file = dir_ / "gdu.json";
    ASSERT_EQ(run({"gdu", "-n", "-p", "-x", "-o", file.string(), root_.string()}), 0);
    const ScanFileResult r = readScanFile(file);
    ASSERT_TRUE(r.ok) << r.error;
    const fs::path shown = dir_ / "shown.txt";
    ASSERT_EQ(run({"gdu", "-f", file.string(), "-n", "-p", "-s", "--no-prefix"}, shown), 0);
    const std::uint64_t gduDisk = firstNumber(slurp(shown));
    ASSERT_EQ(run({"gdu", "-f", file.string(), "-n", "-p", "-s", "-a", "--no-prefix"}, shown), 0);
    const std::uint64_t gduApparent = firstNumber(slurp(shown));
    // gdu writes no folder sizes and, reading its file back, counts every
    // folder as 4096 bytes in both measures; the file itself says nothing of
    // them, so they are 0 here.
    std::uint64_t folders = 0;
    for (NodeId id = 0; id < nodeCount(r.tree); ++id) folders += isFolder(r.tree, id) && !isMountPoint(r.tree, id) ? 1 : 0;
    EXPECT_EQ(diskSize(r.tree, 0) + 4096 * folders, gduDisk);
    EXPECT_EQ(apparentSize(r.tree, 0) + 4096 * folders, gduApparent);
}

TEST_F(ScanFileInterop, OurFilesOpenInGduWithOurTotals) {
    if (!haveTool("gdu")) GTEST_SKIP() << "gdu is not installed";
    ScanFileExtras extras;
    const Tree tree = scanFixture(extras);
    ASSERT_FALSE(tree.error) << tree.error;
    const fs::path file = dir_ / "ours.json";
    Failure error;
    ScanFileWriteOptions options;
    options.extras = &extras;
    ASSERT_TRUE(writeScanFile(tree, file, error, options)) << error;
    const fs::path shown = dir_ / "shown.txt";
    ASSERT_EQ(run({"gdu", "-f", file.string(), "-n", "-p", "-s", "--no-prefix"}, shown), 0);
    const std::uint64_t gduDisk = firstNumber(slurp(shown));
    ASSERT_EQ(run({"gdu", "-f", file.string(), "-n", "-p", "-s", "-a", "--no-prefix"}, shown), 0);
    const std::uint64_t gduApparent = firstNumber(slurp(shown));
    EXPECT_EQ(gduDisk, diskSize(tree, 0));
    EXPECT_EQ(gduApparent, apparentSize(tree, 0));
    ASSERT_EQ(run({"gdu", "-f", file.string(), "-n", "-p", "--no-prefix"}, shown), 0);
    const std::string listing = slurp(shown);
    for (const char* name : {"a.txt", "sparse.img", "sub"}) EXPECT_NE(listing.find(name), std::string::npos) << name;
}

TEST_F(ScanFileInterop, ScanSaveOpenSaveGivesTheSameBytes) {
    ScanFileExtras extras;
    const Tree tree = scanFixture(extras);
    ASSERT_FALSE(tree.error) << tree.error;
    ScanFileWriteOptions options;
    options.timestamp = 1234567890;
    options.extras = &extras;
    const std::string first = scanFileBytes(tree, false, options);
    const ScanFileResult r = readScanBytes(first);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(diskSize(r.tree, 0), diskSize(tree, 0));
    EXPECT_EQ(r.tree.hardLinks, tree.hardLinks);
    EXPECT_EQ(r.tree.separateMounts, tree.separateMounts);
    options.extras = &r.extras;
    EXPECT_EQ(scanFileBytes(r.tree, false, options), first);
}

}  // namespace
}  // namespace dunmere
