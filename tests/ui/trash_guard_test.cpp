// The context menu's checks right before it acts on an item of the map: a
// folder on the way swapped for a link since the scan is refused with a rescan
// offered, and a folder with a mount point below it stays out of Trash, with
// the reason told in the interface language. Runs under Xvfb.
// gtest comes before the X11 headers, whose macros (None, Bool) collide with it.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/context_menu.h"
#include "widgets/dialogs.h"
#include "widgets/widgets.h"
#include "platform/shell.h"
#include "text/texts.h"

#include "ui/ui_support.h"

namespace fs = std::filesystem;
using namespace dunmere;
using namespace dunmere::uitest;

namespace {

// Fake launchers first on PATH that only note they were called, and no
// session bus or terminal of the user's; set before anything reads them,
// removed at exit.
struct FakeLaunchers {
    FakeLaunchers() : bin(makeTempDir("bin").string()) {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("TERMINAL");
        for (const char* name : {"xdg-open", "x-terminal-emulator"}) {
            const fs::path script = fs::path(bin) / name;
            std::ofstream(script) << "#!/bin/sh\necho \"$PWD\" >> '" << bin << "/launched'\n";
            fs::permissions(script, fs::perms::owner_all);
        }
        const char* path = getenv("PATH");
        setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    ~FakeLaunchers() {
        std::error_code ec;
        fs::remove_all(bin, ec);
    }
    std::string bin;
};
const FakeLaunchers launchers;

// What the fake launchers were started in, one line each; cleared.
std::string takeLaunched() {
    const fs::path log = fs::path(launchers.bin) / "launched";
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    std::error_code ec;
    fs::remove(log, ec);
    return ss.str();
}

fs::path trashFiles() { return homes.data / "Trash" / "files"; }

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TrashGuard : public ::testing::Test {
protected:
    void SetUp() override {
        uiLanguage = 1;
        root = makeTempDir("tree");
        fs::create_directories(root / "scanned/sub");
        fs::create_directories(root / "scanned/a/b");
        fs::create_directories(root / "elsewhere/b");
        std::ofstream(root / "scanned/sub/doc") << "shown";
        std::ofstream(root / "scanned/a/b/doc") << "shown";
        std::ofstream(root / "elsewhere/doc") << "elsewhere";
        std::ofstream(root / "elsewhere/b/doc") << "elsewhere";
        std::error_code ec;
        fs::remove_all(trashFiles(), ec);
        takeLaunched();
        app = std::make_unique<App>(1120, 780, "Dunmere test");
        answer({});
    }
    void TearDown() override {
        dialogs.reset();
        if (app) {
            for (int i = 0; i < 600 && app->scanning(); ++i) Fl::wait(0.05);
            app.reset();
        }
        std::error_code ec;
        fs::remove_all(root, ec);
        uiLanguage = 1;
    }

    void scan() {
        app->start(root / "scanned", false);
        waitForScan();
        ASSERT_TRUE(app->tree);
    }
    void waitForScan() { waitForJob(*app); }
    // From now on the dialogs to come get `answers` in turn and the rest are
    // dismissed; what was seen before is forgotten.
    void answer(std::vector<ModalAnswer> answers) { dialogs = std::make_unique<ModalScript>(std::move(answers)); }
    // The node at `names` below the root, or NoNode.
    NodeId nodeAt(const std::vector<std::string>& names) const {
        NodeId id = 0;
        for (const std::string& name : names) {
            NodeId found = NoNode;
            for (NodeId c : nodeChildren(*app->tree, id))
                if (nodeName(*app->tree, c) == name) found = c;
            if (found == NoNode) return NoNode;
            id = found;
        }
        return id;
    }
    // `folder` (below the scanned root) moved aside and a link to `target` in its place.
    void swapForLink(const std::string& folder, const fs::path& target) {
        const fs::path p = root / "scanned" / folder;
        fs::rename(p, p.string() + ".moved");
        fs::create_symlink(target, p);
    }

    fs::path root;
    std::unique_ptr<App> app;
    std::unique_ptr<ModalScript> dialogs;
};

TEST_F(TrashGuard, SwappedFolderRefusesTheMoveAndRescansWhatStillStands) {
    scan();
    if (!trashAvailable(root / "scanned/sub/doc")) GTEST_SKIP() << "no Trash for the temporary folder";

    // a/b swapped: a still stands, and is walked again in place.
    const NodeId deepDoc = nodeAt({"a", "b", "doc"});
    ASSERT_NE(deepDoc, NoNode);
    swapForLink("a/b", root / "elsewhere/b");
    answer({press("Move to Trash"), press("Rescan")});
    app->runContextAction(deepDoc, ContextMoveToTrash);
    EXPECT_EQ(readFile(root / "elsewhere/b/doc"), "elsewhere");
    EXPECT_TRUE(namesIn(trashFiles()).empty());
    const std::vector<SeenModal>& seen = dialogs->seen;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Folder changed since the scan");
    EXPECT_EQ(seen[1].message, uiText(121));
    EXPECT_EQ(seen[1].detail, (root / "scanned/a/b").string());
    EXPECT_EQ(seen[1].primary, "Rescan");
    EXPECT_TRUE(app->rescanning());
    EXPECT_EQ(nodePath(*app->tree, app->rescanningNode()), root / "scanned/a");
    waitForScan();

    // sub swapped: the nearest folder that stands is the root, scanned anew.
    const NodeId doc = nodeAt({"sub", "doc"});
    ASSERT_NE(doc, NoNode);
    swapForLink("sub", root / "elsewhere");
    answer({press("Move to Trash"), press("Rescan")});
    app->runContextAction(doc, ContextMoveToTrash);
    EXPECT_EQ(readFile(root / "elsewhere/doc"), "elsewhere");
    EXPECT_TRUE(namesIn(trashFiles()).empty());
    ASSERT_EQ(dialogs->seen.size(), 2u);
    EXPECT_EQ(dialogs->seen[1].detail, (root / "scanned/sub").string());
    EXPECT_TRUE(app->scanning());
    EXPECT_FALSE(app->rescanning());
    waitForScan();
    // The new scan shows the folder where it went, and nothing through the link.
    EXPECT_NE(nodeAt({"sub.moved", "doc"}), NoNode);
    EXPECT_EQ(nodeAt({"sub", "doc"}), NoNode);
}

// Cleaning up goes back and forth: acting on an item keeps Back, even where
// the folder walked again afterwards is the scanned root itself.
TEST_F(TrashGuard, TrashAndDeleteKeepTheBackHistory) {
    std::ofstream(root / "scanned/top1") << "one";
    std::ofstream(root / "scanned/top2") << "two";
    app->start(root / "elsewhere", false);
    waitForScan();
    app->startFrom(root / "scanned");
    waitForScan();
    ASSERT_TRUE(app->backButton->active());
    // The Delete key: to Trash, or deleted for good where there is no Trash.
    for (const char* name : {"top1", "top2"}) {
        SCOPED_TRACE(name);
        answer({pressPrimary()});
        app->mapTrash(nodeAt({name}));
        ASSERT_EQ(dialogs->seen.size(), 1u);
        waitForScan();
        EXPECT_FALSE(fs::exists(root / "scanned" / name));
        EXPECT_EQ(nodeAt({name}), NoNode);
        ASSERT_TRUE(app->backButton->active());
    }
    app->goBack();
    waitForScan();
    EXPECT_EQ(app->tree->root, root / "elsewhere");
    app->goForward();
    waitForScan();
    EXPECT_EQ(app->tree->root, root / "scanned");
}

TEST_F(TrashGuard, DeclinedRescanLeavesEverythingAsItWas) {
    scan();
    const NodeId doc = nodeAt({"sub", "doc"});
    ASSERT_NE(doc, NoNode);
    swapForLink("sub", root / "elsewhere");
    const Tree* before = app->tree.get();
    answer({pressPrimary(), pressSecondary()});  // move it, but do not rescan
    app->runContextAction(doc, ContextMoveToTrash);
    EXPECT_EQ(dialogs->seen.size(), trashAvailable(root / "scanned/sub/doc") ? 2u : 0u);
    EXPECT_FALSE(app->scanning());
    EXPECT_EQ(app->tree.get(), before);
    EXPECT_EQ(readFile(root / "elsewhere/doc"), "elsewhere");
}

TEST_F(TrashGuard, FileManagerAndTerminalRefuseASwappedFolder) {
    scan();
    const NodeId sub = nodeAt({"sub"});
    const NodeId doc = nodeAt({"sub", "doc"});
    ASSERT_NE(doc, NoNode);
    // Before the swap they act (the fake launchers are reached).
    app->runContextAction(sub, ContextOpenTerminal);
    EXPECT_EQ(takeLaunched(), (root / "scanned/sub").string() + "\n");
    EXPECT_TRUE(dialogs->seen.empty());

    swapForLink("sub", root / "elsewhere");
    for (NodeId id : {doc, sub}) {
        for (int action : {ContextShowInFileManager, ContextOpenTerminal}) {
            SCOPED_TRACE(std::string(nodeName(*app->tree, id)) + " action " + std::to_string(action));
            answer({});
            app->runContextAction(id, action);  // the rescan offer is dismissed
            ASSERT_EQ(dialogs->seen.size(), 1u);
            EXPECT_EQ(dialogs->seen[0].title, "Folder changed since the scan");
            EXPECT_EQ(dialogs->seen[0].detail, (root / "scanned/sub").string());
            EXPECT_EQ(takeLaunched(), "");
            EXPECT_FALSE(app->scanning());
        }
    }
}

TEST(TrashGuardText, RefusalsAreToldInTheInterfaceLanguage) {
    ModalScript dialogs;  // every one dismissed
    const fs::path mountPoint = "/data/bad\xff name/mnt";
    const ShellResult refused{false, "Trash operation failed (a file system is mounted inside it, at /x)",
                              ShellRefusal::MountPointInside, mountPoint};
    uiLanguage = 0;
    reportShellFailure(nullptr, refused);
    uiLanguage = 1;
    reportShellFailure(nullptr, refused);
    reportShellFailure(nullptr, ShellResult{false, "Terminal failed (no terminal emulator found)"});
    reportShellFailure(nullptr, ShellResult{true, ""});
    const std::vector<SeenModal>& seen = dialogs.seen;

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, "Не удалось выполнить действие");
    EXPECT_EQ(seen[0].message, "Внутри папки смонтирована файловая система, поэтому она не перемещена в корзину.");
    EXPECT_EQ(seen[0].detail, mountPoint.native());
    EXPECT_EQ(seen[1].message, "A file system is mounted inside this folder, so it was not moved to Trash.");
    EXPECT_EQ(seen[1].detail, mountPoint.native());
    // Anything else is shown as the action worded it.
    EXPECT_EQ(seen[2].message, "Terminal failed (no terminal emulator found)");
    EXPECT_EQ(seen[2].detail, "");
    // Every refusal has its words in both languages.
    for (ShellRefusal r : {ShellRefusal::MountPointInside, ShellRefusal::IsMountPoint, ShellRefusal::MountsUnknown,
                           ShellRefusal::ChangedSinceScan, ShellRefusal::MountPointInTrash}) {
        for (int language : {0, 1}) {
            uiLanguage = language;
            EXPECT_STRNE(refusalText(r), "") << static_cast<int>(r) << " language " << language;
        }
    }
    uiLanguage = 1;
    EXPECT_STREQ(refusalText(ShellRefusal::NoRefusal), "");
}

// ---- a real mount point, in a mount namespace of the test's own --------------------

// The whole check runs in a fresh process (a death test) that enters a mount
// namespace of its own before it opens the display or starts any thread.
[[noreturn]] void mountPointRefusalChecks(const fs::path& root) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "cannot make a mount namespace: %s\n", std::strerror(errno));
        std::exit(1);
    }
    if (::mount((root / "outside").c_str(), (root / "scanned/proj/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        std::fprintf(stderr, "cannot bind-mount: %s\n", std::strerror(errno));
        std::exit(1);
    }
    std::string failures;
    auto check = [&](bool ok, const char* what) {
        if (!ok) failures += std::string(what) + "\n";
    };
    {
        auto app = std::make_unique<App>(1120, 780, "Dunmere test");
        app->start(root / "scanned", false);
        for (int i = 0; i < 600 && app->scanning(); ++i) Fl::wait(0.05);
        NodeId proj = NoNode;
        if (app->tree)
            for (NodeId c : nodeChildren(*app->tree, 0))
                if (nodeName(*app->tree, c) == "proj") proj = c;
        check(proj != NoNode, "the scan shows proj");
        uiLanguage = 0;
        std::vector<SeenModal> seen;
        {
            ModalScript dialogs(pressPrimary());  // move it
            if (proj != NoNode) app->runContextAction(proj, ContextMoveToTrash);
            seen = dialogs.seen;
        }
        check(seen.size() == 2, "a question, then the refusal");
        if (seen.size() == 2) {
            check(seen[1].title == "Не удалось выполнить действие", "the title is Russian");
            check(seen[1].message == uiText(122), "the reason is Russian");
            check(seen[1].detail == (root / "scanned/proj/mnt").string(), "the mount point is named");
        }
        check(fs::is_directory(root / "scanned/proj/mnt"), "proj stays where it was");
        check(namesIn(trashFiles()).empty(), "nothing went to Trash");
        check(readFile(root / "outside/kept") == "kept", "the mounted files are untouched");
        for (int i = 0; i < 600 && app->scanning(); ++i) Fl::wait(0.05);
    }
    ::umount((root / "scanned/proj/mnt").c_str());
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!failures.empty()) {
        std::fprintf(stderr, "%s", failures.c_str());
        std::exit(1);
    }
    std::exit(0);
}

// Whether a bind mount can be made in a mount namespace of our own: EPERM
// when that is refused, 0 when it works.
int bindMountProbe(const fs::path& dir) {
    pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
        ::_exit(ok ? 0 : errno == EPERM ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1 ? EPERM : 0;
}

TEST(TrashGuardMounts, FolderHoldingAMountPointIsRefusedInTheInterfaceLanguage) {
    // The death test's fresh process runs these lines again and makes a fixture of its own.
    const fs::path root = makeTempDir("mounts");
    std::error_code ec;
    fs::create_directories(root / "scanned/proj/mnt");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside/kept") << "kept";
    std::ofstream(root / "scanned/proj/own") << "own";
    if (::geteuid() != 0 || bindMountProbe(root) == EPERM) {
        fs::remove_all(root, ec);
        GTEST_SKIP() << "bind mounts are refused here";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(mountPointRefusalChecks(root), ::testing::ExitedWithCode(0), "");
    fs::remove_all(root, ec);
}

}  // namespace
