// The GUFI index reader: time to the first map of an index (the top rings
// from the tree summaries), opening a folder of 100 sub-folders and splicing
// it in, the summary pass of an index without tree summaries, and the
// largest-files query over the whole index.
//
// DUNMERE_GUFI_INDEX=DIR   an index made by make_gufi_index (DIR/gen is read);
//                          without it one of DUNMERE_GUFI_ENTRIES entries (default
//                          100000) is made once in /tmp and kept for later runs.
// The same index without tree summaries is made beside it for the summary pass.
#define DUNMERE_GUFI_GENERATOR_NO_MAIN
#include "make_gufi_index.cpp"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "scan/gufi_index.h"

namespace {

using namespace dunmere;

std::string made(bool treeSummary) {
    const char* given = std::getenv("DUNMERE_GUFI_INDEX");
    if (given && treeSummary) return std::string(given) + "/gen";
    const char* count = std::getenv("DUNMERE_GUFI_ENTRIES");
    gufi_gen::Options o;
    o.entries = count ? std::strtoull(count, nullptr, 10) : 100000;
    o.treeSummary = treeSummary;
    o.dir = "/tmp/dunmere-gufi-bench-" + std::to_string(o.entries) + (treeSummary ? "" : "-nosummary");
    struct stat st;
    if (::stat((o.dir + "/gen/db.db").c_str(), &st) != 0 && !gufi_gen::makeIndex(o)) std::abort();
    return o.dir + "/gen";
}

const std::string& index() {
    static const std::string path = made(true);
    return path;
}

IndexLoad load(const std::string& at, std::string_view below, unsigned depth) {
    IndexLoadOptions options;
    options.depth = depth;
    options.threads = 4;
    IndexLoad result = loadIndexSubtree(at, below, options);
    if (!result.ok) std::abort();
    return result;
}

void FirstTree(benchmark::State& state) {
    const unsigned depth = static_cast<unsigned>(state.range(0));
    std::size_t nodes = 0, databases = 0;
    for (auto _ : state) {
        const IndexLoad result = load(index(), {}, depth);
        nodes = nodeCount(result.tree);
        databases = result.databases;
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["databases"] = static_cast<double>(databases);
}
BENCHMARK(FirstTree)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenHundredFolders(benchmark::State& state) {
    const IndexLoad shown = load(index(), {}, 1);
    NodeId hundred = NoNode;
    for (NodeId c : nodeChildren(shown.tree, 0))
        if (nodeName(shown.tree, c) == "hundred") hundred = c;
    for (auto _ : state) {
        IndexLoad opened = load(index(), "hundred", 1);
        SplicedTree spliced;
        if (!spliceIndexSubtree(shown.tree, hundred, std::move(opened.tree), spliced)) std::abort();
        benchmark::DoNotOptimize(nodeCount(spliced.tree));
    }
}
BENCHMARK(OpenHundredFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstTreeWithoutTreeSummaries(benchmark::State& state) {
    static const std::string bare = made(false);
    std::size_t databases = 0;
    for (auto _ : state) databases = load(bare, {}, 1).databases;
    state.counters["databases"] = static_cast<double>(databases);
}
BENCHMARK(FirstTreeWithoutTreeSummaries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void LargestFiles(benchmark::State& state) {
    for (auto _ : state) {
        const IndexQueryResult result = largestInIndex(index(), {}, IndexQueryOptions{100, SizeMode::Disk, 4});
        if (!result.ok) std::abort();
    }
}
BENCHMARK(LargestFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
