// Scan files in the main window: opening (header, measure, what is refused),
// bad files that leave the map alone, saving with the overwrite question, and
// the paths a drop carries.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its templates.
#include <FL/Fl.H>
#include <FL/x.H>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/context_menu.h"
#include "platform/settings.h"
#include "widgets/dialogs.h"
#include "map/map.h"
#include "scan/scan_file.h"
#include "scan/tree_build.h"
#include "text/texts.h"
#include "ui/ui_support.h"

namespace fs = std::filesystem;
using namespace dunmere;
using namespace dunmere::uitest;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int sendShortcut(App& app, int key, int state = 0) {
    Fl::e_keysym = key;
    Fl::e_state = state;
    const int used = app.handle(FL_SHORTCUT);
    Fl::e_keysym = 0;
    Fl::e_state = 0;
    return used;
}

NodeId childNamed(const Tree& tree, NodeId parent, const std::string& name) {
    for (NodeId c : nodeChildren(tree, parent))
        if (nodeName(tree, c) == name) return c;
    return NoNode;
}

// root/ a/ a1 (3000 B), b.txt (700 B): scanned, then written to a file.
class ScanFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        uiLanguage = 1;
        root = makeTempDir("tree");
        fs::create_directories(root / "a");
        writeFile(root / "a" / "a1", std::string(3000, 'x'));
        writeFile(root / "b.txt", std::string(700, 'y'));
        app = std::make_unique<App>(1120, 780, "Dunmere");
        app->applyLanguage(1);
    }
    void TearDown() override {
        app.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove(settingsFile(), ec);
    }
    void scanRoot() {
        app->start(root, false);
        waitForJob(*app);
        ASSERT_TRUE(app->tree);
    }
    // A file of `root` as a scan recorded at 2026-01-02 03:04 UTC.
    fs::path savedFile(const char* name = "saved.json") {
        ScanProgress progress;
        Tree tree = scan(root, progress);
        const fs::path file = root.parent_path() / (root.filename().string() + "-" + name);
        files.push_back(file);
        Failure error;
        ScanFileWriteOptions options;
        options.timestamp = 1767323040;
        EXPECT_TRUE(writeScanFile(tree, file, error, options)) << error;
        return file;
    }
    fs::path scratch(const char* name) {
        const fs::path file = root.parent_path() / (root.filename().string() + "-" + name);
        files.push_back(file);
        return file;
    }
    ~ScanFilesTest() override {
        std::error_code ec;
        for (const fs::path& f : files) fs::remove(f, ec);
    }
    fs::path root;
    std::vector<fs::path> files;
    std::unique_ptr<App> app;
};

TEST_F(ScanFilesTest, OpenedFileShowsItsOriginAndActsOnNothing) {
    const fs::path file = savedFile();
    app->openScanFile(file);
    EXPECT_TRUE(app->scanning());
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_TRUE(app->shownSource.fromFile);
    EXPECT_EQ(app->tree->root, root);
    EXPECT_FALSE(app->tree->volume.capacityKnown);  // the format records none
    EXPECT_EQ(app->mapHeaderSubtitle(), "Saved scan · 2026-01-02 03:04");
    EXPECT_EQ(app->mapHeaderNote(), "");  // the file has sizes on disk
    EXPECT_EQ(std::string(app->pathInput->value()), root.string());
    uiLanguage = 0;
    EXPECT_EQ(app->mapHeaderSubtitle(), "Сохранённый снимок · 2026-01-02 03:04");
    uiLanguage = 1;

    const NodeId b = childNamed(*app->tree, 0, "b.txt");
    const NodeId a = childNamed(*app->tree, 0, "a");
    ASSERT_NE(b, NoNode);
    ASSERT_NE(a, NoNode);
    for (NodeId id : {b, a, NodeId{0}}) {
        const std::vector<PopupItem> items = contextMenuItems(*app, id);
        // The five actions, then a disabled note saying why only Copy path works.
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(items.back().id, ContextSourceNote);
        for (const PopupItem& item : items)
            EXPECT_EQ(item.enabled, item.id == ContextCopyPath) << "action " << item.id << " node " << id;
    }

    // Neither the Delete key's path nor a direct request touches the real file of the same name.
    app->mapTrash(b);
    app->runContextAction(b, ContextMoveToTrash);
    app->runContextAction(a, ContextRescan);
    EXPECT_FALSE(app->scanning());
    EXPECT_TRUE(fs::exists(root / "b.txt"));

    // F5 and Scan with the field as shown do not scan this machine's folder.
    const Tree* before = app->tree.get();
    EXPECT_EQ(sendShortcut(*app, FL_F + 5), 1);
    app->scanTypedPath();
    EXPECT_FALSE(app->scanning());
    EXPECT_EQ(app->tree.get(), before);

    // Copy path still works.
    app->runContextAction(b, ContextCopyPath);
    EXPECT_EQ(app->statusText, "Path copied");

    // A folder typed over it is scanned as usual, and the tree is this machine's again.
    const std::string typed = root.string();
    app->pathInput->value((typed + "/a").c_str());
    app->scanTypedPath();
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_FALSE(app->shownSource.fromFile);
    EXPECT_EQ(app->mapHeaderSubtitle(), "");
}

