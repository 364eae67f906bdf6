#pragma once
// What each sector of the map shows when it is coloured by change against a
// baseline scan: the sector's growth relative to its size now, on a scale
// from shrunk (cool) through unchanged (neutral) to grown (warm), new items
// in a colour of their own. Angles stay the current sizes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "map/rings/ring_layout.h"
#include "scan/compare.h"
#include "text/text_ids.h"

namespace dunmere {

struct ChangeMark {
    ChangeState state = ChangeState::NotCompared;
    // (now - before) / max(now, before) in the shown measure: -1 all gone
    // (never drawn: no current size), 0 unchanged, 1 new or grown from nothing.
    double growth = 0.0;
    std::uint64_t before = 0;  // shown measure, the baseline's
    std::uint64_t now = 0;
};

// A node's mark in the measure the current tree shows.
ChangeMark nodeChangeMark(const TreeComparison& comparison, const Tree& current, const Tree& baseline, NodeId id);

// One mark per segment of a layout of `centre`. A grey group compares its
// bytes with what the same items held: its folder's baseline less the
// baseline of the sectors drawn beside it on the same ring (on ring 1 of the
// centre: the centre's own files less the ones drawn).
std::vector<ChangeMark> segmentChanges(const TreeComparison& comparison, const Tree& current, const Tree& baseline,
                                       NodeId centre, const std::vector<Segment>& segments);

// "3 Dec" / "3 дек." for a Unix time, in local time; "" for 0.
std::string shortDate(std::int64_t time, int language);

// A signed size the way the map writes a change: "+340 MiB", "−2.1 GiB"
// (a real minus sign), "±0 B" for none.
std::string changeText(std::uint64_t before, std::uint64_t now, int language);

}  // namespace dunmere
