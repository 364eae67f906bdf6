// The side windows of the main window: analysis (largest files, search, folders
// with errors), settings with live application, help, and the switch of the
// size measure.
// gtest comes before the X11 headers, whose macros (None, Bool) collide with it.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <stdlib.h>

#include <chrono>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/analysis_window.h"
#include "app/app.h"
#include "app/help_window.h"
#include "platform/settings.h"
#include "app/settings_window.h"
#include "build_config.h"
#include "map/map.h"
#include "map/map_details.h"
#include "widgets/palette.h"
#include "widgets/widgets.h"
#include "platform/volume_text.h"
#include "text/texts.h"
#include "ui/ui_support.h"
#include "scan/tree_build.h"

namespace fs = std::filesystem;
using namespace dunmere;
using namespace dunmere::uitest;

namespace {

std::string windowVariant(Fl_Window* window) {
    Atom property = XInternAtom(fl_display, "_GTK_THEME_VARIANT", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(fl_display, fl_xid(window), property, 0, 64, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        value.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return value;
}

// A tree built in memory: node 0 "/data" with the given children.
struct TreeBuilder {
    Tree tree;
    TreeBuilder() {
        tree.root = "/data";
        addNode(tree, NoNode, {.name = "/data", .isDir = true});
    }
    NodeId add(NodeId parent, const std::string& name, bool dir, std::uint64_t disk = 0, std::uint64_t apparent = 0,
               NewNode extra = {}) {
        return addNode(tree, parent, name, dir, disk, apparent, extra);
    }
    std::unique_ptr<Tree> finish() {
        finalizeTree(tree);
        return std::make_unique<Tree>(std::move(tree));
    }
};

// prefix + i (appending keeps GCC 12's -Wrestrict false alarm on "literal" + string away).
std::string numbered(const char* prefix, int i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

std::string line(Fl_Hold_Browser* list, int k) { return list->text(k) ? list->text(k) : ""; }

class SideWindows : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove(settingsFile(), ec);
        applyTheme(false);
        uiLanguage = 1;
        app = std::make_unique<App>(1120, 780, "Dunmere test");
        app->applyLanguage(1);
    }
    void TearDown() override {
        app.reset();
        std::error_code ec;
        fs::remove(settingsFile(), ec);
        if (!folder.empty()) fs::remove_all(folder, ec);
        uiLanguage = 1;
        applyTheme(false);
    }

    // Puts a finished tree on display the way the tick does.
    void install(std::unique_ptr<Tree> tree) {
        app->tree = std::move(tree);
        app->currentNode = 0;
        app->nodeHistory.clear();
        app->updateStatus();
        app->updateControls();
    }

    // /data: docs/ (report.txt 300, Report-old.TXT 100), big.iso 1000, broken/ (read error), small.txt 5.
    void installSample() {
        TreeBuilder b;
        docs = b.add(0, "docs", true);
        report = b.add(docs, "report.txt", false, 300, 290);
        b.add(docs, "Report-old.TXT", false, 100, 400);
        big = b.add(0, "big.iso", false, 1000, 10);
        broken = b.add(0, "broken", true, 0, 0, {.readError = true});
        b.add(0, "small.txt", false, 5, 5);
        b.tree.errors = 1;
        install(b.finish());
    }

    AnalysisWindow& analysis() { return *app->analysisWindow; }

    std::unique_ptr<App> app;
    fs::path folder;
    NodeId docs = NoNode, report = NoNode, big = NoNode, broken = NoNode;
};

// ---- analysis window ----------------------------------------------------------

TEST_F(SideWindows, AnalysisBeforeAnyScanAsksForOne) {
    Fl::e_keysym = 'f';
    Fl::e_state = FL_CTRL;
    EXPECT_EQ(app->handle(FL_SHORTCUT), 1);
    Fl::e_keysym = 0;
    Fl::e_state = 0;
    ASSERT_TRUE(app->analysisWindow);
    EXPECT_TRUE(analysis().shown());
    EXPECT_STREQ(analysis().label(), "Analysis - Dunmere");
    EXPECT_STREQ(analysis().statusBox->label(), "Scan a folder or drive first.");
    EXPECT_FALSE(analysis().showButton->active());
    EXPECT_EQ(analysis().resultList->size(), 0);
    EXPECT_FALSE(app->analysisButton->active());
    ASSERT_EQ(analysis().modeChoice->size(), 7);  // six modes and the terminator
    EXPECT_STREQ(analysis().modeChoice->text(0), "Largest files");
    EXPECT_STREQ(analysis().modeChoice->text(1), "Search by name");
    EXPECT_STREQ(analysis().modeChoice->text(2), "Folders with errors");
    EXPECT_STREQ(analysis().modeChoice->text(3), "File types");
    EXPECT_STREQ(analysis().modeChoice->text(4), "Grew the most");
    EXPECT_STREQ(analysis().modeChoice->text(5), "Removed or shrank");
    EXPECT_EQ(analysis().w(), 860);
    EXPECT_EQ(analysis().h(), 620);
    EXPECT_EQ(windowVariant(&analysis()), "light");
}

// Closing the main window ends the program: no side window is left to keep
// the event loop, the process and its tree alive.
TEST_F(SideWindows, ClosingTheMainWindowClosesEverySideWindow) {
    installSample();
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Ctrl+Q" : "close box");
        app->show();
        app->showAnalysis();
        app->showHelp();
        app->showSettings();
        pump();
        ASSERT_TRUE(app->analysisWindow->shown() && app->helpWindow->shown() && app->settingsWindow->shown());
        if (byKey) {
            Fl::e_keysym = 'q';
            Fl::e_state = FL_CTRL;
            EXPECT_EQ(app->handle(FL_SHORTCUT), 1);
            Fl::e_keysym = 0;
            Fl::e_state = 0;
        } else {
            app->do_callback();
        }
        pump();
        EXPECT_FALSE(app->shown());
        EXPECT_FALSE(app->analysisWindow->shown());
        EXPECT_FALSE(app->helpWindow->shown());
        EXPECT_FALSE(app->settingsWindow->shown());
        EXPECT_EQ(Fl::first_window(), nullptr) << "Fl::run would go on";
    }
}

TEST_F(SideWindows, LargestFilesAndSearchLines) {
    installSample();
    app->showAnalysis();
    AnalysisWindow& w = analysis();
    ASSERT_EQ(w.results, (std::vector<NodeId>{big, report, report + 1, big + 2}));
    EXPECT_EQ(line(w.resultList, 1), formatSize(1000, 1) + "\t/data/big.iso");
    EXPECT_EQ(line(w.resultList, 2), formatSize(300, 1) + "\t/data/docs/report.txt");
    EXPECT_STREQ(w.statusBox->label(),
                 "Showing 4 largest files in the snapshot. Double-click to reveal the location.");
    EXPECT_FALSE(w.searchInput->active());
    EXPECT_TRUE(w.showButton->active());

    w.setMode(AnalysisMode::Search);
    w.refresh();
    EXPECT_TRUE(w.searchInput->active());
    EXPECT_TRUE(w.results.empty());
    EXPECT_STREQ(w.statusBox->label(), "Enter part of a file or folder name.");
    EXPECT_FALSE(w.showButton->active());

    w.searchInput->value("REPORT");
    w.refresh();
    ASSERT_EQ(w.results, (std::vector<NodeId>{report, report + 1}));
    EXPECT_STREQ(w.statusBox->label(), "Found: 2");

    w.searchInput->value("doc");
    w.refresh();
    ASSERT_EQ(w.results.size(), 1u);
    EXPECT_EQ(line(w.resultList, 1), formatSize(400, 1) + "\t[folder] /data/docs");

    // The search box's callback runs on every edit.
    EXPECT_EQ(w.searchInput->when() & FL_WHEN_CHANGED, FL_WHEN_CHANGED);
}

TEST_F(SideWindows, FileTypesTableAndTheLargestFilesOfARow) {
    installSample();
    app->showAnalysis();
    AnalysisWindow& w = analysis();
    w.setMode(AnalysisMode::FileTypes);
    w.refresh();
    // Shown measure 2290 bytes in the root (2 + folders' own 0): Code (text) 405, Archives (iso) 1000.
    const std::uint64_t whole = nodeSize(*app->tree, 0);
    ASSERT_EQ(w.resultList->size(), 5);
    // Every column is headed, the measure shown first.
    EXPECT_EQ(line(w.resultList, 1), "@uOn disk\t@uApparent size\t@uFiles\t@uShare\t@uType");
    EXPECT_EQ(line(w.resultList, 2), "@b" + formatSize(1000, 1) + "\t@b" + formatSize(10, 1) + "\t@b1 file\t@b" +
                                         shareText(1000, whole) + "\t@bArchives and disk images");
    EXPECT_EQ(line(w.resultList, 3), formatSize(1000, 1) + "\t" + formatSize(10, 1) + "\t1 file\t" +
                                         shareText(1000, whole) + "\t      .iso");
    EXPECT_EQ(line(w.resultList, 4).substr(0, 2), "@b");
    EXPECT_NE(line(w.resultList, 4).find("Source code and text"), std::string::npos);
    EXPECT_NE(line(w.resultList, 5).find("3 files"), std::string::npos);  // .txt, either case
    screenshotIfAsked("file-types-table");
    // The headings open nothing.
    w.openTypeLine(1);
    EXPECT_FALSE(w.drill);
    EXPECT_FALSE(w.showButton->active());
    EXPECT_EQ(w.resultList->format_char(), '@');

    // The .txt row lists its files, largest first, after a line back to the table.
    w.openTypeLine(5);
    ASSERT_EQ(w.results, (std::vector<NodeId>{report, report + 1, big + 2}));
    EXPECT_EQ(w.resultList->size(), 4);
    EXPECT_EQ(line(w.resultList, 1), "‹ File types");
    EXPECT_EQ(line(w.resultList, 2), formatSize(300, 1) + "\t/data/docs/report.txt");
    EXPECT_EQ(w.resultList->format_char(), 0);
    EXPECT_TRUE(w.showButton->active());
    EXPECT_NE(std::string(w.statusBox->label()).find("Source code and text · .txt"), std::string::npos);
    w.openTypeLine(1);
    EXPECT_EQ(w.resultList->size(), 5);
    EXPECT_FALSE(w.drill);

    // A row's file goes to the map: line 2 of the list of .iso files.
    w.openTypeLine(3);
    ASSERT_EQ(w.results, (std::vector<NodeId>{big}));
    w.openTypeLine(2);
    EXPECT_EQ(app->map->selectedNode(), big);
}

TEST_F(SideWindows, SearchCountsEveryMatchAndListsTheLargest500) {
    TreeBuilder b;
    for (int i = 0; i < 620; ++i) b.add(0, numbered("match-", i), false, 10 + std::uint64_t(i));
    install(b.finish());
    for (int language : {1, 0}) {
        app->applyLanguage(language);
        app->showAnalysis();
        analysis().setMode(AnalysisMode::Search);
        analysis().searchInput->value("MATCH");
        analysis().refresh();
        EXPECT_EQ(analysis().results.size(), 500u);
        EXPECT_EQ(analysis().resultList->size(), 500);
        // The count is every match; the list is the largest 500, largest first.
        EXPECT_STREQ(analysis().statusBox->label(),
                     language == 1 ? "Found: 620 · 500 largest shown" : "Найдено: 620 · показаны 500 крупнейших");
        const Tree& shown = *app->tree;
        for (std::size_t i = 1; i < analysis().results.size(); ++i)
            EXPECT_GE(nodeSize(shown, analysis().results[i - 1]), nodeSize(shown, analysis().results[i]));
        EXPECT_EQ(nodeSize(shown, analysis().results.back()), 10u + 120u);
    }
}

// The search keeps an index of the folded names per tree: a new tree, even one
// that reuses the old one's memory, must never be searched with the old names.
TEST_F(SideWindows, SearchFollowsANewTreeAtTheSameAddress) {
    installSample();
    app->showAnalysis();
    analysis().setMode(AnalysisMode::Search);
    analysis().searchInput->value("report");
    analysis().refresh();
    ASSERT_EQ(analysis().results.size(), 2u);

    TreeBuilder b;
    const NodeId only = b.add(0, "quarterly-REPORT.pdf", false, 7);
    b.add(0, "notes.txt", false, 3);
    Tree* same = app->tree.get();
    *same = std::move(*b.finish());  // same object, new contents and serial
    app->currentNode = 0;
    analysis().refresh();
    EXPECT_EQ(analysis().results, std::vector<NodeId>{only});
}

// A large tree's names are folded on a thread: opening the window starts it,
// a search asked before it is done says so and runs once it is, and an index
// is never used for another tree.
TEST_F(SideWindows, SearchIndexOfALargeTreeIsFoldedOnAThread) {
    app->backgroundFrom = 0;  // every tree counts as large
    installSample();
    app->showAnalysis();
    analysis().setMode(AnalysisMode::Search);
    analysis().searchInput->value("report");
    analysis().refresh();
    // Taken over only by the tick, so the first search always finds it on its way.
    EXPECT_TRUE(analysis().indexing());
    EXPECT_TRUE(analysis().results.empty());
    EXPECT_STREQ(analysis().statusBox->label(), "Indexing the names… the search runs in a moment.");
    const auto waitForIndex = [this] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (analysis().indexing() && std::chrono::steady_clock::now() < giveUp) Fl::wait(0.05);
        ASSERT_FALSE(analysis().indexing());
    };
    waitForIndex();
    EXPECT_EQ(analysis().results, (std::vector<NodeId>{report, report + 1}));
    EXPECT_STREQ(analysis().statusBox->label(), "Found: 2");
    // Every later keystroke uses the index at once.
    analysis().searchInput->value("big");
    analysis().refresh();
    EXPECT_FALSE(analysis().indexing());
    EXPECT_EQ(analysis().results, std::vector<NodeId>{big});

