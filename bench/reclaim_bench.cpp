// What can go: the one pass over a finished tree of 1.1 M entries that finds
// the places of scan/reclaim_rules.inc (time, and bytes per entry it keeps),
// and the sums the map's header asks for; and the age pass (scan/age.h) that
// gives every folder its files' size-weighted median band.
//
// DUNMERE_RECLAIM_TREE=DIR   a folder made by `make_tree DIR`: it is scanned
//                            (warm) and the pass is timed on the walked tree,
//                            with the folder as home, and set against the
//                            scan (counter scan_ratio = pass / warm scan).
//                            Without it that benchmark is skipped; the others
//                            use a tree of the same shape built in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include "built_tree.h"
#include "scan/age.h"
#include "scan/reclaim.h"

namespace {

void setCounters(benchmark::State& state, const Tree& tree, const ReclaimFindings& findings) {
    state.counters["entries"] = static_cast<double>(nodeCount(tree));
    state.counters["items"] = static_cast<double>(findings.items.size());
    state.counters["bytes_per_entry"] =
        static_cast<double>(findings.memoryBytes()) / static_cast<double>(std::max<std::size_t>(nodeCount(tree), 1));
}

ReclaimPlaces placesAt(const std::string& home) {
    ReclaimPlaces places;
    places.home = home;
    places.cacheHome = home + "/.cache";
    places.dataHome = home + "/.local/share";
    return places;
}

void BM_ReclaimBuilt(benchmark::State& state) {
    const Tree& tree = builtTree();
    const ReclaimPlaces places = placesAt("/data");
    ReclaimFindings findings;
    for (auto _ : state) {
        findings = findReclaimable(tree, places);
        benchmark::DoNotOptimize(findings.items.data());
    }
    setCounters(state, tree, findings);
}
BENCHMARK(BM_ReclaimBuilt)->Unit(benchmark::kMillisecond);

void BM_ReclaimScanned(benchmark::State& state) {
    ReclaimFindings findings;
    const Tree* tree = timeAgainstWarmScan(state, "DUNMERE_RECLAIM_TREE", [&](const Tree& walked) {
        findings = findReclaimable(walked, placesAt(walked.root.native()));
        benchmark::DoNotOptimize(findings.items.data());
    });
    if (tree) setCounters(state, *tree, findings);
}
BENCHMARK(BM_ReclaimScanned)->Unit(benchmark::kMillisecond);

// The header's figure for the root: every item's sizes, by kind.
void BM_ReclaimSumsRoot(benchmark::State& state) {
    const Tree& tree = builtTree();
    const ReclaimFindings findings = findReclaimable(tree, placesAt("/data"));
    for (auto _ : state) benchmark::DoNotOptimize(reclaimSums(tree, findings, 0).total(SizeMode::Disk));
    state.counters["items"] = static_cast<double>(findings.items.size());
}
BENCHMARK(BM_ReclaimSumsRoot)->Unit(benchmark::kMillisecond);

void BM_AgeBandsBuilt(benchmark::State& state) {
    const Tree& tree = builtTree();
    AgeBands bands;
    for (auto _ : state) {
        bands.rebuild(tree, 1765000000);
        benchmark::DoNotOptimize(&bands);
    }
    state.counters["bytes_per_entry"] =
        static_cast<double>(bands.memoryBytes()) / static_cast<double>(std::max<std::size_t>(nodeCount(tree), 1));
}
BENCHMARK(BM_AgeBandsBuilt)->Unit(benchmark::kMillisecond);

void BM_AgeBandsScanned(benchmark::State& state) {
    AgeBands bands;
    timeAgainstWarmScan(state, "DUNMERE_RECLAIM_TREE", [&](const Tree& walked) {
        bands.rebuild(walked, 1765000000);
        benchmark::DoNotOptimize(&bands);
    });
}
BENCHMARK(BM_AgeBandsScanned)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
