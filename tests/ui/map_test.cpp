// The ring map: hit tests, hover and wheel rules, side-list geometry, the
// image cache, the colours rows share with their sectors and the live
// preview's weights.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>

#include "app/app.h"
#include "text/texts.h"
#include "map/map.h"
#include "map/map_geometry.h"
#include "widgets/palette.h"
#include "scan/tree_build.h"
#include "ui/ui_support.h"

namespace dunmere {
namespace {

using namespace uitest;

constexpr double Pi = std::numbers::pi;

Segment seg(NodeId node, int level, double start, double end, bool grouped = false, std::uint64_t size = 0,
            std::uint64_t count = 1) {
    Segment s;
    s.node = node;
    s.level = level;
    s.start = start;
    s.end = end;
    s.grouped = grouped;
    s.size = size;
    s.count = count;
    return s;
}

// ---- polar hit test --------------------------------------------------------------

TEST(MapHitTest, SegmentAtUsesTruncatedRingsFullAnglesAndFirstMatch) {
    const std::vector<Segment> segments = {
        seg(1, 0, 0.0, Pi),                        // ring 0, right half
        seg(0, 0, Pi, 2 * Pi, true, 500, 7),       // ring 0 grouped sector of the centre folder
        seg(2, 1, 0.0, Pi / 2),                    // ring 1
        seg(3, 1, 0.0, Pi / 2),                    // never reached: the first match wins
    };
    const double cr = 68.0, rw = 20.0;
    struct Case {
        double r, theta;
        NodeId expected;
    } cases[] = {
        {67.999, 0.5, NoNode},        // inside the centre
        {68.0, 0.5, 1},               // exactly the centre radius is ring 0
        {87.999, 0.5, 1},             // the seam below ring 1 still belongs to ring 0
        {88.0, 0.5, 2},               // ring 1 starts on the boundary
        {88.0, Pi / 2, NoNode},       // end angle is exclusive
        {88.0, 0.0, 2},               // start angle is inclusive
        {75.0, -0.1, 0},              // negative angles wrap into the grouped sector, answering the folder
        {75.0, 2 * Pi + 0.1, 1},      // so do angles past a full turn
        {128.0, 0.5, NoNode},         // no ring 3
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nodeAtPolar(segments, c.r, c.theta, cr, rw), c.expected) << "r=" << c.r << " theta=" << c.theta;
    }
    EXPECT_EQ(segmentAt(segments, 90.0, 0.1, cr, 0.0), nullptr);
    const Segment* grouped = segmentAt(segments, 70.0, 4.0, cr, rw);
    ASSERT_NE(grouped, nullptr);
    EXPECT_TRUE(grouped->grouped);
    EXPECT_EQ(grouped->size, 500u);
}

// ---- geometry ------------------------------------------------------------------------

TEST(MapGeometry, CentreRadiusFollowsRadiusWithFloors) {
    // chart width 2R + 64 + 330, chart height 2R + 266 gives exactly R.
    auto widget = [](int R) { return std::pair<int, int>(2 * R + 64 + 330, 2 * R + 266); };
    auto [w300, h300] = widget(300);
    RingGeometry g = ringGeometry(0, 0, w300, h300, false);
    EXPECT_DOUBLE_EQ(g.radius, 300.0);
    EXPECT_DOUBLE_EQ(g.centerRadius, 90.0);
    EXPECT_EQ(g.size, 604);
    EXPECT_DOUBLE_EQ(ringGeometry(0, 0, w300, h300, true).centerRadius, 0.43 * 300);

    auto [w200, h200] = widget(200);
    EXPECT_DOUBLE_EQ(ringGeometry(0, 0, w200, h200, false).centerRadius, 68.0);
    EXPECT_DOUBLE_EQ(ringGeometry(0, 0, w200, h200, true).centerRadius, 86.0);

    // Too small: R is held at 90 with centres 68 / 72.
    g = ringGeometry(10, 20, 500, 300, false);
    EXPECT_DOUBLE_EQ(g.radius, 90.0);
    EXPECT_DOUBLE_EQ(g.centerRadius, 68.0);
    EXPECT_DOUBLE_EQ(ringGeometry(10, 20, 500, 300, true).centerRadius, 72.0);

    // The image sits on whole pixels and the centre is derived from it.
    g = ringGeometry(0, 158, 1120, 584, false);
    EXPECT_DOUBLE_EQ(g.radius, 159.0);
    EXPECT_EQ(g.size, 322);
    EXPECT_DOUBLE_EQ(g.centerX, g.ox + 161.0);
    EXPECT_DOUBLE_EQ(g.centerY, g.oy + 161.0);
}

TEST(MapGeometry, PixelSizeIsCappedAndScaled) {
    EXPECT_EQ(ringPixelSize(322, 1.0, 1024), 322);
    EXPECT_EQ(ringPixelSize(322, 1.5, 1024), 483);
    EXPECT_EQ(ringPixelSize(900, 1.0, 768), 768);
    EXPECT_EQ(ringPixelSize(900, 2.0, 1024), 1024);
}

TEST(MapGeometry, CappedImagesStillDrawAtTheLogicalSize) {
    std::vector<std::uint8_t> pixels(100 * 100 * 3, 200);
    std::unique_ptr<Fl_RGB_Image> image(mapdetail::makeImage(pixels, 100, 150));
    EXPECT_EQ(image->w(), 150);
    EXPECT_EQ(image->h(), 150);
    std::unique_ptr<Fl_RGB_Image> same(mapdetail::makeImage(pixels, 100, 100));
    EXPECT_EQ(same->w(), 100);
    EXPECT_EQ(same->data()[0], reinterpret_cast<const char*>(pixels.data()));  // drawn straight from the pixels
}

TEST(MapSideList, RowsAndOffsetClamp) {
    EXPECT_EQ(mapListRows(584), 5);
    EXPECT_EQ(mapListRows(295), 0);  // 61 pixels of list: no row
    EXPECT_EQ(mapListRows(296), 1);
    struct Case {
        int offset;
        std::size_t count;
        int rows;
        int expected;
    } cases[] = {
        {5, 3, 10, 0},     // everything fits
        {5, 10, 10, 0},    // exactly fits
        {25, 30, 10, 20},  // past the last full page
        {-3, 30, 10, 0},
        {7, 30, 10, 7},
        {4, 30, 0, 4},     // no rows: offset kept inside the children
        {40, 30, 0, 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clampListOffset(c.offset, c.count, c.rows), c.expected)
            << c.offset << " " << c.count << " " << c.rows;
    }
}

// ---- colours and bands -------------------------------------------------------------

TEST(MapColours, PanelColourFollowsTransparency) {
    for (bool dark : {false, true}) {
        applyTheme(dark);
        EXPECT_EQ(chartPanelColor(0), palette.surfaceAlt);
        EXPECT_EQ(chartPanelColor(-20), palette.surfaceAlt);
        EXPECT_EQ(chartPanelColor(100), palette.background);
        EXPECT_EQ(chartPanelColor(250), palette.background);
        EXPECT_EQ(chartPanelColor(50), mixColor(palette.surfaceAlt, palette.background, 0.5));
    }
    applyTheme(false);
    // Light: surfaceAlt ee f2 f6, background f6 f8 fb: halfway rounds half up per channel.
    EXPECT_EQ(chartPanelColor(50), 0xf2f5f900u);
}

TEST(MapBands, SectorsAreNarrowedSeamedAndHoverShaded) {
    applyTheme(false);
    VolumeInfo volume;  // capacity unknown
    std::vector<Segment> segments = {seg(1, 0, 0.0, 1.0, false, 10, 1), seg(2, 1, 0.0, 0.01, false, 5, 1),
                                     seg(0, 0, 1.0, 2.0, true, 40, 3)};
    segments[0].colorIndex = 1;
    segments[1].colorIndex = 1;
    const auto bands = ringBands(segments, volume, 68.0, 20.0, 1.0, {.node = 1});
    ASSERT_EQ(bands.size(), 5u);  // 3 sectors + capacity ring + disc
    EXPECT_DOUBLE_EQ(bands[0].startAngle, 0.0045);
    EXPECT_DOUBLE_EQ(bands[0].endAngle, 1.0 - 0.0045);
    EXPECT_DOUBLE_EQ(bands[0].innerRadius, 68.45);
    EXPECT_DOUBLE_EQ(bands[0].outerRadius, 87.55);
    EXPECT_NEAR(bands[1].startAngle, 0.0008, 1e-12);  // thin sector: 8 % per side
    EXPECT_DOUBLE_EQ(bands[1].innerRadius, 88.45);
    // Hovered plain sector: series colour lightened by 26.
    unsigned char r, g, b;
    Fl::get_color(shadeColor(seriesColor(1), 26), r, g, b);
    EXPECT_EQ(bands[0].red, r);
    EXPECT_EQ(bands[0].green, g);
    EXPECT_EQ(bands[0].blue, b);
    // Ring 1 fades to 0.925 towards the background; the grouped sector is grey.
    Fl::get_color(fl_color_average(seriesColor(1), palette.background, 0.925f), r, g, b);
    EXPECT_EQ(bands[1].red, r);
    Fl::get_color(palette.grouped, r, g, b);
    EXPECT_EQ(bands[2].red, r);
    // Unknown capacity: a border ring and the disc.
    Fl::get_color(palette.border, r, g, b);
    EXPECT_EQ(bands[3].red, r);
    EXPECT_DOUBLE_EQ(bands[3].innerRadius, 53.0);
    EXPECT_DOUBLE_EQ(bands[3].outerRadius, 63.0);
    EXPECT_DOUBLE_EQ(bands[4].outerRadius, 53.0);

    // Radii follow the pixel factor.
    const auto doubled = ringBands(segments, volume, 68.0, 20.0, 2.0, {});
    EXPECT_DOUBLE_EQ(doubled[0].outerRadius, 2 * 87.55);
}

TEST(MapBands, HoverMatchesPlainOrTheExactGroupedSector) {
    const Segment plain = seg(4, 0, 0, 1, false, 10, 1);
    const Segment group0 = seg(4, 0, 1, 2, true, 300, 12);
    const Segment group1 = seg(4, 1, 1, 1.5, true, 40, 9);
    EXPECT_TRUE(segmentIsHovered(plain, {.node = 4}));
    EXPECT_FALSE(segmentIsHovered(group0, {.node = 4}));
    EXPECT_TRUE(segmentIsHovered(group0, {4, true, 300, 12}));
    EXPECT_FALSE(segmentIsHovered(group1, {4, true, 300, 12}));
    EXPECT_FALSE(segmentIsHovered(plain, {4, true, 300, 12}));
    EXPECT_FALSE(segmentIsHovered(plain, {}));
}

TEST(MapBands, CapacityColoursStandApart) {
    auto distance = [](Fl_Color a, Fl_Color b) {
        unsigned char ar, ag, ab, br, bg, bb;
        Fl::get_color(a, ar, ag, ab);
        Fl::get_color(b, br, bg, bb);
        return std::abs(ar - br) + std::abs(ag - bg) + std::abs(ab - bb);
    };
    const bool wasDark = palette.darkTheme;
    for (const bool dark : {false, true}) {
        applyTheme(dark);
        // The reserve is no folder's colour; free space shows on the centre disc and the panel.
        for (unsigned i = 0; i < 8; ++i) EXPECT_GT(distance(reserveColor(), seriesColor(i)), 90) << dark << " " << i;
        EXPECT_GT(distance(palette.capacityFree, palette.surface), 40) << dark;
        EXPECT_GT(distance(palette.capacityFree, chartPanelColor(35)), 30) << dark;
        EXPECT_GT(distance(palette.capacityFree, palette.capacityUsed), 90) << dark;
    }
    applyTheme(wasDark);
}

TEST(MapBands, CapacityRingArcs) {
    applyTheme(true);
    struct Case {
        std::uint64_t total, totalFree, freeToUser;
        std::size_t expectedBands;  // used ring + reserve? + free? + disc
        double reserveEnd, freeEnd;
    } cases[] = {
        {1000, 300, 200, 4, 0.1 * 2 * Pi, 0.3 * 2 * Pi},  // reserve and free
        {1000, 300, 300, 3, 0.0, 0.3 * 2 * Pi},           // no reserve
        {1000, 300, 0, 3, 0.3 * 2 * Pi, 0.0},             // full for the user: reserve only
        {0, 0, 0, 2, 0.0, 0.0},                           // no size: just the used ring
    };
    for (const Case& c : cases) {
        VolumeInfo v;
        v.capacityKnown = true;
        v.totalBytes = c.total;
        v.totalFree = c.totalFree;
        v.freeToUser = c.freeToUser;
        std::vector<Band> bands;
        addCapacityBands(bands, v, 100.0, 1.0);
        ASSERT_EQ(bands.size(), c.expectedBands) << c.freeToUser;
        unsigned char r, g, b;
        Fl::get_color(palette.capacityUsed, r, g, b);
        EXPECT_EQ(bands[0].red, r);
        EXPECT_DOUBLE_EQ(bands[0].endAngle, 2 * Pi);
        std::size_t i = 1;
        if (c.reserveEnd > 0) {
            EXPECT_DOUBLE_EQ(bands[i].startAngle, 0.0);
            EXPECT_NEAR(bands[i].endAngle, c.reserveEnd, 1e-12);
            ++i;
        }
        if (c.freeEnd > 0) {
            Fl::get_color(palette.capacityFree, r, g, b);
            EXPECT_EQ(bands[i].red, r);
            EXPECT_NEAR(bands[i].startAngle, c.reserveEnd, 1e-12);
            EXPECT_NEAR(bands[i].endAngle, c.freeEnd, 1e-12);
        }
        EXPECT_DOUBLE_EQ(bands.back().outerRadius, 85.0);  // centre disc
    }
}

TEST(MapCentre, VolumeRootComparesNormalisedPaths) {
    Tree tree;
    tree.root = "/mnt/data";
    addNode(tree, NoNode, {.name = "/mnt/data", .isDir = true});
    addNode(tree, 0, {.name = "sub", .isDir = true});
    tree.volume.root = "/mnt/data/";
    tree.volume.capacityKnown = true;
    EXPECT_TRUE(isVolumeRoot(tree, 0));
    EXPECT_FALSE(isVolumeRoot(tree, 1));
    tree.volume.root = "/mnt/./data";
    EXPECT_TRUE(isVolumeRoot(tree, 0));
    tree.volume.capacityKnown = false;  // the label then always reads "in this folder"
    EXPECT_FALSE(isVolumeRoot(tree, 0));
    tree.volume.capacityKnown = true;
    tree.volume.root = "/mnt";
    EXPECT_FALSE(isVolumeRoot(tree, 0));
}

// ---- live preview -----------------------------------------------------------------

std::string numbered(const char* prefix, long n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

RootEntry entry(std::string name, std::uint64_t size, bool isDir, ScanStatus status, std::uint64_t files = 0) {
    RootEntry e;
    e.name = std::move(name);
    e.size = size;
    e.files = files;
    e.isDir = isDir;
    e.status = status;
    return e;
}

TEST(MapPreview, ItemsGatherRootFilesAndCapAt96) {
    ScanSnapshot snap;
    EXPECT_TRUE(previewItems(snap, "Root files").empty());  // not valid yet
    snap.valid = true;
    EXPECT_TRUE(previewItems(snap, "Root files").empty());

    snap.entries = {entry("", 70, false, ScanStatus::Complete, 3), entry("b", 10, true, ScanStatus::Scanning),
                    entry("a", 0, true, ScanStatus::Pending)};
    auto items = previewItems(snap, "Root files");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "b");
    EXPECT_EQ(items[1].name, "a");
    EXPECT_EQ(items[2].name, "Root files");
    EXPECT_FALSE(items[2].isDir);
    EXPECT_EQ(items[2].bytes, 70u);
    EXPECT_EQ(items[2].files, 3u);
    EXPECT_EQ(items[2].status, ScanStatus::Complete);

    // Root files with zero bytes but counted files still get their item.
    snap.entries = {entry("", 0, false, ScanStatus::Complete, 2)};
    EXPECT_EQ(previewItems(snap, "x").size(), 1u);

    snap.entries.clear();
    for (int i = 0; i < 120; ++i) snap.entries.push_back(entry(numbered("d", i), 5, true, ScanStatus::Complete));
    items = previewItems(snap, "Root files");
    ASSERT_EQ(items.size(), MaxPreviewItems);
    EXPECT_EQ(items.back().name, "d95");
}

// Once the walk is done, every root folder of the preview has the colour its
// sector gets on the finished map, and the root files the grouped grey: with
// one root file larger than some folders, with small root files, with ties
// broken by name, and with mounts of a disk (first) and of /proc (last).
TEST(MapPreview, FinishedEntriesHaveTheirFinishedColours) {
    struct Child {
        const char* name;
        std::uint64_t size;
        bool isDir;
        std::uint64_t mount = NoVolume;
    };
    const std::vector<std::vector<Child>> cases = {
        {{"docs", 300, true}, {"big.iso", 250, false}, {"music", 200, true}, {"a", 100, true}, {"b", 100, true},
         {"proc", 0, true, 0}, {"home", 0, true, 1}, {"tiny", 1, true}},
        {{"docs", 300, true}, {".profile", 3, false}, {".bashrc", 4, false}, {"b", 100, true}, {"a", 100, true},
         {"proc", 0, true, 0}, {"home", 0, true, 1}, {"small", 8, true}},
    };
    for (const auto& children : cases) {
        Tree tree;
        tree.root = "/";
        addNode(tree, NoNode, {.name = "/", .isDir = true});
        for (const Child& c : children) {
            const NodeId id = addNode(tree, 0, {.name = c.name, .isDir = c.isDir, .size = c.isDir ? 0 : c.size,
                                                .mountVolume = c.mount,
                                                .files = c.mount != NoVolume ? 0 : NewNode::AutoFiles});
            if (c.isDir && c.mount == NoVolume) addNode(tree, id, {.name = "f", .size = c.size});
        }
        VolumeInfo proc, home;
        proc.root = "/proc", proc.source = "proc", proc.fsType = "proc";
        home.root = "/home", home.source = "/dev/sdb1", home.fsType = "ext4";
        tree.volumes = {proc, home};
        finalizeTree(tree);
        // The finished colour of every child: its place in the finished order.
        std::unordered_map<std::string, std::uint32_t> finished;
        std::uint32_t k = 0;
        for (NodeId child : nodeChildren(tree, 0)) finished[std::string(nodeName(tree, child))] = k++;
        for (const Segment& s : layout(tree, 0, 1, 0.0)) {
            if (s.level != 0 || s.grouped) continue;
            EXPECT_EQ(s.colorIndex, finished[std::string(nodeName(tree, s.node))]);
        }

        ScanSnapshot snap;
        snap.valid = true;
        snap.root = "/";
        std::uint64_t rootBytes = 0, rootFiles = 0;
        for (const Child& c : children) {
            if (!c.isDir) {
                rootBytes += c.size;
                ++rootFiles;
                continue;
            }
            snap.entries.push_back(entry(c.name, c.size, true,
                                         c.mount != NoVolume ? ScanStatus::OtherFileSystem : ScanStatus::Complete,
                                         c.mount != NoVolume ? 0 : 1));
        }
        snap.entries.push_back(entry("", rootBytes, false, ScanStatus::Complete, rootFiles));
        const auto items = previewItems(snap, "Root files", [](const std::string& name) { return name != "proc"; });
        ASSERT_EQ(items.size(), snap.entries.size());
        for (const PreviewItem& item : items) {
            if (!item.isDir) {
                EXPECT_TRUE(item.grouped);
                EXPECT_EQ(previewItemColor(item, FL_WHITE), palette.grouped);
                continue;
            }
            EXPECT_EQ(item.colorIndex, finished[item.name]) << item.name;
        }
        EXPECT_EQ(finished["home"], 0u);
        EXPECT_EQ(finished["proc"], children.size() - 1);
    }
}

TEST(MapPreview, WeightsAreSmoothedByKeyAndForgotten) {
    std::unordered_map<std::string, double> weights;
    std::vector<PreviewItem> items(2);
    items[0].name = "big";
    items[0].isDir = true;
    items[0].bytes = 10;
    items[1].name = "big";  // same name, but a files item: a different key
    items[1].isDir = false;
    items[1].bytes = 30;
    double sum = weighPreviewItems(items, weights);
    EXPECT_DOUBLE_EQ(weights.at("D:big"), 10.0);
    EXPECT_DOUBLE_EQ(weights.at("F:big"), 30.0);
    EXPECT_DOUBLE_EQ(sum, 40.0);
    EXPECT_DOUBLE_EQ(items[0].start, 0.0);
    EXPECT_NEAR(items[0].end, 0.25 * 2 * Pi, 1e-12);
    EXPECT_NEAR(items[1].end, 2 * Pi, 1e-12);

    items[0].bytes = 1000;
    weighPreviewItems(items, weights);
    EXPECT_NEAR(items[0].weight, 346.6, 1e-9);
    EXPECT_NEAR(weights.at("D:big"), 346.6, 1e-9);
    EXPECT_DOUBLE_EQ(items[1].weight, 30.0);

    items.pop_back();  // the files item disappears: its weight goes too
    weighPreviewItems(items, weights);
    EXPECT_EQ(weights.count("F:big"), 0u);
    EXPECT_EQ(weights.size(), 1u);
    items.clear();
    weighPreviewItems(items, weights);
    EXPECT_TRUE(weights.empty());
}

TEST(MapPreview, EmptyBranchesGetTheFloorWeight) {
    std::unordered_map<std::string, double> weights;
    std::vector<PreviewItem> items(4);
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        items[i].name = names[i];
        items[i].isDir = true;
    }
    items[0].bytes = 600;
    items[1].bytes = 400;
    items[2].status = ScanStatus::Pending;
    items[3].status = ScanStatus::OtherFileSystem;
    weighPreviewItems(items, weights);
    // floor = max(1, 1000 / 2 * 0.16) = 80
    EXPECT_DOUBLE_EQ(items[2].weight, 80.0);
    EXPECT_DOUBLE_EQ(items[3].weight, 56.0);

