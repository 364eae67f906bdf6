#pragma once
// Names on the ring map: where the labels of the largest sectors go, in two
// columns left and right of the rings, each joined to its sector by a leader
// line. Pure geometry: the interface measures the texts (fonts live there),
// this decides which labels fit and where, and the widget draws them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "map/rings/ring_layout.h"

namespace dunmere {

// How many labels each detail mode shows at most: a busier map can carry more.
inline constexpr std::size_t DetailLabelCap[DetailModeCount] = {6, 9, 12};

struct LabelPoint {
    double x = 0.0;
    double y = 0.0;
};

// A rectangle in window pixels; x, y is its top-left corner.
struct LabelBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool overlaps(const LabelBox& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// One sector that may get a label.
struct LabelCandidate {
    std::uint64_t id = 0;        // the caller's: handed back with the placed label
    double start = 0.0;          // angles as in Segment: radians, 0 up, clockwise
    double end = 0.0;
    int ring = 0;                // Segment::level
    std::uint64_t size = 0;      // bytes: the larger sector is labelled first
    double nameWidth = 0.0;      // the whole name's width in pixels
    double sizeWidth = 0.0;      // the size text's width (never cut)
};

enum class LabelSide { Left, Right };

// Where the labels may go and how they look.
struct LabelScene {
    double cx = 0.0, cy = 0.0;    // centre of the rings
    double centreRadius = 0.0;    // inner edge of ring 0
    double ringWidth = 0.0;       // radial width of one ring
    double outerRadius = 0.0;     // the drawn rings end here: no label enters this disc
    LabelBox area;                // the panel the labels may use
    std::vector<LabelBox> avoid;  // boxes inside it they keep out of (the card, the legend)
    int lineHeight = 16;
    bool twoLines = true;         // name above the size; else "name  size" on one line
    double sizeGap = 8.0;         // one line: between the name and the size
    std::size_t maxLabels = 12;
    double minSweep = 2.0 * std::numbers::pi / 180.0;  // thinner sectors get no label
    double minNameWidth = 48.0;   // a name cut shorter than this is not worth showing
    double gutter = 22.0;         // between the rings and the columns
    double elbowOut = 8.0;        // the leader's radial leg past the rings
    int spacing = 4;              // between two labels of a column
    int margin = 6;               // from the area's edges and from the avoided boxes
};

struct PlacedLabel {
    std::uint64_t id = 0;
    LabelBox box;                 // text box; text is left-aligned on the right, right-aligned on the left
    LabelSide side = LabelSide::Right;
    double nameWidth = 0.0;       // width to ellipsise the name to (the whole name when it fits)
    bool nameCut = false;         // the name does not fit nameWidth and must be ellipsised
    // From the sector's outer edge at its mid-angle out of the rings, bending
    // towards the text: 3 or 4 points, the last one just beside the box.
    std::array<LabelPoint, 4> leader{};
    int leaderPoints = 0;
};

// The labels that fit, largest sectors first kept, at most scene.maxLabels:
// right column top to bottom, then left column top to bottom (each in the
// order of the sectors' mid-angles). No two boxes overlap, none enters the
// rings' disc, an avoided box or the area's margin; a crowded column pushes
// its labels up or down the least it can, keeping their order, and leaves out
// the smallest ones that do not fit.
std::vector<PlacedLabel> placeLabels(const LabelScene& scene, std::span<const LabelCandidate> candidates);

// The label whose box holds (x, y), or null.
const PlacedLabel* labelAt(std::span<const PlacedLabel> labels, double x, double y);

// Indices into `segments` of at most `limit` largest sectors of rings 0 and 1
// at least `minSweep` wide, largest first: the only ones worth measuring.
// One pass over the segments. Grouped sectors only when `withGrouped`.
std::vector<std::size_t> labelSectors(std::span<const Segment> segments, std::size_t limit, double minSweep,
                                      bool withGrouped);

// `text` as one drawable line no wider than `width` by `measure`: every byte
// that starts no well-formed UTF-8 sequence, and every control character,
// becomes U+FFFD; when the line is too wide it is cut between whole
// characters and ends with "…". Empty when not even "…" fits.
using TextMeasure = std::function<double(std::string_view)>;
std::string ellipsize(std::string_view text, double width, const TextMeasure& measure);

}  // namespace dunmere
