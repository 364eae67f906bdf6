#include "map/rings/ring_layout.h"
#include "scan/tree_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace dunmere {
namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;

// "prefix" + number (appending avoids a false -Wrestrict of GCC 12 on
// literal + std::string).
std::string label(const char* prefix, int number) {
    std::string s = prefix;
    s += std::to_string(number);
    return s;
}

// Trees built by hand, finished the way a scan finishes them: siblings in
// display order (mount points, then larger first, then by name bytes) and
// folder sizes totalled.
class TreeBuilder {
public:
    TreeBuilder() { addNode(tree, NoNode, {.name = "/root", .isDir = true}); }

    NodeId folder(NodeId parent, const std::string& name) { return add(parent, name, 0, true); }
    NodeId file(NodeId parent, const std::string& name, std::uint64_t size) { return add(parent, name, size, false); }
    NodeId mountPoint(NodeId parent, const std::string& name) { return add(parent, name, 0, true, 0); }

    Tree finish() {
        finalizeTree(tree);
        return tree;
    }

private:
    NodeId add(NodeId parent, const std::string& name, std::uint64_t size, bool dir, std::uint64_t mount = NoVolume) {
        return addNode(tree, parent, {.name = name, .isDir = dir, .size = size, .mountVolume = mount});
    }

    Tree tree;
};

// The layout written the plain way: every child of every placed folder is
// visited and the centre's files are kept in a list.
std::vector<Segment> referenceLayout(const Tree& tree, NodeId root, int depth, double minSweep) {
    std::vector<Segment> out;
    if (root >= nodeCount(tree) || nodeSize(tree, root) == 0 || depth <= 0) return out;
    auto place = [&](auto& self, NodeId p, int level, double start, double sweep, std::uint32_t colour) -> void {
        const NodeView folder(tree, p);
        if (level >= depth || folder.size() == 0 || folder.children().empty()) return;
        std::uint64_t k = 0;
        double a = start;
        std::uint64_t smallBytes = 0, smallCount = 0, fileBytes = 0;
        std::vector<std::pair<NodeId, std::uint32_t>> files;
        for (NodeId q : folder.children()) {
            ++k;
            const NodeView child(tree, q);
            if (child.size() == 0) continue;
            const std::uint32_t c = level == 0 ? static_cast<std::uint32_t>(k - 1) : colour;
            if (level == 0 && !child.isDir()) {
                files.push_back({q, c});
                fileBytes += child.size();
                continue;
            }
            if (!child.isDir()) {
                smallBytes += child.size();
                ++smallCount;
                continue;
            }
            const double s = static_cast<double>(child.size()) / static_cast<double>(folder.size()) * sweep;
            if (s >= minSweep) {
                out.push_back(Segment{q, level, a, a + s, c, false, child.size(), 1});
                self(self, q, level + 1, a, s, c);
                a += s;
            } else {
                smallBytes += child.size();
                ++smallCount;
            }
        }
        const std::uint64_t g = smallBytes + fileBytes;
        if (g > 0) {
            out.push_back(Segment{p, level, a, a + static_cast<double>(g) / static_cast<double>(folder.size()) * sweep,
                                  colour, true, g, smallCount + files.size()});
        }
        if (level == 0 && depth > 1 && fileBytes > 0) {
            const double t = files.size() <= 24 ? 0.0 : std::max(0.0025, minSweep);
            std::uint64_t restBytes = 0, restCount = 0;
            for (auto [q, c] : files) {
                const std::uint64_t size = nodeSize(tree, q);
                const double s = static_cast<double>(size) / static_cast<double>(folder.size()) * sweep;
                if (s >= t) {
                    out.push_back(Segment{q, 1, a, a + s, c, false, size, 1});
                    a += s;
                } else {
                    restBytes += size;
                    ++restCount;
                }
            }
            if (restBytes > 0) {
                out.push_back(Segment{p, 1, a, a + static_cast<double>(restBytes) / static_cast<double>(folder.size()) * sweep,
                                      colour, true, restBytes, restCount});
            }
        }
    };
    place(place, root, 0, 0.0, TwoPi, 0);
    return out;
}

