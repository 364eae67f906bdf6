// Working with the map: the context menu's target under the press itself,
// the keyboard, the tooltip, the contents card's scrollbar and text that does
// not fit its place.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/x.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "map/map.h"
#include "map/map_tooltip.h"
#include "widgets/palette.h"
#include "text/texts.h"
#include "scan/tree_build.h"
#include "ui/ui_support.h"

namespace dunmere {
namespace {

using namespace uitest;

// An owner that navigates like the main window: folders only, with history.
struct NavOwner : FakeMapOwner {
    NavOwner() {
        transparency = 0;
        shownPath.clear();
    }
    std::vector<NodeId> history;
    std::vector<NodeId> menus, trashed;

    void mapOpenNode(NodeId id) override {
        if (!tree || id >= nodeCount(*tree) || !isFolder(*tree, id) || id == center) return;
        history.push_back(center);
        center = id;
        if (view) view->resetView();
    }
    void mapContextMenu(NodeId id) override { menus.push_back(id); }
    // The keyboard's menu: where on the screen it was asked to open.
    void mapContextMenuAt(NodeId id, int x, int y) override {
        menus.push_back(id);
        points.push_back({x, y});
    }
    std::vector<std::pair<int, int>> points;
    void mapTrash(NodeId id) override { trashed.push_back(id); }
    Map* view = nullptr;
};

// root (10000 bytes): alpha (6000: deep 4000, a.bin 2000), beta (3000), five
// files of 150 bytes and 25 of 10 bytes. Ring 0 holds alpha, beta and the grey
// sector of the root's files; ring 1 shows the five larger files alone. A
// finished tree: the folders' sizes and file counts are the sums of what they
// hold (beta's 3000 bytes are its own).
Tree fixtureTree(const std::string& firstFile = "f03") {
    Tree t;
    t.root = "/srv/fixture";
    auto add = [&t](std::string name, NodeId parent, bool dir, std::uint64_t size) {
        return addNode(t, parent, {.name = name, .isDir = dir, .size = size, .altSize = size});
    };
    add("/srv/fixture", NoNode, true, 0);
    const NodeId alpha = add("alpha", 0, true, 0);
    add("beta", 0, true, 3000);
    for (int i = 3; i <= 7; ++i) add(i == 3 ? firstFile : "f0" + std::to_string(i), 0, false, 150);
    for (int i = 8; i <= 32; ++i) add((i < 10 ? "g0" : "g") + std::to_string(i), 0, false, 10);
    const NodeId deep = add("deep", alpha, true, 0);
    add("a.bin", alpha, false, 2000);
    add("inner.bin", deep, false, 4000);
    finalizeTree(t);
    return t;
}

constexpr NodeId Alpha = 1, Beta = 2, Deep = 33;

class MapWork : public ::testing::Test {
protected:
    void SetUp() override {
        uiLanguage = 1;
        applyTheme(true);
        // ctest runs test programs side by side, and their windows open over
        // each other. With the real pointer inside, a covered window gets a
        // crossing event that takes the hover and the tooltip away mid-test;
        // parked outside every test window, the pointer sends none.
        fl_open_display();
        XWarpPointer(fl_display, None, RootWindow(fl_display, fl_screen), 0, 0, 0, 0,
                     Fl::w() - 2, Fl::h() - 2);
        XSync(fl_display, False);
        window = std::make_unique<Fl_Double_Window>(1120, 780, "map at work");
        map = new Map(0, 158, 1120, 584, &owner);
        window->end();
        owner.view = map;
        window->show();
        window->wait_for_expose();
        Fl::wait(0.0);
    }
    void TearDown() override {
        Fl::e_state = 0;
        window->hide();
        Fl::wait(0.0);
        window.reset();
    }
    void install(Tree t) {
        owner.tree = std::make_unique<Tree>(std::move(t));
        owner.center = 0;
        map->resetView();
        draw();
    }
    void draw() {
        map->redraw();
        Fl::flush();
    }
    std::pair<int, int> at(double r, double theta) const {
        return {static_cast<int>(std::lround(map->view().centerX + r * std::sin(theta))),
                static_cast<int>(std::lround(map->view().centerY - r * std::cos(theta)))};
    }
    // The middle of the first segment that matches.
    template <class Pred>
    std::pair<int, int> middleOf(Pred pred) const {
        const Map::View view = map->view();
        for (const Segment& s : view.segments) {
            if (pred(s)) return at(view.centerRadius + (s.level + 0.5) * view.ringWidth, (s.start + s.end) / 2);
        }
        ADD_FAILURE() << "no such segment";
        return {0, 0};
    }
    std::pair<int, int> row(int i) const { return {map->view().chartRight + 80, map->view().listTop + 62 * i + 20}; }

