// A worker scans while the interface side reads the counters, copies
// snapshots and finally asks it to stop. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scan/scanner.h"
#include "scan/tree.h"

namespace dunmere {
namespace {

namespace fs = std::filesystem;

// Spelled out instead of `"x" + std::to_string(i)`, which trips a false
// -Wrestrict warning in GCC 12.
std::string numbered(char prefix, int i) {
    std::string text(1, prefix);
    text.append(std::to_string(i));
    return text;
}

class ScanConcurrency : public ::testing::Test {
protected:
    static constexpr int Folders = 40;
    static constexpr int FilesPerFolder = 60;

    static void SetUpTestSuite() {
        char pattern[] = "/tmp/dunmere-conc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top = pattern;
        for (int d = 0; d < Folders; ++d) {
            const fs::path folder = fs::path(top) / numbered('d', d) / "inner";
            fs::create_directories(folder);
            for (int f = 0; f < FilesPerFolder; ++f) {
                const std::string file = (folder / numbered('f', f)).string();
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::ftruncate(fd, f + 1), 0);
                ::close(fd);
            }
        }
    }
    static void TearDownTestSuite() { fs::remove_all(top); }

    static std::string top;
};
std::string ScanConcurrency::top;

TEST_F(ScanConcurrency, ReaderSeesGrowingCountersAndConsistentSnapshots) {
    ScanProgress progress;
    progress.reset();
    progress.livePreview = true;
    const std::vector<VolumeInfo> none;
    Tree tree;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        tree = scan(top, progress, {.volumes = &none});
        done = true;
    });
    std::uint64_t lastFiles = 0, lastBytes = 0;
    int snapshots = 0;
    while (!done) {
        const std::uint64_t files = progress.files.load();
        const std::uint64_t bytes = progress.bytes.load();
        EXPECT_GE(files, lastFiles);
        EXPECT_GE(bytes, lastBytes);
        lastFiles = files;
        lastBytes = bytes;
        const ScanSnapshot snap = progress.takeSnapshot();
        if (snap.valid) {
            ++snapshots;
            EXPECT_EQ(snap.root, fs::path(top));
            std::uint64_t sum = 0;
            for (const RootEntry& e : snap.entries) sum += e.files;
            EXPECT_LE(sum, snap.files);
        }
        std::this_thread::yield();
    }
    worker.join();
    const std::uint64_t total = std::uint64_t(Folders) * FilesPerFolder;
    EXPECT_FALSE(tree.cancelled);
    EXPECT_EQ(nodeFiles(tree, 0), total);
    EXPECT_EQ(progress.files.load(), total);
    const ScanSnapshot last = progress.takeSnapshot();
    ASSERT_TRUE(last.valid);
    EXPECT_EQ(last.files, total);
    ASSERT_EQ(last.entries.size(), std::size_t(Folders));
    for (const RootEntry& e : last.entries) {
        EXPECT_EQ(e.status, ScanStatus::Complete);
        EXPECT_EQ(e.files, std::uint64_t(FilesPerFolder));
    }
    EXPECT_GT(snapshots, 0);
}

TEST_F(ScanConcurrency, StopRequestEndsTheWalkWithAFinalisedTree) {
    ScanProgress progress;
    progress.reset();
    progress.livePreview = true;
    const std::vector<VolumeInfo> none;
    // The stop comes as the walk is about to open its second folder, however
    // fast or slow the machine: most of the 40 folders are never walked.
    int opened = 0;
    ScanHooks hooks;
    hooks.beforeFolder = [&](const std::filesystem::path&) {
        if (++opened == 2) progress.stopRequested = true;
    };
    Tree tree;
    std::thread worker([&] { tree = scan(top, progress, {.volumes = &none, .hooks = &hooks}); });
    worker.join();

    EXPECT_TRUE(tree.cancelled);
    EXPECT_FALSE(tree.error);
    EXPECT_EQ(tree.errors, 0u);
    EXPECT_LT(nodeFiles(tree, 0), std::uint64_t(Folders) * FilesPerFolder);
    EXPECT_EQ(nodeFiles(tree, 0), progress.files.load());
    // Totals are summed and siblings ordered even for a partial tree.
    std::uint64_t sum = 0;
    for (NodeId c : nodeChildren(tree, 0)) sum += nodeFiles(tree, c);
    EXPECT_EQ(sum, nodeFiles(tree, 0));
    for (std::size_t i = 1; i < nodeChildren(tree, 0).size(); ++i)
        EXPECT_TRUE(childBefore(tree, nodeChildren(tree, 0)[i - 1], nodeChildren(tree, 0)[i]));
    // Unfinished branches keep the status they had when the walk stopped.
    const ScanSnapshot last = progress.takeSnapshot();
    ASSERT_TRUE(last.valid);
    bool unfinished = false;
    for (const RootEntry& e : last.entries)
        unfinished = unfinished || e.status == ScanStatus::Pending || e.status == ScanStatus::Scanning;
    EXPECT_TRUE(unfinished);
}

}  // namespace
}  // namespace dunmere
