// layout on trees of a million nodes, with the parameters of the three
// detail modes at an outer radius of 510 px (a 1024 px ring image).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "map/rings/ring_layout.h"
#include "scan/tree.h"
#include "scan/tree_build.h"

namespace {

using namespace dunmere;

constexpr double OuterRadius = 510.0;

// Sibling order and folder totals as a finished scan has them.
void finish(Tree& tree) { finalizeTree(tree); }

NodeId add(Tree& tree, NodeId parent, std::uint64_t id, std::uint64_t size, bool dir) {
    std::string name = "n";
    name += std::to_string(id);
    return addNode(tree, parent, {.name = name, .isDir = dir, .size = size});
}

std::uint64_t fileSize(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    return static_cast<std::uint64_t>(std::exp(unit(rng) * 25.0));  // 1 B .. 70 GB, log-uniform
}

Tree newTree() {
    Tree tree;
    addNode(tree, NoNode, {.name = "/data", .isDir = true});
    return tree;
}

// A million files directly in the folder at the centre.
const Tree& flatTree() {
    static const Tree tree = [] {
        Tree t = newTree();
        std::mt19937_64 rng(1);
        for (std::uint64_t i = 0; i < 1'000'000; ++i) add(t, 0, i, fileSize(rng), false);
        finish(t);
        return t;
    }();
    return tree;
}

// A million files in one folder one level below the centre, next to a few
// ordinary folders: the layout must not walk them on every redraw.
const Tree& wideSubfolderTree() {
    static const Tree tree = [] {
        Tree t = newTree();
        std::mt19937_64 rng(2);
        const NodeId big = add(t, 0, 0, 0, true);
        for (std::uint64_t i = 0; i < 1'000'000; ++i) add(t, big, i, fileSize(rng), false);
        for (std::uint64_t f = 1; f < 20; ++f) {
            const NodeId dir = add(t, 0, f, 0, true);
            for (std::uint64_t i = 0; i < 4; ++i) add(t, dir, i, fileSize(rng), false);
        }
        finish(t);
        return t;
    }();
    return tree;
}

// A deep tree of a million nodes shaped like a home folder: folders of
// 2..40 entries, about one in six a folder, down to depth 14.
const Tree& deepTree() {
    static const Tree tree = [] {
        Tree t = newTree();
        std::mt19937_64 rng(3);
        std::vector<std::pair<NodeId, int>> open = {{0, 0}};
        std::uint64_t id = 0;
        while (nodeCount(t) < 1'000'000 && !open.empty()) {
            const std::size_t pick = rng() % open.size();
            const auto [folder, depth] = open[pick];
            open[pick] = open.back();
            open.pop_back();
            const int entries = 2 + static_cast<int>(rng() % 39);
            for (int e = 0; e < entries; ++e) {
                const bool dir = depth < 14 && rng() % 6 == 0;
                const NodeId node = add(t, folder, ++id, dir ? 0 : fileSize(rng), dir);
                if (dir) open.push_back({node, depth + 1});
            }
            if (open.empty()) open.push_back({add(t, 0, ++id, 0, true), 1});
        }
        finish(t);
        return t;
    }();
    return tree;
}

// The deep tree as a scan whose sums went wrong would hand it over: every
// item on an odd level 515 times its size, so that in every other folder the
// children show at about 51,466 % of it and each one's share alone overflows
// the folder's sweep.
const Tree& inconsistentTree() {
    static const Tree tree = [] {
        // Copied folder by folder in sibling order, totals as they are (not finalized again).
        const Tree& deep = deepTree();
        Tree t;
        std::vector<std::pair<NodeId, int>> queue = {{0, 0}};  // (node of deep, depth)
        std::vector<NodeId> made = {addNode(t, NoNode, {.name = nodeName(deep, 0), .isDir = true,
                                                        .size = nodeSize(deep, 0)})};
        for (std::size_t at = 0; at < queue.size(); ++at) {
            const auto [id, depth] = queue[at];
            for (NodeId c : nodeChildren(deep, id)) {
                const std::uint64_t size = nodeSize(deep, c) * (depth % 2 == 0 ? 515 : 1);
                made.push_back(addNode(t, made[at], {.name = nodeName(deep, c), .isDir = isFolder(deep, c),
                                                     .size = size, .files = nodeFiles(deep, c)}));
                queue.emplace_back(c, depth + 1);
            }
        }
        return t;
    }();
    return tree;
}

void run(benchmark::State& state, const Tree& tree) {
    const int mode = static_cast<int>(state.range(0));
    std::size_t segments = 0;
    for (auto _ : state) {
        const std::vector<Segment> s = layout(tree, 0, DetailDepth[mode], DetailMinArc[mode] / OuterRadius);
        segments = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["nodes"] = static_cast<double>(nodeCount(tree));
}

void BM_LayoutMillionFilesAtCentre(benchmark::State& state) { run(state, flatTree()); }
void BM_LayoutMillionFilesOneLevelDown(benchmark::State& state) { run(state, wideSubfolderTree()); }
void BM_LayoutDeepMillionNodes(benchmark::State& state) { run(state, deepTree()); }

BENCHMARK(BM_LayoutMillionFilesAtCentre)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutMillionFilesOneLevelDown)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutDeepMillionNodes)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
void BM_LayoutDeepMillionNodesSizesDoNotAddUp(benchmark::State& state) { run(state, inconsistentTree()); }
BENCHMARK(BM_LayoutDeepMillionNodesSizesDoNotAddUp)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
