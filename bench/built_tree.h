#pragma once
// The tree make_tree builds, made in memory for benchmarks of passes over a
// finished tree (type_sums_bench, reclaim_bench, compare_bench), and a warm
// scan of a folder make_tree made, for setting a pass against the walk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scan/scanner.h"
#include "scan/tree_build.h"

namespace {

using namespace dunmere;

// The tree make_tree builds, made the same way in memory: its names (3-60
// bytes from its syllables, its extensions), its fan-out and depth, sizes
// log-uniform up to 64 MiB and one in twenty empty. The disk measure rounds
// up to 4 KiB blocks (make_tree's files are sparse, so a scan of them has
// almost nothing on disk). `file`, when given, sees each file's name and
// apparent size as drawn and may change them, or leave the file out by
// returning false; the random sequence is the same either way, so two trees
// built with different hooks differ only where the hooks made them.
using FileHook = std::function<bool(std::string& name, std::uint64_t& apparent)>;
inline Tree makeBuiltTree(const FileHook& file = nullptr) {
    {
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
            std::uint64_t apparent =
                below(20) == 0
                    ? 0
                    : static_cast<std::uint64_t>(std::exp2(std::uniform_real_distribution<double>(0.0, 26.0)(rng)));
            std::string fileName = name(true);
            if (file && !file(fileName, apparent)) return;
            addNode(t, parent, {.name = fileName, .size = (apparent + 4095) / 4096 * 4096, .altSize = apparent});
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
    }
}

inline const Tree& builtTree() {
    static const Tree tree = makeBuiltTree();
    return tree;
}

// A warm scan of `path` (walked once before the timed walk), with its seconds.
inline Tree warmScan(const char* path, double& seconds) {
    ScanProgress progress;
    ScanOptions options;
    const std::vector<VolumeInfo> none;
    options.volumes = &none;
    progress.reset();
    scan(path, progress, options);
    progress.reset();
    const auto start = std::chrono::steady_clock::now();
    Tree walked = scan(path, progress, options);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return walked;
}

// Runs `pass` on a warm scan of the folder the environment variable
// `variable` names (made by make_tree) and sets it against the scan: counters
// scan_s and scan_ratio (pass / warm scan). The tree, or null when skipped.
template <class Pass>
const Tree* timeAgainstWarmScan(benchmark::State& state, const char* variable, Pass&& pass) {
    const char* path = std::getenv(variable);
    if (!path) {
        state.SkipWithError((std::string("set ") + variable + " to a folder made by make_tree").c_str());
        return nullptr;
    }
    static double scanSeconds = 0;
    static const Tree tree = warmScan(path, scanSeconds);
    if (tree.error) {
        state.SkipWithError("the scan failed");
        return nullptr;
    }
    double passSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pass(tree);
        passSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["scan_s"] = scanSeconds;
    state.counters["scan_ratio"] = passSeconds / static_cast<double>(state.iterations()) / scanSeconds;
    return &tree;
}

}  // namespace
