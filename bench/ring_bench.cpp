// The ring rasterizer on a realistic map: ours against Cairo's anti-aliased
// fill of the same annular sectors, the peak memory of a render, and the
// row re-render a hover change needs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "map/rings/ring_raster.h"

#ifdef DUNMERE_HAVE_CAIRO
#include <cairo.h>
#endif

// ---- counting allocator: peak bytes held through operator new -------------
namespace {
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void* countedAlloc(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    const std::int64_t now = liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void countedFree(void* p) noexcept {
    if (!p) return;
    liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

using dunmere::Band;
constexpr double TwoPi = 2.0 * std::numbers::pi;

Band makeBand(double inner, double outer, double start, double end, std::uint32_t rgb) {
    Band b;
    b.innerRadius = inner;
    b.outerRadius = outer;
    b.startAngle = start;
    b.endAngle = end;
    b.red = static_cast<std::uint8_t>(rgb >> 16);
    b.green = static_cast<std::uint8_t>(rgb >> 8);
    b.blue = static_cast<std::uint8_t>(rgb);
    return b;
}

// A finished map as the map widget paints it for an image of `pixels`
// pixels: about 1,500 sectors over 7 rings, each ring's sectors nested in
// the previous ring's, narrowed by the small angular gap with a 0.9 px seam
// between rings; then the capacity ring (used, reserve and free arcs) and
// the centre disc.
std::vector<Band> realisticMap(int pixels) {
    const double R = (pixels - 4) / 2.0;
    const double centreRadius = std::max(68.0, 0.3 * R);
    const int rings = 7;
    const double width = (R - centreRadius) / rings;
    const int perRing[rings] = {12, 40, 100, 180, 280, 400, 500};
    const std::uint32_t series[8] = {0x4e79a7, 0xf28e2b, 0xe15759, 0x76b7b2, 0x59a14f, 0xedc948, 0xb07aa1, 0xff9da7};

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Sector {
        double start, end;
        std::uint32_t colour;
    };
    std::vector<Sector> parents = {{0.0, TwoPi, 0}};
    std::vector<std::vector<Sector>> levels;
    for (int level = 0; level < rings; ++level) {
        std::vector<Sector> next;
        const double children = static_cast<double>(perRing[level]) / parents.size();
        for (std::size_t p = 0; p < parents.size(); ++p) {
            const Sector& parent = parents[p];
            const int count = std::max(1, static_cast<int>(std::lround(children * (0.5 + unit(rng)))));
            const double covered = level == 0 ? 1.0 : 0.75 + 0.25 * unit(rng);
            std::vector<double> w(static_cast<std::size_t>(count));
            double total = 0.0;
            for (double& x : w) total += x = std::pow(unit(rng), 2.0) + 0.02;
            double a = parent.start;
            for (int i = 0; i < count; ++i) {
                const double s = w[static_cast<std::size_t>(i)] / total * covered * (parent.end - parent.start);
                next.push_back({a, a + s, level == 0 ? static_cast<std::uint32_t>(i) : parent.colour});
                a += s;
            }
        }
        levels.push_back(next);
        parents = next;
    }

    std::vector<Band> bands;
    // Depth-first order does not matter for the cost; ring by ring is fine.
    for (int level = 0; level < rings; ++level) {
        for (const Sector& s : levels[static_cast<std::size_t>(level)]) {
            const double g = std::min(0.08 * (s.end - s.start), 0.0045);
            bands.push_back(makeBand(level * width + centreRadius + 0.45, (level + 1) * width + centreRadius - 0.45,
                                     s.start + g, s.end - g, series[s.colour % 8]));
        }
    }
    bands.push_back(makeBand(centreRadius - 15, centreRadius - 5, 0.0, TwoPi, 0x3b82f6));
    bands.push_back(makeBand(centreRadius - 15, centreRadius - 5, 0.0, 0.25, 0xe15759));
    bands.push_back(makeBand(centreRadius - 15, centreRadius - 5, 0.25, 2.1, 0xd8e0e8));
    bands.push_back(makeBand(0.0, centreRadius - 15, 0.0, TwoPi, 0xffffff));
    return bands;
}

constexpr std::uint8_t Panel[3] = {0xee, 0xf2, 0xf6};

void BM_Ours(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int supersample = static_cast<int>(state.range(1));
    const std::vector<Band> bands = realisticMap(size);
    std::int64_t peakExtra = 0;
    for (auto _ : state) {
        const std::int64_t before = liveBytes.load();
        peakBytes = before;
        std::vector<std::uint8_t> pixels =
            dunmere::rasterizeRings(size, size / 2.0, Panel[0], Panel[1], Panel[2], bands, supersample);
        benchmark::DoNotOptimize(pixels.data());
        peakExtra = std::max(peakExtra, peakBytes.load() - before);
    }
    state.counters["bands"] = static_cast<double>(bands.size());
    state.counters["peak_extra_MiB"] = static_cast<double>(peakExtra) / (1024.0 * 1024.0);
    state.counters["peak_extra_without_output_MiB"] =
        static_cast<double>(peakExtra - static_cast<std::int64_t>(size) * size * 3) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Ours)->Args({1024, 5})->Args({768, 2})->Args({768, 5})->Unit(benchmark::kMillisecond);

// The same map drawn from a tree whose sizes do not add up: every sector
// swept 514.66 times as wide (children shown at 51,466 % of their folder),
// every tenth one reaching a billion pixels out. Range 2 = 0 is the plain map
// for comparison in the same run.
std::vector<Band> pathological(int size) {
    std::vector<Band> bands = realisticMap(size);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        Band& b = bands[i];
        b.endAngle = b.startAngle + (b.endAngle - b.startAngle) * 514.66;
        if (i % 10 == 0) b.outerRadius = 1e9;
    }
    return bands;
}

void BM_OursPathological(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int supersample = static_cast<int>(state.range(1));
    const std::vector<Band> bands = state.range(2) ? pathological(size) : realisticMap(size);
    for (auto _ : state) {
        std::vector<std::uint8_t> pixels =
            dunmere::rasterizeRings(size, size / 2.0, Panel[0], Panel[1], Panel[2], bands, supersample);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["bands"] = static_cast<double>(bands.size());
}
BENCHMARK(BM_OursPathological)->Args({1024, 5, 0})->Args({1024, 5, 1})->Args({768, 2, 1})->Unit(benchmark::kMillisecond);

// A hover change: the old and the new hovered sector re-rendered row by row
// into the previous picture. Range 2 picks the sector: a wide one on ring 0
// (worst case) or a typical one further out.
void BM_OursHoverRows(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int supersample = static_cast<int>(state.range(1));
    std::vector<Band> bands = realisticMap(size);
    const std::size_t hovered = state.range(2) == 0 ? 0 : bands.size() / 2;
    std::vector<std::uint8_t> pixels =
        dunmere::rasterizeRings(size, size / 2.0, Panel[0], Panel[1], Panel[2], bands, supersample);
    int rows = 0;
    for (auto _ : state) {
        bands[hovered].red ^= 0x1a;
        const dunmere::RowRange range = dunmere::bandRowRange(size, size / 2.0, bands[hovered], supersample);
        dunmere::rasterizeRingsRows(size, size / 2.0, Panel[0], Panel[1], Panel[2], bands, supersample, range.first,
                                    range.last, pixels);
        rows = range.last - range.first;
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_OursHoverRows)->Args({1024, 5, 0})->Args({1024, 5, 1})->Unit(benchmark::kMillisecond);

#ifdef DUNMERE_HAVE_CAIRO
// Cairo's anti-aliased path fill of the same sectors: arc, arc_negative,
// fill per band into an RGB24 image surface of the same size.
void cairoRender(cairo_t* cr, int size, const std::vector<Band>& bands) {
    const double c = size / 2.0;
    cairo_set_source_rgb(cr, Panel[0] / 255.0, Panel[1] / 255.0, Panel[2] / 255.0);
    cairo_paint(cr);
    for (const Band& b : bands) {
        if (b.outerRadius <= b.innerRadius || b.endAngle <= b.startAngle) continue;
        // Our angles start at 12 o'clock; Cairo's at 3 o'clock, both clockwise on screen.
        const double a0 = b.startAngle - std::numbers::pi / 2, a1 = b.endAngle - std::numbers::pi / 2;
        cairo_new_path(cr);
        cairo_arc(cr, c, c, b.outerRadius, a0, a1);
        cairo_arc_negative(cr, c, c, b.innerRadius, a1, a0);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, b.red / 255.0, b.green / 255.0, b.blue / 255.0);
        cairo_fill(cr);
    }
}

void BM_Cairo(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::vector<Band> bands = realisticMap(size);
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
        cairo_t* cr = cairo_create(surface);
        cairoRender(cr, size, bands);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    // How close the two pictures are: mean absolute difference per channel.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
    cairo_t* cr = cairo_create(surface);
    cairoRender(cr, size, bands);
    cairo_surface_flush(surface);
    const std::vector<std::uint8_t> ours =
        dunmere::rasterizeRings(size, size / 2.0, Panel[0], Panel[1], Panel[2], bands, 5);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    double diff = 0.0;
    for (int y = 0; y < size; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* o = &ours[(static_cast<std::size_t>(y) * size + x) * 3];
            diff += std::abs(static_cast<int>((row[x] >> 16) & 0xff) - o[0]) +
                    std::abs(static_cast<int>((row[x] >> 8) & 0xff) - o[1]) + std::abs(static_cast<int>(row[x] & 0xff) - o[2]);
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.counters["mean_abs_diff_vs_ours_S5"] = diff / (3.0 * size * size);
}
BENCHMARK(BM_Cairo)->Arg(1024)->Arg(768)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
