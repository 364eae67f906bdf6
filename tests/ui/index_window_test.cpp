// A GUFI index in the main window: its top levels at once, a deeper folder
// loaded when it is opened, and nothing of it acted on.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its templates.
#include <FL/Fl.H>
#include <FL/x.H>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/context_menu.h"
#include "text/texts.h"

namespace fs = std::filesystem;
using namespace dunmere;

namespace {

fs::path makeTempDir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("dunmere-index-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        config = makeTempDir("config");
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // Kept scans go to a folder of the test's own, never the user's history.
        setenv("XDG_STATE_HOME", config.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        fl_open_display();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(config, ec);
    }
    fs::path config;
};
const auto* environment = ::testing::AddGlobalTestEnvironment(new Environment);

void waitForJob(App& app) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.scanning() && std::chrono::steady_clock::now() < giveUp) Fl::wait(0.05);
    ASSERT_FALSE(app.scanning()) << "job did not end";
}

NodeId childNamed(const Tree& tree, NodeId parent, const std::string& name) {
    for (NodeId c : nodeChildren(tree, parent))
        if (nodeName(tree, c) == name) return c;
    return NoNode;
}

class IndexWindow : public ::testing::Test {
protected:
    void SetUp() override {
        top = makeTempDir("top");
        const std::string archive = std::string(DUNMERE_TEST_DATA) + "/gufi/small-root.tar.gz";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execlp("tar", "tar", "-xzf", archive.c_str(), "-C", top.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        index = top / "small-root";
        app = std::make_unique<App>(1120, 780, "Dunmere");
        app->applyLanguage(1);
    }
    void TearDown() override {
        app.reset();
        std::error_code ec;
        fs::permissions(index / "small/locked", fs::perms::owner_all, ec);
        fs::remove_all(top, ec);
    }
    fs::path top, index;
    std::unique_ptr<App> app;
};

TEST_F(IndexWindow, OpensReadOnlyAndLoadsAFolderWhenItIsOpened) {
    // The path of an index folder opens the index instead of walking it.
    app->start(index, false);
    EXPECT_TRUE(app->readingFile());
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    const Tree& tree = *app->tree;
    EXPECT_EQ(app->shownSource.index, index);
    EXPECT_TRUE(app->shownSource.fromFile);
    EXPECT_EQ(app->mapHeaderSubtitle(), uiText(133));
    EXPECT_EQ(nodeFiles(tree, 0), 330u);  // the index's own totals, as dunmere-scan --index gives them

    // Two levels are read; below them a folder stands for its subtree.
    const NodeId small = childNamed(tree, 0, "small");
    ASSERT_NE(small, NoNode);
    const NodeId alpha = childNamed(tree, small, "alpha");
    ASSERT_NE(alpha, NoNode);
    EXPECT_TRUE(isUnloaded(tree, alpha));
    EXPECT_TRUE(nodeChildren(tree, alpha).empty());
    const std::uint64_t alphaFiles = nodeFiles(tree, alpha);
    const std::uint64_t alphaBytes = apparentSize(tree, alpha);
    EXPECT_GT(alphaFiles, 0u);

    // Nothing of it is acted on: the menu only copies paths.
    for (const PopupItem& item : contextMenuItems(*app, alpha))
        EXPECT_EQ(item.enabled, item.id == ContextCopyPath) << item.label;

    app->showNode(small, true);
    app->showNode(alpha, true);
    EXPECT_TRUE(app->rescanning());  // the folder loads on the worker
    waitForJob(*app);
    const Tree& loaded = *app->tree;
    EXPECT_EQ(nodePath(loaded, app->currentNode), index / "small" / "alpha");
    EXPECT_FALSE(isUnloaded(loaded, app->currentNode));
    EXPECT_FALSE(nodeChildren(loaded, app->currentNode).empty());
    EXPECT_EQ(nodeFiles(loaded, app->currentNode), alphaFiles);
    EXPECT_GE(apparentSize(loaded, app->currentNode), alphaBytes);  // folders' own sizes join when loaded
    EXPECT_EQ(nodeFiles(loaded, 0), 330u);
    app->goBack();
    EXPECT_EQ(nodePath(*app->tree, app->currentNode), index / "small");
}

}  // namespace
