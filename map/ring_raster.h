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
// for size outside 1..1536.
std::vector<std::uint8_t> rasterizeRings(int size, double centre, std::uint8_t red, std::uint8_t green,
                                         std::uint8_t blue, const std::vector<Band>& bands, int supersample);

}  // namespace dunmere
