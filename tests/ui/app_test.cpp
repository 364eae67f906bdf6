// The main window in-process under an X server: states and status texts, the
// toolbar's active states, layout, navigation with both histories, shortcuts,
// the scan hand-off and the file-systems list.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its templates.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/analysis_window.h"
#include "app/context_menu.h"
#include "app/failure_text.h"
#include "platform/settings.h"
#include "text/texts.h"
#include "widgets/dialogs.h"
#include "map/map.h"
#include "widgets/widgets.h"
#include "platform/volume_text.h"
#include "scan/scan_file.h"
#include "scan/tree_build.h"

// FLTK's switch that makes menu labels treat "&" as a shortcut mark, as menus do when they draw.
extern char fl_draw_shortcut;

#include "ui/ui_support.h"

namespace fs = std::filesystem;
using namespace dunmere;
using namespace dunmere::uitest;

namespace {

void waitForScan(App& app) { waitForJob(app); }

NodeId childNamed(const Tree& tree, NodeId parent, const std::string& name) {
    for (NodeId c : nodeChildren(tree, parent))
        if (nodeName(tree, c) == name) return c;
    return NoNode;
}

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
};
Rect rectOf(const Fl_Widget* w) { return {w->x(), w->y(), w->w(), w->h()}; }
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

int sendShortcut(App& app, int key, int state = 0) {
    Fl::e_keysym = key;
    Fl::e_state = state;
    const int used = app.handle(FL_SHORTCUT);
    Fl::e_keysym = 0;
    Fl::e_state = 0;
    return used;
}

std::string text(const Fl_Input* input) { return std::string(input->value(), input->size()); }

// root/
//   a/ a1 (100 B), a2 (50 B), deep/ d1 (10 B)
//   b/ b1 (20 B)
//   mnt/ m1 (30 B)        <- a mount point of another volume in the tests that say so
//   top.txt (5 B)
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        uiLanguage = 1;
        root = makeTempDir("tree");
        fs::create_directories(root / "a" / "deep");
        fs::create_directories(root / "b");
        fs::create_directories(root / "mnt");
        writeFile(root / "a" / "a1", 100);
        writeFile(root / "a" / "a2", 50);
        writeFile(root / "a" / "deep" / "d1", 10);
        writeFile(root / "b" / "b1", 20);
        writeFile(root / "mnt" / "m1", 30);
        writeFile(root / "top.txt", 5);
        app = std::make_unique<App>(1120, 780, "Dunmere 0.5.14");
        app->applyLanguage(1);
    }
    void TearDown() override {
        app.reset();
        std::error_code ec;
        // The tables are named through root/.., which resolves only while root exists.
        for (const fs::path& table : mountTables) fs::remove(table, ec);
        fs::remove_all(root, ec);
        fs::remove(settingsFile(), ec);  // every test starts from the defaults
    }

    // Scans `root` with an inventory in which root/mnt is a volume of its own.
    void scanWithMount() {
        VolumeInfo disk;
        disk.root = "/";
        disk.fsType = "ext4";
        VolumeInfo other;
        other.root = (root / "mnt").string();
        other.fsType = "ext4";
        other.device = "250:7";
        app->volumes = {disk, other};
        // The scanner takes its mount points from the mount table: one of our own names root/mnt.
        const fs::path table = root / ".." / (root.filename().string() + "-mountinfo");
        std::ofstream(table) << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             << "2 1 250:7 / " << fs::canonical(root).string() << "/mnt rw - ext4 /dev/sdb1 rw\n";
        mountTables.push_back(table);
        app->mountTable = table.string();
        app->start(root, false);
        waitForScan(*app);
        ASSERT_TRUE(app->tree);
    }

    void expectActive(bool back, bool up, bool analysis, bool cancel, bool idleControls) {
        EXPECT_EQ(app->backButton->active() != 0, back);
        EXPECT_EQ(app->upButton->active() != 0, up);
        EXPECT_EQ(app->analysisButton->active() != 0, analysis);
        EXPECT_EQ(app->cancelButton->active() != 0, cancel);
        for (Fl_Widget* w : {static_cast<Fl_Widget*>(app->openFolderButton), static_cast<Fl_Widget*>(app->pathInput),
                             static_cast<Fl_Widget*>(app->scanButton),
                             static_cast<Fl_Widget*>(app->fileSystemsChoice),
                             static_cast<Fl_Widget*>(app->emptyTrashButton)})
            EXPECT_EQ(w->active() != 0, idleControls);
        // Never touched by the scan state.
        for (Fl_Widget* w : {static_cast<Fl_Widget*>(app->helpButton), static_cast<Fl_Widget*>(app->detailChoice),
                             static_cast<Fl_Widget*>(app->settingsButton),
                             static_cast<Fl_Widget*>(app->openTrashButton),
                             static_cast<Fl_Widget*>(app->russianFlagButton),
                             static_cast<Fl_Widget*>(app->englishFlagButton)})
            EXPECT_TRUE(w->active());
    }

    fs::path root;
    std::vector<fs::path> mountTables;
    std::unique_ptr<App> app;
};

// ---- history and comparison -------------------------------------------------------


TEST_F(AppTest, EachFinishedScanIsKeptAndTheMapComparesWithAnEarlierOne) {
    app->historyFolder = makeTempDir("history");
    const std::string rootText = root.string();
    auto kept = [&] { return historyOf(app->history, rootText).size(); };
    app->start(root, false);
    waitForScan(*app);
    ASSERT_TRUE(pumpUntil([&] { return kept() == 1 && !app->keepingHistory(); }));

    // The folder changes: a file grows, a folder goes, a folder comes.
    writeFile(root / "a" / "a1", 50000);
    fs::remove_all(root / "b");
    fs::create_directories(root / "c");
    writeFile(root / "c" / "c1", 300);
    app->start(root, false);
    waitForScan(*app);
    ASSERT_TRUE(pumpUntil([&] { return kept() == 2 && !app->keepingHistory(); }));

    // The control: no comparison, the earlier kept scan (not the one on
    // display, itself kept too), a scan file.
    ASSERT_EQ(historyOf(app->history, rootText).size(), 2u);
    ASSERT_EQ(app->compareChoice->size(), 4);
    // Two scans of one minute are told apart by their seconds.
    EXPECT_TRUE(std::regex_search(std::string(app->compareChoice->text(1)),
                                  std::regex(" [0-9]{2}:[0-9]{2}:[0-9]{2} · ")))
        << app->compareChoice->text(1);
    app->compareChoice->value(1);
    app->changeCompare();
    ASSERT_TRUE(pumpUntil([&] { return app->comparison() != nullptr; }));
    EXPECT_EQ(app->mapColourBy(), ColourBy::Change);
    const TreeComparison& cmp = *app->comparison();
    const NodeChange whole = nodeChange(cmp, *app->tree, *app->baselineTree(), 0);
    ASSERT_EQ(whole.state, ChangeState::Matched);
    // a1 grew, b went, c came.
    const NodeChange a1 = nodeChange(cmp, *app->tree, *app->baselineTree(), childNamed(*app->tree, childNamed(*app->tree, 0, "a"), "a1"));
    EXPECT_EQ(a1.oldApparent, 100u);
    EXPECT_EQ(a1.newApparent, 50000u);
    EXPECT_EQ(nodeChange(cmp, *app->tree, *app->baselineTree(), childNamed(*app->tree, 0, "c")).state, ChangeState::New);
    const RemovedTally gone = removedTally(cmp, 0);
    EXPECT_EQ(gone.items, 1u);
    EXPECT_EQ(gone.files, 1u);
    ASSERT_NE(app->mapComparison(), nullptr);
    EXPECT_GT(app->mapComparison()->time, 0);
    // The card ends with a row for what the folder lost (b).
    app->show();
    app->wait_for_expose();
    app->map->redraw();
    Fl::flush();
    EXPECT_EQ(app->map->view().listLength, nodeChildren(*app->tree, 0).size() + 1);

    // The analysis window lists what grew (new c and c1 among them) and what went.
    app->showAnalysis();
    AnalysisWindow& analysis = *app->analysisWindow;
    analysis.setMode(AnalysisMode::GrewMost);
    analysis.refresh();
    std::vector<std::string> grew;
    for (int i = 1; i <= analysis.resultList->size(); ++i) grew.push_back(analysis.resultList->text(i));
    auto listed = [](const std::vector<std::string>& lines, const std::string& end) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
        });
    };
    EXPECT_TRUE(listed(grew, "/c/c1")) << "a new file";
    EXPECT_TRUE(listed(grew, "/a/a1")) << "a grown file";
    EXPECT_FALSE(listed(grew, "/b/b1"));
    analysis.setMode(AnalysisMode::RemovedOrShrank);
    analysis.refresh();
    std::vector<std::string> shrank;
    for (int i = 1; i <= analysis.resultList->size(); ++i) shrank.push_back(analysis.resultList->text(i));
    // The removed folder once, tagged and with its count; not its file again.
    EXPECT_FALSE(listed(shrank, "/b/b1"));
    EXPECT_TRUE(listed(shrank, "[removed] " + rootText + "/b · 1 file"));
    EXPECT_EQ(std::string(analysis.statusBox->label()).substr(0, 12), "Change since");
    EXPECT_NE(std::string(analysis.statusBox->label()).find(" item"), std::string::npos) << "a word with the number";
    // A removed entry has no place on the map: the window stays open.
    const auto removedLine = std::find_if(shrank.begin(), shrank.end(), [](const std::string& l) {
        return l.find("[removed] ") != std::string::npos;
    });
    ASSERT_NE(removedLine, shrank.end());
    analysis.showOnMap(static_cast<int>(removedLine - shrank.begin()) + 1);
    EXPECT_TRUE(analysis.shown());
    analysis.hide();

    // A new walk of the folder is compared with the same baseline again.
    const Tree* before = app->tree.get();
    app->start(root, false);
    waitForScan(*app);
    ASSERT_TRUE(pumpUntil([&] { return app->comparison() != nullptr && !app->keepingHistory(); }));
    EXPECT_NE(app->tree.get(), before);
    EXPECT_EQ(nodeChange(*app->comparison(), *app->tree, *app->baselineTree(), childNamed(*app->tree, 0, "c")).state,
              ChangeState::New);

    // No comparison: the map shows none.
    app->compareChoice->value(0);
    app->changeCompare();
    EXPECT_EQ(app->mapComparison(), nullptr);

    // A new walk of the folder shows its last kept map, dimmed, until it has sectors of its own.
    const ScanSnapshot last = lastMapSnapshot(*app->tree);
    EXPECT_TRUE(last.valid);
    EXPECT_EQ(last.root, app->tree->root);
    EXPECT_EQ(last.bytes, 0u);
    ASSERT_EQ(last.entries.size(), nodeChildren(*app->tree, 0).size());
    for (const RootEntry& entry : last.entries) EXPECT_EQ(entry.status, ScanStatus::Pending) << entry.name;

    // With history off nothing more is kept.
    app->settings.keepHistory = false;
    auto files = [&] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(app->historyFolder)) n += isHistoryFileName(entry.path().filename().string());
        return n;
    };
    ASSERT_TRUE(pumpUntil([&] { return !app->keepingHistory(); }));
    const std::size_t count = files();
    EXPECT_EQ(count, 3u);
    app->start(root, false);
    waitForScan(*app);
    for (int i = 0; i < 10; ++i) Fl::wait(0.05);
    EXPECT_FALSE(app->keepingHistory());
    EXPECT_EQ(files(), count);
    std::error_code ec;
    fs::remove_all(app->historyFolder, ec);
}

