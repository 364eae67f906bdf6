// fuzz-max-len: 2048
// The ring layout on random trees, including trees whose sizes do not add up
// (children larger than their folder, sums at 2^64) and whose siblings are
// out of order: every sector stays within the circle and within its folder's
// sector, with no NaN, and the output stays as small as the tree.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <vector>

#include "map/rings/ring_layout.h"
#include "scan/tree.h"
#include "scan/tree_build.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunmere;
    FuzzedDataProvider in(data, size);
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();

    // The nodes are drawn first and added to the tree as drawn (not finalized):
    // sizes, order and totals are whatever the input says.
    struct Drawn {
        NodeId parent;
        NewNode node;
    };
    std::vector<Drawn> drawn = {{NoNode, {.name = "/r", .isDir = true}}};
    std::vector<NodeId> folders = {0};
    const int count = in.ConsumeIntegralInRange(0, 80);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        Drawn d{folders[in.ConsumeIntegralInRange<std::size_t>(0, folders.size() - 1)], {}};
        d.node.isDir = in.ConsumeBool();
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: d.node.size = 0; break;
            case 1: d.node.size = in.ConsumeIntegralInRange<std::uint64_t>(1, 1000); break;
            case 2: d.node.size = Max - in.ConsumeIntegralInRange<std::uint64_t>(0, 3); break;
            default: d.node.size = in.ConsumeIntegral<std::uint64_t>(); break;
        }
        if (in.ConsumeIntegralInRange(0, 15) == 0) d.node.mountVolume = 0;
        if (d.node.isDir) folders.push_back(static_cast<NodeId>(drawn.size()));
        drawn.push_back(d);
    }
    // Folder totals: summed (saturating) as a scan would, or left as drawn.
    if (in.ConsumeBool()) {
        for (std::size_t i = drawn.size(); i-- > 1;) {
            std::uint64_t& total = drawn[drawn[i].parent].node.size;
            if (__builtin_add_overflow(total, drawn[i].node.size, &total)) total = Max;
        }
    }
    Tree tree;
    for (const Drawn& d : drawn) addNode(tree, d.parent, d.node);
    const NodeId root = folders[in.ConsumeIntegralInRange<std::size_t>(0, folders.size() - 1)];
    const int depth = in.ConsumeIntegralInRange(-1, 8);
    double minSweep = 0.0;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: minSweep = 0.0; break;
        case 1: minSweep = in.ConsumeFloatingPointInRange(0.0, 0.2); break;
        case 2: minSweep = std::numeric_limits<double>::quiet_NaN(); break;
        default: minSweep = in.ConsumeFloatingPoint<double>(); break;
    }

    const std::vector<Segment> segments = layout(tree, root, depth, minSweep);
    // Each node is drawn once at most, plus one grouped sector per folder and
    // ring and the centre's grouped files on ring 1.
    if (segments.size() > 2 * nodeCount(tree) + 2) std::abort();
    constexpr double TwoPi = 2.0 * std::numbers::pi;
    constexpr double Slack = 1e-5;
    std::vector<const Segment*> open;  // the folder sector of each ring above
    for (const Segment& s : segments) {
        if (!std::isfinite(s.start) || !std::isfinite(s.end)) std::abort();
        if (s.start < 0.0 || s.end < s.start || s.end > TwoPi + Slack) std::abort();
        if (s.level < 0 || s.level >= depth || s.node >= nodeCount(tree)) std::abort();
        open.resize(static_cast<std::size_t>(s.level));
        if (!open.empty() && open.back() != nullptr) {
            const Segment& parent = *open.back();
            if (parent.node == nodeParent(tree, s.node) || parent.node == s.node) {
                if (s.start < parent.start - 1e-9 || s.end > parent.end + Slack) std::abort();
            }
        }
        open.push_back(s.grouped ? nullptr : &s);
    }
    return 0;
}
