#pragma once
// The ring map widget: finished map, live preview and welcome state.
#include <FL/Enumerations.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "map/map_owner.h"
#include "map/ring_layout.h"
#include "map/ring_raster.h"
#include "scan/tree.h"

namespace dunmere {

class Map : public Fl_Widget {
public:
    // `owner` outlives the map; it supplies what is shown and handles navigation.
    Map(int x, int y, int w, int h, MapOwner* owner);
    ~Map() override;
    void draw() override;
    int handle(int event) override;
    void resetView();
    // The tree on display was replaced by one with other ids (a folder was
    // rescanned in place): the caches go, the highlight follows `remap`.
    void treeReplaced(const std::function<NodeId(NodeId)>& remap);

    // Hit tests (window coordinates); all-ones for nothing.
    NodeId nodeAt(int x, int y) const;
    // What lies under a window point, with the grouped-sector details the hover keeps.
    struct Hit {
        NodeId node = NoNode;
        bool group = false;
        std::uint64_t groupSize = 0, groupCount = 0;
    };
    Hit hitAt(int x, int y) const;

    // The keyboard selection: the highlighted item when it is a row of the
    // contents card (a direct child of the centre folder), else all-ones.
    NodeId selectedNode() const;
    // Highlights `node` (a direct child of the centre folder) as the selection
    // and scrolls the contents card so that its list starts at `firstRow`.
    void reveal(NodeId node, int firstRow);

    MapOwner* owner;
    double centerX = 0.0, centerY = 0.0;
    double centerRadius = 66.0;
    double ringWidth = 22.0;
    int chartRight = 0;
    int listTop = 0, listRows = 0, listOffset = 0;
    NodeId hoveredNode = NoNode;
    bool hoveredGroup = false;
    std::uint64_t hoveredGroupSize = 0;
    std::uint64_t hoveredGroupCount = 0;
    std::vector<Segment> segments;
    // Inputs of the layout that `segments` holds.
    const Tree* layoutTree = nullptr;
    NodeId layoutRoot = NoNode;
    int layoutDepth = 0;
    double layoutMinSweep = 0.0;
    // A measure switch keeps the tree (same address) but changes every size.
    SizeMode layoutSizeMode = SizeMode::Disk;

    // Ring image cache and its key.
    std::vector<std::uint8_t> ringPixels;
    Fl_RGB_Image* ringImage = nullptr;
    const Tree* cacheTree = nullptr;
    NodeId cacheRoot = NoNode;
    SizeMode cacheSizeMode = SizeMode::Disk;
    NodeId cacheHovered = NoNode;
    bool cacheGroup = false;
    std::uint64_t cacheGroupSize = 0, cacheGroupCount = 0;
    int cacheDepth = 0, cachePixels = 0;
    double cacheRadius = 0.0, cacheFactor = 0.0;
    std::uint32_t cachePanel = 0;   // panel colour the image was rendered over
    std::uint64_t cachePalette = 0; // signature of the palette colours the image used
    double cacheCenterRadius = 0.0, cacheRingWidth = 0.0;

    // Live preview cache.
    std::uint64_t previewHash = 0;
    std::vector<std::uint8_t> previewPixels;
    Fl_RGB_Image* previewImage = nullptr;
    std::unordered_map<std::string, double> previewWeights;

    // Row of the contents card the keyboard selection was last found at (a hint).
    int selectedRow = -1;
    // The tooltip: shown once the pointer has rested on an item; drawn over the map.
    bool tooltipShown = false;
    int pointerX = 0, pointerY = 0;  // last pointer position over the map
    // Dragging the contents card's scrollbar: pointer offset from the thumb top.
    bool scrollDragging = false;
    int scrollGrab = 0;

