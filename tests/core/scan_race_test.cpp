// Folders that change while the walk runs. A hook the walk calls before each
// folder is opened makes the changes happen at exactly the moment under test.
#include <sys/resource.h>

#include <sstream>

#include "scan_test_support.h"

namespace dunmere {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr int Levels = 30;

class Race : public TempTree {
protected:
    // A walk of `root` with `hooks`, the way TempTree::run walks.
    Tree runWatched(const std::string& root, const ScanHooks& hooks, unsigned workers = 0) {
        ScanProgress progress;
        progress.reset();
        const std::vector<VolumeInfo> none;
        ScanOptions options;
        options.volumes = &none;
        options.workers = workers;
        options.hooks = &hooks;
        return scan(root, progress, options);
    }

    // a/l1/.../l30, every level with a side folder holding one file. The walk
    // goes down the chain with some side folders still waiting, and has to
    // come back up through ancestors whose descriptors it may have let go.
    void buildChain(const std::string& base, const char* fileName) {
        std::string path = base;
        for (int i = 1; i <= Levels; ++i) {
            path += "/l" + std::to_string(i);
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            ASSERT_EQ(::mkdir((path + "/side").c_str(), 0755), 0);
            const int fd = ::open((path + "/side/" + fileName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }

    // Scans `top` in a child with at most `descriptors` open; once the walk is
    // about to enter the deepest level, `change` runs. Returns a summary.
    std::string scanWhileChanging(rlim_t descriptors, const std::function<void()>& change, unsigned workers = 0) {
        return inChild([&] {
            if (descriptors) {
                // A walk with the same walkers first, while descriptors are
                // plenty: the sanitizers' runtime looks up the walk's thread
                // types once, and under a handful of descriptors that lookup
                // itself fails and is reported as a fault of ours.
                (void)runWatched(top, ScanHooks{}, workers);
                struct rlimit limit {descriptors, descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
            }
            bool changed = false;
            ScanHooks hooks;
            hooks.beforeFolder = [&](const fs::path& folder) {
                if (!changed && folder.filename() == "l" + std::to_string(Levels)) {
                    changed = true;
                    change();
                }
            };
            const Tree tree = runWatched(top, hooks, workers);
            int impostors = 0, sidesFull = 0, sidesFailed = 0, sidesSilent = 0;
            for (NodeId id = 0; id < nodeCount(tree); ++id) {
                const NodeView node(tree, id);
                if (node.name() == "impostor" || node.name() == "proc") ++impostors;
                if (node.name() != "side") continue;
                if (node.files() == 1)
                    ++sidesFull;
                else if (node.readError())
                    ++sidesFailed;
                else
                    ++sidesSilent;
            }
            std::ostringstream out;
            out << "changed=" << changed << " impostors=" << impostors << " full=" << sidesFull
                << " failed=" << sidesFailed << " silent=" << sidesSilent
                << " errorsMatch=" << (tree.errors == std::uint64_t(sidesFailed));
            return out.str();
        });
    }
};

TEST_F(Race, MovedSubtreeIsHeldWhileItsDescriptorsAreOpen) {
    dir("a");
    buildChain(at("a"), "f");
    // One walker holds every descriptor on its way down, so the move takes nothing from it.
    const std::string seen = scanWhileChanging(0, [&] { ::rename(at("a").c_str(), at("moved").c_str()); }, 1);
    EXPECT_EQ(seen, "changed=1 impostors=0 full=30 failed=0 silent=0 errorsMatch=1");
    // Several: a walker that took work from another finds its way by name, and
    // a folder it can no longer reach is an error, never a silent gap.
    ::rename(at("moved").c_str(), at("a").c_str());
    const std::string shared = scanWhileChanging(0, [&] { ::rename(at("a").c_str(), at("moved").c_str()); }, 3);
    EXPECT_NE(shared.find("changed=1 impostors=0 "), std::string::npos) << shared;
    EXPECT_NE(shared.find(" silent=0 "), std::string::npos) << shared;
}

// With few descriptors the walk must reopen ancestors by name. When the name
// is gone, or names another folder, or a link, the ancestor is looked for by
// what it was (device and inode) in its folder: found under its new name,
// everything below it is still walked, once; the folder or link now under the
// old name is never walked in its place.
TEST_F(Race, RenamedAncestorIsFoundAgainAndNeverWalkedByItsOldName) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"gone", [&] { ::rename(at("a").c_str(), at("moved").c_str()); }},
        {"replaced",
         [&] {
             ::rename(at("a").c_str(), at("moved").c_str());
             ::mkdir(at("a").c_str(), 0755);
             buildChain(at("a"), "impostor");
         }},
        {"link to /",
         [&] {
             ::rename(at("a").c_str(), at("moved").c_str());
             (void)!::symlink("/", at("a").c_str());
         }},
        {"link to the moved folder",
         [&] {
             ::rename(at("a").c_str(), at("moved").c_str());
             (void)!::symlink("moved", at("a").c_str());
         }},
    };
    for (const Case& c : cases) {
        for (const unsigned workers : {1u, 3u}) {
            removeAt(AT_FDCWD, top.c_str());
            ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
            dir("a");
            buildChain(at("a"), "f");
            // With 16 descriptors one walker has let the shallow ancestors
            // go before it turns to the side folders; several take each
            // other's work and find their way by name.
            const std::string seen = scanWhileChanging(16, c.change, workers);
            EXPECT_EQ(seen, "changed=1 impostors=0 full=30 failed=0 silent=0 errorsMatch=1")
                << c.what << ", " << workers << " walkers";
        }
    }
}

TEST_F(Race, FolderReplacedJustBeforeItIsOpened) {
    dir("x");
    dir("x/inner");
    dir("gone");
    dir("gone/inner");
    dir("p");
    dir("p/renamed");
    file("p/renamed/data", 4096);
    ::symlink("/", at("elsewhere").c_str());
    ScanHooks hooks;
    hooks.beforeFolder = [&](const fs::path& folder) {
        if (folder.filename() == "x") {
            ::rename(at("x").c_str(), at("x-old").c_str());
            ::symlink("/", at("x").c_str());  // never followed
        } else if (folder.filename() == "gone") {
            removeAt(AT_FDCWD, at("gone").c_str());
        } else if (folder.filename() == "renamed") {
            // Moved to a name its folder was listed without: its file is not counted.
            ::rename(at("p/renamed").c_str(), at("p/renamed-later").c_str());
        }
    };
    const Tree tree = runWatched(top, hooks);
    ASSERT_FALSE(tree.error);
    const NodeId x = nodeAt(tree, "x"), gone = nodeAt(tree, "gone"), p = nodeAt(tree, "p"),
                 renamed = nodeAt(tree, "p/renamed");
    ASSERT_NE(x, NoNode);
    ASSERT_NE(gone, NoNode);
    ASSERT_NE(renamed, NoNode);
    EXPECT_TRUE(nodeChildren(tree, x).empty());
    EXPECT_TRUE(hasReadError(tree, x));
    // A folder gone between its listing and its walk leaves its parent short:
    // the parent is marked, so that the totals are never silently incomplete.
    EXPECT_TRUE(nodeChildren(tree, gone).empty());
    EXPECT_FALSE(hasReadError(tree, gone));
    EXPECT_TRUE(hasReadError(tree, 0));
    EXPECT_TRUE(nodeChildren(tree, renamed).empty());
    EXPECT_TRUE(hasReadError(tree, p));
    EXPECT_EQ(tree.errors, 3u);
    EXPECT_EQ(nodeCount(tree), 5u);
}

}  // namespace
}  // namespace dunmere
