// The live preview the map shows while a scan runs: one ring of the branches
// directly under the scan root, coloured by how far the walk has got in each.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <unordered_set>

#include "text/texts.h"
#include "map/map.h"
#include "widgets/fonts.h"
#include "map/map_geometry.h"
#include "map/map_tooltip.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "platform/count_text.h"
#include "platform/volume_text.h"

namespace dunmere {

using namespace mapdetail;

namespace {

// Angles are in radians, measured clockwise from the top, as `drawHatch` draws them.
constexpr double TwoPi = 2.0 * std::numbers::pi;
// The largest side, in device pixels, that the cached preview picture may have.
constexpr int PreviewPixelCap = 1536;
// Passed to `rasterizeRings` as its supersampling factor.
constexpr int PreviewSupersample = 2;

// The "D:" and "F:" prefixes keep a folder and the root-files item with the same name apart in the
// weights map.
std::string weightKey(const PreviewItem& item) { return (item.isDir ? "D:" : "F:") + item.name; }

// The colour of a card row: a pending branch is 35 % series colour and 65 % background, and a
// scanning one 65 % series colour. An error or a foreign file system gets a fixed colour whatever
// its series.
Fl_Color previewRowColor(const PreviewItem& item) {
    const Fl_Color series = item.grouped ? palette.grouped : seriesColor(item.colorIndex);
    switch (item.status) {
    case ScanStatus::Pending: return fl_color_average(series, palette.background, 0.35f);
    case ScanStatus::Scanning: return fl_color_average(series, palette.background, 0.65f);
    case ScanStatus::AccessError: return 0xdc695f00;
    case ScanStatus::OtherFileSystem: return 0x5faadc00;
    case ScanStatus::Complete:
    default: return series;
    }
}

// Each folder's colour on the finished map is its place among the root's
// entries in their finished order: mounts of disks and shares first, then by
// size, then by name bytes, files counted too. Folders that are done have
// their final size, so their colour holds from then on. The root's files come
// as one total: none stands before a folder larger than that total, and at
// most total / size of them before any other.
void assignPreviewColours(std::vector<PreviewItem>& items, std::uint64_t rootBytes, std::uint64_t rootFiles,
                          const std::function<bool(const std::string&)>& mountLeads) {
    // Only folders are ranked here. The root-files item is drawn in the grouped colour, so its
    // index is not needed.
    std::vector<std::size_t> order;
    std::vector<char> leads(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].isDir) continue;
        order.push_back(i);
        // A folder leads only when it is on another file system and the owner's test accepts its
        // name; with no test, every such folder leads.
        leads[i] = items[i].status == ScanStatus::OtherFileSystem && (!mountLeads || mountLeads(items[i].name));
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (leads[a] != leads[b]) return leads[a] > leads[b];
        if (items[a].bytes != items[b].bytes) return items[a].bytes > items[b].bytes;
        // Equal sizes fall back to byte order of the names, so ties rank the same on every frame.
        return items[a].name.compare(items[b].name) < 0;
    });
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        PreviewItem& item = items[order[rank]];
        std::uint64_t filesBefore = 0;
        // Estimates how many root files could rank before this folder. With 1000 root bytes in 50
        // files, a 100-byte folder gets min(50, 1000 / 100) = 10, so rank 3 becomes colour 13. A
        // 0-byte folder gets all 50; a 2000-byte one gets 0.
        if (!leads[order[rank]])
            filesBefore = item.bytes == 0 ? rootFiles : std::min(rootFiles, rootBytes / item.bytes);
        // Capped so that the sum cannot wrap in the 32-bit index.
        item.colorIndex = static_cast<std::uint32_t>(std::min<std::uint64_t>(rank + filesBefore, UINT32_MAX));
    }
}

}  // namespace

