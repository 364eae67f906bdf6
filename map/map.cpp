// The ring map widget: frame, welcome state, the finished map with its image
// cache, and the mouse handling.
#include "map/map.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <climits>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "text/texts.h"
#include "widgets/dialogs.h"
#include "widgets/fl_compat.h"
#include "widgets/fonts.h"
#include "map/map_geometry.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "map/type_colours.h"
#include "platform/space_text.h"
#include "map/map_details.h"
#include "scan/gufi_index.h"
#include "platform/volume_text.h"

namespace dunmere {

namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;
// The ring image's largest side in device pixels: a 2560 x 1440 window at
// 200 % needs about 2000.
constexpr int FinishedPixelCap = 2048;
constexpr int FinishedSupersample = 5;

// Re-rasters, into the cached pixels over the `panel` colour, only the rows of
// the sectors whose highlight changed from `before` to `after`. False when
// that cannot be done and the whole image has to be rendered.
bool rerenderHoverRows(std::vector<std::uint8_t>& pixels, int size, const std::vector<Band>& bands,
                       const std::vector<Segment>& segments, const std::vector<std::uint8_t>& types,
                       Fl_Color panel, const Hover& before, const Hover& after) {
    if (pixels.size() != static_cast<std::size_t>(size) * size * 3 || bands.size() < segments.size()) return false;
    const double centre = size / 2.0;
    std::uint8_t r = 0, g = 0, b = 0;
    mapdetail::colorBytes(panel, r, g, b);
    // ringBands emits one band per segment, in segment order.
    std::vector<RowRange> ranges;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const std::uint8_t type = i < types.size() ? types[i] : NoType;
        if (segmentIsHovered(s, type, before) || segmentIsHovered(s, type, after)) {
            const RowRange range = bandRowRange(size, centre, bands[i], FinishedSupersample);
            if (range.first < range.last) ranges.push_back(range);
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const RowRange& a, const RowRange& c) { return a.first < c.first; });
    for (std::size_t i = 0; i < ranges.size();) {
        RowRange merged = ranges[i++];
        while (i < ranges.size() && ranges[i].first <= merged.last) {
            merged.last = std::max(merged.last, ranges[i++].last);
        }
        rasterizeRingsRows(size, centre, r, g, b, bands, FinishedSupersample, merged.first, merged.last, pixels);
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
#endif
    }
#if !(FL_MAJOR_VERSION > 1 || (FL_MAJOR_VERSION == 1 && FL_MINOR_VERSION >= 4))
    // FLTK 1.3 draws images at their pixel size, placed by the interface
    // scale's driver: an image made smaller than the device size (the pixel
    // cap) is resampled to it, so that the picture still lines up with the
    // hit tests.
    const int device = std::max(1, static_cast<int>(std::lround(logicalSize * uiScale())));
    if (pixelSize != device) {
        const Fl_RGB_Scaling previous = Fl_Image::RGB_scaling();
        Fl_Image::RGB_scaling(FL_RGB_SCALING_BILINEAR);
        Fl_Image* copy = image->copy(device, device);
        Fl_Image::RGB_scaling(previous);
        delete image;
        image = static_cast<Fl_RGB_Image*>(copy);
    }
#endif
    return image;
}

float windowScale(const Fl_Widget* widget) {
    const Fl_Window* window = widget->window();
    return flcompat::screenScale(window) * static_cast<float>(uiScale());
}

}  // namespace mapdetail

using namespace mapdetail;

