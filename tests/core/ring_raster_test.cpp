/*
 * Checks the ring rasterizer: rasterizeRings must match referenceRaster byte for byte over a table
 * of edge cases at every supersampling factor from 1 to 6. Further tests pin down size validation,
 * factor clamping, paint order, disc geometry and orientation. Band lists come from three
 * builders: band fills one field at a time, mapLike imitates a map's rings of sectors, and
 * randomBands draws seeded random overlaps, so every run sees the same input. The row API is
 * tested as a pair: bandRowRange gives the rows a band can change, and rasterizeRingsRows redraws
 * just those rows into an existing buffer, which must then equal a full render.
 */
#include "map/rings/ring_raster.h"
#include "ring_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace dunmere {
namespace {

constexpr double Pi = std::numbers::pi;
constexpr double TwoPi = 2.0 * std::numbers::pi;

using Pixels = std::vector<std::uint8_t>;
using testing_reference::referenceRaster;

// Copies its arguments into a Band without checking them, so cases can pass reversed, negative,
// equal or non-finite radii and angles.
Band band(double inner, double outer, double start, double end, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Band x;
    x.innerRadius = inner;
    x.outerRadius = outer;
    x.startAngle = start;
    x.endAngle = end;
    x.red = r;
    x.green = g;
    x.blue = b;
    return x;
}

// A map the way the map widget builds one: rings of sectors narrowed by a
// small gap with a seam between rings, a capacity ring and a centre disc.
std::vector<Band> mapLike(double radius, int rings, int sectorsPerRing, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Band> bands;
    // For any positive radius 0.3 of it is larger than 68/300 of it, so the max picks 0.3 *
    // radius; radius 89 gives 26.7, and with 7 rings each ring is (89 - 26.7) / 7 = 8.9 wide.
    const double centreRadius = std::max(68.0 * radius / 300.0, 0.3 * radius);
    const double width = (radius - centreRadius) / rings;
    for (int level = 0; level < rings; ++level) {
        double a = 0.0;
        // Outer rings hold more sectors, with integer division: 60 sectors per ring gives 60 * 1 /
        // 2 + 1 = 31 at level 0 and 60 * 7 / 2 + 1 = 211 at level 6.
        const int count = sectorsPerRing * (level + 1) / 2 + 1;
        std::vector<double> weights;
        double total = 0.0;
        for (int i = 0; i < count; ++i) {
            // Cubing a uniform draw skews the weights toward small ones, giving many thin sectors
            // and a few wide ones; the added 0.001 keeps every weight and the total above zero.
            weights.push_back(std::pow(unit(rng), 3.0) + 0.001);
            total += weights.back();
        }
        // Level 0 covers a full turn and each later level covers a little less, so outer rings
        // leave an unpainted arc after their last sector.
        const double covered = TwoPi * (1.0 - 0.1 * level / rings);
        for (int i = 0; i < count; ++i) {
            const double sweep = weights[static_cast<std::size_t>(i)] / total * covered;
            // The gap is 8% of the sweep, capped at 0.0045 rad, and is trimmed from both ends;
            // since 2g is at most 16% of the sweep, a sector never turns inside out.
            const double g = std::min(0.08 * sweep, 0.0045);
            // Each sector fills its level's radial slot less 0.45 at both edges, leaving a seam
            // 0.9 wide between rings.
            bands.push_back(band(level * width + centreRadius + 0.45, (level + 1) * width + centreRadius - 0.45,
                                 a + g, a + sweep - g, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                 static_cast<std::uint8_t>(rng())));
            a += sweep;
        }
    }
    // The capacity ring is a full background turn with two partial arcs painted over it. For a
    // small radius these radii go negative: radius 30 gives centreRadius 9, a ring from -6 to 4
    // and a disc from 0 to -6.
    bands.push_back(band(centreRadius - 15, centreRadius - 5, 0.0, TwoPi, 90, 100, 110));
    bands.push_back(band(centreRadius - 15, centreRadius - 5, 0.0, 0.7, 200, 60, 60));
    bands.push_back(band(centreRadius - 15, centreRadius - 5, 0.7, 2.9, 230, 230, 230));
    bands.push_back(band(0.0, centreRadius - 15, 0.0, TwoPi, 250, 250, 250));
    return bands;
}

std::vector<Band> randomBands(int count, double size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Band> bands;
    for (int i = 0; i < count; ++i) {
        // 30% of bands start at the centre. Start angles span -2.4 to 5.6 rad, and 20% of sweeps
        // are exactly one turn; the rest reach up to 7 rad, a bit more than a turn.
        const double inner = unit(rng) < 0.3 ? 0.0 : unit(rng) * size * 0.6;
        const double outer = inner + unit(rng) * size * 0.7;
        const double start = (unit(rng) - 0.3) * 8.0;
        const double end = start + (unit(rng) < 0.2 ? TwoPi : unit(rng) * 7.0);
        bands.push_back(band(inner, outer, start, end, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                             static_cast<std::uint8_t>(rng())));
    }
    return bands;
}

// One table row. The name appears only in failure messages, size is both width and height in
// pixels, and centre is used as both the x and the y coordinate.
struct Case {
    std::string name;
    int size;
    double centre;
    std::vector<Band> bands;
};

std::vector<Case> cases() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Case> list;
    list.push_back({"background only", 7, 3.5, {}});
    list.push_back({"single pixel disc", 1, 0.5, {band(0, 0.5, 0, TwoPi, 255, 0, 0)}});
    list.push_back({"full disc", 64, 32, {band(0, 30, 0, TwoPi, 200, 10, 10)}});
    list.push_back({"full ring odd size", 183, 91.5, {band(40, 80.3, 0, TwoPi, 10, 200, 30)}});
    list.push_back({"2pi sweep from an odd start", 64, 32, {band(10, 31, 1.3, 1.3 + TwoPi, 1, 2, 250)}});
    list.push_back({"more than a full turn", 64, 32, {band(5, 28, -1.0, 3 * Pi, 1, 250, 2)}});
    list.push_back({"thin slivers", 183, 91.5,
                    {band(20, 90, 0.3, 0.3 + 1e-4, 255, 255, 0), band(20, 90, 2.0, 2.0 + 1e-7, 255, 0, 255),
                     band(50, 50.01, 0, TwoPi, 0, 255, 255), band(0, 0.05, 0, TwoPi, 9, 9, 9),
                     band(89.9, 90.1, 4.0, 4.3, 100, 0, 0)}});
    list.push_back({"past the image edge", 64, 32,
                    {band(0, 200, 0.2, 2.5, 10, 20, 30), band(40, 120, 3.0, 6.0, 200, 100, 0),
                     band(0, 5000, 5.5, 5.6, 1, 1, 1)}});
    // A negative centre puts the disc's middle outside the top-left corner, so only part of each
    // band lands on the image.
    list.push_back({"centre off the image", 50, -20, {band(10, 80, 0, TwoPi, 40, 50, 60), band(0, 30, 1, 3, 7, 8, 9)}});
    list.push_back({"axis-aligned ends", 64, 32,
                    {band(0, 20, 0, Pi / 2, 255, 0, 0), band(0, 20, Pi / 2, Pi, 0, 255, 0),
                     band(0, 20, Pi, 1.5 * Pi, 0, 0, 255), band(0, 20, 1.5 * Pi, TwoPi, 255, 255, 255)}});
    list.push_back({"negative and odd radii", 64, 32,
                    {band(-10, 20, 0.5, 2.0, 50, 60, 70), band(-30, -5, 1.0, 4.0, 80, 90, 100),
                     band(3, 3, 0, TwoPi, 1, 2, 3), band(10, 5, 0, TwoPi, 1, 2, 3), band(5, 10, 2, 2, 1, 2, 3),
                     band(5, 10, 2, 1, 1, 2, 3)}});
    list.push_back({"non-finite bands are skipped, a huge one is drawn", 32, 16,
                    {band(0, inf, 0, TwoPi, 1, 1, 1), band(nan, 10, 0, 1, 2, 2, 2), band(0, 10, 0, nan, 3, 3, 3),
                     band(-inf, 10, 0, 1, 4, 4, 4), band(0, 1e305, 0, 1, 5, 5, 5), band(0, 12, 0, 2, 6, 7, 8)}});
    list.push_back({"overpainting", 64, 31.7,
                    {band(0, 30, 0, TwoPi, 200, 0, 0), band(10, 25, 0, TwoPi, 0, 200, 0), band(0, 15, 1, 5, 0, 0, 200),
                     band(0, 30, 0, TwoPi, 200, 0, 0)}});
    list.push_back({"sweeps of many turns and radii far past the image", 64, 32,
                    {band(10, 1e12, 0.5, 3233.0, 90, 80, 70), band(0, 25, -1e6, 1e6, 10, 20, 30),
                     band(-1e9, 1e9, 1.0, 2.0, 5, 6, 7), band(1e9, 2e9, 0, TwoPi, 1, 1, 1),
                     band(0, 31, 2.0, 2.0 + TwoPi + 1e-12, 200, 200, 0)}});
    // The image's nearest corner is about 2828 from the centre at (-2000, -2000), so the first
    // band ends before it. The second has a negative inner radius.
    list.push_back({"bands that cannot reach the image", 50, -2000,
                    {band(0, 1500, 0, TwoPi, 1, 2, 3), band(-2800, 100, 0, TwoPi, 4, 5, 6)}});
    list.push_back({"realistic map", 183, 91.5, mapLike(89, 7, 60, 1)});
    list.push_back({"hundreds of overlapping bands", 96, 48.25, randomBands(300, 96, 2)});
    list.push_back({"random bands odd size", 7, 3.5, randomBands(40, 7, 3)});
    return list;
}