    // A new tree in the same object: the old names are never searched.
    TreeBuilder b;
    const NodeId only = b.add(0, "quarterly-REPORT.pdf", false, 7);
    analysis().stopIndexing();  // the App's own replacements do this; the test replaces by hand
    *app->tree = std::move(*b.finish());
    analysis().searchInput->value("report");
    analysis().refresh();
    EXPECT_TRUE(analysis().indexing());
    EXPECT_TRUE(analysis().results.empty());
    waitForIndex();
    EXPECT_EQ(analysis().results, std::vector<NodeId>{only});

    // The measure switched on the worker keeps the ids and names: the index stays.
    app->settings.sizeMode = 1;
    app->applySizeMode();
    ASSERT_TRUE(app->switchingMeasure());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->scanning() && std::chrono::steady_clock::now() < giveUp) Fl::wait(0.05);
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Apparent);
    EXPECT_FALSE(analysis().indexing());
    EXPECT_EQ(analysis().results, std::vector<NodeId>{only});
    analysis().hide();
}

TEST_F(SideWindows, LinesShowHostileNamesOnOneDrawableLine) {
    TreeBuilder b;
    b.add(0, std::string("bad\xff") + "\tname\nnext", false, 7);
    b.add(0, "@C1 at-sign", false, 6);
    install(b.finish());
    app->showAnalysis();
    const std::string bad = line(analysis().resultList, 1);
    EXPECT_EQ(bad, formatSize(7, 1) + "\t/data/bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBDnext");
    EXPECT_EQ(line(analysis().resultList, 2), formatSize(6, 1) + "\t/data/@C1 at-sign");
    EXPECT_EQ(analysis().resultList->format_char(), 0);  // '@' starts no formatting code
}