// ---- states and status line -------------------------------------------------

TEST_F(AppTest, OpensEmptyWithTheIdleTextAndOnlyTheUsefulControls) {
    EXPECT_EQ(app->w(), 1120);
    EXPECT_EQ(app->h(), 780);
    EXPECT_EQ(std::string(app->xclass()), "dunmere");
    EXPECT_FALSE(app->scanning());
    EXPECT_FALSE(app->tree);
    EXPECT_EQ(app->statusText, "Choose a folder or drive to see where the space goes.");
    EXPECT_EQ(app->statusBar->text, &app->statusText);
    EXPECT_EQ(app->resizable(), app->map);
    expectActive(false, false, false, false, true);

    uiLanguage = 0;
    app->updateStatus();
    EXPECT_EQ(app->statusText, "Выберите папку или диск, чтобы увидеть, куда уходит место.");
}

TEST_F(AppTest, LiveCountsWhileScanningAndStopping) {
    // The texts of a running job, with the counters as the worker leaves them.
    const std::uint64_t bytes = 3 * 1024 * 1024;
    EXPECT_EQ(jobStatusText(12, bytes, false, false), "Scanning…   12 files   ·   " + formatSize(bytes, 1));
    EXPECT_EQ(jobStatusText(12, bytes, true, false), "Stopping scan…   12 files   ·   " + formatSize(bytes, 1));
    uiLanguage = 0;
    EXPECT_EQ(jobStatusText(12, bytes, true, false),
              "Останавливаю сканирование…   12 файлов   ·   " + formatSize(bytes, 0));
    uiLanguage = 1;
    // The line follows the job itself.
    app->start(root, false);
    EXPECT_EQ(app->statusText.rfind("Scanning…   ", 0), 0u) << app->statusText;
    waitForScan(*app);
}

TEST_F(AppTest, FinishedTreeTotalsUseFixedSeparatorsAndOneDecimal) {
    // The tree's root holds `files` files (no root at all: nullopt); the rest
    // of the tree stays as the test left it.
    const auto setFiles = [this](std::optional<std::uint64_t> files) {
        auto tree = std::make_unique<Tree>();
        if (app->tree) {
            tree->cancelled = app->tree->cancelled;
            tree->errors = app->tree->errors;
            tree->separateMounts = app->tree->separateMounts;
            tree->seconds = app->tree->seconds;
        }
        tree->root = root;
        if (files) {
            addNode(*tree, NoNode, {.name = root.string(), .isDir = true, .files = *files});
            finalizeTree(*tree);  // the window is only ever given finished trees
        }
        app->tree = std::move(tree);
    };
    setFiles(3);
    app->tree->seconds = 0.2;
    app->updateStatus();
    // No other file systems under the root: nothing said of them.
    EXPECT_EQ(app->statusText, "Ready   ·   3 files   ·   0 errors   ·   0.2 s");

    app->tree->cancelled = true;
    app->tree->errors = 4;
    app->tree->separateMounts = 2;
    app->tree->seconds = 12.345;
    uiLanguage = 0;
    app->updateStatus();
    EXPECT_EQ(app->statusText, "Остановлено · неполный результат   ·   3 файла   ·   4 ошибки   ·   "
                               "2 другие файловые системы не включены   ·   12,3 с");
    // Counts take their grouped digits and the plural form; the error span covers the new text.
    setFiles(2192806);
    app->tree->errors = 1;
    app->tree->separateMounts = 1;
    uiLanguage = 1;
    app->updateStatus();
    EXPECT_EQ(app->statusText, "Stopped · partial result   ·   2,192,806 files   ·   1 error   ·   "
                               "1 other file system not included   ·   12.3 s");
    EXPECT_EQ(app->statusText.substr(app->statusErrorsBegin, app->statusErrorsEnd - app->statusErrorsBegin),
              "1 error");
    uiLanguage = 0;
    app->tree->errors = 21;
    app->updateStatus();
    EXPECT_EQ(app->statusText.substr(app->statusErrorsBegin, app->statusErrorsEnd - app->statusErrorsBegin),
              "21 ошибка");
    setFiles(std::nullopt);  // a tree without nodes counts 0 files
    uiLanguage = 1;
    app->updateStatus();
    EXPECT_EQ(app->statusText.rfind("Stopped · partial result   ·   0 files   ·   ", 0), 0u) << app->statusText;
    // A scan file or an index was read, not walked: no walk time.
    app->shownSource.fromFile = true;
    app->updateStatus();
    EXPECT_EQ(app->statusText.find("12.3 s"), std::string::npos) << app->statusText;
    app->shownSource.fromFile = false;
}

TEST_F(AppTest, ScanRunsOnTheWorkerAndTheTickInstallsTheResult) {
    app->start(root, false);
    EXPECT_TRUE(app->scanning());
    EXPECT_EQ(text(app->pathInput), root.string());
    EXPECT_EQ(app->statusText.rfind("Scanning…   ", 0), 0u) << app->statusText;
    expectActive(false, false, false, true, false);

    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_FALSE(app->scanning());
    EXPECT_FALSE(app->lastError);
    EXPECT_EQ(app->currentNode, 0u);
    EXPECT_EQ(nodeFiles(*app->tree, 0), 6u);
    // Sizes are shown on disk unless the settings say otherwise; the bytes the files hold are the other measure.
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Disk);
    std::uint64_t fileBytes = 0;
    for (NodeId id = 0; id < nodeCount(*app->tree); ++id)
        if (!isFolder(*app->tree, id)) fileBytes += apparentSize(*app->tree, id);
    EXPECT_EQ(fileBytes, 215u);
    EXPECT_EQ(text(app->pathInput), app->tree->root.string());
    EXPECT_TRUE(std::regex_match(app->statusText,
                                 std::regex("Ready   ·   6 files   ·   0 errors   ·   [0-9]+\\.[0-9] s")))
        << app->statusText;
    // Up at the root scans the folder above it.
    expectActive(false, true, true, false, true);
    // The inventory is read again once the worker is gone, and the list follows it.
    EXPECT_EQ(app->fileSystemsChoice->size(), static_cast<int>(app->fileSystemPaths.size()) + 2);
}

TEST_F(AppTest, LivePreviewOffLeavesThePreviewEmptyButCounts) {
    app->settings.livePreview = false;
    app->start(root, false);
    EXPECT_FALSE(app->progress().livePreview.load());
    waitForScan(*app);
    EXPECT_FALSE(app->preview.valid);
    EXPECT_TRUE(app->preview.entries.empty());
    EXPECT_EQ(app->progress().files.load(), 6u);
}

