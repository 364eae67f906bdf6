// Language and theme resolution, relabelling, the title-bar hint, the window
// icon, the context menu and the Trash buttons of the main window.
// gtest comes before the X11 headers, whose macros (None, Bool) collide with it.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/analysis_window.h"
#include "app/context_menu.h"
#include "app/help_window.h"
#include "app/settings_window.h"
#include "app/icon.h"
#include "platform/settings.h"
#include "text/texts.h"
#include "widgets/dialogs.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"
#include "scan/tree_build.h"

#include "ui/ui_support.h"

namespace fs = std::filesystem;
using namespace dunmere;
using namespace dunmere::uitest;

namespace {

// ---- resolveLanguage / resolveDarkTheme through the environment seam ----------

std::map<std::string, std::string> fakeEnv;
// Answers a lookup from fakeEnv, returning nullptr for an unset name. The pointer stays valid only
// until fakeEnv is next assigned.
const char* fakeLookup(const char* name) {
    auto it = fakeEnv.find(name);
    return it == fakeEnv.end() ? nullptr : it->second.c_str();
}

// A Settings value with only the language and theme modes set. The tests use 0 for automatic, and
// 1 and 2 for the two fixed choices.
Settings withModes(int language, int theme) {
    Settings s;
    s.languageMode = language;
    s.themeMode = theme;
    return s;
}

// A fixed mode ignores LANG. The result is a language index (0 Russian, 1 English), while the
// stored mode runs 1 Russian and 2 English.
TEST(ResolveLanguage, StoredModeWinsOverEnvironment) {
    fakeEnv = {{"LANG", "ru_RU.UTF-8"}};
    EXPECT_EQ(resolveLanguage(withModes(2, 0), fakeLookup), 1);
    fakeEnv = {{"LANG", "en_US.UTF-8"}};
    EXPECT_EQ(resolveLanguage(withModes(1, 0), fakeLookup), 0);
}

// With the mode automatic, LC_ALL, LC_MESSAGES and LANG are tried in that order, skipping empty
// values. The first one set decides, even when it is not Russian; with none set, the answer is
// English.
TEST(ResolveLanguage, AutomaticReadsFirstNonEmptyLocaleVariable) {
    struct Case {
        std::map<std::string, std::string> env;
        int expected;
    };
    // Russian is matched only as the whole language code, ended by _, ., @ or the end of the
    // string, so rue and run stay English.
    const std::vector<Case> cases = {
        {{}, 1},
        {{{"LANG", "ru"}}, 0},
        {{{"LANG", "ru_RU.UTF-8"}}, 0},
        {{{"LANG", "ru_UA"}}, 0},
        {{{"LANG", "ru@petr1708"}}, 0},
        {{{"LANG", "ru.KOI8-R"}}, 0},
        {{{"LANG", "en_US.UTF-8"}}, 1},
        {{{"LANG", "C"}}, 1},
        {{{"LANG", "rue_UA"}}, 1},   // Rusyn is another language
        {{{"LANG", "run"}}, 1},
        {{{"LANG", "uk_UA.UTF-8"}}, 1},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "ru_RU"}, {"LANG", "ru_RU"}}, 1},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "en_US"}}, 0},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ru_RU.UTF-8"}}, 0},
        {{{"LC_MESSAGES", "de_DE"}, {"LANG", "ru_RU"}}, 1},
    };
    for (const Case& c : cases) {
        fakeEnv = c.env;
        std::string shown;
        // Lists the case's variables, in the map's sorted order, for the failure message.
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(resolveLanguage(withModes(0, 0), fakeLookup), c.expected) << shown;
    }
}

// Mode 1 forces light over a dark GTK_THEME, and mode 2 forces dark over a plain one.
TEST(ResolveDarkTheme, StoredModeWinsOverEnvironment) {
    fakeEnv = {{"GTK_THEME", "Adwaita:dark"}};
    EXPECT_FALSE(resolveDarkTheme(withModes(0, 1), fakeLookup));
    fakeEnv = {{"GTK_THEME", "Adwaita"}};
    EXPECT_TRUE(resolveDarkTheme(withModes(0, 2), fakeLookup));
}

TEST(ResolveDarkTheme, SystemModeReadsGtkTheme) {
    // In these cases a dark suffix after ':' or '-' counts whatever its letter case, while an
    // empty or absent GTK_THEME is light.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Adwaita:dark", true}, {"Yaru-dark", true}, {"Arc-Dark", true}, {"ADWAITA:DARK", true},
        {"Adwaita", false},     {"", false},         {"Yaru", false},
    };
    for (const auto& [theme, dark] : cases) {
        fakeEnv = {{"GTK_THEME", theme}};
        EXPECT_EQ(resolveDarkTheme(withModes(0, 0), fakeLookup), dark) << theme;
    }
    fakeEnv = {};
    EXPECT_FALSE(resolveDarkTheme(withModes(0, 0), fakeLookup));
}

