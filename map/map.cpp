// The ring map widget: frame, welcome state, the finished map with its image
// cache, and the mouse handling.
#include "map/map.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "text/texts.h"
#include "map/fl_compat.h"
#include "map/palette.h"
#include "platform/volume_text.h"

namespace dunmere {

namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;
constexpr int FinishedPixelCap = 1024;
constexpr int FinishedSupersample = 5;

// Re-rasters, into the cached pixels, only the rows of the sectors whose
// highlight changed between two hover states. False when that cannot be done
// and the whole image has to be rendered.
bool rerenderHoverRows(std::vector<std::uint8_t>& pixels, int size, const std::vector<Band>& bands,
                       const std::vector<Segment>& segments, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                       int supersample, NodeId oldNode, bool oldGroup, std::uint64_t oldSize,
                       std::uint64_t oldCount, NodeId newNode, bool newGroup, std::uint64_t newSize,
                       std::uint64_t newCount) {
    if (pixels.size() != static_cast<std::size_t>(size) * size * 3 || bands.size() < segments.size()) return false;
    const double centre = size / 2.0;
    // ringBands emits one band per segment, in segment order.
    std::vector<RowRange> ranges;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (segmentIsHovered(s, oldNode, oldGroup, oldSize, oldCount) ||
            segmentIsHovered(s, newNode, newGroup, newSize, newCount)) {
            const RowRange range = bandRowRange(size, centre, bands[i], supersample);
            if (range.first < range.last) ranges.push_back(range);
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const RowRange& a, const RowRange& c) { return a.first < c.first; });
    for (std::size_t i = 0; i < ranges.size();) {
        RowRange merged = ranges[i++];
        while (i < ranges.size() && ranges[i].first <= merged.last) {
            merged.last = std::max(merged.last, ranges[i++].last);
        }
        rasterizeRingsRows(size, centre, r, g, b, bands, supersample, merged.first, merged.last, pixels);
    }
    return true;
}

}  // namespace

// ---- shared helpers -----------------------------------------------------------

namespace mapdetail {

std::uint64_t fnvStep(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ULL; }

std::uint64_t paletteSignature(Fl_Color panel) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (Fl_Color c : {panel, palette.background, palette.surface, palette.surfaceAlt, palette.border,
                       palette.capacityUsed, palette.capacityFree, palette.grouped}) {
        h = fnvStep(h, c);
    }
    return fnvStep(h, palette.darkTheme ? 1 : 0);
}

void colorBytes(Fl_Color c, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    unsigned char rr = 0, gg = 0, bb = 0;
    Fl::get_color(c, rr, gg, bb);
    r = rr;
    g = gg;
    b = bb;
}

Band band(double inner, double outer, double start, double end, Fl_Color c) {
    // A tree whose sizes do not add up (a child larger than its folder, counts
    // near 2^64) gives angles far past a full turn; nothing of them shows, and
    // the rasterizer must not spend its time on them. An empty band stays in
    // place so that bands keep their segment's index.
    if (!(start >= 0.0)) start = 0.0;
    if (!(end <= TwoPi)) end = TwoPi;
    start = std::min(start, TwoPi);
    end = std::max(end, start);
    Band b;
    b.innerRadius = inner;
    b.outerRadius = outer;
    b.startAngle = start;
    b.endAngle = end;
    colorBytes(c, b.red, b.green, b.blue);
    return b;
}

Fl_RGB_Image* makeImage(std::vector<std::uint8_t>& pixels, int pixelSize, int logicalSize) {
    auto* image = new Fl_RGB_Image(pixels.data(), pixelSize, pixelSize, 3);
    if (pixelSize != logicalSize) {
#if FL_MAJOR_VERSION > 1 || (FL_MAJOR_VERSION == 1 && FL_MINOR_VERSION >= 4)
        flcompat::scaleImage(image, logicalSize, logicalSize);
#else
        // FLTK 1.3 draws images at their pixel size: resample to the logical
        // size so the picture still lines up with the hit tests.
        const Fl_RGB_Scaling previous = Fl_Image::RGB_scaling();
        Fl_Image::RGB_scaling(FL_RGB_SCALING_BILINEAR);
        Fl_Image* copy = image->copy(logicalSize, logicalSize);
        Fl_Image::RGB_scaling(previous);
        delete image;
        image = static_cast<Fl_RGB_Image*>(copy);
#endif
    }
    return image;
}

float windowScale(const Fl_Widget* widget) {
    const Fl_Window* window = widget->window();
    return flcompat::screenScale(window);
}

}  // namespace mapdetail

using namespace mapdetail;