TEST_F(SideWindows, DoubleClickOnAFileOpensItsFolderHighlightedAndHides) {
    installSample();
    app->showAnalysis();
    pump();
    // The second line is docs/report.txt.
    analysis().showOnMap(2);
    EXPECT_FALSE(analysis().shown());
    EXPECT_EQ(app->currentNode, docs);
    EXPECT_EQ(app->nodeHistory, (std::vector<NodeId>{0}));
    EXPECT_EQ(app->map->view().hover.node, report);
    EXPECT_EQ(app->map->view().listOffset, 0);
    EXPECT_EQ(std::string(app->pathInput->value()), "/data/docs");
    EXPECT_TRUE(app->upButton->active());

    // A folder goes through showNode; without a chosen line nothing happens.
    app->showAnalysis();
    analysis().setMode(AnalysisMode::ErrorFolders);
    analysis().refresh();
    analysis().showOnMap(1);
    EXPECT_EQ(app->currentNode, broken);
    EXPECT_FALSE(analysis().shown());
    app->showAnalysis();
    for (int none : {0, 99}) analysis().showOnMap(none);
    EXPECT_EQ(app->currentNode, broken);
    EXPECT_TRUE(analysis().shown());
    analysis().hide();
    app->hide();
}

TEST_F(SideWindows, FileRowIsScrolledIntoViewTwoRowsDown) {
    TreeBuilder b;
    const NodeId dir = b.add(0, "many", true);
    std::vector<NodeId> files;
    for (int i = 0; i < 30; ++i) files.push_back(b.add(dir, numbered("f", i), false, 1000 - i));
    install(b.finish());
    app->revealNode(files[20]);  // the 21st largest: row index 20
    EXPECT_EQ(app->currentNode, dir);
    EXPECT_EQ(app->map->view().hover.node, files[20]);
    EXPECT_EQ(app->map->view().listOffset, 18);
    app->revealNode(files[1]);  // same folder: no history entry, offset at least 0
    EXPECT_EQ(app->nodeHistory.size(), 1u);
    EXPECT_EQ(app->map->view().listOffset, 0);
}