RingGeometry ringGeometry(int x, int y, int w, int h, bool preview) {
    RingGeometry g;
    const int chartRight = x + w - mapgeo::cardFor(w).span;
    const bool compact = mapgeo::compactMap(h);
    const double top = y + (compact ? mapgeo::CompactRingsTop : mapgeo::RingsTop);
    const double bottom = y + h - (compact ? mapgeo::CompactRingsBottomGap : mapgeo::RingsBottomGap);
    g.cx = (x + chartRight) / 2.0;
    g.cy = (top + bottom) / 2.0;
    g.radius = std::min((chartRight - x - mapgeo::RingsSideMargin) / 2.0, (bottom - top) / 2.0);
    if (g.radius <= 90.0) {
        g.radius = 90.0;
        g.centerRadius = preview ? 72.0 : 68.0;
    } else {
        g.centerRadius = preview ? std::max(72.0, 0.43 * g.radius) : std::max(68.0, 0.3 * g.radius);
        // Short rings keep the capacity ring's share of the radius it has at
        // the default size, rather than its width in pixels.
        if (!preview && compact) g.centerRadius = std::max(0.3 * g.radius, std::min(68.0, 0.42 * g.radius));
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

int mapListRows(int h) {
    using namespace mapgeo;
    return h - ListReserve >= RowHeight ? (h - ListReserve) / RowHeight : 0;
}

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

Fl_Color itemColor(std::uint32_t index, int level) {
    // Ring 0 takes the weight 1: the series colour itself, as the card row shows it.
    return fl_color_average(seriesColor(index), palette.background, std::max(0.48, 1.0 - 0.075 * level));
}

Fl_Color segmentColor(const Segment& s) { return s.grouped ? palette.grouped : itemColor(s.colorIndex, s.level); }

Fl_Color reserveColor() { return palette.darkTheme ? 0x80736000 : 0x85745e00; }

Fl_Color changeColor(const ChangeMark& mark) {
    const bool dark = palette.darkTheme;
    switch (mark.state) {
    case ChangeState::NotCompared:
        // Dimmer than unchanged: nothing is known of it either way.
        return mixColor(palette.grouped, palette.background, 0.45);
    case ChangeState::New:
        return dark ? 0xc48ef400 : 0x8e44c800;
    case ChangeState::Matched:
        break;
    }
    const Fl_Color neutral = mixColor(palette.textMuted, palette.surface, dark ? 0.45 : 0.4);
    const double g = std::clamp(mark.growth, -1.0, 1.0);
    // Under half a percent reads as unchanged; from there the colour deepens
    // until half the size came or went.
    if (std::fabs(g) < 0.005) return neutral;
    const double t = 0.3 + 0.7 * std::min(1.0, std::fabs(g) / 0.5);
    const Fl_Color warm = dark ? 0xff7a4800 : 0xd9481c00;
    const Fl_Color cool = dark ? 0x4fa8ff00 : 0x1f6fd000;
    return mixColor(g > 0 ? warm : cool, neutral, t);
}

Fl_Color typeColor(std::uint8_t type) {
    if (type == NoType) return palette.grouped;
    const Fl_Color colour = fileCategoryColour(typeCategory(type), palette.darkTheme);
    // A folder its largest category holds less than half of: the colour
    // says "mostly", so it is drawn paler than a folder of one kind.
    return (type & PaleType) ? mixColor(colour, palette.background, 0.55) : colour;
}

bool segmentIsHovered(const Segment& s, std::uint8_t type, const Hover& hover) {
    if (hover.category >= 0) return type != NoType && static_cast<int>(typeCategory(type)) == hover.category;
    return segmentIsHovered(s, hover);
}

bool segmentIsHovered(const Segment& s, const Hover& hover) {
    if (hover.node == NoNode || s.node != hover.node) return false;
    if (!hover.group) return !s.grouped;
    return s.grouped && s.size == hover.groupSize && s.count == hover.groupCount;
}

void addCapacityBands(std::vector<Band>& bands, const VolumeInfo& v, double cr, double f) {
    const double inner = (cr - 15.0) * f, outer = (cr - 5.0) * f;
    bands.push_back(band(inner, outer, 0.0, TwoPi, v.capacityKnown ? palette.capacityUsed : palette.border));
    if (v.capacityKnown && v.totalBytes != 0) {
        const double total = static_cast<double>(v.totalBytes);
        double a = 0.0;
        if (v.freeToUser < v.totalFree) {
            a = static_cast<double>(v.totalFree - v.freeToUser) * TwoPi / total;
            bands.push_back(band(inner, outer, 0.0, a, reserveColor()));
        }
        if (v.freeToUser != 0) {
            bands.push_back(band(inner, outer, a, static_cast<double>(v.totalFree) * TwoPi / total,
                                 palette.capacityFree));
        }
    }
    bands.push_back(band(0.0, (cr - 15.0) * f, 0.0, TwoPi, palette.surface));
}

std::vector<Band> ringBands(const std::vector<Segment>& segments, const VolumeInfo& volume, double cr,
                            double rw, double f, const Hover& hover, const std::vector<std::uint8_t>* types,
                            const std::vector<ChangeMark>* changes) {
    std::vector<Band> bands;
    bands.reserve(segments.size() + 4);
    const bool byType = types && types->size() == segments.size();
    const bool byChange = changes && changes->size() == segments.size();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const std::uint8_t type = byType ? (*types)[i] : NoType;
        Fl_Color c = byChange ? changeColor((*changes)[i]) : byType ? typeColor(type) : segmentColor(s);
        if (segmentIsHovered(s, type, hover)) c = shadeColor(c, 26);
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

bool Map::RingImageKey::sameButHover(const RingImageKey& other) const {
    RingImageKey masked = *this;
    masked.hover = other.hover;
    return masked == other;
}

Map::Map(int x, int y, int w, int h, MapOwner* mapOwner)
    : Fl_Widget(x, y, w, h, nullptr), owner_(mapOwner), chartRight_(x + w - mapgeo::cardFor(w).span) {}

Map::~Map() {
    Fl::remove_timeout(tooltipTimeout, this);
    delete ringImage_;
    delete previewImage_;
}

Map::View Map::view() const {
    return View{.centerX = centerX_,
                .centerY = centerY_,
                .centerRadius = centerRadius_,
                .ringWidth = ringWidth_,
                .chartRight = chartRight_,
                .listTop = listTop_,
                .listRows = listRows_,
                .listOffset = listOffset_,
                .listLength = listLength(),
                .hover = hover_,
                .pinned = pinned_,
                .tooltipShown = tooltipShown_,
                .scrollDragging = scrollDragging_,
                .segments = segments_,
                .labels = labels_,
                .startRows = [this] {
                    std::vector<std::pair<std::size_t, std::array<int, 4>>> rows;
                    for (const StartRow& r : startRows_) rows.push_back({r.index, {r.x, r.y, r.w, r.h}});
                    return rows;
                }(),
                .ringRenders = ringRenders_,
                .ringRowRenders = ringRowRenders_,
                .previewRenders = previewRenders_,
                .ringImage = ringImage_,
                .ringPixels = ringPixels_,
                .ringPixelSize = ringKey_.pixels,
                .ringPixelFactor = ringKey_.factor,
                .previewWeights = previewWeights_};
}

void Map::resetView() {
    delete ringImage_;
    ringImage_ = nullptr;
    ringPixels_.clear();
    ringPixels_.shrink_to_fit();
    ringKey_ = {};
    delete previewImage_;
    previewImage_ = nullptr;
    previewPixels_.clear();
    previewPixels_.shrink_to_fit();
    previewHash_ = 0;
    previewWeights_.clear();
    segments_.clear();
    layoutTree_ = nullptr;
    hover_ = {};
    pinned_ = {};
    listOffset_ = 0;
    selectedRow_ = -1;
    scrollDragging_ = false;
    Fl::remove_timeout(tooltipTimeout, this);
    tooltipShown_ = false;
}

void Map::treeReplaced(const std::function<NodeId(NodeId)>& remap) {
    const NodeId hovered = hover_.group ? NoNode : hover_.node;
    const NodeId pinned = pinned_.group ? NoNode : pinned_.node;
    const int offset = listOffset_;
    const int row = selectedRow_;
    resetView();
    listOffset_ = offset;  // clamped to the new list when drawn
    if (hovered != NoNode) {
        hover_.node = remap(hovered);
        if (row >= 0 && hover_.node != NoNode && owner_ && owner_->mapTree()) {
            const ChildRange rows = nodeChildren(*owner_->mapTree(), owner_->mapCenter());
            const auto at = std::find(rows.begin(), rows.end(), hover_.node);
            if (at != rows.end()) selectedRow_ = static_cast<int>(at - rows.begin());
        }
    }
    if (pinned != NoNode) pinned_ = {.node = remap(pinned)};
}

void Map::drawRescanHatch(double R, NodeId folder, NodeId rescanned) {
    const Fl_Color color = fl_color_average(palette.accent, chartPanelColor(owner_->mapTransparency()), 0.7f);
    const double phase = owner_->mapScanPulse() * 0.018;
    // drawHatch draws a bounded number of lines a call, so wide arcs go in pieces.
    const auto hatch = [&](double r0, double a0, double a1) {
        for (double a = a0; a < a1; a += 2.5) {
            drawHatch(centerX_, centerY_, r0, R - 3, a, std::min(a + 2.5, a1), color, phase);
        }
    };
    if (rescanned == folder) {
        hatch(centerRadius_ + 3, 0.0, 2.0 * std::numbers::pi);
        return;
    }
    for (const Segment& s : segments_) {
        if (s.grouped || s.node != rescanned) continue;
        // The folder's own ring and every ring outside it within its angle: its contents.
        hatch(centerRadius_ + s.level * ringWidth_ + 3, s.start, s.end);
    }
}

void Map::draw() {
    // Everything below is drawn in logical pixels, multiplied on the way to
    // the screen; the ring images are rendered at the device size already.
    const LogicalDrawing logical(this);
    fl_push_clip(x(), y(), lw(), lh());
    fl_color(palette.background);
    fl_rectf(x(), y(), lw(), lh());

    using namespace mapgeo;
    const Card card = cardFor(lw());
    chartRight_ = x() + lw() - card.span;
    const Fl_Color panel = chartPanelColor(owner_ ? owner_->mapTransparency() : 0);
    const Fl_Color outline = chartOutlineColor();

    fl_color(palette.border);
    fl_line(x() + 24, y(), x() + lw() - 24, y());

    if (lh() - CardBottomGap > 0) {
        fillRoundedBox(chartRight_ + CardInset, y() + CardInset, card.width, lh() - CardBottomGap, CardRadius,
                       palette.surface);
    }
    // On the start screen the ring goes round the row the keyboard is on instead.
    if (Fl::focus() == this && owner_ && owner_->mapTree()) drawFocusRing();

    const int px = x() + ChartPanelInset, py = y() + ChartPanelTop;
    const int pw = chartRight_ - x() - 2 * ChartPanelInset,
              ph = lh() - (compactMap(lh()) ? CompactChartPanelBottomGap : ChartPanelBottomGap);
    if (pw > 0 && ph > 0) fillRoundedBox(px, py, pw, ph, ChartPanelRadius, panel);
    if (pw > 1 && ph > 1) strokeRoundedBox(px, py, pw, ph, ChartPanelRadius, outline);

    if (owner_ && owner_->mapScanning() && owner_->mapTree() && owner_->mapRescanning() != NoNode) {
        drawFinished();
    } else if (owner_ && owner_->mapScanning()) {
        drawPreview();
    } else if (!owner_ || !owner_->mapTree()) {
        drawWelcome();
    } else {
        drawFinished();
    }
    fl_pop_clip();
}

void Map::drawWelcome() {
    const int X = x(), Y = y();
    drawTextBox(uiText(28), X + 50, Y + 120, chartRight_ - X - 100, 50, 25, palette.text, 0);
    drawTextBox(uiText(29), X + 50, Y + 180, chartRight_ - X - 100, 30, 15, palette.textMuted, 0);

    // The places to start from, one click each: as many rows as fit the panel.
    startRows_.clear();
    const std::vector<StartItem> items = owner_ ? owner_->mapStartItems() : std::vector<StartItem>{};
    constexpr int RowH = 50, Gap = 6;
    const int left = X + 40, width = std::min(560, chartRight_ - X - 80);
    const int bottom = Y + lh() - (mapgeo::compactMap(lh()) ? mapgeo::CompactChartPanelBottomGap
                                                           : mapgeo::ChartPanelBottomGap) + mapgeo::ChartPanelTop - 10;
    int top = Y + 226;
    const int rowX = std::max(left, static_cast<int>(X + (chartRight_ - X - width) / 2));
    for (std::size_t i = 0; i < items.size() && top + RowH <= bottom && width > 120; ++i) {
        const StartItem& item = items[i];
        const bool hovered = startHover_ == static_cast<int>(i);
        const bool focused = std::min<std::size_t>(static_cast<std::size_t>(startFocus_), items.size() - 1) == i &&
                             startFocus_ >= 0 && Fl::focus() == this;
        fillRoundedBox(rowX, top, width, RowH, 10, hovered || focused ? palette.hover : palette.surface);
        if (focused) {
            strokeRoundedBox(rowX, top, width, RowH, 10, palette.accent);
            strokeRoundedBox(rowX + 1, top + 1, width - 2, RowH - 2, 9, palette.accent);
        }
        Fl_Color mark = palette.accent;
        if (item.kind == StartItem::Kind::Drive) mark = palette.capacityUsed;
        if (item.kind == StartItem::Kind::Recent) mark = seriesColor(1);
        fl_color(mark);
        fl_pie(rowX + 14, top + 12, 10, 10, 0, 360);
        drawTextClipped(item.title.c_str(), rowX + 34, top + 4, width - 48, 22, 13, palette.text);
        if (item.total > 0) {
            // Used and free at a glance, the figures beside the bar.
            const int barW = std::min(160, width / 3);
            const double share = std::min(1.0, static_cast<double>(item.used) / static_cast<double>(item.total));
            fillRoundedBox(rowX + 34, top + 32, barW, 6, 3, palette.capacityFree);
            strokeRoundedBox(rowX + 34, top + 32, barW, 6, 3, palette.border);
            fillRoundedBox(rowX + 34, top + 32, std::max(6, static_cast<int>(share * barW)), 6, 3, palette.capacityUsed);
            drawTextClipped(item.detail.c_str(), rowX + 44 + barW, top + 24, width - barW - 58, 20, 11,
                            palette.textMuted);
        } else {
            drawTextClipped(item.detail.c_str(), rowX + 34, top + 24, width - 48, 20, 11, palette.textMuted);
        }
        startRows_.push_back({i, rowX, top, width, RowH});
        top += RowH + Gap;
    }
    const int cardX = chartRight_ + mapgeo::CardTextX;
    // The card narrows in a small window: its lines wrap rather than run past its edge.
    const int textWidth = mapgeo::cardFor(lw()).width - 2 * (mapgeo::CardTextX - mapgeo::CardInset);
    drawTextLeft("Dunmere", cardX, Y + 26, textWidth, 30, 22, palette.accent);
    drawTextLeft(uiText(30), cardX, Y + 70, textWidth, 26, 14, palette.text);
    fl_font(0, 14);
    const std::string hints = wrapTextToWidth(uiText(31), textWidth);
    drawTextBox(hints.c_str(), cardX, Y + 112, textWidth, 190, 14, palette.textMuted, FL_ALIGN_TOP | FL_ALIGN_LEFT);
}

void Map::renderRings(const Tree& tree, const RingImageKey& key, int size) {
    const std::vector<Band> bands =
        ringBands(segments_, tree.volume, key.centerRadius, key.ringWidth, key.factor, key.hover,
                  key.types ? &segmentTypes_ : nullptr, key.changes ? &segmentChanges_ : nullptr);

    // Only the hover moved: the picture differs from the cached one just in the
    // sectors that lost and gained the highlight, so re-raster their rows alone.
    bool done = false;
    if (ringImage_ && !ringPixels_.empty() && key.sameButHover(ringKey_)) {
        static const std::vector<std::uint8_t> none;
        done = rerenderHoverRows(ringPixels_, key.pixels, bands, segments_, key.types ? segmentTypes_ : none,
                                 key.panel, ringKey_.hover, key.hover);
        if (done) ++ringRowRenders_;
    }
    delete ringImage_;
    ringImage_ = nullptr;
    if (!done) {
        std::uint8_t r = 0, g = 0, b = 0;
        colorBytes(key.panel, r, g, b);
        ringPixels_ = rasterizeRings(key.pixels, key.pixels / 2.0, r, g, b, bands, FinishedSupersample);
        ++ringRenders_;
    }
    ringImage_ = makeImage(ringPixels_, key.pixels, size);
    ringKey_ = key;
}

void Map::drawHeader(const char* title, const char* subtitle) {
    const int X = x(), Y = y();
    drawTextClipped(title, X + 24, Y + 14, chartRight_ - X - 48, 28, 14, palette.text);
    drawTextClipped(subtitle, X + 24, Y + 45, chartRight_ - X - 48, 24, 12, palette.accent);
}

void Map::drawFinished() {
    const Tree& tree = *owner_->mapTree();
    const int X = x(), Y = y(), W = lw(), H = lh();
    const NodeId current = owner_->mapCenter();
    if ((nodeCount(tree) == 0) || current >= nodeCount(tree)) return;
    const NodeView folder(tree, current);

    // Header.
    const std::string subtitle = owner_->mapHeaderSubtitle();
    drawHeader(nodePath(tree, current).string().c_str(),
               subtitle.empty() ? volumeSummary(tree.volume).c_str() : subtitle.c_str());
    const std::string note = owner_->mapHeaderNote();
    if (!note.empty()) drawTextClipped(note.c_str(), X + 30, Y + 77, chartRight_ - X - 60, 20, 11, palette.textMuted);

    // Geometry and layout.
    const RingGeometry geo = ringGeometry(X, Y, W, H, false);
    const double R = geo.radius;
    centerRadius_ = geo.centerRadius;
    const int mode = detailIndex(owner_->mapDetailMode());
    const int depth = DetailDepth[mode];
    // layout has no state, so its result stays valid while its inputs do; a
    // folder with a million files directly inside costs ~15 ms to lay out,
    // which a hover redraw cannot afford.
    const double minSweep = DetailMinArc[mode] / R;
    const bool relayout = layoutTree_ != &tree || layoutRoot_ != current || layoutSizeMode_ != tree.sizeMode ||
                          layoutDepth_ != depth || layoutMinSweep_ != minSweep;
    if (relayout) {
        // A grouped sector is known by its bytes, which a measure switch changes.
        if (layoutTree_ == &tree && layoutSizeMode_ != tree.sizeMode && hover_.group) hover_ = {};
        segments_ = layout(tree, current, depth, minSweep);
        layoutTree_ = &tree;
        layoutRoot_ = current;
        layoutSizeMode_ = tree.sizeMode;
        layoutDepth_ = depth;
        layoutMinSweep_ = minSweep;
    }
    // Coloured by type: the types follow the layout; they cost a pass over
    // the segments, so a hover redraw reuses them.
    const TypeSums* types = owner_->mapColourBy() == ColourBy::Type ? owner_->mapTypeSums() : nullptr;
    if (types && !types->matches(tree)) types = nullptr;
    if (!types) {
        segmentTypes_.clear();
        typesOf_ = nullptr;
    } else if (relayout || typesOf_ != types || typesSizeMode_ != tree.sizeMode ||
               segmentTypes_.size() != segments_.size()) {
        segmentTypes_ = segmentTypes(tree, *types, current, segments_);
        typesOf_ = types;
        typesSizeMode_ = tree.sizeMode;
    }
    if (!types && hover_.category >= 0) hover_ = {};
    // Coloured by change: the marks follow the layout and the comparison.
    const MapComparison* compared = owner_->mapColourBy() == ColourBy::Change ? owner_->mapComparison() : nullptr;
    if (compared && (!compared->comparison || !compared->baseline ||
                     !compared->comparison->matches(tree, *compared->baseline)))
        compared = nullptr;
    if (!compared) {
        segmentChanges_.clear();
        changesOf_ = nullptr;
    } else if (relayout || changesOf_ != compared->comparison || changesSizeMode_ != tree.sizeMode ||
               segmentChanges_.size() != segments_.size()) {
        segmentChanges_ = segmentChanges(*compared->comparison, tree, *compared->baseline, current, segments_);
        changesOf_ = compared->comparison;
        changesSizeMode_ = tree.sizeMode;
    }

    int levels = 1;
    for (const Segment& s : segments_) levels = std::max(levels, s.level + 1);
    ringWidth_ = (R - centerRadius_) / levels;

    centerX_ = geo.centerX;
    centerY_ = geo.centerY;
    const int pixels = ringPixelSize(geo.size, windowScale(this), FinishedPixelCap);
    const double factor = static_cast<double>(pixels) / geo.size;

    // Image cache.
    const Fl_Color panel = chartPanelColor(owner_->mapTransparency());
    const RingImageKey key{.tree = &tree,
                           .root = current,
                           .sizeMode = tree.sizeMode,
                           .hover = shownHover(),
                           .depth = depth,
                           .pixels = pixels,
                           .radius = R,
                           .factor = factor,
                           .panel = panel,
                           .paletteSignature = paletteSignature(panel),
                           .types = types,
                           .changes = compared ? compared->comparison : nullptr,
                           .centerRadius = centerRadius_,
                           .ringWidth = ringWidth_};
    if (!ringImage_ || key != ringKey_) renderRings(tree, key, geo.size);
    if (ringImage_) ringImage_->draw(geo.ox, geo.oy);

    // Centre texts.
    std::uint64_t value = folder.size();
    const char* label = uiText(33);
    if (tree.volume.capacityKnown && isVolumeRoot(tree, current)) {
        value = tree.volume.totalBytes;
        label = uiText(32);
    }
    const std::string big = formatSize(value, uiLanguage);
    const int cxText = static_cast<int>(centerX_ - centerRadius_);
    drawTextBox(big.c_str(), cxText + 14, static_cast<int>(centerY_ - 26), static_cast<int>(2 * centerRadius_ - 28), 32,
                18, palette.text, 0);
    // An index's total that is not final yet says so over the number: bare,
    // a smaller figure would read as the folder's size. A line of its own,
    // as the number alone fills the circle.
    if (value == folder.size() && totalNotFinal(tree, current))
        drawTextBox(uiText(AtLeastText), cxText + 10, static_cast<int>(centerY_ - 44), static_cast<int>(2 * centerRadius_ - 20),
                    18, 11, palette.textMuted, 0);
    // Compared: the change of the centre folder under its size.
    std::string changeLine;
    if (compared) {
        const ChangeMark mark = nodeChangeMark(*compared->comparison, tree, *compared->baseline, current);
        if (mark.state == ChangeState::Matched) changeLine = changeText(mark.before, mark.now, uiLanguage);
        if (mark.state == ChangeState::New) changeLine = uiText(NewText);
        if (!changeLine.empty()) label = changeLine.c_str();
    }
    drawTextBox(label, cxText + 10, static_cast<int>(centerY_ + 6), static_cast<int>(2 * centerRadius_ - 20), 21, 11,
                compared ? palette.text : palette.textMuted, 0);

    if (owner_->mapScanning() && owner_->mapRescanning() != NoNode)
        drawRescanHatch(R, current, owner_->mapRescanning());
    const bool compact = mapgeo::compactMap(H);
    if (!compact) drawLegend(tree, current);
    legendRows_.clear();
    if (compared)
        drawChangeLegend(*compared, X + 24, static_cast<int>(std::floor(centerX_ - R)) - 12);
    else if (types)
        drawTypeLegend(tree, current, *types, X + 24, static_cast<int>(std::floor(centerX_ - R)) - 12);
    std::vector<LabelBox> avoid;
    // The capacity legend under the rings, and the type legend's column.
    if (!compact) avoid.push_back({static_cast<int>(std::lround(centerX_ - 215)), Y + H - 158, 430, 52});
    if (!legendRows_.empty()) {
        const LegendRow& first = legendRows_.front();
        const LegendRow& last = legendRows_.back();
        avoid.push_back({first.x, first.y - 30, first.w, last.y + last.h - first.y + 34});
    }
    drawLabels(tree, R, detailModeOf(mode), avoid);
    drawContents(tree, current);
    drawDetails(tree, current);
    if (tooltipShown_ && hover_.node != NoNode) drawTooltip(tree, current);
}

void Map::drawLegend(const Tree& tree, NodeId current) {
    const int Y = y(), H = lh();
    const bool dark = palette.darkTheme;
    const Fl_Color text = dark ? 0xe8eef300 : 0x2a374400;
    const Fl_Color border = dark ? 0x2f3a4500 : 0xb8c7d600;
    const Fl_Color fill = dark ? 0x11161c00 : 0xe6ecf300;
    const Fl_Color muted = dark ? 0x9aa9b500 : 0x56677800;

    const int lx = static_cast<int>(std::lround(centerX_ - 215));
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
        fl_color(reserveColor());
        fl_pie(lx + 254, dy, 8, 8, 0, 360);
        drawTextLeft(uiText(36), lx + 266, Y + H - 154, 122, 21, 11, muted);
    }
    // The figure is the whole folder's (files and subfolders alike), and the
    // row says so. Coloured by type, grey is no longer the small items' colour.
    std::string second = std::string(uiText(38)) + totalText(tree, current, nodeSize(tree, current));
    if (segmentTypes_.empty() && segmentChanges_.empty()) second += std::string(" · ") + uiText(39);
    if (const SpaceExplanation* space = volumeSpace())
        second += std::string(" · ") + uiText(NotInFilesText) + " " + formatSize(notInFiles(*space), uiLanguage);
    drawTextBox(second.c_str(), lx + 18, Y + H - 131, 394, 20, 11, text, 0);
}

void mapdetail::drawLabel(const PlacedLabel& label, const std::string& name, const std::string& size,
                          Fl_Color sector, bool hovered) {
    using mapgeo::LabelLineHeight, mapgeo::LabelNameSize, mapgeo::LabelSizeSize;
    // The leader in a muted tone, from a dot of the sector's colour.
    fl_color(hovered ? palette.accent : mixColor(palette.textMuted, palette.surface, 0.6));
    fl_line_style(FL_SOLID, 1);
    auto px = [](double v) { return static_cast<int>(std::lround(v)); };
    for (int i = 1; i < label.leaderPoints; ++i)
        fl_line(px(label.leader[i - 1].x), px(label.leader[i - 1].y), px(label.leader[i].x), px(label.leader[i].y));
    fl_line_style(0);
    fl_color(sector);
    fl_pie(px(label.leader[0].x) - 3, px(label.leader[0].y) - 3, 7, 7, 0, 360);
    const Fl_Align align = label.side == LabelSide::Right ? FL_ALIGN_LEFT : FL_ALIGN_RIGHT;
    fl_font(0, LabelNameSize);
    const std::string shown = label.nameCut ? fitText(name.c_str(), label.nameWidth) : name;
    drawTextBox(shown.c_str(), label.box.x, label.box.y, label.box.w, LabelLineHeight, LabelNameSize,
                hovered ? palette.accent : palette.text, align);
    drawTextBox(size.c_str(), label.box.x, label.box.y + LabelLineHeight, label.box.w, LabelLineHeight, LabelSizeSize,
                palette.textMuted, align);
}

void Map::drawLabels(const Tree& tree, double R, DetailMode detail, const std::vector<LabelBox>& avoid) {
    labels_.clear();
    using mapgeo::LabelLineHeight, mapgeo::LabelNameSize, mapgeo::LabelSizeSize;
    const std::size_t cap = DetailLabelCap[detailIndex(detail)];
    LabelScene scene;
    scene.cx = centerX_;
    scene.cy = centerY_;
    scene.centreRadius = centerRadius_;
    scene.ringWidth = ringWidth_;
    scene.outerRadius = R;
    // Below the header and above the details lines, left of the card.
    scene.area = {x() + 14, y() + 76, chartRight_ - x() - 28, lh() - 76 - mapgeo::detailsBand(lh()) - 10};
    scene.avoid = avoid;
    scene.lineHeight = LabelLineHeight;
    scene.maxLabels = cap;
    // Only the sectors that can get one are measured: a few dozen at most.
    const std::vector<std::size_t> chosen = labelSectors(segments_, 3 * cap, scene.minSweep, false);
    if (chosen.empty()) return;
    std::vector<LabelCandidate> candidates;
    std::vector<std::string> names(segments_.size()), sizes(segments_.size());
    for (std::size_t index : chosen) {
        const Segment& s = segments_[index];
        std::string scratch;
        names[index] = drawableText(std::string(nodeName(tree, s.node)).c_str(), scratch);
        sizes[index] = formatSize(s.size, uiLanguage);
        fl_font(0, LabelNameSize);
        const double nameWidth = textWidth(names[index].c_str(), static_cast<int>(names[index].size()));
        fl_font(0, LabelSizeSize);
        const double sizeWidth = fl_width(sizes[index].c_str());
        candidates.push_back({index, s.start, s.end, s.level, s.size, nameWidth + 1, sizeWidth + 1});
    }
    labels_ = placeLabels(scene, candidates);

    for (const PlacedLabel& label : labels_) {
        const Segment& s = segments_[label.id];
        const bool hovered = shownHover().node == s.node && !shownHover().group;
        const std::uint8_t type = label.id < segmentTypes_.size() ? segmentTypes_[label.id] : NoType;
        const Fl_Color sector = label.id < segmentChanges_.size() ? changeColor(segmentChanges_[label.id])
                                : segmentTypes_.empty()            ? segmentColor(s)
                                                                   : typeColor(type);
        drawLabel(label, names[label.id], sizes[label.id], sector, hovered);
    }
}

void Map::drawChangeLegend(const MapComparison& comparison, int left, int right) {
    constexpr int RowH = 20, MinWidth = 150, MaxWidth = 230;
    const int width = std::min(MaxWidth, right - left);
    if (width < MinWidth) return;
    const int top = y() + (mapgeo::compactMap(lh()) ? 80 : 104);
    struct Row {
        int text;
        ChangeMark mark;
    };
    const Row rows[] = {
        {GrewText, {ChangeState::Matched, 0.6, 0, 0}},    {UnchangedText, {ChangeState::Matched, 0.0, 0, 0}},
        {ShrankText, {ChangeState::Matched, -0.6, 0, 0}}, {NewLegendText, {ChangeState::New, 1.0, 0, 0}},
        {NotComparedText, {ChangeState::NotCompared, 0.0, 0, 0}},
    };
    const int boxH = 30 + static_cast<int>(std::size(rows)) * RowH;
    if (top + boxH > y() + lh() - mapgeo::detailsBand(lh()) - 8) return;
    fillRoundedBox(left, top, width, boxH, 10, mixColor(palette.surface, palette.background, 0.7));
    // "Change since 3 Dec"
    std::string title = uiText(ChangeTitleText);
    const std::string date = shortDate(comparison.time, uiLanguage);
    if (!date.empty()) title += std::string(" ") + uiText(SinceText) + " " + date;
    drawTextLeft(title.c_str(), left + 12, top + 4, width - 24, 22, 12, palette.textMuted);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const int ry = top + 26 + static_cast<int>(i) * RowH;
        fl_color(changeColor(rows[i].mark));
        fl_pie(left + 12, ry + 6, 9, 9, 0, 360);
        drawTextLeft(uiText(rows[i].text), left + 28, ry, width - 40, RowH, 12, palette.text);
    }
}

void Map::drawTypeLegend(const Tree& tree, NodeId current, const TypeSums& sums, int left, int right) {
    // A column between the header and the legend box, left of the rings:
    // the categories of the centre folder, largest first. Too narrow a gap
    // (a small window) leaves it out; the card and tooltip still name types.
    constexpr int RowH = 20, MinWidth = 150, MaxWidth = 230;
    const int width = std::min(MaxWidth, right - left);
    if (width < MinWidth) return;
    const TypeTally tally = sums.node(tree, current);
    std::array<TypeShare, FileCategoryCount> ranked;
    const std::size_t count = tally.ranked(tree.sizeMode, ranked);
    // Folders of an index not read yet hold files of no known type: a row of
    // their own, in the grey of sectors without a type.
    const bool unread = totalNotFinal(tree, current);
    if (count == 0 && !unread) return;
    const bool compact = mapgeo::compactMap(lh());
    const int top = y() + (compact ? 80 : 104);
    // Above the capacity legend, or above the details lines where it is left out.
    const int bottom = y() + lh() - (compact ? mapgeo::detailsBand(lh()) + 12 : 170);
    const int space = (bottom - top - 24) / RowH;
    const int rows = std::min<int>(static_cast<int>(count), space - (unread ? 1 : 0));
    if (rows < 0 || rows + (unread ? 1 : 0) <= 0) return;
    const int boxRows = rows + (unread ? 1 : 0);
    const int boxH = 30 + boxRows * RowH;
    fillRoundedBox(left, top, width, boxH, 10, mixColor(palette.surface, palette.background, 0.7));
    drawTextLeft(uiText(139), left + 12, top + 4, width - 24, 22, 12, palette.textMuted);
    // Each category goes by the name the table and the details give it; the
    // short names only when one of those does not fit, and then on every row,
    // so that no category goes by two names in one legend.
    const auto sizeWidth = [](const std::string& size) {
        fl_font(0, 11);
        return static_cast<int>(fl_width(size.c_str())) + 2;
    };
    bool fullNames = true;
    for (int i = 0; i < rows && fullNames; ++i) {
        const TypeShare& row = ranked[static_cast<std::size_t>(i)];
        const int room = width - 44 - sizeWidth(formatSize(row.bytes, uiLanguage));
        const char* name = fileCategoryName(row.category, uiLanguage);
        fl_font(0, 12);
        fullNames = textWidth(name, static_cast<int>(std::strlen(name))) <= room;
    }
    for (int i = 0; i < rows; ++i) {
        const TypeShare& row = ranked[static_cast<std::size_t>(i)];
        const int ry = top + 26 + i * RowH;
        const int category = static_cast<int>(row.category);
        legendRows_.push_back({category, left, ry, width, RowH});
        if (hover_.category == category) fillRoundedBox(left + 4, ry, width - 8, RowH, 6, palette.hover);
        fl_color(fileCategoryColour(row.category, palette.darkTheme));
        fl_pie(left + 12, ry + 6, 9, 9, 0, 360);
        const std::string size = formatSize(row.bytes, uiLanguage);
        const int sizeW = sizeWidth(size);
        drawTextLeft(fullNames ? fileCategoryName(row.category, uiLanguage)
                               : fileCategoryShortName(row.category, uiLanguage),
                     left + 28, ry, width - 44 - sizeW, RowH, 12,
                     palette.text);
        drawTextBox(size.c_str(), left + width - 12 - sizeW, ry, sizeW, RowH, 11, palette.textMuted, FL_ALIGN_RIGHT);
    }
    if (unread) {
        const int ry = top + 26 + rows * RowH;
        fl_color(palette.grouped);
        fl_pie(left + 12, ry + 6, 9, 9, 0, 360);
        drawTextLeft(uiText(TypesNotReadText), left + 28, ry, width - 40, RowH, 12, palette.textMuted);
    }
}

// ---- interaction ------------------------------------------------------------------------

namespace {
// The pointer must rest this long on an item before its tooltip shows.
constexpr double TooltipDelay = 0.4;
}  // namespace

ListScrollbar mapListScrollbar(int chartRight, int listTop, int listRows, int listOffset, std::size_t count,
                               int scrollbarX) {
    using namespace mapgeo;
    ListScrollbar bar;
    if (listRows <= 0 || count <= static_cast<std::size_t>(listRows)) return bar;
    bar.visible = true;
    bar.x = chartRight + scrollbarX;
    bar.w = ScrollbarWidth;
    bar.y = listTop;
    bar.h = std::max(1, listRows * RowHeight - ScrollbarGap);
    const double rows = listRows, n = static_cast<double>(count);
    bar.thumbH = std::clamp(static_cast<int>(bar.h * rows / n), std::min(ScrollbarMinThumb, bar.h), bar.h);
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
    const Tree* shown = owner_ ? owner_->mapTree() : nullptr;
    if (!shown) return NoNode;
    if (py < y() || py >= y() + lh() - mapgeo::detailsBand(lh())) return NoNode;
    const Tree& tree = *shown;
    if (px < chartRight_) {
        if (const PlacedLabel* label = labelAt(labels_, px, py)) {
            if (label->id < segments_.size()) return segments_[label->id].node;
        }
        const double dx = px - centerX_, dy = py - centerY_;
        return nodeAtPolar(segments_, std::hypot(dx, dy), std::atan2(dx, -dy), centerRadius_, ringWidth_);
    }
    if (py < listTop_) return NoNode;
    const int row = (py - listTop_) / mapgeo::RowHeight;
    if (row >= listRows_) return NoNode;
    const long long i = static_cast<long long>(row) + listOffset_;
    const NodeId current = owner_->mapCenter();
    if (current >= nodeCount(tree)) return NoNode;
    const auto& children = nodeChildren(tree, current);
    if (i < 0 || static_cast<std::size_t>(i) >= children.size()) return NoNode;
    return children[static_cast<std::size_t>(i)];
}

Hover Map::hitAt(int px, int py) const {
    Hover hit;
    for (const LegendRow& row : legendRows_) {
        if (px >= row.x && px < row.x + row.w && py >= row.y && py < row.y + row.h) {
            hit.category = row.category;
            return hit;
        }
    }
    hit.node = nodeAt(px, py);
    if (px >= chartRight_ || hit.node == NoNode) return hit;
    const double dx = px - centerX_, dy = py - centerY_;
    const Segment* s = segmentAt(segments_, std::hypot(dx, dy), std::atan2(dx, -dy), centerRadius_, ringWidth_);
    if (s && s->grouped) {
        hit.group = true;
        hit.groupSize = s->size;
        hit.groupCount = s->count;
    }
    return hit;
}

NodeId Map::selectedNode() const {
    const Tree* shown = owner_ ? owner_->mapTree() : nullptr;
    if (!shown || hover_.group || hover_.node >= nodeCount(*shown)) return NoNode;
    const NodeId current = owner_->mapCenter();
    if (current >= nodeCount(*shown) || hover_.node == current) return NoNode;
    return nodeParent(*shown, hover_.node) == current ? hover_.node : NoNode;
}

void Map::reveal(NodeId node, int firstRow) {
    showTooltip(false);
    hover_ = {.node = node};
    pinned_ = hover_;
    selectedRow_ = -1;  // found again by search on the next key
    // listRows is known only after a draw; clamp to the rows then, and here to the count.
    const long long last = std::max<long long>(0, static_cast<long long>(rowCount()) - 1);
    listOffset_ = static_cast<int>(std::clamp<long long>(firstRow, 0, last));
    redraw();
}

void Map::setHover(Hover hover) {
    if (!hover.group) hover.groupSize = hover.groupCount = 0;
    if (hover == hover_) return;  // same item: nothing to redraw
    hover_ = hover;
    // A tooltip belongs to the item it was shown for; the redraw below removes it.
    tooltipShown_ = false;
    redraw();
}

void Map::tooltipTimeout(void* data) {
    auto* map = static_cast<Map*>(data);
    const Tree* shown = map->owner_ ? map->owner_->mapTree() : nullptr;
    if (!shown || map->hover_.node == NoNode || map->tooltipShown_) return;
    // Only when the pointer still rests where the hover was found.
    if (map->hitAt(map->pointerX_, map->pointerY_).node != map->hover_.node) return;
    map->tooltipShown_ = true;
    map->redraw();
}

void Map::showTooltip(bool shown) {
    Fl::remove_timeout(tooltipTimeout, this);
    if (tooltipShown_ != shown) {
        tooltipShown_ = shown;
        redraw();
    }
}

void Map::restartTooltip(bool hide) {
    Fl::remove_timeout(tooltipTimeout, this);
    if (hide) showTooltip(false);
    if (hover_.node != NoNode && !tooltipShown_) Fl::add_timeout(TooltipDelay, tooltipTimeout, this);
}

std::size_t Map::rowCount() const {
    const Tree* shown = owner_ ? owner_->mapTree() : nullptr;
    const NodeId current = owner_ ? owner_->mapCenter() : NoNode;
    return shown && current < nodeCount(*shown) ? nodeChildren(*shown, current).size() : 0;
}

RemovedTally Map::removedRow() const {
    const MapComparison* compared = changesOf_ && owner_ ? owner_->mapComparison() : nullptr;
    if (!compared || compared->comparison != changesOf_) return {};
    return removedTally(*compared->comparison, owner_->mapCenter());
}

void Map::scrollTo(long long offset) {
    if (!owner_ || !owner_->mapTree()) return;
    const long long maxOffset = std::max<long long>(0, static_cast<long long>(listLength()) - listRows_);
    const int next = static_cast<int>(std::clamp<long long>(offset, 0, maxOffset));
    if (next != listOffset_) {
        listOffset_ = next;
        redraw();
    }
}

void Map::moveSelection(long long delta, bool absolute) {
    const Tree& tree = *owner_->mapTree();
    const NodeId current = owner_->mapCenter();
    if (current >= nodeCount(tree)) return;
    const auto& children = nodeChildren(tree, current);
    const long long n = static_cast<long long>(children.size());
    if (n == 0) return;
    long long row = -1;
    const NodeId selected = selectedNode();
    if (selected != NoNode) {
        // The row the selection was last seen at, else a search (the pointer may have moved it).
        if (selectedRow_ >= 0 && selectedRow_ < n && children[static_cast<std::size_t>(selectedRow_)] == selected) {
            row = selectedRow_;
        } else {
            row = std::find(children.begin(), children.end(), selected) - children.begin();
        }
    }
    long long next;
    if (absolute) {
        next = delta;
    } else if (row < 0) {
        next = listOffset_;  // nothing selected yet: start at the first row in view
    } else {
        next = row + delta;
    }
    next = std::clamp<long long>(next, 0, n - 1);
    selectedRow_ = static_cast<int>(next);
    listOffset_ = mapOffsetShowing(listOffset_, next, listRows_);
    showTooltip(false);
    setHover({.node = children[static_cast<std::size_t>(next)]});
    redraw();
}

void Map::startRowsFocused() {
    startFocus_ = -1;
    if (!owner_ || owner_->mapTree() || owner_->mapScanning()) return;
    // The rows may not be drawn yet: the last one is found when they are.
    const bool backwards = Fl::event_key() == FL_Tab && (Fl::event_state() & FL_SHIFT);
    startFocus_ = backwards ? INT_MAX : 0;
}

int Map::handleStartKey() {
    if (Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) return 0;
    // The rows are laid out as they are drawn: a key that comes before the
    // first draw (a busy machine) draws them first instead of being lost.
    if (startRows_.empty() && owner_ && !owner_->mapTree() && window() && window()->shown()) {
        redraw();
        Fl::flush();
    }
    const int rows = static_cast<int>(startRows_.size());
    if (rows == 0) return 0;
    if (startFocus_ >= rows) startFocus_ = rows - 1;
    const bool shift = (Fl::event_state() & FL_SHIFT) != 0;
    const int key = Fl::event_key();
    int next = startFocus_;
    switch (key) {
    case FL_Tab:
        next = startFocus_ + (shift ? -1 : 1);
        // Past the first or the last row the focus goes on to the controls.
        if (next < 0 || next >= rows) {
            startFocus_ = -1;
            redraw();
            return 0;
        }
        break;
    case FL_Up:
        next = std::max(0, startFocus_ - 1);
        break;
    case FL_Down:
        next = std::min(rows - 1, startFocus_ + 1);
        break;
    case FL_Home:
        next = 0;
        break;
    case FL_End:
        next = rows - 1;
        break;
    case FL_Enter:
    case FL_KP_Enter:
    case ' ': {
        if (startFocus_ < 0 || startFocus_ >= rows) return 1;
        const std::size_t index = startRows_[static_cast<std::size_t>(startFocus_)].index;
        startFocus_ = -1;
        startHover_ = -1;
        // The owner starts a scan or opens a file: touch nothing after it.
        owner_->mapStartChosen(index);
        return 1;
    }
    default:
        return 0;
    }
    startFocus_ = std::clamp(next, 0, rows - 1);
    redraw();
    return 1;
}

int Map::handleKey() {
    const Tree* shown = owner_ ? owner_->mapTree() : nullptr;
    if (!shown && owner_ && !owner_->mapScanning()) return handleStartKey();
    if (!shown || owner_->mapScanning()) return 0;
    // Alt+Left, Ctrl+F and the like belong to the main window.
    if (Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) return 0;
    const int key = Fl::event_key();
    const bool shift = (Fl::event_state() & FL_SHIFT) != 0;
    const NodeId current = owner_->mapCenter();
    if (current >= nodeCount(*shown)) return 0;
    const int page = std::max(1, listRows_ - 1);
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
            showTooltip(false);
            owner_->mapOpenNode(id);  // the owner may replace the view: touch nothing after it
        }
        return 1;
    }
    case FL_Left:
    case FL_BackSpace: {
        if (current == 0) return 1;
        const NodeId parent = nodeParent(*shown, current);
        showTooltip(false);
        // The same step as a click on the centre: history keeps the folder left.
        owner_->mapOpenNode(parent);
        // Select the folder just left, so that Enter goes straight back.
        const Tree* now = owner_->mapTree();
        if (now == shown && owner_->mapCenter() == parent && parent < nodeCount(*now)) {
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
        showTooltip(false);
        if (id == NoNode) {
            // No row selected: the menu of the centre folder, at the centre of the rings.
            const RingGeometry g = ringGeometry(x(), y(), lw(), lh(), false);
            const Fl_Window* top = window();
            const int wx = top ? top->x_root() : 0, wy = top ? top->y_root() : 0;
            owner_->mapContextMenuAt(current, wx + deviceX(this, static_cast<int>(g.cx)), wy + deviceY(this, static_cast<int>(g.cy)));
            return 1;
        }
        // Beside the selected row's name, or the top of the card when the row is out of view.
        const auto& children = nodeChildren(*shown, current);
        const long long row = std::find(children.begin(), children.end(), id) - children.begin();
        const long long visible = row - listOffset_;
        const int rowY = listTop_ + mapgeo::RowHeight *
                                        static_cast<int>(std::clamp<long long>(visible, 0, std::max(0, listRows_ - 1)));
        const Fl_Window* top = window();
        const int wx = top ? top->x_root() : 0, wy = top ? top->y_root() : 0;
        owner_->mapContextMenuAt(id, wx + deviceX(this, chartRight_ + mapgeo::RowTextX), wy + deviceY(this, rowY + mapgeo::RowLineY));
        return 1;
    }
    case FL_Delete: {
        const NodeId id = selectedNode();
        if (id != NoNode) {
            showTooltip(false);
            owner_->mapTrash(id);
        }
        return 1;
    }
    default:
        return 0;
    }
}