RingGeometry ringGeometry(int x, int y, int w, int h, bool preview) {
    RingGeometry g;
    const int chartRight = x + w - 330;
    const double top = y + 98;
    const double bottom = y + h - 168;
    g.cx = (x + chartRight) / 2.0;
    g.cy = (top + bottom) / 2.0;
    g.radius = std::min((chartRight - x - 64) / 2.0, (bottom - top) / 2.0);
    if (g.radius <= 90.0) {
        g.radius = 90.0;
        g.centerRadius = preview ? 72.0 : 68.0;
    } else {
        g.centerRadius = preview ? std::max(72.0, 0.43 * g.radius) : std::max(68.0, 0.3 * g.radius);
    }
    g.size = static_cast<int>(std::ceil(2.0 * g.radius)) + 4;
    g.half = g.size / 2.0;
    g.ox = static_cast<int>(std::lround(g.cx - g.half));
    g.oy = static_cast<int>(std::lround(g.cy - g.half));
    g.centerX = g.ox + g.half;
    g.centerY = g.oy + g.half;
    return g;
}

int ringPixelSize(int size, double scale, int cap) {
    const int pixels = scale > 1.0 ? static_cast<int>(std::ceil(size * scale)) : size;
    return std::clamp(pixels, 1, cap);
}

int mapListRows(int h) { return h - 234 >= 62 ? (h - 234) / 62 : 0; }

int clampListOffset(int offset, std::size_t count, int rows) {
    const long long spare = static_cast<long long>(count) - rows;
    if (spare < 1) return 0;
    return static_cast<int>(std::clamp<long long>(offset, 0, spare));
}

Fl_Color chartPanelColor(int transparency) {
    const int t = std::clamp(transparency, 0, 100);
    return mixColor(palette.surfaceAlt, palette.background, 1.0 - t / 100.0);
}

Fl_Color chartOutlineColor() { return mixColor(palette.border, palette.background, 0.62); }

bool isVolumeRoot(const Tree& tree, NodeId folder) {
    if (!tree.volume.capacityKnown || tree.volume.root.empty()) return false;
    // A trailing separator must not make "/home/" and "/home" different folders.
    auto canonical = [](std::filesystem::path p) {
        p = p.lexically_normal();
        if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
        return p;
    };
    return canonical(nodePath(tree, folder)) == canonical(std::filesystem::path(tree.volume.root));
}

Fl_Color segmentColor(const Segment& s) {
    if (s.grouped) return palette.grouped;
    return fl_color_average(seriesColor(s.colorIndex), palette.background, std::max(0.48, 1.0 - 0.075 * s.level));
}

bool segmentIsHovered(const Segment& s, NodeId hovered, bool hoveredGroup, std::uint64_t groupSize,
                      std::uint64_t groupCount) {
    if (hovered == NoNode || s.node != hovered) return false;
    if (!hoveredGroup) return !s.grouped;
    return s.grouped && s.size == groupSize && s.count == groupCount;
}

void addCapacityBands(std::vector<Band>& bands, const VolumeInfo& v, double cr, double f) {
    const double inner = (cr - 15.0) * f, outer = (cr - 5.0) * f;
    bands.push_back(band(inner, outer, 0.0, TwoPi, v.capacityKnown ? palette.capacityUsed : palette.border));
    if (v.capacityKnown && v.totalBytes != 0) {
        const double total = static_cast<double>(v.totalBytes);
        double a = 0.0;
        if (v.freeToUser < v.totalFree) {
            a = static_cast<double>(v.totalFree - v.freeToUser) * TwoPi / total;
            bands.push_back(band(inner, outer, 0.0, a, seriesColor(2)));
        }
        if (v.freeToUser != 0) {
            bands.push_back(band(inner, outer, a, static_cast<double>(v.totalFree) * TwoPi / total,
                                 palette.capacityFree));
        }
    }
    bands.push_back(band(0.0, (cr - 15.0) * f, 0.0, TwoPi, palette.surface));
}

std::vector<Band> ringBands(const std::vector<Segment>& segments, const VolumeInfo& volume, double cr,
                            double rw, double f, NodeId hovered, bool hoveredGroup, std::uint64_t groupSize,
                            std::uint64_t groupCount) {
    std::vector<Band> bands;
    bands.reserve(segments.size() + 4);
    for (const Segment& s : segments) {
        Fl_Color c = segmentColor(s);
        if (segmentIsHovered(s, hovered, hoveredGroup, groupSize, groupCount)) c = shadeColor(c, 26);
        const double g = std::min(0.08 * (s.end - s.start), 0.0045);
        bands.push_back(band((s.level * rw + cr + 0.45) * f, ((s.level + 1) * rw + cr - 0.45) * f, s.start + g,
                             s.end - g, c));
    }
    addCapacityBands(bands, volume, cr, f);
    return bands;
}

// ---- hit tests --------------------------------------------------------------------

const Segment* segmentAt(const std::vector<Segment>& segments, double r, double theta, double centreRadius,
                         double ringWidth) {
    if (r < centreRadius || ringWidth <= 0.0) return nullptr;
    const double a = std::fmod(theta + TwoPi, TwoPi);
    const int ring = static_cast<int>((r - centreRadius) / ringWidth);
    for (const Segment& s : segments) {
        if (s.level == ring && s.start <= a && a < s.end) return &s;
    }
    return nullptr;
}

NodeId nodeAtPolar(const std::vector<Segment>& segments, double r, double theta, double centreRadius,
                   double ringWidth) {
    const Segment* s = segmentAt(segments, r, theta, centreRadius, ringWidth);
    return s ? s->node : NoNode;
}

