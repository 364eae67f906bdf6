// What can go, on a fixture home with every kind of place and the near misses
// that must stay unmarked; sums against du; Move to Trash of a marked item.
#include <map>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "scan/reclaim.h"
#include "scan/tree_build.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using namespace testing_support;

class Reclaim : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        // `top` stands for a system's root: home in home/u, system folders beside it.
        for (const char* d : {"home", "home/u", "home/u/.cache", "home/u/.local", "home/u/.local/share", "var",
                              "var/cache", "var/log", "usr", "usr/lib", "home/u/proj", "home/u/Documents"})
            dir(d);
        places.home = at("home/u");
        places.cacheHome = at("home/u/.cache");
        places.dataHome = at("home/u/.local/share");
        places.systemRoot = top;
    }
    // A folder with a file of `size` bytes written in it.
    void filled(const std::string& rel, off_t size = 20000) {
        std::string path;
        for (std::size_t from = 0; from < rel.size();) {
            const std::size_t slash = std::min(rel.find('/', from), rel.size());
            path = rel.substr(0, slash);
            struct stat st;
            if (::stat(at(path).c_str(), &st) != 0) dir(path);
            from = slash + 1;
        }
        file(rel + "/data.bin", size, true);
    }
    // rel path → kind key of every marked item.
    std::map<std::string, std::string> marked(const Tree& tree, const ReclaimFindings& findings) {
        std::map<std::string, std::string> out;
        for (const ReclaimItem& item : findings.items) {
            std::string path = nodePath(tree, item.node).native();
            path = path.size() > top.size() ? path.substr(top.size() + 1) : ".";
            out[path] = reclaimKindInfo(reclaimRule(item.rule).kind).key;
        }
        return out;
    }
    ReclaimPlaces places;
};

