// "Scan with administrator rights" in the window: a folder the walk (as an
// unprivileged user) could not read is read by the tool with the rights and
// put in place; a cancelled authentication changes nothing and says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/analysis_window.h"
#include "app/app.h"
#include "app/context_menu.h"
#include "core/scan_test_support.h"
#include "scan/tree.h"
#include "ui/ui_support.h"

namespace dunmere {
namespace {

using namespace uitest;

NodeId childNamed(const Tree& tree, NodeId parent, const std::string& name) {
    for (NodeId id : nodeChildren(tree, parent))
        if (nodeName(tree, id) == name) return id;
    return NoNode;
}

bool offered(const App& app, NodeId id) {
    const std::vector<PopupItem> items = contextMenuItems(app, id);
    return std::any_of(items.begin(), items.end(), [](const PopupItem& i) { return i.id == ContextScanAsAdmin; });
}

// A tree with a folder of mode 000, walked as an unprivileged user, and
// elevation programs of the test's own: pkexec's part (PKEXEC_UID set, the
// tool of this build in place of the installed one), and a cancel.
class LockedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        tool = testing_support::builtScanTool();
        if (tool.empty()) GTEST_SKIP() << "dunmere-scan was not built (DUNMERE_BENCH=OFF)";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to walk as another user and back";
        root = makeTempDir("elevate");
        ::chmod(root.c_str(), 0755);
        fs::create_directories(root / "locked" / "inner");
        writeFile(root / "locked" / "inner" / "secret", 5000);
        writeFile(root / "open.txt", 100);
        fs::create_directories(root / "other");
        ::chmod((root / "locked").c_str(), 0);
        grant = root / "grant";
        cancel = root / "cancel";
        std::ofstream(grant) << "#!/bin/sh\nshift\nPKEXEC_UID=65534 exec " << tool << " \"$@\"\n";
        std::ofstream(cancel) << "#!/bin/sh\nexit 126\n";
        ::chmod(grant.c_str(), 0755);
        ::chmod(cancel.c_str(), 0755);
    }
    void TearDown() override {
        ::unsetenv("DUNMERE_ELEVATE");
        for (const fs::path& file : files) fs::remove(file);
        if (root.empty()) return;
        ::chmod((root / "locked").c_str(), 0755);
        fs::remove_all(root);
    }
    // The walk as an unprivileged user: the locked folder is an error.
    void walkUnprivileged(App& app) {
        ASSERT_EQ(::setegid(65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
        app.start(root, false);
        waitForJob(app);
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
        ASSERT_NE(app.tree, nullptr);
    }
    // The terminal command's scan file of `folder`, written as root.
    fs::path scanFileOf(const fs::path& folder) {
        const fs::path file = root.parent_path() / (root.filename().string() + "-" + folder.filename().string() + ".json");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(tool.c_str(), tool.c_str(), "-o", file.c_str(), "--", folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        files.push_back(file);
        return file;
    }
    std::string tool;
    fs::path root, grant, cancel;
    std::vector<fs::path> files;
};

TEST_F(LockedFolder, IsReadWithAdministratorRightsAndACancelChangesNothing) {
    {
        App app(1120, 780, "Dunmere");
        walkUnprivileged(app);
        NodeId locked = childNamed(*app.tree, 0, "locked");
        ASSERT_NE(locked, NoNode);
        ASSERT_TRUE(hasReadError(*app.tree, locked));
        EXPECT_TRUE(offered(app, locked));
        EXPECT_FALSE(offered(app, childNamed(*app.tree, 0, "open.txt")));
        const std::uint64_t before = apparentSize(*app.tree, 0);

        // Cancelled: the tree stays, and the dialog says nothing changed.
        ::setenv("DUNMERE_ELEVATE", cancel.c_str(), 1);
        {
            ModalScript dialog([](Fl_Window& window) {
                keepShot(window, "elevation-cancelled");
                pressPrimary()(window);
            });
            app.scanAsAdministrator(locked);
            waitForJob(app);
            ASSERT_EQ(dialog.dialogs(), 1u);
            EXPECT_NE(dialog.last().message.find("the authentication was cancelled; nothing was changed"),
                      std::string::npos)
                << dialog.last().message;
        }
        EXPECT_EQ(apparentSize(*app.tree, 0), before);
        EXPECT_TRUE(hasReadError(*app.tree, locked));

        // No pkexec: the dialog says so and gives the command for a terminal.
        ::setenv("DUNMERE_ELEVATE", (root / "no-such-pkexec").c_str(), 1);
        {
            ModalScript dialog([](Fl_Window& window) {
                keepShot(window, "elevation-unavailable");
                pressPrimary()(window);
            });
            app.scanAsAdministrator(locked);
            EXPECT_FALSE(app.scanning());
            ASSERT_EQ(dialog.dialogs(), 1u);
            EXPECT_NE(dialog.last().message.find("pkexec is not installed; nothing was changed"), std::string::npos)
                << dialog.last().message;
            EXPECT_EQ(dialog.last().detail.rfind("sudo /", 0), 0u) << dialog.last().detail;
            EXPECT_NE(dialog.last().detail.find("/dunmere-scan -o "), std::string::npos) << dialog.last().detail;
            EXPECT_NE(dialog.last().detail.find(" -- " + (root / "locked").string()), std::string::npos);
        }
        EXPECT_EQ(apparentSize(*app.tree, 0), before);

        // Granted: the folder's contents take its place, marked as read so.
        ::setenv("DUNMERE_ELEVATE", grant.c_str(), 1);
        app.scanAsAdministrator(locked);
        waitForJob(app);
        locked = childNamed(*app.tree, 0, "locked");
        ASSERT_NE(locked, NoNode);
        EXPECT_FALSE(hasReadError(*app.tree, locked));
        const NodeId inner = childNamed(*app.tree, locked, "inner");
        ASSERT_NE(inner, NoNode);
        EXPECT_NE(childNamed(*app.tree, inner, "secret"), NoNode);
        EXPECT_GT(apparentSize(*app.tree, 0), before);
        EXPECT_NE(app.statusText.find("Read as administrator: " + (root / "locked").string()), std::string::npos)
            << app.statusText;
        EXPECT_FALSE(offered(app, locked));

        // The mark stays with the folder while its tree is shown: through a
        // rescan of another folder (ids move), not through one of its own.
        EXPECT_TRUE(app.mapReadAsAdministrator(locked));
        EXPECT_FALSE(app.mapReadAsAdministrator(inner));
        app.showNode(0, true);
        app.show();
        app.wait_for_expose();
        app.map->redraw();
        Fl::flush();
        keepShot(app, "read-as-administrator");
        app.hide();
        app.rescanFolder(childNamed(*app.tree, 0, "other"));
        waitForJob(app);
        locked = childNamed(*app.tree, 0, "locked");
        EXPECT_TRUE(app.mapReadAsAdministrator(locked));
        // Another measure orders the same nodes anew; the ids stand.
        app.settings.sizeMode = 1;
        app.applySizeMode();
        waitForJob(app);
        ASSERT_EQ(app.tree->sizeMode, SizeMode::Apparent);
        EXPECT_TRUE(app.mapReadAsAdministrator(childNamed(*app.tree, 0, "locked")));
        EXPECT_EQ(app.readAsAdministrator.size(), 1u);
        app.rescanFolder(locked);  // as root here: an ordinary walk
        waitForJob(app);
        EXPECT_TRUE(app.readAsAdministrator.empty());
    }
}


// The errors list offers the same reading for its selected folder; the list
// then no longer holds it.
TEST_F(LockedFolder, ErrorsListReadsTheSelectedFolderWithAdministratorRights) {
    App app(1120, 780, "Dunmere");
    walkUnprivileged(app);
    app.showErrors();
    AnalysisWindow& list = *app.analysisWindow;
    pump();
    ASSERT_EQ(list.results.size(), 1u);
    EXPECT_TRUE(list.adminButton->visible());
    EXPECT_FALSE(list.searchInput->visible());
    // Nothing selected: nothing to read yet.
    EXPECT_FALSE(list.adminButton->active());
    list.resultList->value(1);
    list.updateAdminButton();
    ASSERT_TRUE(list.adminButton->active());
    list.redraw();
    Fl::flush();
    keepShot(list, "errors-list-admin");

    ::setenv("DUNMERE_ELEVATE", grant.c_str(), 1);
    list.adminButton->do_callback();
    EXPECT_FALSE(list.adminButton->active());  // one job at a time
    waitForJob(app);
    const NodeId locked = childNamed(*app.tree, 0, "locked");
    ASSERT_NE(locked, NoNode);
    EXPECT_FALSE(hasReadError(*app.tree, locked));
    EXPECT_NE(childNamed(*app.tree, locked, "inner"), NoNode);
    pump();
    EXPECT_TRUE(list.results.empty());
    EXPECT_FALSE(list.adminButton->active());

    // Its line in the other lists says how it was read.
    list.setMode(AnalysisMode::Search);
    list.searchInput->value("locked");
    list.refresh();
    pump();
    ASSERT_GE(list.resultList->size(), 1);
    EXPECT_NE(std::string(list.resultList->text(1)).find("read as administrator"), std::string::npos)
        << list.resultList->text(1);
    list.redraw();
    Fl::flush();
    keepShot(list, "search-read-as-administrator");

    // Other lists keep their search field.
    EXPECT_FALSE(list.adminButton->visible());
    EXPECT_TRUE(list.searchInput->visible());
}

// The terminal command's file, opened over the map, is offered in place of
// the folder it is of; declined, or of a folder outside the map, it opens as
// a map of its own.
TEST_F(LockedFolder, ScanFileOfAFolderInTheMapIsSplicedInPlaceWhenTaken) {
    App app(1120, 780, "Dunmere");
    walkUnprivileged(app);
    const fs::path lockedScan = scanFileOf(root / "locked");
    const fs::path outside = makeTempDir("elevate-outside");
    writeFile(outside / "f", 10);
    const fs::path outsideScan = scanFileOf(outside);
    fs::remove_all(outside);

    struct Case {
        const char* what;
        fs::path file;
        bool answer;       // the dialog's primary button, or its other one
        std::size_t asked;
        bool inPlace;
    };
    const Case cases[] = {
        {"declined", lockedScan, false, 1, false},
        {"outside the map", outsideScan, true, 0, false},
        {"taken", lockedScan, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the walked map with the folder still unread.
        if (app.shownSource.fromFile) {
            walkUnprivileged(app);
        }
        ASSERT_TRUE(hasReadError(*app.tree, childNamed(*app.tree, 0, "locked")));
        ModalScript dialog([&c](Fl_Window& window) {
            if (c.asked) keepShot(window, "splice-scan-file");
            (c.answer ? pressPrimary() : pressSecondary())(window);
        });
        app.openScanFile(c.file);
        waitForJob(app);
        waitForJob(app);  // the splice, when taken
        EXPECT_EQ(dialog.dialogs(), c.asked);
        if (c.asked) {
            EXPECT_NE(dialog.last().detail.find((root / "locked").string()), std::string::npos);
        }
        ASSERT_NE(app.tree, nullptr);
        if (!c.inPlace) {
            EXPECT_TRUE(app.shownSource.fromFile);
            EXPECT_EQ(app.tree->root.filename(), c.file == lockedScan ? "locked" : outside.filename());
            continue;
        }
        EXPECT_FALSE(app.shownSource.fromFile);
        EXPECT_EQ(app.tree->root, root);
        const NodeId locked = childNamed(*app.tree, 0, "locked");
        ASSERT_NE(locked, NoNode);
        EXPECT_FALSE(hasReadError(*app.tree, locked));
        EXPECT_NE(childNamed(*app.tree, locked, "inner"), NoNode);
        EXPECT_TRUE(app.mapReadAsAdministrator(locked));
    }
}

}  // namespace
}  // namespace dunmere