TEST_F(AppTest, SecondStartWhileRunningAndEmptyPathAreIgnored) {
    app->start("", false);
    EXPECT_FALSE(app->scanning());
    EXPECT_EQ(app->statusText, "Choose a folder or drive to see where the space goes.");

    app->pathHistory = {root / "a"};
    app->start("/usr", false);
    ASSERT_TRUE(app->scanning());
    EXPECT_TRUE(app->pathHistory.empty());  // a start without the keep flag forgets the scan roots
    app->pathHistory = {root / "b"};
    app->start(root, false);  // ignored: a job is running
    EXPECT_EQ(text(app->pathInput), "/usr");
    EXPECT_EQ(app->pathHistory.size(), 1u);

    app->stopScan();
    EXPECT_FALSE(app->cancelButton->active());
    EXPECT_TRUE(app->progress().stopRequested.load());
    EXPECT_EQ(app->statusText.rfind("Stopping scan…   ", 0), 0u) << app->statusText;
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_TRUE(app->tree->cancelled);
    EXPECT_EQ(app->tree->root, fs::path("/usr"));
    EXPECT_EQ(app->statusText.rfind("Stopped · partial result   ·   ", 0), 0u) << app->statusText;
}

TEST_F(AppTest, EscapeStopsARunningScanAndNeverClosesTheWindow) {
    app->show();
    // Through FLTK's own dispatch, which hands an Escape nobody took to the window's callback.
    const auto escape = [&] {
        Fl::e_keysym = FL_Escape;
        Fl::e_state = 0;
        const int used = Fl::handle(FL_SHORTCUT, app.get());
        Fl::e_keysym = 0;
        return used;
    };
    escape();
    EXPECT_TRUE(app->shown());
    app->start("/usr", false);
    EXPECT_EQ(escape(), 1);
    EXPECT_TRUE(app->progress().stopRequested.load());
    EXPECT_EQ(app->statusText.rfind("Stopping scan…", 0), 0u);
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_TRUE(app->tree->cancelled);
    // A second Escape after the stop keeps the partial result on screen.
    escape();
    EXPECT_TRUE(app->shown());
    EXPECT_TRUE(app->tree);
    // Ctrl+Q and the close button do close it.
    EXPECT_EQ(sendShortcut(*app, 'q', FL_CTRL), 1);
    EXPECT_FALSE(app->shown());
    app->show();
    Fl::e_number = FL_CLOSE;
    app->do_callback();
    EXPECT_FALSE(app->shown());
}

TEST_F(AppTest, PathThatCannotBeScannedKeepsTheMapAndSaysWhy) {
    scanWithMount();
    const NodeId a = childNamed(*app->tree, 0, "a");
    app->showNode(a, true);
    const Tree* before = app->tree.get();
    const std::string missing = (root / "no such folder").string();
    const std::string file = (root / "top.txt").string();
    struct Case {
        std::string typed;
        std::string english, russian;
    };
    const Case cases[] = {
        {missing, "Folder not found: " + missing, "Папка не найдена: " + missing},
        {file, "Not a folder: " + file, "Это не папка: " + file},
        {(root / "top.txt" / "x").string(), "Folder not found: " + file + "/x", "Папка не найдена: " + file + "/x"},
    };
    for (const Case& c : cases) {
        for (int language : {1, 0}) {
            uiLanguage = language;
            app->pathInput->value(c.typed.c_str());
            ModalScript dialog(pressPrimary());
            app->scanTypedPath();
            EXPECT_FALSE(app->scanning());
            EXPECT_EQ(dialog.dialogs(), 1u) << c.typed;
            EXPECT_EQ(dialog.last().title, language == 1 ? "Could not scan the folder" : "Не удалось просканировать папку");
            const std::string& expected = language == 1 ? c.english : c.russian;
            EXPECT_EQ(dialog.last().message, expected);
            EXPECT_EQ(app->statusText, expected);
            // The map, its centre and both histories stay.
            EXPECT_EQ(app->tree.get(), before);
            EXPECT_EQ(app->currentNode, a);
            EXPECT_EQ(app->nodeHistory, std::vector<NodeId>{0});
        }
    }
    uiLanguage = 1;
}

TEST_F(AppTest, TildeInThePathFieldIsTheHomeFolder) {
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    setenv("HOME", root.c_str(), 1);
    struct Case {
        const char* typed;
        fs::path scanned;
    };
    const Case cases[] = {{"~", root}, {"~/a", root / "a"}, {"~/b", root / "b"}};
    for (const Case& c : cases) {
        app->pathInput->value(c.typed);
        app->scanTypedPath();
        waitForScan(*app);
        ASSERT_TRUE(app->tree) << c.typed;
        EXPECT_EQ(app->tree->root, c.scanned);
    }
    // "~user" and a "~" inside a name are names, not the home folder.
    const fs::path tilde = root / "~x";
    fs::create_directories(tilde);
    app->pathInput->value(tilde.c_str());
    app->scanTypedPath();
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree->root, tilde);
    if (saved)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(AppTest, MountTableWarningIsShownWithTheTree) {
    app->mountTable = (root / "no-mountinfo").string();
    app->start(root, false);
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    ASSERT_TRUE(app->tree->warning);
    const std::string warning = "Could not read /proc/self/mountinfo; file-system boundaries are unknown.";
    EXPECT_NE(app->statusText.find("   ·   " + warning), std::string::npos) << app->statusText;
    EXPECT_EQ(app->statusText.rfind("Ready   ·   6 files", 0), 0u) << app->statusText;
}

// ---- navigation ---------------------------------------------------------------

TEST_F(AppTest, ShowNodeUpAndBackWalkTheNodeHistory) {
    scanWithMount();
    const Tree& tree = *app->tree;
    const NodeId a = childNamed(tree, 0, "a");
    ASSERT_NE(a, NoNode);
    const NodeId deep = childNamed(tree, a, "deep");
    const NodeId a1 = childNamed(tree, a, "a1");
    ASSERT_NE(deep, NoNode);

    // Ignored: no node, out of range, a file, the folder shown.
    for (NodeId id : {NoNode, static_cast<NodeId>(nodeCount(tree)), a1, NodeId{0}}) app->showNode(id, true);
    EXPECT_EQ(app->currentNode, 0u);
    EXPECT_TRUE(app->nodeHistory.empty());
    app->goBack();  // both stacks empty
    EXPECT_EQ(app->currentNode, 0u);
    EXPECT_FALSE(app->scanning());

    app->showNode(a, true);
    EXPECT_EQ(app->currentNode, a);
    EXPECT_EQ(text(app->pathInput), (app->tree->root / "a").string());
    expectActive(true, true, true, false, true);
    app->showNode(deep, true);
    EXPECT_EQ(app->nodeHistory, (std::vector<NodeId>{0, a}));

    app->goUp();
    EXPECT_EQ(app->currentNode, a);
    EXPECT_EQ(app->nodeHistory, (std::vector<NodeId>{0, a, deep}));
    app->goBack();
    EXPECT_EQ(app->currentNode, deep);
    app->goBack();
    app->goBack();
    EXPECT_EQ(app->currentNode, 0u);
    EXPECT_TRUE(app->nodeHistory.empty());
    EXPECT_EQ(text(app->pathInput), app->tree->root.string());
    expectActive(false, true, true, false, true);
}

TEST_F(AppTest, UpAtTheRootScansTheParentAndBackReturnsFromMemory) {
    app->start(root / "a", false);
    waitForScan(*app);
    const Tree* first = app->tree.get();
    ASSERT_TRUE(app->upButton->active());
    app->goUp();  // at the root of the scan: the folder above is scanned
    ASSERT_TRUE(app->scanning());
    waitForScan(*app);
    EXPECT_EQ(app->tree->root, root);
    EXPECT_TRUE(app->backButton->active());
    // Back: the earlier scan's tree, still in memory, not walked again.
    app->goBack();
    EXPECT_FALSE(app->scanning());
    EXPECT_EQ(app->tree.get(), first);
    EXPECT_EQ(app->tree->root, root / "a");
    EXPECT_EQ(text(app->pathInput), (root / "a").string());
    // Forward: the later one, from memory too.
    app->goForward();
    EXPECT_FALSE(app->scanning());
    EXPECT_EQ(app->tree->root, root);

    // A typed path keeps the place on display in the Back history.
    app->pathInput->value((root / "b").c_str());
    app->scanTypedPath();
    waitForScan(*app);
    EXPECT_EQ(app->tree->root, root / "b");
    app->goBack();
    EXPECT_EQ(app->tree->root, root);
    // A saved scan has no folder above it here: Up stays off at its root.
    app->shownSource.fromFile = true;
    app->updateControls();
    EXPECT_FALSE(app->upButton->active());
    app->shownSource.fromFile = false;
}