// Turns the snapshot's root entries into ring items: each folder in snapshot order, then all root
// files as one grouped item at the end.
std::vector<PreviewItem> previewItems(const ScanSnapshot& snapshot, const std::string& rootFilesName,
                                      const std::function<bool(const std::string& name)>& mountLeads) {
    std::vector<PreviewItem> items;
    // An invalid snapshot, or one with no entries yet, gives no items.
    if (!snapshot.valid || snapshot.entries.empty()) return items;
    std::uint64_t rootBytes = 0, rootFiles = 0;
    for (const RootEntry& entry : snapshot.entries) {
        if (entry.isDir) {
            PreviewItem item;
            item.name = entry.name;
            item.bytes = entry.size;
            item.files = entry.files;
            item.isDir = true;
            item.status = entry.status;
            items.push_back(std::move(item));
        } else {
            rootBytes = addSaturated(rootBytes, entry.size);
            rootFiles = addSaturated(rootFiles, entry.files);
        }
    }
    // Adds the files item only when the root holds files or bytes.
    if (rootBytes != 0 || rootFiles != 0) {
        PreviewItem item;
        item.name = rootFilesName;
        item.bytes = rootBytes;
        item.files = rootFiles;
        item.isDir = false;
        item.status = ScanStatus::Complete;
        item.grouped = true;
        items.push_back(std::move(item));
    }
    // Colours are assigned before the list is cut, so each kept item has the colour its rank among
    // all folders gives. The files item is last, so it is the first to go when the list is cut.
    assignPreviewColours(items, rootBytes, rootFiles, mountLeads);
    if (items.size() > MaxPreviewItems) items.resize(MaxPreviewItems);
    return items;
}

// Weighs each item, eases each weight toward its new value across calls through `weights`, drops
// keys not seen this time, and lays the items out as consecutive arcs covering the full circle.
// Returns the sum of the weights.
double weighPreviewItems(std::vector<PreviewItem>& items, std::unordered_map<std::string, double>& weights) {
    std::uint64_t total = 0;
    std::size_t measured = 0;
    for (const PreviewItem& item : items) {
        total = addSaturated(total, item.bytes);
        if (item.bytes > 0) ++measured;
    }
    // Sets a floor for items with no bytes yet: 16 % of the mean size of the items that have some,
    // and at least 1. For 1000 bytes over 4 measured items, the floor is 250 × 0.16 = 40.
    const double floorWeight =
        total > 0 ? std::max(1.0, static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(measured, 1)) *
                                      0.16)
                  : 1.0;

    std::unordered_set<std::string> used;
    double sum = 0.0;
    for (PreviewItem& item : items) {
        double raw = static_cast<double>(item.bytes);
        // An empty branch still gets a visible arc. One on another file system gets 70 % of the
        // floor: 28 in the example above.
        if (item.bytes == 0) raw = floorWeight * (item.status == ScanStatus::OtherFileSystem ? 0.7 : 1.0);
        std::string key = weightKey(item);
        auto [it, inserted] = weights.try_emplace(key, raw);
        // Moves an existing weight 34 % of the way toward the new raw value on each call. From 100
        // toward 200, the weight becomes 134, so sectors glide rather than jump.
        if (!inserted) it->second = it->second + (raw - it->second) * 0.34;
        // Kept above zero, so that the sum that divides each sweep below cannot be zero while
        // there are items.
        item.weight = std::max(it->second, 0.0001);
        sum += item.weight;
        used.insert(std::move(key));
    }
    // Forgets entries that are gone, so a branch that comes back starts from its raw weight.
    for (auto it = weights.begin(); it != weights.end();) {
        if (used.count(it->first) == 0) {
            it = weights.erase(it);
        } else {
            ++it;
        }
    }
    double a = 0.0;
    for (PreviewItem& item : items) {
        item.start = a;
        a += item.weight * TwoPi / sum;
        item.end = a;
    }
    return sum;
}

// A key for the cached preview picture: it takes in every input the picture is drawn from. The
// scan pulse is left out, because the hatching is drawn over the picture on each frame.
std::uint64_t previewImageHash(const std::vector<PreviewItem>& items, double totalWeight, int pixels,
                               const ScanSnapshot& snapshot, std::uint64_t signature) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    h = fnvStep(h, items.size());
    h = fnvStep(h, static_cast<std::uint64_t>(pixels));
    h = fnvStep(h, snapshot.bytes);
    h = fnvStep(h, snapshot.volume.totalFree);
    h = fnvStep(h, snapshot.volume.totalBytes);
    // What else the picture depends on: the free-to-user split of the capacity
    // ring, whether the capacity is known at all, and the palette.
    h = fnvStep(h, snapshot.volume.freeToUser);
    h = fnvStep(h, snapshot.volume.capacityKnown ? 1 : 0);
    h = fnvStep(h, signature);
    // At least 1, so that the division below cannot be by zero.
    const double norm = std::max(totalWeight, 1.0);
    for (const PreviewItem& item : items) {
        h = fnvStep(h, item.bytes);
        h = fnvStep(h, item.files);
        h = fnvStep(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(item.status)));
        h = fnvStep(h, item.colorIndex);
        // Weights are taken in steps of 1/100000 of the total, so easing changes smaller than that
        // do not force a new picture.
        h = fnvStep(h, static_cast<std::uint64_t>(item.weight / norm * 100000.0));
        for (unsigned char c : item.name) h = fnvStep(h, c);
    }
    return h;
}

