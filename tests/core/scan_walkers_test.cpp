// How many walkers a walk uses: where it starts, how far it may grow when its
// walkers wait, and what holds it back (a fixed count, the descriptor limit).
// The growth is steered through ScanHooks::waitShare, so nothing here depends
// on how fast the disk or the machine is.
#include <sys/resource.h>

#include <algorithm>
#include <sstream>

#include "scan_test_support.h"

namespace dunmere {
namespace {

using namespace testing_support;

class Walkers : public TempTree {
protected:
    // A few hundred folders in a bushy tree: enough folders for the count to
    // be weighed many times over.
    void makeBushy() {
        for (int a = 0; a < 8; ++a) {
            const std::string top = "a" + std::to_string(a);
            dir(top);
            for (int b = 0; b < 8; ++b) {
                const std::string mid = top + "/b" + std::to_string(b);
                dir(mid);
                for (int c = 0; c < 4; ++c) {
                    dir(mid + "/c" + std::to_string(c));
                    file(mid + "/c" + std::to_string(c) + "/f", 100 * c + b);
                }
            }
        }
    }

    // Walks `top` told that its walkers wait `share` of their time; returns
    // "calls=<waitShare calls> peak=<most walkers allowed> last=<count at the end>".
    std::string steered(unsigned workers, double share) {
        unsigned calls = 0, peak = 0, last = 0;
        ScanHooks hooks;
        hooks.waitShare = [&](double measured) {
            ++calls;
            EXPECT_GE(measured, 0.0);
            EXPECT_LE(measured, 1.0);
            return share;
        };
        hooks.walkersChanged = [&](unsigned walkers) {
            peak = std::max(peak, walkers);
            last = walkers;
        };
        progress.reset();
        const std::vector<VolumeInfo> none;
        ScanOptions options;
        options.volumes = &none;
        options.workers = workers;
        options.hooks = &hooks;
        const Tree tree = scan(top, progress, options);
        EXPECT_EQ(tree.errors, 0u);
        EXPECT_EQ(nodeFiles(tree, 0), 256u);
        std::ostringstream out;
        out << "calls=" << (calls > 0 ? "some" : "none") << " peak=" << peak << " last=" << last;
        return out.str();
    }
};

TEST(WalkerCounts, CeilingLiesAboveTheStartWithinTheToolsLimit) {
    EXPECT_GE(defaultScanWorkers(), 1u);
    EXPECT_LE(defaultScanWorkers(), 8u);
    EXPECT_GE(scanWorkerCeiling(), 32u);  // requests in flight, not processors
    EXPECT_LE(scanWorkerCeiling(), 64u);  // dunmere-scan -j takes at most 64
    EXPECT_GT(scanWorkerCeiling(), defaultScanWorkers());
}

// A count the user fixed is never weighed, however long the walkers wait.
TEST_F(Walkers, FixedCountIsNeverChanged) {
    makeBushy();
    raiseDescriptorLimit();
    for (const unsigned workers : {1u, 3u}) EXPECT_EQ(steered(workers, 1.0), "calls=none peak=0 last=0") << workers;
}

// Walkers that wait double from where the walk starts up to the ceiling;
// walkers that compute stay where it started.
TEST_F(Walkers, WaitingWalkersGrowToTheCeilingAndComputingOnesDoNot) {
    makeBushy();
    raiseDescriptorLimit();
    const std::string ceiling = std::to_string(scanWorkerCeiling());
    EXPECT_EQ(steered(0, 1.0), "calls=some peak=" + ceiling + " last=" + ceiling);
    EXPECT_EQ(steered(0, 0.0), "calls=some peak=0 last=0");
    // Between the two thresholds the count holds.
    EXPECT_EQ(steered(0, 0.1), "calls=some peak=0 last=0");
}

// Each walker keeps a chain of at least 8 descriptors: under a low limit the
// walk adds only as many walkers as the descriptors allow, and none where
// even the starting ones share little.
TEST_F(Walkers, DescriptorLimitHoldsTheCountBack) {
    makeBushy();
    for (const rlim_t soft : {rlim_t(20), rlim_t(200), rlim_t(1024)}) {
        const std::string seen = inChild([&] {
            {
                // One walk first while descriptors are plenty: the sanitizers'
                // runtime looks up the walk's thread types once, and under a
                // handful of descriptors that lookup itself would fail.
                ScanProgress warm;
                warm.reset();
                const std::vector<VolumeInfo> none;
                ScanOptions options;
                options.volumes = &none;
                (void)scan(top, warm, options);
            }
            struct rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::min(soft, limit.rlim_max);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
            unsigned peak = 0;
            ScanHooks hooks;
            hooks.waitShare = [](double) { return 1.0; };
            hooks.walkersChanged = [&peak](unsigned walkers) { peak = std::max(peak, walkers); };
            ScanProgress progress;
            progress.reset();
            const std::vector<VolumeInfo> none;
            ScanOptions options;
            options.volumes = &none;
            options.hooks = &hooks;
            const Tree tree = scan(top, progress, options);
            std::ostringstream out;
            out << "files=" << nodeFiles(tree, 0) << " errors=" << tree.errors
                << " grew=" << (peak > defaultScanWorkers()) << " chains=" << (peak * 8 <= limit.rlim_cur);
            return out.str();
        });
        const bool grows = soft >= 200;
        EXPECT_EQ(seen, "files=256 errors=0 grew=" + std::to_string(grows) + " chains=1") << "limit " << soft;
    }
}

}  // namespace
}  // namespace dunmere
