#pragma once
// What the interface tests share: folders and settings of their own, the
// event loop pumped until something holds, the window's job waited for, a
// map owner that stands in for the window, and the one way to answer modal
// dialogs and menus.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "map/map.h"
#include "map/map_owner.h"
#include "text/texts.h"
#include "widgets/dialogs.h"
#include "widgets/widgets.h"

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

// A map under an owner of type `Owner` alone in a window of the main
// window's size, where the main window puts it; English texts.
template <typename Owner>
class MapInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        uiLanguage = 1;
        window = std::make_unique<Fl_Double_Window>(1120, 780, "map alone");
        map = new Map(0, 158, 1120, 584, &owner);
        window->end();
        window->show();
        window->wait_for_expose();
        Fl::wait(0.0);
    }
    void TearDown() override {
        window->hide();
        Fl::wait(0.0);
        window.reset();
    }
    void draw() {
        map->redraw();
        Fl::flush();
    }

    Owner owner;
    std::unique_ptr<Fl_Double_Window> window;
    Map* map = nullptr;
};

// Saves what the window shows as a PPM file when DUNMERE_TEST_SHOTS names a
// folder, to be looked at; nothing otherwise.
inline void keepShot(Fl_Window& window, const char* name) {
    const char* dir = std::getenv("DUNMERE_TEST_SHOTS");
    if (!dir) return;
    window.make_current();
    const int w = window.w(), h = window.h();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    fl_read_image(rgb.data(), 0, 0, w, h);
    const std::string path = std::string(dir) + "/" + name + ".ppm";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", w, h);
        std::fwrite(rgb.data(), 1, rgb.size(), f);
        std::fclose(f);
    }
}

// ---- Modal windows ----------------------------------------------------------------
// A themed dialog or a popup menu runs an event loop of its own until it is
// closed, so a test answers it from a timer inside that loop. ModalScript is
// that timer: every modal window that takes the grab while the script lives
// gets the next of its answers, in order, and what each one showed is noted.
// A window past the answers is dismissed (a dialog as by its close box, a
// menu without a choice), so that an unexpected one fails a count rather than
// hanging the test; so is a window an answer leaves open for many ticks.

// What the script saw of a modal window when it came up.
struct SeenModal {
    bool menu = false;
    std::string title, message, detail, primary;  // a dialog's texts and its primary button's label
    int x = 0, y = 0;
    Fl_Widget* focus = nullptr;  // where the keyboard focus was
};

// What to do with one modal window.
using ModalAnswer = std::function<void(Fl_Window&)>;

inline ModernDialog* asDialog(Fl_Window& window) {
    auto* dialog = dynamic_cast<ModernDialog*>(&window);
    EXPECT_NE(dialog, nullptr) << "the modal window is not a dialog";
    return dialog;
}

// Presses the dialog's button labelled `label`.
inline ModalAnswer press(std::string label) {
    return [label = std::move(label)](Fl_Window& window) {
        ModernDialog* dialog = asDialog(window);
        if (!dialog) return;
        if (dialog->primaryButton && dialog->primaryLabel == label)
            dialog->primaryButton->do_callback();
        else if (dialog->hasSecondary && dialog->secondaryButton && dialog->secondaryLabel == label)
            dialog->secondaryButton->do_callback();
        else
            ADD_FAILURE() << "the dialog has no button \"" << label << "\" (\"" << dialog->primaryLabel << "\", \""
                          << dialog->secondaryLabel << "\")";
    };
}

// Presses the dialog's primary button (OK, or the action it asks about).
inline ModalAnswer pressPrimary() {
    return [](Fl_Window& window) {
        if (ModernDialog* dialog = asDialog(window)) dialog->primaryButton->do_callback();
    };
}

// Presses the dialog's secondary button (Cancel), or its only one.
inline ModalAnswer pressSecondary() {
    return [](Fl_Window& window) {
        ModernDialog* dialog = asDialog(window);
        if (!dialog) return;
        if (dialog->hasSecondary && dialog->secondaryButton)
            dialog->secondaryButton->do_callback();
        else
            dialog->primaryButton->do_callback();
    };
}

// Closes the window as its close box would.
inline ModalAnswer closeWindow() {
    return [](Fl_Window& window) { window.do_callback(); };
}

// Chooses the item `id` of a popup menu; -1 closes it without a choice.
inline ModalAnswer choose(int id) {
    return [id](Fl_Window& window) {
        auto* menu = dynamic_cast<RoundedPopupMenu*>(&window);
        ASSERT_NE(menu, nullptr) << "the modal window is not a menu";
        menu->chosen = id;
        menu->hide();
    };
}

