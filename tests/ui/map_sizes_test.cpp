// What the map says about sizes: both measures, sparse files, hard links and
// unreadable folders; the caches across a measure switch; and hostile sizes.
// The map runs here under an owner of the test's own, without the main window.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include "map/map.h"
#include "map/map_geometry.h"
#include "map/map_details.h"
#include "map/map_owner.h"
#include "widgets/palette.h"
#include "text/texts.h"
#include "scan/tree_build.h"
#include "ui/ui_support.h"

namespace dunmere {
namespace {

using namespace uitest;

constexpr std::uint64_t GiB = 1ULL << 30;
constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();

// Builds trees in the disk measure: `size` on disk, `altSize` apparent.
struct TreeBuilder {
    Tree t;
    explicit TreeBuilder(const char* root = "/data") {
        t.root = root;
        add(root, NoNode, true, 0, 0);
    }
    NodeId add(const std::string& name, NodeId parent, bool dir, std::uint64_t disk, std::uint64_t apparent,
               NewNode extra = {}) {
        return addNode(t, parent, name, dir, disk, apparent, extra);
    }
    Tree done() {
        finalizeTree(t);
        return std::move(t);
    }
};

// ---- texts ---------------------------------------------------------------------------

TEST(MapDetailsText, BothMeasuresSparseLinksAndUnreadableInBothLanguages) {
    TreeBuilder b;
    const NodeId sparse = b.add("disk.img", 0, false, 2 * GiB, 28 * GiB);
    const NodeId close = b.add("close.bin", 0, false, 1000, 1010);      // 1 % apart: one figure
    const NodeId apart = b.add("apart.bin", 0, false, 1000, 1011);      // just over 1 %: both
    // an extra name of a linked file
    const NodeId linked = b.add("linked.bin", 0, false, 0, 0, {.hardLink = true, .links = 13});
    const NodeId locked = b.add("locked", 0, true, 4096, 4096, {.readError = true});
    const NodeId plain = b.add("plain", 0, true, 8192, 8192);
    Tree tree = b.done();

    struct Case {
        int language;
        NodeId id;
        const char* details;
        const char* row;
    } cases[] = {
        {1, sparse, "2.00 GiB on disk · 28.0 GiB apparent · sparse   ·   1 file", "2.00 GiB"},
        {1, close, "1000 B   ·   1 file", "1000 B"},
        {1, apart, "1000 B on disk · 1011 B apparent   ·   1 file", "1000 B"},
        {1, linked, "0 B   ·   1 file   ·   hard link · 13 names", "0 B  ·  hard link · 13 names"},
        {1, locked, "4.00 KiB   ·   0 files   ·   folder   ·   ⚠ not readable", "4.00 KiB  ·  ⚠ not readable"},
        {1, plain, "8.00 KiB   ·   0 files   ·   folder", "8.00 KiB  ·  folder"},
        {0, sparse, "2,00 ГиБ на диске · 28,0 ГиБ видимый размер · разреженный   ·   1 файл",
         "2,00 ГиБ"},
        {0, linked, "0 Б   ·   1 файл   ·   жёсткая ссылка · 13 имён",
         "0 Б  ·  жёсткая ссылка · 13 имён"},
        {0, locked, "4,00 КиБ   ·   0 файлов   ·   папка   ·   ⚠ нет доступа",
         "4,00 КиБ  ·  ⚠ нет доступа"},
    };
    for (const Case& c : cases) {
        uiLanguage = c.language;
        SCOPED_TRACE(std::string(nodeName(tree, c.id)) + " language " + std::to_string(c.language));
        EXPECT_EQ(detailsText(tree, c.id), c.details);
        EXPECT_EQ(contentsRowText(tree, c.id), c.row);
    }

    // Shown in the apparent measure, that measure leads; the file is still sparse.
    setSizeMode(tree, SizeMode::Apparent);
    uiLanguage = 1;
    EXPECT_EQ(detailsText(tree, sparse), "28.0 GiB apparent · 2.00 GiB on disk · sparse   ·   1 file");
    EXPECT_EQ(contentsRowText(tree, sparse), "28.0 GiB");
    EXPECT_EQ(detailsText(tree, NoNode), "");
}

TEST(MapDetailsText, SparseNeedsUnderHalfOnDiskAndAFile) {
    TreeBuilder b;
    const NodeId half = b.add("half", 0, false, 4096, 8192);
    const NodeId under = b.add("under", 0, false, 4096, 8193);
    const NodeId empty = b.add("empty", 0, false, 0, 0);
    const NodeId huge = b.add("huge", 0, false, Max / 2, Max);   // no overflow in the comparison
    const NodeId dir = b.add("dir", 0, true, 0, 0);
    b.add("hole", dir, false, 0, 1 << 20);
    const Tree tree = b.done();
    EXPECT_FALSE(isSparse(tree, half));
    EXPECT_TRUE(isSparse(tree, under));
    EXPECT_FALSE(isSparse(tree, empty));
    EXPECT_TRUE(isSparse(tree, huge));
    EXPECT_FALSE(isSparse(tree, dir));  // folders are never called sparse
    EXPECT_FALSE(isSparse(tree, NoNode));
}

TEST(MapDetailsText, MeasuresDifferAndSharesStayInRangeNearTheTop) {
    EXPECT_FALSE(measuresDiffer(0, 0));
    EXPECT_TRUE(measuresDiffer(0, 1));
    EXPECT_FALSE(measuresDiffer(100, 101));
    EXPECT_TRUE(measuresDiffer(100, 102));
    EXPECT_FALSE(measuresDiffer(Max, Max - Max / 100));
    EXPECT_TRUE(measuresDiffer(Max, 0));

    EXPECT_EQ(sharePercent(5, 0), 0u);
    EXPECT_EQ(sharePercent(0, 7), 0u);
    EXPECT_EQ(sharePercent(50, 100), 50u);
    EXPECT_EQ(sharePercent(99, 100), 99u);
    EXPECT_EQ(sharePercent(200, 100), 100u);  // a child larger than its folder
    EXPECT_EQ(sharePercent(Max, 1), 100u);
    EXPECT_EQ(sharePercent(Max - 1, Max), 99u);
    EXPECT_EQ(sharePercent(Max, Max), 99u);  // a saturated whole is more than any part reads
    EXPECT_EQ(shareText(1, 1000), "<1%");  // something, though less than a percent
    EXPECT_EQ(shareText(0, 1000), "0%");
    EXPECT_EQ(shareText(10, 1000), "1%");
    EXPECT_EQ(shareText(5, 0), "0%");
}

TEST(MapDetailsText, LinkCountTakesThePluralFormOfItsLanguage) {
    Tree t;
    addNode(t, NoNode, {.name = "/r", .isDir = true});
    const auto with = [&t](std::uint32_t links, bool dir = false) {
        return NodeView(t, addNode(t, 0, {.name = "x", .isDir = dir, .links = links}));
    };
    uiLanguage = 1;
    EXPECT_EQ(linkText(with(2)), "hard link · 2 names");
    uiLanguage = 0;
    EXPECT_EQ(linkText(with(2)), "жёсткая ссылка · 2 имени");
    EXPECT_EQ(linkText(with(21)), "жёсткая ссылка · 21 имя");
    EXPECT_EQ(linkText(with(1)), "");
    // a folder's link count is its subfolders, not extra names
    EXPECT_EQ(linkText(with(5, true)), "");
    uiLanguage = 1;
}

// ---- the widget under an owner of its own -------------------------------------------

using TestOwner = FakeMapOwner;

class MapAlone : public MapInWindow<TestOwner> {
protected:
    void install(Tree t) {
        owner.tree = std::make_unique<Tree>(std::move(t));
        owner.center = 0;
        map->resetView();
        draw();
    }
    const Segment* segmentOf(NodeId id) const {
        for (const Segment& s : map->view().segments)
            if (s.node == id && !s.grouped) return &s;
        return nullptr;
    }
};

TEST_F(MapAlone, MeasureSwitchRedoesLayoutAndImage) {
    // On disk "holes" is small and "full" large; apparent, the other way round.
    TreeBuilder b;
    const NodeId holes = b.add("holes", 0, true, 0, 0);
    b.add("disk.img", holes, false, 1 * GiB, 30 * GiB);
    const NodeId full = b.add("full", 0, true, 0, 0);
    b.add("data.bin", full, false, 10 * GiB, 10 * GiB);
    install(b.done());
    ASSERT_NE(segmentOf(holes), nullptr);
    const double diskSweep = segmentOf(holes)->end - segmentOf(holes)->start;
    EXPECT_NEAR(diskSweep, 2 * std::numbers::pi / 11, 1e-9);
    const auto renders = map->view().ringRenders;

    // The window switches the measure of the tree it shows and redraws; the tree
    // stays the same object, the centre the same node. A grouped sector was
    // hovered: it is known by its bytes, which the switch changed.
    map->setHover({0, true, 123, 4});
    setSizeMode(*owner.tree, SizeMode::Apparent);
    draw();
    EXPECT_FALSE(map->view().hover.group);
    EXPECT_EQ(map->view().hover.node, NoNode);
    ASSERT_NE(segmentOf(holes), nullptr);
    EXPECT_NEAR(segmentOf(holes)->end - segmentOf(holes)->start, 2 * std::numbers::pi * 30 / 40, 1e-9);
    EXPECT_EQ(map->view().ringRenders, renders + 1);

    // And back: the picture follows again.
    setSizeMode(*owner.tree, SizeMode::Disk);
    draw();
    EXPECT_NEAR(segmentOf(holes)->end - segmentOf(holes)->start, diskSweep, 1e-9);
    EXPECT_EQ(map->view().ringRenders, renders + 2);

    // A redraw with nothing changed reuses the image.
    draw();
    EXPECT_EQ(map->view().ringRenders, renders + 2);
}

// In a narrow window the card gives up width before the rings do, down to a
// floor; the chart, the scrollbar and the rows' clicks follow the card.
TEST_F(MapAlone, NarrowMapNarrowsTheCardNotTheRings) {
    using namespace mapgeo;
    EXPECT_EQ(cardFor(1090).span, CardSpan);
    EXPECT_EQ(cardFor(NarrowFrom).span, CardSpan);
    EXPECT_EQ(cardFor(NarrowFrom - 25).span, CardSpan - 25);
    EXPECT_EQ(cardFor(600).span, MinCardSpan);
    const Card narrow = cardFor(600);
    EXPECT_EQ(CardSpan - narrow.span, RowNameWidth - narrow.nameWidth);  // every part gives up alike
    EXPECT_GE(narrow.nameWidth, 180);
    EXPECT_LT(narrow.scrollbarX, narrow.width + CardInset);  // the scrollbar stays in the card

    TreeBuilder b;
    for (int i = 0; i < 40; ++i) b.add(std::to_string(100 + i), 0, false, 1000 - i, 1000 - i);
    install(b.done());
    const double wideRadius = map->view().ringWidth;
    const int wideChart = map->view().chartRight;
    EXPECT_EQ(wideChart, map->x() + map->w() - CardSpan);

    window->size(880, 780);
    map->resize(0, 158, 870, 584);
    draw();
    const Map::View view = map->view();
    EXPECT_EQ(view.chartRight, map->x() + map->w() - cardFor(870).span);
    EXPECT_GT(cardFor(870).span, MinCardSpan - 1);
    EXPECT_LT(cardFor(870).span, CardSpan);
    EXPECT_GE(view.ringWidth, wideRadius * 0.99);  // this map is short, not narrow: the rings keep their size
    ASSERT_GT(view.listLength, static_cast<std::size_t>(view.listRows));

    // A click on the second row's name opens it (a file: its menu target).
    Fl::e_x = view.chartRight + RowTextX + 10;
    Fl::e_y = view.listTop + RowHeight + 10;
    Fl::e_keysym = FL_Button + FL_RIGHT_MOUSE;
    Fl::e_state = FL_BUTTON3;
    EXPECT_EQ(map->handle(FL_PUSH), 1);
    EXPECT_EQ(owner.menu, nodeChildren(*owner.tree, 0)[1]);
    // The scrollbar takes a press in its narrowed columns.
    Fl::e_x = view.chartRight + cardFor(870).scrollbarX + 1;
    Fl::e_y = view.listTop + RowHeight * (view.listRows - 1);
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    EXPECT_EQ(map->handle(FL_PUSH), 1);
    EXPECT_TRUE(map->view().scrollDragging);
    map->handle(FL_RELEASE);
    Fl::e_state = 0;
}

TEST_F(MapAlone, ClicksAndMenuGoToTheOwner) {
    TreeBuilder b;
    const NodeId only = b.add("only", 0, true, 0, 0);
    b.add("f", only, false, 100, 100);
    install(b.done());
    Fl::e_x = static_cast<int>(std::lround(map->view().centerX));
    Fl::e_y = static_cast<int>(std::lround(map->view().centerY - map->view().centerRadius - map->view().ringWidth / 2));
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    EXPECT_EQ(map->handle(FL_PUSH), 1);
    EXPECT_EQ(owner.opened, only);
    Fl::e_keysym = FL_Button + FL_RIGHT_MOUSE;
    Fl::e_state = FL_BUTTON3;
    EXPECT_EQ(map->handle(FL_PUSH), 1);
    EXPECT_EQ(owner.menu, only);
    Fl::e_state = 0;
}

// Sizes no real disk has: a child larger than its folder and counts near 2^64.
// Drawing must finish, keep shares in range and not trip the sanitizers.
TEST_F(MapAlone, HostileSizesDrawAndClamp) {
    Tree t;
    t.root = "/odd";
    auto add = [&t](const char* name, NodeId parent, bool dir, std::uint64_t size, std::uint32_t links = 1) {
        return addNode(t, parent,
                       {.name = name, .isDir = dir, .size = size, .altSize = Max - size, .links = links, .files = 1});
    };
    add("/odd", NoNode, true, 1000);  // not finalised: the children do not add up
    add("giant", 0, true, Max, std::numeric_limits<std::uint32_t>::max());
    add("big", 0, false, Max - 1);
    add("small", 0, false, 10);
    // And a volume that claims more free space than it holds.
    t.volume.capacityKnown = true;
    t.volume.totalBytes = 100;
    t.volume.totalFree = Max;
    t.volume.freeToUser = 5;
    install(std::move(t));
    for (int mode = 0; mode < 3; ++mode) {
        owner.detail = mode;
        map->setHover({.node = 1});
        draw();
    }
    // What reaches the rasterizer stays within one turn, one band per segment.
    const Map::View view = map->view();
    const auto bands =
        ringBands(view.segments, owner.tree->volume, view.centerRadius, view.ringWidth, 1.0, {.node = 1});
    ASSERT_GE(bands.size(), map->view().segments.size());
    for (const Band& band : bands) {
        EXPECT_GE(band.startAngle, 0.0);
        EXPECT_LE(band.startAngle, band.endAngle);
        EXPECT_LE(band.endAngle, 2 * std::numbers::pi);
    }
    EXPECT_EQ(sharePercent(nodeSize(*owner.tree, 1), nodeSize(*owner.tree, 0)), 100u);
    EXPECT_FALSE(detailsText(*owner.tree, 1).empty());

    // The same in the live preview: root files summing past 2^64 saturate.
    owner.scanning = true;
    owner.preview.valid = true;
    owner.preview.bytes = Max;
    RootEntry e;
    e.size = Max - 5;
    e.files = Max;
    owner.preview.entries = {e, e, e};
    owner.preview.entries[0].isDir = true;
    owner.preview.entries[0].name = "dir";
    draw();
    const auto items = previewItems(owner.preview, "Root files");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].bytes, Max);
    EXPECT_EQ(items[1].files, Max);
    std::unordered_map<std::string, double> weights;
    auto weighed = items;
    const double sum = weighPreviewItems(weighed, weights);
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_NEAR(weighed.back().end, 2 * std::numbers::pi, 1e-9);
    owner.scanning = false;
}

TEST_F(MapAlone, WithoutATreeShowsWelcomeAndIgnoresTheMouse) {
    draw();
    Fl::e_x = 300;
    Fl::e_y = 400;
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    EXPECT_EQ(map->nodeAt(300, 400), NoNode);
    map->handle(FL_PUSH);
    EXPECT_EQ(owner.opened, NoNode);
}

}  // namespace
}  // namespace dunmere
