/*
 * Sorts files and folders into age bands by modification time and picks the largest old files
 * under a folder. AgeBands::rebuild walks the tree once, summing bytes per band for each folder,
 * and stores each folder's median band by run index with the serial, node count, size mode and
 * time it was built for; band answers files directly and folders from that table. oldAndLarge
 * keeps the top files in a bounded heap.
 */
#include "scan/age.h"

#include <algorithm>
#include <array>
#include <queue>

namespace dunmere {

namespace {
constexpr std::int64_t Day = 86400;
// The upper ends of the bands, in days; a year is 365.25 days.
constexpr std::int64_t BandEnds[] = {7, 31, 92, 183, 366, 731, 1096, 1827};
}  // namespace

// Zero means unknown. The first band whose end exceeds the whole days wins: 6 days is band 0, 7
// days band 1, 1827 or more Older; a future time gives negative days and so band 0.
AgeBand ageBandOf(std::uint32_t modified, std::int64_t now) {
    if (modified == 0) return AgeBand::Unknown;
    const std::int64_t days = (now - static_cast<std::int64_t>(modified)) / Day;
    for (std::size_t i = 0; i < std::size(BandEnds); ++i)
        if (days < BandEnds[i]) return static_cast<AgeBand>(i);
    return AgeBand::Older;
}

AgeSpan ageSpan(std::uint32_t modified, std::int64_t now) {
    // Future times clamp to zero days. Years use 1461 days per four and months 365 per twelve: 400
    // days gives 1 y, 45 days 1 m, 20 days 2 w.
    const std::int64_t days = std::max<std::int64_t>(0, (now - static_cast<std::int64_t>(modified)) / Day);
    if (days >= 365) return {static_cast<std::uint32_t>(days * 4 / 1461), 'y'};
    if (days >= 30) return {static_cast<std::uint32_t>(days * 12 / 365), 'm'};
    if (days >= 7) return {static_cast<std::uint32_t>(days / 7), 'w'};
    return {static_cast<std::uint32_t>(days), 'd'};
}

void AgeBands::rebuild(const Tree& tree, std::int64_t now) {
    serial_ = tree.serial;
    nodes_ = nodeCount(tree);
    mode_ = tree.sizeMode;
    now_ = now;
    // One entry per folder run, Unknown until that folder is finished.
    bands_.assign(tree.folders.size(), AgeBand::Unknown);
    if (nodeCount(tree) == 0 || !isFolder(tree, 0)) return;

    // Depth first with the bytes per band of each open folder: what a folder
    // holds is known when its last entry is done, and goes up to its parent.
    constexpr std::size_t Known = AgeBandCount - 1;
    struct Open {
        NodeId folder;
        ChildRange children;
        std::size_t next = 0;
        std::array<std::uint64_t, Known> bytes{};
    };
    std::vector<Open> stack;
    stack.push_back({0, nodeChildren(tree, 0)});
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.next < top.children.size()) {
            const NodeId child = top.children[top.next++];
            if (isFolder(tree, child)) {
                // Unloaded folders and folders without a run are skipped, so their bytes count
                // towards no ancestor.
                if (!isUnloaded(tree, child) && detail::runIndex(tree, child) != detail::NoRun)
                    stack.push_back({child, nodeChildren(tree, child)});
                continue;
            }
            const AgeBand band = ageBandOf(nodeModified(tree, child), now);
            // Files of unknown age add nothing, so a folder holding only such files stays Unknown.
            if (band != AgeBand::Unknown) {
                auto& sum = top.bytes[static_cast<std::size_t>(band)];
                sum = addSaturated(sum, nodeSize(tree, child));
            }
            continue;
        }
        std::uint64_t total = 0;
        for (const std::uint64_t b : top.bytes) total = addSaturated(total, b);
        AgeBand median = AgeBand::Unknown;
        if (total > 0) {
            // The band where the bytes counted from the youngest first reach half.
            std::uint64_t seen = 0;
            for (std::size_t i = 0; i < Known; ++i) {
                seen = addSaturated(seen, top.bytes[i]);
                // total - total / 2 is half rounded up: with 2, 1 and 2 bytes in three bands the
                // threshold is 3, reached in the second band.
                if (seen >= total - total / 2) {
                    median = static_cast<AgeBand>(i);
                    break;
                }
            }
        }
        const std::size_t run = detail::runIndex(tree, top.folder);
        if (run != detail::NoRun) bands_[run] = median;
        // Copied before pop_back destroys top.
        const std::array<std::uint64_t, Known> done = top.bytes;
        stack.pop_back();
        // Each finished folder adds its sums to its parent, so a folder's median covers its whole
        // loaded subtree.
        if (!stack.empty())
            for (std::size_t i = 0; i < Known; ++i) stack.back().bytes[i] = addSaturated(stack.back().bytes[i], done[i]);
    }
}

AgeBand AgeBands::band(const Tree& tree, NodeId id) const {
    if (!validNode(tree, id)) return AgeBand::Unknown;
    if (!isFolder(tree, id)) return ageBandOf(nodeModified(tree, id), now_);
    const std::size_t run = detail::runIndex(tree, id);
    return run < bands_.size() ? bands_[run] : AgeBand::Unknown;
}

std::vector<NodeId> oldAndLarge(const Tree& tree, NodeId folder, std::uint32_t before, std::size_t limit) {
    std::vector<NodeId> out;
    if (!validNode(tree, folder) || limit == 0) return out;
    // Larger first, then the smaller id: the heap's top is the one to drop.
    const auto better = [&](NodeId a, NodeId b) {
        const std::uint64_t sa = nodeSize(tree, a), sb = nodeSize(tree, b);
        return sa != sb ? sa > sb : a < b;
    };
    std::priority_queue<NodeId, std::vector<NodeId>, decltype(better)> kept(better);
    const auto offer = [&](NodeId id) {
        const std::uint32_t modified = nodeModified(tree, id);
        // Files of unknown time, or modified at or after `before`, are not candidates.
        if (modified == 0 || modified >= before) return;
        if (kept.size() < limit) kept.push(id);
        else if (better(id, kept.top())) {
            kept.pop();
            kept.push(id);
        }
    };
    if (!isFolder(tree, folder)) {
        offer(folder);
    } else {
        std::vector<NodeId> stack{folder};
        while (!stack.empty()) {
            const NodeId at = stack.back();
            stack.pop_back();
            for (const NodeId child : nodeChildren(tree, at)) {
                if (isFolder(tree, child)) stack.push_back(child);
                else offer(child);
            }
        }
    }
    out.resize(kept.size());
    // The heap yields the lowest-ranked first, so filling from the back leaves the largest first,
    // ties by smaller id.
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = kept.top();
        kept.pop();
    }
    return out;
}

}  // namespace dunmere