// ---- widget -------------------------------------------------------------------------

Map::Map(int x, int y, int w, int h, MapOwner* mapOwner) : Fl_Widget(x, y, w, h, nullptr), owner(mapOwner) {
    chartRight = x + w - 330;
}

Map::~Map() {
    Fl::remove_timeout(tooltipTimeout, this);
    delete ringImage;
    delete previewImage;
}

void Map::resetView() {
    delete ringImage;
    ringImage = nullptr;
    ringPixels.clear();
    ringPixels.shrink_to_fit();
    delete previewImage;
    previewImage = nullptr;
    previewPixels.clear();
    previewPixels.shrink_to_fit();
    cacheTree = nullptr;
    cacheRoot = NoNode;
    cacheSizeMode = SizeMode::Disk;
    cacheHovered = NoNode;
    cacheGroup = false;
    cacheGroupSize = cacheGroupCount = 0;
    cacheDepth = cachePixels = 0;
    cacheRadius = cacheFactor = 0.0;
    cachePanel = 0;
    cachePalette = 0;
    cacheCenterRadius = cacheRingWidth = 0.0;
    previewHash = 0;
    previewWeights.clear();
    segments.clear();
    layoutTree = nullptr;
    hoveredNode = NoNode;
    hoveredGroup = false;
    hoveredGroupSize = hoveredGroupCount = 0;
    listOffset = 0;
    selectedRow = -1;
    scrollDragging = false;
    Fl::remove_timeout(tooltipTimeout, this);
    tooltipShown = false;
}

void Map::treeReplaced(const std::function<NodeId(NodeId)>& remap) {
    const NodeId hovered = hoveredGroup ? NoNode : hoveredNode;
    const int offset = listOffset;
    const int row = selectedRow;
    resetView();
    listOffset = offset;  // clamped to the new list when drawn
    if (hovered != NoNode) {
        hoveredNode = remap(hovered);
        if (row >= 0 && hoveredNode != NoNode && owner && owner->mapTree()) {
            const ChildRange rows = nodeChildren(*owner->mapTree(), owner->mapCenter());
            const auto at = std::find(rows.begin(), rows.end(), hoveredNode);
            if (at != rows.end()) selectedRow = static_cast<int>(at - rows.begin());
        }
    }
}

void Map::drawRescanHatch(double R, NodeId folder, NodeId rescanned) {
    const Fl_Color color = fl_color_average(palette.accent, chartPanelColor(owner->mapTransparency()), 0.7f);
    const double phase = owner->mapScanPulse() * 0.018;
    // drawHatch draws a bounded number of lines a call, so wide arcs go in pieces.
    const auto hatch = [&](double r0, double a0, double a1) {
        for (double a = a0; a < a1; a += 2.5) drawHatch(centerX, centerY, r0, R - 3, a, std::min(a + 2.5, a1), color, phase);
    };
    if (rescanned == folder) {
        hatch(centerRadius + 3, 0.0, 2.0 * std::numbers::pi);
        return;
    }
    for (const Segment& s : segments) {
        if (s.grouped || s.node != rescanned) continue;
        // The folder's own ring and every ring outside it within its angle: its contents.
        hatch(centerRadius + s.level * ringWidth + 3, s.start, s.end);
    }
}

void Map::draw() {
    fl_push_clip(x(), y(), w(), h());
    fl_color(palette.background);
    fl_rectf(x(), y(), w(), h());

    chartRight = x() + w() - 330;
    const Fl_Color panel = chartPanelColor(owner ? owner->mapTransparency() : 0);
    const Fl_Color outline = chartOutlineColor();

    fl_color(palette.border);
    fl_line(x() + 24, y(), x() + w() - 24, y());

    if (h() - 102 > 0) fillRoundedBox(chartRight + 10, y() + 10, 310, h() - 102, 12, palette.surface);
    if (Fl::focus() == this) drawFocusRing();

    const int pw = chartRight - x() - 28, ph = h() - 166;
    if (pw > 0 && ph > 0) fillRoundedBox(x() + 14, y() + 74, pw, ph, 16, panel);
    if (pw > 1 && ph > 1) strokeRoundedBox(x() + 14, y() + 74, pw, ph, 16, outline);

    if (owner && owner->mapScanning() && owner->mapTree() && owner->mapRescanning() != NoNode) {
        drawFinished();
    } else if (owner && owner->mapScanning()) {
        drawPreview();
    } else if (!owner || !owner->mapTree()) {
        drawWelcome();
    } else {
        drawFinished();
    }
    fl_pop_clip();
}

void Map::drawWelcome() {
    const int X = x(), Y = y();
    drawTextBox(uiText(28), X + 50, Y + 120, chartRight - X - 100, 50, 25, palette.text, 0);
    drawTextBox(uiText(29), X + 50, Y + 180, chartRight - X - 100, 30, 15, palette.textMuted, 0);
    drawTextLeft("Dunmere", chartRight + 24, Y + 26, 280, 30, 22, palette.accent);
    drawTextLeft(uiText(30), chartRight + 24, Y + 70, 280, 26, 14, palette.text);
    drawTextBox(uiText(31), chartRight + 24, Y + 112, 280, 170, 14, palette.textMuted, FL_ALIGN_TOP | FL_ALIGN_LEFT);
}