    // Nothing measured yet: floor 1.
    weights.clear();
    items[0].bytes = items[1].bytes = 0;
    const double sum = weighPreviewItems(items, weights);
    EXPECT_DOUBLE_EQ(items[0].weight, 1.0);
    EXPECT_DOUBLE_EQ(items[3].weight, 0.7);
    EXPECT_DOUBLE_EQ(sum, 3.7);
}

TEST(MapPreview, HashFollowsWhatIsDrawn) {
    ScanSnapshot snap;
    snap.valid = true;
    snap.entries = {entry("a", 10, true, ScanStatus::Scanning), entry("b", 30, true, ScanStatus::Complete)};
    std::unordered_map<std::string, double> weights;
    auto items = previewItems(snap, "Root files");
    const double sum = weighPreviewItems(items, weights);
    const auto h = previewImageHash(items, sum, 300, snap, 1);
    EXPECT_EQ(previewImageHash(items, sum, 300, snap, 1), h);
    EXPECT_NE(previewImageHash(items, sum, 301, snap, 1), h);
    EXPECT_NE(previewImageHash(items, sum, 300, snap, 2), h);  // palette or transparency changed
    auto renamed = items;
    renamed[0].name = "c";
    EXPECT_NE(previewImageHash(renamed, sum, 300, snap, 1), h);
    auto advanced = items;
    advanced[0].status = ScanStatus::Complete;
    EXPECT_NE(previewImageHash(advanced, sum, 300, snap, 1), h);
}