TEST(RingRaster, MatchesReferenceByteForByteForEveryFactor) {
    for (const Case& c : cases()) {
        for (int s = 1; s <= 6; ++s) {
            // Both renderers get the same arguments, with background 31, 41, 59, and each case is
            // run at factors 1 to 6.
            const Pixels expected = referenceRaster(c.size, c.centre, 31, 41, 59, c.bands, s);
            const Pixels actual = rasterizeRings(c.size, c.centre, 31, 41, 59, c.bands, s);
            ASSERT_EQ(actual.size(), static_cast<std::size_t>(c.size) * c.size * 3);
            std::size_t firstDiff = 0;
            while (firstDiff < actual.size() && actual[firstDiff] == expected[firstDiff]) ++firstDiff;
            EXPECT_EQ(firstDiff, actual.size()) << c.name << ", S = " << s << ", first difference at pixel "
                                                << firstDiff / 3;
        }
    }
}

// A sector of a tree whose sizes do not add up can sweep hundreds of turns
// and reach far past the image; it is drawn as the one turn the image can
// show, and costs about as much.
TEST(RingRaster, ManyTurnsAndHugeRadiiDrawWhatTheImageShows) {
    for (int s : {1, 5}) {
        // 3233 - 0.5 rad is more than 514 turns, yet the bytes must equal a single turn that
        // starts at the same angle.
        const Pixels oneTurn = rasterizeRings(64, 32, 0, 0, 0, {band(10, 30, 0.5, 0.5 + TwoPi, 9, 99, 199)}, s);
        EXPECT_EQ(rasterizeRings(64, 32, 0, 0, 0, {band(10, 30, 0.5, 3233.0, 9, 99, 199)}, s), oneTurn);
        const Pixels everything = rasterizeRings(64, 32, 0, 0, 0, {band(0, 1e15, -1e9, 1e9, 9, 99, 199)}, s);
        // A band from radius 0 to 1e15 over two billion radians must leave no background pixel;
        // red and blue are checked on every pixel.
        for (std::size_t i = 0; i < everything.size(); i += 3) {
            ASSERT_EQ(everything[i], 9);
            ASSERT_EQ(everything[i + 2], 199);
        }
    }
    // Seen from its rows too: a band reaching far past the image touches every row.
    const RowRange rows = bandRowRange(100, 50, band(0, 1e300, 0, 1e300, 0, 0, 0), 5);
    EXPECT_EQ(rows.first, 0);
    EXPECT_EQ(rows.last, 100);
}