TEST_F(SideWindows, ErrorCountInTheStatusLineOpensTheErrorFolders) {
    installSample();
    const App::Area area = app->statusErrorsArea();
    ASSERT_GT(area.w, 0);
    EXPECT_NE(app->statusText.find("1 error   "), std::string::npos);
    EXPECT_STREQ(app->statusBar->tooltip(), uiText(101));

    // A click beside the count does nothing; a click on it opens the third list.
    Fl::e_x = area.x - 20;
    Fl::e_y = area.y + area.h / 2;
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    app->handle(FL_PUSH);
    EXPECT_FALSE(app->analysisWindow);
    Fl::e_x = area.x + area.w / 2;
    EXPECT_EQ(app->handle(FL_PUSH), 1);
    Fl::e_keysym = 0;
    ASSERT_TRUE(app->analysisWindow);
    EXPECT_EQ(analysis().mode(), AnalysisMode::ErrorFolders);
    EXPECT_EQ(analysis().results, (std::vector<NodeId>{broken}));
    EXPECT_EQ(line(analysis().resultList, 1), formatSize(0, 1) + "\t/data/broken");
    EXPECT_STREQ(analysis().statusBox->label(), "Folders that could not be read, fully or in part: 1");
    EXPECT_FALSE(analysis().searchInput->active());

    // Without errors there is nothing to click.
    TreeBuilder clean;
    clean.add(0, "ok.txt", false, 1);
    install(clean.finish());
    EXPECT_EQ(app->statusErrorsArea().w, 0);
    EXPECT_EQ(app->statusBar->tooltip(), nullptr);
    analysis().refresh();
    EXPECT_STREQ(analysis().statusBox->label(), "Every folder was read completely.");
}

TEST_F(SideWindows, ErrorListIsCappedAtFiveHundred) {
    TreeBuilder b;
    for (int i = 0; i < 700; ++i) {
        b.add(0, numbered("d", i), true, 0, 0, {.readError = i % 2 == 0});
    }
    const auto tree = b.finish();
    const std::vector<NodeId> ids = errorFolders(*tree, ErrorFoldersLimit);
    ASSERT_EQ(ids.size(), 350u);
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(ids[1], 3u);
    EXPECT_EQ(errorFolders(*tree, 10).size(), 10u);
    EXPECT_TRUE(errorFolders(*tree, 0).empty());
}