// Like the row colours, but blended toward the chart panel: a pending sector keeps 28 % of its
// series colour, a scanning one 58 %.
Fl_Color previewSectorColor(std::size_t index, ScanStatus status, Fl_Color panel) {
    const Fl_Color series = seriesColor(static_cast<unsigned>(index));
    switch (status) {
    case ScanStatus::Pending: return fl_color_average(series, panel, 0.28f);
    case ScanStatus::Scanning: return fl_color_average(series, panel, 0.58f);
    case ScanStatus::AccessError: return fl_color_average(0xe1695f00, panel, 0.62f);
    case ScanStatus::OtherFileSystem: return fl_color_average(0x5faadc00, panel, 0.55f);
    case ScanStatus::Complete:
    default: return series;
    }
}

Fl_Color previewItemColor(const PreviewItem& item, Fl_Color panel) {
    // `previewItems` always marks the grouped item complete, so the grouped colour is what it is
    // drawn in.
    if (item.grouped && item.status == ScanStatus::Complete) return palette.grouped;
    return previewSectorColor(item.colorIndex, item.status, panel);
}

const char* previewStatusText(ScanStatus status) {
    switch (status) {
    case ScanStatus::Pending: return uiText(70);
    case ScanStatus::Scanning: return uiText(71);
    case ScanStatus::Complete: return uiText(72);
    case ScanStatus::AccessError: return uiText(73);
    case ScanStatus::OtherFileSystem: return uiText(74);
    }
    // Returned for a status value outside the listed ones.
    return "";
}

// Draws radial strokes from r0 to r1 every 0.055 radians across [a0, a1). Moving `phase` slides
// them along, and no more than 48 are drawn: a one-radian sweep gets about 18, and sweeps past
// about 2.64 radians are not covered to their end.
void drawHatch(double cx, double cy, double r0, double r1, double a0, double a1, Fl_Color color, double phase) {
    if (a0 >= a1) return;
    const double offset = std::fmod(std::max(phase, 0.0), 0.055);
    fl_color(color);
    int count = 0;
    for (double a = a0 + offset; a < a1 && count < 48; a += 0.055, ++count) {
        const double s = std::sin(a), c = std::cos(a);
        fl_line(static_cast<int>(std::lround(cx + r0 * s)), static_cast<int>(std::lround(cy - r0 * c)),
                static_cast<int>(std::lround(cx + r1 * s)), static_cast<int>(std::lround(cy - r1 * c)));
    }
}