TEST(RingRaster, RowWithAnUnpairedCrossingMatchesReference) {
    // A radial edge a hair off horizontal (less than 1e-9 rows tall) that
    // spans a sub-pixel centre is dropped, which leaves that row of the band
    // with an odd number of crossings; the last one must be ignored.
    for (int s = 1; s <= 6; ++s) {
        // The centre shrinks as the factor grows, so centre times s stays 32.5 for every s.
        const double centre = 32.5 / s;
        const std::vector<Band> bands = {band(0, 30, 0, TwoPi, 90, 90, 90),
                                         band(-5, 20, Pi / 2 - 1e-11, 2.5, 250, 10, 10),
                                         band(-5, 20, -Pi / 2 - 1e-11, -0.5, 10, 250, 10)};
        EXPECT_EQ(rasterizeRings(40, centre, 0, 0, 0, bands, s), referenceRaster(40, centre, 0, 0, 0, bands, s))
            << "S = " << s;
    }
}

TEST(RingRaster, LargerRealisticMapsMatchReference) {
    // Closer to what the map asks for: many thin sectors at 5x and the
    // preview's 2x, with centres on half pixels.
    const std::vector<Band> bands = mapLike(197, 7, 200, 11);
    EXPECT_EQ(rasterizeRings(400, 200, 240, 242, 245, bands, 5), referenceRaster(400, 200, 240, 242, 245, bands, 5));
    const std::vector<Band> preview = mapLike(150, 1, 80, 12);
    EXPECT_EQ(rasterizeRings(305, 152.5, 20, 22, 25, preview, 2), referenceRaster(305, 152.5, 20, 22, 25, preview, 2));
}