TEST_F(ScanFilesTest, FileWithoutDiskSizesShowsTheApparentMeasureAndSaysSo) {
    const fs::path file = scratch("apparent.json");
    writeFile(file,
              "[1,2,{\"progname\":\"conv\",\"progver\":\"1\",\"timestamp\":0},\n"
              "[{\"name\":\"/data\"},{\"name\":\"x\",\"asize\":5000},{\"name\":\"y\",\"asize\":100}]]\n");
    Settings s = app->settings;
    s.sizeMode = 0;  // on disk asked for
    app->settings = s;
    app->openScanFile(file);
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_FALSE(app->shownSource.hasDiskSizes);
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Apparent);
    EXPECT_EQ(nodeSize(*app->tree, 0), 5100u);
    EXPECT_EQ(app->mapHeaderSubtitle(), "Saved scan");  // no timestamp
    EXPECT_EQ(app->mapHeaderNote(), "Shown: apparent size (the file has no sizes on disk)");
    // Switching the preference keeps the only meaningful measure.
    app->applySizeMode();
    EXPECT_EQ(app->tree->sizeMode, SizeMode::Apparent);
}

TEST_F(ScanFilesTest, BadFileKeepsTheMapAndSaysWhereItIsWrong) {
    scanRoot();
    const NodeId a = childNamed(*app->tree, 0, "a");
    app->showNode(a, true);
    const Tree* before = app->tree.get();

    struct Case {
        const char* name;
        std::string content;
        const char* expected;  // part of the message after the path
    };
    const Case cases[] = {
        {"truncated.json", "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":", "byte "},
        {"huge.json", "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"f\",\"asize\":99999999999999999999999}]]", "byte "},
        {"empty.json", "", ""},
    };
    for (const Case& c : cases) {
        const fs::path file = scratch(c.name);
        writeFile(file, c.content);
        ModalScript script(pressPrimary());
        app->openScanFile(file);
        waitForJob(*app);
        EXPECT_EQ(script.dialogs(), 1u) << c.name;
        EXPECT_EQ(script.last().title, "Could not open the scan file") << c.name;
        EXPECT_EQ(script.last().message.rfind(file.string() + ": ", 0), 0u) << script.last().message;
        EXPECT_NE(script.last().message.find(c.expected), std::string::npos) << script.last().message;
        // The map from before, with its centre and history.
        EXPECT_EQ(app->tree.get(), before) << c.name;
        EXPECT_EQ(app->currentNode, a);
        EXPECT_EQ(app->nodeHistory, std::vector<NodeId>{0});
        EXPECT_FALSE(app->shownSource.fromFile);
        EXPECT_EQ(std::string(app->pathInput->value()), (root / "a").string());
        EXPECT_EQ(app->statusText.rfind("Could not open the scan file: ", 0), 0u) << app->statusText;
    }
}

TEST_F(ScanFilesTest, EscapeStopsTheReadingAndTheMapComesBackWithoutAMessage) {
    scanRoot();
    const Tree* before = app->tree.get();
    // Many entries, so that the reader is still at work when Escape arrives.
    Tree big;
    big.root = "/big";
    addNode(big, NoNode, {.name = "/big", .isDir = true});
    for (int i = 0; i < 200000; ++i) {
        // Built this way round: "f" + std::to_string(i) trips a false -Wrestrict in GCC 12.
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');
        addNode(big, 0, {.name = name, .size = 4096, .altSize = 4096});
    }
    finalizeTree(big);
    const fs::path file = scratch("big.json");
    Failure error;
    ASSERT_TRUE(writeScanFile(big, file, error)) << error;
    ASSERT_TRUE(readScanFile(file).ok);  // a good file: only the stop can end the reading early

    ModalScript script(pressPrimary());
    app->openScanFile(file);
    EXPECT_EQ(app->statusText.rfind("Reading the scan file…", 0), 0u) << app->statusText;
    EXPECT_EQ(sendShortcut(*app, FL_Escape), 1);
    waitForJob(*app);
    EXPECT_EQ(script.dialogs(), 0u);
    EXPECT_EQ(app->tree.get(), before);
    EXPECT_EQ(app->statusText.rfind("Ready", 0), 0u) << app->statusText;
}

TEST_F(ScanFilesTest, SaveWritesAFileThatReadsBackAndAsksBeforeReplacing) {
    scanRoot();
    const fs::path file = scratch("saved-by-app.json.zst");
    ASSERT_TRUE(app->saveScanTo(file));
    EXPECT_EQ(app->statusText, "Scan saved: " + file.string());
    ScanFileResult back = readScanFile(file);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(back.compressed);
    EXPECT_EQ(back.tree.root, root);
    EXPECT_EQ(nodeFiles(back.tree, 0), 2u);
    EXPECT_EQ(nodeAltSize(back.tree, 0), nodeAltSize(*app->tree, 0));

    // Replacing: Cancel leaves the file as it was, Replace writes it.
    writeFile(file, "old");
    {
        ModalScript script(pressSecondary());
        EXPECT_FALSE(app->saveScanTo(file));
        EXPECT_EQ(script.dialogs(), 1u);
        EXPECT_EQ(script.last().message, "A file with this name already exists. Replace it?");
        EXPECT_EQ(script.last().detail, file.string());
    }
    EXPECT_EQ(readAll(file), "old");
    {
        ModalScript script(pressPrimary());
        EXPECT_TRUE(app->saveScanTo(file));
        EXPECT_EQ(script.dialogs(), 1u);
    }
    EXPECT_TRUE(readScanFile(file).ok);

    // A place that cannot be written: the failure dialog names the file.
    const fs::path nowhere = root / "no such folder" / "scan.json";
    ModalScript failure(pressPrimary());
    EXPECT_FALSE(app->saveScanTo(nowhere));
    EXPECT_EQ(failure.dialogs(), 1u);
    EXPECT_EQ(failure.last().title, "Could not save the scan");
    EXPECT_EQ(failure.last().message.rfind(nowhere.string() + ": ", 0), 0u) << failure.last().message;
    EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(ScanFilesTest, SaveRefusesWhatItMayNotReplaceWithoutAskingFirst) {
    scanRoot();
    const fs::path folder = scratch("folder");
    const fs::path fifo = scratch("fifo");
    const fs::path link = scratch("link.json");
    const fs::path target = scratch("target.json");
    const fs::path theirs = scratch("theirs.json");
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeFile(target, "target");
    fs::create_symlink(target, link);
    struct Case {
        fs::path path;
        const char* reason;
    };
    std::vector<Case> cases = {{folder, "not a regular file"}, {fifo, "not a regular file"}, {link, "not a regular file"}};
    if (::geteuid() == 0) {
        writeFile(theirs, "theirs");
        ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
        cases.push_back({theirs, "belongs to another user"});
    }
    for (const Case& c : cases) {
        // The first dialog is the failure itself, not the question whether to replace.
        ModalScript script(pressPrimary());
        EXPECT_FALSE(app->saveScanTo(c.path));
        EXPECT_EQ(script.dialogs(), 1u) << c.path;
        EXPECT_EQ(script.last().title, "Could not save the scan") << c.path;
        EXPECT_EQ(script.last().message.rfind(c.path.string() + ": ", 0), 0u) << script.last().message;
        EXPECT_NE(script.last().message.find(c.reason), std::string::npos) << script.last().message;
        EXPECT_EQ(app->statusText, "Could not save the scan: " + script.last().message);
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readAll(target), "target");
    if (::geteuid() == 0) {
        EXPECT_EQ(readAll(theirs), "theirs");
    }
}

TEST_F(ScanFilesTest, SaveOverAPrivateFileKeepsItPrivate) {
    scanRoot();
    const fs::path file = scratch("private.json");
    writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const mode_t oldMask = ::umask(022);
    {
        ModalScript script(pressPrimary());
        EXPECT_TRUE(app->saveScanTo(file));
        EXPECT_EQ(script.dialogs(), 1u);
    }
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(readScanFile(file).ok);
}

TEST_F(ScanFilesTest, TypedScanFilePathAndDropOpenTheFile) {
    const fs::path file = savedFile();
    app->pathInput->value(file.c_str());
    app->scanTypedPath();
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_TRUE(app->shownSource.fromFile);

    // A drop of a folder scans it.
    app->openDropped(root / "a");
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_FALSE(app->shownSource.fromFile);
    EXPECT_EQ(app->tree->root, root / "a");

    // Through FLTK's drop events over the map: the window takes the drop and
    // the pasted URI (with an escaped byte) opens the file.
    const fs::path spaced = scratch("saved copy.json");
    fs::copy_file(file, spaced);
    Fl::e_x = app->map->x() + 100;
    Fl::e_y = app->map->y() + 100;
    EXPECT_EQ(app->handle(FL_DND_ENTER), 1);
    EXPECT_EQ(Fl::belowmouse(), app.get());
    EXPECT_EQ(app->handle(FL_DND_RELEASE), 1);
    std::string uri = "file://" + spaced.string() + "\r\n";
    uri.replace(uri.find(' '), 1, "%20");
    Fl::e_text = uri.data();
    Fl::e_length = static_cast<int>(uri.size());
    EXPECT_EQ(app->handle(FL_PASTE), 1);
    Fl::e_text = const_cast<char*>("");
    Fl::e_length = 0;
    waitForJob(*app);
    ASSERT_TRUE(app->tree);
    EXPECT_TRUE(app->shownSource.fromFile);
    EXPECT_EQ(app->shownSource.file, spaced);
}

TEST(DroppedPaths, UriListsAndPlainPaths) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"file:///home/u/scan.json\r\n", {"/home/u/scan.json"}},
        {"file://host/srv/a%20b.json", {"/srv/a b.json"}},
        // Percent escapes decode to bytes, valid UTF-8 or not.
        {"file:///tmp/%D0%B0%FF", {"/tmp/\xD0\xB0\xFF"}},
        {"file:///tmp/100%", {"/tmp/100%"}},
        {"file:///tmp/%zz", {"/tmp/%zz"}},
        {"file:///tmp/a%00b", {}},  // a NUL names nothing
        {"# comment\r\nhttp://example.org/x\r\nfile:///a\r\nfile:///b\r\n", {"/a", "/b"}},
        {"/plain/path\n", {"/plain/path"}},
        {"relative/path", {}},
        {"", {}},
        {"file://", {}},
    };
    for (const Case& c : cases) {
        const std::vector<fs::path> got = droppedPaths(c.text);
        std::vector<std::string> strings;
        for (const fs::path& p : got) strings.push_back(p.native());
        EXPECT_EQ(strings, c.expected) << c.text;
    }
}

}  // namespace