TEST_F(SideWindows, AShownAnalysisWindowFollowsScans) {
    folder = makeTempDir("scan");
    std::ofstream(folder / "one.bin") << std::string(5000, 'x');
    std::ofstream(folder / "two.bin") << std::string(9000, 'x');
    app->showAnalysis();
    EXPECT_STREQ(analysis().statusBox->label(), "Scan a folder or drive first.");
    app->start(folder, false);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->scanning() && std::chrono::steady_clock::now() < giveUp) Fl::wait(0.05);
    ASSERT_TRUE(app->tree);
    ASSERT_EQ(analysis().results.size(), 2u);
    EXPECT_EQ(nodeName(*app->tree, analysis().results[0]), "two.bin");

    // A new scan removes the tree: the open list must not keep naming its nodes.
    app->start(folder, false);
    EXPECT_TRUE(analysis().results.empty());
    EXPECT_STREQ(analysis().statusBox->label(), "Scan a folder or drive first.");
    while (app->scanning() && std::chrono::steady_clock::now() < giveUp) Fl::wait(0.05);
    EXPECT_EQ(analysis().results.size(), 2u);
}

// ---- settings window ----------------------------------------------------------

TEST_F(SideWindows, SettingsOpenWithTheStoredValuesAndClosingChangesNothing) {
    app->settings.mapTransparency = 60;
    app->settings.livePreview = false;
    app->showSettings();
    ASSERT_TRUE(app->settingsWindow);
    SettingsWindow& w = *app->settingsWindow;
    EXPECT_STREQ(w.label(), "Settings - Dunmere");
    EXPECT_EQ(w.transparencySlider->value(), 60);
    EXPECT_EQ(w.previewCheck->value(), 0);
    EXPECT_EQ(w.sizeChoice->value(), 0);
    EXPECT_STREQ(w.sizeChoice->label(), "Size shown");
    EXPECT_STREQ(w.sizeChoice->text(0), "On disk");
    EXPECT_STREQ(w.sizeChoice->text(1), "Apparent size");
    EXPECT_EQ(w.transparencySlider->step(), 5);
    EXPECT_EQ(w.transparencySlider->round(37), 35);
    EXPECT_EQ(w.transparencySlider->round(38), 40);
    EXPECT_EQ(w.transparencySlider->minimum(), 0);
    EXPECT_EQ(w.transparencySlider->maximum(), 100);

    // Escape, then the close button: both only hide.
    for (int way = 0; way < 2; ++way) {
        w.themeChoice->value(2);
        w.languageChoice->value(1);
        w.transparencySlider->value(5);
        if (way == 0) {
            // An Escape nobody claims closes the window through its callback.
            Fl::e_keysym = FL_Escape;
            Fl::handle(FL_SHORTCUT, &w);
            Fl::e_keysym = 0;
        } else {
            w.do_callback();
        }
        EXPECT_FALSE(w.shown());
        EXPECT_EQ(app->settings.themeMode, 0);
        EXPECT_EQ(app->settings.mapTransparency, 60);
        EXPECT_FALSE(palette.darkTheme);
        EXPECT_EQ(uiLanguage, 1);
        app->showSettings();
        EXPECT_EQ(w.transparencySlider->value(), 60);
        EXPECT_EQ(w.themeChoice->value(), 0);
    }
    w.hide();
}

// A scale variable out of range is taken to the nearest step, and the
// note under the settings says so in either language.
TEST_F(SideWindows, AnOutOfRangeScaleVariableIsNotedInTheSettings) {
    setenv("DUNMERE_SCALE", "40", 1);
    app->show();
    for (const int language : {1, 0}) {
        app->applyLanguage(language);
        app->showSettings();
        pump();
        const std::string note = app->settingsWindow->noteBox->label();
        EXPECT_NE(note.find("DUNMERE_SCALE=40"), std::string::npos) << note;
        EXPECT_NE(note.find(" 100\u00a0%."), std::string::npos) << note;
        screenshotIfAsked(language == 1 ? "settings-scale-note-en" : "settings-scale-note-ru");
        app->settingsWindow->hide();
    }
    setenv("DUNMERE_SCALE", "1", 1);
    app->applyLanguage(1);
    app->showSettings();
    EXPECT_STREQ(app->settingsWindow->noteBox->label(), "Changes are stored in the current user profile.");
}

TEST_F(SideWindows, DefaultsOnlyResetTheControlsUntilOk) {
    Settings s;
    s.languageMode = 2;
    s.themeMode = 1;
    s.defaultDepth = 2;
    s.rememberDepth = false;
    s.livePreview = false;
    s.mapTransparency = 80;
    s.sizeMode = 1;
    app->applySettings(s);
    app->showSettings();
    SettingsWindow& w = *app->settingsWindow;
    w.resetToDefaults();
    EXPECT_EQ(w.transparencySlider->value(), 35);
    EXPECT_EQ(loadSettings().mapTransparency, 80);
    w.confirm();
    EXPECT_FALSE(w.shown());
    const Settings stored = loadSettings();
    EXPECT_EQ(stored.languageMode, 0);
    EXPECT_EQ(stored.themeMode, 0);
    EXPECT_EQ(stored.defaultDepth, 0);
    EXPECT_TRUE(stored.rememberDepth);
    EXPECT_TRUE(stored.livePreview);
    EXPECT_EQ(stored.mapTransparency, 35);
    EXPECT_EQ(stored.sizeMode, 0);
}

