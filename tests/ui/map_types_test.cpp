// The map coloured by file type: what each sector stands for against sums
// made item by item, the window's colours, legend and its highlight, and the
// category sums following the tree through a scan, a measure switch and a
// rescan in place.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

#include "app/app.h"
#include "map/map.h"
#include "widgets/palette.h"
#include "map/change_colours.h"
#include "map/type_colours.h"
#include "text/texts.h"
#include "scan/tree_build.h"

#include "ui/ui_support.h"

namespace dunmere {
namespace {

namespace fs = std::filesystem;
using C = FileCategory;

// Everything below `id` by category, one file at a time (a file: itself).
TypeTally slowTally(const Tree& tree, NodeId id) {
    TypeTally tally;
    if (!isFolder(tree, id)) {
        tally.add(fileCategory(nodeName(tree, id)), diskSize(tree, id), apparentSize(tree, id));
        return tally;
    }
    for (NodeId child : nodeChildren(tree, id)) tally.add(slowTally(tree, child));
    return tally;
}

void expectSame(const TypeTally& got, const TypeTally& want, const std::string& where) {
    for (std::size_t c = 0; c < FileCategoryCount; ++c) {
        EXPECT_EQ(got.disk(C(c)), want.disk(C(c))) << where << " category " << c;
        EXPECT_EQ(got.apparent(C(c)), want.apparent(C(c))) << where << " category " << c;
    }
}

// Folders of mixed files several levels deep, with many small items so that
// every folder on the map has a grey group, and files directly in the root
// (some drawn on ring 1, the rest grouped).
Tree mixedTree(unsigned seed) {
    static const char* const names[] = {"a.mkv", "b.mp3", "c.jpg", "d.pdf", "e.tar.gz", "f.cpp",
                                        "g.so",  "h.db",  "README", "i.png", "j.flac", "k.iso"};
    std::mt19937 rng(seed);
    Tree tree;
    tree.root = "/m";
    addNode(tree, NoNode, {.name = "/m", .isDir = true, .size = 0});
    std::vector<NodeId> folders{0};
    for (int i = 0; i < 1500; ++i) {
        const NodeId parent = folders[rng() % folders.size()];
        if (rng() % 6 == 0) {
            std::string name = std::to_string(i);
            name.insert(name.begin(), 'd');
            folders.push_back(addNode(tree, parent, {.name = name, .isDir = true, .size = 0}));
            continue;
        }
        // Sizes over four orders of magnitude; the two measures differ.
        const std::uint64_t size = std::uint64_t(1) << (8 + rng() % 14);
        addNode(tree, parent, std::string(names[rng() % std::size(names)]), false, size, size / 2 + rng() % 512);
    }
    finalizeTree(tree);
    return tree;
}

TEST(MapTypes, EachSectorStandsForExactlyItsItemsInBothMeasures) {
    for (const unsigned seed : {1u, 7u}) {
        Tree tree = mixedTree(seed);
        const TypeSums sums(tree);
        for (const SizeMode mode : {SizeMode::Disk, SizeMode::Apparent}) {
            setSizeMode(tree, mode);
            ASSERT_TRUE(sums.matches(tree));
            for (const NodeId centre : {NodeId(0), nodeChildren(tree, 0).front()}) {
                if (!isFolder(tree, centre)) continue;
                const std::vector<Segment> segments = layout(tree, centre, 4, 0.01);
                const std::vector<std::uint8_t> types = segmentTypes(tree, sums, centre, segments);
                ASSERT_EQ(types.size(), segments.size());
                std::size_t groups = 0;
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    const Segment& s = segments[i];
                    const std::string where = "seed " + std::to_string(seed) + " segment " + std::to_string(i);
                    TypeTally want;
                    if (!s.grouped) {
                        want = slowTally(tree, s.node);
                    } else {
                        // A grey group: the children of its folder that have no
                        // sector of their own on its ring (ring 1 of the centre:
                        // only the centre's files).
                        ++groups;
                        for (NodeId child : nodeChildren(tree, s.node)) {
                            if (s.node == centre && s.level == 1 && isFolder(tree, child)) continue;
                            bool drawn = false;
                            for (const Segment& other : segments)
                                drawn |= !other.grouped && other.node == child && other.level == s.level;
                            if (!drawn) want.add(slowTally(tree, child));
                        }
                    }
                    const TypeTally got = segmentTally(tree, sums, centre, segments, i);
                    expectSame(got, want, where);
                    // Its colour: the largest category in the shown measure, pale under half.
                    if (want.empty()) {
                        EXPECT_EQ(types[i], NoType) << where;
                    } else {
                        const TypeShare top = want.dominant(mode);
                        EXPECT_EQ(typeCategory(types[i]), top.category) << where;
                        EXPECT_EQ((types[i] & PaleType) != 0, top.share < 0.5) << where;
                    }
                    if (::testing::Test::HasFailure()) return;
                }
                EXPECT_GT(groups, 1u) << "the tree should give grey groups";
            }
        }
    }
}

// ---- coloured by change ------------------------------------------------------------

// A tree from a list of entries (parent index into the list, -1 for the root).
struct Entry {
    int parent;
    std::string name;
    bool dir;
    std::uint64_t size;
};
Tree build(const std::vector<Entry>& entries, const std::vector<bool>& keep) {
    Tree tree;
    tree.root = "/c";
    addNode(tree, NoNode, {.name = "/c", .isDir = true, .size = 0});
    std::vector<NodeId> ids(entries.size(), NoNode);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const NodeId parent = e.parent < 0 ? 0 : ids[static_cast<std::size_t>(e.parent)];
        if (!keep[i] || parent == NoNode) continue;
        ids[i] = addNode(tree, parent, {.name = e.name, .isDir = e.dir, .size = e.size, .altSize = e.size});
    }
    finalizeTree(tree);
    return tree;
}