int Map::startRowAt(int px, int py) const {
    for (const StartRow& row : startRows_) {
        if (px >= row.x && px < row.x + row.w && py >= row.y && py < row.y + row.h) return static_cast<int>(row.index);
    }
    return -1;
}

int Map::handleMotion() {
    pointerX_ = logicalX(this, Fl::event_x());
    pointerY_ = logicalY(this, Fl::event_y());
    if (owner_ && !owner_->mapTree() && !owner_->mapScanning()) {
        // The start screen: its rows light up under the pointer.
        const int row = startRowAt(pointerX_, pointerY_);
        if (row != startHover_) {
            startHover_ = row;
            redraw();
        }
        return 1;
    }
    const Hover before = hover_;
    setHover(hitAt(pointerX_, pointerY_));
    // Resting starts the tooltip's timer; a move on the same item keeps a shown tooltip.
    restartTooltip(before.node != hover_.node || before.group != hover_.group);
    return 1;
}

int Map::handleLeave() {
    Fl::remove_timeout(tooltipTimeout, this);
    tooltipShown_ = false;
    hover_ = {};
    redraw();
    return 1;
}

int Map::handleWheel() {
    if (!owner_ || !owner_->mapTree() || logicalX(this, Fl::event_x()) < chartRight_) return 0;
    showTooltip(false);
    scrollTo(static_cast<long long>(listOffset_) + 3LL * Fl::event_dy());
    // The rows moved under the pointer: what it highlighted is no longer there.
    hover_ = {};
    redraw();
    return 1;
}

