#pragma once
// The ring map widget: finished map, live preview and welcome state.
#include <FL/Enumerations.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "map/change_colours.h"
#include "widgets/ui_scale.h"
#include "map/rings/map_labels.h"
#include "map/map_geometry.h"
#include "map/map_owner.h"
#include "map/map_tooltip.h"
#include "map/rings/ring_layout.h"
#include "map/rings/ring_raster.h"
#include "scan/scan_progress.h"
#include "scan/tree.h"
#include "scan/type_sums.h"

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
    // What lies under a window point, with the grey sector's sizes the hover keeps.
    Hover hitAt(int x, int y) const;

    // The keyboard selection: the highlighted item when it is a row of the
    // contents card (a direct child of the centre folder), else all-ones.
    NodeId selectedNode() const;
    // Highlights `node` (a direct child of the centre folder) as the selection
    // and scrolls the contents card so that its list starts at `firstRow`.
    void reveal(NodeId node, int firstRow);
    // Highlights what `hover` names, as the pointer would; redraws when that changed.
    void setHover(Hover hover);
    // Scrolls the contents card to start at row `offset`, kept inside the rows
    // the centre folder has.
    void scrollTo(long long offset);
    // Shows the tooltip of the highlighted item at once, or hides it; either
    // way the pending rest timer is dropped.
    void showTooltip(bool shown);

    // What the map shows at the moment, for tests and benchmarks. The
    // references stay valid while the map lives; the values are a copy.
    struct View {
        double centerX, centerY, centerRadius, ringWidth;
        int chartRight;
        int listTop, listRows, listOffset;
        std::size_t listLength;  // rows of the card's list, the removed-items row included
        Hover hover;
        Hover pinned;
        bool tooltipShown, scrollDragging;
        const std::vector<Segment>& segments;
        const std::vector<PlacedLabel>& labels;
        // Start screen rows: index into the owner's items and their boxes.
        std::vector<std::pair<std::size_t, std::array<int, 4>>> startRows;
        // How often each image was rendered: whole images and hover-only row updates.
        std::uint64_t ringRenders, ringRowRenders, previewRenders;
        const Fl_RGB_Image* ringImage;
        const std::vector<std::uint8_t>& ringPixels;
        int ringPixelSize;       // device pixels of the ring image's side
        double ringPixelFactor;  // device pixels per logical pixel
        const std::unordered_map<std::string, double>& previewWeights;
    };
    View view() const;