// The desktop's colour-scheme key decides when GTK_THEME says nothing. The
// memory backend of GSettings is shared by the process, so a value written
// here is what the program reads.
TEST(ResolveDarkTheme, SystemModeFollowsDesktopColorScheme) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    // GTEST_SKIP returns from the test, so the schema is released before it.
    if (!schema || !g_settings_schema_has_key(schema, "color-scheme")) {
        if (schema) g_settings_schema_unref(schema);
        GTEST_SKIP() << "the desktop interface schema is not installed";
    }
    // With no backend or path given, the default backend is used, the same one the program reads.
    GSettings* gs = g_settings_new_full(schema, nullptr, nullptr);
    fakeEnv = {};
    ASSERT_TRUE(g_settings_set_string(gs, "color-scheme", "prefer-dark"));
    EXPECT_TRUE(resolveDarkTheme(withModes(0, 0), fakeLookup));
    fakeEnv = {{"GTK_THEME", "Adwaita"}};
    // A GTK_THEME without a dark suffix does not override prefer-dark, but the fixed light mode
    // does.
    EXPECT_TRUE(resolveDarkTheme(withModes(0, 0), fakeLookup));
    EXPECT_FALSE(resolveDarkTheme(withModes(0, 1), fakeLookup));
    ASSERT_TRUE(g_settings_set_string(gs, "color-scheme", "prefer-light"));
    EXPECT_FALSE(resolveDarkTheme(withModes(0, 0), fakeLookup));
    // Reset puts the key back to its default, which reads as light, so later tests do not inherit
    // prefer-dark.
    g_settings_reset(gs, "color-scheme");
    EXPECT_FALSE(resolveDarkTheme(withModes(0, 0), fakeLookup));
    g_object_unref(gs);
    g_settings_schema_unref(schema);
}

// ---- title bar and icon ---------------------------------------------------------

std::string windowStringProperty(Window xid, const char* name, std::string* type = nullptr) {
    // Reads up to 1024 32-bit units without deleting the property. Only 8-bit data becomes the
    // string, so a missing or other-format property gives an empty string.
    Atom property = XInternAtom(fl_display, name, False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(fl_display, xid, property, 0, 1024, False, AnyPropertyType, &actualType, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 8) value.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    // The type's name is returned through type when asked. An absent property has type None and
    // gives an empty name.
    if (type) {
        char* typeName = actualType != None ? XGetAtomName(fl_display, actualType) : nullptr;
        *type = typeName ? typeName : "";
        if (typeName) XFree(typeName);
    }
    return value;
}

TEST(TitleBarTheme, SetsGtkThemeVariantOfShownWindow) {
    Fl_Window window(200, 100, "title bar");
    window.end();
    applyTheme(true);
    applyTitleBarTheme(&window);  // not shown yet: nothing happens, nothing breaks
    window.show();
    pump();
    ASSERT_TRUE(fl_xid(&window));
    // Shown but not yet themed, the window carries no variant property.
    EXPECT_EQ(windowStringProperty(fl_xid(&window), "_GTK_THEME_VARIANT"), "");

    applyTitleBarTheme(&window);
    std::string type;
    // The variant is written as a UTF8_STRING, "dark" after applyTheme(true).
    EXPECT_EQ(windowStringProperty(fl_xid(&window), "_GTK_THEME_VARIANT", &type), "dark");
    EXPECT_EQ(type, "UTF8_STRING");

    applyTheme(false);
    applyTitleBarTheme(&window);
    EXPECT_EQ(windowStringProperty(fl_xid(&window), "_GTK_THEME_VARIANT"), "light");
    // A null window is accepted.
    applyTitleBarTheme(nullptr);
    window.hide();
}

TEST(WindowIcon, RoundPlateOnTransparentGround) {
    for (int size : {32, 256}) {
        // renderIcon returns size × size RGBA pixels, four bytes each, with alpha at offset 3; for
        // size 32 that is 4096 bytes.
        const std::vector<std::uint8_t> rgba = renderIcon(size);
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(size * size * 4));
        auto alpha = [&](int x, int y) { return rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0);
        EXPECT_EQ(alpha(size - 1, size - 1), 0);
        EXPECT_EQ(alpha(size / 2, size / 2), 255);
        EXPECT_EQ(alpha(size / 2, size / 8), 255);  // inside the rings
        // Several distinct colours: the rings are there, not one flat disc.
        std::vector<std::uint32_t> colours;
        // Samples a 16 by 16 grid: every 2 pixels at size 32, every 16 at size 256. It collects
        // the distinct colours of fully opaque samples, packed as red, green, blue.
        for (int y = 0; y < size; y += size / 16)
            for (int x = 0; x < size; x += size / 16) {
                const std::size_t i = (static_cast<std::size_t>(y) * size + x) * 4;
                if (rgba[i + 3] != 255) continue;
                const std::uint32_t c = rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2];
                if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
            }
        EXPECT_GE(colours.size(), 5u) << size;
    }
}

TEST(WindowIcon, DefaultIconsReachShownWindows) {
    // Set before the window is shown, so the icons are expected to reach it when it maps.
    setDefaultWindowIcons();
    Fl_Window window(120, 80, "icon");
    window.end();
    window.show();
    pump();
    Atom property = XInternAtom(fl_display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(fl_display, fl_xid(&window), property, 0, 1 << 20, False, AnyPropertyType, &type,
                                 &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    // CARDINAL data: width, height, pixels, for each icon.
    const unsigned long* values = reinterpret_cast<unsigned long*>(data);
    std::vector<std::pair<unsigned long, unsigned long>> sizes;
    // Each icon is width, height, then width × height pixels; a 32 by 32 icon spans 2 + 1024 =
    // 1026 values. The test i + 1 < count keeps both header reads inside the data.
    for (unsigned long i = 0; i + 1 < count;) {
        sizes.emplace_back(values[i], values[i + 1]);
        i += 2 + values[i] * values[i + 1];
    }
    XFree(data);
    window.hide();
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(256ul, 256ul)), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(32ul, 32ul)), sizes.end());
}