TEST(RingRaster, RejectsSizesOutside1To2048) {
    const std::vector<Band> none;
    // Each size, including both int extremes, must be refused by all three entry points; only
    // rasterizeRings also has its exact message checked.
    for (int size : {0, -1, 2049, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        try {
            rasterizeRings(size, size / 2.0, 0, 0, 0, none, 1);
            ADD_FAILURE() << "size " << size << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid chart size");
        }
        Pixels pixels;
        EXPECT_THROW(rasterizeRingsRows(size, 0, 0, 0, 0, none, 1, 0, 1, pixels), std::invalid_argument);
        EXPECT_THROW(bandRowRange(size, 0, band(0, 1, 0, 1, 0, 0, 0), 1), std::invalid_argument);
    }
    // 2048 itself is accepted. Pixel 0 keeps background red 1, because the corner is about 1448
    // from the centre, beyond radius 900. The middle offset is row 1024, column 1024, the centre
    // pixel.
    const Pixels big = rasterizeRings(2048, 1024, 1, 2, 3, {band(0, 900, 0, TwoPi, 9, 9, 9)}, 1);
    ASSERT_EQ(big.size(), 2048u * 2048u * 3u);
    EXPECT_EQ(big[0], 1);
    const std::size_t middle = (1024u * 2048u + 1024u) * 3u;
    EXPECT_EQ(big[middle], 9);
}

TEST(RingRaster, SupersamplingFactorIsClampedTo1To6) {
    const std::vector<Band> bands = mapLike(30, 3, 12, 5);
    const Pixels one = rasterizeRings(64, 32, 10, 20, 30, bands, 1);
    const Pixels six = rasterizeRings(64, 32, 10, 20, 30, bands, 6);
    // The factor must change the output, or the clamping checks below would pass trivially.
    EXPECT_NE(one, six);
    EXPECT_EQ(rasterizeRings(64, 32, 10, 20, 30, bands, 0), one);
    EXPECT_EQ(rasterizeRings(64, 32, 10, 20, 30, bands, -3), one);
    EXPECT_EQ(rasterizeRings(64, 32, 10, 20, 30, bands, 9), six);
    EXPECT_EQ(rasterizeRings(64, 32, 10, 20, 30, bands, 7), six);
}

TEST(RingRaster, BackgroundAloneAndEmptyBandsKeepEveryPixelExact) {
    // Each empty band is white on a background of 17, 254, 3, so any pixel it touched would show
    // up.
    const std::vector<std::vector<Band>> nothing = {
        {},
        {band(12, 12, 0, TwoPi, 255, 255, 255)},   // inner == outer
        {band(5, 20, 1.0, 1.0, 255, 255, 255)},    // no sweep
    };
    for (const auto& bands : nothing) {
        for (int s = 1; s <= 6; ++s) {
            const Pixels pixels = rasterizeRings(31, 15.5, 17, 254, 3, bands, s);
            for (std::size_t i = 0; i < pixels.size(); i += 3) {
                ASSERT_EQ(pixels[i], 17);
                ASSERT_EQ(pixels[i + 1], 254);
                ASSERT_EQ(pixels[i + 2], 3);
            }
        }
    }
}

TEST(RingRaster, FullDiscIsTheInscribedPolygon) {
    // At 1x every pixel centre inside the chords' inradius is filled and
    // every centre outside the circle is not.
    const double r = 40.0, c = 50.0;
    // Theta is the half angle of a chord whose sagitta is 0.08: r(1 - cos theta) = 0.08. For r =
    // 40, theta is about 0.0633, n = ceil(49.7) = 50, and the inradius is 40 cos(pi / 50), about
    // 39.92.
    const double theta = std::acos(1.0 - 0.08 / r);
    const int n = std::max(2, static_cast<int>(std::ceil(TwoPi / (2.0 * theta))));
    const double inradius = r * std::cos(Pi / n);
    const Pixels pixels = rasterizeRings(100, c, 0, 0, 0, {band(0, r, 0, TwoPi, 255, 255, 255)}, 1);
    int filled = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            const std::uint8_t v = pixels[(static_cast<std::size_t>(y) * 100 + x) * 3];
            // Centres between the inradius and r may go either way; the 1e-6 margin absorbs
            // rounding.
            if (d < inradius - 1e-6) {
                ASSERT_EQ(v, 255) << x << "," << y;
            } else if (d > r + 1e-6) {
                ASSERT_EQ(v, 0) << x << "," << y;
            }
            filled += v == 255;
        }
    }
    // The count must be within 2 pi r * 0.1, about 25 pixels, of the disc area pi r squared, about
    // 5027.
    EXPECT_NEAR(filled, Pi * r * r, 2 * Pi * r * 0.1);
}