    int send(int event, std::pair<int, int> p) {
        Fl::e_x = p.first;
        Fl::e_y = p.second;
        return map->handle(event);
    }
    int rightPress(std::pair<int, int> p) {
        Fl::e_keysym = FL_Button + FL_RIGHT_MOUSE;
        Fl::e_state = FL_BUTTON3;
        const int used = send(FL_PUSH, p);
        Fl::e_state = 0;
        return used;
    }
    int key(int k, int state = 0) {
        Fl::e_keysym = k;
        Fl::e_state = state;
        const int used = map->handle(FL_KEYBOARD);
        Fl::e_state = 0;
        return used;
    }

    NavOwner owner;
    std::unique_ptr<Fl_Double_Window> window;
    Map* map = nullptr;
};

// ---- the context menu's target --------------------------------------------------

TEST_F(MapWork, RightPressTargetsWhatIsUnderThePressNotTheLastHover) {
    install(fixtureTree());
    const auto grey = middleOf([](const Segment& s) { return s.grouped && s.level == 0; });
    const auto file = middleOf([this](const Segment& s) { return !s.grouped && !isFolder(*owner.tree, s.node); });
    const NodeId fileId = map->nodeAt(file.first, file.second);
    ASSERT_NE(fileId, NoNode);

    // The pointer rested on the grey sector; the press lands on a file with no motion between.
    send(FL_MOVE, grey);
    ASSERT_TRUE(map->view().hover.group);
    EXPECT_EQ(rightPress(file), 1);
    ASSERT_EQ(owner.menus.size(), 1u);
    EXPECT_EQ(owner.menus.back(), fileId);
    EXPECT_EQ(map->view().hover.node, fileId);  // the highlight follows the press
    EXPECT_FALSE(map->view().hover.group);

    // And the other way: a press on the grey sector after a file was hovered is the centre folder.
    rightPress(grey);
    EXPECT_EQ(owner.menus.back(), 0u);
    EXPECT_TRUE(map->view().hover.group);

    // Onto a folder straight from the grey sector, and on empty chart space.
    const auto alpha = middleOf([](const Segment& s) { return s.node == Alpha && !s.grouped; });
    rightPress(alpha);
    EXPECT_EQ(owner.menus.back(), Alpha);
    rightPress(at(5, 0.0));  // inside the centre: nothing hit
    EXPECT_EQ(owner.menus.back(), 0u);

    // A contents-card row, pressed without a motion event over the card.
    send(FL_MOVE, grey);
    rightPress(row(1));
    EXPECT_EQ(owner.menus.back(), Beta);
    EXPECT_EQ(owner.menus.size(), 5u);
}

// ---- keyboard ---------------------------------------------------------------------

TEST_F(MapWork, KeyboardMovesThroughRowsOpensAndGoesUp) {
    install(fixtureTree());
    map->take_focus();
    EXPECT_EQ(Fl::focus(), map);
    EXPECT_EQ(map->selectedNode(), NoNode);

    EXPECT_EQ(key(FL_Down), 1);  // nothing selected: the first row in view
    EXPECT_EQ(map->selectedNode(), Alpha);
    EXPECT_EQ(map->view().hover.node, Alpha);  // row and sector highlighted like a hover
    key(FL_Down);
    EXPECT_EQ(map->selectedNode(), Beta);
    key(FL_Up);
    key(FL_Up);  // stays on the first row
    EXPECT_EQ(map->selectedNode(), Alpha);

    // Down past the rows in view scrolls the card to keep the selection visible.
    const int rows = map->view().listRows;
    ASSERT_GT(rows, 1);
    for (int i = 0; i < rows; ++i) key(FL_Down);
    EXPECT_EQ(map->view().listOffset, 1);
    key(FL_End);
    EXPECT_EQ(map->selectedNode(), nodeChildren(*owner.tree, 0).back());
    EXPECT_EQ(map->view().listOffset, 32 - rows);
    key(FL_Home);
    EXPECT_EQ(map->view().listOffset, 0);
    EXPECT_EQ(map->selectedNode(), Alpha);

    // Enter opens the selected folder; the history is the owner's, as for a click.
    EXPECT_EQ(key(FL_Enter), 1);
    EXPECT_EQ(owner.center, Alpha);
    EXPECT_EQ(owner.history, std::vector<NodeId>{0});
    draw();
    key(FL_Down);
    EXPECT_EQ(map->selectedNode(), Deep);
    key(FL_Right);
    EXPECT_EQ(owner.center, Deep);
    draw();
    key(FL_Down);
    key(FL_Enter);  // a file: nothing opens
    EXPECT_EQ(owner.center, Deep);

    // BackSpace and Left go up like a click on the centre, and select the folder left.
    EXPECT_EQ(key(FL_BackSpace), 1);
    EXPECT_EQ(owner.center, Alpha);
    EXPECT_EQ(map->selectedNode(), Deep);
    draw();
    key(FL_Left);
    EXPECT_EQ(owner.center, 0u);
    EXPECT_EQ(map->selectedNode(), Alpha);
    EXPECT_EQ(owner.history, (std::vector<NodeId>{0, Alpha, Deep, Alpha}));
    EXPECT_EQ(key(FL_Left), 1);  // at the root: nothing, but the key is the map's
    EXPECT_EQ(owner.center, 0u);

    // The menu key and Shift+F10 open the menu for the selection; Delete asks to trash it.
    key(FL_Down);
    EXPECT_EQ(key(FL_Menu), 1);
    EXPECT_EQ(owner.menus, std::vector<NodeId>{Beta});
    EXPECT_EQ(key(FL_F + 10), 0);  // F10 alone is not the menu
    key(FL_F + 10, FL_SHIFT);
    EXPECT_EQ(owner.menus.back(), Beta);
    // At the selected row (Beta is row 1), not at the pointer.
    ASSERT_EQ(owner.points.size(), 2u);
    for (const auto& [px, py] : owner.points) {
        const int wx = px - window->x_root(), wy = py - window->y_root();
        EXPECT_GE(wx, map->view().chartRight) << px;
        EXPECT_GE(wy, map->view().listTop + 62) << py;
        EXPECT_LT(wy, map->view().listTop + 124) << py;
    }
    key(FL_Delete);
    EXPECT_EQ(owner.trashed, std::vector<NodeId>{Beta});

    // Keys with Alt or Ctrl are the window's shortcuts (Alt+Left is Back).
    EXPECT_EQ(key(FL_Left, FL_ALT), 0);
    EXPECT_EQ(owner.center, 0u);

    // Without a selection the menu is the centre folder's and Delete does nothing.
    send(FL_LEAVE, {0, 0});
    key(FL_Menu);
    EXPECT_EQ(owner.menus.back(), 0u);
    // The centre folder's menu opens at the centre of the rings.
    EXPECT_NEAR(owner.points.back().first - window->x_root(), map->view().centerX, 2);
    EXPECT_NEAR(owner.points.back().second - window->y_root(), map->view().centerY, 2);
    key(FL_Delete);
    EXPECT_EQ(owner.trashed.size(), 1u);
}

TEST_F(MapWork, KeyboardContinuesFromARowThePointerHighlighted) {
    install(fixtureTree());
    send(FL_MOVE, row(3));
    ASSERT_EQ(map->view().hover.node, nodeChildren(*owner.tree, 0)[3]);
    key(FL_Down);
    EXPECT_EQ(map->selectedNode(), nodeChildren(*owner.tree, 0)[4]);
    // A grouped sector is no row: the next key starts again at the top of the card.
    send(FL_MOVE, middleOf([](const Segment& s) { return s.grouped && s.level == 0; }));
    EXPECT_EQ(map->selectedNode(), NoNode);
    key(FL_Up);
    EXPECT_EQ(map->selectedNode(), Alpha);
}

TEST(MapFocus, TabReachesTheMap) {
    NavOwner owner;
    Fl_Double_Window window(600, 500, "tab");
    auto* input = new Fl_Input(10, 10, 200, 30);
    auto* map = new Map(0, 50, 600, 450, &owner);
    window.end();
    window.show();
    window.wait_for_expose();
    input->take_focus();
    ASSERT_EQ(Fl::focus(), input);
    Fl::e_keysym = FL_Tab;
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>("\t");
    Fl::e_length = 1;
    Fl::handle(FL_KEYBOARD, &window);
    EXPECT_EQ(Fl::focus(), map);
    Fl::e_text = const_cast<char*>("");
    Fl::e_length = 0;
    window.hide();
}

TEST_F(MapWork, ClickGivesTheMapTheFocus) {
    install(fixtureTree());
    Fl::focus(nullptr);
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    send(FL_PUSH, at(5, 0.0));
    EXPECT_EQ(Fl::focus(), map);
    EXPECT_EQ(map->handle(FL_FOCUS), 1);
}

// ---- tooltip ---------------------------------------------------------------------

std::vector<std::string> texts(const std::vector<TooltipLine>& lines) {
    std::vector<std::string> out;
    for (const TooltipLine& l : lines) out.push_back(l.text);
    return out;
}

TEST(MapTooltip, LinesForFoldersFilesAndTheGreySector) {
    Tree t = fixtureTree("bad\xff name");
    uiLanguage = 1;
    EXPECT_EQ(texts(tooltipLines(t, 0, {.node = Alpha})),
              (std::vector<std::string>{"alpha", "5.86 KiB · 60% of this folder", "2 files", "Click to open"}));
    EXPECT_EQ(texts(tooltipLines(t, 0, {.node = 3})),
              (std::vector<std::string>{"bad\xff name", "150 B · 1.5% of this folder"}));
    EXPECT_EQ(texts(tooltipLines(t, 0, {0, true, 250, 25})),
              (std::vector<std::string>{"Files and small folders", "250 B · 2.5% of this folder", "25 items"}));
    uiLanguage = 0;
    EXPECT_EQ(texts(tooltipLines(t, 0, {.node = Deep})),
              (std::vector<std::string>{"deep", "3,91 КиБ · 40% этой папки", "1 файл", "Щёлкните, чтобы открыть"}));
    EXPECT_EQ(texts(tooltipLines(t, 0, {0, true, 1000, 22})).back(), "22 элемента");
    uiLanguage = 1;
    EXPECT_TRUE(tooltipLines(t, 0, {}).empty());
    EXPECT_EQ(tooltipLines(t, 0, {.node = Alpha})[0].style, TooltipLine::Style::Title);
}

TEST(MapTooltip, ShareHasOneDecimalBelowTenPercent) {
    struct Case {
        std::uint64_t part, whole;
        int language;
        const char* expected;
    } cases[] = {
        {5, 0, 1, "0%"},          {0, 100, 1, "0.0%"},     {1, 100000, 1, "<0.1%"}, {1, 100000, 0, "<0,1%"},
        {42, 1000, 1, "4.2%"},    {42, 1000, 0, "4,2%"},   {99, 1000, 1, "9.9%"},  {100, 1000, 1, "10%"},
        {999, 1000, 1, "99%"},    {7, 5, 1, "100%"},       {~0ULL, ~0ULL, 1, "100%"},
    };
    for (const Case& c : cases) EXPECT_EQ(shareText(c.part, c.whole, c.language), c.expected) << c.part;
}

TEST(MapTooltip, PlacementStaysInsideTheArea) {
    int x = 0, y = 0;
    placeTooltip(100, 100, 200, 80, 0, 0, 1000, 600, x, y);
    EXPECT_EQ(x, 114);
    EXPECT_EQ(y, 118);
    placeTooltip(950, 580, 200, 80, 0, 0, 1000, 600, x, y);  // bottom-right corner: left of and above
    EXPECT_EQ(x, 950 - 14 - 200);
    EXPECT_EQ(y, 580 - 14 - 80);
    placeTooltip(5, 5, 2000, 900, 0, 0, 1000, 600, x, y);  // larger than the area: pinned to its corner
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(MapWork, TooltipAppearsAfterARestAndGoesWithTheItem) {
    install(fixtureTree());
    const auto alpha = middleOf([](const Segment& s) { return s.node == Alpha && !s.grouped; });
    send(FL_MOVE, alpha);
    EXPECT_FALSE(map->view().tooltipShown);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!map->view().tooltipShown && std::chrono::steady_clock::now() < deadline) Fl::wait(0.05);
    ASSERT_TRUE(map->view().tooltipShown);
    draw();

    // A move within the item keeps it and asks for no redraw.
    map->clear_damage();
    send(FL_MOVE, {alpha.first + 1, alpha.second});
    EXPECT_TRUE(map->view().tooltipShown);
    EXPECT_EQ(map->damage(), 0);
    // Another item takes it away; so do a press and the wheel.
    send(FL_MOVE, row(1));
    EXPECT_FALSE(map->view().tooltipShown);
    map->showTooltip(true);
    Fl::e_dy = 1;
    send(FL_MOUSEWHEEL, row(1));
    Fl::e_dy = 0;
    EXPECT_FALSE(map->view().tooltipShown);
    map->resetView();
    EXPECT_FALSE(map->view().tooltipShown);
}

// ---- scrollbar -------------------------------------------------------------------

TEST(MapScrollbarGeometry, ThumbFollowsTheOffset) {
    EXPECT_FALSE(mapListScrollbar(800, 100, 5, 0, 5).visible);  // everything fits
    EXPECT_FALSE(mapListScrollbar(800, 100, 0, 0, 50).visible);  // no rows at all
    ListScrollbar bar = mapListScrollbar(800, 100, 5, 0, 20);
    ASSERT_TRUE(bar.visible);
    EXPECT_EQ(bar.x, 1113);
    EXPECT_EQ(bar.y, 100);
    EXPECT_EQ(bar.h, 5 * 62 - 5);
    EXPECT_EQ(bar.thumbH, 305 * 5 / 20);
    EXPECT_EQ(bar.thumbY, 100);
    bar = mapListScrollbar(800, 100, 5, 15, 20);
    EXPECT_EQ(bar.thumbY + bar.thumbH, bar.y + bar.h);
    // A million rows: the thumb keeps a size to take hold of.
    bar = mapListScrollbar(800, 100, 5, 0, 1000000);
    EXPECT_EQ(bar.thumbH, 20);
    EXPECT_EQ(mapListOffsetForThumb(bar, bar.y + bar.h, 5, 1000000), 1000000 - 5);
    EXPECT_EQ(mapListOffsetForThumb(bar, bar.y - 50, 5, 1000000), 0);
    // Keeping a row in view moves the offset as little as possible.
    EXPECT_EQ(mapOffsetShowing(10, 3, 5), 3);
    EXPECT_EQ(mapOffsetShowing(10, 12, 5), 10);
    EXPECT_EQ(mapOffsetShowing(10, 16, 5), 12);
}

TEST_F(MapWork, ScrollbarDragsAndTheWheelStillScrolls) {
    install(fixtureTree());  // 32 children
    const std::size_t n = nodeChildren(*owner.tree, 0).size();
    const Map::View atTop = map->view();
    ListScrollbar bar = mapListScrollbar(atTop.chartRight, atTop.listTop, atTop.listRows, atTop.listOffset, n);
    ASSERT_TRUE(bar.visible);
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    EXPECT_EQ(send(FL_PUSH, {bar.x + 1, bar.thumbY + 2}), 1);
    EXPECT_EQ(owner.center, 0u);  // no row was opened
    EXPECT_EQ(send(FL_DRAG, {bar.x + 1, bar.y + bar.h + 40}), 1);
    EXPECT_EQ(map->view().listOffset, static_cast<int>(n) - map->view().listRows);
    send(FL_DRAG, {bar.x + 40, bar.y - 100});  // the drag holds even off the bar
    EXPECT_EQ(map->view().listOffset, 0);
    EXPECT_EQ(send(FL_RELEASE, {bar.x + 40, bar.y}), 1);
    EXPECT_FALSE(map->view().scrollDragging);
    draw();

    // A press on the track jumps there.
    send(FL_PUSH, {bar.x + 1, bar.y + bar.h - 1});
    send(FL_RELEASE, {bar.x + 1, bar.y + bar.h - 1});
    EXPECT_EQ(map->view().listOffset, static_cast<int>(n) - map->view().listRows);
    Fl::e_dy = -1;
    send(FL_MOUSEWHEEL, row(0));
    Fl::e_dy = 0;
    EXPECT_EQ(map->view().listOffset, static_cast<int>(n) - map->view().listRows - 3);
}

// ---- text that does not fit ------------------------------------------------------

TEST_F(MapWork, LongNamesEndWithAnEllipsisBetweenCharacters) {
    fl_font(0, 14);
    const std::string name = "Очень длинное имя папки с фотографиями из отпуска 2024 года.jpeg";
    for (double width : {40.0, 120.0, 200.0}) {
        const std::string fitted = fitText(name.c_str(), width);
        ASSERT_GE(fitted.size(), 3u);
        EXPECT_EQ(fitted.substr(fitted.size() - 3), "…") << width;
        EXPECT_LE(fl_width(fitted.c_str()), width);
        EXPECT_EQ(name.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);
        std::string scratch;
        EXPECT_EQ(drawableText(fitted.c_str(), scratch), fitted.c_str()) << "cut inside a character";
    }
    EXPECT_EQ(fitText("short", 500), "short");
    EXPECT_EQ(fitText(name.c_str(), 3), "");  // not even the ellipsis fits
    // A four-byte character is never split either.
    const std::string emoji = "\xf0\x9f\x93\x81\xf0\x9f\x93\x81\xf0\x9f\x93\x81\xf0\x9f\x93\x81 folder";
    std::string scratch;
    const std::string cut = fitText(emoji.c_str(), fl_width(emoji.c_str()) - 1);
    EXPECT_EQ(drawableText(cut.c_str(), scratch), cut.c_str());

    // Wrapping keeps every byte and every line within the width.
    const auto lines = wrapText(name.c_str(), 150, 10);
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_LE(fl_width(line.c_str()), 150);
        EXPECT_EQ(drawableText(line.c_str(), scratch), line.c_str());
        joined += line;
    }
    EXPECT_EQ(joined, name);
    const auto capped = wrapText(name.c_str(), 60, 2);
    ASSERT_EQ(capped.size(), 2u);
    EXPECT_EQ(capped[1].substr(capped[1].size() - 3), "…");
}

}  // namespace
}  // namespace dunmere