// ---- context-menu items ----------------------------------------------------------

// root/            0
//   sub/           1
//     deep.bin     4
//   file.txt       2
//   mnt/           3  (mount point of another volume)
//   bad\xff name   5  (a name that is not UTF-8)
Tree sampleTree(const fs::path& root) {
    // Nodes get ids in the order they are added, so the calls below must keep the order drawn
    // above. Files are 100 bytes and folders 0, and mnt names volume 0, which the resize to one
    // volume makes exist.
    Tree tree;
    tree.root = root;
    auto add = [&](std::string name, NodeId parent, bool dir, std::uint64_t mount = NoVolume) {
        addNode(tree, parent, {.name = name, .isDir = dir, .size = dir ? 0u : 100u, .mountVolume = mount});
    };
    add(root.string(), NoNode, true);
    add("sub", 0, true);
    add("file.txt", 0, false);
    add("mnt", 0, true, 0);
    add("deep.bin", 1, false);
    add("bad\xff name", 0, false);
    tree.volumes.resize(1);
    return tree;
}

// The parts of a menu item the tests compare.
struct ItemState {
    std::string label;
    bool enabled;
    bool separator;
};

// Copies the label, enabled flag and separator flag of each item, checking on the way that every
// item's id equals its position.
std::vector<ItemState> states(const std::vector<PopupItem>& items) {
    std::vector<ItemState> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, static_cast<int>(i));
        out.push_back({items[i].label, items[i].enabled, items[i].separatorBefore});
    }
    return out;
}

// Expects exactly five items with labels in the current language and the given enabled flags, with
// a separator before the fourth and fifth only. The fourth label varies by caller: these tests
// pass 80 for a mount point and 79 otherwise.
void expectItems(const std::vector<PopupItem>& items, std::vector<bool> enabled, int rescanText) {
    const std::vector<ItemState> got = states(items);
    ASSERT_EQ(got.size(), 5u);
    const int texts[] = {76, 77, 78, rescanText, 81};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].label, uiText(texts[i])) << i;
        EXPECT_EQ(got[i].enabled, enabled[i]) << i;
        EXPECT_EQ(got[i].separator, i >= 3) << i;
    }
}

// Every test runs with English labels, restored afterwards, and the sample tree's root path is
// never opened on disk. The two queries record each path they are asked about, so tests can see
// whether the trash check ran and with which path.
class ContextItems : public ::testing::Test {
protected:
    void SetUp() override { uiLanguage = 1; }
    void TearDown() override { uiLanguage = 1; }
    Tree tree = sampleTree("/srv/data");
    std::vector<fs::path> asked;
    std::function<bool(const fs::path&)> trashOk = [this](const fs::path& p) {
        asked.push_back(p);
        return true;
    };
    std::function<bool(const fs::path&)> noTrash = [this](const fs::path& p) {
        asked.push_back(p);
        return false;
    };
};

TEST_F(ContextItems, FileOffersEverythingButRescan) {
    // The third argument is the centre node. A file cannot be rescanned, and its full path goes
    // once to the trash query.
    expectItems(contextMenuItems(tree, 2, 0, trashOk), {true, true, true, false, true}, 79);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], fs::path("/srv/data/file.txt"));
}

TEST_F(ContextItems, FolderCanBeRescannedAndTrashed) {
    expectItems(contextMenuItems(tree, 1, 0, trashOk), {true, true, true, true, true}, 79);
}

TEST_F(ContextItems, CentreFolderIsNeverTrashed) {
    // When the node is at the centre (the root, or sub), trash is off and the query is not even
    // asked.
    expectItems(contextMenuItems(tree, 0, 0, trashOk), {true, true, true, true, false}, 79);
    expectItems(contextMenuItems(tree, 1, 1, trashOk), {true, true, true, true, false}, 79);
    EXPECT_TRUE(asked.empty());
    // Below a centre other than the root, items are trashable again.
    expectItems(contextMenuItems(tree, 4, 1, trashOk), {true, true, true, false, true}, 79);
}

TEST_F(ContextItems, MountPointIsScannedSeparatelyAndNeverTrashed) {
    // mnt carries a mount volume, so its rescan label differs and the trash query is skipped.
    expectItems(contextMenuItems(tree, 3, 0, trashOk), {true, true, true, true, false}, 80);
    EXPECT_TRUE(asked.empty());
}

TEST_F(ContextItems, VolumeWithoutTrashSaysWhyAndOffersToDeletePermanently) {
    // When the volume has no Trash, files and folders get a sixth item: a disabled item saying why
    // and an enabled one to delete permanently.
    for (NodeId id : {NodeId(2), NodeId(1)}) {
        const std::vector<ItemState> got = states(contextMenuItems(tree, id, 0, noTrash));
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(got[4].label, uiText(128));
        EXPECT_FALSE(got[4].enabled);
        EXPECT_EQ(got[5].label, uiText(127));
        EXPECT_TRUE(got[5].enabled);
    }
    // The centre folder and mount points offer neither.
    expectItems(contextMenuItems(tree, 0, 0, noTrash), {true, true, true, true, false}, 79);
    expectItems(contextMenuItems(tree, 3, 0, noTrash), {true, true, true, true, false}, 80);
}

