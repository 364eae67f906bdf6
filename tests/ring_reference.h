/*
 * Renders bands into an RGB grid S times the image size per side, filled first with the background
 * colour, each band overwriting those before it. A band becomes one closed polygon of chords, its
 * outer arc from start to end angle and its inner arc back; each edge records where it crosses
 * each row's centre, and pixels between paired crossings take the band's colour. Each S by S block
 * is then averaged into one output pixel.
 */
#pragma once
// The ring renderer written the plain way, as the definition the fast one in
// map/rings/ring_raster.cpp must match byte for byte (unit tests and the fuzzer).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "map/rings/ring_raster.h"

namespace dunmere::testing_reference {

using Pixels = std::vector<std::uint8_t>;

// The renderer written the plain way: the whole supersampled grid in memory,
// one crossing list per row and per band, even-odd spans, a rounded box
// filter. The production code must give exactly these bytes.
inline Pixels referenceRaster(int size, double centre, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                       const std::vector<Band>& bands, int supersample) {
    // Unsigned wrap rejects zero and negative sizes along with sizes above 2048: size 0 gives 0u -
    // 1u, far above 2047.
    if (static_cast<unsigned>(size) - 1u > 2047u) throw std::invalid_argument("Invalid chart size");
    // Supersampling outside 1 to 6 is clamped, so 0 renders at one sample per pixel.
    const int S = std::clamp(supersample, 1, 6);
    const int M = size * S;
    Pixels grid(static_cast<std::size_t>(M) * M * 3);
    for (std::size_t i = 0; i < grid.size(); i += 3) {
        grid[i] = red;
        grid[i + 1] = green;
        grid[i + 2] = blue;
    }
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(M));

    for (const Band& band : bands) {
        const double inner = band.innerRadius;
        double outer = band.outerRadius;
        const double start = band.startAngle;
        double end = band.endAngle;
        if (!std::isfinite(inner) || !std::isfinite(outer) || !std::isfinite(start) || !std::isfinite(end)) continue;
        // What the image can show: at most one turn, and nothing past the
        // farthest corner (plus a margin for the chords) or short of the
        // nearest point of the image.
        if (end - start > 2.0 * std::numbers::pi) end = start + 2.0 * std::numbers::pi;
        // Example: size 10 with centre 5 gives 5·√2 + 2 ≈ 9.07. A centre off the image raises this
        // bound and makes nearest positive, so a band lying wholly within the nearest distance is
        // skipped.
        const double farthest = std::max(std::fabs(centre), std::fabs(size - centre)) * std::numbers::sqrt2 + 2.0;
        const double nearest = std::max({0.0, -centre, centre - size}) * std::numbers::sqrt2 - 2.0;
        if (std::max(std::fabs(inner), std::fabs(outer)) < nearest) continue;
        if (outer > farthest) outer = farthest;
        if (outer <= inner || end <= start) continue;

        // θ is half the angle of a chord that strays at most 0.08 pixels from the arc. For outer
        // 10, θ ≈ 0.127, so a full turn takes 25 chords; radii under 0.08 give θ = π/2.
        const double theta = std::acos(1.0 - 0.08 / std::max(0.08, outer));
        const double steps = std::ceil((end - start) / (2.0 * theta));
        // Between 2 and 65536 chords, however short or long the arc.
        const int n = steps <= 65536 ? std::max(2, static_cast<int>(steps)) : 65536;

        std::vector<double> xs, ys;
        for (int i = 0; i <= n; ++i) {
            const double a = start + i * (end - start) / n;
            xs.push_back(S * (centre + outer * std::sin(a)));
            ys.push_back(S * (centre - outer * std::cos(a)));
        }
        for (int i = n; i >= 0; --i) {
            const double a = start + i * (end - start) / n;
            xs.push_back(S * (centre + inner * std::sin(a)));
            ys.push_back(S * (centre - inner * std::cos(a)));
        }
        bool fits = true;
        for (std::size_t k = 0; k < xs.size(); ++k) {
            // Written as !(≤) so that NaN also fails: a NaN centre makes every point NaN, and the
            // band is skipped.
            if (!(std::fabs(xs[k]) <= 1e300) || !(std::fabs(ys[k]) <= 1e300)) fits = false;
        }
        if (!fits) continue;

        int lowest = M, highest = -1;
        for (std::size_t k = 0; k < xs.size(); ++k) {
            const std::size_t k1 = (k + 1) % xs.size();
            double x0 = xs[k], y0 = ys[k], x1 = xs[k1], y1 = ys[k1];
            if (y0 > y1) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            if (y1 - y0 < 1e-9) continue;
            // Rows whose centre j + 0.5 lies in [y0, y1), clipped to the grid: y0 2.3 and y1 5.5
            // give rows 2 to 4.
            const double from = std::max(0.0, std::ceil(y0 - 0.5));
            const double to = std::min(static_cast<double>(M), std::ceil(y1 - 0.5));
            if (!(from < to)) continue;
            for (int j = static_cast<int>(from); j < static_cast<int>(to); ++j) {
                rows[static_cast<std::size_t>(j)].push_back((j + 0.5 - y0) * (x1 - x0) / (y1 - y0) + x0);
                lowest = std::min(lowest, j);
                highest = std::max(highest, j);
            }
        }
        for (int j = lowest; j <= highest; ++j) {
            std::vector<double>& xsRow = rows[static_cast<std::size_t>(j)];
            std::sort(xsRow.begin(), xsRow.end());
            // Even-odd pairing of the sorted crossings. A pixel is filled when its centre x + 0.5
            // lies in the span, and an unpaired last crossing is dropped.
            for (std::size_t k = 0; k + 1 < xsRow.size(); k += 2) {
                const double from = std::max(0.0, std::ceil(xsRow[k] - 0.5));
                const double to = std::min(static_cast<double>(M), std::ceil(xsRow[k + 1] - 0.5));
                for (double x = from; x < to; x += 1.0) {
                    const std::size_t at = (static_cast<std::size_t>(j) * M + static_cast<std::size_t>(x)) * 3;
                    grid[at] = band.red;
                    grid[at + 1] = band.green;
                    grid[at + 2] = band.blue;
                }
            }
            // Emptied so the next band starts with no crossings.
            xsRow.clear();
        }
    }

    Pixels out(static_cast<std::size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < S; ++dy) {
                    for (int dx = 0; dx < S; ++dx) {
                        sum += grid[((static_cast<std::size_t>(y) * S + dy) * M + static_cast<std::size_t>(x) * S + dx) * 3 + c];
                    }
                }
                // Rounds half up: S 2 with samples 0, 0, 255, 255 gives (510 + 2) / 4 = 128.
                out[(static_cast<std::size_t>(y) * size + x) * 3 + c] = static_cast<std::uint8_t>((sum + S * S / 2) / (S * S));
            }
        }
    }
    return out;
}

}  // namespace dunmere::testing_reference
