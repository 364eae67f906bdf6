#pragma once
// A folder of the tree as ring sectors.
#include <cstdint>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

struct Segment {
    NodeId node = NoNode;
    std::int32_t level = 0;
    double start = 0.0;
    double end = 0.0;
    std::uint32_t colorIndex = 0;
    bool grouped = false;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
};

// Detail modes of the map, as the settings store them and the toolbar lists
// them; each has its ring count and smallest arc (px at the outer radius).
enum class DetailMode : std::int32_t { Overview = 0, Normal = 1, Detailed = 2 };
inline constexpr int DetailModeCount = 3;
// The mode a stored or chosen number stands for; out of range, the nearest.
constexpr DetailMode detailModeOf(int stored) {
    return static_cast<DetailMode>(stored < 0 ? 0 : stored >= DetailModeCount ? DetailModeCount - 1 : stored);
}
constexpr int detailIndex(DetailMode mode) { return static_cast<int>(mode); }
inline constexpr int DetailDepth[DetailModeCount] = {4, 5, 6};
inline constexpr double DetailMinArc[DetailModeCount] = {6.0, 3.0, 1.5};

// Sectors of folder `root` over `depth` rings, in drawing order. Expects a
// finished tree (siblings ordered by childBefore, folder sizes totalled):
// below the centre it skips the tail of thin children by that order.
std::vector<Segment> layout(const Tree& tree, NodeId root, int depth, double minSweep);

}  // namespace dunmere
