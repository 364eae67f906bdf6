// A GUFI index in the main window: its top levels at once, a deeper folder
// loaded when it is opened, and nothing of it acted on.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its templates.
#include <FL/Fl.H>
#include <FL/x.H>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fstream>

#include <sqlite3.h>

#include "app/analysis_window.h"
#include "app/app.h"
#include "app/context_menu.h"
#include "map/map_details.h"
#include "map/type_colours.h"
#include "scan/type_sums.h"
#include "scan/gufi_index.h"
#include "text/text_ids.h"
#include "text/texts.h"

#include "ui/ui_support.h"

namespace fs = std::filesystem;
using namespace dunmere;
using namespace dunmere::uitest;

namespace {

std::vector<std::string> hitPaths(const std::vector<IndexHit>& hits) {
    std::vector<std::string> paths;
    for (const IndexHit& h : hits) paths.push_back(h.path);
    return paths;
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

// With a budget nothing fits, a folder shown before goes back to one node
// when another is opened, and opened again it has the same figures.
TEST_F(IndexWindow, FoldersShownLeastRecentlyAreDroppedAndLoadAgainTheSame) {
    app->indexBudget = 1;
    app->openIndex(index);
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    const auto folder = [&](const char* name) { return childNamed(*app->tree, childNamed(*app->tree, 0, "small"), name); };
    app->showNode(childNamed(*app->tree, 0, "small"), true);
    const auto open = [&](const char* name) {
        app->showNode(folder(name), true);
        waitForJob(*app);
        ASSERT_EQ(nodePath(*app->tree, app->currentNode), index / "small" / name);
        ASSERT_FALSE(isUnloaded(*app->tree, app->currentNode));
    };
    open("alpha");
    const NodeId alpha = folder("alpha");
    const std::uint64_t alphaSize = nodeSize(*app->tree, alpha), alphaFiles = nodeFiles(*app->tree, alpha);
    const std::size_t alphaChildren = nodeChildren(*app->tree, alpha).size();
    app->goBack();
    open("beta");
    // alpha went back to one node: its children are gone, the small folder and beta stay.
    EXPECT_TRUE(isUnloaded(*app->tree, folder("alpha")));
    EXPECT_TRUE(nodeChildren(*app->tree, folder("alpha")).empty());
    EXPECT_FALSE(isUnloaded(*app->tree, folder("beta")));
    app->goBack();
    open("alpha");
    EXPECT_EQ(nodeSize(*app->tree, folder("alpha")), alphaSize);
    EXPECT_EQ(nodeFiles(*app->tree, folder("alpha")), alphaFiles);
    EXPECT_EQ(nodeChildren(*app->tree, folder("alpha")).size(), alphaChildren);
    EXPECT_TRUE(isUnloaded(*app->tree, folder("beta")));
}

TEST_F(IndexWindow, LargestFilesAndSearchRunOverTheWholeIndex) {
    app->openIndex(index);
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    app->showAnalysis();
    AnalysisWindow& window = *app->analysisWindow;

    // Largest files: the whole index, deeper than the loaded levels, as the library ranks them.
    window.setMode(AnalysisMode::LargestFiles);
    window.refresh();
    ASSERT_TRUE(pumpUntil([&] { return !window.queryingIndex(); }));
    IndexQueryOptions options;
    options.limit = LargestFilesCount;
    options.by = app->tree->sizeMode;
    const IndexQueryResult largest = largestInIndex(index, "", options);
    ASSERT_TRUE(largest.ok);
    ASSERT_FALSE(largest.hits.empty());
    EXPECT_EQ(hitPaths(window.indexHits), hitPaths(largest.hits));
    ASSERT_EQ(window.resultList->size(), static_cast<int>(largest.hits.size()));
    const std::string first = window.resultList->text(1);
    EXPECT_NE(first.find(index.string() + "/" + largest.hits[0].path), std::string::npos) << first;
    EXPECT_EQ(window.statusText.rfind(uiText(98), 0), 0u) << window.statusText;

    // A search, then another before the first can be read: only the last one's lines stay.
    window.setMode(AnalysisMode::Search);
    window.searchInput->value("zzz-no-such-name");
    window.refresh();
    window.searchInput->value("a");
    window.refresh();
    ASSERT_TRUE(pumpUntil([&] { return !window.queryingIndex(); }));
    options.limit = SearchLimit;
    const IndexQueryResult found = searchIndex(index, "", "a", options);
    ASSERT_TRUE(found.ok);
    EXPECT_EQ(hitPaths(window.indexHits), hitPaths(found.hits));
    EXPECT_EQ(window.statusText, std::string(uiText(55)) + std::to_string(found.hits.size()));

    // Below the centre folder only.
    const NodeId small = childNamed(*app->tree, 0, "small");
    app->showNode(small, true);
    window.refresh();
    ASSERT_TRUE(pumpUntil([&] { return !window.queryingIndex(); }));
    EXPECT_EQ(hitPaths(window.indexHits), hitPaths(searchIndex(index, "small", "a", options).hits));

    // Closing the window stops a query; its thread ends without anyone waiting on it.
    window.refresh();
    window.hide();
    EXPECT_FALSE(window.queryingIndex());
    EXPECT_TRUE(pumpUntil([&] { return window.indexQueryThreads() == 0; }));
}

TEST_F(IndexWindow, QueryLinesStreamInAsDatabasesAreRead) {
    // What the sink streams, merged as the window merges it, ends as the query's own list.
    IndexQueryJob job;
    IndexQueryOptions options;
    options.limit = 5;
    ASSERT_TRUE(job.start(index, "", "", false, options));
    std::vector<IndexHit> streamed;
    std::optional<IndexQueryResult> done;
    std::size_t batches = 0;
    ASSERT_TRUE(pumpUntil([&] {
        std::vector<IndexHit> fresh = job.takeFresh();
        if (!fresh.empty()) ++batches;
        mergeIndexHits(streamed, std::move(fresh), false, SizeMode::Disk, options.limit);
        if (!done) done = job.takeFinished();
        return done.has_value();
    }));
    mergeIndexHits(streamed, job.takeFresh(), false, SizeMode::Disk, options.limit);
    EXPECT_GT(batches, 0u);
    EXPECT_EQ(hitPaths(streamed), hitPaths(done->hits));
    EXPECT_EQ(job.threads(), 0u);

    // A stopped query leaves no thread once it has ended, and no result.
    ASSERT_TRUE(job.start(index, "", "", false, options));
    job.stop();
    EXPECT_FALSE(job.running());
    EXPECT_FALSE(job.takeFinished());
    EXPECT_TRUE(pumpUntil([&] { return job.threads() == 0; }));
}

TEST_F(IndexWindow, ShowOnMapLoadsTheFoldersDownToAHit) {
    app->openIndex(index);
    waitForJob(*app);
    app->showAnalysis();
    AnalysisWindow& window = *app->analysisWindow;
    window.setMode(AnalysisMode::LargestFiles);
    window.refresh();
    ASSERT_TRUE(pumpUntil([&] { return !window.queryingIndex(); }));
    // The first hit below a folder that is not loaded yet.
    int line = 0;
    for (std::size_t k = 0; k < window.indexHits.size() && line == 0; ++k)
        if (indexNodeAt(*app->tree, window.indexHits[k].path) == NoNode) line = static_cast<int>(k) + 1;
    ASSERT_NE(line, 0) << "every hit is loaded already";
    const std::string path = window.indexHits[static_cast<std::size_t>(line) - 1].path;
    window.showOnMap(line);
    ASSERT_TRUE(pumpUntil([&] { return !window.revealing() && !app->scanning(); }));
    const NodeId hit = indexNodeAt(*app->tree, path);
    ASSERT_NE(hit, NoNode);
    EXPECT_EQ(app->currentNode, nodeParent(*app->tree, hit));
    EXPECT_EQ(nodePath(*app->tree, hit), index / path);
}

TEST_F(IndexWindow, CtrlOOpensAnIndexByItsFolderOrItsDatabase) {
    EXPECT_EQ(indexFolderOfChoice(index), index);
    EXPECT_EQ(indexFolderOfChoice(index / "db.db"), index);  // the chooser's "GUFI index" filter
    EXPECT_EQ(indexFolderOfChoice(index / "small" / "db.db"), index / "small");
    EXPECT_EQ(indexFolderOfChoice(top / "missing" / "db.db"), fs::path());
    {
        // A db.db that is not GUFI's, and a scan file, are not indexes.
        fs::create_directories(top / "plain");
        std::ofstream(top / "plain" / "db.db") << "not a database";
        std::ofstream(top / "scan.json") << "[]";
    }
    EXPECT_EQ(indexFolderOfChoice(top / "plain" / "db.db"), fs::path());
    EXPECT_EQ(indexFolderOfChoice(top / "plain"), fs::path());
    EXPECT_EQ(indexFolderOfChoice(top / "scan.json"), fs::path());

    openChosen(*app, index / "db.db");
    EXPECT_TRUE(app->readingFile());
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->shownSource.index, index);
}

// Sets the source root's row of the index folder `folder` as another writer
// could have left it: the root's absolute path and its inode.
void recordSourceRoot(const fs::path& folder, const std::string& name, std::uint64_t inode) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "db.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE summary SET name = ?1, inode = ?2 WHERE isroot = 1", -1, &s, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const std::string ino = std::to_string(inode);
    sqlite3_bind_text(s, 2, ino.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

std::uint64_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool offersScanLive(const App& app, NodeId id) {
    for (const PopupItem& item : contextMenuItems(app, id))
        if (item.id == ContextScanLive) return true;
    return false;
}

TEST_F(IndexWindow, ScanThisFolderLiveOnlyBelowTheSourceRootTheIndexNames) {
    // The index of `live` names it by its absolute path and inode; its folder
    // `inner` is there too, `alpha` (an index folder of the sample) is not.
    const fs::path live = top / "live";
    fs::create_directories(live / "inner");
    std::ofstream(live / "inner" / "file") << "12345";
    fs::create_directories(index / "small" / "inner");
    fs::copy_file(index / "small" / "empty" / "db.db", index / "small" / "inner" / "db.db");
    recordSourceRoot(index / "small", live.string() + "/", inodeOf(live));

    app->openIndex(index);
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    const Tree& tree = *app->tree;
    const NodeId small = childNamed(tree, 0, "small");
    ASSERT_NE(small, NoNode);
    const NodeId inner = childNamed(tree, small, "inner"), alpha = childNamed(tree, small, "alpha");
    ASSERT_NE(inner, NoNode);
    ASSERT_NE(alpha, NoNode);
    const auto& roots = app->shownSource.indexLiveRoots;
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(indexLiveFolder(tree, small, index, roots), live);
    EXPECT_EQ(indexLiveFolder(tree, inner, index, roots), live / "inner");
    EXPECT_EQ(indexLiveFolder(tree, alpha, index, roots), fs::path());  // no such folder here
    EXPECT_EQ(indexLiveFolder(tree, 0, index, roots), fs::path());      // GUFI's parent folder stands for none
    EXPECT_TRUE(offersScanLive(*app, inner));
    EXPECT_FALSE(offersScanLive(*app, alpha));
    // The index's last line says why the rest is disabled.
    const std::vector<PopupItem> items = contextMenuItems(*app, inner);
    EXPECT_EQ(items.back().label, uiText(IndexNoteText));
    EXPECT_FALSE(items.back().enabled);

    // A link where the folder was leads elsewhere: not the folder indexed.
    fs::rename(live / "inner", live / "moved");
    fs::create_directory_symlink(live / "moved", live / "inner");
    EXPECT_FALSE(offersScanLive(*app, inner));
    fs::remove(live / "inner");
    fs::rename(live / "moved", live / "inner");

    app->runContextAction(inner, ContextScanLive);
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_TRUE(app->shownSource.index.empty());
    EXPECT_FALSE(app->shownSource.fromFile);
    EXPECT_EQ(app->tree->root, live / "inner");
    EXPECT_EQ(nodeFiles(*app->tree, 0), 1u);
}

TEST_F(IndexWindow, ScanThisFolderLiveIsAbsentWhereTheIndexNamesNoPlaceHere) {
    const fs::path live = top / "live";
    fs::create_directories(live);
    struct Case {
        const char* name;
        std::string recorded;
        std::uint64_t inode;
    };
    const Case cases[] = {
        // GUFI's own: the last name as typed, which says nothing of where.
        {"a name only", "small", inodeOf(live)},
        // A folder at that path now, but not the one indexed.
        {"another folder at the path", live.string(), inodeOf(live) + 1},
        {"a relative path", "live", inodeOf(live)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recordSourceRoot(index / "small", c.recorded, c.inode);
        app->openIndex(index);
        waitForJob(*app);
        ASSERT_TRUE(app->tree);
        EXPECT_TRUE(app->shownSource.indexLiveRoots.empty());
        const NodeId small = childNamed(*app->tree, 0, "small");
        ASSERT_NE(small, NoNode);
        EXPECT_FALSE(offersScanLive(*app, small));
        app->runContextAction(small, ContextScanLive);
        EXPECT_FALSE(app->scanning());
    }
}

TEST_F(IndexWindow, SavedScanMenuSaysWhyItsItemsAreDisabled) {
    const fs::path folder = top / "scanned";
    fs::create_directories(folder);
    std::ofstream(folder / "a.txt") << "abc";
    app->start(folder, false);
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    // A live tree has no note.
    for (const PopupItem& item : contextMenuItems(*app, 0)) EXPECT_NE(item.id, ContextSourceNote);
    const fs::path file = top / "saved.json";
    ASSERT_TRUE(app->saveScanTo(file));
    waitForJob(*app);
    app->openScanFile(file);
    waitForJob(*app);
    ASSERT_TRUE(app->shownSource.fromFile);
    const std::vector<PopupItem> items = contextMenuItems(*app, 0);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().id, ContextSourceNote);
    EXPECT_EQ(items.back().label, "Saved scan: nothing on this computer is changed");
    EXPECT_FALSE(items.back().enabled);
    for (const PopupItem& item : items) EXPECT_NE(item.id, ContextScanLive);
    app->applyLanguage(0);
    EXPECT_EQ(contextMenuItems(*app, 0).back().label, "Сохранённый снимок: на этом компьютере ничего не меняется");
}

TEST_F(IndexWindow, FoldersWithErrorsListsAnIndexsDamagedFolders) {
    // Damage of several kinds, each in a folder of its own; dbnames/folder is
    // incomplete in the sample itself (one of its sub-folders was named db.db).
    const fs::path small = index / "small";
    {
        std::ofstream damaged(small / "beta" / "db.db", std::ios::binary | std::ios::trunc);
        damaged << std::string(8192, '\x5a');
    }
    fs::remove(small / "empty" / "db.db");
    ASSERT_EQ(::mkfifo((small / "empty" / "db.db").c_str(), 0644), 0);
    { std::ofstream emptied(small / "empty2" / "db.db", std::ios::binary | std::ios::trunc); }
    fs::create_directory_symlink("..", small / "loop");
    app->openIndex(index);
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    app->showErrors();
    AnalysisWindow& window = *app->analysisWindow;
    EXPECT_EQ(window.statusText.rfind(uiText(99), 0), 0u) << window.statusText;

    struct Expected {
        fs::path folder;
        const char* english;
        const char* russian;
    };
    const Expected cases[] = {
        {small / "beta", "the database is damaged", "база данных повреждена"},
        {small / "empty", "db.db is not a regular file", "db.db — не обычный файл"},
        {small / "empty2", "the tables are not as GUFI makes them", "таблицы не такие, как их делает GUFI"},
        {small, "loop: a symbolic link in the index, not followed", "loop: символическая ссылка в индексе"},
    };
    // The line of `folder`: its path, then why.
    const auto lineOf = [&](const fs::path& folder) -> std::string {
        for (int i = 1; i <= window.resultList->size(); ++i) {
            const std::string line = window.resultList->text(i);
            const std::size_t at = line.find(folder.string() + " \xE2\x80\x94 ");
            if (at != std::string::npos) return line.substr(at + folder.string().size());
        }
        return "(no line)";
    };
    for (const int language : {1, 0}) {
        app->applyLanguage(language);
        window.refresh();
        ASSERT_EQ(window.resultList->size(), static_cast<int>(window.results.size()));
        for (const Expected& c : cases) {
            SCOPED_TRACE(c.folder.string());
            EXPECT_NE(lineOf(c.folder).find(language == 1 ? c.english : c.russian), std::string::npos)
                << lineOf(c.folder);
        }
    }

    // A loaded folder brings its own reasons, and the unloaded node's go.
    const NodeId beta = childNamed(*app->tree, childNamed(*app->tree, 0, "small"), "beta");
    ASSERT_NE(beta, NoNode);
    const NodeId dbnames = childNamed(*app->tree, childNamed(*app->tree, 0, "small"), "dbnames");
    ASSERT_NE(dbnames, NoNode);
    app->showNode(childNamed(*app->tree, 0, "small"), true);
    app->showNode(dbnames, true);
    waitForJob(*app);
    app->applyLanguage(1);
    window.refresh();
    EXPECT_NE(lineOf(small / "dbnames" / "folder").find("sub-folders not indexed: 1"), std::string::npos)
        << lineOf(small / "dbnames" / "folder");
    EXPECT_NE(lineOf(small / "beta").find("the database is damaged"), std::string::npos);
}

}  // namespace

// Until every folder is read, the window's totals say they are not final and
// the status line says not all folders were read; with every folder loaded
// the marks go and the total is the full read's.
TEST_F(IndexWindow, TotalsAreMarkedUntilEveryFolderIsRead) {
    app->openIndex(index);
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    const std::string atLeast = std::string(uiText(AtLeastText)) + ' ';
    app->updateStatus();
    EXPECT_NE(app->statusText.find(uiText(NotAllReadText)), std::string::npos) << app->statusText;
    EXPECT_EQ(sizeText(*app->tree, 0).rfind(atLeast, 0), 0u) << sizeText(*app->tree, 0);
    const NodeId file = childNamed(*app->tree, childNamed(*app->tree, 0, "small"), "xattr-file");
    ASSERT_NE(file, NoNode);
    EXPECT_EQ(detailsText(*app->tree, file).find(atLeast), std::string::npos);
    // The errors list holds the folders read and says that others are not.
    app->showErrors();
    EXPECT_NE(app->analysisWindow->statusText.find(uiText(NotAllReadText)), std::string::npos)
        << app->analysisWindow->statusText;
    EXPECT_NE(app->analysisWindow->statusText, uiText(100));
    app->analysisWindow->hide();
    // Coloured by type, a folder mostly not read has no type rather than the
    // type of the few files read in it; one read in full has its files' type.
    const TypeSums sums(*app->tree);
    const NodeId small = childNamed(*app->tree, 0, "small");
    EXPECT_EQ(nodeType(*app->tree, sums, small), NoType);
    EXPECT_EQ(nodeType(*app->tree, sums, childNamed(*app->tree, small, "alpha")), NoType);
    app->showNode(childNamed(*app->tree, small, "many"), true);
    waitForJob(*app);
    const TypeSums loaded(*app->tree);
    EXPECT_NE(nodeType(*app->tree, loaded, app->currentNode), NoType);

    // Open every unloaded folder until none is left.
    for (int rounds = 0; rounds < 100; ++rounds) {
        const Tree& tree = *app->tree;
        NodeId unloaded = NoNode;
        for (NodeId n = 0; n < nodeCount(tree) && unloaded == NoNode; ++n)
            if (isUnloaded(tree, n)) unloaded = n;
        if (unloaded == NoNode) break;
        app->showNode(unloaded, true);
        waitForJob(*app);
    }
    const Tree& tree = *app->tree;
    IndexLoadOptions options;
    options.depth = 1000;
    options.mode = tree.sizeMode;
    const IndexLoad full = loadIndexSubtree(index, "", options);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(nodeSize(tree, 0), nodeSize(full.tree, 0));
    EXPECT_EQ(nodeAltSize(tree, 0), nodeAltSize(full.tree, 0));
    EXPECT_EQ(sizeText(tree, 0).find(atLeast), std::string::npos);
    app->updateStatus();
    EXPECT_EQ(app->statusText.find(uiText(NotAllReadText)), std::string::npos) << app->statusText;
    // Read in full, the sample's one incomplete folder is listed, and only it.
    app->showErrors();
    EXPECT_EQ(app->analysisWindow->statusText, std::string(uiText(99)) + "1");
}