TEST_F(ContextItems, NameBytesReachTheTrashQueryUnchanged) {
    // Node 5's name holds a byte that is not UTF-8, and the path handed to the query keeps it as
    // it is.
    contextMenuItems(tree, 5, 0, trashOk);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].native(), "/srv/data/bad\xff name");
}

TEST_F(ContextItems, BadIdsGiveNoMenu) {
    EXPECT_TRUE(contextMenuItems(tree, NoNode, 0, trashOk).empty());
    // nodeCount is one past the last id, so both ids are out of range.
    EXPECT_TRUE(contextMenuItems(tree, nodeCount(tree), 0, trashOk).empty());
}

TEST_F(ContextItems, RussianLabels) {
    // Russian is set in the test; TearDown sets English back.
    uiLanguage = 0;
    const auto items = contextMenuItems(tree, 3, 0, trashOk);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].label, "Показать в файловом менеджере");
    EXPECT_EQ(items[3].label, "Сканировать отдельно");
    EXPECT_EQ(items[4].label, "Удалить в корзину");
}

// ---- the main window ---------------------------------------------------------------

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from default settings: the program's config folder under the test home
        // is removed before the window is made, since building an App reads it.
        fs::remove_all(homes.config / "Dunmere");
        fixture = makeTempDir("fixture").string();
        fs::create_directories(fs::path(fixture) / "sub" / "inner");
        std::ofstream(fs::path(fixture) / "file.txt") << "hello";
        // The fixture tree: file.txt (5 bytes) and sub/inner/a.bin (4096 bytes).
        std::ofstream(fs::path(fixture) / "sub" / "inner" / "a.bin") << std::string(4096, 'a');
        app = std::make_unique<App>(1120, 780, "Dunmere test");
    }
    void TearDown() override {
        // The window is destroyed before its scanned folder is removed, and uiLanguage is put back
        // to English for the next test.
        app.reset();
        fs::remove_all(fixture);
        uiLanguage = 1;
    }

    // A finished scan of the fixture, taken over by the tick.
    void scanFixture() {
        app->start(fixture, false);
        // Lets the event loop run for up to 600 × 0.05 s = 30 s, so the tick can take the finished
        // scan over.
        for (int i = 0; i < 600 && app->scanning(); ++i) Fl::wait(0.05);
        ASSERT_FALSE(app->scanning());
        ASSERT_TRUE(app->tree);
    }

    // Linear search of the parent's children by name; NoNode when none matches.
    NodeId childNamed(NodeId parent, const std::string& name) const {
        for (NodeId c : nodeChildren(*app->tree, parent))
            if (nodeName(*app->tree, c) == name) return c;
        return NoNode;
    }

    std::string fixture;
    std::unique_ptr<App> app;
};

TEST_F(MainWindow, ApplyLanguageRelabelsAndKeepsDetailMode) {
    // The detail choice is set to its third item first, to check that a relabel keeps it.
    app->detailChoice->value(2);
    app->applyLanguage(0);
    EXPECT_EQ(uiLanguage, 0);
    EXPECT_STREQ(app->openFolderButton->label(), "Открыть папку");
    EXPECT_STREQ(app->scanButton->label(), "Сканировать");
    EXPECT_STREQ(app->cancelButton->label(), "Отмена");
    EXPECT_STREQ(app->analysisButton->label(), "Анализ");
    EXPECT_STREQ(app->helpButton->label(), "Справка");
    EXPECT_STREQ(app->backButton->tooltip(), "Назад (Alt+Left)");
    EXPECT_STREQ(app->upButton->tooltip(), "На уровень выше (Backspace)");
    EXPECT_STREQ(app->analysisButton->tooltip(), "Крупнейшие файлы и поиск (Ctrl+F)");
    EXPECT_STREQ(app->helpButton->tooltip(), "Справка (F1)");
    EXPECT_STREQ(app->russianFlagButton->tooltip(), "Русский");
    EXPECT_STREQ(app->englishFlagButton->tooltip(), "English");
    EXPECT_STREQ(app->settingsButton->tooltip(), "Настройки Dunmere");
    EXPECT_STREQ(app->openTrashButton->tooltip(), "Открыть корзину в системном файловом менеджере.");
    EXPECT_STREQ(app->detailChoice->tooltip(), uiText(13));
    EXPECT_STREQ(app->fileSystemsChoice->tooltip(), uiText(14));
    ASSERT_EQ(app->detailChoice->size(), 4);  // three items and the terminator
    EXPECT_STREQ(app->detailChoice->text(0), "Обзор");
    EXPECT_STREQ(app->detailChoice->text(1), "Обычный");
    EXPECT_STREQ(app->detailChoice->text(2), "Подробнее");
    EXPECT_EQ(app->detailChoice->value(), 2);
    EXPECT_TRUE(app->russianFlagButton->selected);
    EXPECT_FALSE(app->englishFlagButton->selected);
    // The idle status line is reworded too.
    EXPECT_EQ(app->statusText, "Выберите папку или диск, чтобы увидеть, куда уходит место.");

    app->applyLanguage(1);
    EXPECT_STREQ(app->openFolderButton->label(), "Open folder");
    EXPECT_STREQ(app->russianFlagButton->tooltip(), "Russian");
    EXPECT_STREQ(app->englishFlagButton->tooltip(), "English");
    EXPECT_STREQ(app->emptyTrashButton->tooltip(),
                 "Empty Trash permanently. A confirmation will be requested first.");
    EXPECT_STREQ(app->detailChoice->text(0), "Overview");
    EXPECT_STREQ(app->detailChoice->text(2), "Detailed");
    ASSERT_EQ(app->detailChoice->size(), 4);
    EXPECT_EQ(app->detailChoice->value(), 2);
    EXPECT_FALSE(app->russianFlagButton->selected);
    EXPECT_TRUE(app->englishFlagButton->selected);
    EXPECT_EQ(app->statusText, "Choose a folder or drive to see where the space goes.");
}

