#include "map/rings/map_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace dunmere {
namespace {

constexpr double Pi = std::numbers::pi;
constexpr double Degree = Pi / 180.0;

// A map panel like the widget's at 1600 px wide: rings of radius 200 in the middle.
LabelScene wideScene() {
    LabelScene s;
    s.cx = 600;
    s.cy = 400;
    s.centreRadius = 68;
    s.ringWidth = 33;
    s.outerRadius = 200;
    s.area = {20, 80, 1160, 640};
    return s;
}

LabelCandidate sector(std::uint64_t id, double startDeg, double endDeg, std::uint64_t size, double nameWidth = 80,
                      int ring = 0) {
    return {.id = id, .start = startDeg * Degree, .end = endDeg * Degree, .ring = ring, .size = size,
            .nameWidth = nameWidth, .sizeWidth = 56};
}

double midAngle(const LabelCandidate& c) { return std::fmod(c.start + (c.end - c.start) / 2.0, 2 * Pi); }

const LabelCandidate& candidateOf(const std::vector<LabelCandidate>& all, std::uint64_t id) {
    return *std::find_if(all.begin(), all.end(), [&](const LabelCandidate& c) { return c.id == id; });
}

// Distance from the rings' centre to the nearest point of a box or a segment.
double boxDistance(const LabelScene& s, const LabelBox& b) {
    const double dx = std::max({b.x - s.cx, 0.0, s.cx - (b.x + b.w)});
    const double dy = std::max({b.y - s.cy, 0.0, s.cy - (b.y + b.h)});
    return std::hypot(dx, dy);
}
double segmentDistance(const LabelScene& s, LabelPoint p, LabelPoint q) {
    const double vx = q.x - p.x, vy = q.y - p.y, len2 = vx * vx + vy * vy;
    double t = len2 > 0 ? ((s.cx - p.x) * vx + (s.cy - p.y) * vy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x + t * vx - s.cx, p.y + t * vy - s.cy);
}

// What every placement must hold, whatever the input.
void expectSound(const LabelScene& s, const std::vector<LabelCandidate>& all, const std::vector<PlacedLabel>& placed) {
    EXPECT_LE(placed.size(), s.maxLabels);
    std::set<std::uint64_t> ids;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const PlacedLabel& l = placed[i];
        SCOPED_TRACE("label " + std::to_string(l.id));
        EXPECT_TRUE(ids.insert(l.id).second);
        const LabelCandidate& c = candidateOf(all, l.id);
        EXPECT_GE(c.end - c.start, s.minSweep);
        EXPECT_EQ(l.side, midAngle(c) < Pi ? LabelSide::Right : LabelSide::Left);
        // Inside the area's margin, outside the rings and every avoided box.
        EXPECT_GE(l.box.x, s.area.x + s.margin);
        EXPECT_GE(l.box.y, s.area.y + s.margin);
        EXPECT_LE(l.box.x + l.box.w, s.area.x + s.area.w - s.margin);
        EXPECT_LE(l.box.y + l.box.h, s.area.y + s.area.h - s.margin);
        EXPECT_GT(boxDistance(s, l.box), s.outerRadius);
        for (const LabelBox& a : s.avoid) EXPECT_FALSE(l.box.overlaps(a));
        for (std::size_t j = i + 1; j < placed.size(); ++j) EXPECT_FALSE(l.box.overlaps(placed[j].box));
        // The name is cut only to a readable width, the size never.
        EXPECT_GE(l.nameWidth, std::min(c.nameWidth, s.minNameWidth) - 1e-9);
        EXPECT_EQ(l.nameCut, l.nameWidth < c.nameWidth);
        if (s.twoLines) {
            EXPECT_GE(l.box.w, c.sizeWidth);
        }
        // The leader: from the sector's outer edge at its mid-angle, past the
        // rings only along that radius, then clear of them, to beside the text.
        ASSERT_GE(l.leaderPoints, 3);
        ASSERT_LE(l.leaderPoints, 4);
        const LabelPoint a = l.leader[0];
        const double edge = std::min(s.centreRadius + (c.ring + 1) * s.ringWidth, s.outerRadius);
        EXPECT_NEAR(a.x, s.cx + edge * std::sin(midAngle(c)), 1e-6);
        EXPECT_NEAR(a.y, s.cy - edge * std::cos(midAngle(c)), 1e-6);
        EXPECT_GE(std::hypot(l.leader[1].x - s.cx, l.leader[1].y - s.cy), s.outerRadius);
        for (int k = 1; k + 1 < l.leaderPoints; ++k)
            EXPECT_GE(segmentDistance(s, l.leader[k], l.leader[k + 1]), s.outerRadius - 1e-6);
        const LabelPoint t = l.leader[l.leaderPoints - 1];
        EXPECT_GE(t.y, l.box.y);
        EXPECT_LE(t.y, l.box.y + l.box.h);
        EXPECT_NEAR(t.x, l.side == LabelSide::Right ? l.box.x : l.box.x + l.box.w, 4.0);
        for (const PlacedLabel& other : placed) {
            for (int k = 0; k + 1 < l.leaderPoints; ++k) {
                // Sampled: a leader passes no box (its own one only touches at the end).
                for (int step = 0; step <= 50; ++step) {
                    const double f = step / 50.0;
                    const double x = l.leader[k].x + f * (l.leader[k + 1].x - l.leader[k].x);
                    const double y = l.leader[k].y + f * (l.leader[k + 1].y - l.leader[k].y);
                    EXPECT_FALSE(other.box.contains(x, y)) << "leader of " << l.id << " in box of " << other.id;
                }
            }
        }
    }
    // Each column top to bottom in the order of the angles: clockwise on the
    // right, anticlockwise on the left.
    for (LabelSide side : {LabelSide::Right, LabelSide::Left}) {
        std::vector<const PlacedLabel*> col;
        for (const PlacedLabel& l : placed)
            if (l.side == side) col.push_back(&l);
        for (std::size_t k = 1; k < col.size(); ++k) {
            EXPECT_LT(col[k - 1]->box.y, col[k]->box.y);
            const double before = midAngle(candidateOf(all, col[k - 1]->id));
            const double after = midAngle(candidateOf(all, col[k]->id));
            if (side == LabelSide::Right) {
                EXPECT_LE(before, after);
            } else {
                EXPECT_GE(before, after);
            }
        }
    }
}