// Everything below `id` by path, shown measure, into `out`.
void pathSizes(const Tree& tree, NodeId id, const std::string& path, std::map<std::string, std::uint64_t>& out) {
    out[path] = nodeSize(tree, id);
    for (NodeId child : nodeChildren(tree, id)) {
        std::string below = path;
        below += '/';
        below += nodeName(tree, child);
        pathSizes(tree, child, below, out);
    }
}
std::string pathOf(const Tree& tree, NodeId id) {
    std::string path;
    std::vector<std::string_view> names;
    for (; id != 0 && id != NoNode; id = nodeParent(tree, id)) names.push_back(nodeName(tree, id));
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += '/';
        path += *it;
    }
    return path;
}

TEST(MapChanges, EachSectorComparesWithWhatItsItemsHeld) {
    std::mt19937 rng(11);
    std::vector<Entry> entries;
    std::vector<int> folders{-1};
    for (int i = 0; i < 1200; ++i) {
        const int parent = folders[rng() % folders.size()];
        const bool dir = rng() % 6 == 0;
        if (dir) folders.push_back(static_cast<int>(entries.size()));
        std::string name(1, dir ? 'd' : 'f');
        name += std::to_string(i);
        entries.push_back({parent, name, dir, dir ? 0 : 1 + rng() % 100000});
    }
    // The baseline lacks some entries (new now), the current tree others
    // (removed since), and a tenth of the files changed size.
    std::vector<bool> inBase(entries.size(), true), inNow(entries.size(), true);
    std::vector<Entry> now = entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const unsigned r = rng() % 20;
        if (r == 0) inBase[i] = false;
        if (r == 1) inNow[i] = false;
        if (r == 2 && !entries[i].dir) now[i].size = 1 + rng() % 200000;
    }
    const Tree baseline = build(entries, inBase);
    const Tree current = build(now, inNow);
    const TreeComparison comparison = compareTrees(current, baseline);
    std::map<std::string, std::uint64_t> before;
    pathSizes(baseline, 0, "", before);

    const std::vector<Segment> segments = layout(current, 0, 4, 0.02);
    const std::vector<ChangeMark> marks = segmentChanges(comparison, current, baseline, 0, segments);
    ASSERT_EQ(marks.size(), segments.size());
    std::size_t groups = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const std::string where = "segment " + std::to_string(i);
        std::uint64_t want = 0;
        if (!s.grouped) {
            const auto it = before.find(pathOf(current, s.node));
            ASSERT_EQ(marks[i].state, it == before.end() ? ChangeState::New : ChangeState::Matched) << where;
            if (it != before.end()) want = it->second;
        } else {
            ++groups;
            ASSERT_EQ(marks[i].state, ChangeState::Matched) << where;
            // The items the group stands for now, and those of its folder that are gone.
            const std::string folder = pathOf(current, s.node);
            const bool centreFiles = s.node == 0 && s.level == 1;
            std::set<std::string> drawn;
            for (const Segment& other : segments)
                if (!other.grouped && other.level == s.level && nodeParent(current, other.node) == s.node)
                    drawn.insert(pathOf(current, other.node));
            for (const auto& [path, bytes] : before) {
                if (path.size() <= folder.size() + 1 || path.compare(0, folder.size() + 1, folder + "/") != 0) continue;
                if (path.find('/', folder.size() + 1) != std::string::npos || drawn.count(path)) continue;
                if (centreFiles && path[folder.size() + 1] == 'd') continue;
                want += bytes;
            }
        }
        EXPECT_EQ(marks[i].before, want) << where;
        EXPECT_EQ(marks[i].now, s.size) << where;
    }
    EXPECT_GT(groups, 1u);
}