TEST_F(SideWindows, OkAppliesEverythingLiveAndRelabelsTheOpenWindows) {
    installSample();
    app->show();
    app->showAnalysis();
    app->showSettings();
    pump();
    SettingsWindow& w = *app->settingsWindow;
    w.languageChoice->value(1);
    w.themeChoice->value(2);
    w.depthChoice->value(2);
    w.previewCheck->value(0);
    w.transparencySlider->value(70);
    w.confirm();

    EXPECT_EQ(uiLanguage, 0);
    EXPECT_TRUE(palette.darkTheme);
    EXPECT_EQ(app->detailChoice->value(), 2);
    EXPECT_FALSE(app->progress().livePreview.load());
    EXPECT_EQ(app->mapTransparency(), 70);
    EXPECT_EQ(loadSettings().mapTransparency, 70);
    // The open side windows speak Russian and wear the dark colours.
    EXPECT_STREQ(analysis().label(), "Анализ - Dunmere");
    EXPECT_STREQ(analysis().modeChoice->text(0), "Крупнейшие файлы");
    EXPECT_STREQ(analysis().showButton->label(), "Показать на карте");
    EXPECT_EQ(analysis().color(), palette.background);
    EXPECT_EQ(analysis().resultList->color(), palette.surface);
    EXPECT_EQ(windowVariant(&analysis()), "dark");
    EXPECT_STREQ(w.label(), "Настройки - Dunmere");
    EXPECT_STREQ(w.okButton->label(), "ОК");
    EXPECT_STREQ(w.depthChoice->text(2), "Подробнее");
    EXPECT_EQ(w.color(), palette.background);
    EXPECT_EQ(w.okButton->color(), palette.accent);
    EXPECT_EQ(windowVariant(app.get()), "dark");
    app->hide();
    analysis().hide();
}

TEST_F(SideWindows, HistoryBoundsRoundTripThroughOkAndDefaults) {
    Settings s = app->settings;
    s.keepHistory = false;
    s.historyPerFolder = 3;
    s.historyTotalMiB = 200;
    app->applySettings(s);
    app->showSettings();
    SettingsWindow& w = *app->settingsWindow;
    EXPECT_STREQ(w.historyCheck->label(), "Keep scan history");
    EXPECT_STREQ(w.historyCountInput->label(), "Scans kept per folder");
    EXPECT_STREQ(w.historyLimitInput->label(), "History size limit, MiB");
    EXPECT_EQ(w.historyCheck->value(), 0);
    EXPECT_EQ(w.historyCountInput->value(), 3);
    EXPECT_EQ(w.historyLimitInput->value(), 200);
    // Without history its bounds cannot be edited; ticking the box frees them.
    EXPECT_FALSE(w.historyCountInput->active());
    EXPECT_FALSE(w.historyLimitInput->active());
    w.historyCheck->value(1);
    w.historyCheck->do_callback();
    EXPECT_TRUE(w.historyCountInput->active());
    EXPECT_TRUE(w.historyLimitInput->active());

    // Typed numbers outside the ranges (or past any int) are brought into them.
    const struct {
        double count, limit;
        int storedCount, storedLimit;
    } typed[] = {{250, 4096, 250, 4096}, {0, 1, 1, 16}, {1e12, -1e12, 1000, 16}, {2.6, 1048577, 3, 1048576}};
    for (const auto& t : typed) {
        SCOPED_TRACE(t.count);
        app->showSettings();
        w.historyCheck->value(1);
        w.historyCountInput->value(t.count);
        w.historyLimitInput->value(t.limit);
        w.confirm();
        EXPECT_TRUE(app->settings.keepHistory);
        EXPECT_EQ(app->settings.historyPerFolder, t.storedCount);
        EXPECT_EQ(app->settings.historyTotalMiB, t.storedLimit);
        const Settings stored = loadSettings();
        EXPECT_EQ(stored.historyPerFolder, t.storedCount);
        EXPECT_EQ(stored.historyTotalMiB, t.storedLimit);
    }

    // Defaults: on, 10 per folder, 1 GiB, stored only with OK.
    app->showSettings();
    w.historyCheck->value(0);
    w.resetToDefaults();
    EXPECT_EQ(w.historyCheck->value(), 1);
    EXPECT_EQ(w.historyCountInput->value(), 10);
    EXPECT_EQ(w.historyLimitInput->value(), 1024);
    EXPECT_TRUE(w.historyCountInput->active());
    EXPECT_EQ(loadSettings().historyTotalMiB, 1048576);
    w.confirm();
    const Settings stored = loadSettings();
    EXPECT_TRUE(stored.keepHistory);
    EXPECT_EQ(stored.historyPerFolder, 10);
    EXPECT_EQ(stored.historyTotalMiB, 1024);
}

