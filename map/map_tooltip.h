#pragma once
// The tooltip of the map: what it says about the item under the pointer, and
// where it goes. Built apart from the drawing so that it can be checked
// without a window.
#include <cstdint>
#include <string>
#include <vector>

#include "scan/tree.h"
#include "scan/type_sums.h"

namespace dunmere {

// What the pointer (or the keyboard's selection) highlights: a node, or with
// `group` the grey sector of `node` that holds `groupCount` items of
// `groupSize` bytes (a folder can have one on each ring). A plain node carries
// no group sizes. `Hover{}` is nothing.
struct Hover {
    NodeId node = NoNode;
    bool group = false;
    std::uint64_t groupSize = 0, groupCount = 0;
    // A row of the file-types legend: every sector of that category (a
    // FileCategory value) is highlighted, and no node is. -1: none.
    int category = -1;
    bool operator==(const Hover&) const = default;
};

// One line of the tooltip and how it is drawn.
struct TooltipLine {
    std::string text;
    enum class Style { Title, Plain, Muted, Accent } style = Style::Plain;
};

// The lines for what `hover` highlights, shown around `center`: the name, the
// sizes, the share of the centre folder, the file count and "Click to open"
// for a folder; for a grey sector its bytes, share and item count. Empty for
// an id outside the tree.
// With `types` (the map coloured by type: what the item holds by category)
// a file adds its category and a folder or grey sector its largest two
// categories with their shares ("Video 62% · Images 20%").
std::vector<TooltipLine> tooltipLines(const Tree& tree, NodeId center, const Hover& hover,
                                      const TypeTally* types = nullptr);

// The largest `most` categories of `tally` in `mode`, with their shares of it:
// "Video 62% · Images 20%"; a single category alone holding everything is
// just its name.
std::string typeSharesText(const TypeTally& tally, SizeMode mode, std::size_t most);

// The share `part` is of `whole` as the tooltip writes it: whole percent from
// 10 % up, one decimal below ("4.2%", Russian "4,2%"), "<0.1%" for a sliver.
std::string shareText(std::uint64_t part, std::uint64_t whole, int language);

// Where a w x h box goes for a pointer at (px, py): below and right of it,
// moved left or above where it would leave the area (ax, ay, aw, ah).
void placeTooltip(int px, int py, int w, int h, int ax, int ay, int aw, int ah, int& x, int& y);

}  // namespace dunmere
