// How long a scan takes to end after a stop request: from the store into
// ScanProgress::stopRequested to the return of scan() on the worker, which is
// what the interface waits for before the worker can be joined. Each
// benchmark run scans the tree many times on a worker thread and stops it at a
// random moment; the counters give the median and the maximum latency.
//
// Trees: DUNMERE_STOP_TREES, a ':'-separated list of folders (default "/usr").
// Make a folder of 200,000 entries to check the longest single listing, e.g.
//   mkdir /dev/shm/huge && (cd /dev/shm/huge && seq 200000 | xargs touch)
// Runs per tree: DUNMERE_STOP_RUNS (default 40).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/volumes.h"
#include "scan/scanner.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> trees() {
    const char* env = std::getenv("DUNMERE_STOP_TREES");
    std::string list = env && *env ? env : "/usr";
    std::vector<std::string> out;
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t colon = std::min(list.find(':', from), list.size());
        if (colon > from) out.push_back(list.substr(from, colon - from));
        from = colon + 1;
    }
    return out;
}

int runs() {
    const char* env = std::getenv("DUNMERE_STOP_RUNS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 40;
}

// Scans `tree` once to completion and returns how long that took: stop
// moments are drawn from that span so that every phase of a walk is hit.
double fullScanSeconds(const std::string& tree, const std::vector<dunmere::VolumeInfo>& volumes) {
    dunmere::ScanProgress progress;
    progress.reset();
    const auto start = Clock::now();
    const dunmere::Tree result = dunmere::scan(tree, progress, {.volumes = &volumes});
    benchmark::DoNotOptimize(nodeCount(result));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StopLatency(benchmark::State& state, const std::string& tree) {
    dunmere::raiseDescriptorLimit();
    const std::vector<dunmere::VolumeInfo> volumes = dunmere::listVolumes();
    fullScanSeconds(tree, volumes);  // warms the caches the timed runs will find warm
    const double full = fullScanSeconds(tree, volumes);
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> moment(0.0, full);
    std::vector<double> latencies;
    std::uint64_t nodes = 0;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < runs(); ++i) {
            dunmere::ScanProgress progress;
            progress.reset();
            progress.livePreview = true;
            std::atomic<bool> done{false};
            Clock::time_point ended;
            std::thread worker([&] {
                const dunmere::Tree result = dunmere::scan(tree, progress, {.volumes = &volumes});
                nodes = nodeCount(result);
                ended = Clock::now();
                done = true;
                // The tree is freed after the measured moment, as the interface
                // frees the replaced tree on its own thread.
            });
            std::this_thread::sleep_for(std::chrono::duration<double>(moment(rng)));
            const auto requested = Clock::now();
            progress.stopRequested = true;
            worker.join();
            // A scan that finished before the request costs nothing to stop.
            latencies.push_back(ended > requested ? std::chrono::duration<double, std::milli>(ended - requested).count()
                                                  : 0.0);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["max_ms"] = latencies.back();
    state.counters["full_scan_s"] = full;
    state.counters["last_nodes"] = double(nodes);
}

const bool registered = [] {
    for (const std::string& tree : trees())
        benchmark::RegisterBenchmark(("StopLatency/" + tree).c_str(), BM_StopLatency, tree)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
