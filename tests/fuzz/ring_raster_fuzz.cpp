// fuzz-max-len: 512
// The ring rasterizer on random bands in small images, against the plain
// reference renderer byte for byte; and a re-render of some rows must give
// the rows of the full render.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <vector>

#include "map/rings/ring_raster.h"
#include "ring_reference.h"

namespace {

// Mostly values a map could give, sometimes anything at all.
double pick(FuzzedDataProvider& in, double lo, double hi) {
    // Selectors 4 to 7, half of them, draw within [lo, hi]; the rest give any double, NaN, a full
    // turn or zero.
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: return in.ConsumeFloatingPoint<double>();
        case 1: return std::numeric_limits<double>::quiet_NaN();
        case 2: return 2.0 * std::numbers::pi;
        case 3: return 0.0;
        default: return in.ConsumeFloatingPointInRange(lo, hi);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunmere;
    FuzzedDataProvider in(data, size);
    const int n = in.ConsumeIntegralInRange(1, 40);
    // The values 0 and 7 lie outside the 1 to 6 the reference clamps to, so both renderers must
    // clamp alike.
    const int supersample = in.ConsumeIntegralInRange(0, 7);
    // Either the image's middle or anywhere at all, off the image or NaN included.
    const double centre = in.ConsumeBool() ? n / 2.0 : pick(in, -n, 2.0 * n);
    const std::uint8_t r = in.ConsumeIntegral<std::uint8_t>(), g = in.ConsumeIntegral<std::uint8_t>(),
                       b = in.ConsumeIntegral<std::uint8_t>();
    std::vector<Band> bands(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (Band& band : bands) {
        band.innerRadius = pick(in, -5.0, n);
        band.outerRadius = pick(in, 0.0, 2.0 * n);
        band.startAngle = pick(in, -10.0, 10.0);
        // The span may be negative, NaN or many turns.
        band.endAngle = band.startAngle + pick(in, 0.0, 30.0);
        band.red = in.ConsumeIntegral<std::uint8_t>();
        band.green = in.ConsumeIntegral<std::uint8_t>();
        band.blue = in.ConsumeIntegral<std::uint8_t>();
    }
    const std::vector<std::uint8_t> full = rasterizeRings(n, centre, r, g, b, bands, supersample);
    if (full != testing_reference::referenceRaster(n, centre, r, g, b, bands, supersample)) std::abort();

    // Example: with n 10, first -1 and last 4 give lo 0 and hi 4, which is rows 0 to 3. First 7
    // and last 3 give lo = hi = 7, which is no rows.
    const int first = in.ConsumeIntegralInRange(-2, n + 2), last = in.ConsumeIntegralInRange(-2, n + 2);
    // Filled with 0x5a so that any byte written outside [lo, hi) shows.
    std::vector<std::uint8_t> rows(full.size(), 0x5a);
    rasterizeRingsRows(n, centre, r, g, b, bands, supersample, first, last, rows);
    const int lo = first < 0 ? 0 : (first > n ? n : first);
    const int hi = last < lo ? lo : (last > n ? n : last);
    for (std::size_t i = 0; i < full.size(); ++i) {
        // Each row holds 3·n bytes, one RGB triple per pixel.
        const int row = static_cast<int>(i / (3 * static_cast<std::size_t>(n)));
        if (rows[i] != (row >= lo && row < hi ? full[i] : 0x5a)) std::abort();
    }
    return 0;
}
