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

#include "scan/compare.h"
#include "scan/scanner.h"
#include "scan/tree_build.h"

namespace {

using namespace dunmere;

// make_tree's tree built in memory (as type_sums_bench does); with `changed`,
// every hundredth file is grown, shrunk, renamed or left out, a quarter each,
// from the same random sequence, so the rest is the same tree.
Tree builtTree(bool changed) {
    std::mt19937_64 rng(1);
    auto below = [&](std::uint64_t n) { return n == 0 ? 0 : rng() % n; };
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ro", "su", "ti", "va", "ze", "dat", "lib",
                                            "src", "img", "doc", "test", "core", "util", "conf", "_", "-", "0",
                                            "1", "2", "x", "Q", "Re", "Ma"};
    static const char* const extensions[] = {".txt", ".so", ".h", ".py", ".png", ".json", ".gz", ".c",
                                             ".html", ".mo", ".svg", ".js", "", ".conf", ".so.6", ".md"};
    auto name = [&](bool isFile) {
        const std::uint64_t pick = below(100);
        const std::size_t length = pick < 60 ? 3 + below(12) : pick < 90 ? 15 + below(16) : 31 + below(30);
        std::string text;
        while (text.size() < length) text += syllables[below(std::size(syllables))];
        text.resize(length);
        if (isFile) text += extensions[below(std::size(extensions))];
        return text;
    };
    Tree t;
    t.root = "/data";
    addNode(t, NoNode, {.name = "/data", .isDir = true, .size = 4096, .altSize = 4096});
    std::uint64_t fileNo = 0;
    auto addFile = [&](NodeId parent) {
        std::string fileName = name(true);
        std::uint64_t apparent =
            below(20) == 0 ? 0
                           : static_cast<std::uint64_t>(std::exp2(std::uniform_real_distribution<double>(0.0, 26.0)(rng)));
        if (changed && ++fileNo % 100 == 0) {
            switch ((fileNo / 100) % 4) {
                case 0: apparent += 1 << 20; break;
                case 1: apparent /= 2; break;
                case 2: fileName += ".moved"; break;
                default: return;
            }
        }
        addNode(t, parent, {.name = fileName, .size = (apparent + 4095) / 4096 * 4096, .altSize = apparent});
    };
    auto fill = [&](auto& self, NodeId folder, std::uint64_t budget, int depth) -> void {
        if (budget == 0) return;
        std::uint64_t files = below(6) == 0 ? 20 + below(200) : 1 + below(14);
        if (files > budget || depth >= 24) files = budget;
        std::uint64_t rest = budget - files;
        std::uint64_t folders = 0;
        if (rest > 0) {
            folders = 1 + below(depth < 2 ? 12 : 5);
            if (rest / folders > 100000) folders = rest / 100000 + 1;
            if (folders > rest) folders = rest;
        }
        for (std::uint64_t i = 0; i < files; ++i) addFile(folder);
        rest -= folders;
        std::vector<double> weights(folders);
        double total = 0;
        for (auto& w : weights) total += (w = std::exp2(std::uniform_real_distribution<double>(0.0, 4.0)(rng)));
        std::uint64_t given = 0;
        for (std::uint64_t i = 0; i < folders; ++i) {
            std::uint64_t share =
                i + 1 == folders ? rest - given : static_cast<std::uint64_t>(rest * weights[i] / total);
            if (given + share > rest) share = rest - given;
            given += share;
            const NodeId child = addNode(t, folder, {.name = name(false), .isDir = true, .size = 4096, .altSize = 4096});
            self(self, child, share, depth + 1);
        }
    };
    fill(fill, 0, 1'100'000, 0);
    finalizeTree(t);
    return t;
}

const Tree& builtBefore() {
    static const Tree tree = builtTree(false);
    return tree;
}
const Tree& builtAfter() {
    static const Tree tree = builtTree(true);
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
        ScanProgress progress;
        const std::vector<VolumeInfo> none;
        ScanOptions options;
        options.volumes = &none;
        progress.reset();
        (void)scan(path, progress, options);  // warms the caches
        progress.reset();
        const auto start = std::chrono::steady_clock::now();
        before = scan(path, progress, options);
        scanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        changeOnDisk(before);
        progress.reset();
        after = scan(path, progress, options);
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
