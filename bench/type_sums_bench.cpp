// The file-type pass: per-folder category sums over a tree of 1.1 M entries
// (time and bytes per entry), classifying names, reading a folder's sums as
// the map does, and the File types table of the root.
//
// DUNMERE_TYPES_TREE=DIR   a folder made by `make_tree DIR`: it is scanned
//                          (warm: once before the timed scan) and the pass is
//                          timed on the walked tree and set against the scan
//                          (counter scan_ratio = pass / warm scan). Without it
//                          the walked-tree benchmark is skipped; the others use
//                          a tree of the same shape built in memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "scan/scanner.h"
#include "scan/type_sums.h"
#include "scan/tree_build.h"

namespace {

using namespace dunmere;

// The tree make_tree builds, made the same way in memory: its names (3-60
// bytes from its syllables, its extensions), its fan-out and depth, sizes
// log-uniform up to 64 MiB and one in twenty empty. The disk measure rounds
// up to 4 KiB blocks (make_tree's files are sparse, so a scan of them has
// almost nothing on disk).
const Tree& builtTree() {
    static const Tree tree = [] {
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
        auto addFile = [&](NodeId parent) {
            const std::uint64_t apparent =
                below(20) == 0
                    ? 0
                    : static_cast<std::uint64_t>(std::exp2(std::uniform_real_distribution<double>(0.0, 26.0)(rng)));
            addNode(t, parent, {.name = name(true), .size = (apparent + 4095) / 4096 * 4096, .altSize = apparent});
        };
        // make_tree's fill(), with nodes for files and folders.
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
    }();
    return tree;
}

void setCounters(benchmark::State& state, const Tree& tree, const TypeSums& sums) {
    state.counters["entries"] = static_cast<double>(nodeCount(tree));
    state.counters["folders"] = static_cast<double>(tree.folders.size());
    state.counters["bytes_per_entry"] =
        static_cast<double>(sums.memoryBytes()) / static_cast<double>(std::max<std::size_t>(nodeCount(tree), 1));
}

void BM_TypeSumsBuilt(benchmark::State& state) {
    const Tree& tree = builtTree();
    TypeSums sums;
    for (auto _ : state) {
        sums.rebuild(tree);
        benchmark::DoNotOptimize(&sums);
    }
    setCounters(state, tree, sums);
}
BENCHMARK(BM_TypeSumsBuilt)->Unit(benchmark::kMillisecond);

// The pass on a walked tree (ids in runs, no order list), against the warm
// scan that made it.
void BM_TypeSumsScanned(benchmark::State& state) {
    const char* path = std::getenv("DUNMERE_TYPES_TREE");
    if (!path) {
        state.SkipWithError("set DUNMERE_TYPES_TREE to a folder made by make_tree");
        return;
    }
    static double scanSeconds = 0;
    static const Tree tree = [&] {
        ScanProgress progress;
        ScanOptions options;
        const std::vector<VolumeInfo> none;
        options.volumes = &none;
        progress.reset();
        scan(path, progress, options);  // warms the caches
        progress.reset();
        const auto start = std::chrono::steady_clock::now();
        Tree walked = scan(path, progress, options);
        scanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return walked;
    }();
    if (tree.error) {
        state.SkipWithError("the scan failed");
        return;
    }
    TypeSums sums;
    double passSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sums.rebuild(tree);
        passSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(&sums);
    }
    setCounters(state, tree, sums);
    state.counters["scan_s"] = scanSeconds;
    state.counters["scan_ratio"] = passSeconds / static_cast<double>(state.iterations()) / scanSeconds;
}
BENCHMARK(BM_TypeSumsScanned)->Unit(benchmark::kMillisecond);

void BM_ClassifyName(benchmark::State& state) {
    const Tree& tree = builtTree();
    std::vector<std::string_view> names;
    for (NodeId id = 1; id < nodeCount(tree); ++id)
        if (!isFolder(tree, id)) names.push_back(nodeName(tree, id));
    for (auto _ : state)
        for (std::string_view name : names) benchmark::DoNotOptimize(classifyName(name));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_ClassifyName)->Unit(benchmark::kMillisecond);

// What the map asks of every folder it colours: the dominant category.
void BM_DominantOfEveryFolder(benchmark::State& state) {
    const Tree& tree = builtTree();
    const TypeSums sums(tree);
    for (auto _ : state)
        for (const FolderRun& run : tree.folders) benchmark::DoNotOptimize(dominantType(sums, tree, run.node));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree.folders.size()));
}
BENCHMARK(BM_DominantOfEveryFolder)->Unit(benchmark::kMillisecond);

// The File types table of the whole tree, made on demand.
void BM_FileTypeTableRoot(benchmark::State& state) {
    const Tree& tree = builtTree();
    std::size_t rows = 0;
    for (auto _ : state) {
        const std::vector<CategoryRows> table = fileTypeTable(tree, 0, SizeMode::Disk);
        rows = 0;
        for (const CategoryRows& group : table) rows += 1 + group.extensions.size();
        benchmark::DoNotOptimize(table.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FileTypeTableRoot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