    // How often each image was rendered: whole images and hover-only row updates.
    std::uint64_t ringRenders = 0;
    std::uint64_t ringRowRenders = 0;
    std::uint64_t previewRenders = 0;

private:
    void drawWelcome();
    // Folder path and volume line above the chart.
    void drawHeader(const char* title, const char* subtitle);
    void drawFinished();
    void drawPreview();
    void drawContents(const Tree& tree, NodeId folder);
    void drawDetails(const Tree& tree, NodeId folder);
    void drawLegend(const Tree& tree, NodeId folder);
    // Hatches the sectors of a folder being rescanned in place.
    // `R`: the outer radius of the rings.
    void drawRescanHatch(double R, NodeId folder, NodeId rescanned);
    void renderRings(const Tree& tree, int size, int pixels, double factor, int depth, double radius,
                     Fl_Color panel, std::uint64_t paletteSignature);
    void setHover(NodeId node, bool group, std::uint64_t groupSize, std::uint64_t groupCount);
    void drawTooltip(const Tree& tree, NodeId folder);
    void drawScrollbar(std::size_t count);
    void drawFocusRing();
    int handleKey();
    void moveSelection(long long delta, bool absolute);
    void scrollTo(long long offset);
    // Restarts the rest timer of the tooltip; hides a shown tooltip when `hide`.
    void restartTooltip(bool hide);
    void hideTooltip();
    static void tooltipTimeout(void* map);
};

// The contents card's scrollbar in window coordinates; `visible` is false when
// every row fits.
struct ListScrollbar {
    bool visible = false;
    int x = 0, y = 0, w = 0, h = 0;  // track
    int thumbY = 0, thumbH = 0;
};
ListScrollbar mapListScrollbar(int chartRight, int listTop, int listRows, int listOffset, std::size_t count);
// The list offset that puts the thumb top at `thumbTop` (window y), clamped.
int mapListOffsetForThumb(const ListScrollbar& bar, int thumbTop, int listRows, std::size_t count);
// The offset that keeps `row` in view, changing `offset` as little as possible.
int mapOffsetShowing(int offset, long long row, int listRows);

// The first segment whose ring and angle contain the polar point, or nullptr.
const Segment* segmentAt(const std::vector<Segment>& segments, double r, double theta, double centreRadius,
                         double ringWidth);
NodeId nodeAtPolar(const std::vector<Segment>& segments, double r, double theta, double centreRadius,
                   double ringWidth);

// ---- geometry shared by drawing and hit testing -----------------------------

// Where the rings go inside a widget rectangle. The preview keeps a larger centre.
struct RingGeometry {
    double cx = 0.0, cy = 0.0;   // centre of the chart area
    double radius = 0.0;         // outer radius R, at least 90
    double centerRadius = 0.0;
    int size = 0;                // logical image size, ceil(2R) + 4
    double half = 0.0;           // size / 2
    int ox = 0, oy = 0;          // image origin on whole pixels
    double centerX = 0.0, centerY = 0.0;
};
RingGeometry ringGeometry(int x, int y, int w, int h, bool preview);

// Device pixels of the ring image for a logical size and screen scale, capped.
int ringPixelSize(int size, double scale, int cap);

// Rows of the side list for a widget height: (h - 234) / 62, or 0.
int mapListRows(int h);
// listOffset kept inside 0 .. count - rows (0 when everything fits).
int clampListOffset(int offset, std::size_t count, int rows);

// Chart panel colour for a transparency percent (clamped to 0..100) and its outline.
Fl_Color chartPanelColor(int transparency);
Fl_Color chartOutlineColor();

// The folder's path names the volume root (the centre then shows the capacity).
bool isVolumeRoot(const Tree& tree, NodeId folder);

// Colour of a finished-map sector before hover shading.
Fl_Color segmentColor(const Segment& segment);
// The annular bands of the finished map in paint order: sectors, capacity ring, centre disc.
// Radii are multiplied by `factor` (device pixels per logical pixel).
std::vector<Band> ringBands(const std::vector<Segment>& segments, const VolumeInfo& volume, double centerRadius,
                            double ringWidth, double factor, NodeId hovered, bool hoveredGroup,
                            std::uint64_t groupSize, std::uint64_t groupCount);
// Capacity ring and centre disc (shared with the live preview).
void addCapacityBands(std::vector<Band>& bands, const VolumeInfo& volume, double centerRadius, double factor);
// The sector `segment` stands for in `bands` of ringBands (same index).
bool segmentIsHovered(const Segment& segment, NodeId hovered, bool hoveredGroup, std::uint64_t groupSize,
                      std::uint64_t groupCount);

// ---- live preview --------------------------------------------------------------

struct PreviewItem {
    std::string name;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool isDir = false;
    ScanStatus status = ScanStatus::Pending;
    double weight = 0.0;
    double start = 0.0;
    double end = 0.0;
};
inline constexpr std::size_t MaxPreviewItems = 96;

// Folder entries in order plus one "root files" item, at most MaxPreviewItems.
std::vector<PreviewItem> previewItems(const ScanSnapshot& snapshot, const std::string& rootFilesName);
// Smooths the weights by key through `weights` (dropping keys no item used) and
// sets each item's weight and angles. Returns the sum of the weights.
double weighPreviewItems(std::vector<PreviewItem>& items, std::unordered_map<std::string, double>& weights);
// Cache key of the preview image.
std::uint64_t previewImageHash(const std::vector<PreviewItem>& items, double totalWeight, int pixels,
                               const ScanSnapshot& snapshot, std::uint64_t paletteSignature);
// Fill colour of a preview sector over the panel colour.
Fl_Color previewSectorColor(std::size_t index, ScanStatus status, Fl_Color panel);
// Status word of the preview in the interface language; empty for an unknown status.
const char* previewStatusText(ScanStatus status);
// Spokes over a sector between two radii; `phase` shifts them.
void drawHatch(double cx, double cy, double r0, double r1, double a0, double a1, Fl_Color color, double phase);

// Small pieces shared by the map's source files.
namespace mapdetail {
std::uint64_t fnvStep(std::uint64_t hash, std::uint64_t word);
// Changes whenever a palette colour the ring images are painted with changes.
std::uint64_t paletteSignature(Fl_Color panel);
void colorBytes(Fl_Color color, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);
Band band(double inner, double outer, double start, double end, Fl_Color color);
// An image over `pixels` (pixelSize square) that draws at logicalSize.
Fl_RGB_Image* makeImage(std::vector<std::uint8_t>& pixels, int pixelSize, int logicalSize);
float windowScale(const Fl_Widget* widget);
}  // namespace mapdetail

}  // namespace dunmere