// Back across scans takes the tree in memory, else the newest kept scan of the
// place, else walks it again; the status line says which, until the next scan.
TEST_F(AppTest, BackAcrossScansSaysWhereTheMapCameFrom) {
    app->historyFolder = makeTempDir("history-back");
    auto status = [&] { return app->statusText; };
    auto says = [&](const char* word) { return status().find(word) != std::string::npos; };
    auto scanned = [&](const fs::path& place) {
        app->pathInput->value(place.c_str());
        app->scanTypedPath();
        waitForScan(*app);
        ASSERT_TRUE(pumpUntil([&] { return !app->keepingHistory(); }));
        EXPECT_EQ(app->tree->root, place);
    };
    app->start(root / "a", false);
    waitForScan(*app);
    ASSERT_TRUE(pumpUntil([&] { return !app->keepingHistory(); }));
    scanned(root / "b");
    EXPECT_FALSE(says("Shown from memory")) << status();
    scanned(root);

    app->goBack();  // b: the tree kept aside
    EXPECT_FALSE(app->scanning());
    EXPECT_EQ(app->tree->root, root / "b");
    EXPECT_TRUE(says("Shown from memory")) << status();

    app->goBack();  // a: its tree is gone from memory, its kept scan is not
    EXPECT_TRUE(app->scanning());
    waitForScan(*app);
    EXPECT_EQ(app->tree->root, root / "a");
    EXPECT_TRUE(app->shownSource.fromFile);
    EXPECT_TRUE(says("Last map of this folder from the history")) << status();
    EXPECT_TRUE(says("Rescan now (F5)")) << status();

    // Nothing kept any more, and the tree in memory is root's: Forward to b
    // walks it again.
    for (const HistoryEntry& entry : app->history.entries) fs::remove(app->historyFolder / entry.file);
    app->history.entries.clear();
    app->goForward();
    EXPECT_TRUE(app->scanning());
    waitForScan(*app);
    EXPECT_EQ(app->tree->root, root / "b");
    EXPECT_FALSE(app->shownSource.fromFile);
    EXPECT_TRUE(says("Scanned again")) << status();

    // A scan of the user's own choosing says nothing of the kind.
    app->start(root / "a", false);
    waitForScan(*app);
    EXPECT_FALSE(says("Scanned again") || says("Shown from memory") || says("from the history")) << status();
    std::error_code ec;
    fs::remove_all(app->historyFolder, ec);
}

// A recent scan opened from the start screen is a place like any other: a
// new place typed over it keeps it on the Back history.
TEST_F(AppTest, ARecentScanFromTheStartScreenIsOnTheBackHistory) {
    app->historyFolder = makeTempDir("history-recent");
    app->start(root / "a", false);
    waitForScan(*app);
    const auto kept = [&] {
        for (const HistoryEntry& entry : app->history.entries)
            if (entry.root == (root / "a").native()) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] { return !app->keepingHistory() && kept(); }));
    const std::vector<StartItem> items = app->mapStartItems();
    std::size_t recent = items.size();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == StartItem::Kind::Recent && items[i].title == (root / "a").string()) recent = i;
    ASSERT_LT(recent, items.size()) << "the kept scan is not on the start screen";
    app->mapStartChosen(recent);
    waitForScan(*app);
    ASSERT_TRUE(app->showsKeptScan());

    app->pathInput->value((root / "b").c_str());
    app->scanTypedPath();
    waitForScan(*app);
    EXPECT_EQ(app->tree->root, root / "b");
    ASSERT_TRUE(app->backButton->active());
    app->goBack();
    waitForScan(*app);
    EXPECT_EQ(app->tree->root, root / "a");
    EXPECT_TRUE(app->showsKeptScan());
    // A scan file from elsewhere names no place of this machine: nothing to go back to.
    app->shownSource.file = root / "saved.json";
    EXPECT_FALSE(app->showsKeptScan());
    std::error_code ec;
    fs::remove_all(app->historyFolder, ec);
}

TEST_F(AppTest, RescanInPlaceKeepsPlaceAndHistoryAndCorrectsTheTotals) {
    scanWithMount();
    const NodeId a = childNamed(*app->tree, 0, "a");
    app->showNode(a, true);
    app->showNode(childNamed(*app->tree, a, "deep"), true);
    const std::uint64_t mountsBefore = app->tree->separateMounts;
    const std::uint64_t rootBefore = apparentSize(*app->tree, 0), aBefore = apparentSize(*app->tree, a);
    const std::uint64_t deepBefore = apparentSize(*app->tree, app->currentNode);
    const std::uint64_t rootDiskBefore = diskSize(*app->tree, 0), deepDiskBefore = diskSize(*app->tree, app->currentNode);
    fs::remove(root / "a" / "a1");
    writeFile(root / "a" / "deep" / "d2", 70000);

    // F5 at a folder below the root walks only that folder; the map stays, read-only.
    const Tree* before = app->tree.get();
    EXPECT_EQ(sendShortcut(*app, FL_F + 5), 1);
    EXPECT_TRUE(app->rescanning());
    EXPECT_EQ(app->tree.get(), before);
    EXPECT_EQ(app->mapRescanning(), app->currentNode);
    EXPECT_FALSE(app->backButton->active());
    app->goBack();  // read-only until it ends
    EXPECT_EQ(nodePath(*app->tree, app->currentNode), root / "a" / "deep");
    waitForScan(*app);

    const Tree& tree = *app->tree;
    EXPECT_NE(&tree, before);
    EXPECT_EQ(nodePath(tree, app->currentNode), root / "a" / "deep");
    ASSERT_EQ(app->nodeHistory.size(), 2u);
    EXPECT_EQ(nodePath(tree, app->nodeHistory[0]), root);
    EXPECT_EQ(nodePath(tree, app->nodeHistory[1]), root / "a");
    EXPECT_TRUE(app->backButton->active());
    EXPECT_TRUE(app->upButton->active());
    // Only the walked folder is new: a1, gone from a/ itself, is still in the
    // tree; d2 is counted in every ancestor.
    const NodeId a2 = childNamed(tree, 0, "a");
    EXPECT_NE(childNamed(tree, a2, "a1"), NoNode);
    EXPECT_NE(childNamed(tree, app->currentNode, "d2"), NoNode);
    EXPECT_EQ(nodeFiles(tree, app->currentNode), 2u);
    EXPECT_EQ(nodeFiles(tree, a2), 4u);
    EXPECT_EQ(nodeFiles(tree, 0), 6u);
    // Every ancestor grew by what the folder grew by, in both measures.
    const std::uint64_t grew = apparentSize(tree, app->currentNode) - deepBefore;
    EXPECT_GE(grew, 70000u);
    EXPECT_EQ(apparentSize(tree, a2) - aBefore, grew);
    EXPECT_EQ(apparentSize(tree, 0) - rootBefore, grew);
    EXPECT_EQ(diskSize(tree, 0) - rootDiskBefore, diskSize(tree, app->currentNode) - deepDiskBefore);
    EXPECT_EQ(tree.separateMounts, mountsBefore);
    app->goUp();
    EXPECT_EQ(nodePath(*app->tree, app->currentNode), root / "a");
    app->goBack();
    EXPECT_EQ(nodePath(*app->tree, app->currentNode), root / "a" / "deep");

    // The context menu's Rescan of an item: a1 goes now, and the place is kept.
    app->goUp();
    const NodeId aNow = app->currentNode;
    app->runContextAction(aNow, ContextRescan);
    EXPECT_TRUE(app->rescanning());
    waitForScan(*app);
    EXPECT_EQ(nodePath(*app->tree, app->currentNode), root / "a");
    EXPECT_EQ(childNamed(*app->tree, app->currentNode, "a1"), NoNode);
    EXPECT_EQ(nodeFiles(*app->tree, 0), 5u);

    // Stopped: the old folder stays as it was.
    writeFile(root / "a" / "a3", 10);
    const Tree* kept = app->tree.get();
    app->rescanFolder(app->currentNode);
    app->stopScan();
    waitForScan(*app);
    EXPECT_EQ(app->tree.get(), kept);
    EXPECT_EQ(childNamed(*app->tree, app->currentNode, "a3"), NoNode);
    EXPECT_EQ(nodePath(*app->tree, app->currentNode), root / "a");

    // The root is a new scan, which starts without history.
    app->rescanFolder(0);
    EXPECT_FALSE(app->rescanning());
    EXPECT_TRUE(app->scanning());
    waitForScan(*app);
    EXPECT_TRUE(app->nodeHistory.empty());
}

// A folder swapped for a link since the scan is never walked through: F5
// there walks the folder above it, where the link shows as a link, and says why.
TEST_F(AppTest, RescanInPlaceNeverFollowsAFolderSwappedForALink) {
    const fs::path elsewhere = makeTempDir("elsewhere");
    writeFile(elsewhere / "e1", 4096);
    writeFile(elsewhere / "e2", 4096);
    app->start(root, false);
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    const NodeId a = childNamed(*app->tree, 0, "a");
    app->showNode(a, true);
    app->showNode(childNamed(*app->tree, a, "deep"), true);
    fs::rename(root / "a" / "deep", root / "a" / "deep.moved");
    fs::create_directory_symlink(elsewhere, root / "a" / "deep");

    EXPECT_EQ(sendShortcut(*app, FL_F + 5), 1);
    waitForScan(*app);
    const Tree& tree = *app->tree;
    EXPECT_EQ(nodePath(tree, app->currentNode), root / "a");
    const NodeId aNow = childNamed(tree, 0, "a");
    EXPECT_EQ(childNamed(tree, aNow, "deep"), NoNode);  // a link is no folder of the tree
    EXPECT_NE(childNamed(tree, aNow, "deep.moved"), NoNode);
    EXPECT_EQ(nodeFiles(tree, 0), 6u);  // what the link leads to is not counted
    EXPECT_NE(app->statusText.find("The folder changed since the scan: "), std::string::npos) << app->statusText;

    // A folder above the one shown became a link: nothing is walked, the map stays.
    fs::rename(root / "a", root / "a.moved");
    fs::create_directory_symlink(elsewhere, root / "a");
    const Tree* kept = app->tree.get();
    ModalScript dialog(pressPrimary());
    app->rescanFolder(app->currentNode);
    waitForScan(*app);
    EXPECT_EQ(app->tree.get(), kept);
    EXPECT_EQ(dialog.dialogs(), 1u);
    EXPECT_EQ(dialog.last().message, "The folder changed since the scan: " + (root / "a").string());
    EXPECT_NE(app->statusText.find("The folder changed since the scan: "), std::string::npos) << app->statusText;
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
}

