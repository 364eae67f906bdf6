// Comparing two scans of 1.1 M entries, before and after 1 % of the files
// changed (grown, shrunk, renamed, removed): time, memory per entry beyond the
// two trees, and the lists of largest changes.
//
// DUNMERE_COMPARE_TREE=DIR   a folder made by `make_tree DIR`. It is scanned
//                            (warm: once before the timed scan), 1 % of its
//                            files are changed on disk (the folder is changed
//                            for good: use a fresh one for figures to match),
//                            and scanned again; the comparison of the two
//                            walked trees is timed and set against the warm
//                            scan (counter scan_ratio = compare / scan).
//                            Without it that benchmark is skipped; the others
//                            use trees of the same shape built in memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "built_tree.h"
#include "scan/compare.h"
#include "scan/scanner.h"
#include "scan/tree_build.h"

namespace {

using namespace dunmere;

// make_tree's tree built in memory; with `changed`, every hundredth file is
// grown, shrunk, renamed or left out, a quarter each, from the same random
// sequence, so the rest is the same tree.
Tree changedTree(bool changed) {
    std::uint64_t fileNo = 0;
    return makeBuiltTree([changed, &fileNo](std::string& name, std::uint64_t& apparent) {
        if (!changed || ++fileNo % 100 != 0) return true;
        switch ((fileNo / 100) % 4) {
            case 0: apparent += 1 << 20; return true;
            case 1: apparent /= 2; return true;
            case 2: name += ".moved"; return true;
            default: return false;
        }
    });
}

const Tree& builtBefore() {
    static const Tree tree = changedTree(false);
    return tree;
}
const Tree& builtAfter() {
    static const Tree tree = changedTree(true);
    return tree;
}

void setCounters(benchmark::State& state, const TreeComparison& cmp, const Tree& current) {
    state.counters["entries"] = static_cast<double>(nodeCount(current));
    state.counters["changed"] = static_cast<double>(cmp.changedEntries + cmp.newEntries + cmp.removedEntries);
    state.counters["bytes_per_entry"] =
        static_cast<double>(cmp.memoryBytes()) / static_cast<double>(std::max<std::size_t>(nodeCount(current), 1));
}

void BM_CompareBuilt(benchmark::State& state) {
    const Tree& before = builtBefore();
    const Tree& after = builtAfter();
    TreeComparison cmp;
    for (auto _ : state) {
        cmp = compareTrees(after, before);
        benchmark::DoNotOptimize(cmp.baselineOf.data());
    }
    setCounters(state, cmp, after);
}
BENCHMARK(BM_CompareBuilt)->Unit(benchmark::kMillisecond);

void BM_GrewTheMost(benchmark::State& state) {
    const Tree& before = builtBefore();
    const Tree& after = builtAfter();
    const TreeComparison cmp = compareTrees(after, before);
    for (auto _ : state) {
        ChangeList list = largestChanges(cmp, after, before, SizeMode::Disk, ChangeDirection::Grew, 500);
        benchmark::DoNotOptimize(list.rows.data());
    }
}
BENCHMARK(BM_GrewTheMost)->Unit(benchmark::kMillisecond);

// 1 % of the walked tree's files changed on disk, a quarter each grown,
// shrunk, renamed and removed.
void changeOnDisk(const Tree& tree) {
    std::uint64_t fileNo = 0;
    for (NodeId id = 1; id < nodeCount(tree); ++id) {
        if (isFolder(tree, id) || ++fileNo % 100 != 0) continue;
        const std::string path = nodePath(tree, id).native();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        switch ((fileNo / 100) % 4) {
            case 0: (void)::truncate(path.c_str(), st.st_size + (1 << 20)); break;
            case 1: (void)::truncate(path.c_str(), st.st_size / 2); break;
            case 2: (void)::rename(path.c_str(), (path + ".moved").c_str()); break;
            default: ::unlink(path.c_str()); break;
        }
    }
}

void BM_CompareScanned(benchmark::State& state) {
    const char* path = std::getenv("DUNMERE_COMPARE_TREE");
    if (!path) {
        state.SkipWithError("set DUNMERE_COMPARE_TREE to a folder made by make_tree");
        return;
    }
    static double scanSeconds = 0;
    static Tree before, after;
    if (nodeCount(before) == 0) {
        before = warmScan(path, scanSeconds);
        changeOnDisk(before);
        double again = 0;  // walked warm as the first one was, so the two walks are alike
        after = warmScan(path, again);
    }
    TreeComparison cmp;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cmp = compareTrees(after, before);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(cmp.baselineOf.data());
    }
    setCounters(state, cmp, after);
    state.counters["scan_seconds"] = scanSeconds;
    state.counters["scan_ratio"] = seconds / static_cast<double>(state.iterations()) / scanSeconds;
}
BENCHMARK(BM_CompareScanned)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