TEST(MapPreview, SectorColoursByStatus) {
    applyTheme(false);
    const Fl_Color panel = chartPanelColor(35);
    EXPECT_EQ(previewSectorColor(9, ScanStatus::Complete, panel), seriesColor(1));
    EXPECT_EQ(previewSectorColor(1, ScanStatus::Pending, panel), fl_color_average(seriesColor(1), panel, 0.28f));
    EXPECT_EQ(previewSectorColor(1, ScanStatus::Scanning, panel), fl_color_average(seriesColor(1), panel, 0.58f));
    EXPECT_EQ(previewSectorColor(1, ScanStatus::AccessError, panel), fl_color_average(0xe1695f00, panel, 0.62f));
    EXPECT_EQ(previewSectorColor(1, ScanStatus::OtherFileSystem, panel),
              fl_color_average(0x5faadc00, panel, 0.55f));
    uiLanguage = 1;
    EXPECT_STREQ(previewStatusText(ScanStatus::OtherFileSystem), "other file system");
    EXPECT_STREQ(previewStatusText(static_cast<ScanStatus>(9)), "");
}

// ---- the widget inside the main window ---------------------------------------------

// root: alpha (6000: deep 4000 > file 4000, a.bin 2000), beta (3000: one file),
// five files of 150 bytes and 25 files of 10 bytes; 10000 bytes in all. Ring 0
// holds alpha, beta and the grouped root files (1000 bytes, 30 items); ring 1
// shows the five larger root files alone and groups the 25 small ones (250 bytes).
Tree fixtureTree(bool fewChildren = false) {
    Tree t;
    t.root = "/srv/fixture";
    auto add = [&t](std::string name, NodeId parent, bool dir, std::uint64_t size, std::uint64_t files) {
        return addNode(t, parent, {.name = name, .isDir = dir, .size = size, .files = files});
    };
    add("/srv/fixture", NoNode, true, 10000, 34);
    const NodeId alpha = add("alpha", 0, true, 6000, 2);
    const NodeId beta = add("beta", 0, true, 3000, 1);
    // With few children the root keeps alpha, beta and one file (its total then does not add up).
    for (int i = 3; i <= (fewChildren ? 3 : 7); ++i) add(numbered("f0", i), 0, false, 150, 1);
    for (int i = 8; i <= (fewChildren ? 7 : 32); ++i) add(numbered(i < 10 ? "g0" : "g", i), 0, false, 10, 1);
    const NodeId deep = add("deep", alpha, true, 4000, 1);
    add("a.bin", alpha, false, 2000, 1);
    add("big.bin", beta, false, 3000, 1);
    add("inner.bin", deep, false, 4000, 1);
    return t;
}

