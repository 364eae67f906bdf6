// The used space beyond the files on the map: the card's "Not in files" row,
// only at the scanned root and only while the window knows the figures.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "map/map.h"
#include "platform/space_explain.h"
#include "scan/tree_build.h"
#include "text/text_ids.h"
#include "text/texts.h"
#include "ui/ui_support.h"
#include "widgets/palette.h"

namespace dunmere {
namespace {

using uitest::FakeMapOwner;

constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

struct SpaceOwner : FakeMapOwner {
    const SpaceExplanation* space = nullptr;
    const SpaceExplanation* mapSpace() const override { return space; }
};

std::unique_ptr<Tree> volumeTree() {
    auto t = std::make_unique<Tree>();
    t->root = "/srv";
    t->volume.root = "/srv";
    t->volume.capacityKnown = true;
    t->volume.totalBytes = 100 * GiB;
    t->volume.totalFree = 40 * GiB;
    t->volume.freeToUser = 35 * GiB;
    addNode(*t, NoNode, {.name = "/srv", .isDir = true, .size = 0, .files = 0});
    const NodeId data = addNode(*t, 0, {.name = "data", .isDir = true, .size = 0, .files = 0});
    addNode(*t, data, {.name = "big.iso", .isDir = false, .size = 40 * GiB, .files = 1});
    addNode(*t, 0, {.name = "notes.txt", .isDir = false, .size = 12 * GiB, .files = 1});
    finalizeTree(*t);
    return t;
}

// A volume with 8 GiB the files do not explain, most of it a log one
// program holds after it was deleted.
SpaceExplanation explanation() {
    SpaceExplanation e;
    e.capacityKnown = e.coversVolume = e.hiddenKnown = true;
    e.used = 60 * GiB;
    e.files = 52 * GiB;
    e.deletedOpen = 5 * GiB;
    e.reserved = 5 * GiB;
    e.overhead = 3 * GiB;
    e.processes.push_back({.pid = 4242, .name = "postgres", .bytes = 5 * GiB, .disk = 5 * GiB, .files = {}});
    return e;
}

class MapSpace : public uitest::MapInWindow<SpaceOwner> {
protected:
    void SetUp() override {
        owner.tree = volumeTree();
        applyTheme(false);
        MapInWindow::SetUp();
    }
};

TEST_F(MapSpace, NotInFilesRowFollowsTheVolumeRootAndTheFigures) {
    draw();
    EXPECT_EQ(map->view().listLength, 2u) << "no figures, no row";

    const SpaceExplanation e = explanation();
    owner.space = &e;
    draw();
    uitest::keepShot(*window, "not-in-files");
    EXPECT_EQ(map->view().listLength, 3u);
    // The row is no item: the pointer over it picks nothing.
    const Map::View view = map->view();
    EXPECT_EQ(map->nodeAt(view.chartRight + 60, view.listTop + mapgeo::RowHeight * 2 + 10), NoNode);

    owner.center = nodeChildren(*owner.tree, 0)[0];
    draw();
    EXPECT_EQ(map->view().listLength, 1u) << "a folder below the root has no such row";

    // A scan of a folder below the volume's root: only the details say it.
    owner.center = 0;
    SpaceExplanation part = e;
    part.coversVolume = false;
    owner.space = &part;
    draw();
    EXPECT_EQ(map->view().listLength, 2u);
}

// The whole way through the window: a walk of a volume's root (a tmpfs of
// the test's own, in a private mount namespace) while this process holds a
// deleted file on it.
TEST(WindowSpace, ScanOfAVolumeRootShowsTheDeletedFileItsProgramHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace";
    const std::filesystem::path root = uitest::makeTempDir("space");
    ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=32m"), 0);
    uitest::writeFile(root / "kept", 1 << 20);
    uitest::writeFile(root / "gone", 2 << 20);
    const int held = ::open((root / "gone").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::unlink((root / "gone").c_str()), 0);
    {
        App app(1120, 780, "Dunmere");
        app.start(root, false);
        uitest::waitForJob(app);
        ASSERT_NE(app.tree, nullptr);
        const SpaceExplanation* space = app.mapSpace();
        ASSERT_NE(space, nullptr);
        EXPECT_TRUE(space->coversVolume);
        EXPECT_EQ(space->deletedOpen, 2u << 20);
        ASSERT_FALSE(space->processes.empty());
        EXPECT_EQ(space->processes.front().pid, ::getpid());
        app.show();
        app.wait_for_expose();
        app.map->redraw();
        Fl::flush();
        EXPECT_EQ(app.map->view().listLength, nodeChildren(*app.tree, 0).size() + 1);
        uitest::keepShot(app, "window-not-in-files");
        app.hide();
        Fl::wait(0.0);
    }
    ::close(held);
    ::umount2(root.c_str(), MNT_DETACH);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace dunmere
