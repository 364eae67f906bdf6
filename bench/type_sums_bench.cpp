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
#include "built_tree.h"

namespace {

using namespace dunmere;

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
    TypeSums sums;
    const Tree* tree = timeAgainstWarmScan(state, "DUNMERE_TYPES_TREE", [&](const Tree& walked) {
        sums.rebuild(walked);
        benchmark::DoNotOptimize(&sums);
    });
    if (tree) setCounters(state, *tree, sums);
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