// The map drawn into an offscreen as large as its window, read back as
// 0xRRGGBB00 values (at(x, y) in window coordinates).
struct DrawnMap {
    int width = 0;
    std::vector<Fl_Color> pixels;
    Fl_Color at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
DrawnMap drawnPixels(Map& map) {
    const int w = map.x() + map.w(), h = map.y() + map.h();
    Fl_Offscreen off = fl_create_offscreen(w, h);
    fl_begin_offscreen(off);
    map.draw();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    fl_read_image(rgb.data(), 0, 0, w, h);
    fl_end_offscreen();
    fl_delete_offscreen(off);
    DrawnMap out{w, std::vector<Fl_Color>(static_cast<std::size_t>(w) * h)};
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        out.pixels[i] = (Fl_Color(rgb[3 * i]) << 24) | (Fl_Color(rgb[3 * i + 1]) << 16) | (Fl_Color(rgb[3 * i + 2]) << 8);
    }
    return out;
}

// The centre of row `i`'s colour dot on the contents card.
std::pair<int, int> rowDot(const Map::View& view, int i) { return {view.chartRight + 28, view.listTop + 62 * i + 12}; }

class MapWidget : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<App>(1120, 780, "Dunmere map test");
        app->show();
        // The window draws nothing until the server has exposed it.
        app->wait_for_expose();
        Fl::wait(0.0);
        uiLanguage = 1;
        map = app->map;
        ASSERT_NE(map, nullptr);
        if (app->detailChoice) app->detailChoice->value(0);
    }

    void TearDown() override {
        app->hide();
        Fl::wait(0.0);
        app.reset();
    }

    void install(Tree t) {
        app->tree = std::make_unique<Tree>(std::move(t));
        app->currentNode = 0;
        map->resetView();
        draw();
    }

    void draw() {
        map->redraw();
        Fl::flush();
    }

    // Window point at a polar position around the map's centre.
    std::pair<int, int> at(double r, double theta) const {
        return {static_cast<int>(std::lround(map->view().centerX + r * std::sin(theta))),
                static_cast<int>(std::lround(map->view().centerY - r * std::cos(theta)))};
    }
    std::pair<int, int> ring(int level, double theta) const {
        return at(map->view().centerRadius + (level + 0.5) * map->view().ringWidth, theta);
    }

    int send(int event, std::pair<int, int> p) {
        Fl::e_x = p.first;
        Fl::e_y = p.second;
        return map->handle(event);
    }
    // Moves there and tells whether the map asked to be redrawn.
    bool moveRedraws(std::pair<int, int> p) {
        map->clear_damage();
        send(FL_MOVE, p);
        return map->damage() != 0;
    }
    std::uint64_t renders() const { return map->view().ringRenders + map->view().ringRowRenders; }

    std::unique_ptr<App> app;
    Map* map = nullptr;
};

