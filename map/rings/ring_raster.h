#pragma once
// Anti-aliased annular sectors rendered in software.
#include <cstdint>
#include <vector>

namespace dunmere {

struct Band {
    double innerRadius = 0.0;
    double outerRadius = 0.0;
    double startAngle = 0.0;
    double endAngle = 0.0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// size x size RGB bytes. Throws std::invalid_argument("Invalid chart size")
// for size outside 1..2048 (a 2560 x 1440 window at 200 % draws rings about
// 2000 device pixels across).
//
// Each band becomes a polygon (its arcs flattened to chords) in a grid
// supersampled `supersample` times (clamped to 1..6), filled with the even-odd
// rule at sub-pixel centres, later bands over earlier ones; each output pixel
// is the rounded mean of its sub-pixels. The result is defined to the byte by
// that procedure. The work is done a strip of `supersample` sub-pixel rows at a
// time, so memory stays a few rows wide whatever the size.
//
// Bands with no area (outer <= inner, end <= start), with a non-finite field,
// or whose outline does not fit in finite coordinates are skipped. So that no
// band costs much more than a ring of the image, a sweep past one full turn
// is cut to one turn (end = start + 2 pi), an outer radius past the image's
// farthest corner from the centre is lowered to 2 px beyond it, and a band
// whose largest radius (by magnitude) stays 2 px short of the image's nearest
// point is skipped. Arcs are flattened with at most 65536 chords (reached
// only past ~6.5e7 px radius, with the centre far off the image).
std::vector<std::uint8_t> rasterizeRings(int size, double centre, std::uint8_t red, std::uint8_t green,
                                         std::uint8_t blue, const std::vector<Band>& bands, int supersample);

// Output rows [first, last); empty when first >= last.
struct RowRange {
    int first = 0;
    int last = 0;
};

// The output rows that `band` can change in a size x size image rendered by
// rasterizeRings with the same centre and supersampling: every sub-pixel row
// the band's outline crosses, rounded out to whole output rows. Empty for a
// band that is skipped or lies wholly above or below the image. Throws like
// rasterizeRings for an invalid size.
RowRange bandRowRange(int size, double centre, const Band& band, int supersample);

// Re-renders only the output rows [firstRow, lastRow) (clamped to the image)
// of `pixels`, leaving the other rows as they are. Those rows get exactly the
// bytes rasterizeRings(size, centre, red, green, blue, bands, supersample)
// would give them, so after a change of some bands (a hover that recolours a
// sector, say) re-rendering the union of bandRowRange of the old and the new
// bands brings a previous full render up to date at a fraction of the cost.
// When `pixels` does not hold size*size*3 bytes it is resized and every row is
// rendered. Throws like rasterizeRings for an invalid size.
void rasterizeRingsRows(int size, double centre, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                        const std::vector<Band>& bands, int supersample, int firstRow, int lastRow,
                        std::vector<std::uint8_t>& pixels);

}  // namespace dunmere
