// Name search and largest files over a synthetic tree of a million names.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "scan/search.h"

namespace {

using namespace dunmere;

const Tree& millionNames() {
    static const Tree tree = [] {
        Tree t;
        t.root = "/data";
        t.nodes.reserve(1000001);
        t.nodes.push_back(Node{"/data", NoNode, {}, 0, 0, 0, true, false, false, 1, NoVolume});
        std::mt19937_64 rng(7);
        static const char* const parts[] = {"report", "Фото", "img", "Backup", "notes", "data", "ПАПКА", "x",
                                            "2023", "final", "draft", "_", "-", "lib", "core", "Документ"};
        for (int i = 0; i < 1000000; ++i) {
            std::string name;
            const std::size_t length = 4 + rng() % 28;
            while (name.size() < length) name += parts[rng() % (sizeof parts / sizeof *parts)];
            name += i % 3 ? ".txt" : ".JPG";
            t.nodes.push_back(Node{std::move(name), 0, {}, rng() % 100000000, 0, 1, false, false, false, 1, NoVolume});
        }
        return t;
    }();
    return tree;
}

// A query that matches nothing, so one call folds and searches every name.
void BM_SearchNamesNoMatch(benchmark::State& state) {
    const Tree& tree = millionNames();
    for (auto _ : state) benchmark::DoNotOptimize(searchNames(tree, "Квитанция", 500));
    state.SetItemsProcessed(state.iterations() * std::int64_t(tree.nodes.size()));
}
BENCHMARK(BM_SearchNamesNoMatch)->Unit(benchmark::kMillisecond);

// A rare match (about one name in ten thousand qualifies): still walks nearly all names.
void BM_SearchNamesRare(benchmark::State& state) {
    const Tree& tree = millionNames();
    for (auto _ : state) benchmark::DoNotOptimize(searchNames(tree, "FINALФОТОX", 500));
}
BENCHMARK(BM_SearchNamesRare)->Unit(benchmark::kMillisecond);

void BM_LargestFiles200(benchmark::State& state) {
    const Tree& tree = millionNames();
    for (auto _ : state) benchmark::DoNotOptimize(largestFiles(tree, 200));
}
BENCHMARK(BM_LargestFiles200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