TEST_F(MapWidget, GeometryAfterDraw) {
    install(fixtureTree());
    EXPECT_EQ(map->view().chartRight, 790);
    EXPECT_DOUBLE_EQ(map->view().centerRadius, 68.0);
    EXPECT_NEAR(map->view().ringWidth, (159.0 - 68.0) / 3, 1e-9);  // three levels in Overview
    EXPECT_EQ(map->view().listTop, 158 + 88);
    EXPECT_EQ(map->view().listRows, 5);
    EXPECT_EQ(map->view().ringRenders, 1u);
    ASSERT_NE(map->view().ringImage, nullptr);
    EXPECT_EQ(map->view().ringImage->w(), 322);
}

TEST_F(MapWidget, HoverRedrawsOnlyWhenTheItemChanges) {
    install(fixtureTree());
    EXPECT_TRUE(moveRedraws(ring(0, 1.0)));
    EXPECT_EQ(map->view().hover.node, 1u);
    EXPECT_FALSE(map->view().hover.group);
    draw();
    const auto afterFirst = renders();
    EXPECT_EQ(afterFirst, 2u);

    // Within the same sector: no redraw, no re-render.
    EXPECT_FALSE(moveRedraws(ring(0, 1.3)));
    EXPECT_FALSE(moveRedraws(at(map->view().centerRadius + 2, 2.0)));
    draw();
    EXPECT_EQ(renders(), afterFirst);

    // Ring-0 grouped sector of the root, then its ring-1 grouped sector: same
    // node, different sizes, so each step is a change.
    EXPECT_TRUE(moveRedraws(ring(0, 6.0)));
    EXPECT_EQ(map->view().hover.node, 0u);
    EXPECT_TRUE(map->view().hover.group);
    EXPECT_EQ(map->view().hover.groupSize, 1000u);
    EXPECT_EQ(map->view().hover.groupCount, 30u);
    EXPECT_TRUE(moveRedraws(ring(1, 6.2)));
    EXPECT_EQ(map->view().hover.groupSize, 250u);
    EXPECT_EQ(map->view().hover.groupCount, 25u);
    EXPECT_FALSE(moveRedraws(ring(1, 6.22)));

    // Empty chart area and the centre hit nothing: hover cleared once.
    EXPECT_TRUE(moveRedraws(at(10, 1.0)));
    EXPECT_EQ(map->view().hover.node, NoNode);
    EXPECT_FALSE(map->view().hover.group);
    EXPECT_FALSE(moveRedraws(at(20, 2.0)));
    EXPECT_FALSE(moveRedraws({map->view().chartRight - 20, map->y() + 100}));

    // Side list rows hover their child; moving inside a row changes nothing.
    const int rowY = map->view().listTop + 62 + 10;
    EXPECT_TRUE(moveRedraws({map->view().chartRight + 60, rowY}));
    EXPECT_EQ(map->view().hover.node, 2u);  // beta, the second child
    EXPECT_FALSE(moveRedraws({map->view().chartRight + 200, rowY + 30}));

    map->clear_damage();
    EXPECT_EQ(map->handle(FL_LEAVE), 1);
    EXPECT_EQ(map->view().hover.node, NoNode);
    EXPECT_NE(map->damage(), 0);
}