TEST_F(AppTest, TheTitleNamesTheFolderShown) {
    app->start(root, false);
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(std::string(app->label()), root.filename().string() + " — Dunmere");
    app->showNode(childNamed(*app->tree, 0, "a"), true);
    EXPECT_STREQ(app->label(), "a — Dunmere");
    app->goBack();
    EXPECT_EQ(std::string(app->label()), root.filename().string() + " — Dunmere");
}

TEST_F(AppTest, AltRightGoesForwardAgainUntilANewStep) {
    scanWithMount();
    const Tree& tree = *app->tree;
    const NodeId a = childNamed(tree, 0, "a");
    const NodeId b = childNamed(tree, 0, "b");
    const NodeId deep = childNamed(tree, a, "deep");
    EXPECT_EQ(sendShortcut(*app, FL_Right, FL_ALT), 1);  // nothing to go forward to
    EXPECT_EQ(app->currentNode, 0u);
    app->showNode(a, true);
    app->showNode(deep, true);
    sendShortcut(*app, FL_Left, FL_ALT);
    sendShortcut(*app, FL_Left, FL_ALT);
    EXPECT_EQ(app->currentNode, 0u);
    sendShortcut(*app, FL_Right, FL_ALT);
    EXPECT_EQ(app->currentNode, a);
    sendShortcut(*app, FL_Right, FL_ALT);
    EXPECT_EQ(app->currentNode, deep);
    sendShortcut(*app, FL_Right, FL_ALT);  // the end of the forward list
    EXPECT_EQ(app->currentNode, deep);
    EXPECT_EQ(app->nodeHistory, (std::vector<NodeId>{0, a}));
    // Back, then a new step: the way forward is gone.
    app->goBack();
    app->goBack();
    app->showNode(b, true);
    EXPECT_TRUE(app->forwardHistory.empty());
    sendShortcut(*app, FL_Right, FL_ALT);
    EXPECT_EQ(app->currentNode, b);
    // A new scan starts without one too.
    app->goBack();
    EXPECT_FALSE(app->forwardHistory.empty());
    app->start(root, false);
    EXPECT_TRUE(app->forwardHistory.empty());
    waitForScan(*app);
}

TEST_F(AppTest, MountPointStartsItsOwnScanAndBackReturns) {
    scanWithMount();
    EXPECT_EQ(app->tree->separateMounts, 1u);
    EXPECT_EQ(nodeFiles(*app->tree, 0), 5u);  // m1 lies on the other volume
    EXPECT_NE(app->statusText.find("   ·   1 other file system not included   ·   "), std::string::npos);
    const NodeId mnt = childNamed(*app->tree, 0, "mnt");
    ASSERT_NE(mnt, NoNode);
    ASSERT_NE(nodeMountVolume(*app->tree, mnt), NoVolume);
    const fs::path scannedRoot = app->tree->root;

    app->showNode(mnt, true);
    EXPECT_TRUE(app->scanning());
    EXPECT_TRUE(app->nodeHistory.empty());
    EXPECT_EQ(app->pathHistory, std::vector<fs::path>{scannedRoot});
    EXPECT_EQ(text(app->pathInput), (scannedRoot / "mnt").string());
    EXPECT_FALSE(app->backButton->active());  // busy and no node history
    app->goBack();  // Back over pathHistory waits for the scan to end
    EXPECT_EQ(app->pathHistory.size(), 1u);
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree->root, scannedRoot / "mnt");
    EXPECT_EQ(nodeFiles(*app->tree, 0), 1u);
    EXPECT_TRUE(app->backButton->active());
    EXPECT_TRUE(app->upButton->active());  // the folder above the mount point: scanned on Up

    // Back: the earlier scan's tree, kept in memory, comes back without a walk.
    app->goBack();
    EXPECT_FALSE(app->scanning());
    EXPECT_TRUE(app->pathHistory.empty());
    EXPECT_EQ(text(app->pathInput), scannedRoot.string());
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree->root, scannedRoot);
    EXPECT_FALSE(app->backButton->active());
}

TEST_F(AppTest, MountFoundByDeviceNumberOpensAsItsOwnScan) {
    // A file system the walk found by device number alone: no type, no model.
    auto tree = std::make_unique<Tree>();
    tree->root = root;
    addNode(*tree, NoNode, {.name = root.string(), .isDir = true});
    addNode(*tree, 0, {.name = "mnt", .isDir = true, .mountVolume = 0});
    VolumeInfo found;
    found.root = (root / "mnt").string();
    found.device = "250:9";
    tree->volumes.push_back(found);
    tree->separateMounts = 1;
    finalizeTree(*tree);
    app->tree = std::move(tree);
    app->show();
    app->map->redraw();
    Fl::flush();  // drawn with the empty fields
    app->showNode(1, true);
    EXPECT_TRUE(app->scanning());
    EXPECT_EQ(app->pathHistory, std::vector<fs::path>{root});
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree->root, root / "mnt");
    EXPECT_EQ(nodeFiles(*app->tree, 0), 1u);
    app->hide();
}

TEST_F(AppTest, NamesThatAreNotUtf8KeepTheirBytes) {
    const std::string name = "bad\xff\xfe-name";
    fs::create_directories(root / name / "inner");
    writeFile(root / name / "inner" / "f", 7);
    scanWithMount();
    const NodeId odd = childNamed(*app->tree, 0, name);
    ASSERT_NE(odd, NoNode);
    app->showNode(odd, true);
    const std::string expected = (app->tree->root / name).string();
    EXPECT_EQ(text(app->pathInput), expected);

    // F5 takes the field's bytes back unchanged: they name the folder shown,
    // which is walked again in place.
    EXPECT_EQ(sendShortcut(*app, FL_F + 5), 1);
    EXPECT_TRUE(app->rescanning());
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(nodePath(*app->tree, app->currentNode).string(), expected);
    EXPECT_EQ(nodeFiles(*app->tree, app->currentNode), 1u);
    // Typed again as a path of its own, they reach the system calls unchanged too.
    app->showPath(expected);
    app->start(app->typedPath(), false);
    waitForScan(*app);
    EXPECT_EQ(app->tree->root.string(), expected);
    EXPECT_EQ(nodeFiles(*app->tree, 0), 1u);
}

// ---- shortcuts ------------------------------------------------------------------

// The start screen's rows are reached with Tab after the controls, walked
// with the arrows, and opened with Return.
TEST_F(AppTest, StartScreenRowsAreReachedAndOpenedWithTheKeyboard) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", root.c_str(), 1);  // the first row, Home, is this test's folder
    app->show();
    pump();
    // Where a desktop puts the focus when the window opens: its first control.
    if (!Fl::focus()) app->openFolderButton->take_focus();
    int presses = 0;
    while (Fl::focus() != app->map && presses < 40) {
        sendKey(*app, FL_Tab);
        ++presses;
    }
    ASSERT_EQ(Fl::focus(), app->map) << "Tab never reaches the start screen";
    // Tab, Shift+Tab and the arrows stay on the rows; Shift+Tab on the first leaves them.
    sendKey(*app, FL_Down);
    sendKey(*app, FL_Up);
    EXPECT_EQ(Fl::focus(), app->map);
    sendKey(*app, FL_Tab, FL_SHIFT);
    EXPECT_NE(Fl::focus(), app->map);
    sendKey(*app, FL_Tab);
    ASSERT_EQ(Fl::focus(), app->map);
    app->map->redraw();
    screenshotIfAsked("start-row-focused");
    sendKey(*app, FL_Enter);
    EXPECT_TRUE(app->scanning()) << "Return did not open the row";
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree->root, root);
    if (home.empty())
        unsetenv("HOME");
    else
        setenv("HOME", home.c_str(), 1);
}