TEST_F(SideWindows, RussianSettingsLabelsFitTheirRows) {
    fl_open_display();
    for (int language : {1, 0}) {
        app->applyLanguage(language);
        app->showSettings();
        SettingsWindow& w = *app->settingsWindow;
        SCOPED_TRACE(w.label());
        // Labels left of their widgets stay right of the card's edge; those of
        // the check boxes end inside the card.
        for (Fl_Widget* left : std::initializer_list<Fl_Widget*>{w.languageChoice, w.themeChoice, w.depthChoice,
                                                                w.sizeChoice, w.historyCountInput,
                                                                w.historyLimitInput, w.transparencySlider}) {
            int lw = 0, lh = 0;
            fl_font(left->labelfont(), left->labelsize());
            fl_measure(left->label(), lw, lh, 0);
            EXPECT_LE(lw + 8, left->x() - w.panel->x()) << left->label();
        }
        for (Fl_Check_Button* check : {w.rememberCheck, w.previewCheck, w.historyCheck}) {
            int lw = 0, lh = 0;
            fl_font(check->labelfont(), check->labelsize());
            fl_measure(check->label(), lw, lh, 0);
            // The box and its gap take about 25 pixels of the button.
            EXPECT_LE(check->x() + 25 + lw, w.panel->x() + w.panel->w()) << check->label();
        }
        w.hide();
    }
}

TEST_F(SideWindows, AutomaticLanguageReturnsAfterAFlagFixedIt) {
    app->onRussianFlag();
    ASSERT_EQ(uiLanguage, 0);
    app->showSettings();
    EXPECT_EQ(app->settingsWindow->languageChoice->value(), 1);
    app->settingsWindow->languageChoice->value(0);
    app->settingsWindow->confirm();
    EXPECT_EQ(app->settings.languageMode, 0);
    EXPECT_EQ(uiLanguage, 1);  // the tests' locale is C
}

// ---- help window ----------------------------------------------------------------

TEST(HelpPage, SaysLinuxAndCarriesTheThemeColours) {
    const std::string english = buildHelpPage(1, false, "");
    EXPECT_EQ(english.rfind("<body bgcolor=\"#f6f8fb\" text=\"#1b232b\" link=\"#168b6b\">", 0), 0u);
    EXPECT_NE(english.find("<h1>Dunmere " DUNMERE_VERSION "</h1>"), std::string::npos);
    EXPECT_NE(english.find("<b>A disk-space map for Linux.</b><br>"), std::string::npos);
    EXPECT_EQ(english.find("Windows"), std::string::npos);
    EXPECT_NE(english.find("FLTK"), std::string::npos);
    EXPECT_NE(english.find("Version: <b>" DUNMERE_VERSION "</b>."), std::string::npos);
    EXPECT_NE(english.find("for example <b>SMB 192.168.1.20</b>."), std::string::npos);
    EXPECT_EQ(english.find("website"), std::string::npos);
    EXPECT_EQ(english.find("<a "), std::string::npos);
    EXPECT_EQ(english.substr(english.size() - 8), "</body>\n");

    const std::string russian = buildHelpPage(0, true, "");
    EXPECT_EQ(russian.rfind("<body bgcolor=\"#0f141a\" text=\"#eff4f7\" link=\"#6ddbb7\">", 0), 0u);
    EXPECT_NE(russian.find("<b>Карта места на диске для Linux.</b>"), std::string::npos);
    EXPECT_NE(russian.find("Версия: <b>" DUNMERE_VERSION "</b>."), std::string::npos);
    EXPECT_NE(russian.find("<h2>Как читать карту</h2>"), std::string::npos);
    EXPECT_EQ(russian.find("Windows"), std::string::npos);
}

// The keys the window binds (app_nav.cpp's shortcuts and the map's keys) are
// the keys the help page, in both languages, and the man page list: none
// missing, none listed that nothing binds.
TEST(HelpPage, ListsTheKeysTheProgramBindsAsTheManPageDoes) {
    const std::set<std::string> bound = {"Backspace", "Alt+Left", "Alt+Right", "F1",     "F5",
                                         "Escape",    "Ctrl+Q",   "Ctrl+F",    "Ctrl+O", "Ctrl+Shift+O",
                                         "Ctrl+Alt+O", "Ctrl+S",  "Tab",       "Menu",   "Shift+F10",
                                         "Delete"};
    // Key names as the pages write them: modifiers joined by '+', function keys, named keys.
    const std::regex key(R"(\b(?:(?:Ctrl|Alt|Shift)\+)+(?:F\d+|[A-Z][a-z]*)\b|\bF\d+\b|\b(?:Backspace|Escape|Tab|Menu|Delete)\b)");
    const auto keysIn = [&](const std::string& text) {
        std::set<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
            found.insert(it->str());
        return found;
    };
    std::ifstream in(std::string(DUNMERE_TEST_DATA) + "/../../packaging/dunmere.1.in");
    ASSERT_TRUE(in) << "the man page source";
    std::stringstream man;
    man << in.rdbuf();
    // Only its KEYS section: elsewhere "Delete" and "Tab" are words of sentences.
    const std::string page = man.str();
    const std::size_t from = page.find(".SH KEYS"), to = page.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(keysIn(page.substr(from, to - from)), bound) << "man page";
    for (const int language : {0, 1}) {
        const std::string html = buildHelpPage(language, false, "");
        // Only the keys set in bold: the rest of the page is prose.
        std::set<std::string> listed;
        const std::regex bold("<b>([^<]*)</b>");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), bold); it != std::sregex_iterator(); ++it)
            for (const std::string& k : keysIn((*it)[1].str())) listed.insert(k);
        EXPECT_EQ(listed, bound) << "help page, language " << language;
    }
}