TEST_F(MapWidget, PointHitTestCoversListRowsAndStopsAboveTheDetails) {
    install(fixtureTree());
    const int listX = map->view().chartRight + 50;
    const auto& children = nodeChildren(*app->tree, 0);
    EXPECT_EQ(map->nodeAt(listX, map->view().listTop - 1), NoNode);
    EXPECT_EQ(map->nodeAt(listX, map->view().listTop), children[0]);
    EXPECT_EQ(map->nodeAt(listX, map->view().listTop + 61), children[0]);  // the gap under a row still counts
    EXPECT_EQ(map->nodeAt(listX, map->view().listTop + 62 * 4 + 5), children[4]);
    EXPECT_EQ(map->nodeAt(listX, map->view().listTop + 62 * 5 + 5), NoNode);  // past the last row
    map->scrollTo(3);
    EXPECT_EQ(map->nodeAt(listX, map->view().listTop + 5), children[3]);
    // The grouped sector answers its folder; the details band never hits.
    const auto grouped = ring(0, 6.0);
    EXPECT_EQ(map->nodeAt(grouped.first, grouped.second), 0u);
    EXPECT_EQ(map->nodeAt(map->x() + 30, map->y() + map->h() - 96), NoNode);
    EXPECT_EQ(map->nodeAt(map->x() + 30, map->y() + map->h() - 97), NoNode);  // empty panel corner
}

TEST_F(MapWidget, WheelScrollsTheListWithinItsChildren) {
    install(fixtureTree());  // 32 children, 5 rows
    Fl::e_dy = 5;
    EXPECT_EQ(send(FL_MOUSEWHEEL, ring(0, 1.0)), 0);  // over the chart: not ours
    EXPECT_EQ(map->view().listOffset, 0);

    send(FL_MOVE, {map->view().chartRight + 60, map->view().listTop + 10});
    EXPECT_NE(map->view().hover.node, NoNode);
    EXPECT_EQ(send(FL_MOUSEWHEEL, {map->view().chartRight + 60, map->view().listTop + 10}), 1);
    EXPECT_EQ(map->view().listOffset, 15);
    EXPECT_EQ(map->view().hover.node, NoNode);  // the wheel clears the hover
    Fl::e_dy = 100;
    send(FL_MOUSEWHEEL, {map->view().chartRight + 60, map->view().listTop + 10});
    EXPECT_EQ(map->view().listOffset, 27);
    Fl::e_dy = -1;
    send(FL_MOUSEWHEEL, {map->view().chartRight + 60, map->view().listTop + 10});
    EXPECT_EQ(map->view().listOffset, 24);
    Fl::e_dy = -100;
    send(FL_MOUSEWHEEL, {map->view().chartRight + 60, map->view().listTop + 10});
    EXPECT_EQ(map->view().listOffset, 0);

    // More rows after the window grows: the offset is pulled back so the last page stays full.
    map->scrollTo(27);
    app->resize(app->x(), app->y(), 1120, 1000);
    draw();
    EXPECT_EQ(map->view().listRows, 9);
    EXPECT_EQ(map->view().listOffset, 23);
    Fl::e_dy = 0;
}

TEST_F(MapWidget, WheelWithFewChildrenStaysAtTheTop) {
    install(fixtureTree(true));  // alpha, beta, one file
    Fl::e_dy = 3;
    send(FL_MOUSEWHEEL, {map->view().chartRight + 60, map->view().listTop + 10});
    EXPECT_EQ(map->view().listOffset, 0);
    Fl::e_dy = 0;
}

TEST_F(MapWidget, ClicksOpenFoldersAndTheCentreGoesUp) {
    install(fixtureTree());
    auto click = [this](std::pair<int, int> p) {
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        return send(FL_PUSH, p);
    };
    EXPECT_EQ(click({map->x() + map->w() / 4, map->y() + map->h() - 50}), 1);  // details band: nothing
    EXPECT_EQ(app->currentNode, 0u);
    const Map::View atRoot = map->view();
    click({static_cast<int>(atRoot.centerX), static_cast<int>(atRoot.centerY)});  // centre at the root: nothing
    EXPECT_EQ(app->currentNode, 0u);
    click(ring(0, 6.0));  // grouped sector: the current folder, nothing
    EXPECT_EQ(app->currentNode, 0u);
    click(ring(0, 1.0));
    EXPECT_EQ(app->currentNode, 1u);
    draw();
    // Inside alpha: deep fills two thirds of ring 0.
    click(ring(0, 1.0));
    EXPECT_EQ(app->currentNode, 33u);  // "deep"
    draw();
    click({static_cast<int>(map->view().centerX) + 5, static_cast<int>(map->view().centerY) - 5});
    EXPECT_EQ(app->currentNode, 1u);
    draw();
    click({map->view().chartRight + 60, map->view().listTop + 10});  // list row 0 of alpha: deep
    EXPECT_EQ(app->currentNode, 33u);
}

