#include "platform/settings.h"

#include <cmath>
#include <gtest/gtest.h>

#include <pwd.h>

#include <climits>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using dunmere::Settings;
using dunmere::WindowPlace;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Each test gets its own configuration folder through XDG_CONFIG_HOME.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dunmere-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        saveEnv("XDG_CONFIG_HOME");
        saveEnv("HOME");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        conf = root / "config/Dunmere/settings.conf";
        legacy = root / "config/Dunmere/settings.ini";
    }
    void TearDown() override {
        for (auto& [name, value] : saved) {
            if (value.first) ::setenv(name.c_str(), value.second.c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::permissions(root / "config", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    void saveEnv(const char* name) {
        const char* v = std::getenv(name);
        saved.emplace_back(name, std::make_pair(v != nullptr, v ? std::string(v) : std::string()));
    }
    fs::path root, conf, legacy;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

void expectSettings(const Settings& s, int lang, int theme, int def, bool remember, int last, bool live,
                    int transp) {
    EXPECT_EQ(s.languageMode, lang);
    EXPECT_EQ(s.themeMode, theme);
    EXPECT_EQ(s.defaultDepth, def);
    EXPECT_EQ(s.rememberDepth, remember);
    EXPECT_EQ(s.lastDepth, last);
    EXPECT_EQ(s.livePreview, live);
    EXPECT_EQ(s.mapTransparency, transp);
}

}  // namespace

TEST_F(SettingsStore, PathsFollowTheEnvironment) {
    EXPECT_EQ(dunmere::settingsFile(), conf);
    EXPECT_EQ(dunmere::legacySettingsFile(), legacy);

    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
    EXPECT_EQ(dunmere::settingsFile(), root / "home/.config/Dunmere/settings.conf");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(dunmere::legacySettingsFile(), root / "home/.config/Dunmere/settings.ini");

    // Without HOME the account's home from the password database, never a
    // name relative to the working folder.
    ::unsetenv("HOME");
    const struct passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(dunmere::settingsFile(), fs::path(account->pw_dir) / ".config/Dunmere/settings.conf");
    EXPECT_EQ(dunmere::legacySettingsFile(), fs::path(account->pw_dir) / ".config/Dunmere/settings.ini");
    EXPECT_TRUE(dunmere::settingsFile().is_absolute());
    EXPECT_TRUE(dunmere::legacySettingsFile().is_absolute());
}

TEST_F(SettingsStore, NothingStoredGivesDefaultsAndWritesNothing) {
    expectSettings(dunmere::loadSettings(), 0, 0, 0, true, 0, true, 35);
    EXPECT_FALSE(fs::exists(root / "config"));
}

TEST_F(SettingsStore, SaveWritesEveryValueClampedAndLoadReadsItBack) {
    Settings s;
    s.languageMode = 2;
    s.themeMode = 9;
    s.defaultDepth = -4;
    s.rememberDepth = false;
    s.lastDepth = 1;
    s.livePreview = false;
    s.mapTransparency = 250;
    s.sizeMode = 7;
    s.colourBy = 5;
    ASSERT_TRUE(dunmere::saveSettings(s));  // creates the folders
    EXPECT_EQ(readFile(conf),
              "SettingsVersion=1\nLanguageMode=2\nThemeMode=2\nDefaultDepth=0\nRememberDepth=0\n"
              "LastDepth=1\nLivePreview=0\nMapTransparency=100\nSizeMode=1\nColourBy=2\n"
              "KeepHistory=1\nHistoryPerFolder=10\nHistoryTotalMiB=1024\n"
              "WindowWidth=1120\nWindowHeight=780\nWindowMaximized=0\nInterfaceScale=0\n");
    expectSettings(dunmere::loadSettings(), 2, 2, 0, false, 1, false, 100);
    EXPECT_EQ(dunmere::loadSettings().sizeMode, 1);

    // Replacing leaves no temporary file behind.
    s.themeMode = 1;
    ASSERT_TRUE(dunmere::saveSettings(s));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(conf.parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.conf"});
    EXPECT_EQ(dunmere::loadSettings().themeMode, 1);
}

TEST_F(SettingsStore, StoredValues) {
    struct Case {
        const char* file;
        bool fromStore;  // false: no value counted, so the legacy file was imported
        int lang, theme, def;
        bool remember;
        int last;
        bool live;
        int transp;
    };
    // The legacy file used when the store does not count sets theme=1.
    const Case cases[] = {
        {"MapTransparency=250\n", true, 0, 0, 0, true, 0, true, 100},
        {"LanguageMode=2\n", true, 2, 0, 0, true, 0, true, 35},
        {"SettingsVersion=1\n", false, 0, 1, 0, true, 0, true, 35},  // never read
        {"LanguageMode=-7\nRememberDepth=5\nLivePreview=0\n", true, 0, 0, 0, true, 0, false, 35},
        {"ThemeMode=4294967295\nLastDepth=2147483648\n", true, 0, 2, 0, true, 2, true, 35},
        {"LanguageMode=4294967296\n", false, 0, 1, 0, true, 0, true, 35},  // does not fit in 32 bits
        {"LanguageMode=-2147483649\n", false, 0, 1, 0, true, 0, true, 35},
        {"LanguageMode=2x\nThemeMode= 2\nDefaultDepth=\nLastDepth=0x1\n", false, 0, 1, 0, true, 0, true, 35},
        {"languagemode=2\n LanguageMode=2\nLanguageMode\n", false, 0, 1, 0, true, 0, true, 35},
        {"DefaultDepth=1\nDefaultDepth=2\r\nDefaultDepth=-0\n", true, 0, 0, 0, true, 0, true, 35},
        {"MapTransparency=0\nbroken line\n\n", true, 0, 0, 0, true, 0, true, 0},
        // Lines ending in CR LF count like the others.
        {"ThemeMode=2\r\nLivePreview=0\r\nMapTransparency=70\r", true, 0, 2, 0, true, 0, false, 70},
        {"ThemeMode=2\r\r\n", false, 0, 1, 0, true, 0, true, 35},  // only one CR is a line end
        {"SizeMode=1\n", true, 0, 0, 0, true, 0, true, 35},       // a value of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(root / "config");
        writeFile(conf, c.file);
        writeFile(legacy, "theme=1\n");
        Settings s = dunmere::loadSettings();
        expectSettings(s, c.lang, c.theme, c.def, c.remember, c.last, c.live, c.transp);
        // The store winning means the legacy file was not even looked at.
        EXPECT_EQ(fs::exists(legacy), c.fromStore);
    }
}

TEST_F(SettingsStore, LegacyImport) {
    struct Case {
        const char* file;
        bool imported;
        int lang, theme, def;
        bool remember;
        int last;
        bool live;
        int transp;
    };
    const Case cases[] = {
        {"theme=2\nlive_preview=no\nmap_transparency=-5\ncolour=red\n", true, 0, 2, 0, true, 0, false, 0},
        {"remember_depth=TRUE\n", true, 0, 0, 0, true, 0, true, 35},
        {"remember_depth=no\nlive_preview=false\n", true, 0, 0, 0, false, 0, false, 35},
        {"default_depth=7x\n", true, 0, 0, 2, true, 0, true, 35},
        {"language=  +1 \nlast_depth=-1\nmap_transparency=99999999999\n", true, 1, 0, 0, true, 0, true, 35},
        {"theme=abc\nlanguage=\n", true, 0, 0, 0, true, 0, true, 35},  // recognised keys, no digits
        {"language=1\nlanguage=2\nlast_depth=1=2\n", true, 2, 0, 0, true, 1, true, 35},
        {" theme=2\nTheme=2\ntheme =2\n", false, 0, 0, 0, true, 0, true, 35},
        {"", false, 0, 0, 0, true, 0, true, 35},
        {"map_transparency=70", true, 0, 0, 0, true, 0, true, 70},  // last line without a line feed
        {"live_preview=no\r\ntheme=2\r\nlanguage\r\n", true, 0, 2, 0, true, 0, false, 35},  // CR LF lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(root / "config");
        writeFile(legacy, c.file);
        Settings s = dunmere::loadSettings();
        expectSettings(s, c.lang, c.theme, c.def, c.remember, c.last, c.live, c.transp);
        EXPECT_EQ(fs::exists(conf), c.imported);
        EXPECT_EQ(fs::exists(legacy), !c.imported);
        fs::path migrated = legacy;
        migrated += ".migrated";
        EXPECT_EQ(fs::exists(migrated), c.imported);
        if (c.imported) {
            EXPECT_EQ(readFile(migrated), c.file);
            // Later starts read the store and leave the renamed file alone.
            expectSettings(dunmere::loadSettings(), c.lang, c.theme, c.def, c.remember, c.last, c.live,
                           c.transp);
        }
    }
}

TEST_F(SettingsStore, SizeModeIsStoredClampedAndAbsentFromTheLegacyFile) {
    const struct {
        const char* file;
        int sizeMode;
    } cases[] = {
        {"SizeMode=1\n", 1}, {"SizeMode=0\n", 0},   {"SizeMode=9\n", 1},
        {"SizeMode=-3\n", 0}, {"SizeMode=one\nThemeMode=1\n", 0}, {"ThemeMode=1\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(conf, c.file);
        EXPECT_EQ(dunmere::loadSettings().sizeMode, c.sizeMode);
    }
    fs::remove(conf);
    writeFile(legacy, "size_mode=1\nSizeMode=1\ntheme=1\n");
    EXPECT_EQ(dunmere::loadSettings().sizeMode, 0);
}

TEST_F(SettingsStore, ColourByIsStoredClampedAndSurvivesASave) {
    const struct {
        const char* file;
        int colourBy;
    } cases[] = {
        {"ColourBy=1\n", 1}, {"ColourBy=2\n", 2}, {"ColourBy=7\n", 2}, {"ColourBy=-1\n", 0},
        {"ColourBy=\nThemeMode=1\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(conf, c.file);
        EXPECT_EQ(dunmere::loadSettings().colourBy, c.colourBy);
    }
    dunmere::Settings s;
    s.colourBy = 1;
    ASSERT_TRUE(dunmere::saveSettings(s));
    EXPECT_EQ(dunmere::loadSettings().colourBy, 1);
}

TEST_F(SettingsStore, HistorySettingsAreStoredAndClamped) {
    const struct {
        const char* file;
        bool keep;
        int perFolder, totalMiB;
    } cases[] = {
        {"KeepHistory=0\nHistoryPerFolder=3\nHistoryTotalMiB=200\n", false, 3, 200},
        {"KeepHistory=1\nHistoryPerFolder=0\nHistoryTotalMiB=1\n", true, 1, 16},
        {"HistoryPerFolder=5000\nHistoryTotalMiB=-5\n", true, 1000, 16},
        {"HistoryTotalMiB=2000000\n", true, 10, 1048576},
        {"HistoryPerFolder=99999999999\n", true, 10, 1024},  // beyond the stored range: not a value
        {"ThemeMode=1\n", true, 10, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(conf, c.file);
        const dunmere::Settings s = dunmere::loadSettings();
        EXPECT_EQ(s.keepHistory, c.keep);
        EXPECT_EQ(s.historyPerFolder, c.perFolder);
        EXPECT_EQ(s.historyTotalMiB, c.totalMiB);
    }
}

TEST_F(SettingsStore, InterfaceScaleIsAStepOrAutomatic) {
    const struct {
        const char* file;
        int scale;
    } cases[] = {
        {"InterfaceScale=200\n", 200},
        {"InterfaceScale=0\n", 0},          // automatic
        {"InterfaceScale=130\n", 125},      // the nearest step
        {"InterfaceScale=5000\n", 300},
        {"InterfaceScale=-7\n", 100},       // not a scale: the smallest step, never automatic by accident
        {"InterfaceScale=99999999999\n", 0}, // beyond the stored range: not a value
        {"ThemeMode=1\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(conf, c.file);
        const dunmere::Settings s = dunmere::loadSettings();
        EXPECT_EQ(s.interfaceScale, c.scale);
        ASSERT_TRUE(dunmere::saveSettings(s));
        EXPECT_EQ(dunmere::loadSettings().interfaceScale, c.scale);
    }
}

// The desktop's scale, read in order: our own variable, GTK's, Qt's, then Xft.dpi.
TEST(InterfaceScale, AutomaticFollowsTheDesktop) {
    static std::vector<std::pair<std::string, std::string>> vars;
    const auto env = [](const char* name) -> const char* {
        for (const auto& [k, v] : vars)
            if (k == name) return v.c_str();
        return nullptr;
    };
    const struct {
        std::vector<std::pair<std::string, std::string>> vars;
        double xftDpi;
        int percent;
    } cases[] = {
        {{}, 0.0, 100},
        {{}, 192.0, 200},
        {{}, 144.0, 150},
        {{}, 110.0, 125},  // 114.6 %: the nearest step
        {{}, 72.0, 100},   // never below 100 %
        {{{"GDK_SCALE", "2"}}, 96.0, 200},
        {{{"GDK_SCALE", "2"}, {"GDK_DPI_SCALE", "0.5"}}, 192.0, 100},
        {{{"GDK_SCALE", "1"}, {"GDK_DPI_SCALE", "1.5"}}, 0.0, 150},
        {{{"QT_SCALE_FACTOR", "1.75"}}, 0.0, 175},
        {{{"DUNMERE_SCALE", "3"}, {"GDK_SCALE", "2"}}, 0.0, 300},
        {{{"DUNMERE_SCALE", "2.5"}}, 0.0, 250},
        // Our own variable also takes the percentages the settings show; a
        // figure out of range gives the nearest step.
        {{{"DUNMERE_SCALE", "100"}}, 192.0, 100},
        {{{"DUNMERE_SCALE", "150%"}}, 0.0, 150},
        {{{"DUNMERE_SCALE", "200"}, {"GDK_SCALE", "1"}}, 0.0, 200},
        {{{"DUNMERE_SCALE", "40"}}, 192.0, 100},
        {{{"DUNMERE_SCALE", "9"}}, 0.0, 300},
        {{{"DUNMERE_SCALE", "1000"}}, 0.0, 300},
        {{{"DUNMERE_SCALE", "%"}, {"GDK_SCALE", "2"}}, 0.0, 200},
        // Words, blanks, zeros, negatives and non-numbers are not figures: the next source counts.
        {{{"DUNMERE_SCALE", "big"}, {"GDK_SCALE", "2x"}, {"QT_SCALE_FACTOR", "-2"}}, 144.0, 150},
        {{{"DUNMERE_SCALE", ""}, {"GDK_SCALE", "0"}, {"QT_SCALE_FACTOR", "nan"}}, 0.0, 100},
        {{{"GDK_SCALE", "1e308"}}, 1e308, 100},
    };
    for (const auto& c : cases) {
        vars = c.vars;
        SCOPED_TRACE(c.xftDpi);
        EXPECT_EQ(dunmere::automaticScalePercent(env, c.xftDpi), c.percent);
    }
    EXPECT_EQ(dunmere::automaticScalePercent(nullptr, std::nan("")), 100);

    // Out of range is noted with the variable's own text; within the steps, or no figure, is not.
    const std::pair<const char*, const char*> notes[] = {
        {"40", "40"}, {"9", "9"}, {"1000%", "1000%"}, {"100", ""}, {"3", ""}, {"130", ""}, {"big", ""}, {"", ""}};
    for (const auto& [value, note] : notes) {
        vars = {{"DUNMERE_SCALE", value}};
        EXPECT_EQ(dunmere::scaleVariableOutOfRange(env), note) << value;
    }
    vars.clear();
    EXPECT_EQ(dunmere::scaleVariableOutOfRange(env), "");
}

TEST_F(SettingsStore, WindowPlaceIsStoredAndClamped) {
    const struct {
        const char* file;
        bool placed;
        int x, y, w, h;
        bool maximized;
    } cases[] = {
        {"WindowX=40\nWindowY=-20\nWindowWidth=1300\nWindowHeight=900\nWindowMaximized=1\n", true, 40, -20, 1300,
         900, true},
        // One coordinate is no place; the size stands on its own.
        {"WindowX=40\nWindowWidth=1000\n", false, 0, 0, 1000, 780, false},
        {"WindowY=40\nWindowHeight=700\n", false, 0, 0, 1120, 700, false},
        // Below the smallest window, beyond X's 16-bit coordinates, or not a value.
        {"WindowX=-2147483648\nWindowY=2147483647\nWindowWidth=10\nWindowHeight=-5\n", true, -32768, 32767,
         900, 640, false},
        {"WindowX=0\nWindowY=0\nWindowWidth=4294967295\nWindowHeight=99999\nWindowMaximized=7\n", true, 0, 0,
         32767, 32767, true},
        {"WindowX=1e3\nWindowY=5\nWindowWidth=wide\n", false, 0, 0, 1120, 780, false},
        {"ThemeMode=1\n", false, 0, 0, 1120, 780, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(conf, c.file);
        const Settings s = dunmere::loadSettings();
        EXPECT_EQ(s.windowPlaced, c.placed);
        EXPECT_EQ(s.windowX, c.x);
        EXPECT_EQ(s.windowY, c.y);
        EXPECT_EQ(s.windowWidth, c.w);
        EXPECT_EQ(s.windowHeight, c.h);
        EXPECT_EQ(s.windowMaximized, c.maximized);
    }

    // A place survives a save; an unplaced window stores no coordinates, so
    // the window manager keeps choosing.
    Settings s;
    s.windowPlaced = true;
    s.windowX = -1200;  // a screen left of the primary one
    s.windowY = 70000;
    s.windowWidth = 100;
    s.windowHeight = 2000;
    s.windowMaximized = true;
    ASSERT_TRUE(dunmere::saveSettings(s));
    Settings back = dunmere::loadSettings();
    EXPECT_TRUE(back.windowPlaced);
    EXPECT_EQ(back.windowX, -1200);
    EXPECT_EQ(back.windowY, 32767);
    EXPECT_EQ(back.windowWidth, 900);
    EXPECT_EQ(back.windowHeight, 2000);
    EXPECT_TRUE(back.windowMaximized);
    s.windowPlaced = false;
    ASSERT_TRUE(dunmere::saveSettings(s));
    EXPECT_EQ(readFile(conf).find("WindowX"), std::string::npos);
    back = dunmere::loadSettings();
    EXPECT_FALSE(back.windowPlaced);
    EXPECT_EQ(back.windowX, 0);
    EXPECT_EQ(back.windowHeight, 2000);
}

// The side windows' places: a pair each, clamped, absent until placed.
TEST_F(SettingsStore, SideWindowPlacesAreStoredAsPairs) {
    writeFile(conf, "AnalysisX=10\nAnalysisY=-20\nHelpX=5\nSettingsX=99999999\nSettingsY=-99999999\n");
    Settings s = dunmere::loadSettings();
    EXPECT_EQ(s.analysisPlace, (WindowPlace{true, 10, -20}));
    EXPECT_EQ(s.helpPlace, WindowPlace{});  // one coordinate is no place
    EXPECT_EQ(s.settingsPlace, (WindowPlace{true, 32767, -32768}));
    s.helpPlace = WindowPlace{true, 300, 200};
    s.analysisPlace = WindowPlace{};
    ASSERT_TRUE(dunmere::saveSettings(s));
    EXPECT_EQ(readFile(conf).find("AnalysisX"), std::string::npos);
    const Settings back = dunmere::loadSettings();
    EXPECT_EQ(back.analysisPlace, WindowPlace{});
    EXPECT_EQ(back.helpPlace, (WindowPlace{true, 300, 200}));
    EXPECT_EQ(back.settingsPlace, s.settingsPlace);
}

TEST(WindowPlace, FitsTheWorkAreaButNeverBelowTheMinimum) {
    using dunmere::WindowRect;
    const WindowRect work{0, 30, 1920, 1050};  // a panel across the top
    const struct {
        const char* what;
        WindowRect remembered, work, expected;
    } cases[] = {
        {"inside stays", {100, 200, 1120, 780}, work, {100, 200, 1120, 780}},
        {"under the panel moves down", {100, 0, 1120, 780}, work, {100, 30, 1120, 780}},
        {"past the right edge moves left", {1500, 200, 1120, 780}, work, {800, 200, 1120, 780}},
        {"larger than the area shrinks to it", {-50, 10, 2500, 1400}, work, {0, 30, 1920, 1050}},
        {"on a screen to the left", {-1800, 100, 1120, 780}, {-1920, 0, 1920, 1080}, {-1800, 100, 1120, 780}},
        {"off every screen comes back", {30000, -30000, 1120, 780}, work, {800, 30, 1120, 780}},
        // A screen smaller than the smallest window: the minimum wins, at the top left.
        {"small screen", {300, 300, 1120, 780}, {0, 0, 800, 600}, {0, 0, 900, 640}},
        {"hostile sizes", {0, 0, -5, INT_MIN}, work, {0, 30, 900, 640}},
        {"hostile work area", {INT_MAX, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, INT_MIN, INT_MAX, -1},
         {INT_MAX, INT_MIN, INT_MAX, 640}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowRect r = dunmere::fitWindowToWorkArea(c.remembered, c.work, 900, 640);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.w, c.expected.w);
        EXPECT_EQ(r.h, c.expected.h);
    }
}

TEST_F(SettingsStore, FailedImportSaveLeavesTheLegacyFile) {
    // The settings folder cannot receive the new file: the import is kept in
    // memory and tried again next time.
    writeFile(legacy, "theme=2\n");
    if (::geteuid() == 0) {
        // root writes into read-only folders; make the file's name a folder instead.
        fs::create_directories(conf);
    } else {
        fs::permissions(legacy.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_EQ(dunmere::loadSettings().themeMode, 2);
    EXPECT_TRUE(fs::exists(legacy));
    EXPECT_FALSE(fs::exists(root / "config/Dunmere/settings.ini.migrated"));
    EXPECT_FALSE(dunmere::saveSettings(Settings{}));
}

TEST_F(SettingsStore, TheWorkingFolderIsNeverReadForSettings) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    fs::path cwd = fs::current_path();
    fs::create_directories(root / "cwd");
    fs::current_path(root / "cwd");
    writeFile(root / "cwd/settings.ini", "map_transparency=77\n");
    writeFile(root / "cwd/settings.conf", "SettingsVersion=1\nMapTransparency=77\n");
    Settings s = dunmere::loadSettings();
    fs::current_path(cwd);
    // Whoever owns the folder the program was started in does not choose its settings.
    EXPECT_NE(s.mapTransparency, 77);
    EXPECT_TRUE(fs::exists(root / "cwd/settings.ini"));
    EXPECT_FALSE(fs::exists(root / "cwd/settings.ini.migrated"));
}

namespace {

// Runs `f` in a child process that is killed after `seconds`, so a call that
// blocks or never ends fails the test instead of hanging it. Returns f's
// result (0..255), or -1 when the child did not end by itself.
template <class F>
int inChildWithin(unsigned seconds, F&& f) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        ::_exit(f());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void makeFifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}

}  // namespace

// Something other than a small regular file at a settings file's name is read
// as no file, at once: a FIFO without a writer would block open() forever, and
// /dev/zero or a huge file would be read until memory ran out.
TEST_F(SettingsStore, HostileFilesReadAsNoFileWithoutDelay) {
    enum Kind { Fifo, DevZero, Huge, Folder };
    const struct {
        Kind kind;
        const char* name;
    } kinds[] = {{Fifo, "FIFO"}, {DevZero, "link to /dev/zero"}, {Huge, "2 MiB file"}, {Folder, "folder"}};
    auto place = [&](Kind kind, const fs::path& p) {
        fs::create_directories(p.parent_path());
        switch (kind) {
            case Fifo: makeFifo(p); break;
            case DevZero: fs::create_symlink("/dev/zero", p); break;
            case Huge: {
                // Valid lines all through, so only the size can make it not count.
                std::string text;
                while (text.size() <= (2u << 20)) text += "ThemeMode=2\nSizeMode=1\n";
                writeFile(p, text);
                break;
            }
            case Folder: fs::create_directories(p); break;
        }
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // In place of the store: the legacy file is imported as if there were no
        // store, and its save does not replace what holds the name.
        fs::remove_all(root / "config");
        place(k.kind, conf);
        writeFile(legacy, "theme=1\n");
        EXPECT_EQ(inChildWithin(20, [] { return dunmere::loadSettings().themeMode; }), 1);
        if (k.kind == Huge || k.kind == DevZero) {
            // A regular file or a link is replaced by the import's save.
            EXPECT_FALSE(fs::exists(legacy));
            EXPECT_EQ(readFile(conf).substr(0, 30), "SettingsVersion=1\nLanguageMode");
        } else {
            EXPECT_TRUE(fs::exists(legacy));
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(conf)));
        }
        // In place of the legacy file: defaults, nothing written or moved.
        fs::remove_all(root / "config");
        place(k.kind, legacy);
        const int got = inChildWithin(20, [] {
            const Settings s = dunmere::loadSettings();
            return s.themeMode == 0 && s.sizeMode == 0 && s.mapTransparency == 35 ? 7 : 1;
        });
        EXPECT_EQ(got, 7);
        EXPECT_FALSE(fs::exists(conf));
        EXPECT_TRUE(fs::exists(fs::symlink_status(legacy)));
    }
}

TEST_F(SettingsStore, SaveReplacesOnlyAFileOrALink) {
    makeFifo(conf);
    EXPECT_FALSE(dunmere::saveSettings(Settings{}));
    EXPECT_TRUE(fs::is_fifo(conf));
    fs::remove(conf);
    fs::create_directories(conf / "inside");
    EXPECT_FALSE(dunmere::saveSettings(Settings{}));
    EXPECT_TRUE(fs::is_directory(conf / "inside"));
    // A link is replaced itself; what it points to is left alone.
    fs::remove_all(conf);
    writeFile(root / "elsewhere", "ThemeMode=1\n");
    fs::create_symlink(root / "elsewhere", conf);
    Settings s;
    s.themeMode = 2;
    EXPECT_TRUE(dunmere::saveSettings(s));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(conf)));
    EXPECT_EQ(readFile(root / "elsewhere"), "ThemeMode=1\n");
    // None left behind in the folder on a refused save.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(conf.parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.conf"});
}

TEST_F(SettingsStore, ImportDoesNotMoveOntoAFifo) {
    fs::path migrated = legacy;
    migrated += ".migrated";
    writeFile(legacy, "theme=2\n");
    makeFifo(migrated);
    EXPECT_EQ(dunmere::loadSettings().themeMode, 2);
    EXPECT_TRUE(fs::is_fifo(migrated));
    EXPECT_EQ(readFile(legacy), "theme=2\n");
    EXPECT_EQ(dunmere::loadSettings().themeMode, 2);  // from the store now
}

TEST(SettingsText, ParsersTakeBytes) {
    Settings s;
    s.themeMode = 1;
    EXPECT_FALSE(dunmere::parseSettingsText("nothing\n", s));
    EXPECT_EQ(s.themeMode, 1);  // untouched
    EXPECT_TRUE(dunmere::parseSettingsText(std::string_view("LanguageMode=1\0\nThemeMode=2\r\n", 29), s));
    EXPECT_EQ(s.languageMode, 0);  // the NUL byte spoils its line only
    EXPECT_EQ(s.themeMode, 2);
    Settings l;
    EXPECT_TRUE(dunmere::parseLegacySettingsText("map_transparency=900\r\n", l));
    EXPECT_EQ(l.mapTransparency, 100);
}