TEST_F(AppTest, ShortcutsClaimTheirKeysOnly) {
    scanWithMount();
    const NodeId a = childNamed(*app->tree, 0, "a");
    app->showNode(a, true);

    // Backspace goes up unless the path field has the focus.
    Fl::focus(app->pathInput);
    EXPECT_EQ(sendShortcut(*app, FL_BackSpace), 0);
    EXPECT_EQ(app->currentNode, a);
    Fl::focus(app->helpButton);
    EXPECT_EQ(sendShortcut(*app, FL_BackSpace), 1);
    EXPECT_EQ(app->currentNode, 0u);
    // (At the root Backspace scans the folder above: UpAtTheRootScansTheParent...)

    // Alt+Left goes back; Left alone is not ours.
    EXPECT_EQ(sendShortcut(*app, FL_Left), 0);
    EXPECT_EQ(app->currentNode, 0u);
    EXPECT_EQ(sendShortcut(*app, FL_Left, FL_ALT), 1);
    EXPECT_EQ(app->currentNode, a);

    EXPECT_EQ(sendShortcut(*app, FL_F + 1), 1);
    EXPECT_EQ(sendShortcut(*app, 'f', FL_CTRL), 1);
    EXPECT_EQ(sendShortcut(*app, 'f'), 0);
    EXPECT_FALSE(app->scanning());

    // F5 rescans what the path field shows: the folder opened, in place.
    EXPECT_EQ(sendShortcut(*app, FL_F + 5), 1);
    EXPECT_TRUE(app->rescanning());
    EXPECT_EQ(sendShortcut(*app, FL_F + 5), 0);  // left alone during a scan
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(nodePath(*app->tree, app->currentNode).filename(), "a");
    EXPECT_EQ(nodeFiles(*app->tree, app->currentNode), 3u);

    // Another path typed over it is a new scan with that folder as the root.
    app->showPath(root / "b");
    EXPECT_EQ(sendShortcut(*app, FL_F + 5), 1);
    EXPECT_TRUE(app->scanning());
    EXPECT_FALSE(app->rescanning());
    waitForScan(*app);
    EXPECT_EQ(app->tree->root.filename(), "b");
}

// ---- layout ----------------------------------------------------------------------

TEST_F(AppTest, LayoutAtTheDefaultAndTheSmallestSize) {
    struct Case {
        int w, h;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {1120,
         780,
         {{24, 65, 150, 36}, {186, 65, 40, 36}, {232, 65, 40, 36}, {284, 65, 520, 36}, {816, 65, 142, 36},
          {970, 65, 126, 36}, {24, 115, 420, 30}, {930, 115, 166, 30}, {744, 115, 176, 30}, {544, 115, 190, 30},
          {708, 15, 100, 30}, {820, 15, 96, 30},
          {928, 16, 32, 28}, {966, 16, 32, 28}, {1006, 16, 32, 28}, {0, 158, 1120, 584}, {14, 746, 1022, 28},
          {1042, 746, 32, 28}, {1080, 746, 32, 28}}},
        {900,
         640,
         // A short window: the rows above the map move closer and lose a few pixels.
         {{24, 52, 150, 32}, {186, 52, 40, 32}, {232, 52, 40, 32}, {284, 52, 300, 32}, {596, 52, 142, 32},
          {750, 52, 126, 32}, {24, 94, 290, 28}, {710, 94, 166, 28}, {524, 94, 176, 28}, {324, 94, 190, 28},
          {488, 8, 100, 28}, {600, 8, 96, 28},
          {708, 9, 32, 26}, {746, 9, 32, 26}, {786, 9, 32, 26}, {0, 130, 900, 472}, {14, 606, 802, 28},
          {822, 606, 32, 28}, {860, 606, 32, 28}}},
    };
    for (const Case& c : cases) {
        app->resize(0, 0, c.w, c.h);
        const std::vector<Fl_Widget*> widgets = {
            app->openFolderButton, app->backButton,        app->upButton,          app->pathInput,
            app->scanButton,       app->cancelButton,      app->fileSystemsChoice, app->detailChoice,
            app->colourChoice,     app->compareChoice,
            app->analysisButton,   app->helpButton,        app->russianFlagButton, app->englishFlagButton,
            app->settingsButton,   app->map,               app->statusBar,         app->emptyTrashButton,
            app->openTrashButton};
        for (std::size_t i = 0; i < widgets.size(); ++i)
            EXPECT_EQ(rectOf(widgets[i]), c.expected[i]) << c.w << "x" << c.h << " control " << i;
    }
    // Narrower than allowed (a window manager may still try): the widths stop shrinking.
    app->layoutControls(700, 640);
    EXPECT_EQ(app->pathInput->w(), 220);
    EXPECT_EQ(app->fileSystemsChoice->w(), 200);
}

TEST_F(AppTest, ControlsInCreationOrderWithTheirStyles) {
    const std::vector<Fl_Widget*> order = {
        app->openFolderButton, app->backButton,       app->upButton,          app->pathInput,
        app->scanButton,       app->cancelButton,     app->fileSystemsChoice, app->detailChoice,
        app->colourChoice,     app->compareChoice,    app->analysisButton,    app->helpButton,
        app->russianFlagButton, app->englishFlagButton, app->settingsButton,  app->map,
        app->statusBar,        app->emptyTrashButton, app->openTrashButton};
    ASSERT_EQ(app->children(), static_cast<int>(order.size()));
    for (int i = 0; i < app->children(); ++i) {
        EXPECT_EQ(app->child(i), order[i]) << i;
        if (order[i] != app->map && order[i] != app->statusBar) {
            EXPECT_EQ(order[i]->user_data(), app.get()) << i;
        }
    }
    EXPECT_EQ(std::string(app->backButton->label()), "‹");
    EXPECT_EQ(std::string(app->upButton->label()), "↑");
    EXPECT_EQ(std::string(app->openFolderButton->label()), "Open folder");
    EXPECT_EQ(app->pathInput->when() & FL_WHEN_ENTER_KEY_ALWAYS, FL_WHEN_ENTER_KEY_ALWAYS);
    EXPECT_EQ(app->pathInput->box(), FL_BORDER_BOX);
    EXPECT_EQ(app->fileSystemsChoice->box(), FL_BORDER_BOX);
    EXPECT_EQ(app->detailChoice->textsize(), 13);
    EXPECT_EQ(app->pathInput->textsize(), 14);
    EXPECT_EQ(app->detailChoice->size(), 4);  // three modes and the terminator
}

// ---- detail mode and preferences ---------------------------------------------------

TEST_F(AppTest, DetailModeIsStoredAndSavedAtExit) {
    app->settings.rememberDepth = true;
    app->detailChoice->value(2);
    app->changeDetailMode();
    EXPECT_EQ(app->settings.lastDepth, 2);
    EXPECT_EQ(app->settings.defaultDepth, 2);
    EXPECT_EQ(loadSettings().lastDepth, 2);

    app->settings.rememberDepth = false;
    app->detailChoice->value(1);
    app.reset();  // the destructor saves
    const Settings saved = loadSettings();
    EXPECT_EQ(saved.lastDepth, 1);
    EXPECT_EQ(saved.defaultDepth, 2);
    EXPECT_FALSE(saved.rememberDepth);

    // The next window opens in the start-up mode.
    app = std::make_unique<App>(1120, 780, "Dunmere 0.5.14");
    EXPECT_EQ(app->detailChoice->value(), 2);
}

TEST_F(AppTest, ClosingDuringAScanStopsTheWorker) {
    app->start("/", false);
    ASSERT_TRUE(app->scanning());
    app->detailChoice->value(1);
    app.reset();  // sets the stop flag and joins; a hang here would time the test out
    EXPECT_EQ(loadSettings().lastDepth, 1);
}

// ---- file-systems list ----------------------------------------------------------------

TEST(TrashQuestion, NamesTheLargestItemsAndCountsTheRest) {
    const int saved = uiLanguage;
    TrashSummary summary;
    summary.items = 1;
    summary.bytes = 4096;
    summary.largest = {{"notes.txt", 4096}};
    uiLanguage = 1;
    EXPECT_EQ(trashSummaryText(summary), "1 item · 4.00 KiB: notes.txt (4.00 KiB)");
    summary.items = 1005;
    summary.bytes = 5 * 1024 * 1024;
    summary.largest = {{"movie.mkv", 3 * 1024 * 1024}, {"old", 1024 * 1024}, {"a", 8192}};
    EXPECT_EQ(trashSummaryText(summary),
              "1,005 items · 5.00 MiB: movie.mkv (3.00 MiB), old (1.00 MiB), a (8.00 KiB) and 1,002 more");
    uiLanguage = 0;
    summary.complete = false;
    EXPECT_EQ(trashSummaryText(summary).substr(trashSummaryText(summary).rfind(')') + 1), " и ещё 1\u202f002");
    // An empty count names nothing.
    uiLanguage = 1;
    EXPECT_EQ(trashSummaryText(TrashSummary{}), "0 items · 0 B");
    uiLanguage = saved;
}

TEST(FileSystemRows, CutAtFiftyTwoCharactersByLeadBytes) {
    const std::string ascii52(52, 'x');
    EXPECT_EQ(shortenRowText(ascii52), ascii52);
    EXPECT_EQ(shortenRowText(ascii52 + "y"), ascii52 + "…");
    std::string cyrillic;
    for (int i = 0; i < 52; ++i) cyrillic += "ж";
    EXPECT_EQ(shortenRowText(cyrillic), cyrillic);
    EXPECT_EQ(shortenRowText(cyrillic + "ж"), cyrillic + "…");
    std::string mixed = "/mnt/" + std::string(45, 'a') + "€𝄞";  // 3- and 4-byte characters: 52 in all
    EXPECT_EQ(shortenRowText(mixed), mixed);
    EXPECT_EQ(shortenRowText(mixed + "b"), mixed + "…");
    // A stray continuation byte counts as a character of its own.
    const std::string stray = std::string(51, 'a') + "\x80" + "b";
    EXPECT_EQ(shortenRowText(stray), std::string(51, 'a') + "\x80" + "…");
}