TEST_F(Reclaim, FixtureHomeMarksEachKindAndNoNearMiss) {
    // Each kind of place.
    filled("home/u/.cache/thumbnails/large");
    filled("home/u/.cache/pip/http");
    filled("home/u/.cache/someapp");
    filled("home/u/.npm/_cacache/index-v5");
    filled("home/u/.local/share/Trash/files");
    filled("home/u/.cargo/registry/cache/index");
    filled("home/u/proj/js/node_modules/lib/node_modules/inner");  // one item: the outer folder
    file("home/u/proj/js/package.json", 10);
    filled("home/u/proj/rust/target/debug");
    file("home/u/proj/rust/Cargo.toml", 10);
    filled("home/u/proj/py/.venv/lib");
    file("home/u/proj/py/.venv/pyvenv.cfg", 10);
    filled("home/u/proj/py/pkg/__pycache__");
    filled("home/u/proj/cm/build/CMakeFiles");
    file("home/u/proj/cm/build/CMakeCache.txt", 10);
    filled("home/u/proj/gr/.gradle/8.5");
    file("home/u/proj/gr/settings.gradle.kts", 10);
    filled("var/cache/apt/archives");
    filled("var/log/journal/abc");
    filled("home/u/.local/share/.Trash-" + std::to_string(places.uid));
    // Near misses.
    filled("home/u/proj/lonely/node_modules/x");             // no package.json beside it
    filled("home/u/Documents/target");                       // a target folder of documents
    filled("home/u/Documents/venv");                         // no pyvenv.cfg
    filled("home/u/proj/js/.cache");                         // a project's .cache is not the user's
    filled("home/u/proj/cm2/out/.git");                      // a build folder holding a repository
    file("home/u/proj/cm2/out/CMakeCache.txt", 10);
    filled("home/u/.cache/clones/repo/.git");                // a cache folder holding a repository
    filled("usr/lib/python3/__pycache__");                   // installed by a package
    file("home/u/proj/node_modules", 10);                    // a file, not a folder
    file("home/u/proj/package.json", 10);
    ASSERT_EQ(::symlink(at("home/u/.cache/thumbnails").c_str(), at("home/u/cachelink").c_str()), 0);

    const Tree tree = run(top);
    ASSERT_FALSE(tree.error);
    const ReclaimFindings findings = findReclaimable(tree, places);
    const std::map<std::string, std::string> want = {
        {"home/u/.cache/thumbnails", "cache"},
        {"home/u/.cache/pip", "package-cache"},
        {"home/u/.cache/someapp", "cache"},
        {"home/u/.npm/_cacache", "package-cache"},
        {"home/u/.local/share/Trash", "trash"},
        {"home/u/.local/share/.Trash-" + std::to_string(places.uid), "trash"},
        {"home/u/.cargo/registry/cache", "package-cache"},
        {"home/u/proj/js/node_modules", "build-output"},
        {"home/u/proj/rust/target", "build-output"},
        {"home/u/proj/py/.venv", "build-output"},
        {"home/u/proj/py/pkg/__pycache__", "build-output"},
        {"home/u/proj/cm/build", "build-output"},
        {"home/u/proj/gr/.gradle", "build-output"},
        {"var/cache/apt/archives", "package-cache"},
        {"var/log/journal", "log"},
    };
    EXPECT_EQ(marked(tree, findings), want);

    // The figures are du's for the same items, in both measures.
    const ReclaimSums sums = reclaimSums(tree, findings, 0);
    std::uint64_t duDisk = 0, duApparent = 0;
    for (const auto& [path, kind] : want) {
        duDisk += duTotal(at(path), false);
        duApparent += duTotal(at(path), true);
    }
    EXPECT_EQ(sums.total(SizeMode::Disk), duDisk);
    EXPECT_EQ(sums.total(SizeMode::Apparent), duApparent);
    EXPECT_EQ(sums.items[static_cast<std::size_t>(ReclaimKind::BuildOutput)], 6u);

    // Items below a folder, largest first; a folder inside an item is all of it.
    const NodeId proj = nodeAt(tree, "home/u/proj");
    const std::vector<ReclaimItem> below = reclaimItemsBelow(tree, findings, proj);
    ASSERT_EQ(below.size(), 6u);
    for (std::size_t i = 1; i < below.size(); ++i)
        EXPECT_GE(nodeSize(tree, below[i - 1].node), nodeSize(tree, below[i].node));
    const NodeId inner = nodeAt(tree, "home/u/proj/js/node_modules/lib");
    ASSERT_NE(reclaimItemOf(tree, findings, inner), nullptr);
    EXPECT_EQ(reclaimItemOf(tree, findings, inner)->node, nodeAt(tree, "home/u/proj/js/node_modules"));
    EXPECT_EQ(reclaimSums(tree, findings, inner).total(SizeMode::Disk), diskSize(tree, inner));
    EXPECT_EQ(reclaimItemOf(tree, findings, nodeAt(tree, "home/u/proj/lonely")), nullptr);

    // The commands are the owning tools' own; user files go to Trash.
    const auto commandOf = [&](const char* rel) {
        const ReclaimItem* item = reclaimItemOf(tree, findings, nodeAt(tree, rel));
        return item ? std::string(reclaimRule(item->rule).command) : std::string("?");
    };
    EXPECT_EQ(commandOf("var/cache/apt/archives"), "apt-get clean");
    EXPECT_EQ(commandOf("home/u/.cache/pip"), "pip cache purge");
    EXPECT_EQ(commandOf("home/u/proj/js/node_modules"), "");

    // Nothing at all on a read-only file system.
    ReclaimPlaces readOnly = places;
    readOnly.readOnly = true;
    EXPECT_TRUE(findReclaimable(tree, readOnly).items.empty());
}