// Draws the scan preview: the header, the ring picture (redrawn only when its key changes), the
// hatching, the labels, the centre texts, the side card's rows and the note at the foot.
void Map::drawPreview() {
    const int X = x(), Y = y(), W = lw(), H = lh();
    const ScanSnapshot& snap = owner_->mapPreview();

    // Header.
    if (!snap.valid) {
        drawHeader(owner_->mapShownPath().c_str(), uiText(68));
    } else {
        drawHeader(snap.root.string().c_str(), volumeSummary(snap.volume).c_str());
    }

    // Geometry.
    const RingGeometry geo = ringGeometry(X, Y, W, H, true);
    const double R = geo.radius;
    // Stored in members, because the hatching and the labels below read the centre from them.
    centerRadius_ = geo.centerRadius;
    centerX_ = geo.centerX;
    centerY_ = geo.centerY;
    const int pixels = ringPixelSize(geo.size, windowScale(this), PreviewPixelCap);
    // Converts logical to device pixels for the bitmap: the bands' radii are multiplied by it.
    const double f = static_cast<double>(pixels) / geo.size;

    // Items and their smoothed weights.
    std::vector<PreviewItem> items = previewItems(
        snap, uiText(75), [this, &snap](const std::string& name) { return owner_->mapMountLeads(snap.root / name); });
    // `previewWeights_` carries the eased weights from one frame to the next.
    const double totalWeight = weighPreviewItems(items, previewWeights_);

    const Fl_Color panel = chartPanelColor(owner_->mapTransparency());
    const std::uint64_t hash = previewImageHash(items, totalWeight, pixels, snap, paletteSignature(panel));
    // Rasterising is the costly step, so it runs only when the picture is missing or its inputs
    // changed.
    if (!previewImage_ || hash != previewHash_) {
        std::vector<Band> bands;
        bands.reserve(items.size() + 4);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const PreviewItem& item = items[i];
            // A gap on each side of a sector: 10 % of its sweep, at most 0.007 radians. A
            // 0.05-radian sector loses 0.005 at each end.
            const double g = std::min(0.1 * (item.end - item.start), 0.007);
            bands.push_back(band((centerRadius_ + 1.0) * f, (R - 1.0) * f, item.start + g, item.end - g,
                                 previewItemColor(item, panel)));
        }
        addCapacityBands(bands, snap.volume, centerRadius_, f);
        std::uint8_t r = 0, g = 0, b = 0;
        colorBytes(panel, r, g, b);
        // The old picture is freed and the pointer cleared before the new picture is built.
        delete previewImage_;
        previewImage_ = nullptr;
        previewPixels_ = rasterizeRings(pixels, pixels / 2.0, r, g, b, bands, PreviewSupersample);
        previewImage_ = makeImage(previewPixels_, pixels, geo.size);
        previewHash_ = hash;
        ++previewRenders_;
    }
    previewImage_->draw(geo.ox, geo.oy);

    // Drawn on every frame over the cached picture, so the animation never rebuilds it.
    for (const PreviewItem& item : items) {
        if (item.status == ScanStatus::Scanning) {
            drawHatch(centerX_, centerY_, centerRadius_ + 3, R - 3, item.start, item.end,
                      fl_color_average(palette.accent, panel, 0.7f), owner_->mapScanPulse() * 0.018);
        } else if (item.status == ScanStatus::Pending) {
            drawHatch(centerX_, centerY_, centerRadius_ + 4, R - 4, item.start, item.end,
                      shadeColor(palette.border, 12), 0.0);
        }
    }

    // The root's entries carry labels as soon as they hold bytes.
    {
        using mapgeo::LabelNameSize, mapgeo::LabelSizeSize;
        LabelScene scene;
        scene.cx = centerX_;
        scene.cy = centerY_;
        scene.centreRadius = centerRadius_;
        scene.ringWidth = R - centerRadius_;
        scene.outerRadius = R;
        scene.area = {X + 14, Y + 76, chartRight_ - X - 28, H - 76 - mapgeo::detailsBand(H) - 10};
        scene.lineHeight = mapgeo::LabelLineHeight;
        scene.maxLabels = DetailLabelCap[0];
        std::vector<LabelCandidate> candidates;
        std::vector<std::string> names(items.size()), sizes(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const PreviewItem& item = items[i];
            // Sectors with no bytes, or narrower than the scene's minimum sweep, get no label
            // candidate.
            if (item.bytes == 0 || item.end - item.start < scene.minSweep) continue;
            std::string scratch;
            names[i] = drawableText(item.name.c_str(), scratch);
            sizes[i] = formatSize(item.bytes, uiLanguage);
            fl_font(0, LabelNameSize);
            const double nameWidth = textWidth(names[i].c_str(), static_cast<int>(names[i].size()));
            fl_font(0, LabelSizeSize);
            candidates.push_back({i, item.start, item.end, 0, item.bytes, nameWidth + 1, fl_width(sizes[i].c_str()) + 1});
        }
        // Only the largest few are measured for good: the rest cannot win a place.
        std::sort(candidates.begin(), candidates.end(),
                  [](const LabelCandidate& a, const LabelCandidate& b) { return a.size > b.size; });
        // Keeps the three times `maxLabels` largest candidates; `names` and `sizes` stay indexed
        // by item, which is what `label.id` holds.
        if (candidates.size() > 3 * scene.maxLabels) candidates.resize(3 * scene.maxLabels);
        for (const PlacedLabel& label : placeLabels(scene, candidates)) {
            drawLabel(label, names[label.id], sizes[label.id],
                      previewItemColor(items[label.id], panel), false);
        }
    }

    // Centre texts.
    const std::string bytes = snap.bytes == 0 ? std::string("…") : formatSize(snap.bytes, uiLanguage);
    drawTextBox(bytes.c_str(), static_cast<int>(centerX_ - centerRadius_ + 12), static_cast<int>(centerY_ - 28),
                static_cast<int>(2 * centerRadius_ - 24), 32, 18, palette.text, 0);
    drawTextBox(uiText(19), static_cast<int>(centerX_ - centerRadius_ + 10), static_cast<int>(centerY_ + 5),
                static_cast<int>(2 * centerRadius_ - 20), 22, 11, palette.textMuted, 0);

    // Side card: the branches as rows, laid out like the contents card's.
    using namespace mapgeo;
    const Card card = cardFor(lw());
    const int cardX = chartRight_ + CardTextX, textX = chartRight_ + RowTextX;
    drawTextLeft(uiText(67), cardX, Y + 18, card.width - CardTextX, 30, 20, palette.text);
    // Counts every root entry, files included, not the ring items.
    const std::uint64_t found = snap.entries.size();
    const std::string count =
        countText(found, CountNoun::Objects, uiLanguage) + " " +
        pluralPick(found, uiLanguage, uiText(105), uiText(106),
                   uiText(106));
    drawTextLeft(count.c_str(), cardX, Y + 51, card.width - CardTextX, 24, 12, palette.textMuted);
    listTop_ = Y + ListTop;
    listRows_ = mapListRows(H);

    // Starts at 1, so the division below never divides by zero. Bars here are relative to the
    // largest branch, not to the total.
    std::uint64_t maxBytes = 1;
    for (const PreviewItem& item : items) maxBytes = std::max(maxBytes, item.bytes);
    // Shows only the first rows that fit; this list is not scrolled.
    for (std::size_t i = 0; i < items.size() && i < static_cast<std::size_t>(listRows_); ++i) {
        const PreviewItem& item = items[i];
        const int ry = listTop_ + RowHeight * static_cast<int>(i);
        const Fl_Color rowColor = previewRowColor(item);
        fl_color(rowColor);
        fl_pie(cardX, ry + RowDotY, RowDotSize, RowDotSize, 0, 360);
        drawTextClipped(item.name.c_str(), textX, ry, card.nameWidth, RowNameHeight, 14,
                        item.status == ScanStatus::Pending ? palette.textMuted : palette.text);
        std::string line;
        // An empty branch shows its status alone; a sized one that is not complete shows its size
        // and then its status.
        if (item.bytes == 0) {
            line = previewStatusText(item.status);
        } else {
            line = formatSize(item.bytes, uiLanguage);
            if (item.status != ScanStatus::Complete) line += std::string("  ·  ") + previewStatusText(item.status);
        }
        drawTextLeft(line.c_str(), textX, ry + RowLineY, card.textWidth, RowLineHeight, 12,
                     item.status == ScanStatus::Scanning ? palette.accent : palette.textMuted);
        fillRoundedBox(textX, ry + RowBarY, card.textWidth, RowBarHeight, 2, palette.border);
        if (item.bytes > 0) {
            // Multiplied in 128 bits so that a huge byte count times the width cannot overflow.
            // For a 2.5 GiB branch, a 10 GiB largest branch and a 259-pixel bar, the bar is 64
            // pixels wide.
            const auto scaled = static_cast<unsigned __int128>(item.bytes) * card.textWidth / maxBytes;
            fillRoundedBox(textX, ry + RowBarY, std::max(RowBarMinWidth, static_cast<int>(scaled)), RowBarHeight, 2,
                           rowColor);
        }
    }
    if (items.empty()) drawTextLeft(uiText(68), cardX, listTop_, 280, 30, 14, palette.textMuted);

    // The note at the foot of the preview, set in the band the details lines take on the finished
    // map.
    drawTextClipped(uiText(69), X + 24, Y + H - 89, W - 48, 45, 12, palette.textMuted);
}

}  // namespace dunmere