TEST(HelpPage, WebsiteParagraphOnlyWithAnAddressAndEscaped) {
    const std::string page = buildHelpPage(1, false, "https://example.org/a?b=1&c=\"x\"<");
    // The viewer reads attribute values literally: the address is percent-encoded there, escaped in the text.
    EXPECT_NE(page.find("<p>Project and author website:<br>\n<a href=\"https://example.org/a?b=1&c=%22x%22%3C\">"
                        "https://example.org/a?b=1&amp;c=&quot;x&quot;&lt;</a></p>"),
              std::string::npos);
    EXPECT_NE(buildHelpPage(0, false, "https://example.org").find("Сайт проекта и автора:"), std::string::npos);
}

TEST_F(SideWindows, HelpIsRebuiltOnLanguageAndThemeChangesOnlyWhenShown) {
    Fl::e_keysym = FL_F + 1;
    EXPECT_EQ(app->handle(FL_SHORTCUT), 1);
    Fl::e_keysym = 0;
    ASSERT_TRUE(app->helpWindow);
    pump();
    EXPECT_TRUE(app->helpWindow->shown());
    EXPECT_STREQ(app->helpWindow->label(), "Help - Dunmere");
    EXPECT_EQ(app->helpWindow->html, buildHelpPage(1, false, DUNMERE_HOMEPAGE_URL));
    EXPECT_EQ(std::string(app->helpWindow->view->value()), app->helpWindow->html);
    EXPECT_EQ(windowVariant(app->helpWindow.get()), "light");

    // F1 again only raises the same window.
    const HelpWindow* first = app->helpWindow.get();
    app->showHelp();
    EXPECT_EQ(app->helpWindow.get(), first);

    app->applyLanguage(0);
    ASSERT_TRUE(app->helpWindow);
    EXPECT_TRUE(app->helpWindow->shown());
    EXPECT_STREQ(app->helpWindow->label(), "Справка - Dunmere");
    EXPECT_NE(app->helpWindow->html.find("Карта места на диске"), std::string::npos);

    Settings s = app->settings;
    s.themeMode = 2;
    app->applySettings(s);
    ASSERT_TRUE(app->helpWindow);
    EXPECT_TRUE(app->helpWindow->shown());
    EXPECT_NE(app->helpWindow->html.find("#0f141a"), std::string::npos);
    EXPECT_EQ(app->helpWindow->view->color(), palette.background);
    EXPECT_EQ(windowVariant(app->helpWindow.get()), "dark");

    // A closed help window stays closed; the next F1 shows the current language and colours.
    app->helpWindow->hide();
    app->applyLanguage(1);
    EXPECT_FALSE(app->helpWindow);
    app->showHelp();
    EXPECT_EQ(app->helpWindow->html, buildHelpPage(1, true, DUNMERE_HOMEPAGE_URL));
    app->helpWindow->hide();
}

// ---- the size measure ------------------------------------------------------------

TEST_F(SideWindows, SizeShownSwitchesTheTreeAndTheListsWithoutARescan) {
    installSample();
    const Tree* before = app->tree.get();
    app->showAnalysis();
    ASSERT_EQ(analysis().results.front(), big);

    Settings s = app->settings;
    s.sizeMode = 1;
    app->applySettings(s);
    ASSERT_EQ(app->tree.get(), before);
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Apparent);
    EXPECT_EQ(loadSettings().sizeMode, 1);
    // docs holds 690 apparent bytes against big.iso's 10: it comes first now.
    EXPECT_EQ(nodeChildren(*app->tree, 0).front(), docs);
    EXPECT_EQ(nodeChildren(*app->tree, docs).front(), report + 1);
    // The largest files follow the measure.
    EXPECT_EQ(analysis().results.front(), report + 1);
    EXPECT_EQ(line(analysis().resultList, 1), formatSize(400, 1) + "\t/data/docs/Report-old.TXT");

    s.sizeMode = 0;
    app->applySettings(s);
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Disk);
    EXPECT_EQ(nodeChildren(*app->tree, 0).front(), big);
    analysis().hide();
}

TEST_F(SideWindows, AFinishedScanIsShownInTheChosenMeasure) {
    folder = makeTempDir("measure");
    std::ofstream(folder / "data.bin") << std::string(3000, 'x');
    Settings s = app->settings;
    s.sizeMode = 1;
    app->applySettings(s);
    app->start(folder, false);
    // The setting changes while the scan runs: the result is switched when it is installed.
    s.sizeMode = 0;
    app->settings.sizeMode = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->scanning() && std::chrono::steady_clock::now() < giveUp) Fl::wait(0.05);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Disk);
}

}  // namespace