void Map::renderRings(const Tree& tree, int size, int pixels, double factor, int depth, double radius,
                      Fl_Color panel, std::uint64_t signature) {
    const std::vector<Band> bands = ringBands(segments, tree.volume, centerRadius, ringWidth, factor, hoveredNode,
                                              hoveredGroup, hoveredGroupSize, hoveredGroupCount);
    std::uint8_t r = 0, g = 0, b = 0;
    colorBytes(panel, r, g, b);

    // Only the hover moved: the picture differs from the cached one just in the
    // sectors that lost and gained the highlight, so re-raster their rows alone.
    const bool hoverOnly = ringImage && !ringPixels.empty() && cacheTree == &tree &&
                           cacheRoot == owner->mapCenter() && cacheSizeMode == tree.sizeMode &&
                           cacheDepth == depth && cachePixels == pixels && cacheRadius == radius &&
                           cacheFactor == factor && cachePanel == panel && cachePalette == signature &&
                           cacheCenterRadius == centerRadius && cacheRingWidth == ringWidth;
    bool done = false;
    if (hoverOnly) {
        done = rerenderHoverRows(ringPixels, pixels, bands, segments, r, g, b, FinishedSupersample,
                                 cacheHovered, cacheGroup, cacheGroupSize, cacheGroupCount, hoveredNode,
                                 hoveredGroup, hoveredGroupSize, hoveredGroupCount);
        if (done) ++ringRowRenders;
    }
    delete ringImage;
    ringImage = nullptr;
    if (!done) {
        ringPixels = rasterizeRings(pixels, pixels / 2.0, r, g, b, bands, FinishedSupersample);
        ++ringRenders;
    }
    ringImage = makeImage(ringPixels, pixels, size);

    cacheTree = &tree;
    cacheRoot = owner->mapCenter();
    cacheSizeMode = tree.sizeMode;
    cacheHovered = hoveredNode;
    cacheGroup = hoveredGroup;
    cacheGroupSize = hoveredGroupSize;
    cacheGroupCount = hoveredGroupCount;
    cacheDepth = depth;
    cachePixels = pixels;
    cacheRadius = radius;
    cacheFactor = factor;
    cachePanel = panel;
    cachePalette = signature;
    cacheCenterRadius = centerRadius;
    cacheRingWidth = ringWidth;
}

void Map::drawHeader(const char* title, const char* subtitle) {
    const int X = x(), Y = y();
    drawTextClipped(title, X + 24, Y + 14, chartRight - X - 48, 28, 14, palette.text);
    drawTextClipped(subtitle, X + 24, Y + 45, chartRight - X - 48, 24, 12, palette.accent);
}

