// What a hover costs on a finished map of a large tree, in the 1120 x 780
// window (MAP_BENCH_WINDOW=WxH for another, DUNMERE_SCALE=2 for 200 %): the move event, the redraw of the map (ring image update, texts,
// list) and the X server finishing it. Needs an X display (run under xvfb-run).
//
//   HoverChange/<mode>   the pointer moves to another sector every iteration
//   HoverSameSector      the pointer moves inside one sector: no redraw at all
//   TooltipShow          the tooltip of the hovered sector appears and goes
//                        (one redraw over the cached image each time)
//   FullRender/<mode>    the whole ring image re-rendered (what a hover would
//                        cost without the row update), forced by a panel colour change
//   Layout/<mode>        the layout of the centre folder alone
//   HoverChangeByType/<mode>  HoverChange on the map coloured by file type
//   ColourBySwitch/<mode>     the first redraw after "Colour by" changed
//   MeasureSwitch/<mode> the first redraw after the shown measure changed
//                        (layout and whole image again; the switch itself untimed)
#include <benchmark/benchmark.h>

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/x.H>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "map/map.h"
#include "map/rings/ring_layout.h"
#include "scan/tree_build.h"
#include "widgets/ui_scale.h"

namespace dunmere {
namespace {

std::unique_ptr<App> app;

// About a million files in a few levels of folders with uneven sizes, so that
// every ring of every detail mode is busy.
Tree largeTree() {
    Tree t;
    t.root = "/srv/large";
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    auto add = [&t](std::string name, NodeId parent, bool dir, std::uint64_t size) {
        // On disk: whole 4 KiB blocks; apparent: the bytes themselves.
        return addNode(t, parent, {.name = name, .isDir = dir, .size = (size + 4095) / 4096 * 4096, .altSize = size});
    };
    add("/srv/large", NoNode, true, 0);
    for (int a = 0; a < 40; ++a) {
        const NodeId da = add("top" + std::to_string(a), 0, true, 0);
        const int subs = 8 + static_cast<int>(next() % 30);
        for (int b = 0; b < subs; ++b) {
            const NodeId db = add("sub" + std::to_string(b), da, true, 0);
            const int subsubs = 5 + static_cast<int>(next() % 30);
            for (int c = 0; c < subsubs; ++c) {
                const NodeId dc = add("dir" + std::to_string(c), db, true, 0);
                const int files = 10 + static_cast<int>(next() % 100);
                const std::uint64_t scale = 1ULL << (next() % 24);
                for (int f = 0; f < files; ++f) {
                    // Names of several kinds, for the map coloured by type.
                    static const char* const kinds[] = {".mkv", ".jpg", ".cpp", ".o", ".pdf", ".gz", "", ".flac"};
                    add("file" + std::to_string(f) + kinds[next() % 8], dc, false, next() % scale + 1);
                }
            }
        }
    }
    for (int f = 0; f < 200; ++f) add("root" + std::to_string(f), 0, false, next() % (1 << 26));
    finalizeTree(t);
    return t;
}

void flushAndWait() {
    Fl::flush();
    XSync(fl_display, False);
}

void setMode(int mode) {
    app->detailChoice->value(mode);
    app->map->resetView();
    app->map->redraw();
    flushAndWait();
}

// Whole ring images and hover-only row updates so far.
std::uint64_t renders() {
    const Map::View view = app->map->view();
    return view.ringRenders + view.ringRowRenders;
}

// Moves the pointer to a point of the map's drawing (logical pixels).
void move(int x, int y) {
    Fl::e_x = deviceX(app->map, x);
    Fl::e_y = deviceY(app->map, y);
    app->map->handle(FL_MOVE);
}

// Mid points of up to `limit` plain sectors spread over all rings.
std::vector<std::pair<int, int>> sectorPoints(std::size_t limit) {
    const Map::View m = app->map->view();
    std::vector<std::pair<int, int>> points;
    const std::size_t step = std::max<std::size_t>(1, m.segments.size() / limit);
    for (std::size_t i = 0; i < m.segments.size() && points.size() < limit; i += step) {
        const Segment& s = m.segments[i];
        if (s.end - s.start < 0.05) continue;
        const double a = (s.start + s.end) / 2, r = m.centerRadius + (s.level + 0.5) * m.ringWidth;
        points.emplace_back(static_cast<int>(std::lround(m.centerX + r * std::sin(a))),
                            static_cast<int>(std::lround(m.centerY - r * std::cos(a))));
    }
    return points;
}

void HoverChange(benchmark::State& state) {
    setMode(static_cast<int>(state.range(0)));
    const auto points = sectorPoints(24);
    if (points.size() < 2) {
        state.SkipWithError("no sectors");
        return;
    }
    const auto rowsBefore = app->map->view().ringRowRenders, fullBefore = app->map->view().ringRenders;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = points[i++ % points.size()];
        move(p.first, p.second);
        flushAndWait();
    }
    const Map::View view = app->map->view();
    state.counters["segments"] = static_cast<double>(view.segments.size());
    state.counters["treeFiles"] = static_cast<double>(nodeFiles(*app->tree, 0));
    state.counters["rowUpdates"] = static_cast<double>(view.ringRowRenders - rowsBefore);
    state.counters["fullRenders"] = static_cast<double>(view.ringRenders - fullBefore);
}

// The map coloured by type: the sums made once (as the job does on its
// worker), then hovers as in HoverChange.
void useTypes(bool on) {
    if (on && (!app->typeSums || !app->typeSums->matches(*app->tree)))
        app->typeSums = std::make_unique<TypeSums>(*app->tree);
    app->settings.colourBy = on ? 1 : 0;
    app->map->redraw();
    flushAndWait();
}

void HoverChangeByType(benchmark::State& state) {
    useTypes(true);
    HoverChange(state);
    useTypes(false);
}

// The first redraw after "Colour by" changed: the segments' types (or not)
// and the whole ring image again.
void ColourBySwitch(benchmark::State& state) {
    setMode(static_cast<int>(state.range(0)));
    useTypes(true);
    bool on = true;
    for (auto _ : state) {
        on = !on;
        app->settings.colourBy = on ? 1 : 0;
        app->map->redraw();
        flushAndWait();
    }
    useTypes(false);
}

void HoverSameSector(benchmark::State& state) {
    setMode(0);
    const auto points = sectorPoints(4);
    const auto& p = points.front();
    move(p.first, p.second);
    flushAndWait();
    const auto before = renders();
    int k = 0;
    for (auto _ : state) {
        move(p.first + (k & 1), p.second);
        ++k;
        flushAndWait();
    }
    state.counters["renders"] = static_cast<double>(renders() - before);
}

void TooltipShow(benchmark::State& state) {
    setMode(0);
    const auto points = sectorPoints(4);
    const auto& p = points.front();
    move(p.first, p.second);
    flushAndWait();
    const auto before = renders();
    bool shown = false;
    for (auto _ : state) {
        shown = !shown;
        app->map->showTooltip(shown);
        app->map->redraw();
        flushAndWait();
    }
    app->map->showTooltip(false);
    state.counters["renders"] = static_cast<double>(renders() - before);
}

void FullRender(benchmark::State& state) {
    setMode(static_cast<int>(state.range(0)));
    int k = 0;
    for (auto _ : state) {
        app->settings.mapTransparency = (k++ & 1) ? 0 : 100;
        app->map->redraw();
        flushAndWait();
    }
    app->settings.mapTransparency = 35;
}

void Layout(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const double radius = 159.0;
    for (auto _ : state) {
        auto segments = layout(*app->tree, 0, DetailDepth[mode], DetailMinArc[mode] / radius);
        benchmark::DoNotOptimize(segments.data());
    }
}

void MeasureSwitch(benchmark::State& state) {
    setMode(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        setSizeMode(*app->tree, app->tree->sizeMode == SizeMode::Disk ? SizeMode::Apparent : SizeMode::Disk);
        state.ResumeTiming();
        app->map->redraw();
        flushAndWait();
    }
    setSizeMode(*app->tree, SizeMode::Disk);
}

BENCHMARK(HoverChange)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(HoverChangeByType)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(ColourBySwitch)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(HoverSameSector)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(TooltipShow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(FullRender)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(Layout)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(MeasureSwitch)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace
}  // namespace dunmere

int main(int argc, char** argv) {
    using namespace dunmere;
    // Keep the preferences the window saves away from the user's own.
    const auto config = std::filesystem::temp_directory_path() / ("dunmere-map-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_STATE_HOME", config.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    // MAP_BENCH_WINDOW=2560x1440 sets the window's logical size, DUNMERE_SCALE=2 the interface scale.
    int width = 1120, height = 780;
    if (const char* size = std::getenv("MAP_BENCH_WINDOW")) {
        int w = 0, h = 0;
        if (std::sscanf(size, "%dx%d", &w, &h) == 2 && w >= 900 && h >= 640 && w <= 8192 && h <= 8192) width = w, height = h;
    }
    app = std::make_unique<App>(width, height, "Dunmere map bench");
    app->show();
    app->wait_for_expose();
    Fl::wait(0.0);
    app->tree = std::make_unique<Tree>(largeTree());
    app->currentNode = 0;
    app->map->resetView();
    app->map->redraw();
    flushAndWait();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    app.reset();
    std::filesystem::remove_all(config);
    return 0;
}