std::vector<std::uint64_t> idsOf(const std::vector<PlacedLabel>& placed) {
    std::vector<std::uint64_t> ids;
    for (const PlacedLabel& l : placed) ids.push_back(l.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

struct SceneCase {
    const char* name;
    LabelScene scene;
    std::vector<LabelCandidate> candidates;
    std::size_t minPlaced, maxPlaced;
};

std::vector<SceneCase> sceneCases() {
    std::vector<SceneCase> cases;
    {
        SceneCase c{"one huge sector", wideScene(), {sector(1, 0, 360, 1000, 120)}, 1, 1};
        cases.push_back(c);
    }
    {
        SceneCase c{"many equal sectors, both rings", wideScene(), {}, 12, 12};
        for (int i = 0; i < 36; ++i) c.candidates.push_back(sector(i, i * 10, i * 10 + 10, 100, 90));
        for (int i = 0; i < 72; ++i) c.candidates.push_back(sector(100 + i, i * 5, i * 5 + 5, 50, 90, 1));
        cases.push_back(c);
    }
    {
        // Thirty sectors crowded between 20 and 80 degrees, in a short panel:
        // the right column fills up (13) and pushes; the left has one label.
        SceneCase c{"crowded right side", wideScene(), {}, 14, 14};
        c.scene.area = {20, 150, 1160, 500};
        c.scene.maxLabels = 40;
        for (int i = 0; i < 30; ++i) c.candidates.push_back(sector(i, 20 + 2 * i, 22 + 2 * i, 1000 - i, 70));
        c.candidates.push_back(sector(99, 200, 340, 10));
        cases.push_back(c);
    }
    {
        SceneCase c{"tiny panel", wideScene(), {}, 0, 0};
        c.scene.area = {390, 190, 420, 420};
        for (int i = 0; i < 8; ++i) c.candidates.push_back(sector(i, i * 45, i * 45 + 45, 10));
        cases.push_back(c);
    }
    {
        // The card inside the area on the right, and a legend under the rings
        // wider than they are.
        SceneCase c{"wide panel with card and legend", wideScene(), {}, 8, 12};
        c.scene.outerRadius = 160;
        c.scene.avoid = {{950, 60, 310, 700}, {385, 600, 430, 52}};
        for (int i = 0; i < 24; ++i) c.candidates.push_back(sector(i, i * 15, i * 15 + 15, 100 + i, 200));
        cases.push_back(c);
    }
    {
        SceneCase c{"one line per label", wideScene(), {}, 12, 12};
        c.scene.twoLines = false;
        for (int i = 0; i < 20; ++i) c.candidates.push_back(sector(i, i * 18, i * 18 + 18, 100, 500));
        cases.push_back(c);
    }
    {
        // Rings overflowing a small panel (the widget's smallest radius).
        SceneCase c{"rings wider than the panel", wideScene(), {}, 0, 12};
        c.scene.area = {20, 300, 1160, 150};
        for (int i = 0; i < 12; ++i) c.candidates.push_back(sector(i, i * 30, i * 30 + 30, 100));
        cases.push_back(c);
    }
    return cases;
}

TEST(MapLabels, PlacementsAreSoundOnEveryScene) {
    for (const SceneCase& c : sceneCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<PlacedLabel> placed = placeLabels(c.scene, c.candidates);
        EXPECT_GE(placed.size(), c.minPlaced);
        EXPECT_LE(placed.size(), c.maxPlaced);
        expectSound(c.scene, c.candidates, placed);
    }
}

TEST(MapLabels, RandomScenesStaySound) {
    std::uint64_t state = 42;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
    };
    int leaderShapes[5] = {};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LabelScene s = wideScene();
        s.outerRadius = 90 + 250 * next();
        s.area = {static_cast<int>(600 - 600 * next()), static_cast<int>(400 - 400 * next()),
                  static_cast<int>(1200 * next()), static_cast<int>(800 * next())};
        if (next() < 0.5) s.avoid.push_back({static_cast<int>(1200 * next()), static_cast<int>(800 * next()), 300, 300});
        s.twoLines = next() < 0.7;
        s.maxLabels = static_cast<std::size_t>(20 * next());
        std::vector<LabelCandidate> all;
        double a = 0;
        for (int i = 0; a < 360; ++i) {
            const double sweep = 0.5 + 40 * next() * next();
            all.push_back(sector(i, a, std::min(a + sweep, 360.0), static_cast<std::uint64_t>(sweep * 1000),
                                 400 * next(), next() < 0.5 ? 0 : 1));
            a += sweep;
        }
        const std::vector<PlacedLabel> placed = placeLabels(s, all);
        expectSound(s, all, placed);
        for (const PlacedLabel& l : placed) ++leaderShapes[l.leaderPoints];
    }
    // Not vacuous: many labels, with every shape of leader.
    EXPECT_GT(leaderShapes[3] + leaderShapes[4], 300);
    EXPECT_GT(leaderShapes[4], 50);
}