void Map::drawFinished() {
    const Tree& tree = *owner->mapTree();
    const int X = x(), Y = y(), W = w(), H = h();
    const NodeId current = owner->mapCenter();
    if ((nodeCount(tree) == 0) || current >= nodeCount(tree)) return;
    const NodeView folder(tree, current);

    // Header.
    const std::string subtitle = owner->mapHeaderSubtitle();
    drawHeader(nodePath(tree, current).string().c_str(),
               subtitle.empty() ? volumeSummary(tree.volume).c_str() : subtitle.c_str());
    const std::string note = owner->mapHeaderNote();
    if (!note.empty()) drawTextClipped(note.c_str(), X + 30, Y + 77, chartRight - X - 60, 20, 11, palette.textMuted);

    // Geometry and layout.
    const RingGeometry geo = ringGeometry(X, Y, W, H, false);
    const double R = geo.radius;
    centerRadius = geo.centerRadius;
    const int mode = std::clamp(owner->mapDetailMode(), 0, DetailModeCount - 1);
    const int depth = DetailDepth[mode];
    // layout has no state, so its result stays valid while its inputs do; a
    // folder with a million files directly inside costs ~15 ms to lay out,
    // which a hover redraw cannot afford.
    const double minSweep = DetailMinArc[mode] / R;
    if (layoutTree != &tree || layoutRoot != current || layoutSizeMode != tree.sizeMode || layoutDepth != depth ||
        layoutMinSweep != minSweep) {
        // A grouped sector is known by its bytes, which a measure switch changes.
        if (layoutTree == &tree && layoutSizeMode != tree.sizeMode && hoveredGroup) {
            hoveredNode = NoNode;
            hoveredGroup = false;
            hoveredGroupSize = hoveredGroupCount = 0;
        }
        segments = layout(tree, current, depth, minSweep);
        layoutTree = &tree;
        layoutRoot = current;
        layoutSizeMode = tree.sizeMode;
        layoutDepth = depth;
        layoutMinSweep = minSweep;
    }
    int levels = 1;
    for (const Segment& s : segments) levels = std::max(levels, s.level + 1);
    ringWidth = (R - centerRadius) / levels;

    centerX = geo.centerX;
    centerY = geo.centerY;
    const int pixels = ringPixelSize(geo.size, windowScale(this), FinishedPixelCap);
    const double factor = static_cast<double>(pixels) / geo.size;

    // Image cache.
    const Fl_Color panel = chartPanelColor(owner->mapTransparency());
    const std::uint64_t signature = paletteSignature(panel);
    bool stale = !ringImage || cacheTree != &tree || cacheRoot != current || cacheSizeMode != tree.sizeMode ||
                 cacheHovered != hoveredNode || cacheGroup != hoveredGroup;
    if (!stale && hoveredGroup) stale = cacheGroupSize != hoveredGroupSize || cacheGroupCount != hoveredGroupCount;
    if (!stale) {
        stale = cacheDepth != depth || cachePixels != pixels || cacheRadius != R || cacheFactor != factor ||
                cachePanel != panel || cachePalette != signature;
    }
    if (stale) renderRings(tree, geo.size, pixels, factor, depth, R, panel, signature);
    if (ringImage) ringImage->draw(geo.ox, geo.oy);

    // Centre texts.
    std::uint64_t value = folder.size();
    const char* label = uiText(33);
    if (tree.volume.capacityKnown && isVolumeRoot(tree, current)) {
        value = tree.volume.totalBytes;
        label = uiText(32);
    }
    const std::string big = formatSize(value, uiLanguage);
    const int cxText = static_cast<int>(centerX - centerRadius);
    drawTextBox(big.c_str(), cxText + 14, static_cast<int>(centerY - 26), static_cast<int>(2 * centerRadius - 28), 32,
                18, palette.text, 0);
    drawTextBox(label, cxText + 10, static_cast<int>(centerY + 6), static_cast<int>(2 * centerRadius - 20), 21, 11,
                palette.textMuted, 0);

    if (owner->mapScanning() && owner->mapRescanning() != NoNode)
        drawRescanHatch(R, current, owner->mapRescanning());
    drawLegend(tree, current);
    drawContents(tree, current);
    drawDetails(tree, current);
    if (tooltipShown && hoveredNode != NoNode) drawTooltip(tree, current);
}

void Map::drawLegend(const Tree& tree, NodeId current) {
    const int Y = y(), H = h();
    const bool dark = palette.darkTheme;
    const Fl_Color text = dark ? 0xe8eef300 : 0x2a374400;
    const Fl_Color border = dark ? 0x2f3a4500 : 0xb8c7d600;
    const Fl_Color fill = dark ? 0x11161c00 : 0xe6ecf300;
    const Fl_Color muted = dark ? 0x9aa9b500 : 0x56677800;

    const int lx = static_cast<int>(std::lround(centerX - 215));
    const int ly = Y + H - 158;
    fillRoundedBox(lx, ly, 430, 52, 11, fill);
    strokeRoundedBox(lx, ly, 430, 52, 11, border);

    if (!tree.volume.capacityKnown) {
        drawTextBox(uiText(37), lx + 18, Y + H - 154, 394, 21, 11, muted, 0);
    } else {
        const int dy = Y + H - 148;
        fl_color(palette.capacityUsed);
        fl_pie(lx + 52, dy, 8, 8, 0, 360);
        drawTextLeft(uiText(34), lx + 64, Y + H - 154, 64, 21, 11, muted);
        fl_color(palette.capacityFree);
        fl_pie(lx + 144, dy, 8, 8, 0, 360);
        if (!dark) {
            // White on the light card needs an edge to be seen.
            fl_color(0x97a9bb00);
            fl_arc(lx + 144, dy, 8, 8, 0, 360);
        }
        drawTextLeft(uiText(35), lx + 156, Y + H - 154, 76, 21, 11, muted);
        fl_color(seriesColor(2));
        fl_pie(lx + 254, dy, 8, 8, 0, 360);
        drawTextLeft(uiText(36), lx + 266, Y + H - 154, 122, 21, 11, muted);
    }
    const std::string second = std::string(uiText(38)) + formatSize(nodeSize(tree, current), uiLanguage) + " · " +
                               uiText(39);
    drawTextBox(second.c_str(), lx + 18, Y + H - 131, 394, 20, 11, text, 0);
}

// ---- interaction ------------------------------------------------------------------------

namespace {
// The pointer must rest this long on an item before its tooltip shows.
constexpr double TooltipDelay = 0.4;
constexpr int ScrollbarHitLeft = 309, ScrollbarHitRight = 320;  // from chartRight
}  // namespace

ListScrollbar mapListScrollbar(int chartRight, int listTop, int listRows, int listOffset, std::size_t count) {
    ListScrollbar bar;
    if (listRows <= 0 || count <= static_cast<std::size_t>(listRows)) return bar;
    bar.visible = true;
    bar.x = chartRight + 313;
    bar.w = 4;
    bar.y = listTop;
    bar.h = std::max(1, listRows * 62 - 5);
    const double rows = listRows, n = static_cast<double>(count);
    bar.thumbH = std::clamp(static_cast<int>(bar.h * rows / n), std::min(20, bar.h), bar.h);
    const double spare = n - rows;
    const double offset = std::clamp(static_cast<double>(listOffset), 0.0, spare);
    bar.thumbY = bar.y + static_cast<int>(std::lround((bar.h - bar.thumbH) * offset / spare));
    return bar;
}