bool same(const Segment& a, const Segment& b) {
    return a.node == b.node && a.level == b.level && a.start == b.start && a.end == b.end &&
           a.colorIndex == b.colorIndex && a.grouped == b.grouped && a.size == b.size && a.count == b.count;
}

std::string describe(const Segment& s) {
    return "{node " + std::to_string(s.node) + ", level " + std::to_string(s.level) + ", " + std::to_string(s.start) +
           ".." + std::to_string(s.end) + ", colour " + std::to_string(s.colorIndex) + (s.grouped ? ", grouped" : "") +
           ", size " + std::to_string(s.size) + ", count " + std::to_string(s.count) + "}";
}

void expectSameLayout(const std::vector<Segment>& actual, const std::vector<Segment>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_TRUE(same(actual[i], expected[i]))
            << what << ": segment " << i << " is " << describe(actual[i]) << ", expected " << describe(expected[i]);
    }
}

// Random trees with the awkward parts of real ones: heavy-tailed sizes,
// empty files and folders, equal sizes, mount points, wide and deep folders.
Tree randomTree(std::uint32_t seed, int nodes) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    TreeBuilder b;
    std::vector<NodeId> folders = {0};
    for (int i = 0; i < nodes; ++i) {
        // Prefer recent folders so that branches get deep.
        const std::size_t pick = unit(rng) < 0.5 ? folders.size() - 1 - std::min<std::size_t>(folders.size() - 1, rng() % 4)
                                                 : rng() % folders.size();
        const NodeId parent = folders[pick];
        const std::string name = label("n", i);
        const double r = unit(rng);
        if (r < 0.2) {
            folders.push_back(b.folder(parent, name));
        } else if (r < 0.22) {
            b.mountPoint(parent, name);
        } else if (r < 0.27) {
            b.file(parent, name, 0);
        } else if (r < 0.32) {
            b.file(parent, name, 4096);
        } else {
            b.file(parent, name, static_cast<std::uint64_t>(std::exp(unit(rng) * 30.0)));
        }
    }
    return b.finish();
}

TEST(RingLayout, MatchesThePlainAlgorithmOnRandomTrees) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const Tree tree = randomTree(seed, seed % 4 == 0 ? 3000 : 200);
        std::vector<NodeId> roots = {0};
        for (NodeId id = 1; id < nodeCount(tree) && roots.size() < 4; ++id) {
            if (isFolder(tree, id) && nodeChildren(tree, id).size() > 3) roots.push_back(id);
        }
        for (NodeId root : roots) {
            for (int depth : {1, 2, 4, 6, 40}) {
                for (double minSweep : {0.0, 1e-4, 0.001, 6.0 / 300, 0.05, 0.5, 7.0, nan}) {
                    expectSameLayout(layout(tree, root, depth, minSweep), referenceLayout(tree, root, depth, minSweep),
                                     "seed " + std::to_string(seed) + ", root " + std::to_string(root) + ", depth " +
                                         std::to_string(depth) + ", minSweep " + std::to_string(minSweep));
                }
            }
        }
    }
}

TEST(RingLayout, NothingToDrawGivesNoSegments) {
    TreeBuilder empty;
    const Tree emptyTree = empty.finish();
    EXPECT_TRUE(layout(emptyTree, 0, 4, 0.01).empty());

    TreeBuilder b;
    const NodeId dir = b.folder(0, "a");
    b.file(dir, "f", 100);
    const NodeId zero = b.folder(0, "zero");
    b.file(zero, "empty", 0);
    const Tree tree = b.finish();
    EXPECT_TRUE(layout(tree, 0, 0, 0.01).empty());
    EXPECT_TRUE(layout(tree, 0, -3, 0.01).empty());
    EXPECT_TRUE(layout(tree, nodeCount(tree), 4, 0.01).empty());
    EXPECT_TRUE(layout(tree, NoNode, 4, 0.01).empty());
    EXPECT_TRUE(layout(tree, zero, 4, 0.01).empty());
    EXPECT_FALSE(layout(tree, 0, 4, 0.01).empty());
}

