// The map's side card (the centre folder's contents) and the two details lines
// under the chart.
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>

#include "text/texts.h"
#include "map/map.h"
#include "map/map_details.h"
#include "scan/gufi_index.h"
#include "widgets/fonts.h"
#include "map/map_geometry.h"
#include "map/map_tooltip.h"
#include "map/change_colours.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "map/type_colours.h"
#include "platform/count_text.h"
#include "platform/space_text.h"
#include "platform/volume_text.h"

namespace dunmere {

namespace {

// A row's second line in the room it has: whole parts are left out (the
// "folder" word first, then the type or change before the size) rather than
// cutting a word to "п…" or the size to "…МиБ"; only a size that cannot fit
// alone is cut.
std::string rowLineThatFits(const std::string& prefix, const std::string& contents, const std::string& size,
                            int width) {
    // Sets the font that textWidth measures with. It must stay at size 12, the size drawContents
    // draws the chosen line in, or the fit test would measure another text than the one drawn.
    fl_font(0, 12);
    const auto fits = [width](const std::string& text) {
        return textWidth(text.c_str(), static_cast<int>(text.size())) <= width;
    };
    // Tries the longest line first. For a prefix "Images · " and contents "1.20 GiB · folder", it
    // tries "Images · 1.20 GiB · folder", then "Images · 1.20 GiB", then "1.20 GiB · folder". The
    // size alone is the fallback even when it too is wider than `width`, so that only the drawing
    // call cuts it.
    for (const std::string& line : {prefix + contents, prefix + size, contents})
        if (fits(line)) return line;
    return size;
}

}  // namespace

// Draws the card's title and count, then as many rows as fit from `listOffset_`: the centre's
// children, then an optional removed-since row, then an optional space row. It ends with the
// scrollbar, the empty-folder note and the scroll hint. `listTop_`, `listRows_` and `listOffset_`
// are written here before `drawScrollbar` reads them, so the bar matches this frame's rows.
void Map::drawContents(const Tree& tree, NodeId current) {
    using namespace mapgeo;
    const int Y = y(), H = lh();
    const NodeView folder(tree, current);
    const std::size_t n = folder.children().size();
    // Takes the card's width from the widget's width: at 900 pixels, cut = clamp(990 − 900, 0, 60)
    // = 60, so names get 185 pixels instead of 245.
    const Card card = cardFor(lw());
    const int cardX = chartRight_ + CardTextX, textX = chartRight_ + RowTextX;

    drawTextLeft(uiText(40), cardX, Y + 18, card.width - CardTextX, 30, 20, palette.text);
    const std::string count =
        countText(n, CountNoun::Objects, uiLanguage) + " · " + uiText(104);
    drawTextLeft(count.c_str(), cardX, Y + 51, card.width - CardTextX, 24, 12, palette.textMuted);

    listTop_ = Y + ListTop;
    listRows_ = mapListRows(H);
    // Compared: a last row for what the folder lost since the baseline.
    const RemovedTally gone = removedRow();
    const SpaceExplanation* space = volumeSpace();
    // Children take indices 0 to n − 1, the removed row index n, and the space row always the last
    // index. With 5 children and both extra rows, rows = 7: index 5 is the removed row, index 6
    // the space row.
    const std::size_t rows = n + (gone.items > 0 ? 1 : 0) + (space ? 1 : 0);
    // Clamped after the extra rows are counted, so an offset left over from a longer list or a
    // shorter window cannot start past the end.
    listOffset_ = clampListOffset(listOffset_, rows, listRows_);

    for (int i = 0; i < listRows_ && static_cast<std::size_t>(listOffset_ + i) < rows; ++i) {
        const int ry = listTop_ + RowHeight * i;
        // Tested before the removed-row case: with no removed row the space row also sits at index
        // n and must not be drawn as one.
        if (space && static_cast<std::size_t>(listOffset_ + i) == rows - 1) {
            drawSpaceRow(*space, ry);
            continue;
        }
        if (static_cast<std::size_t>(listOffset_ + i) == n) {
            const MapComparison* compared = owner_->mapComparison();
            fl_color(changeColor({ChangeState::Matched, -1.0, 0, 0}));
            fl_pie(cardX, ry + RowDotY, RowDotSize, RowDotSize, 0, 360);
            std::string title = uiText(RemovedSinceText);
            if (compared) {
                title += ' ';
                title += shortDate(compared->time, uiLanguage);
            }
            drawTextClipped(title.c_str(), textX, ry, card.nameWidth, RowNameHeight, 14, palette.text);
            const std::string line = countText(gone.items, CountNoun::Items, uiLanguage) + " · " +
                                     formatSize(gone.bytes(tree.sizeMode), uiLanguage);
            drawTextLeft(line.c_str(), textX, ry + RowLineY, card.textWidth, RowLineHeight, 12, palette.textMuted);
            continue;
        }
        const NodeId id = folder.children()[static_cast<std::size_t>(listOffset_ + i)];
        // A child id outside the tree draws nothing, but its slot in the list stays empty rather
        // than being filled by the next child.
        if (id >= nodeCount(tree)) continue;
        const NodeView child(tree, id);
        // The row's colour is its sector's: the layout numbers the centre's children the same way.
        // Coloured by type, the row takes its sector's type colour and names the type.
        const std::uint8_t type = typesOf_ ? nodeType(tree, *typesOf_, id) : NoType;
        const MapComparison* compared = changesOf_ ? owner_->mapComparison() : nullptr;
        const ChangeMark change =
            compared ? nodeChangeMark(*compared->comparison, tree, *compared->baseline, id) : ChangeMark{};
        // The change colour wins over the type colour, and the type colour wins over the folder
        // colour. The folder colour is keyed by the row's absolute index, not by `i`, so scrolling
        // keeps each row's colour.
        const Fl_Color series = compared   ? changeColor(change)
                                : typesOf_ ? typeColor(type)
                                           : itemColor(static_cast<std::uint32_t>(listOffset_ + i), 0);

        if (id == shownHover().node) {
            fillRoundedBox(chartRight_ + RowHoverX, ry, card.hoverWidth, RowHoverHeight, RowHoverRadius, palette.hover);
        }
        fl_color(series);
        fl_pie(cardX, ry + RowDotY, RowDotSize, RowDotSize, 0, 360);
        drawTextClipped(std::string(child.name()).c_str(), textX, ry, card.nameWidth, RowNameHeight, 14, palette.text);

        // A damaged tree may hold a child larger than its folder: the bar stops at full.
        const double share =
            folder.size() == 0
                ? 0.0
                : std::min(1.0, static_cast<double>(child.size()) / static_cast<double>(folder.size()));
        const int lineY = ry + RowLineY;
        // A mount point's row gives the volume summary in place of the size, and it gets no
        // percent column; its share bar is still drawn below.
        if (const VolumeInfo* volume = mountedVolume(tree, child)) {
            const std::string line = "↗ " + volumeSummary(*volume);
            drawTextClipped(line.c_str(), textX, lineY, card.textWidth, RowLineHeight, 12, palette.accent);
        } else {
            std::string prefix;
            if (type != NoType) prefix = std::string(fileCategoryShortName(typeCategory(type), uiLanguage)) + " · ";
            // Each mark is put in front of what is already there, so the change text comes before
            // the type name, and "new" comes before the type name.
            if (change.state == ChangeState::Matched) prefix = changeText(change.before, change.now, uiLanguage) + " · " + prefix;
            if (change.state == ChangeState::New) prefix = std::string(uiText(NewText)) + " · " + prefix;
            // The row is narrow: the mark takes the place of "folder".
            const std::string contents = owner_->mapReadAsAdministrator(id)
                                             ? formatSize(child.size(), uiLanguage) + "  ·  " + uiText(ReadAsAdminText)
                                             : contentsRowText(tree, id);
            const std::string line =
                rowLineThatFits(prefix, contents, formatSize(child.size(), uiLanguage), card.sizeWidth);
            drawTextLeft(line.c_str(), textX, lineY, card.sizeWidth, RowLineHeight, 12, palette.textMuted);
            // Whole percent, exact even where the double quotient would round below it.
            const std::string percent = shareText(child.size(), folder.size());
            drawTextBox(percent.c_str(), chartRight_ + card.percentX, lineY, RowPercentWidth, RowLineHeight, 12,
                        palette.textMuted, FL_ALIGN_RIGHT);
        }

        fillRoundedBox(textX, ry + RowBarY, card.textWidth, RowBarHeight, 2, palette.border);
        if (share > 0.0) {
            // Any non-zero share shows at least 4 pixels. A share of 0.001 of a 259-pixel bar
            // truncates to 0, yet gets 4. A share of exactly 0 leaves only the grey track.
            const int fill = std::max(RowBarMinWidth, static_cast<int>(share * card.textWidth));
            fillRoundedBox(textX, ry + RowBarY, fill, RowBarHeight, 2, series);
        }
    }

    drawScrollbar(rows);

    if (n == 0) drawTextLeft(uiText(43), cardX, listTop_, 280, 30, 14, palette.textMuted);

    // Compares the children alone with the visible rows, so the extra removed and space rows never
    // bring up the hint by themselves.
    if (static_cast<std::size_t>(listRows_) < n) {
        const std::size_t first = static_cast<std::size_t>(listOffset_) + 1;
        // The last number is capped at the child count. With offset 36, 6 rows and 40 children,
        // the hint reads 37–40, not 37–42.
        const std::size_t last = std::min(static_cast<std::size_t>(listOffset_ + listRows_), n);
        const std::string hint = std::string("↕ ") + uiText(44) + " · " + groupDigits(first, uiLanguage) + "–" +
                                 groupDigits(last, uiLanguage);
        // The same bottom edge `drawFocusRing` gives the card: its top inset plus its height.
        const int cardBottom = Y + CardInset + H - CardBottomGap;
        drawTextLeft(hint.c_str(), cardX, cardBottom - ListHintRise, 280, 20, 11, palette.textMuted);
    }
}

void Map::drawScrollbar(std::size_t count) {
    const ListScrollbar bar = mapListScrollbar(chartRight_, listTop_, listRows_, listOffset_, count, mapgeo::cardFor(lw()).scrollbarX);
    if (!bar.visible) return;
    fillRoundedBox(bar.x, bar.y, bar.w, bar.h, 2, mixColor(palette.border, palette.surface, 0.5));
    // The thumb takes the accent colour while it is being dragged.
    fillRoundedBox(bar.x, bar.thumbY, bar.w, bar.thumbH, 2, scrollDragging_ ? palette.accent : palette.textMuted);
}

// Drawn as two nested outlines, one pixel apart, for a two-pixel ring.
void Map::drawFocusRing() {
    // Around the contents card, whose rows the keyboard moves through.
    using namespace mapgeo;
    const int X = chartRight_ + CardInset, Y = y() + CardInset, W = cardFor(lw()).width, H = lh() - CardBottomGap;
    // Skipped when the card is too small for the inner outline's size and radius to stay positive.
    if (W <= 4 || H <= 4) return;
    strokeRoundedBox(X, Y, W, H, CardRadius, palette.accent);
    strokeRoundedBox(X + 1, Y + 1, W - 2, H - 2, CardRadius - 1, palette.accent);
}

// Builds the tooltip's lines, adds the change line when colouring by change, wraps each line to
// 460 pixels, and places the box inside the widget.
void Map::drawTooltip(const Tree& tree, NodeId current) {
    // Coloured by type, the tooltip names what the item holds.
    TypeTally tally;
    const TypeTally* types = nullptr;
    // A hovered group is tallied over its segment; a single node is tallied as the node. Without
    // type colouring `types` stays null, and `tooltipLines` gets no tally.
    if (typesOf_ && !segmentTypes_.empty()) {
        if (hover_.group) {
            for (std::size_t i = 0; i < segments_.size(); ++i) {
                if (segmentIsHovered(segments_[i], hover_)) {
                    tally = segmentTally(tree, *typesOf_, current, segments_, i);
                    break;
                }
            }
        } else {
            tally = typesOf_->node(tree, hover_.node);
        }
        types = &tally;
    }
    std::vector<TooltipLine> lines = tooltipLines(tree, current, hover_, types);
    // Compared: how the item changed, under its size.
    const MapComparison* compared = changesOf_ ? owner_->mapComparison() : nullptr;
    // Needs at least two lines, because the change line goes in at index 2, under the name and the
    // size.
    if (compared && lines.size() >= 2) {
        ChangeMark mark;
        for (std::size_t i = 0; i < segments_.size() && i < segmentChanges_.size(); ++i) {
            if (segmentIsHovered(segments_[i], hover_)) {
                mark = segmentChanges_[i];
                break;
            }
        }
        // Falls back to the node's own mark only for a single node that no segment marked. A group
        // keeps the segment's mark or none.
        if (!hover_.group && mark.state == ChangeState::NotCompared && hover_.node < nodeCount(tree))
            mark = nodeChangeMark(*compared->comparison, tree, *compared->baseline, hover_.node);
        std::string text;
        if (mark.state == ChangeState::New) text = uiText(NewText);
        if (mark.state == ChangeState::Matched) {
            text = changeText(mark.before, mark.now, uiLanguage);
            const std::string date = shortDate(compared->time, uiLanguage);
            // An unknown baseline date leaves out the "since" part rather than ending the line
            // with a bare word.
            if (!date.empty()) text += std::string(" ") + uiText(SinceText) + " " + date;
        }
        if (!text.empty()) lines.insert(lines.begin() + 2, {text, TooltipLine::Style::Accent});
    }
    if (lines.empty()) return;
    constexpr int Pad = 10, MaxTextWidth = 460, LineHeight = 19, TitleSize = 13, TextSize = 12;
    // The name is shown whole: a long one is wrapped at character boundaries.
    std::vector<std::pair<std::string, TooltipLine::Style>> shown;
    int width = 0;
    for (const TooltipLine& line : lines) {
        fl_font(0, line.style == TooltipLine::Style::Title ? TitleSize : TextSize);
        std::string scratch;
        const char* text = drawableText(line.text.c_str(), scratch);
        for (const std::string& part : wrapText(text, MaxTextWidth, 8)) {
            // Each wrapped part is measured in its own style's font; the widest sets the box
            // width, plus one pixel.
            width = std::max(width, static_cast<int>(textWidth(part.c_str(), static_cast<int>(part.size()))) + 1);
            shown.emplace_back(part, line.style);
        }
    }
    // For three shown lines, H = 3 × 19 + 20 − 4 = 73.
    const int W = std::min(width, MaxTextWidth) + 2 * Pad;
    const int H = static_cast<int>(shown.size()) * LineHeight + 2 * Pad - 4;
    int tx = 0, ty = 0;
    // Keeps the box 4 pixels inside each edge of the widget.
    placeTooltip(pointerX_, pointerY_, W, H, x() + 4, y() + 4, lw() - 8, lh() - 8, tx, ty);
    fillRoundedBox(tx, ty, W, H, 8, palette.surface);
    strokeRoundedBox(tx, ty, W, H, 8, palette.darkTheme ? shadeColor(palette.border, 24) : palette.border);
    int ly = ty + Pad - 2;
    for (const auto& [text, style] : shown) {
        Fl_Color color = palette.text;
        if (style == TooltipLine::Style::Muted) color = palette.textMuted;
        if (style == TooltipLine::Style::Accent) color = palette.accent;
        drawTextClipped(text.c_str(), tx + Pad, ly, W - 2 * Pad, LineHeight,
                        style == TooltipLine::Style::Title ? TitleSize : TextSize, color);
        ly += LineHeight;
    }
}

// Writes two lines under the chart. The first is the centre's space note, a fixed text for the
// centre, or the path of what is hovered or chosen. The second is a volume summary for a mount
// point, a group's summary, or the node's details with marks added around them.
void Map::drawDetails(const Tree& tree, NodeId current) {
    const int X = x(), Y = y(), W = lw(), H = lh();
    // What the pointer highlights, else what stays chosen.
    const Hover shown = shownHover();
    // A hover with no node in the tree, such as a group over no single node, falls back to the
    // centre folder.
    const NodeId d = shown.node < nodeCount(tree) ? shown.node : current;
    const int rise = mapgeo::detailsLineRise(H);
    const NodeView node(tree, d);

    const SpaceExplanation* space = centreSpace();
    // The space note is shown only for the centre itself, not for a group hovered over it.
    if (!shown.group && d == current && space) {
        const std::string line = std::string(uiText(NotInFilesText)) + " " + formatSize(notInFiles(*space), uiLanguage) +
                                 ": " + spaceDetailsText(*space);
        drawTextClipped(line.c_str(), X + 24, Y + H - rise, W - 48, 25, 13, palette.textMuted);
    } else if (!shown.group && d == current) {
        drawTextClipped(uiText(45), X + 24, Y + H - rise, W - 48, 25, 13, palette.textMuted);
    } else {
        const std::string path = nodePath(tree, d).string();
        drawTextClipped(path.c_str(), X + 24, Y + H - rise, W - 48, 25, 13, palette.text);
    }

    // Tested before the group case, so a mount point shows its volume even when its node comes
    // with a group hover.
    if (mountedVolume(tree, node)) {
        drawTextClipped(detailsText(tree, d).c_str(), X + 24, Y + H - rise + 27, W - 48, 22, 12, palette.accent);
    } else if (shown.group) {
        const std::string line = groupDetailsText(shown.groupCount, shown.groupSize);
        drawTextClipped(line.c_str(), X + 24, Y + H - rise + 27, W - 48, 22, 12, palette.accent);
    } else {
        // The marks are added in order: the admin mark and the removed part go at the end. The
        // change, the kinds and the not-read mark each go in front of what is there. The line ends
        // up as [not read · ][kinds · ][change · ]details[ · admin][ · removed …].
        std::string line = detailsText(tree, d);
        if (owner_->mapReadAsAdministrator(d)) line += std::string(" · ") + uiText(ReadAsAdminText);
        if (const MapComparison* compared = changesOf_ ? owner_->mapComparison() : nullptr) {
            // The change, and for a folder what it lost outright.
            const ChangeMark mark = nodeChangeMark(*compared->comparison, tree, *compared->baseline, d);
            if (mark.state == ChangeState::Matched) line = changeText(mark.before, mark.now, uiLanguage) + " · " + line;
            if (mark.state == ChangeState::New) line = std::string(uiText(NewText)) + " · " + line;
            const RemovedTally gone = removedTally(*compared->comparison, d);
            if (gone.items > 0) {
                line += std::string(" · ") + uiText(RemovedSinceText) + " " + shortDate(compared->time, uiLanguage) +
                        ": " + countText(gone.items, CountNoun::Items, uiLanguage) + " · " +
                        formatSize(gone.bytes(tree.sizeMode), uiLanguage);
            }
        }
        if (typesOf_) {
            // A file names its category; a folder the largest ones it holds.
            const TypeTally tally = typesOf_->node(tree, d);
            // A folder lists up to three of its largest categories by share; a file names the
            // category its name gives.
            const std::string kinds = isFolder(tree, d) ? typeSharesText(tally, tree.sizeMode, 3)
                                                        : fileCategoryName(fileCategory(node.name()), uiLanguage);
            if (!kinds.empty()) line = kinds + " · " + line;
            // The shares are of the files read; say that more lie unread.
            if (isFolder(tree, d) && totalNotFinal(tree, d)) line = uiText(TypesNotReadText) + (" · " + line);
        }
        drawTextLeft(line.c_str(), X + 24, Y + H - rise + 27, W - 48, 22, 12, palette.accent);
    }
}

}  // namespace dunmere