int mapListOffsetForThumb(const ListScrollbar& bar, int thumbTop, int listRows, std::size_t count) {
    if (!bar.visible || count <= static_cast<std::size_t>(std::max(listRows, 0))) return 0;
    const double spare = static_cast<double>(count) - listRows;
    const int travel = bar.h - bar.thumbH;
    if (travel <= 0) return 0;
    const double t = std::clamp(static_cast<double>(thumbTop - bar.y) / travel, 0.0, 1.0);
    return static_cast<int>(std::lround(t * spare));
}

int mapOffsetShowing(int offset, long long row, int listRows) {
    if (listRows <= 0 || row < 0) return offset;
    if (row < offset) return static_cast<int>(row);
    if (row >= static_cast<long long>(offset) + listRows) return static_cast<int>(row - listRows + 1);
    return offset;
}

NodeId Map::nodeAt(int px, int py) const {
    const Tree* shown = owner ? owner->mapTree() : nullptr;
    if (!shown) return NoNode;
    if (py < y() || py >= y() + h() - 96) return NoNode;
    const Tree& tree = *shown;
    if (px < chartRight) {
        const double dx = px - centerX, dy = py - centerY;
        return nodeAtPolar(segments, std::hypot(dx, dy), std::atan2(dx, -dy), centerRadius, ringWidth);
    }
    if (py < listTop) return NoNode;
    const int row = (py - listTop) / 62;
    if (row >= listRows) return NoNode;
    const long long i = static_cast<long long>(row) + listOffset;
    const NodeId current = owner->mapCenter();
    if (current >= nodeCount(tree)) return NoNode;
    const auto& children = nodeChildren(tree, current);
    if (i < 0 || static_cast<std::size_t>(i) >= children.size()) return NoNode;
    return children[static_cast<std::size_t>(i)];
}

Map::Hit Map::hitAt(int px, int py) const {
    Hit hit;
    hit.node = nodeAt(px, py);
    if (px >= chartRight || hit.node == NoNode) return hit;
    const double dx = px - centerX, dy = py - centerY;
    const Segment* s = segmentAt(segments, std::hypot(dx, dy), std::atan2(dx, -dy), centerRadius, ringWidth);
    if (s && s->grouped) {
        hit.group = true;
        hit.groupSize = s->size;
        hit.groupCount = s->count;
    }
    return hit;
}

NodeId Map::selectedNode() const {
    const Tree* shown = owner ? owner->mapTree() : nullptr;
    if (!shown || hoveredGroup || hoveredNode >= nodeCount(*shown)) return NoNode;
    const NodeId current = owner->mapCenter();
    if (current >= nodeCount(*shown) || hoveredNode == current) return NoNode;
    return nodeParent(*shown, hoveredNode) == current ? hoveredNode : NoNode;
}

void Map::reveal(NodeId node, int firstRow) {
    hideTooltip();
    hoveredNode = node;
    hoveredGroup = false;
    hoveredGroupSize = hoveredGroupCount = 0;
    selectedRow = -1;  // found again by search on the next key
    const Tree* shown = owner ? owner->mapTree() : nullptr;
    const NodeId current = owner ? owner->mapCenter() : NoNode;
    const std::size_t n = shown && current < nodeCount(*shown) ? nodeChildren(*shown, current).size() : 0;
    // listRows is known only after a draw; clamp to the rows then, and here to the count.
    const long long last = std::max<long long>(0, static_cast<long long>(n) - 1);
    listOffset = static_cast<int>(std::clamp<long long>(firstRow, 0, last));
    redraw();
}

void Map::setHover(NodeId node, bool group, std::uint64_t groupSize, std::uint64_t groupCount) {
    if (node == hoveredNode && group == hoveredGroup &&
        (!group || (groupSize == hoveredGroupSize && groupCount == hoveredGroupCount))) {
        return;  // same item: nothing to redraw
    }
    hoveredNode = node;
    hoveredGroup = group;
    hoveredGroupSize = groupSize;
    hoveredGroupCount = groupCount;
    // A tooltip belongs to the item it was shown for; the redraw below removes it.
    tooltipShown = false;
    redraw();
}

void Map::tooltipTimeout(void* data) {
    auto* map = static_cast<Map*>(data);
    const Tree* shown = map->owner ? map->owner->mapTree() : nullptr;
    if (!shown || map->hoveredNode == NoNode || map->tooltipShown) return;
    // Only when the pointer still rests where the hover was found.
    if (map->hitAt(map->pointerX, map->pointerY).node != map->hoveredNode) return;
    map->tooltipShown = true;
    map->redraw();
}

