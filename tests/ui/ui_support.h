#pragma once
// What the interface tests share: folders and settings of their own, the
// event loop pumped until something holds, the window's job waited for, and
// a map owner that stands in for the window.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/x.H>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "map/map_owner.h"

namespace dunmere::uitest {

namespace fs = std::filesystem;

// A new empty folder under the temporary folder; without one no test can run.
inline fs::path makeTempDir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("dunmere-ui-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline void writeFile(const fs::path& path, std::size_t bytes) { writeFile(path, std::string(bytes, 'x')); }

// Settings, kept scans, Trash and GSettings of the tests in folders of their
// own, never the user's; the C locale (English texts), UTC, no GTK theme.
// Set when the program starts, before anything reads them; removed at exit.
struct PrivateHomes {
    PrivateHomes() : config(makeTempDir("config")), data(makeTempDir("data")) {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_STATE_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        setenv("TZ", "UTC", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        unsetenv("GTK_THEME");
        // The desktop's scale (GDK_SCALE, Xft.dpi …) does not reach the tests: 100 %.
        setenv("DUNMERE_SCALE", "1", 1);
    }
    ~PrivateHomes() {
        std::error_code ec;
        fs::remove_all(config, ec);
        fs::remove_all(data, ec);
    }
    PrivateHomes(const PrivateHomes&) = delete;
    PrivateHomes& operator=(const PrivateHomes&) = delete;
    fs::path config, data;
};
inline const PrivateHomes homes;

// The display, open before the first test.
struct OpenDisplay : ::testing::Environment {
    void SetUp() override { fl_open_display(); }
};
inline const ::testing::Environment* const openDisplay = ::testing::AddGlobalTestEnvironment(new OpenDisplay);

// Runs the event loop for about `seconds`.
inline void pump(double seconds = 0.05) {
    for (int i = 0; i < 5; ++i) Fl::wait(seconds / 5);
}

// Runs the event loop until `done` holds or a minute has passed; whether it holds.
template <typename Done>
bool pumpUntil(Done done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < giveUp) Fl::wait(0.05);
    return done();
}

// Until the window's background job (scan, rescan, file, index) has ended.
template <typename Window>
void waitForJob(Window& app) {
    pumpUntil([&] { return !app.scanning(); });
    ASSERT_FALSE(app.scanning()) << "job did not end";
}

// Stands in for the window under a map: shows `tree` at `center` and notes
// what the map asks of it.
struct FakeMapOwner : MapOwner {
    std::unique_ptr<Tree> tree;
    NodeId center = 0;
    int detail = 0;
    int transparency = 35;
    bool scanning = false;
    ScanSnapshot preview;
    std::string shownPath = "/typed";
    std::uint64_t opened = NoNode, menu = NoNode;

    const Tree* mapTree() const override { return tree.get(); }
    NodeId mapCenter() const override { return center; }
    DetailMode mapDetailMode() const override { return detailModeOf(detail); }
    int mapTransparency() const override { return transparency; }
    const ScanSnapshot& mapPreview() const override { return preview; }
    double mapScanPulse() const override { return 0.0; }
    bool mapScanning() const override { return scanning; }
    std::string mapShownPath() const override { return shownPath; }
    void mapOpenNode(NodeId id) override { opened = id; }
    void mapContextMenu(NodeId id) override { menu = id; }
};

}  // namespace dunmere::uitest
