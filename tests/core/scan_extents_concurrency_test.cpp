// The extent pass's workers: the figures do not depend on how many there are,
// and a stop from another thread leaves nothing half-read behind. Runs under
// ThreadSanitizer too; needs root and loop devices (skips without them).
#include <thread>

#include "cow_support.h"
#include "scan/extents.h"

namespace dunmere {
namespace {

using namespace testing_support;

class ExtentWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = image_.make("btrfs", 200 * MiB, {"-q", "-f"}, "compress=zstd");
        if (!why.empty()) GTEST_SKIP() << "no btrfs image: " << why;
        // Folders of clones of a few seeds, some compressed, some partly overwritten.
        writeBytes(image_.at("seed-text"), 512 * 1024, false);
        writeBytes(image_.at("seed-random"), 512 * 1024, true);
        for (int d = 0; d < 12; ++d) {
            // (Built up, not "d" + to_string: GCC 12 warns of an overlap that is not there.)
            std::string folder = image_.at("d");
            folder += std::to_string(d);
            cow_fs::create_directories(folder);
            for (int f = 0; f < 20; ++f) {
                const std::string name = folder + "/f" + std::to_string(f);
                ASSERT_TRUE(cloneFile(image_.at(f % 2 ? "seed-text" : "seed-random"), name));
                if (f % 5 == 0) overwrite(name, 128 * 1024, 4096);
            }
        }
        dfUsed(image_.mount());
    }
    LoopImage image_;
};

TEST_F(ExtentWorkers, FiguresDoNotDependOnTheWorkers) {
    const Tree tree = scanQuietly(image_.mount());
    std::vector<ExtentFigures> runs;
    for (const unsigned workers : {1u, 3u, 8u}) {
        ExtentProgress progress;
        ExtentOptions options;
        options.workers = workers;
        runs.push_back(readExtentFigures(tree, progress, options));
        ASSERT_TRUE(runs.back().known(0)) << workers;
        EXPECT_EQ(progress.filesDone.load(), progress.filesTotal.load());
    }
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].once, runs[0].once);
        EXPECT_EQ(runs[i].freed, runs[0].freed);
        EXPECT_EQ(runs[i].shared, runs[0].shared);
        EXPECT_EQ(runs[i].referenced, runs[0].referenced);
        EXPECT_EQ(runs[i].compressed, runs[0].compressed);
    }
}

TEST_F(ExtentWorkers, AStopFromAnotherThread) {
    const Tree tree = scanQuietly(image_.mount());
    ExtentProgress progress;
    ExtentOptions options;
    options.workers = 4;
    ExtentFigures figures;
    std::thread pass([&] { figures = readExtentFigures(tree, progress, options); });
    progress.stop.store(true);
    pass.join();
    // Whenever the stop came, the figures are whole or not known at all.
    if (figures.complete) {
        EXPECT_TRUE(figures.known(0));
    } else {
        for (std::size_t id = 0; id < nodeCount(tree); ++id) EXPECT_FALSE(figures.known(static_cast<NodeId>(id)));
    }
}

}  // namespace
}  // namespace dunmere