// Sends one key press the way FLTK delivers it: through its dispatcher, to
// the window that holds the grab.
inline void sendKey(Fl_Window& window, int key, int state = 0) {
    static char space[] = " ";
    static char escape[] = "\x1b";
    static char none[] = "";
    Fl::e_keysym = key;
    Fl::e_state = state;
    Fl::e_text = key == ' ' ? space : key == FL_Escape ? escape : none;
    Fl::e_length = key == ' ' || key == FL_Escape ? 1 : 0;
    Fl::handle(FL_KEYBOARD, &window);
    Fl::e_keysym = 0;
    Fl::e_state = 0;
}

// Presses `keys` one after the other.
inline ModalAnswer pressKeys(std::vector<int> keys) {
    return [keys = std::move(keys)](Fl_Window& window) {
        for (int key : keys) sendKey(window, key);
    };
}

class ModalScript {
public:
    explicit ModalScript(std::vector<ModalAnswer> answers = {}) : answers_(std::move(answers)) {
        Fl::add_timeout(Tick, step, this);
    }
    explicit ModalScript(ModalAnswer answer) : ModalScript(std::vector<ModalAnswer>{std::move(answer)}) {}
    ~ModalScript() { Fl::remove_timeout(step, this); }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    std::vector<SeenModal> seen;
    std::size_t dialogs() const { return count(false); }
    std::size_t menus() const { return count(true); }
    // The last window seen; an empty record when there was none.
    SeenModal last() const { return seen.empty() ? SeenModal{} : seen.back(); }

private:
    static constexpr double Tick = 0.05;
    // An answer that leaves its window open gets this many ticks before the window is closed.
    static constexpr int Patience = 300;

    std::size_t count(bool menus) const {
        std::size_t n = 0;
        for (const SeenModal& s : seen) n += s.menu == menus ? 1 : 0;
        return n;
    }

    static void dismiss(Fl_Window& window) {
        if (auto* menu = dynamic_cast<RoundedPopupMenu*>(&window)) {
            menu->chosen = -1;
            menu->hide();
        } else if (dynamic_cast<ModernDialog*>(&window)) {
            window.do_callback();
        } else {
            window.hide();
        }
    }

    static void step(void* data) {
        auto* script = static_cast<ModalScript*>(data);
        Fl::repeat_timeout(Tick, step, data);
        script->look();
    }

    void look() {
        Fl_Window* window = Fl::grab();
        // The window answered last, while it stays up: an answer may keep it open for a while.
        if (window && window == answered_ && window->shown()) {
            if (++waited_ > Patience) dismiss(*window);
            return;
        }
        answered_ = nullptr;
        if (!window || !window->shown()) return;
        SeenModal record;
        record.menu = dynamic_cast<RoundedPopupMenu*>(window) != nullptr;
        if (auto* dialog = dynamic_cast<ModernDialog*>(window)) {
            record.title = dialog->title;
            record.message = dialog->message;
            record.detail = dialog->detail;
            record.primary = dialog->primaryLabel;
        }
        record.x = window->x();
        record.y = window->y();
        record.focus = Fl::focus();
        const std::size_t n = seen.size();
        seen.push_back(std::move(record));
        if (n < answers_.size())
            answers_[n](*window);
        else
            dismiss(*window);
        // Still up: the same window must not be taken for the next one. A
        // window that closed may have its place taken by the next dialog.
        if (window->shown() && Fl::grab() == window) {
            answered_ = window;
            waited_ = 0;
        }
    }

    std::vector<ModalAnswer> answers_;
    Fl_Window* answered_ = nullptr;
    int waited_ = 0;
};

// When DUNMERE_UI_SHOTS names a folder: the whole screen, as the server shows
// it, saved there as NAME.ppm, for a person to look at. Nothing otherwise.
inline void screenshotIfAsked(const std::string& name) {
    const char* folder = std::getenv("DUNMERE_UI_SHOTS");
    if (!folder || !*folder || !fl_display) return;
    for (int i = 0; i < 10; ++i) Fl::wait(0.02);
    Fl::flush();
    XSync(fl_display, False);
    const Window root = RootWindow(fl_display, fl_screen);
    const int w = DisplayWidth(fl_display, fl_screen), h = DisplayHeight(fl_display, fl_screen);
    XImage* image = XGetImage(fl_display, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                              ZPixmap);
    if (!image) return;
    std::ofstream out(fs::path(folder) / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xff), static_cast<char>((pixel >> 8) & 0xff),
                                 static_cast<char>(pixel & 0xff)};
            out.write(rgb, 3);
        }
    }
    XDestroyImage(image);
}

}  // namespace dunmere::uitest