TEST(RingLayout, FewFilesOfTheCentreAreEachDrawnOnRingOneHoweverThin) {
    TreeBuilder b;
    b.file(0, "big", 1'000'000'000);
    b.file(0, "mid", 1'000);
    b.file(0, "one", 1);
    const Tree tree = b.finish();
    const std::vector<Segment> s = layout(tree, 0, 4, 0.05);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(same(s[0], Segment{0, 0, 0.0, TwoPi, 0, true, 1'000'001'001, 3})) << describe(s[0]);
    const std::uint64_t sizes[] = {1'000'000'000, 1'000, 1};
    double a = 0.0;
    for (int i = 0; i < 3; ++i) {
        const Segment& f = s[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(f.node, nodeChildren(tree, 0)[static_cast<std::size_t>(i)]);
        EXPECT_EQ(f.level, 1);
        EXPECT_EQ(f.colorIndex, static_cast<std::uint32_t>(i));
        EXPECT_FALSE(f.grouped);
        EXPECT_EQ(f.size, sizes[i]);
        EXPECT_EQ(f.count, 1u);
        EXPECT_EQ(f.start, a);
        a = f.end;
    }
    EXPECT_NEAR(a, TwoPi, 1e-12);

    // With one ring only the files stay in the grouped sector.
    const std::vector<Segment> flat = layout(tree, 0, 1, 0.05);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_TRUE(flat[0].grouped);
}

TEST(RingLayout, ManyFilesOfTheCentreKeepOnlyTheWideOnesOnRingOne) {
    // 25 files: 5 of 19.6% each and 20 of 0.1%: the small ones sweep
    // 0.00628 rad, which passes 0.0025 but not a minSweep of 0.01.
    TreeBuilder b;
    for (int i = 0; i < 5; ++i) b.file(0, label("big", i), 196);
    for (int i = 0; i < 20; ++i) b.file(0, label("small", i + 10), 1);
    const Tree tree = b.finish();

    const std::vector<Segment> coarse = layout(tree, 0, 3, 0.01);
    ASSERT_EQ(coarse.size(), 7u);
    EXPECT_TRUE(same(coarse[0], Segment{0, 0, 0.0, TwoPi, 0, true, 1000, 25}));
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FALSE(coarse[static_cast<std::size_t>(i)].grouped);
        EXPECT_EQ(coarse[static_cast<std::size_t>(i)].size, 196u);
        EXPECT_EQ(coarse[static_cast<std::size_t>(i)].colorIndex, static_cast<std::uint32_t>(i - 1));
    }
    const Segment& rest = coarse[6];
    EXPECT_TRUE(rest.grouped);
    EXPECT_EQ(rest.node, 0u);
    EXPECT_EQ(rest.level, 1);
    EXPECT_EQ(rest.size, 20u);
    EXPECT_EQ(rest.count, 20u);
    EXPECT_EQ(rest.colorIndex, 0u);
    EXPECT_EQ(rest.start, coarse[5].end);
    EXPECT_NEAR(rest.end, TwoPi, 1e-12);

    // A small minSweep still keeps the 0.0025 floor for 25 files or more.
    const std::vector<Segment> fine = layout(tree, 0, 3, 0.0001);
    EXPECT_EQ(fine.size(), 26u);
    TreeBuilder tiny;
    for (int i = 0; i < 30; ++i) tiny.file(0, label("t", i + 10), i == 0 ? 1'000'000 : 100);
    const std::vector<Segment> floor = layout(tiny.finish(), 0, 3, 0.0);
    ASSERT_EQ(floor.size(), 3u);  // grouped ring 0, the big file, the grouped rest
    EXPECT_EQ(floor[2].count, 29u);
}

TEST(RingLayout, BelowTheCentreFilesAlwaysFallIntoTheGroupedSector) {
    TreeBuilder b;
    const NodeId a = b.folder(0, "a");
    b.file(a, "huge", 900);
    const NodeId sub = b.folder(a, "sub");
    b.file(sub, "x", 100);
    const Tree tree = b.finish();
    const std::vector<Segment> s = layout(tree, 0, 4, 0.01);
    // a; inside a: sub (and its grouped file), then a's grouped file.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(same(s[0], Segment{a, 0, 0.0, TwoPi, 0, false, 1000, 1}));
    EXPECT_EQ(s[1].node, sub);
    EXPECT_EQ(s[1].level, 1);
    EXPECT_FALSE(s[1].grouped);
    EXPECT_TRUE(same(s[2], Segment{sub, 2, s[1].start, s[1].end, 0, true, 100, 1})) << describe(s[2]);
    EXPECT_TRUE(s[3].grouped);
    EXPECT_EQ(s[3].node, a);
    EXPECT_EQ(s[3].level, 1);
    EXPECT_EQ(s[3].size, 900u);
    EXPECT_EQ(s[3].start, s[1].end);
    EXPECT_NEAR(s[3].end, TwoPi, 1e-12);
}

TEST(RingLayout, ThinFoldersAreGatheredAndLaterSiblingsCloseTheGap) {
    // "thin" is just under minSweep = 0.1 rad and goes into the grouped
    // sector at the end; "mid", smaller than "big" but larger than "thin",
    // starts where "big" ends. The empty mount point (listed first) and the
    // empty file still take colour positions.
    TreeBuilder b;
    b.mountPoint(0, "mnt");
    const NodeId big = b.folder(0, "big");
    b.file(big, "f", 9000);
    const NodeId thin = b.folder(0, "thin");
    b.file(thin, "f", 150);  // 150/10000 * 2pi = 0.0942 < 0.1
    const NodeId mid = b.folder(0, "mid");
    b.file(mid, "f", 850);
    b.file(0, "empty", 0);
    const Tree tree = b.finish();
    const std::vector<Segment> s = layout(tree, 0, 1, 0.1);
    // Order: mnt(0), big(1), mid(2), thin(3), empty(4).
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].node, big);
    EXPECT_EQ(s[0].colorIndex, 1u);
    EXPECT_EQ(s[1].node, mid);
    EXPECT_EQ(s[1].colorIndex, 2u);
    EXPECT_EQ(s[1].start, s[0].end);
    EXPECT_TRUE(same(s[2], Segment{0, 0, s[1].end, s[1].end + 150.0 / 10000.0 * TwoPi, 0, true, 150, 1}))
        << describe(s[2]);
    EXPECT_NEAR(s[2].end, TwoPi, 1e-12);
}

TEST(RingLayout, BranchesKeepTheirColourAndSweepsAddUp) {
    TreeBuilder b;
    b.file(0, "empty", 0);
    const NodeId docs = b.folder(0, "docs");
    const NodeId music = b.folder(0, "music");
    for (int i = 0; i < 6; ++i) {
        const NodeId album = b.folder(music, label("album", i));
        for (int t = 0; t < 4; ++t) b.file(album, label("t", t), 1000 + 37 * i + t);
    }
    b.file(music, "cover", 500);
    for (int i = 0; i < 40; ++i) b.file(docs, label("d", i), 700);
    const Tree tree = b.finish();
    // Children of the centre by size: docs (28000), music (about 25000), empty.
    ASSERT_EQ(nodeChildren(tree, 0)[0], docs);
    ASSERT_EQ(nodeChildren(tree, 0)[1], music);
    const std::vector<Segment> s = layout(tree, 0, 5, 0.001);

    // Every sector below a child of the centre has that child's colour.
    for (const Segment& seg : s) {
        NodeId top = seg.node;
        while (top != 0 && nodeParent(tree, top) != 0) top = nodeParent(tree, top);
        if (top == 0) continue;  // the centre's own grouped sectors
        EXPECT_EQ(seg.colorIndex, top == docs ? 0u : 1u) << describe(seg);
    }

    // Depth first: music, then its albums each followed by its own grouped
    // files, then music's grouped cover, which ends where music ends.
    std::size_t at = 0;
    while (s[at].node != music) ++at;
    const Segment musicSeg = s[at];
    double end = musicSeg.start;
    int albums = 0;
    for (++at; at < s.size(); ++at) {
        const Segment& seg = s[at];
        if (seg.level == 2) {
            EXPECT_TRUE(seg.grouped);
            EXPECT_EQ(seg.node, s[at - 1].node);
            EXPECT_EQ(seg.end, s[at - 1].end);
            continue;
        }
        ASSERT_EQ(seg.level, 1);
        EXPECT_EQ(seg.start, end);
        end = seg.end;
        if (seg.grouped) {
            EXPECT_EQ(seg.node, music);
            EXPECT_EQ(seg.size, 500u);
            break;
        }
        ++albums;
    }
    EXPECT_EQ(albums, 6);
    EXPECT_NEAR(end, musicSeg.end, 1e-12);
}

}  // namespace
}  // namespace dunmere

namespace dunmere {
namespace {

// Every sector inside the circle and inside the sector of the folder it
// belongs to (output is depth-first, so that is the last folder sector
// emitted one ring further in).
void expectNested(const Tree& tree, const std::vector<Segment>& segments, const std::string& what) {
    std::vector<const Segment*> open;  // the folder sector of each ring above
    for (const Segment& s : segments) {
        ASSERT_TRUE(std::isfinite(s.start) && std::isfinite(s.end)) << what;
        EXPECT_GE(s.start, 0.0) << what;
        EXPECT_LE(s.start, s.end) << what;
        EXPECT_LE(s.end, TwoPi + 1e-5) << what;
        open.resize(static_cast<std::size_t>(s.level));
        if (s.level > 0 && !open.empty() && open.back() != nullptr) {
            const Segment& parent = *open.back();
            if (parent.node == nodeParent(tree, s.node) || parent.node == s.node) {
                EXPECT_GE(s.start, parent.start - 1e-9) << what;
                EXPECT_LE(s.end, parent.end + 1e-5) << what;
            }
        }
        open.push_back(s.grouped ? nullptr : &s);
    }
}

// A tree as the walk would hand over had its sums wrapped or a folder lost
// track of its contents: children larger than their folder, sums at 2^64.
TEST(RingLayout, TreesWhoseSizesDoNotAddUpStayInsideTheCircle) {
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* name;
        std::uint64_t root, big, bigChild, other, file;
    } cases[] = {
        {"children at 250 % and 51,466 %", 1000, 2500, 1'286'650, 400, 10},
        {"sums at 2^64", Max, Max, Max, Max - 1, Max},
        {"a folder's size wrapped to almost nothing", 3, Max / 2, Max / 3, 7, 1},
    };
    for (const auto& c : cases) {
        Tree tree;
        // Not finalized: the sizes stay as they are, whatever they add up to.
        const auto folder = [&tree](NodeId parent, const char* name, std::uint64_t size) {
            return addNode(tree, parent, {.name = name, .isDir = true, .size = size});
        };
        const auto file = [&tree, &c](NodeId parent, const char* name) {
            return addNode(tree, parent, {.name = name, .size = c.file});
        };
        folder(NoNode, "/r", c.root);
        folder(0, "big", c.big);        // 1
        folder(0, "other", c.other);    // 2
        file(0, "f1");                  // 3
        file(0, "f2");                  // 4
        folder(1, "child", c.bigChild); // 5
        folder(1, "child2", c.bigChild);
        file(1, "f3");
        file(2, "f4");
        folder(5, "deep", c.bigChild);  // 9
        for (int depth : {1, 2, 6}) {
            for (double minSweep : {0.0, 0.005, 0.1}) {
                const std::string what = std::string(c.name) + ", depth " + std::to_string(depth) + ", minSweep " +
                                         std::to_string(minSweep);
                const std::vector<Segment> segments = layout(tree, 0, depth, minSweep);
                EXPECT_FALSE(segments.empty()) << what;
                EXPECT_LE(segments.size(), 12u) << what;
                expectNested(tree, segments, what);
                for (const Segment& s : segments) {
                    // Totals saturate rather than wrap into a small number.
                    if (s.grouped && s.count > 1) {
                        EXPECT_GE(s.size, std::min(c.file, c.bigChild)) << what;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace dunmere