private:
    // The widget's size in the logical pixels its drawing and hit tests use
    // (widgets/ui_scale.h); its x() and y() are the same in both.
    int lw() const { return logicalW(this); }
    int lh() const { return logicalH(this); }

    // Everything the finished map's ring image depends on. Equal keys, equal
    // pictures; keys equal but for the hover, pictures that differ only in
    // the sectors whose highlight changed.
    struct RingImageKey {
        const Tree* tree = nullptr;
        NodeId root = NoNode;
        SizeMode sizeMode = SizeMode::Disk;
        Hover hover;
        int depth = 0, pixels = 0;
        double radius = 0.0, factor = 0.0;
        Fl_Color panel = 0;                  // panel colour the image is rendered over
        std::uint64_t paletteSignature = 0;  // of the palette colours it uses
        const TypeSums* types = nullptr;     // coloured by file type with these sums; nullptr: by folder
        const TreeComparison* changes = nullptr;  // coloured by change against this comparison
        double centerRadius = 0.0, ringWidth = 0.0;
        bool operator==(const RingImageKey&) const = default;
        bool sameButHover(const RingImageKey& other) const;
    };

    void drawWelcome();
    // Folder path and volume line above the chart.
    void drawHeader(const char* title, const char* subtitle);
    void drawFinished();
    void drawPreview();
    void drawContents(const Tree& tree, NodeId folder);
    void drawDetails(const Tree& tree, NodeId folder);
    void drawLegend(const Tree& tree, NodeId folder);
    // Names and sizes of the largest sectors beside the rings. `R`: the
    // outer radius; `avoid`: boxes already drawn in the chart (legends).
    void drawLabels(const Tree& tree, double R, DetailMode detail, const std::vector<LabelBox>& avoid);
    // The categories of the centre folder beside the rings (coloured by type).
    void drawTypeLegend(const Tree& tree, NodeId folder, const TypeSums& sums, int left, int right);
    // The change scale and the baseline's date beside the rings (coloured by change).
    void drawChangeLegend(const MapComparison& comparison, int left, int right);
    // Hatches the sectors of a folder being rescanned in place.
    // `R`: the outer radius of the rings.
    void drawRescanHatch(double R, NodeId folder, NodeId rescanned);
    // Brings the ring image up to `key` (whose hover is the current one).
    void renderRings(const Tree& tree, const RingImageKey& key, int size);
    void drawTooltip(const Tree& tree, NodeId folder);
    void drawScrollbar(std::size_t count);
    void drawFocusRing();

    // The parts of handle(); each returns 0 for an event it leaves to Fl_Widget.
    int handleMotion();
    int handleLeave();
    int handleWheel();
    int handlePress();
    int handleDrag();
    int handleRelease();
    int handleKey();
    void moveSelection(long long delta, bool absolute);
    // Rows of the centre folder's contents card; 0 without a tree.
    std::size_t rowCount() const;
    // The card's list with its last row: what the centre lost since the
    // baseline, when coloured by change (items 0: no such row).
    RemovedTally removedRow() const;
    // The volume's used space beyond its files, when the centre is the
    // scanned root and it is known: the centre's details say it, and when the
    // scan covered the whole volume the card's "Not in files" row and the
    // legend too (map_space.cpp). Of a folder below a volume's root, nobody
    // knows which part of it the deleted files were in.
    const SpaceExplanation* centreSpace() const;
    const SpaceExplanation* volumeSpace() const;
    void drawSpaceRow(const SpaceExplanation& space, int ry);
    std::size_t listLength() const {
        return rowCount() + (removedRow().items > 0 ? 1 : 0) + (volumeSpace() ? 1 : 0);
    }
    // Restarts the rest timer of the tooltip; hides a shown tooltip when `hide`.
    void restartTooltip(bool hide);
    static void tooltipTimeout(void* map);

    MapOwner* owner_;
    double centerX_ = 0.0, centerY_ = 0.0;
    double centerRadius_ = 66.0;
    double ringWidth_ = 22.0;
    int chartRight_ = 0;
    int listTop_ = 0, listRows_ = 0, listOffset_ = 0;
    Hover hover_;
    // An item chosen to stay highlighted (Show on map, a click on a file):
    // shown, with its details, whenever the pointer highlights nothing, so
    // that a window over the map or a pointer leaving it does not lose it.
    Hover pinned_;
    Hover shownHover() const { return hover_.node != NoNode || hover_.category >= 0 ? hover_ : pinned_; }
    std::vector<Segment> segments_;
    // Inputs of the layout that `segments_` holds.
    const Tree* layoutTree_ = nullptr;
    NodeId layoutRoot_ = NoNode;
    int layoutDepth_ = 0;
    double layoutMinSweep_ = 0.0;
    // A measure switch keeps the tree (same address) but changes every size.
    SizeMode layoutSizeMode_ = SizeMode::Disk;

    // Coloured by type: each segment's type (map/type_colours.h), for the
    // layout in `segments_` and the sums `typesOf_`; empty otherwise.
    std::vector<std::uint8_t> segmentTypes_;
    const TypeSums* typesOf_ = nullptr;
    SizeMode typesSizeMode_ = SizeMode::Disk;
    // The labels as last drawn (their ids are indices into segments_), for
    // hover and clicks.
    std::vector<PlacedLabel> labels_;
    // Coloured by change: each segment's mark (map/change_colours.h).
    std::vector<ChangeMark> segmentChanges_;
    const TreeComparison* changesOf_ = nullptr;
    SizeMode changesSizeMode_ = SizeMode::Disk;
    // The start screen's places as last drawn (index into mapStartItems), and
    // the one under the pointer (-1 none).
    struct StartRow {
        std::size_t index;
        int x, y, w, h;
    };
    std::vector<StartRow> startRows_;
    int startHover_ = -1;
    // The row the keyboard is on while the map has the focus (-1 none): Tab
    // and the arrows move through the rows, Return opens one.
    int startFocus_ = -1;
    int handleStartKey();
    // On the start screen the focus comes onto its first row, or its last
    // when it came backwards (Shift+Tab).
    void startRowsFocused();
    // The start row at a window point, or -1.
    int startRowAt(int px, int py) const;
    // The legend's rows as last drawn, for hover.
    struct LegendRow {
        int category;
        int x, y, w, h;
    };
    std::vector<LegendRow> legendRows_;

    // Ring image cache and the key it was rendered for.
    std::vector<std::uint8_t> ringPixels_;
    Fl_RGB_Image* ringImage_ = nullptr;
    RingImageKey ringKey_;

    // Live preview cache.
    std::uint64_t previewHash_ = 0;
    std::vector<std::uint8_t> previewPixels_;
    Fl_RGB_Image* previewImage_ = nullptr;
    std::unordered_map<std::string, double> previewWeights_;

    // Row of the contents card the keyboard selection was last found at (a hint).
    int selectedRow_ = -1;
    // The tooltip: shown once the pointer has rested on an item; drawn over the map.
    bool tooltipShown_ = false;
    int pointerX_ = 0, pointerY_ = 0;  // last pointer position over the map
    // Dragging the contents card's scrollbar: pointer offset from the thumb top.
    bool scrollDragging_ = false;
    int scrollGrab_ = 0;

    std::uint64_t ringRenders_ = 0;
    std::uint64_t ringRowRenders_ = 0;
    std::uint64_t previewRenders_ = 0;
};