TEST(MapLabels, LargestKeptWhenThereIsNoRoom) {
    // Room for exactly three two-line labels in the right column.
    LabelScene s = wideScene();
    s.area = {20, 300, 1160, 6 + 3 * 32 + 2 * 4 + 6};
    std::vector<LabelCandidate> all;
    const std::uint64_t sizes[] = {5, 90, 30, 70, 10, 50, 20};
    for (int i = 0; i < 7; ++i) all.push_back(sector(i, 60 + 8 * i, 66 + 8 * i, sizes[i]));
    const std::vector<PlacedLabel> placed = placeLabels(s, all);
    EXPECT_EQ(idsOf(placed), (std::vector<std::uint64_t>{1, 3, 5}));
    expectSound(s, all, placed);
}

TEST(MapLabels, CapKeepsTheLargest) {
    LabelScene s = wideScene();
    s.maxLabels = 5;
    std::vector<LabelCandidate> all;
    for (int i = 0; i < 20; ++i) all.push_back(sector(i, i * 18, i * 18 + 18, 100 + (i * 7) % 20));
    const std::vector<PlacedLabel> placed = placeLabels(s, all);
    // Sizes 100 + (7i mod 20): the five largest are 119, 118, 117, 116, 115.
    EXPECT_EQ(idsOf(placed), (std::vector<std::uint64_t>{5, 8, 11, 14, 17}));
    s.maxLabels = 0;
    EXPECT_TRUE(placeLabels(s, all).empty());
    EXPECT_LT(DetailLabelCap[0], DetailLabelCap[DetailModeCount - 1]);
}

