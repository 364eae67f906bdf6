/*
 * Computes the change mark and colouring data for each map sector against a baseline tree, and
 * formats the date and size-change texts shown beside them. `nodeChangeMark` reads one node's
 * comparison state and its sizes in the current tree's measure. `segmentChanges` applies it to
 * each drawn segment. A grey group compares its bytes with its folder's baseline less the baseline
 * bytes of the sectors drawn beside it, so it runs the segments in three passes over one shared
 * map.
 */
#include "map/change_colours.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "platform/volume_text.h"
#include "text/texts.h"

namespace dunmere {
namespace {

// Packs the folder into the high bits and the level's low byte into the bottom eight, so one
// folder's groups on different rings get different keys.
std::uint64_t grouped(NodeId folder, std::int32_t level) { return std::uint64_t(folder) << 8 | std::uint8_t(level); }

// Signed growth relative to the larger size: 100 → 150 gives 50/150 ≈ 0.33, and 150 → 100 gives
// −0.33. Both zero gives 0.
double growthOf(std::uint64_t before, std::uint64_t now) {
    const std::uint64_t larger = std::max(before, now);
    if (larger == 0) return 0.0;
    // Each subtraction runs the larger minus the smaller, so the unsigned difference cannot wrap.
    const double delta = now >= before ? static_cast<double>(now - before) : -static_cast<double>(before - now);
    return delta / static_cast<double>(larger);
}

ChangeMark markOf(ChangeState state, std::uint64_t before, std::uint64_t now) {
    ChangeMark mark;
    mark.state = state;
    mark.before = before;
    mark.now = now;
    // New always reads as full growth, and NotCompared as none.
    mark.growth = state == ChangeState::New ? 1.0 : state == ChangeState::Matched ? growthOf(before, now) : 0.0;
    return mark;
}

}  // namespace

ChangeMark nodeChangeMark(const TreeComparison& comparison, const Tree& current, const Tree& baseline, NodeId id) {
    const NodeChange change = nodeChange(comparison, current, baseline, id);
    const SizeMode mode = current.sizeMode;
    // A node with no comparison still gets its current size, so a label or group can show bytes
    // now.
    const std::uint64_t now = change.state == ChangeState::NotCompared ? nodeSize(current, id) : change.newBytes(mode);
    return markOf(change.state, change.oldBytes(mode), now);
}

std::vector<ChangeMark> segmentChanges(const TreeComparison& comparison, const Tree& current, const Tree& baseline,
                                       NodeId centre, const std::vector<Segment>& segments) {
    std::vector<ChangeMark> marks(segments.size());
    // A comparison that does not fit these trees leaves every mark at its default NotCompared
    // state.
    if (!comparison.matches(current, baseline)) return marks;
    const SizeMode mode = current.sizeMode;
    // What the sectors drawn beside each grey group held in the baseline.
    std::unordered_map<std::uint64_t, std::uint64_t> drawnBefore;
    for (const Segment& s : segments) {
        // Registers a zero entry for each group first, so the next pass adds only sectors that sit
        // beside some group.
        if (s.grouped) drawnBefore.try_emplace(grouped(s.node, s.level), 0);
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (s.grouped) continue;
        marks[i] = nodeChangeMark(comparison, current, baseline, s.node);
        // A drawn sector counts toward the group of its parent folder on the same ring.
        const auto group = drawnBefore.find(grouped(nodeParent(current, s.node), s.level));
        if (group != drawnBefore.end()) group->second = addSaturated(group->second, marks[i].before);
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (!s.grouped) continue;
        const ChangeMark folder = nodeChangeMark(comparison, current, baseline, s.node);
        if (folder.state != ChangeState::Matched) {
            // With no baseline to split, the group gets before 0, so New reads as growth 1 and
            // NotCompared as 0.
            marks[i] = markOf(folder.state, 0, s.size);
            continue;
        }
        std::uint64_t before = folder.before;
        if (s.node == centre && s.level == 1) {
            // The centre's own files in the baseline: matched ones and removed ones.
            before = 0;
            for (NodeId child : nodeChildren(current, s.node)) {
                if (isFolder(current, child)) continue;
                const NodeChange c = nodeChange(comparison, current, baseline, child);
                if (c.state == ChangeState::Matched) before = addSaturated(before, c.oldBytes(mode));
            }
            for (NodeId gone : removedIn(comparison, s.node)) {
                if (isFolder(baseline, gone)) continue;
                const std::uint64_t bytes = mode == SizeMode::Disk ? diskSize(baseline, gone) : apparentSize(baseline, gone);
                before = addSaturated(before, bytes);
            }
        }
        const std::uint64_t drawn = drawnBefore[grouped(s.node, s.level)];
        // Clamped at zero: a folder baseline of 1000 with 700 drawn beside it leaves 300. If 1200
        // had been drawn, it would leave 0, not a wrapped value.
        before -= std::min(before, drawn);
        marks[i] = markOf(ChangeState::Matched, before, s.size);
    }
    return marks;
}

std::string shortDate(std::int64_t time, int language) {
    if (time <= 0) return {};
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    // Local time that cannot be broken down gives an empty date, like a time of 0 does.
    if (!localtime_r(&t, &local)) return {};
    // The month names are one text, '|' between them.
    const int saved = uiLanguage;
    // The global language is switched only for this lookup and then restored.
    uiLanguage = language;
    const std::string months = uiText(MonthsText);
    uiLanguage = saved;
    std::size_t begin = 0;
    // Skips one '|' per month before this one. For March (tm_mon 2) it skips two, so the third
    // name is taken.
    for (int m = 0; m < local.tm_mon && begin != std::string::npos; ++m) {
        begin = months.find('|', begin);
        if (begin != std::string::npos) ++begin;
    }
    // A months text with too few separators falls back to the day alone.
    if (begin == std::string::npos) return std::to_string(local.tm_mday);
    const std::size_t end = months.find('|', begin);
    return std::to_string(local.tm_mday) + " " + months.substr(begin, end == std::string::npos ? end : end - begin);
}

std::string changeText(std::uint64_t before, std::uint64_t now, int language) {
    const SizeDelta delta = sizeDelta(before, now);
    // A signed delta of zero is written with "±" and no sign.
    if (delta.bytes == 0) return "±" + formatSize(0, language);
    return (delta.negative ? "\u2212" : "+") + formatSize(delta.bytes, language);
}

}  // namespace dunmere