// ---- in the window ---------------------------------------------------------------

class TypesWindow : public ::testing::Test {
protected:
    static fs::path folder(const char* what) {
        std::string name = "dunmere-types-";
        name += what;
        name += '-';
        name += std::to_string(::getpid());
        return fs::temp_directory_path() / name;
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(folder("data"), ignored);
    }
    void SetUp() override {
        app = std::make_unique<App>(1120, 780, "Dunmere types test");
        app->show();
        app->wait_for_expose();
        Fl::wait(0.0);
        uiLanguage = 1;
        map = app->map;
        app->detailChoice->value(0);
    }
    void TearDown() override {
        app->hide();
        Fl::wait(0.0);
        app.reset();
    }
    void chooseColourBy(int value) {
        app->colourChoice->value(value);
        app->changeColourBy();
        map->redraw();
        Fl::flush();
    }
    void waitForJob() { uitest::waitForJob(*app); }
    Fl_Color pixel(int x, int y) {
        Fl_Offscreen off = fl_create_offscreen(map->x() + map->w(), map->y() + map->h());
        fl_begin_offscreen(off);
        map->draw();
        unsigned char rgb[3] = {};
        fl_read_image(rgb, x, y, 1, 1);
        fl_end_offscreen();
        fl_delete_offscreen(off);
        return fl_rgb_color(rgb[0], rgb[1], rgb[2]);
    }
    // A window point in the middle of a segment.
    std::pair<int, int> middle(const Segment& s) {
        const Map::View v = map->view();
        const double r = v.centerRadius + (s.level + 0.5) * v.ringWidth, a = (s.start + s.end) / 2;
        return {static_cast<int>(std::lround(v.centerX + r * std::sin(a))),
                static_cast<int>(std::lround(v.centerY - r * std::cos(a)))};
    }
    std::unique_ptr<App> app;
    Map* map = nullptr;
};

// Three folders of one kind each, written on disk and scanned by the window.
fs::path writeFixture(const fs::path& root) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    for (const char* dir : {"films", "photos", "src"}) fs::create_directories(root / dir);
    auto write = [](const fs::path& path, std::size_t bytes) { std::ofstream(path) << std::string(bytes, 'x'); };
    write(root / "films" / "a.mkv", 400000);
    write(root / "films" / "b.mp4", 300000);
    write(root / "photos" / "c.jpg", 200000);
    write(root / "src" / "d.cpp", 90000);
    write(root / "notes", 5000);
    return root;
}