TEST_F(MainWindow, FlagButtonsFixTheLanguageAndSave) {
    app->applyLanguage(1);
    app->onEnglishFlag();  // already English: the choice is still stored
    EXPECT_EQ(app->settings.languageMode, 2);
    // loadSettings reads the saved file, so the click also wrote it.
    EXPECT_EQ(loadSettings().languageMode, 2);
    EXPECT_EQ(uiLanguage, 1);

    app->onRussianFlag();
    // Mode 1 fixes Russian, which is language index 0, and the labels follow at once.
    EXPECT_EQ(app->settings.languageMode, 1);
    EXPECT_EQ(loadSettings().languageMode, 1);
    EXPECT_EQ(uiLanguage, 0);
    EXPECT_TRUE(app->russianFlagButton->selected);
    EXPECT_STREQ(app->scanButton->label(), "Сканировать");
}

TEST_F(MainWindow, ApplySettingsInstallsClampsAndRethemes) {
    Settings s;
    s.languageMode = 1;
    s.themeMode = 7;  // out of range: clamped to dark
    s.defaultDepth = 2;
    // lastDepth 0 comes back as 2, the defaultDepth, and the detail choice shows it.
    s.lastDepth = 0;
    s.livePreview = false;
    s.mapTransparency = 180;
    app->applySettings(s);
    EXPECT_EQ(app->settings.themeMode, 2);
    // A transparency of 180 is held to 100.
    EXPECT_EQ(app->settings.mapTransparency, 100);
    EXPECT_EQ(app->settings.lastDepth, 2);
    EXPECT_EQ(app->detailChoice->value(), 2);
    // livePreview is copied into the progress object's atomic flag.
    EXPECT_FALSE(app->progress().livePreview.load());
    EXPECT_TRUE(palette.darkTheme);
    EXPECT_EQ(app->color(), palette.background);
    EXPECT_EQ(app->openFolderButton->color(), palette.accent);
    EXPECT_EQ(app->scanButton->color(), palette.surfaceAlt);
    EXPECT_EQ(uiLanguage, 0);
    EXPECT_STREQ(app->detailChoice->text(2), "Подробнее");
    // The applied settings, clamped, are saved as well.
    const Settings stored = loadSettings();
    EXPECT_EQ(stored.themeMode, 2);
    EXPECT_EQ(stored.defaultDepth, 2);
    EXPECT_FALSE(stored.livePreview);

    s.themeMode = 1;
    s.languageMode = 2;
    s.livePreview = true;
    app->applySettings(s);
    EXPECT_FALSE(palette.darkTheme);
    EXPECT_EQ(app->scanButton->color(), palette.surfaceAlt);
    EXPECT_TRUE(app->progress().livePreview.load());
    EXPECT_EQ(uiLanguage, 1);
}

TEST_F(MainWindow, ApplySettingsColoursTheShownTitleBar) {
    app->show();
    pump();
    Settings s;
    s.themeMode = 2;
    app->applySettings(s);
    EXPECT_EQ(windowStringProperty(fl_xid(app.get()), "_GTK_THEME_VARIANT"), "dark");
    s.themeMode = 1;
    app->applySettings(s);
    EXPECT_EQ(windowStringProperty(fl_xid(app.get()), "_GTK_THEME_VARIANT"), "light");
    app->hide();
}