TEST(MapLabels, ThinSectorsAndUnreadableColumnsGetNoLabel) {
    LabelScene s = wideScene();
    // The largest sector is too thin to point at.
    std::vector<LabelCandidate> all{sector(1, 10, 11, 1000), sector(2, 40, 80, 10)};
    EXPECT_EQ(idsOf(placeLabels(s, all)), (std::vector<std::uint64_t>{2}));
    // Columns narrower than a readable name: nothing.
    s.area = {600 - 200 - 22 - 40, 80, 2 * (200 + 22 + 40), 640};
    EXPECT_TRUE(placeLabels(s, all).empty());
    // A size text wider than the column: that label cannot go there.
    s.area = {20, 80, 1160, 640};
    s.avoid = {{600 + 200 + 22 + 60, 80, 400, 640}};
    all = {sector(1, 40, 80, 10)};
    all[0].sizeWidth = 70;
    EXPECT_TRUE(placeLabels(s, all).empty());
    all[0].sizeWidth = 40;
    EXPECT_EQ(placeLabels(s, all).size(), 1u);
    // Not finite: ignored, not placed.
    all.push_back(sector(2, 100, 120, 99));
    all.back().nameWidth = std::nan("");
    EXPECT_EQ(idsOf(placeLabels(s, all)), (std::vector<std::uint64_t>{1}));
    s.cx = std::nan("");
    EXPECT_TRUE(placeLabels(s, all).empty());
}

TEST(MapLabels, LongNamesAreCutToTheColumn) {
    LabelScene s = wideScene();
    s.area = {20, 80, 1000, 640};  // the right column is 1014 - 822 - 6 = 192 wide
    std::vector<LabelCandidate> all{sector(1, 80, 100, 10, 500), sector(2, 260, 280, 10, 30)};
    std::vector<PlacedLabel> placed = placeLabels(s, all);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].id, 1u);
    EXPECT_TRUE(placed[0].nameCut);
    EXPECT_EQ(placed[0].box.w, 1014 - 822);
    EXPECT_DOUBLE_EQ(placed[0].nameWidth, placed[0].box.w);
    EXPECT_FALSE(placed[1].nameCut);  // short name, the size sets the width
    EXPECT_EQ(placed[1].box.w, 56);
    EXPECT_EQ(placed[1].box.x + placed[1].box.w, 600 - 200 - 22);
    // On one line the size keeps its width and the gap; the name gets the rest.
    s.twoLines = false;
    placed = placeLabels(s, all);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_DOUBLE_EQ(placed[0].nameWidth, placed[0].box.w - s.sizeGap - 56);
    EXPECT_EQ(placed[0].box.h, s.lineHeight);
}