TEST(RingRaster, QuarterFromTwelveToThreeLiesTopRight) {
    const Pixels pixels = rasterizeRings(80, 40, 0, 0, 0, {band(0, 35, 0, Pi / 2, 255, 0, 0)}, 5);
    int painted = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 80; ++x) {
            // At 5x, edge pixels blend with the background, so any red at all counts as painted.
            if (pixels[(static_cast<std::size_t>(y) * 80 + x) * 3] != 0) {
                ++painted;
                EXPECT_GE(x, 40);
                EXPECT_LT(y, 40);
            }
        }
    }
    // A quarter disc of radius 35 covers about 962 pixels.
    EXPECT_GT(painted, 800);
    // Deep inside the quarter the colour is exact.
    EXPECT_EQ(pixels[(20u * 80u + 60u) * 3u], 255);
}

TEST(RingRaster, LaterBandsPaintOverEarlierOnes) {
    const Band big = band(0, 30, 0, TwoPi, 200, 0, 0);
    const Band small = band(0, 10, 0, TwoPi, 0, 0, 200);
    // Offset of pixel (32, 32), the centre of the 64-pixel image.
    const std::size_t middle = (32u * 64u + 32u) * 3u;
    const Pixels smallOnTop = rasterizeRings(64, 32, 0, 0, 0, {big, small}, 3);
    EXPECT_EQ(smallOnTop[middle + 2], 200);
    EXPECT_EQ(smallOnTop[middle], 0);
    const Pixels bigOnTop = rasterizeRings(64, 32, 0, 0, 0, {small, big}, 3);
    // The big disc covers the small one entirely, so painting it last must erase every trace of
    // the small one.
    EXPECT_EQ(bigOnTop, rasterizeRings(64, 32, 0, 0, 0, {big}, 3));
}

TEST(RingRaster, BandRowRangeCoversEveryRowTheBandChanges) {
    std::vector<Band> bands = mapLike(90, 5, 30, 21);
    const int size = 185;
    for (int s : {1, 2, 5}) {
        const Pixels all = rasterizeRings(size, 92.5, 5, 6, 7, bands, s);
        // Every seventh band is tried, and each is recoloured while its geometry is kept.
        for (std::size_t i = 0; i < bands.size(); i += 7) {
            std::vector<Band> recoloured = bands;
            // XOR with 0xff always changes red, so the recoloured band is sure to differ from the
            // original wherever it is drawn.
            recoloured[i].red ^= 0xff;
            recoloured[i].blue ^= 0x55;
            const Pixels other = rasterizeRings(size, 92.5, 5, 6, 7, recoloured, s);
            const RowRange range = bandRowRange(size, 92.5, bands[i], s);
            for (int y = 0; y < size; ++y) {
                // Rows inside the reported range may differ; every byte outside it must be
                // unchanged.
                if (y >= range.first && y < range.last) continue;
                for (int x = 0; x < size * 3; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y) * size * 3 + x;
                    ASSERT_EQ(all[at], other[at]) << "band " << i << " changed row " << y << " outside ["
                                                  << range.first << ", " << range.last << ")";
                }
            }
        }
    }
    // A band with equal radii reports last 0, an empty range.
    EXPECT_EQ(bandRowRange(100, 50, band(5, 5, 0, 1, 0, 0, 0), 5).last, 0);
    const RowRange above = bandRowRange(100, 50, band(0, 10, 0, 1, 0, 0, 0), 5);
    // At 5x, a 10-radius band from twelve o'clock to 1 rad lies above the centre, so it spans rows
    // 40 to 49; last is 50 because the range is half-open.
    EXPECT_EQ(above.first, 40);
    EXPECT_EQ(above.last, 50);
    const RowRange outside = bandRowRange(100, -500, band(0, 10, 0, TwoPi, 0, 0, 0), 5);
    EXPECT_GE(outside.first, outside.last);
    const RowRange clipped = bandRowRange(100, 50, band(0, 1000, 0, TwoPi, 0, 0, 0), 2);
    EXPECT_EQ(clipped.first, 0);
    EXPECT_EQ(clipped.last, 100);
}