// What a window manager writes on a maximised window.
void markMaximized(Fl_Window* window, bool maximized) {
    // Replaces _NET_WM_STATE with both maximised atoms or with an empty list. It then syncs, so
    // the server holds the change before the window is read back.
    const Atom state = XInternAtom(fl_display, "_NET_WM_STATE", False);
    const Atom atoms[] = {XInternAtom(fl_display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                          XInternAtom(fl_display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    XChangeProperty(fl_display, fl_xid(window), state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms), maximized ? 2 : 0);
    XSync(fl_display, False);
}

TEST_F(MainWindow, OpensWhereItClosedFittedToTheScreen) {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh, 0);
    if (sw < 1100 || sh < 800) GTEST_SKIP() << "the screen is smaller than the cases";
    // Room for the thinnest frame: a 20-pixel title and 1-pixel sides stay on the screen.
    sx += 1;
    sw -= 2;
    sy += 20;
    sh -= 21;
    // Each case gives the saved place and size, then the place and size expected after showing; -1
    // in ex means the place is not checked. A 1000-wide window at sx + sw − 100 would end 900
    // pixels out, so it moves back to sx + sw − 1000. A far-off place comes back at the right edge
    // and the top.
    const struct {
        const char* what;
        bool placed;
        int x, y, w, h;
        int ex, ey, ew, eh;  // expected
    } cases[] = {
        {"inside stays", true, sx + 40, sy + 30, 1000, 700, sx + 40, sy + 30, 1000, 700},
        {"past the far corner moves in", true, sx + sw - 100, sy + sh - 50, 1000, 700, sx + sw - 1000,
         sy + sh - 700, 1000, 700},
        {"larger than the screen shrinks to it", true, sx - 300, sy - 300, sw + 900, sh + 900, sx, sy, sw, sh},
        {"on no screen comes back", true, 32000, -32000, 1000, 700, sx + sw - 1000, sy, 1000, 700},
        {"size without a place", false, 0, 0, 950, 660, -1, -1, 950, 660},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.windowPlaced = c.placed;
        s.windowX = c.x;
        s.windowY = c.y;
        s.windowWidth = c.w;
        s.windowHeight = c.h;
        ASSERT_TRUE(saveSettings(s));
        // A new App each round reads the settings saved just above.
        app = std::make_unique<App>(1120, 780, "Dunmere test");
        app->showAtRememberedPlace();
        pump();
        if (c.ex >= 0) {
            EXPECT_EQ(app->x(), c.ex);
            EXPECT_EQ(app->y(), c.ey);
        }
        EXPECT_EQ(app->w(), c.ew);
        EXPECT_EQ(app->h(), c.eh);
        app->hide();
        app.reset();
    }
}

TEST_F(MainWindow, ClosingKeepsThePlaceAndAMaximisedWindowItsSizeBefore) {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh, 0);
    if (sw < 1100 || sh < 800) GTEST_SKIP() << "the screen is smaller than the window";
    app->showAtRememberedPlace();
    pump();
    app->resize(sx + 60, sy + 50, 1000, 720);
    pump();
    // The close button (the window's callback) hides it; the place is noted then.
    app->do_callback();
    EXPECT_FALSE(app->shown());
    EXPECT_TRUE(app->settings.windowPlaced);
    EXPECT_EQ(app->settings.windowX, sx + 60);
    EXPECT_EQ(app->settings.windowY, sy + 50);
    EXPECT_EQ(app->settings.windowWidth, 1000);
    EXPECT_EQ(app->settings.windowHeight, 720);
    EXPECT_FALSE(app->settings.windowMaximized);

    // Maximised by the window manager: the state is noted, the size before stays.
    app->showAtRememberedPlace();
    pump();
    markMaximized(app.get(), true);
    app->resize(sx, sy, sw, sh);
    pump();
    app.reset();  // the program ends with the window still shown
    Settings stored = loadSettings();
    EXPECT_TRUE(stored.windowMaximized);
    EXPECT_EQ(stored.windowX, sx + 60);
    EXPECT_EQ(stored.windowWidth, 1000);

    // Restored again before closing: the place it has now.
    app = std::make_unique<App>(1120, 780, "Dunmere test");
    // The next run opens at the size before maximising, not the maximised one.
    app->showAtRememberedPlace();
    pump();
    EXPECT_EQ(app->x(), sx + 60);
    EXPECT_EQ(app->h(), 720);
    markMaximized(app.get(), false);
    app->resize(sx + 10, sy + 20, 940, 650);
    pump();
    app->hide();  // Ctrl+Q
    app.reset();
    stored = loadSettings();
    EXPECT_FALSE(stored.windowMaximized);
    EXPECT_EQ(stored.windowX, sx + 10);
    EXPECT_EQ(stored.windowY, sy + 20);
    EXPECT_EQ(stored.windowWidth, 940);
    EXPECT_EQ(stored.windowHeight, 650);
}

// At a scale whose smallest window is larger than the screen, the screen wins.
TEST_F(MainWindow, AtAnyScaleTheWindowFitsTheWorkArea) {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh, 0);
    Settings s;
    s.interfaceScale = 300;  // the smallest window: 2700 x 1920
    s.windowPlaced = true;
    s.windowX = sx + 200;
    s.windowY = sy + 100;
    ASSERT_TRUE(saveSettings(s));
    app = std::make_unique<App>(1120, 780, "Dunmere test");
    // The scale is read from the saved settings as the App is built: 300 reads as 3.0.
    ASSERT_EQ(uiScale(), 3.0);
    app->showAtRememberedPlace();
    pump();
    EXPECT_GE(app->x(), sx);
    EXPECT_GE(app->y(), sy);
    EXPECT_LE(app->x() + app->w(), sx + sw);
    EXPECT_LE(app->y() + app->h(), sy + sh);
    app->hide();
    app.reset();
    // The scale is global, so it is put back for the tests that follow.
    setUiScale(1.0);
}