TEST_F(AppTest, FileSystemsListShowsRealStorageLiterally) {
    VolumeInfo proc;
    proc.root = "/proc";
    proc.fsType = "proc";
    proc.pseudo = true;
    VolumeInfo shm;
    shm.root = "/dev/shm";
    shm.fsType = "tmpfs";
    shm.source = "tmpfs";
    shm.device = "0:25";
    VolumeInfo disk;
    disk.root = "/";
    disk.fsType = "ext4";
    disk.model = "Disk";
    disk.source = "/dev/sda1";
    disk.device = "8:1";
    VolumeInfo odd;
    odd.root = "/media/R&D/Docs|x_y@home";
    odd.fsType = "vfat";
    odd.source = "/dev/sdb1";
    odd.device = "8:17";
    VolumeInfo longOne;
    longOne.root = "/mnt/" + std::string(60, 'q');
    longOne.fsType = "ext4";
    longOne.source = "/dev/sdc1";
    longOne.device = "8:33";
    app->volumes = {proc, shm, disk, odd, longOne};
    app->rebuildFileSystemsList();

    // Pseudo and memory file systems are left out; "/" comes first.
    ASSERT_EQ(app->fileSystemPaths.size(), 3u);
    EXPECT_EQ(app->fileSystemPaths[0], fs::path("/"));
    EXPECT_EQ(app->fileSystemPaths[1], fs::path(odd.root));
    ASSERT_EQ(app->fileSystemsChoice->size(), 5);  // title, three rows, terminator: no submenus
    const Fl_Menu_Item* items = app->fileSystemsChoice->menu();
    EXPECT_STREQ(items[0].label(), "File systems");
    EXPECT_EQ(app->fileSystemsChoice->value(), 0);
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(items[i].submenu()) << i;
    // A name for the device, not its numbers, and the mount point.
    EXPECT_STREQ(items[1].label(), "Disk · /");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(std::string(items[i].label()).find("8:"), std::string::npos) << i;
    const std::string longRow = items[3].label();
    EXPECT_EQ(longRow.substr(longRow.size() - 3), "…");

    // The row draws as its text: measured the way a menu draws it, it is exactly as wide.
    const std::string oddRow = "sdb1 · /media/R&D/Docs|x_y@home";
    fl_font(app->fileSystemsChoice->textfont(), app->fileSystemsChoice->textsize());
    const char saved = fl_draw_shortcut;
    fl_draw_shortcut = 1;
    int w = 0, h = 0;
    fl_measure(items[2].label(), w, h, 1);
    fl_draw_shortcut = saved;
    EXPECT_NEAR(w, fl_width(oddRow.c_str()), 1.0) << items[2].label();

    // Reselecting by index.
    app->fileSystemsChoice->value(2);
    app->rebuildFileSystemsList();
    EXPECT_EQ(app->fileSystemsChoice->value(), 2);
    app->volumes = {disk};
    app->rebuildFileSystemsList();
    EXPECT_EQ(app->fileSystemsChoice->value(), 0);

    uiLanguage = 0;
    app->rebuildFileSystemsList();
    EXPECT_STREQ(app->fileSystemsChoice->menu()[0].label(), "Файловые системы");
}

TEST_F(AppTest, ChoosingAFileSystemScansItsRoot) {
    VolumeInfo here;
    here.root = root.string();
    here.fsType = "ext4";
    here.source = "/dev/sda9";
    here.device = "8:9";
    app->volumes = {here};
    app->rebuildFileSystemsList();
    app->fileSystemsChoice->value(0);
    app->chooseFileSystem();  // the title starts nothing
    EXPECT_FALSE(app->scanning());

    app->pathHistory = {root / "b"};
    app->fileSystemsChoice->value(1);
    app->fileSystemsChoice->do_callback();
    EXPECT_TRUE(app->scanning());
    // The Back history survives a drive chosen from the list.
    EXPECT_EQ(app->pathHistory, std::vector<fs::path>{root / "b"});
    EXPECT_EQ(text(app->pathInput), root.string());
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree->root, root);
}

// ---- error texts ----------------------------------------------------------------------

TEST(FailureText, OldSentencesKeepTheirWordsInBothLanguages) {
    struct Case {
        Failure failure;
        std::string english, russian;
    };
    Failure damaged(FailureKind::ScanFileDamaged, FileProblem::Expected);
    damaged.path = "/x/scan.json";
    damaged.offset = 1042;
    damaged.part = FilePart::CommaOrBracket;
    const Case cases[] = {
        {Failure(FailureKind::OpenFolder, "/x/папка"), "Could not open folder: /x/папка",
         "Не удалось открыть папку: /x/папка"},
        {Failure(FailureKind::AccessDenied, "/root", EACCES), "Cannot access folder: /root", "Нет доступа к папке: /root"},
        {Failure(FailureKind::MountTableUnreadable),
         "Could not read /proc/self/mountinfo; file-system boundaries are unknown.",
         "Не удалось прочитать /proc/self/mountinfo; границы файловых систем неизвестны."},
        {Failure(FailureKind::DeviceUnknown, "/x"), "Could not determine the folder device.",
         "Не удалось определить устройство папки."},
        {failureWith(FailureKind::ScanError, "", "filesystem error: Invalid or incomplete multibyte"),
         "Scan error: filesystem error: Invalid or incomplete multibyte",
         "Ошибка сканирования: filesystem error: Invalid or incomplete multibyte"},
        {Failure(FailureKind::FolderNotFound, "/x"), "Folder not found: /x", "Папка не найдена: /x"},
        {Failure(FailureKind::NotAFolder, "/x/f"), "Not a folder: /x/f", "Это не папка: /x/f"},
        {Failure(FailureKind::TooManyEntries), "Too many entries: more than 4,294,967,295.",
         "Слишком много объектов: больше 4\u202f294\u202f967\u202f295."},
        {Failure(FailureKind::JobFailed), "Scan failed", "Сканирование не удалось"},
        {Failure(FailureKind::OutOfMemory), "Scan error: not enough memory", "Ошибка сканирования: недостаточно памяти"},
        {Failure(FailureKind::FolderChanged, "/x/y"), "The folder changed since the scan: /x/y",
         "Папка изменилась после сканирования: /x/y"},
        {damaged, "/x/scan.json: byte 1042: expected ',' or ']'", "/x/scan.json: байт 1042: ожидалось: «,» или «]»"},
        {Failure(FailureKind::ScanFileUnreadable, "/x/a.json", ENOENT), "/x/a.json: No such file or directory",
         "/x/a.json: нет такого файла или папки"},
        {Failure(), "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText(c.failure, 1), c.english);
        EXPECT_EQ(failureText(c.failure, 0), c.russian);
    }
}

TEST(FailureText, HistoryAndIndexFailuresAreWordedWhereShown) {
    struct Case {
        Failure failure;
        std::string english, russian;
    };
    Failure badLine(FailureKind::HistoryRepaired, HistoryProblem::IndexBadEntry);
    badLine.figure = 3;
    Failure skipped(FailureKind::HistoryRepaired, HistoryProblem::ScanDamaged);
    skipped.path = "scan-x.json.zst";
    skipped.offset = 12;
    skipped.problem = FileProblem::EndsEarly;
    Failure link(FailureKind::HistoryUnusable, HistoryProblem::LinkInPlace);
    link.path = "/h";
    Failure outside(FailureKind::IndexUnreadable, "/idx/a");
    outside.index = IndexFault{IndexReason::NotIndexFolder};
    Failure noDatabase(FailureKind::NotAnIndex, "/x");
    noDatabase.index = IndexFault{IndexReason::DatabaseMissing, ENOENT};
    const Case cases[] = {
        {Failure(FailureKind::HistoryNotKept, HistoryProblem::Unfinished), "only a finished scan is kept",
         "сохраняется только завершённое сканирование"},
        {Failure(FailureKind::HistoryNotKept, HistoryProblem::WriteFailed, ENOSPC),
         "write failed: No space left on device", "ошибка записи: на устройстве не осталось места"},
        {link, "/h: a link or a file stands where the folder should be; it was left alone",
         "/h: на месте папки — ссылка или файл; всё оставлено как есть"},
        {badLine, "index line 3: not a valid entry; it is made again from the kept scans",
         "строка 3 индекса: недопустимая запись; он создаётся заново из сохранённых сканирований"},
        {skipped, "scan-x.json.zst: skipped, byte 12: the file ends early",
         "scan-x.json.zst: пропущено, байт 12: файл обрывается"},
        {outside, "/idx/a: not a folder of the index", "/idx/a: это не папка индекса"},
        {noDatabase, "/x: not a GUFI index: db.db cannot be opened: No such file or directory",
         "/x: это не индекс GUFI: db.db не открывается: нет такого файла или папки"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText(c.failure, 1), c.english);
        EXPECT_EQ(failureText(c.failure, 0), c.russian);
    }
}

TEST(FailureText, EveryKindProblemAndPartHasWordsInBothLanguages) {
    for (int k = static_cast<int>(FailureKind::Ok) + 1; k <= static_cast<int>(LastFailureKind); ++k) {
        const Failure failure(static_cast<FailureKind>(k));
        SCOPED_TRACE(failure);
        const std::string english = failureText(failure, 1), russian = failureText(failure, 0);
        EXPECT_FALSE(english.empty());
        EXPECT_FALSE(russian.empty());
    }
    for (int p = static_cast<int>(FileProblem::NoProblem) + 1; p <= static_cast<int>(LastFileProblem); ++p) {
        for (int part = static_cast<int>(FilePart::NoPart); part <= static_cast<int>(LastFilePart); ++part) {
            Failure failure(FailureKind::ScanFileDamaged, static_cast<FileProblem>(p));
            failure.part = static_cast<FilePart>(part);
            SCOPED_TRACE(failure);
            const std::string english = failureText(failure, 1), russian = failureText(failure, 0);
            // "byte 0: " and then the problem's own words, which differ between the languages.
            EXPECT_GT(english.size(), std::string("byte 0: ").size());
            EXPECT_NE(english, russian);
        }
    }
    for (int h = static_cast<int>(HistoryProblem::NoProblem); h <= static_cast<int>(LastHistoryProblem); ++h) {
        for (const FailureKind kind : {FailureKind::HistoryUnusable, FailureKind::HistoryNotKept, FailureKind::HistoryRepaired}) {
            const Failure failure(kind, static_cast<HistoryProblem>(h));
            SCOPED_TRACE(failure);
            const std::string english = failureText(failure, 1), russian = failureText(failure, 0);
            EXPECT_FALSE(english.empty());
            EXPECT_NE(english, russian);
        }
    }
}

TEST_F(AppTest, AFailedJobSaysWhyInTheLanguageOfTheWindow) {
    struct Case {
        BackgroundJob::Work work;
        const char* russian;
        const char* english;
    };
    const Case cases[] = {
        {[](ScanProgress&) -> JobResult { throw std::bad_alloc(); }, "Ошибка сканирования: недостаточно памяти",
         "Scan error: not enough memory"},
        {[](ScanProgress&) { return JobResult{}; }, "Сканирование не удалось", "Scan failed"},
    };
    for (const Case& c : cases) {
        uiLanguage = 0;
        ASSERT_TRUE(app->startJob(JobKind::Scan, "", c.work));
        waitForScan(*app);
        EXPECT_FALSE(app->tree);
        EXPECT_EQ(app->statusText, c.russian);
        // The reason is kept as a value: a change of language words it anew.
        uiLanguage = 1;
        app->updateStatus();
        EXPECT_EQ(app->statusText, c.english);
    }
}

// ---- the shown window -------------------------------------------------------------------

// ---- work that would hold the window: switch and save of a large tree -----------

// Children of every folder are in the order of the measure the tree shows
// (mount points of other volumes first, then the largest first).
bool sortedForItsMeasure(const Tree& tree) {
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        if (!isFolder(tree, id)) continue;
        std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
        bool mounts = true;
        for (NodeId c : nodeChildren(tree, id)) {
            const bool mount = NodeView(tree, c).mountVolume() != NoVolume;
            if (mount && !mounts) return false;
            if (mounts && !mount) last = std::numeric_limits<std::uint64_t>::max();
            mounts = mount;
            if (nodeSize(tree, c) > last) return false;
            last = nodeSize(tree, c);
        }
    }
    return true;
}