TEST(RingRaster, RowRerenderGivesTheFullRenderBytes) {
    const int size = 183;
    for (const std::vector<Band>& bands : {mapLike(90, 6, 40, 31), randomBands(200, 183, 32)}) {
        for (int s : {1, 2, 5, 6}) {
            const Pixels full = rasterizeRings(size, 91.5, 1, 2, 3, bands, s);
            // The ranges include a whole image, single rows at both edges, ranges running off
            // either end, an empty range and a reversed one.
            for (auto [first, last] : std::vector<std::pair<int, int>>{{0, size}, {0, 1}, {size - 1, size}, {40, 97},
                                                                       {-20, 10}, {170, 400}, {50, 50}, {90, 30}}) {
                // 0xab marks bytes that were not written; rows outside the clamped range must keep
                // it.
                Pixels pixels(full.size(), 0xab);
                rasterizeRingsRows(size, 91.5, 1, 2, 3, bands, s, first, last, pixels);
                // Clamping {-20, 10} gives rows 0 to 10; the reversed {90, 30} gives lo 90 and hi
                // 90, so no row is expected to change.
                const int lo = std::clamp(first, 0, size), hi = std::clamp(last, lo, size);
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size * 3; ++x) {
                        const std::size_t at = static_cast<std::size_t>(y) * size * 3 + x;
                        const std::uint8_t want = y >= lo && y < hi ? full[at] : 0xab;
                        ASSERT_EQ(pixels[at], want) << "rows [" << first << ", " << last << "), S = " << s << ", row " << y;
                    }
                }
            }
        }
    }
    // A buffer of the wrong size is replaced by a whole render.
    const std::vector<Band> bands = mapLike(90, 6, 40, 31);
    // Size 5 cannot hold any image, whatever rows are requested.
    Pixels wrong(5, 0);
    rasterizeRingsRows(size, 91.5, 1, 2, 3, bands, 5, 10, 11, wrong);
    EXPECT_EQ(wrong, rasterizeRings(size, 91.5, 1, 2, 3, bands, 5));
}

TEST(RingRaster, HoverRecolourNeedsOnlyTheRowsOfTheOldAndNewSector) {
    const std::vector<Band> plain = mapLike(150, 7, 120, 41);
    const int size = 305;
    auto lit = [&](std::size_t i) {
        std::vector<Band> bands = plain;
        // Hovering raises red by 26, capped at 255; radii and angles stay the same.
        bands[i].red = static_cast<std::uint8_t>(std::min(255, bands[i].red + 26));
        return bands;
    };
    Pixels pixels = rasterizeRings(size, 152.5, 30, 30, 30, plain, 5);
    // plain.size() stands for nothing hovered and is skipped by the bounds check below.
    std::size_t hovered = plain.size();
    for (std::size_t next : {std::size_t{3}, std::size_t{200}, std::size_t{201}, std::size_t{17}}) {
        const std::vector<Band> now = lit(next);
        // The previously hovered sector must go back to its plain colour and the new one must
        // light up, so the rows of both are redrawn with the current band list.
        for (std::size_t changed : {hovered, next}) {
            if (changed >= plain.size()) continue;
            // The ranges come from the plain bands; hovering changes only colour, so the rows are
            // the same.
            const RowRange rows = bandRowRange(size, 152.5, plain[changed], 5);
            rasterizeRingsRows(size, 152.5, 30, 30, 30, now, 5, rows.first, rows.last, pixels);
        }
        // After only these partial redraws, the buffer must equal a fresh full render.
        ASSERT_EQ(pixels, rasterizeRings(size, 152.5, 30, 30, 30, now, 5)) << "hover " << next;
        hovered = next;
    }
}

}  // namespace
}  // namespace dunmere
