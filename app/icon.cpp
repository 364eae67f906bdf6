// The window icon is drawn by the program itself with the same ring rasterizer
// as the map, so it always matches the picture the user sees.
#include "app/icon.h"

#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cmath>

#include "map/rings/ring_raster.h"

namespace dunmere {

namespace {

constexpr double Tau = 6.283185307179586;

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb Plate{0x17, 0x1d, 0x24};      // dark surface
constexpr Rgb Centre{0x0f, 0x14, 0x1a};     // dark background
constexpr Rgb CapacityUsed{0x6e, 0x64, 0x91};
constexpr Rgb CapacityFree{0xef, 0xf4, 0xf7};
constexpr Rgb Grouped{0x3d, 0x4b, 0x58};
constexpr Rgb Series[] = {{0x63, 0xd3, 0xad}, {0x6a, 0xab, 0xef}, {0xe8, 0xaf, 0x6a}, {0xad, 0x91, 0xe1}};

// Fades a colour towards the plate like the map fades its outer rings.
Rgb fade(Rgb c, double weight) {
    auto mix = [weight](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a * weight + b * (1.0 - weight));
    };
    return {mix(c.r, Plate.r), mix(c.g, Plate.g), mix(c.b, Plate.b)};
}

Band band(double inner, double outer, double start, double end, Rgb c) {
    return Band{inner, outer, start, end, c.r, c.g, c.b};
}

struct Sector {
    int ring;
    double start, end;  // fractions of the full turn
    int series;         // -1: grouped grey
};

// A made-up folder: four large children, some of them with their own content.
constexpr Sector Sectors[] = {
    {0, 0.00, 0.38, 0}, {0, 0.38, 0.64, 1}, {0, 0.64, 0.81, 2}, {0, 0.81, 0.92, 3}, {0, 0.92, 1.00, -1},
    {1, 0.00, 0.21, 0}, {1, 0.21, 0.33, 0}, {1, 0.38, 0.55, 1}, {1, 0.64, 0.76, 2},
    {2, 0.00, 0.13, 0}, {2, 0.38, 0.47, 1},
};

std::vector<Band> iconBands(double c) {
    // At small sizes two rings stay legible where three would blur together.
    const int rings = c < 32.0 ? 2 : 3;
    const double plate = c * 0.96;
    const double centre = plate * 0.30;
    const double ring = (plate * 0.93 - centre) / rings;
    const double seam = std::max(0.35, ring * 0.06);
    std::vector<Band> bands;
    bands.push_back(band(0.0, plate, 0.0, Tau, Plate));
    for (const Sector& s : Sectors) {
        if (s.ring >= rings) continue;
        const double inner = centre + s.ring * ring + seam;
        const double outer = centre + (s.ring + 1) * ring - seam;
        const double start = s.start * Tau, end = s.end * Tau;
        const double gap = std::min(0.08 * (end - start), 0.03);
        const Rgb colour = s.series < 0 ? Grouped : fade(Series[s.series], 1.0 - 0.14 * s.ring);
        bands.push_back(band(inner, outer, start + gap, end - gap, colour));
    }
    // Capacity ring around the centre: mostly used, a quarter free.
    const double capInner = centre * 0.62, capOuter = centre * 0.92;
    bands.push_back(band(capInner, capOuter, 0.0, Tau, CapacityUsed));
    bands.push_back(band(capInner, capOuter, 0.0, 0.27 * Tau, CapacityFree));
    bands.push_back(band(0.0, capInner - std::max(0.6, centre * 0.06), 0.0, Tau, Centre));
    return bands;
}

}  // namespace

std::vector<std::uint8_t> renderIcon(int size) {
    const double c = size / 2.0;
    const std::vector<Band> bands = iconBands(c);
    // Colour over the plate colour, so edge pixels need no un-blending; the
    // plate's own coverage becomes the alpha channel.
    const std::vector<std::uint8_t> colour = rasterizeRings(size, c, Plate.r, Plate.g, Plate.b, bands, 5);
    const std::vector<std::uint8_t> mask =
        rasterizeRings(size, c, 0, 0, 0, {band(0.0, bands.front().outerRadius, 0.0, Tau, {255, 255, 255})}, 5);
    const std::size_t pixels = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::vector<std::uint8_t> rgba(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgba[i * 4 + 0] = colour[i * 3 + 0];
        rgba[i * 4 + 1] = colour[i * 3 + 1];
        rgba[i * 4 + 2] = colour[i * 3 + 2];
        rgba[i * 4 + 3] = mask[i * 3];
    }
    return rgba;
}

void setDefaultWindowIcons() {
    // FLTK copies the images, so the pixel buffers need only outlive the call.
    const std::vector<std::uint8_t> big = renderIcon(256);
    const std::vector<std::uint8_t> small = renderIcon(32);
    Fl_RGB_Image bigImage(big.data(), 256, 256, 4);
    Fl_RGB_Image smallImage(small.data(), 32, 32, 4);
    const Fl_RGB_Image* icons[] = {&bigImage, &smallImage};
    Fl_Window::default_icons(icons, 2);
}

}  // namespace dunmere