// Side windows open inside the work area of the main window's screen, over
// the main window the first time, and where they were left afterwards.
TEST_F(MainWindow, SideWindowsOpenInsideTheWorkAreaAndWhereTheyWereLeft) {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh, 0);
    if (sw < 1200 || sh < 900) GTEST_SKIP() << "the screen is smaller than the cases";
    scanFixture();
    // Low on the screen: Analysis centred on it would reach past the bottom.
    app->resize(sx + 100, sy + sh - 700, 1120, 780);
    app->show();
    pump();
    app->showAnalysis();
    app->showHelp();
    app->showSettings();
    pump();
    // Inside the work area, with room for the thinnest frame: 1 pixel at the sides and bottom, 20
    // at the top, as in the placement test above.
    const auto inside = [&](Fl_Window& w, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_GE(w.x(), sx + 1);
        EXPECT_GE(w.y(), sy + 20);  // the title bar stays on the screen
        EXPECT_LE(w.x() + w.w(), sx + sw - 1);
        EXPECT_LE(w.y() + w.h(), sy + sh - 1);
    };
    inside(*app->analysisWindow, "analysis");
    inside(*app->helpWindow, "help");
    inside(*app->settingsWindow, "settings");
    screenshotIfAsked("side-windows-placed");
    // Centred across, as far as the screen allows.
    EXPECT_EQ(app->analysisWindow->x(), app->x() + (app->w() - app->analysisWindow->w()) / 2);

    // Analysis is moved by hand and Help closed before the main window hides.
    app->analysisWindow->position(sx + 30, sy + 40);
    app->helpWindow->hide();
    pump();
    app->hide();  // the side windows close with it, and their places are kept
    EXPECT_EQ(app->settings.analysisPlace, (WindowPlace{true, sx + 30, sy + 40}));
    // Help was closed earlier, yet its place is still kept.
    EXPECT_TRUE(app->settings.helpPlace.placed);
    app.reset();

    // The next run: where they were; a place now off every screen comes back inside.
    Settings stored = loadSettings();
    EXPECT_EQ(stored.analysisPlace, (WindowPlace{true, sx + 30, sy + 40}));
    // A saved place far off every screen, to check that it is brought back inside.
    stored.helpPlace = WindowPlace{true, 30000, 30000};
    ASSERT_TRUE(saveSettings(stored));
    app = std::make_unique<App>(1120, 780, "Dunmere test");
    app->showAtRememberedPlace();
    app->showAnalysis();
    app->showHelp();
    pump();
    EXPECT_EQ(app->analysisWindow->x(), sx + 30);
    EXPECT_EQ(app->analysisWindow->y(), sy + 40);
    inside(*app->helpWindow, "help again");
    app->hide();
}

TEST_F(MainWindow, ContextItemsFollowTheWindowState) {
    EXPECT_TRUE(contextMenuItems(*app, 0).empty());  // no tree
    scanFixture();
    const NodeId sub = childNamed(0, "sub");
    ASSERT_NE(sub, NoNode);
    // With the root at the centre, the folder can be rescanned but not trashed.
    auto items = contextMenuItems(*app, 0);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[3].enabled);
    EXPECT_FALSE(items[4].enabled);  // the centre folder
    // showNode makes sub the centre, so sub's trash item turns off, while the root keeps its five
    // items.
    app->showNode(sub, true);
    items = contextMenuItems(*app, 0);  // the root, no longer at the centre
    ASSERT_EQ(items.size(), 5u);
    EXPECT_FALSE(contextMenuItems(*app, sub)[4].enabled);
}

// Fl::paste of a selection this process owns arrives at once as FL_PASTE.
class PasteTarget : public Fl_Widget {
public:
    // A 1×1 widget that draws nothing and only takes pasted text.
    PasteTarget() : Fl_Widget(0, 0, 1, 1) {}
    void draw() override {}
    int handle(int event) override {
        if (event != FL_PASTE) return Fl_Widget::handle(event);
        // Copies by length, so every byte of the pasted text is kept.
        pasted.assign(Fl::event_text(), Fl::event_length());
        return 1;
    }
    std::string pasted;
};

TEST_F(MainWindow, CopyPathPutsTheBytesOnTheClipboard) {
    scanFixture();
    const NodeId file = childNamed(0, "file.txt");
    ASSERT_NE(file, NoNode);
    app->runContextAction(file, ContextCopyPath);
    EXPECT_EQ(app->statusText, "Path copied");
    PasteTarget target;
    // Source 1 asks for the clipboard rather than the primary selection.
    Fl::paste(target, 1);
    EXPECT_EQ(target.pasted, (fs::path(fixture) / "file.txt").string());
    EXPECT_FALSE(app->scanning());
}

TEST_F(MainWindow, RescanWalksAFolderOnlyAndInPlace) {
    scanFixture();
    const NodeId file = childNamed(0, "file.txt");
    const NodeId sub = childNamed(0, "sub");
    ASSERT_NE(file, NoNode);
    ASSERT_NE(sub, NoNode);
    const Tree* before = app->tree.get();
    // A file cannot be rescanned: no job starts and the tree object stays the same.
    app->runContextAction(file, ContextRescan);
    EXPECT_FALSE(app->scanning());
    EXPECT_EQ(app->tree.get(), before);

    app->runContextAction(sub, ContextRescan);
    // A folder starts a rescan job, reported both as scanning and as rescanning.
    EXPECT_TRUE(app->scanning());
    EXPECT_TRUE(app->rescanning());
    for (int i = 0; i < 600 && app->scanning(); ++i) Fl::wait(0.05);
    ASSERT_TRUE(app->tree);
    // The folder was walked in place: the tree keeps its root and the map its centre.
    EXPECT_EQ(app->tree->root, fs::path(fixture));
    EXPECT_EQ(app->currentNode, 0u);
}