void Map::hideTooltip() {
    Fl::remove_timeout(tooltipTimeout, this);
    if (tooltipShown) {
        tooltipShown = false;
        redraw();
    }
}

void Map::restartTooltip(bool hide) {
    Fl::remove_timeout(tooltipTimeout, this);
    if (hide) hideTooltip();
    if (hoveredNode != NoNode && !tooltipShown) Fl::add_timeout(TooltipDelay, tooltipTimeout, this);
}

void Map::scrollTo(long long offset) {
    const Tree* shown = owner ? owner->mapTree() : nullptr;
    if (!shown) return;
    const NodeId current = owner->mapCenter();
    const std::size_t n = current < nodeCount(*shown) ? nodeChildren(*shown, current).size() : 0;
    const long long maxOffset = std::max<long long>(0, static_cast<long long>(n) - listRows);
    const int next = static_cast<int>(std::clamp<long long>(offset, 0, maxOffset));
    if (next != listOffset) {
        listOffset = next;
        redraw();
    }
}

void Map::moveSelection(long long delta, bool absolute) {
    const Tree& tree = *owner->mapTree();
    const NodeId current = owner->mapCenter();
    if (current >= nodeCount(tree)) return;
    const auto& children = nodeChildren(tree, current);
    const long long n = static_cast<long long>(children.size());
    if (n == 0) return;
    long long row = -1;
    const NodeId selected = selectedNode();
    if (selected != NoNode) {
        // The row the selection was last seen at, else a search (the pointer may have moved it).
        if (selectedRow >= 0 && selectedRow < n && children[static_cast<std::size_t>(selectedRow)] == selected) {
            row = selectedRow;
        } else {
            row = std::find(children.begin(), children.end(), selected) - children.begin();
        }
    }
    long long next;
    if (absolute) {
        next = delta;
    } else if (row < 0) {
        next = listOffset;  // nothing selected yet: start at the first row in view
    } else {
        next = row + delta;
    }
    next = std::clamp<long long>(next, 0, n - 1);
    selectedRow = static_cast<int>(next);
    listOffset = mapOffsetShowing(listOffset, next, listRows);
    hideTooltip();
    setHover(children[static_cast<std::size_t>(next)], false, 0, 0);
    redraw();
}

int Map::handleKey() {
    const Tree* shown = owner ? owner->mapTree() : nullptr;
    if (!shown || owner->mapScanning()) return 0;
    // Alt+Left, Ctrl+F and the like belong to the main window.
    if (Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) return 0;
    const int key = Fl::event_key();
    const bool shift = (Fl::event_state() & FL_SHIFT) != 0;
    const NodeId current = owner->mapCenter();
    if (current >= nodeCount(*shown)) return 0;
    const int page = std::max(1, listRows - 1);
    switch (key) {
    case FL_Up:
        moveSelection(-1, false);
        return 1;
    case FL_Down:
        moveSelection(1, false);
        return 1;
    case FL_Page_Up:
        moveSelection(-page, false);
        return 1;
    case FL_Page_Down:
        moveSelection(page, false);
        return 1;
    case FL_Home:
        moveSelection(0, true);
        return 1;
    case FL_End:
        moveSelection(static_cast<long long>(nodeChildren(*shown, current).size()) - 1, true);
        return 1;
    case FL_Enter:
    case FL_KP_Enter:
    case FL_Right: {
        const NodeId id = selectedNode();
        if (id != NoNode && isFolder(*shown, id)) {
            hideTooltip();
            owner->mapOpenNode(id);  // the owner may replace the view: touch nothing after it
        }
        return 1;
    }
    case FL_Left:
    case FL_BackSpace: {
        if (current == 0) return 1;
        const NodeId parent = nodeParent(*shown, current);
        hideTooltip();
        // The same step as a click on the centre: history keeps the folder left.
        owner->mapOpenNode(parent);
        // Select the folder just left, so that Enter goes straight back.
        const Tree* now = owner->mapTree();
        if (now == shown && owner->mapCenter() == parent && parent < nodeCount(*now)) {
            const auto& children = nodeChildren(*now, parent);
            const auto it = std::find(children.begin(), children.end(), current);
            if (it != children.end()) moveSelection(it - children.begin(), true);
        }
        return 1;
    }
    case FL_Menu:
    case FL_F + 10: {
        if (key == FL_F + 10 && !shift) return 0;
        const NodeId id = selectedNode();
        hideTooltip();
        if (id == NoNode) {
            // No row selected: the menu of the centre folder, at the centre of the rings.
            const RingGeometry g = ringGeometry(x(), y(), w(), h(), false);
            const Fl_Window* top = window();
            const int wx = top ? top->x_root() : 0, wy = top ? top->y_root() : 0;
            owner->mapContextMenuAt(current, wx + static_cast<int>(g.cx), wy + static_cast<int>(g.cy));
            return 1;
        }
        // Beside the selected row's name, or the top of the card when the row is out of view.
        const auto& children = nodeChildren(*shown, current);
        const long long row = std::find(children.begin(), children.end(), id) - children.begin();
        const long long visible = row - listOffset;
        const int rowY = listTop + 62 * static_cast<int>(std::clamp<long long>(visible, 0, std::max(0, listRows - 1)));
        const Fl_Window* top = window();
        const int wx = top ? top->x_root() : 0, wy = top ? top->y_root() : 0;
        owner->mapContextMenuAt(id, wx + chartRight + 41, wy + rowY + 26);
        return 1;
    }
    case FL_Delete: {
        const NodeId id = selectedNode();
        if (id != NoNode) {
            hideTooltip();
            owner->mapTrash(id);
        }
        return 1;
    }
    default:
        return 0;
    }
}