TEST_F(MapWidget, LabelsNameTheLargestSectorsBesideTheRingsAndOpenThem) {
    // Eight folders of falling sizes: the larger ones get a label.
    Tree t;
    t.root = "/srv/labels";
    addNode(t, NoNode, {.name = "/srv/labels", .isDir = true, .size = 0});
    for (int i = 0; i < 8; ++i) {
        const NodeId dir = addNode(t, 0, {.name = numbered("folder-", i), .isDir = true, .size = 0});
        addNode(t, dir, {.name = "data", .size = 9000u - 1000u * i, .files = 1});
    }
    finalizeTree(t);
    for (const int mode : {0, 2}) {
        app->detailChoice->value(mode);
        install(t);
        const Map::View view = map->view();
        ASSERT_FALSE(view.labels.empty()) << mode;
        EXPECT_LE(view.labels.size(), DetailLabelCap[mode]);
        const double R = view.centerRadius + 2 * view.ringWidth;  // two rings: folders, their files
        bool largest = false;
        for (std::size_t i = 0; i < view.labels.size(); ++i) {
            const PlacedLabel& label = view.labels[i];
            ASSERT_LT(label.id, view.segments.size());
            const Segment& s = view.segments[label.id];
            largest |= s.node == nodeChildren(*app->tree, 0)[0];
            // Beside the rings, left of the card, clear of the others.
            const LabelBox& b = label.box;
            EXPECT_LE(b.x + b.w, view.chartRight) << i;
            const double nearX = std::clamp(view.centerX, double(b.x), double(b.x + b.w));
            const double nearY = std::clamp(view.centerY, double(b.y), double(b.y + b.h));
            EXPECT_GT(std::hypot(nearX - view.centerX, nearY - view.centerY), R) << i;
            for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(b.overlaps(view.labels[j].box)) << i << " " << j;
            // The label stands for its sector: hover and click reach its node.
            const std::pair<int, int> middle{b.x + b.w / 2, b.y + b.h / 2};
            EXPECT_EQ(map->hitAt(middle.first, middle.second).node, s.node) << i;
        }
        EXPECT_TRUE(largest) << "the largest folder has a label";
    }
    // A click on a label opens its folder, as a click on the sector does.
    const PlacedLabel label = map->view().labels.front();
    const NodeId target = map->view().segments[label.id].node;
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    send(FL_PUSH, {label.box.x + 2, label.box.y + 2});
    EXPECT_EQ(app->currentNode, target);
}

TEST(MapGeometry, ShortMapGivesTheRingsTheRoomAroundThem) {
    // A 900x640 window: the map widget is 900 x 444 at y 158.
    const RingGeometry small = ringGeometry(0, 158, 900, 444, false);
    EXPECT_GE(small.radius, 1.6 * 90.0) << "at least 60 % more than the 90 px floor it had";
    // The capacity ring keeps no larger a share of the radius than at the default size.
    const RingGeometry normal = ringGeometry(0, 158, 1120, 584, false);
    EXPECT_DOUBLE_EQ(normal.radius, 159.0);
    EXPECT_LE(small.centerRadius / small.radius, normal.centerRadius / normal.radius + 1e-9);
    // The rings stay between the header and the details lines.
    EXPECT_GE(small.cy - small.radius, 158 + 74);
    EXPECT_LE(small.cy + small.radius, 158 + 444 - mapgeo::detailsBand(444));
}

TEST_F(MapWidget, ChosenItemStaysHighlightedWhenThePointerLeaves) {
    install(fixtureTree());
    NodeId beta = NoNode;
    for (NodeId c : nodeChildren(*app->tree, 0))
        if (nodeName(*app->tree, c) == "beta") beta = c;
    ASSERT_NE(beta, NoNode);
    map->reveal(beta, 0);
    draw();
    // A window over the map takes the pointer away: the item stays chosen and drawn.
    map->handle(FL_LEAVE);
    draw();
    EXPECT_EQ(map->view().hover.node, NoNode);
    EXPECT_EQ(map->view().pinned.node, beta);
    const std::uint64_t renders = map->view().ringRenders + map->view().ringRowRenders;
    draw();
    EXPECT_EQ(map->view().ringRenders + map->view().ringRowRenders, renders) << "the highlight is kept, not redrawn";

    // A click on a file (ring 1, one of the root's larger files) chooses it instead.
    const Map::View view = map->view();
    const Segment* file = nullptr;
    for (const Segment& s : view.segments)
        if (!s.grouped && s.level == 1 && !isFolder(*app->tree, s.node) && nodeParent(*app->tree, s.node) == 0) file = &s;
    ASSERT_NE(file, nullptr);
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    send(FL_PUSH, ring(1, (file->start + file->end) / 2));
    EXPECT_EQ(map->view().pinned.node, file->node);
    EXPECT_EQ(app->currentNode, 0u) << "a file opens nothing";
    // Opening a folder starts afresh.
    map->resetView();
    EXPECT_EQ(map->view().pinned.node, NoNode);
}

TEST_F(MapWidget, ImageFollowsTransparencyAndTheme) {
    applyTheme(false);
    install(fixtureTree());
    const auto first = map->view().ringRenders;
    draw();
    EXPECT_EQ(map->view().ringRenders, first);  // nothing changed
    app->settings.mapTransparency = 80;
    draw();
    EXPECT_EQ(map->view().ringRenders, first + 1);
    applyTheme(true);
    draw();
    EXPECT_EQ(map->view().ringRenders, first + 2);
    applyTheme(false);
}

TEST_F(MapWidget, HoverUpdatesGiveTheSameBytesAsAFullRender) {
    install(fixtureTree());
    const std::pair<int, int> path[] = {ring(0, 1.0), ring(1, 1.0), ring(0, 6.0), ring(1, 6.2), ring(2, 0.5),
                                        ring(0, 4.5), at(5, 0.0)};
    auto moveAndCompare = [this](std::pair<int, int> p) {
        send(FL_MOVE, p);
        draw();
        const Map::View view = map->view();
        ASSERT_NE(view.ringImage, nullptr);
        const int pixels = view.ringPixelSize;
        const auto bands = ringBands(view.segments, app->tree->volume, view.centerRadius, view.ringWidth,
                                     view.ringPixelFactor, view.hover);
        std::uint8_t r, g, b;
        mapdetail::colorBytes(chartPanelColor(app->settings.mapTransparency), r, g, b);
        const auto full = rasterizeRings(pixels, pixels / 2.0, r, g, b, bands, 5);
        ASSERT_TRUE(full == view.ringPixels) << "hover " << view.hover.node;
    };
    for (const auto& p : path) moveAndCompare(p);
    // Every step above only moved the hover: none needed a whole new image.
    EXPECT_EQ(map->view().ringRenders, 1u);
    EXPECT_EQ(map->view().ringRowRenders, std::size(path));

    // The hover and the panel colour changed together: the rows alone would keep the old panel.
    app->settings.mapTransparency = (app->settings.mapTransparency + 40) % 100;
    moveAndCompare(ring(0, 1.0));
    EXPECT_EQ(map->view().ringRenders, 2u);
    EXPECT_EQ(map->view().ringRowRenders, std::size(path));
}