TEST_F(MainWindow, NothingRunsWhileScanning) {
    scanFixture();
    const NodeId file = childNamed(0, "file.txt");
    app->start(fixture, false);  // the tick has not run: the scan is still on
    ASSERT_TRUE(app->scanning());
    const std::string status = app->statusText;
    // A script with no steps; seen should stay empty, because no dialog or menu is expected to
    // open.
    ModalScript script;
    app->emptyTrashClicked();
    app->showContextMenu(0);
    app->runContextAction(file, ContextCopyPath);
    // None of the three calls above changed the status.
    EXPECT_EQ(app->statusText, status);
    EXPECT_TRUE(contextMenuItems(*app, 0).empty());
    pump(0.2);
    EXPECT_TRUE(script.seen.empty());
}

TEST_F(MainWindow, MenuChoiceRunsItsAction) {
    scanFixture();
    const NodeId file = childNamed(0, "file.txt");
    // Chosen; dismissed without a choice; a disabled item (rescan of a file) reported.
    ModalScript script({choose(ContextCopyPath), choose(-1), choose(ContextRescan)});
    app->showContextMenu(file);
    EXPECT_EQ(script.menus(), 1u);
    // The first menu chooses Copy path, which runs at once.
    EXPECT_EQ(app->statusText, "Path copied");

    // Dismissed without a choice: nothing happens.
    app->statusText = "before";
    app->showContextMenu(file);
    EXPECT_EQ(script.menus(), 2u);
    EXPECT_EQ(app->statusText, "before");

    // A disabled item does nothing even when reported.
    app->showContextMenu(file);
    EXPECT_FALSE(app->scanning());
}

TEST_F(MainWindow, MoveToTrashAsksThenRescansTheCentre) {
    scanFixture();
    const NodeId sub = childNamed(0, "sub");
    const NodeId file = childNamed(0, "file.txt");
    ASSERT_NE(sub, NoNode);
    // The Trash check comes first, so on a volume without one the test is skipped rather than
    // failing.
    if (!trashAvailable(fs::path(fixture) / "file.txt")) GTEST_SKIP() << "no Trash for the temporary folder";

    // Declined first: nothing moves, nothing rescans; then confirmed.
    ModalScript script({pressSecondary(), pressPrimary()});
    app->runContextAction(file, ContextMoveToTrash);
    EXPECT_EQ(script.dialogs(), 1u);
    EXPECT_TRUE(fs::exists(fs::path(fixture) / "file.txt"));
    EXPECT_FALSE(app->scanning());

    // sub becomes the centre, so the rescan after trashing walks sub again.
    app->showNode(sub, true);
    const NodeId inner = childNamed(sub, "inner");
    ASSERT_NE(inner, NoNode);
    app->runContextAction(inner, ContextMoveToTrash);
    EXPECT_EQ(script.dialogs(), 2u);
    EXPECT_FALSE(fs::exists(fs::path(fixture) / "sub" / "inner"));
    EXPECT_TRUE(app->rescanning());  // the folder at the centre is walked again in place
    for (int i = 0; i < 600 && app->scanning(); ++i) Fl::wait(0.05);
    ASSERT_TRUE(app->tree);
    EXPECT_EQ(app->tree->root, fs::path(fixture));
    EXPECT_EQ(nodePath(*app->tree, app->currentNode), fs::path(fixture) / "sub");
    EXPECT_EQ(nodeChildren(*app->tree, app->currentNode).size(), 0u);  // inner is gone
    // The rescan leaves the history at one entry.
    EXPECT_EQ(app->nodeHistory.size(), 1u);
    // The moved folder lies under XDG_DATA_HOME/Trash/files with its content.
    const fs::path trashed = fs::path(getenv("XDG_DATA_HOME")) / "Trash" / "files" / "inner";
    EXPECT_TRUE(fs::exists(trashed / "a.bin"));
}

TEST_F(MainWindow, EmptyTrashDeclinedRunsNothing) {
    const fs::path trashFile = fs::path(getenv("XDG_DATA_HOME")) / "Trash" / "files" / "keep.txt";
    fs::remove_all(trashFile.parent_path());  // what earlier tests moved there
    fs::create_directories(trashFile.parent_path());
    std::ofstream(trashFile) << "x";
    app->statusText = "before";
    // The script declines the one question asked.
    ModalScript script(pressSecondary());
    app->emptyTrashClicked();
    EXPECT_EQ(script.dialogs(), 1u);
    EXPECT_EQ(script.menus(), 0u);
    // The question says what would go for good.
    EXPECT_EQ(script.last().detail.rfind("1 item · ", 0), 0u) << script.last().detail;
    EXPECT_EQ(app->statusText, "before");
    EXPECT_TRUE(fs::exists(trashFile));
    pump(0.2);
    EXPECT_EQ(script.dialogs(), 1u);  // no failure message followed
}

}  // namespace