// The contents card's scrollbar in window coordinates; `visible` is false when
// every row fits.
struct ListScrollbar {
    bool visible = false;
    int x = 0, y = 0, w = 0, h = 0;  // track
    int thumbY = 0, thumbH = 0;
};
// `scrollbarX`: the track's column from chartRight (the card's, see mapgeo::cardFor).
ListScrollbar mapListScrollbar(int chartRight, int listTop, int listRows, int listOffset, std::size_t count,
                               int scrollbarX = mapgeo::ScrollbarX);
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

// Rows of the side list for a widget height, or 0.
int mapListRows(int h);
// listOffset kept inside 0 .. count - rows (0 when everything fits).
int clampListOffset(int offset, std::size_t count, int rows);

// Chart panel colour for a transparency percent (clamped to 0..100) and its outline.
Fl_Color chartPanelColor(int transparency);
Fl_Color chartOutlineColor();

// The folder's path names the volume root (the centre then shows the capacity).
bool isVolumeRoot(const Tree& tree, NodeId folder);

// The colour of the centre folder's child number `index` (a segment's
// colorIndex) on ring `level`: the child's contents-card row and its own
// sector on ring 0 are painted in it, and so is everything inside the child,
// faded towards the background ring by ring.
Fl_Color itemColor(std::uint32_t index, int level);
// Colour of a finished-map sector before hover shading.
Fl_Color segmentColor(const Segment& segment);
// The annular bands of the finished map in paint order: sectors, capacity ring, centre disc.
// Radii are multiplied by `factor` (device pixels per logical pixel).
// With `types` (one per segment, map/type_colours.h) sectors take their file
// category's colour instead of their folder's.
std::vector<Band> ringBands(const std::vector<Segment>& segments, const VolumeInfo& volume, double centerRadius,
                            double ringWidth, double factor, const Hover& hover,
                            const std::vector<std::uint8_t>* types = nullptr,
                            const std::vector<ChangeMark>* changes = nullptr);
// The fill of a sector coloured by change: grown warm, shrunk cool (deeper
// with the change), unchanged neutral, new its own colour, outside the
// compared part the group grey.
Fl_Color changeColor(const ChangeMark& mark);
// The capacity ring's reserved part (space the user cannot write): a brown
// grey apart from every series colour, so it never reads as a folder.
Fl_Color reserveColor();
// Capacity ring and centre disc (shared with the live preview).
void addCapacityBands(std::vector<Band>& bands, const VolumeInfo& volume, double centerRadius, double factor);
// The sector `segment` stands for in `bands` of ringBands (same index).
bool segmentIsHovered(const Segment& segment, const Hover& hover);
// The same with the segment's type (NoType when not coloured by type): a
// legend row highlights every sector of its category.
bool segmentIsHovered(const Segment& segment, std::uint8_t type, const Hover& hover);
// The fill of a sector coloured by type: its category's colour, paler for a
// mixed folder, the group grey for a sector with no file below it.
Fl_Color typeColor(std::uint8_t type);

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
    // The series colour the entry will have on the finished map; the root
    // files are drawn there in the grouped sector's grey.
    std::uint32_t colorIndex = 0;
    bool grouped = false;
};
inline constexpr std::size_t MaxPreviewItems = 96;

// Folder entries in order plus one "root files" item, at most MaxPreviewItems.
// `mountLeads` tells whether a mount point (an entry of another file system)
// heads the finished list, as the mounts of disks and shares do; without it
// every one does.
std::vector<PreviewItem> previewItems(const ScanSnapshot& snapshot, const std::string& rootFilesName,
                                      const std::function<bool(const std::string& name)>& mountLeads = {});
// Smooths the weights by key through `weights` (dropping keys no item used) and
// sets each item's weight and angles. Returns the sum of the weights.
double weighPreviewItems(std::vector<PreviewItem>& items, std::unordered_map<std::string, double>& weights);
// Cache key of the preview image.
std::uint64_t previewImageHash(const std::vector<PreviewItem>& items, double totalWeight, int pixels,
                               const ScanSnapshot& snapshot, std::uint64_t paletteSignature);
// Fill colour of a preview sector over the panel colour.
Fl_Color previewSectorColor(std::size_t index, ScanStatus status, Fl_Color panel);
// The same for an item: its finished colour, or the grouped grey.
Fl_Color previewItemColor(const PreviewItem& item, Fl_Color panel);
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
// One label of the map: the leader from a dot of the sector's colour, the
// name (cut as placed) over the size.
void drawLabel(const PlacedLabel& label, const std::string& name, const std::string& size, Fl_Color sector,
               bool hovered);
}  // namespace mapdetail

}  // namespace dunmere