TEST(MapLabels, CrowdedLabelsArePushedApartAroundTheirSectors) {
    // Three sectors about the right equator: the middle label stays level
    // with its sector, the others move up and down by one pitch, no more.
    LabelScene s = wideScene();
    std::vector<LabelCandidate> all{sector(1, 88, 89, 10), sector(2, 89, 91, 10), sector(3, 91, 92, 10)};
    s.minSweep = 0.5 * Degree;
    const std::vector<PlacedLabel> placed = placeLabels(s, all);
    ASSERT_EQ(placed.size(), 3u);
    const int pitch = 2 * s.lineHeight + s.spacing;
    EXPECT_NEAR(placed[1].box.y + placed[1].box.h / 2.0, s.cy, 1.0);
    EXPECT_EQ(placed[0].box.y + pitch, placed[1].box.y);
    EXPECT_EQ(placed[1].box.y + pitch, placed[2].box.y);
    // The middle one's leader runs straight across; the pushed ones bend in the gutter.
    EXPECT_EQ(placed[1].leaderPoints, 3);
    EXPECT_DOUBLE_EQ(placed[1].leader[1].y, placed[1].leader[2].y);
    expectSound(s, all, placed);
    // A lone label near the top sits level with its elbow, above the rings.
    all = {sector(4, 10, 20, 10)};
    const std::vector<PlacedLabel> top = placeLabels(s, all);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_NEAR(top[0].box.y + top[0].box.h / 2.0, s.cy - (s.outerRadius + s.elbowOut) * std::cos(15 * Degree), 1.0);
}

TEST(MapLabels, AvoidedBoxSplitsTheColumn) {
    // A box beside the rings on the right closes the column's middle; labels
    // go above and below it, still in angle order.
    LabelScene s = wideScene();
    s.avoid = {{830, 330, 100, 140}};
    std::vector<LabelCandidate> all;
    for (int i = 0; i < 9; ++i) all.push_back(sector(i, 60 + 7 * i, 67 + 7 * i, 10));
    const std::vector<PlacedLabel> placed = placeLabels(s, all);
    EXPECT_EQ(placed.size(), 9u);
    expectSound(s, all, placed);
}

TEST(MapLabels, HitTest) {
    LabelScene s = wideScene();
    std::vector<LabelCandidate> all{sector(7, 30, 60, 10), sector(8, 200, 250, 10)};
    const std::vector<PlacedLabel> placed = placeLabels(s, all);
    ASSERT_EQ(placed.size(), 2u);
    for (const PlacedLabel& l : placed) {
        const PlacedLabel* hit = labelAt(placed, l.box.x + l.box.w / 2.0, l.box.y + l.box.h / 2.0);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->id, l.id);
        ASSERT_NE(labelAt(placed, l.box.x, l.box.y), nullptr);
        EXPECT_EQ(labelAt(placed, l.box.x + l.box.w, l.box.y), nullptr);  // edges are half-open
    }
    EXPECT_EQ(labelAt(placed, s.cx, s.cy), nullptr);
    EXPECT_EQ(labelAt(placed, placed[0].box.x - 1, placed[0].box.y), nullptr);
    EXPECT_EQ(labelAt({}, 0, 0), nullptr);
}

TEST(MapLabels, SectorSelectionTakesTheLargestOfTheFirstTwoRings) {
    std::vector<Segment> segs;
    auto add = [&](int level, double sweep, std::uint64_t size, bool grouped = false) {
        segs.push_back({.node = static_cast<NodeId>(segs.size()), .level = level, .start = 0, .end = sweep, .grouped = grouped,
                        .size = size});
    };
    add(0, 1.0, 500);
    add(2, 1.0, 900);           // ring 3: never
    add(1, 0.5, 300);
    add(1, 0.01, 800);          // too thin
    add(0, 1.0, 600, true);     // grouped
    add(1, 0.5, 300);           // ties with #2: by position
    add(0, 0.5, 100);
    EXPECT_EQ(labelSectors(segs, 3, 0.03, false), (std::vector<std::size_t>{0, 2, 5}));
    EXPECT_EQ(labelSectors(segs, 2, 0.03, true), (std::vector<std::size_t>{4, 0}));
    EXPECT_EQ(labelSectors(segs, 10, 0.03, false), (std::vector<std::size_t>{0, 2, 5, 6}));
    EXPECT_TRUE(labelSectors(segs, 0, 0.03, true).empty());
}