// What a job that reads the tree on display must refuse while it runs:
// anything that would change or free that tree.
void expectTreeLockedWhileItRuns(App& app, const Tree* shown) {
    EXPECT_EQ(app.tree.get(), shown);
    EXPECT_TRUE(contextMenuItems(app, childNamed(*shown, 0, "b")).empty()) << "no Trash, no rescan";
    app.rescanFolder(childNamed(*shown, 0, "b"));
    app.start(app.tree->root, false);
    EXPECT_FALSE(app.saveScanTo(app.tree->root / ".." / "never.json"));
    EXPECT_EQ(app.tree.get(), shown);
    EXPECT_FALSE(app.rescanning());
    // The map keeps drawing the tree as it is, with no folder marked as walked again.
    EXPECT_FALSE(app.mapScanning());
    EXPECT_EQ(app.mapRescanning(), NoNode);
    EXPECT_FALSE(app.cancelButton->active()) << "it ends on its own";
    EXPECT_TRUE(app.analysisButton->active());
}

TEST_F(AppTest, LargeTreeSwitchesItsMeasureOnTheWorkerWhileTheMapStays) {
    scanWithMount();
    app->backgroundFrom = 0;  // every tree counts as large
    const Tree* shown = app->tree.get();
    const NodeId a = childNamed(*shown, 0, "a");
    ASSERT_EQ(shown->sizeMode, SizeMode::Disk);

    app->settings.sizeMode = 1;
    app->applySizeMode();
    ASSERT_TRUE(app->switchingMeasure());
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Disk) << "the tree on display is not touched";
    EXPECT_EQ(app->statusText.rfind("Switching the size shown…   ", 0), 0u) << app->statusText;
    expectTreeLockedWhileItRuns(*app, shown);
    // The map stays usable: folders open, the place survives the switch.
    app->showNode(a, true);
    EXPECT_EQ(app->currentNode, a);
    // No second switch: asked again, it waits for the first one's end.
    app->applySizeMode();
    EXPECT_TRUE(app->switchingMeasure());

    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree.get(), shown) << "switched in place with the order the worker sorted: never a second tree";
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Apparent);
    EXPECT_TRUE(sortedForItsMeasure(*app->tree));
    EXPECT_EQ(app->currentNode, a);
    EXPECT_EQ(app->nodeHistory, std::vector<NodeId>{0});
    EXPECT_EQ(nodeFiles(*app->tree, 0), 5u);  // root/mnt is a volume of its own
    EXPECT_EQ(app->statusText.rfind("Ready", 0), 0u) << app->statusText;
    EXPECT_TRUE(app->cancelButton->active() == 0);

    // Switched back while the switch runs: the tree ends in the measure asked last.
    app->settings.sizeMode = 0;
    app->applySizeMode();
    ASSERT_TRUE(app->switchingMeasure());
    app->settings.sizeMode = 1;
    app->applySizeMode();
    waitForScan(*app);
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Apparent);
    EXPECT_TRUE(sortedForItsMeasure(*app->tree));
}

TEST_F(AppTest, LargeTreeIsSavedOnTheWorkerWhileTheMapStaysUsable) {
    scanWithMount();
    app->backgroundFrom = 0;
    const Tree* shown = app->tree.get();
    const fs::path file = root / ".." / (root.filename().string() + "-saved.json");
    mountTables.push_back(file);  // removed with the test's other files

    ASSERT_TRUE(app->saveScanTo(file));
    ASSERT_TRUE(app->savingScan());
    EXPECT_EQ(app->statusText.rfind("Saving the scan…   ", 0), 0u) << app->statusText;
    EXPECT_NE(app->statusText.find(file.string()), std::string::npos) << app->statusText;
    expectTreeLockedWhileItRuns(*app, shown);
    app->showNode(childNamed(*shown, 0, "a"), true);
    EXPECT_TRUE(app->backButton->active());
    // A measure asked for meanwhile follows the save (the tree is not changed under the writer).
    app->settings.sizeMode = 1;
    app->applySizeMode();
    EXPECT_TRUE(app->savingScan());
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Disk);

    waitForScan(*app);
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Apparent);
    ScanFileResult back = readScanFile(file);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(nodeFiles(back.tree, 0), 5u);
    EXPECT_EQ(back.tree.root, app->tree->root);

    // A save that fails says so in the dialog and the status line, with the file's name.
    const fs::path nowhere = root / "no such folder" / "scan.json";
    ModalScript failure(pressPrimary());
    // Started on the worker, or refused at once when the place is known to be wrong.
    if (app->saveScanTo(nowhere)) waitForScan(*app);
    EXPECT_EQ(failure.dialogs(), 1u);
    EXPECT_EQ(failure.last().title, "Could not save the scan");
    EXPECT_EQ(failure.last().message.rfind(nowhere.string() + ": ", 0), 0u) << failure.last().message;
    EXPECT_EQ(app->statusText, "Could not save the scan: " + failure.last().message);
    EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(AppTest, ShownWindowDrawsAndScansWithTheTimer) {
    app->show();
    app->start(root, false);
    waitForScan(*app);
    ASSERT_TRUE(app->tree);
    app->showNode(childNamed(*app->tree, 0, "a"), true);
    app->redraw();
    for (int i = 0; i < 3; ++i) Fl::wait(0.05);
    app->resize(app->x(), app->y(), 900, 640);
    for (int i = 0; i < 3; ++i) Fl::wait(0.05);
    EXPECT_TRUE(app->shown());
    app->hide();
}

}  // namespace