TEST_F(TypesWindow, SectorsRowsAndLegendTakeTheCategoryColours) {
    const fs::path root = writeFixture(folder("data"));
    app->start(root, false);
    waitForJob();
    ASSERT_TRUE(app->tree);
    ASSERT_NE(app->mapTypeSums(), nullptr) << "the scan job brings the category sums";

    const bool wasDark = palette.darkTheme;
    for (const bool dark : {false, true}) {
        applyTheme(dark);
        chooseColourBy(1);
        EXPECT_EQ(loadSettings().colourBy, 1);
        const Map::View view = map->view();
        const Segment* films = nullptr;
        const Segment* photos = nullptr;
        for (const Segment& s : view.segments) {
            if (s.level != 0 || s.grouped) continue;
            if (nodeName(*app->tree, s.node) == "films") films = &s;
            if (nodeName(*app->tree, s.node) == "photos") photos = &s;
        }
        ASSERT_TRUE(films && photos);
        const auto [fx, fy] = middle(*films);
        const auto [px, py] = middle(*photos);
        const Fl_Color video = fileCategoryColour(C::Video, dark), images = fileCategoryColour(C::Images, dark);
        EXPECT_EQ(pixel(fx, fy), video) << "dark " << dark;
        EXPECT_EQ(pixel(px, py), images) << "dark " << dark;
        // The card's first row is the largest child, films: a video dot.
        EXPECT_EQ(pixel(view.chartRight + 28, view.listTop + 12), video) << "dark " << dark;
        if (!dark) uitest::screenshotIfAsked("types-legend");

        // A legend row highlights every sector of its category and nothing else.
        Hover legend;
        for (int y = map->y(); y < map->y() + map->h() && legend.category < 0; y += 2) {
            for (int x = map->x(); x < view.chartRight && legend.category < 0; x += 8) {
                const Hover hit = map->hitAt(x, y);
                if (hit.category == static_cast<int>(C::Video)) legend = hit;
            }
        }
        ASSERT_EQ(legend.category, static_cast<int>(C::Video)) << "no legend row for Video";
        EXPECT_EQ(legend.node, NoNode);
        map->setHover(legend);
        EXPECT_EQ(pixel(fx, fy), shadeColor(video, 26)) << "dark " << dark;
        EXPECT_EQ(pixel(px, py), images) << "dark " << dark;
        map->setHover({});

        // Back to folder colours: the first row is the first series colour again.
        chooseColourBy(0);
        EXPECT_EQ(pixel(fx, fy), itemColor(0, 0)) << "dark " << dark;
    }
    applyTheme(wasDark);
}

TEST_F(TypesWindow, SumsFollowTheTreeThroughASwitchAndARescanInPlace) {
    const fs::path root = writeFixture(folder("data"));
    app->start(root, false);
    waitForJob();
    ASSERT_NE(app->mapTypeSums(), nullptr);
    const NodeId films = [&] {
        for (NodeId c : nodeChildren(*app->tree, 0))
            if (nodeName(*app->tree, c) == "films") return c;
        return NoNode;
    }();
    ASSERT_NE(films, NoNode);
    EXPECT_EQ(app->mapTypeSums()->node(*app->tree, 0).apparent(C::Video), 700000u);

    // The measure switch keeps the tree, and the sums hold both measures.
    app->settings.sizeMode = 1;
    app->applySizeMode();
    ASSERT_NE(app->mapTypeSums(), nullptr);
    EXPECT_EQ(app->mapTypeSums()->node(*app->tree, 0).dominant(SizeMode::Apparent).category, C::Video);

    // A folder changed on disk and walked again in place: new sums for the new tree.
    std::ofstream(root / "films" / "c.flac") << std::string(2000000, 'y');
    app->rescanFolder(films);
    waitForJob();
    const TypeSums* sums = app->mapTypeSums();
    ASSERT_NE(sums, nullptr) << "the rescan job brings sums of the spliced tree";
    EXPECT_EQ(sums->node(*app->tree, 0).apparent(C::Audio), 2000000u);
    EXPECT_EQ(sums->node(*app->tree, 0).apparent(C::Video), 700000u);
}

}  // namespace
}  // namespace dunmere