int Map::handlePress() {
    const Tree* shown = owner_ ? owner_->mapTree() : nullptr;
    if (!shown && owner_ && !owner_->mapScanning() && Fl::event_button() == FL_LEFT_MOUSE) {
        const int row = startRowAt(logicalX(this, Fl::event_x()), logicalY(this, Fl::event_y()));
        if (row < 0) return 0;
        startHover_ = -1;
        // The owner starts a scan or opens a file: touch nothing after it.
        owner_->mapStartChosen(static_cast<std::size_t>(row));
        return 1;
    }
    if (!shown) return 0;
    const int ex = logicalX(this, Fl::event_x()), ey = logicalY(this, Fl::event_y());
    showTooltip(false);
    if (Fl::focus() != this) take_focus();
    if (Fl::event_button() == FL_LEFT_MOUSE) {
        const NodeId current = owner_->mapCenter();
        const std::size_t n = listLength();
        const ListScrollbar bar = mapListScrollbar(chartRight_, listTop_, listRows_, listOffset_, n, mapgeo::cardFor(lw()).scrollbarX);
        const mapgeo::Card card = mapgeo::cardFor(lw());
        if (bar.visible && ex >= chartRight_ + card.scrollbarHitLeft && ex < chartRight_ + card.scrollbarHitRight &&
            ey >= bar.y && ey < bar.y + bar.h) {
            // On the thumb: drag it from where it was taken. On the track: jump there.
            scrollDragging_ = true;
            scrollGrab_ = ey >= bar.thumbY && ey < bar.thumbY + bar.thumbH ? ey - bar.thumbY : bar.thumbH / 2;
            scrollTo(mapListOffsetForThumb(bar, ey - scrollGrab_, listRows_, n));
            return 1;
        }
        const long long row = ey >= listTop_ ? (ey - listTop_) / mapgeo::RowHeight + listOffset_ : -1;
        if (ex >= chartRight_ && ey >= listTop_ && (ey - listTop_) / mapgeo::RowHeight < listRows_ &&
            row == static_cast<long long>(rowCount()) && n > rowCount()) {
            // The last row: what the folder lost, listed in the analysis window.
            owner_->mapShowRemoved();
        } else if (ex < chartRight_ && std::hypot(ex - centerX_, ey - centerY_) < centerRadius_) {
            if (current != 0 && current < nodeCount(*shown)) owner_->mapOpenNode(nodeParent(*shown, current));
        } else {
            const NodeId id = nodeAt(ex, ey);
            // A file cannot be opened: a click chooses it, and its details stay.
            if (id != NoNode && id < nodeCount(*shown) && !isFolder(*shown, id)) {
                const Hover hit = hitAt(ex, ey);
                if (!hit.group) {
                    pinned_ = {.node = id};
                    redraw();
                    return 1;
                }
            }
            owner_->mapOpenNode(id);
        }
        // The owner may have replaced the view (or started a scan): touch nothing after it.
        return 1;
    }
    if (Fl::event_button() == FL_RIGHT_MOUSE) {
        // The target is what lies under the press itself: the hover left by
        // the last motion event may be stale (no motion comes between a
        // move onto an item and a quick press).
        const Hover hit = hitAt(ex, ey);
        pointerX_ = ex;
        pointerY_ = ey;
        setHover(hit);
        const NodeId id = hit.group || hit.node == NoNode ? owner_->mapCenter() : hit.node;
        owner_->mapContextMenu(id);
        return 1;
    }
    return 0;
}

