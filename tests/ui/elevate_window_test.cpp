// "Scan with administrator rights" in the window: a folder the walk (as an
// unprivileged user) could not read is read by the tool with the rights and
// put in place; a cancelled authentication changes nothing and says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

TEST(ElevateWindow, LockedFolderIsReadWithAdministratorRightsAndACancelChangesNothing) {
    const std::string tool = testing_support::builtScanTool();
    if (tool.empty()) GTEST_SKIP() << "dunmere-scan was not built (DUNMERE_BENCH=OFF)";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to walk as another user and back";
    const fs::path root = makeTempDir("elevate");
    ::chmod(root.c_str(), 0755);
    fs::create_directories(root / "locked" / "inner");
    writeFile(root / "locked" / "inner" / "secret", 5000);
    writeFile(root / "open.txt", 100);
    ::chmod((root / "locked").c_str(), 0);
    // Elevation programs of the test's own: pkexec's part (PKEXEC_UID set,
    // the tool of this build in place of the installed one), and a cancel.
    const fs::path grant = root / "grant", cancel = root / "cancel";
    std::ofstream(grant) << "#!/bin/sh\nshift\nPKEXEC_UID=65534 exec " << tool << " \"$@\"\n";
    std::ofstream(cancel) << "#!/bin/sh\nexit 126\n";
    ::chmod(grant.c_str(), 0755);
    ::chmod(cancel.c_str(), 0755);

    {
        App app(1120, 780, "Dunmere");
        // The walk as an unprivileged user: the locked folder is an error.
        ASSERT_EQ(::setegid(65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
        app.start(root, false);
        waitForJob(app);
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
        ASSERT_NE(app.tree, nullptr);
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
        ::unsetenv("DUNMERE_ELEVATE");
    }
    ::chmod((root / "locked").c_str(), 0755);
    fs::remove_all(root);
}

}  // namespace
}  // namespace dunmere