TEST_F(Reclaim, ScanRootsAboveBelowAndInsideAPlace) {
    filled("home/u/.cache/thumbnails/large/x");
    filled("home/u/proj/js/node_modules/a");
    file("home/u/proj/js/package.json", 10);
    // Rooted at the home folder: the rules from home still apply.
    {
        const Tree tree = run(at("home/u"));
        const ReclaimFindings findings = findReclaimable(tree, places);
        EXPECT_EQ(marked(tree, findings).size(), 2u);
    }
    // Rooted inside a marked place: the whole scan is that place.
    {
        const Tree tree = run(at("home/u/.cache/thumbnails/large"));
        const ReclaimFindings findings = findReclaimable(tree, places);
        ASSERT_EQ(findings.items.size(), 1u);
        EXPECT_EQ(findings.items[0].node, 0u);
        EXPECT_EQ(reclaimSums(tree, findings, 0).total(SizeMode::Disk), diskSize(tree, 0));
    }
    // Rooted at the user's own folder or home with no place known: nothing.
    ReclaimPlaces nowhere;
    const Tree tree = run(at("home/u"));
    EXPECT_EQ(marked(tree, findReclaimable(tree, nowhere)).size(), 1u);  // the project rule needs no place
}

TEST_F(Reclaim, HostileTreesKeepToTheirNames) {
    // Built trees: names with bytes that are not UTF-8, '|' and '*' (the
    // table's own separators), a marker that is a folder, deep nesting.
    Tree tree;
    tree.root = "/nowhere";
    const NodeId root = addNode(tree, NoNode, {"/nowhere", true, 0, 0});
    const NodeId a = addNode(tree, root, {"a", true, 0, 0});
    addNode(tree, a, {"package.json", true, 0, 0});  // a folder of that name still marks the project
    const NodeId nm = addNode(tree, a, {"node_modules", true, 0, 0});
    addNode(tree, nm, {"f", false, 4096, 100});
    const NodeId b = addNode(tree, root, {"b", true, 0, 0});
    addNode(tree, b, {"package.json|Cargo.toml", false, 1, 1});
    addNode(tree, b, {"node_modules", true, 0, 0});
    addNode(tree, b, {"*", false, 1, 1});
    addNode(tree, b, {std::string("\xff\xfe__pycache__", 13), true, 0, 0});
    NodeId deep = root;
    for (int i = 0; i < 2000; ++i) deep = addNode(tree, deep, {"__pycache__", true, 4096, 4096});
    finalizeTree(tree);
    ReclaimPlaces none;
    const ReclaimFindings findings = findReclaimable(tree, none);
    ASSERT_EQ(findings.items.size(), 2u);  // a/node_modules and the outermost __pycache__
    EXPECT_EQ(nodeName(tree, findings.items[0].node), "node_modules");
    EXPECT_EQ(nodeParent(tree, findings.items[0].node), a);
    EXPECT_EQ(nodeParent(tree, findings.items[1].node), root);
}

TEST_F(Reclaim, MoveToTrashFreesWhatTheFigureSaid) {
    filled("home/u/proj/rust/target/debug", 300000);
    file("home/u/proj/rust/Cargo.toml", 10);
    dir("trashhome");
    const char* keep[] = {"HOME", "XDG_DATA_HOME", "GIO_USE_VFS"};
    std::map<std::string, std::string> saved;
    for (const char* name : keep)
        if (const char* v = std::getenv(name)) saved[name] = v;
    ::setenv("HOME", at("trashhome").c_str(), 1);
    ::setenv("XDG_DATA_HOME", at("trashhome").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);

    const Tree before = run(at("home/u"));
    const ReclaimFindings findings = findReclaimable(before, places);
    ASSERT_EQ(findings.items.size(), 1u);
    const std::uint64_t figure = reclaimSums(before, findings, 0).total(SizeMode::Disk);
    const ShellResult result = moveToTrash(nodePath(before, findings.items[0].node));
    for (const char* name : keep) {
        if (saved.count(name)) ::setenv(name, saved[name].c_str(), 1);
        else ::unsetenv(name);
    }
    if (!result.ok) GTEST_SKIP() << "Trash is not usable here: " << result.message;
    const Tree after = run(at("home/u"));
    EXPECT_EQ(diskSize(before, 0) - diskSize(after, 0), figure);
    EXPECT_TRUE(findReclaimable(after, places).items.empty());
}

}  // namespace
}  // namespace dunmere
