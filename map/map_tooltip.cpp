// What the map's tooltip says about an item.
#include "map/map_tooltip.h"

#include <algorithm>
#include <array>

#include "map/map_details.h"
#include "scan/gufi_index.h"
#include "text/text_ids.h"
#include "platform/count_text.h"
#include "platform/volume_text.h"
#include "text/texts.h"

namespace dunmere {

namespace {

using Wide = unsigned __int128;

}  // namespace

// Works in tenths of a percent through a 128-bit product, so part * 1000 cannot overflow 64 bits.
std::string shareText(std::uint64_t part, std::uint64_t whole, int language) {
    // An empty whole would divide by zero, so it reads as 0%.
    if (whole == 0) return "0%";
    // Tenths of a percent, exact; a damaged tree may hold a part larger than its whole.
    const auto permille = static_cast<std::uint64_t>(std::min<Wide>(static_cast<Wide>(part) * 1000 / whole, 1000));
    // From 10 % up the tenth is dropped by truncation: 999 permille gives "99%", 150 gives "15%".
    if (permille >= 100) return std::to_string(permille / 10) + "%";
    // A non-zero part too small to reach one permille, such as 1 of 100000, is a sliver rather
    // than 0.0%.
    if (permille == 0 && part > 0) return language == EnglishUi ? "<0.1%" : "<0,1%";
    // Below 10 %, 42 permille gives "4.2%" in English and "4,2%" otherwise.
    return std::to_string(permille / 10) + (language == EnglishUi ? "." : ",") + std::to_string(permille % 10) + "%";
}

std::string typeSharesText(const TypeTally& tally, SizeMode mode, std::size_t most) {
    std::array<TypeShare, FileCategoryCount> ranked;
    const std::size_t count = std::min(tally.ranked(mode, ranked), most);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (!text.empty()) text += " · ";
        text += fileCategoryName(ranked[i].category, uiLanguage);
        // With two or more categories each gets its share; a lone category shows one only when it
        // holds less than all of the tally.
        if (count > 1 || ranked[i].share < 1.0) {
            const std::uint64_t whole = tally.total(mode);
            text += ' ';
            text += shareText(ranked[i].bytes, whole, uiLanguage);
        }
    }
    return text;
}

std::vector<TooltipLine> tooltipLines(const Tree& tree, NodeId center, const Hover& hover, const TypeTally* types) {
    const NodeId node = hover.node;
    const bool group = hover.group;
    const std::uint64_t groupSize = hover.groupSize, groupCount = hover.groupCount;
    std::vector<TooltipLine> lines;
    // Either id outside the tree gives no lines at all.
    if (node >= nodeCount(tree) || center >= nodeCount(tree)) return lines;
    const NodeView n(tree, node);
    // Shares are of the centre's size, whatever ring the item sits on.
    const std::uint64_t whole = nodeSize(tree, center);
    using Style = TooltipLine::Style;
    const std::string share = std::string(" · ") + shareText(group ? groupSize : n.size(), whole, uiLanguage) + " " +
                              uiText(103);
    // A grey sector gets its own title, size, item count and type shares, then stops before any
    // node lines.
    if (group) {
        lines.push_back({uiText(47), Style::Title});
        lines.push_back({formatSize(groupSize, uiLanguage) + share, Style::Plain});
        lines.push_back({countText(groupCount, CountNoun::Items, uiLanguage), Style::Muted});
        if (types && !types->empty()) lines.push_back({typeSharesText(*types, tree.sizeMode, 2), Style::Muted});
        return lines;
    }
    lines.push_back({std::string(n.name()), Style::Title});
    // A mounted volume's summary replaces the size, count and type lines.
    if (const VolumeInfo* volume = mountedVolume(tree, n)) {
        lines.push_back({volumeSummary(*volume), Style::Plain});
        lines.push_back({uiText(46), Style::Accent});
        return lines;
    }
    lines.push_back({sizeText(tree, node) + share, Style::Plain});
    if (n.isDir()) {
        std::string count = countText(n.files(), CountNoun::Files, uiLanguage);
        if (n.readError()) count += std::string(" · ") + uiText(94);
        lines.push_back({count, Style::Muted});
        if (types && !types->empty()) lines.push_back({typeSharesText(*types, tree.sizeMode, 2), Style::Muted});
        // A folder whose totals are not final gets a note that its type shares are incomplete.
        if (types && totalNotFinal(tree, node)) lines.push_back({uiText(TypesNotReadText), Style::Muted});
        // The centre itself gets no accent line.
        if (node != center) lines.push_back({uiText(102), Style::Accent});
    } else {
        if (types) lines.push_back({fileCategoryName(fileCategory(n.name()), uiLanguage), Style::Muted});
        const std::string links = linkText(n);
        if (!links.empty()) lines.push_back({links, Style::Muted});
    }
    return lines;
}

// Flips the box to the other side of the pointer, then clamps it into the area. Example: px 500, w
// 200, area 0..600: x 514 overflows, so x = 286. A box wider than the area ends up at ax.
void placeTooltip(int px, int py, int w, int h, int ax, int ay, int aw, int ah, int& x, int& y) {
    constexpr int Gap = 14;
    x = px + Gap;
    y = py + Gap + 4;  // clear of the arrow cursor
    if (x + w > ax + aw) x = px - Gap - w;
    if (y + h > ay + ah) y = py - Gap - h;
    x = std::max(ax, std::min(x, ax + aw - w));
    y = std::max(ay, std::min(y, ay + ah - h));
}

}  // namespace dunmere