// Ten pixels a character (U+FFFD and "…" included), whatever its bytes.
double tenPerCharacter(std::string_view s) {
    double w = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) w += 10;
    return w;
}

TEST(MapLabels, EllipsizeKeepsWholeCharacters) {
    struct Case {
        std::string text;
        double width;
        std::string expected;
    };
    const std::string fffd = "\xef\xbf\xbd", dots = "\xe2\x80\xa6";
    const Case cases[] = {
        {"hello", 50, "hello"},
        {"hello", 49, "hel" + dots},
        {"ab cd", 40, "ab" + dots},                          // no space before the dots
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 35, "\xd0\x9f\xd1\x80" + dots},  // "Привет"
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 25, "\xf0\x9f\x98\x80" + dots},
        {"ab\xff" "cd", 50, "ab" + fffd + "cd"},             // one U+FFFD per invalid byte
        {"ab\xff" "cd", 40, "ab" + fffd + dots},
        {"ab\xe2\x80", 40, "ab" + fffd + fffd},              // a sequence cut short
        {"\xc0\xaf" "x", 30, fffd + fffd + "x"},             // overlong
        {"\xed\xa0\x80", 30, fffd + fffd + fffd},            // surrogate
        {"a\nb\tc", 50, "a" + fffd + "b" + fffd + "c"},      // control characters would break the line
        {"abc", 9, ""},                                      // not even the dots
        {"abc", 10, dots},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " @ " + std::to_string(c.width));
        EXPECT_EQ(ellipsize(c.text, c.width, tenPerCharacter), c.expected);
    }
}

TEST(MapLabels, EllipsizeCutsOnlyBetweenCharactersAtAnyWidth) {
    // Measured by bytes, so that the cut would fall inside a character if it could.
    auto byBytes = [](std::string_view s) { return 3.0 * static_cast<double>(s.size()); };
    const std::string texts[] = {"\xd0\x9f\xd1\x80\xd0\xb8 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80x",
                                 "a\xff\xfe\xe2\x82" "b\xf0\x9f\x98", "plain name.txt"};
    for (const std::string& text : texts) {
        const std::string full = ellipsize(text, 1e9, byBytes);
        for (double w = 0; w < 3.0 * full.size() + 6; w += 1) {
            const std::string r = ellipsize(text, w, byBytes);
            SCOPED_TRACE(std::to_string(w) + ": " + r);
            EXPECT_LE(byBytes(r), w);
            if (r == full || r.empty()) continue;
            ASSERT_GE(r.size(), 3u);
            ASSERT_EQ(r.substr(r.size() - 3), "\xe2\x80\xa6");
            const std::string head = r.substr(0, r.size() - 3);
            ASSERT_EQ(full.compare(0, head.size(), head), 0);
            EXPECT_NE(static_cast<unsigned char>(full[head.size()]) & 0xc0, 0x80u);
        }
    }
}

TEST(MapLabels, EllipsizeReadsAHugeTextOnlyAsFarAsALineCanShow) {
    const std::string huge(1 << 20, 'a');
    std::size_t longest = 0;
    auto measure = [&](std::string_view s) {
        longest = std::max(longest, s.size());
        return static_cast<double>(s.size());
    };
    const std::string r = ellipsize(huge, 1e12, measure);
    EXPECT_LE(longest, 4096u);
    EXPECT_EQ(r.substr(r.size() - 3), "\xe2\x80\xa6");
    EXPECT_EQ(ellipsize("abc", std::nan(""), measure), "");
    EXPECT_EQ(ellipsize("abc", 100, nullptr), "");
}

}  // namespace
}  // namespace dunmere