int Map::handle(int event) {
    switch (event) {
    case FL_ENTER:
    case FL_MOVE: {
        const int ex = Fl::event_x(), ey = Fl::event_y();
        pointerX = ex;
        pointerY = ey;
        const Hit hit = hitAt(ex, ey);
        const NodeId before = hoveredNode;
        const bool beforeGroup = hoveredGroup;
        setHover(hit.node, hit.group, hit.groupSize, hit.groupCount);
        // Resting starts the tooltip's timer; a move on the same item keeps a shown tooltip.
        restartTooltip(before != hoveredNode || beforeGroup != hoveredGroup);
        return 1;
    }
    case FL_LEAVE:
        Fl::remove_timeout(tooltipTimeout, this);
        tooltipShown = false;
        hoveredNode = NoNode;
        hoveredGroup = false;
        hoveredGroupSize = hoveredGroupCount = 0;
        redraw();
        return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
        redraw();  // the focus ring
        return 1;
    case FL_KEYBOARD:
        if (handleKey()) return 1;
        break;
    case FL_MOUSEWHEEL: {
        const Tree* shown = owner ? owner->mapTree() : nullptr;
        if (!shown || Fl::event_x() < chartRight) break;
        hideTooltip();
        scrollTo(static_cast<long long>(listOffset) + 3LL * Fl::event_dy());
        hoveredNode = NoNode;
        hoveredGroup = false;
        hoveredGroupSize = hoveredGroupCount = 0;
        redraw();
        return 1;
    }
    case FL_PUSH: {
        const Tree* shown = owner ? owner->mapTree() : nullptr;
        if (!shown) break;
        const int ex = Fl::event_x(), ey = Fl::event_y();
        hideTooltip();
        if (Fl::focus() != this) take_focus();
        if (Fl::event_button() == FL_LEFT_MOUSE) {
            const NodeId current = owner->mapCenter();
            const std::size_t n = current < nodeCount(*shown) ? nodeChildren(*shown, current).size() : 0;
            const ListScrollbar bar = mapListScrollbar(chartRight, listTop, listRows, listOffset, n);
            if (bar.visible && ex >= chartRight + ScrollbarHitLeft && ex < chartRight + ScrollbarHitRight &&
                ey >= bar.y && ey < bar.y + bar.h) {
                // On the thumb: drag it from where it was taken. On the track: jump there.
                scrollDragging = true;
                scrollGrab = ey >= bar.thumbY && ey < bar.thumbY + bar.thumbH ? ey - bar.thumbY : bar.thumbH / 2;
                scrollTo(mapListOffsetForThumb(bar, ey - scrollGrab, listRows, n));
                return 1;
            }
            if (ex < chartRight && std::hypot(ex - centerX, ey - centerY) < centerRadius) {
                if (current != 0 && current < nodeCount(*shown)) owner->mapOpenNode(nodeParent(*shown, current));
            } else {
                owner->mapOpenNode(nodeAt(ex, ey));
            }
            // The owner may have replaced the view (or started a scan): touch nothing after it.
            return 1;
        }
        if (Fl::event_button() == FL_RIGHT_MOUSE) {
            // The target is what lies under the press itself: the hover left by
            // the last motion event may be stale (no motion comes between a
            // move onto an item and a quick press).
            const Hit hit = hitAt(ex, ey);
            pointerX = ex;
            pointerY = ey;
            setHover(hit.node, hit.group, hit.groupSize, hit.groupCount);
            const NodeId id = hit.group || hit.node == NoNode ? owner->mapCenter() : hit.node;
            owner->mapContextMenu(id);
            return 1;
        }
        break;
    }
    case FL_DRAG: {
        if (!scrollDragging) break;
        const Tree* shown = owner ? owner->mapTree() : nullptr;
        if (!shown) {
            scrollDragging = false;
            break;
        }
        const NodeId current = owner->mapCenter();
        const std::size_t n = current < nodeCount(*shown) ? nodeChildren(*shown, current).size() : 0;
        const ListScrollbar bar = mapListScrollbar(chartRight, listTop, listRows, listOffset, n);
        scrollTo(mapListOffsetForThumb(bar, Fl::event_y() - scrollGrab, listRows, n));
        return 1;
    }
    case FL_RELEASE:
        if (scrollDragging) {
            scrollDragging = false;
            return 1;
        }
        break;
    default:
        break;
    }
    return Fl_Widget::handle(event);
}

}  // namespace dunmere
