// Name search and largest files over a synthetic tree of a million names.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "scan/search.h"
#include "scan/tree_build.h"

namespace {

using namespace dunmere;

const Tree& millionNames() {
    static const Tree tree = [] {
        Tree t;
        t.root = "/data";
        addNode(t, NoNode, {.name = "/data", .isDir = true});
        std::mt19937_64 rng(7);
        static const char* const parts[] = {"report", "Фото", "img", "Backup", "notes", "data", "ПАПКА", "x",
                                            "2023", "final", "draft", "_", "-", "lib", "core", "Документ"};
        for (int i = 0; i < 1000000; ++i) {
            std::string name;
            const std::size_t length = 4 + rng() % 28;
            while (name.size() < length) name += parts[rng() % (sizeof parts / sizeof *parts)];
            name += i % 3 ? ".txt" : ".JPG";
            addNode(t, 0, {.name = name, .size = rng() % 100000000});
        }
        return t;
    }();
    return tree;
}

// A query that matches nothing, so one call folds and searches every name.
void BM_SearchNamesNoMatch(benchmark::State& state) {
    const Tree& tree = millionNames();
    for (auto _ : state) benchmark::DoNotOptimize(searchNames(tree, "Квитанция", 500));
    state.SetItemsProcessed(state.iterations() * std::int64_t(nodeCount(tree)));
}
BENCHMARK(BM_SearchNamesNoMatch)->Unit(benchmark::kMillisecond);

// A rare match (about one name in ten thousand qualifies): still walks nearly all names.
void BM_SearchNamesRare(benchmark::State& state) {
    const Tree& tree = millionNames();
    for (auto _ : state) benchmark::DoNotOptimize(searchNames(tree, "FINALФОТОX", 500));
}
BENCHMARK(BM_SearchNamesRare)->Unit(benchmark::kMillisecond);

// The index the analysis window keeps per tree: built once (on the first
// search), then every keystroke is one scan of the folded names.
void BM_SearchIndexBuild(benchmark::State& state) {
    const Tree& tree = millionNames();
    std::size_t bytes = 0;
    for (auto _ : state) {
        SearchIndex index = buildSearchIndex(tree);
        bytes = searchIndexBytes(index);
        benchmark::DoNotOptimize(index.folded.data());
    }
    state.counters["index_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SearchIndexBuild)->Unit(benchmark::kMillisecond);

const SearchIndex& millionIndex() {
    static const SearchIndex index = buildSearchIndex(millionNames());
    return index;
}

// What one keystroke searches for as a word is typed, from one letter (the
// limit of 500 is reached at once) to no match at all.
const char* const Queries[] = {"r", "ф", "re", "Rep", "report", "ПАПКА", ".jpg", "FINALФОТОX", "Квитанция", "zq"};

void BM_SearchIndexQuery(benchmark::State& state) {
    const SearchIndex& index = millionIndex();
    const char* query = Queries[state.range(0)];
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<NodeId> ids = searchNames(index, query, 500);
        found = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetLabel(query);
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchIndexQuery)->DenseRange(0, sizeof Queries / sizeof *Queries - 1)->Unit(benchmark::kMillisecond);

// What the window's search runs at each keystroke: every match counted and
// the 500 largest kept. "t" is in nearly every name (".txt"), "e" in most.
void BM_SearchLargest(benchmark::State& state) {
    const Tree& tree = millionNames();
    const SearchIndex& index = millionIndex();
    const char* query = Queries[state.range(0)];
    std::uint64_t count = 0;
    for (auto _ : state) {
        SearchMatches found = searchLargest(tree, index, query, 500);
        count = found.count;
        benchmark::DoNotOptimize(found.largest.data());
    }
    state.SetLabel(query);
    state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_SearchLargest)->Arg(0)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_LargestFiles200(benchmark::State& state) {
    const Tree& tree = millionNames();
    for (auto _ : state) benchmark::DoNotOptimize(largestFiles(tree, 200));
}
BENCHMARK(BM_LargestFiles200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