int Map::handleDrag() {
    if (!scrollDragging_) return 0;
    if (!owner_ || !owner_->mapTree()) {
        scrollDragging_ = false;
        return 0;
    }
    const std::size_t n = listLength();
    const ListScrollbar bar = mapListScrollbar(chartRight_, listTop_, listRows_, listOffset_, n, mapgeo::cardFor(lw()).scrollbarX);
    scrollTo(mapListOffsetForThumb(bar, logicalY(this, Fl::event_y()) - scrollGrab_, listRows_, n));
    return 1;
}

int Map::handleRelease() {
    if (!scrollDragging_) return 0;
    scrollDragging_ = false;
    return 1;
}

int Map::handle(int event) {
    int used = 0;
    switch (event) {
    case FL_ENTER:
    case FL_MOVE:
        used = handleMotion();
        break;
    case FL_LEAVE:
        used = handleLeave();
        break;
    case FL_FOCUS:
        startRowsFocused();
        redraw();  // the focus ring
        return 1;
    case FL_UNFOCUS:
        startFocus_ = -1;
        redraw();  // the focus ring
        return 1;
    case FL_KEYBOARD:
        used = handleKey();
        break;
    case FL_MOUSEWHEEL:
        used = handleWheel();
        break;
    case FL_PUSH:
        used = handlePress();
        break;
    case FL_DRAG:
        used = handleDrag();
        break;
    case FL_RELEASE:
        used = handleRelease();
        break;
    default:
        break;
    }
    return used ? used : Fl_Widget::handle(event);
}

}  // namespace dunmere
