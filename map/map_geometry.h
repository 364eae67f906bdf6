#pragma once
// Where the parts of the map widget sit, in logical pixels from its edges:
// the chart panel on the left, the contents card on the right (the live
// preview puts its list of branches in the same place), the card's rows and
// scrollbar. Drawing, hit tests and the keyboard's menu all read them from
// here, so that a row drawn and a row hit are the same rectangle.

#include <algorithm>

namespace dunmere::mapgeo {

// ---- the contents card ----------------------------------------------------------

// The card takes this much of the widget's right side; the chart has the rest
// (chartRight = right edge - CardSpan).
inline constexpr int CardSpan = 330;
// The card's box: inset from chartRight and from the widget's top, its width
// and corner radius. Its height is the widget's less CardBottomGap.
inline constexpr int CardInset = 10;
inline constexpr int CardWidth = 310;
inline constexpr int CardRadius = 12;
inline constexpr int CardBottomGap = 102;
// The band under chart and card that holds the two details lines: it hits nothing.
inline constexpr int DetailsBand = 96;
// Left edge of the card's titles and notes, and of the row's colour dot (from chartRight).
inline constexpr int CardTextX = 24;
// The "scroll for more" hint's top, above the card's bottom edge.
inline constexpr int ListHintRise = 31;

// ---- the list of rows in the card ---------------------------------------------------

// First row's top, from the widget's top.
inline constexpr int ListTop = 88;
inline constexpr int RowHeight = 62;
// Height of the widget that holds no rows (titles above, hint and details
// below): rows = (h - ListReserve) / RowHeight.
inline constexpr int ListReserve = 234;

// Inside a row (x from chartRight, y from the row's top): the hover box, the
// colour dot, the name, the second line (size on the left, share on the
// right) and the share bar under them.
inline constexpr int RowHoverX = 16, RowHoverWidth = 296, RowHoverHeight = 57, RowHoverRadius = 8;
inline constexpr int RowDotY = 8, RowDotSize = 8;
inline constexpr int RowTextX = 41;
inline constexpr int RowTextWidth = 259;  // the second line and the share bar
inline constexpr int RowNameWidth = 245, RowNameHeight = 26;
inline constexpr int RowLineY = 26, RowLineHeight = 20;
inline constexpr int RowSizeWidth = 203;
inline constexpr int RowPercentX = 249, RowPercentWidth = 51;
inline constexpr int RowBarY = 50, RowBarHeight = 4, RowBarMinWidth = 4;

// ---- the list's scrollbar ---------------------------------------------------------------

// Track column (from chartRight) and width; the track is as tall as the rows
// less ScrollbarGap, the thumb never shorter than ScrollbarMinThumb.
inline constexpr int ScrollbarX = 313, ScrollbarWidth = 4;
inline constexpr int ScrollbarGap = 5;
inline constexpr int ScrollbarMinThumb = 20;
// Columns (from chartRight) where a press takes the scrollbar: wider than the
// track, out to the card's edge, so that it is easy to hit.
inline constexpr int ScrollbarHitLeft = 309, ScrollbarHitRight = 320;

// ---- the card in a narrow map ----------------------------------------------------
// The figures above are the card at its full width. In a narrow window the
// rings need the room more than the names do: below NarrowFrom the card gives
// up a pixel for each pixel the map lacks, down to MinCardSpan, where a row
// still shows about 25 characters of a name.
inline constexpr int NarrowFrom = 990;
inline constexpr int MinCardSpan = 270;

struct Card {
    int span = CardSpan;  // of the widget's right side: chartRight = right edge - span
    int width = CardWidth;
    int hoverWidth = RowHoverWidth;
    int textWidth = RowTextWidth;
    int nameWidth = RowNameWidth;
    int sizeWidth = RowSizeWidth;
    int percentX = RowPercentX;
    int scrollbarX = ScrollbarX;
    int scrollbarHitLeft = ScrollbarHitLeft, scrollbarHitRight = ScrollbarHitRight;
};

// The card of a map widget `widgetWidth` pixels wide.
inline Card cardFor(int widgetWidth) {
    const int cut = std::clamp(NarrowFrom - widgetWidth, 0, CardSpan - MinCardSpan);
    Card c;
    c.span -= cut;
    c.width -= cut;
    c.hoverWidth -= cut;
    c.textWidth -= cut;
    c.nameWidth -= cut;
    c.sizeWidth -= cut;
    c.percentX -= cut;
    c.scrollbarX -= cut;
    c.scrollbarHitLeft -= cut;
    c.scrollbarHitRight -= cut;
    return c;
}

// ---- the chart ------------------------------------------------------------------------

// The panel behind the rings: inset from the widget's left edge and from
// chartRight, its top, the height left under it, its corner radius.
inline constexpr int ChartPanelInset = 14;
inline constexpr int ChartPanelTop = 74;
inline constexpr int ChartPanelBottomGap = 166;
inline constexpr int ChartPanelRadius = 16;
// The area the rings fit in: its top, the height left under it (legend and
// details) and the horizontal margin the diameter leaves in the chart.
inline constexpr int RingsTop = 98;
inline constexpr int RingsBottomGap = 168;
inline constexpr int RingsSideMargin = 64;

// Labels beside the rings: the name's and the size's font sizes, one line's height.
inline constexpr int LabelNameSize = 12, LabelSizeSize = 11, LabelLineHeight = 15;

// ---- a short map (a small window) ----------------------------------------------------
// Below CompactHeight the rings get the room the parts around them take at
// larger sizes: the capacity legend under them goes (the ring itself and the
// centre say what it says), the details lines move down into the empty foot
// of their band, and the rings start right under the header.
inline constexpr int CompactHeight = 560;
inline constexpr int CompactRingsTop = 80;
inline constexpr int CompactRingsBottomGap = 76;
inline constexpr int CompactChartPanelBottomGap = 140;
inline constexpr int CompactDetailsDrop = 26;
inline bool compactMap(int h) { return h < CompactHeight; }
// The band under chart and card that holds the details lines, for a widget height.
inline int detailsBand(int h) { return compactMap(h) ? DetailsBand - CompactDetailsDrop : DetailsBand; }
// The top of the first details line, from the widget's bottom edge.
inline int detailsLineRise(int h) { return compactMap(h) ? 91 - CompactDetailsDrop : 91; }

}  // namespace dunmere::mapgeo
