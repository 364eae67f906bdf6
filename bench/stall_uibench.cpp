// How long the interface thread is held by what the user does on a large
// tree (4 M entries, built in memory; DUNMERE_STALL_ENTRIES sets another
// size), in the 1120 x 780 window. Needs an X display (run under xvfb-run).
// Each benchmark reports, in milliseconds:
//   hold_ms  the longest single stretch on the interface thread: the call
//            itself, or the tick that takes a worker's result over
//   total_ms the whole action, until its result is in place (worker included)
//
//   SwitchMeasure/inline   setSizeMode on the tree on display (how the switch ran before)
//   SwitchMeasure/worker   App::applySizeMode with the copy sorted on the worker
//   SaveScan/inline        writeScanFile on the interface thread (how saving ran before)
//   SaveScan/worker        App::saveScanTo with the writing on the worker
//   FirstSearch/inline     the first keystroke folding every name (how the search ran before)
//   FirstSearch/worker     the analysis window opened, then the first keystroke
#include <benchmark/benchmark.h>

#include <FL/Fl.H>
#include <FL/Fl_Input.H>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/analysis_window.h"
#include "app/app.h"
#include "scan/scan_file.h"
#include "scan/search.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

std::unique_ptr<App> app;
std::filesystem::path scratch;

// Ten files a folder in three levels of folders, names of about 19 bytes,
// sizes uneven so that the two measures order every folder differently.
std::unique_ptr<Tree> largeTree(std::size_t entries) {
    auto t = std::make_unique<Tree>();
    t->root = "/srv/large";
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    addNode(*t, NoNode, {.name = "/srv/large", .isDir = true});
    std::size_t count = 1;
    for (int a = 0; count < entries; ++a) {
        const NodeId da = addNode(*t, 0, {.name = "project-" + std::to_string(a), .isDir = true});
        ++count;
        for (int b = 0; b < 60 && count < entries; ++b) {
            const NodeId db = addNode(*t, da, {.name = "module-dir-" + std::to_string(b), .isDir = true});
            ++count;
            for (int c = 0; c < 10 && count < entries; ++c) {
                const NodeId dc = addNode(*t, db, {.name = "package-" + std::to_string(c), .isDir = true});
                ++count;
                for (int f = 0; f < 10 && count < entries; ++f) {
                    const std::uint64_t size = next() % (1u << (8 + next() % 16));
                    addNode(*t, dc, {.name = "source-file-" + std::to_string(f) + ".cpp", .size = (size + 4095) / 4096 * 4096,
                                     .altSize = size});
                    ++count;
                }
            }
        }
    }
    finalizeTree(*t);
    return t;
}

std::size_t entries() {
    const char* text = std::getenv("DUNMERE_STALL_ENTRIES");
    return text ? std::strtoull(text, nullptr, 10) : 4000000;
}

// Puts a fresh large tree on display (untimed), as a finished scan leaves it.
void install(std::unique_ptr<Tree> tree) {
    if (app->analysisWindow) app->analysisWindow->stopIndexing();
    app->tree = std::move(tree);
    app->currentNode = 0;
    app->nodeHistory.clear();
    app->settings.sizeMode = 0;
    app->updateStatus();
    app->updateControls();
    Fl::flush();
}

// Ticks until the job is taken over; the longest tick is the hold at the end.
double tickUntilIdle() {
    double longest = 0;
    while (app->scanning()) {
        usleep(5000);
        const auto begin = Clock::now();
        app->tick();
        longest = std::max(longest, msSince(begin));
    }
    return longest;
}

// hold_ms: the longest of all iterations; total_ms: their mean.
void report(benchmark::State& state, double hold, double total) {
    state.SetIterationTime(hold / 1000.0);
    double& longest = state.counters["hold_ms"].value;
    longest = std::max(longest, hold);
    state.counters["total_ms"].value += total / static_cast<double>(state.max_iterations);
}

void SwitchMeasure(benchmark::State& state) {
    const bool worker = state.range(0) != 0;
    install(largeTree(entries()));
    app->backgroundFrom = worker ? 0 : static_cast<std::size_t>(-1);
    int mode = 0;
    for (auto _ : state) {
        mode = 1 - mode;
        app->settings.sizeMode = mode;
        const auto begin = Clock::now();
        app->applySizeMode();
        const double call = msSince(begin);
        const double apply = tickUntilIdle();
        report(state, std::max(call, apply), msSince(begin));
    }
}
BENCHMARK(SwitchMeasure)->Arg(0)->Arg(1)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void SaveScan(benchmark::State& state) {
    const bool worker = state.range(0) != 0;
    install(largeTree(entries()));
    app->backgroundFrom = worker ? 0 : static_cast<std::size_t>(-1);
    const std::filesystem::path file = scratch / "large.json";
    for (auto _ : state) {
        std::filesystem::remove(file);
        const auto begin = Clock::now();
        if (!app->saveScanTo(file)) state.SkipWithError("not saved");
        const double call = msSince(begin);
        const double apply = tickUntilIdle();
        report(state, std::max(call, apply), msSince(begin));
    }
    std::filesystem::remove(file);
}
BENCHMARK(SaveScan)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void FirstSearch(benchmark::State& state) {
    const bool worker = state.range(0) != 0;
    app->backgroundFrom = worker ? 0 : static_cast<std::size_t>(-1);
    for (auto _ : state) {
        state.PauseTiming();
        install(largeTree(entries()));  // a tree whose names were never folded
        state.ResumeTiming();
        const auto begin = Clock::now();
        app->showAnalysis();
        const double open = msSince(begin);
        AnalysisWindow& w = *app->analysisWindow;
        w.setMode(AnalysisMode::Search);
        w.searchInput->value("file-7");
        const auto key = Clock::now();
        w.refresh();
        const double keystroke = msSince(key);
        double apply = 0;
        while (w.indexing()) {
            usleep(5000);
            const auto t = Clock::now();
            app->tick();
            apply = std::max(apply, msSince(t));
        }
        if (w.results.empty()) state.SkipWithError("nothing found");
        report(state, std::max({open, keystroke, apply}), msSince(begin));
        w.hide();
        w.setMode(AnalysisMode::LargestFiles);
    }
}
BENCHMARK(FirstSearch)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dunmere

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/dunmere-stall-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    dunmere::scratch = pattern;
    setenv("XDG_CONFIG_HOME", pattern, 1);
    setenv("XDG_STATE_HOME", pattern, 1);
    Fl::scheme("gtk+");
    dunmere::app = std::make_unique<dunmere::App>(1120, 780, "Dunmere bench");
    dunmere::app->show();
    Fl::flush();
    benchmark::RunSpecifiedBenchmarks();
    dunmere::app.reset();
    std::filesystem::remove_all(dunmere::scratch);
    benchmark::Shutdown();
    return 0;
}