// A contents-card row and its sector are told apart by colour only, so each
// row's dot must have the colour its sector is painted in. Read from the
// drawn pixels: the card's dot and the ring image are drawn by separate code.
TEST_F(MapWidget, RowDotsHaveTheColoursOfTheirSectors) {
    // Twelve folders (the series wraps after eight) and two files, which
    // the layout puts on ring 1 inside the grey sector.
    Tree t;
    t.root = "/srv/colours";
    addNode(t, NoNode, {.name = "/srv/colours", .isDir = true, .size = 0});
    for (int i = 0; i < 12; ++i) {
        const NodeId dir = addNode(t, 0, {.name = numbered("d", i), .isDir = true, .size = 0});
        addNode(t, dir, {.name = "content", .isDir = false, .size = 2000u - 100u * i, .files = 1});
    }
    for (int i = 0; i < 2; ++i) addNode(t, 0, {.name = numbered("f", i), .isDir = false, .size = 600, .files = 1});
    finalizeTree(t);
    const bool wasDark = palette.darkTheme;
    for (const bool dark : {false, true}) {
        applyTheme(dark);
        install(t);
        const std::size_t rows = nodeChildren(*app->tree, 0).size();
        ASSERT_EQ(rows, 14u);
        for (std::size_t first = 0; first < rows; first += 5) {
            map->scrollTo(static_cast<long long>(first));
            map->setHover({});
            const DrawnMap drawn = drawnPixels(*map);
            const Map::View view = map->view();
            ASSERT_EQ(view.listOffset, static_cast<int>(std::min(first, rows - view.listRows)));
            for (int i = 0; i < view.listRows; ++i) {
                const std::size_t index = static_cast<std::size_t>(view.listOffset + i);
                const NodeId child = nodeChildren(*app->tree, 0)[index];
                const auto [dx, dy] = rowDot(view, i);
                const Fl_Color dot = drawn.at(dx, dy);
                const Segment* own = nullptr;
                for (const Segment& s : view.segments) {
                    if (s.node == child && !s.grouped) own = &s;
                }
                ASSERT_NE(own, nullptr) << index;
                const auto [sx, sy] = ring(own->level, (own->start + own->end) / 2);
                const Fl_Color sector = drawn.at(sx, sy);
                EXPECT_EQ(dot, itemColor(static_cast<std::uint32_t>(index), 0)) << "dark " << dark << " row " << index;
                if (own->level == 0) {
                    EXPECT_EQ(sector, dot) << "dark " << dark << " row " << index;
                } else {
                    // A file of the centre folder sits on ring 1, faded like everything there.
                    EXPECT_EQ(sector, itemColor(static_cast<std::uint32_t>(index), own->level)) << index;
                }
            }
        }
    }
    applyTheme(wasDark);
}

// ---- the live preview inside a window ---------------------------------------------

// An owner before its first tree: the welcome, and once `scanning` the live
// preview of `preview`.
struct ScanOwner : FakeMapOwner {
    ScanOwner() { shownPath = "/srv/scan"; }
};

using MapDuringScan = MapInWindow<ScanOwner>;

// A finished branch's dot and sector share its colour; the other states show
// on each side in a way of their own.
TEST_F(MapDuringScan, RowDotsOfFinishedBranchesHaveTheirSectorsColours) {
    owner.preview.valid = true;
    owner.preview.root = "/srv/scan";
    owner.preview.bytes = 9000;
    for (int i = 0; i < 4; ++i) {
        owner.preview.entries.push_back(entry(numbered("done", i), 2000u - 200u * i, true, ScanStatus::Complete));
    }
    owner.preview.entries.push_back(entry("walking", 1000, true, ScanStatus::Scanning));
    owner.scanning = true;
    const bool wasDark = palette.darkTheme;
    for (const bool dark : {false, true}) {
        applyTheme(dark);
        map->resetView();
        const DrawnMap drawn = drawnPixels(*map);
        const Map::View view = map->view();
        std::unordered_map<std::string, double> weights;
        std::vector<PreviewItem> items = previewItems(owner.preview, "Root files");
        weighPreviewItems(items, weights);  // the first draw's angles: no smoothing yet
        const RingGeometry geo = ringGeometry(map->x(), map->y(), map->w(), map->h(), true);
        ASSERT_GE(view.listRows, 5);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].status != ScanStatus::Complete) continue;
            const double r = (view.centerRadius + geo.radius) / 2, a = (items[i].start + items[i].end) / 2;
            const Fl_Color sector = drawn.at(static_cast<int>(std::lround(view.centerX + r * std::sin(a))),
                                             static_cast<int>(std::lround(view.centerY - r * std::cos(a))));
            const auto [dx, dy] = rowDot(view, static_cast<int>(i));
            EXPECT_EQ(drawn.at(dx, dy), sector) << "dark " << dark << " item " << i;
        }
    }
    applyTheme(wasDark);
}

TEST_F(MapDuringScan, PreviewImageIsReusedUntilTheSnapshotChanges) {
    ScanSnapshot snap;
    snap.valid = true;
    snap.root = "/srv/scan";
    snap.bytes = 4000;
    snap.entries = {entry("docs", 3000, true, ScanStatus::Complete), entry("media", 1000, true, ScanStatus::Scanning),
                    entry("later", 0, true, ScanStatus::Pending), entry("", 50, false, ScanStatus::Complete, 2)};
    owner.preview = snap;
    owner.scanning = true;
    draw();
    EXPECT_EQ(map->view().previewRenders, 1u);
    EXPECT_EQ(map->view().previewWeights.size(), 4u);
    EXPECT_EQ(map->view().previewWeights.count("F:Root files"), 1u);
    EXPECT_DOUBLE_EQ(map->view().centerRadius, 72.0);  // max(72, 0.43 * 159)
    draw();
    EXPECT_EQ(map->view().previewRenders, 1u);  // weights already at their targets

    owner.preview.entries[1].size = 2000;
    owner.preview.entries.erase(owner.preview.entries.begin() + 2);
    draw();
    EXPECT_EQ(map->view().previewRenders, 2u);
    EXPECT_NEAR(map->view().previewWeights.at("D:media"), 1000 + 1000 * 0.34, 1e-9);
    EXPECT_EQ(map->view().previewWeights.count("D:later"), 0u);

    // Before the first snapshot: no items, the ring area stays empty.
    owner.preview = ScanSnapshot{};
    draw();
    const Map::View view = map->view();
    EXPECT_TRUE(view.previewWeights.empty());
    EXPECT_EQ(map->nodeAt(static_cast<int>(view.centerX) + 100, static_cast<int>(view.centerY)), NoNode);
}

}  // namespace
}  // namespace dunmere
