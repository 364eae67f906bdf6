// The themed message and confirmation dialogs: layout, results of every way
// of ending them, placement, the modal run loop, shell failures and help links.
// Runs under Xvfb.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "text/texts.h"
#include "widgets/dialogs.h"
#include "widgets/palette.h"
#include "widgets/widgets.h"

#include "ui/ui_support.h"

using namespace dunmere;
using namespace dunmere::uitest;
namespace fs = std::filesystem;

namespace {

// Builds a one-button dialog with an empty detail, an empty second label and both flags false; the
// layout test below shows that this gives no secondary button.
ModernDialog messageDialog() { return {"Title", "Message", "", "OK", "", false, false}; }

// Compares member by member, so one EXPECT_EQ checks position and size together.
struct Box {
    int x, y, w, h;
    bool operator==(const Box&) const = default;
};
Box boxOf(const Fl_Widget* w) { return {w->x(), w->y(), w->w(), w->h()}; }

}  // namespace

TEST(MessageDialog, MessageDialogLayout) {
    applyTheme(false);
    ModernDialog dialog = messageDialog();
    // The position is compared with itself, so only the fixed 520 by 226 size is really checked
    // here.
    EXPECT_EQ(boxOf(&dialog), (Box{dialog.x(), dialog.y(), 520, 226}));
    EXPECT_FALSE(dialog.border());
    EXPECT_EQ(dialog.color(), palette.surface);
    ASSERT_NE(dialog.primaryButton, nullptr);
    EXPECT_EQ(dialog.secondaryButton, nullptr);
    // The button is right-aligned: 370 + 126 = 496, which leaves 24 pixels to the 520-wide edge.
    EXPECT_EQ(boxOf(dialog.primaryButton), (Box{370, 168, 126, 36}));
    EXPECT_STREQ(dialog.primaryButton->label(), "OK");
    EXPECT_EQ(dialog.primaryButton->color(), palette.accent);
    EXPECT_EQ(dialog.primaryButton->labelcolor(), palette.onAccent);
    EXPECT_EQ(dialog.result, 0);
    // Goes back to applyTheme(true) so later tests do not run under the light theme set at the
    // start.
    applyTheme(true);
}

TEST(MessageDialog, ConfirmationLayoutAndDangerColours) {
    applyTheme(true);
    ModernDialog dialog("Move to Trash", "Move this item to Trash?", "/tmp/x", "Move to Trash", "Cancel", true, true);
    ASSERT_NE(dialog.primaryButton, nullptr);
    ASSERT_NE(dialog.secondaryButton, nullptr);
    // The wider primary button still ends at 342 + 154 = 496, and the secondary one ends at 218 +
    // 100 = 318, which leaves a 24-pixel gap before 342.
    EXPECT_EQ(boxOf(dialog.primaryButton), (Box{342, 168, 154, 36}));
    EXPECT_EQ(boxOf(dialog.secondaryButton), (Box{218, 168, 100, 36}));
    EXPECT_STREQ(dialog.primaryButton->label(), "Move to Trash");
    EXPECT_STREQ(dialog.secondaryButton->label(), "Cancel");
    EXPECT_EQ(dialog.primaryButton->color(), palette.danger);
    // The text on the danger button is a fixed white in FLTK's 0xRRGGBB00 form, not a palette
    // entry.
    EXPECT_EQ(dialog.primaryButton->labelcolor(), Fl_Color(0xffffff00));
    EXPECT_EQ(dialog.secondaryButton->color(), palette.surfaceAlt);
    EXPECT_EQ(dialog.secondaryButton->labelcolor(), palette.text);
}

TEST(MessageDialog, EveryWayOfEndingSetsTheResult) {
    struct Case {
        const char* name;
        std::function<void(ModernDialog&)> end;
        int want;
    };
    // Only the primary button gives 1; the secondary button, Escape and a window close request all
    // give 0.
    const Case cases[] = {
        {"primary", [](ModernDialog& d) { d.primaryButton->do_callback(); }, 1},
        {"secondary", [](ModernDialog& d) { d.secondaryButton->do_callback(); }, 0},
        {"escape",
         [](ModernDialog& d) {
             // handle() reads the key from Fl::e_keysym, so setting it fakes an Escape press
             // without a real event; a return of 1 means the key was consumed.
             Fl::e_keysym = FL_Escape;
             EXPECT_EQ(d.handle(FL_KEYBOARD), 1);
         },
         0},
        {"close request", [](ModernDialog& d) { d.do_callback(); }, 0},
    };
    for (const Case& c : cases) {
        ModernDialog dialog("T", "M", "", "Empty", "Cancel", true, true);
        dialog.show();
        // A value no ending produces, so an ending that left result untouched fails even when the
        // wanted value is 0.
        dialog.result = 7;  // every ending writes its own value
        c.end(dialog);
        EXPECT_EQ(dialog.result, c.want) << c.name;
        EXPECT_FALSE(dialog.shown()) << c.name;
    }
    // Other keys leave the dialog open.
    ModernDialog dialog = messageDialog();
    dialog.show();
    // Any key other than Escape must leave the dialog shown.
    Fl::e_keysym = 'x';
    dialog.handle(FL_KEYBOARD);
    EXPECT_TRUE(dialog.shown());
}

TEST(MessageDialog, PlacementOverParentOrAtDefault) {
    ModernDialog dialog = messageDialog();
    dialog.place(nullptr);
    // With no parent the dialog goes to the fixed point 120,120.
    EXPECT_EQ(dialog.x(), 120);
    EXPECT_EQ(dialog.y(), 120);

    struct Case {
        int px, py, pw, ph, wantX, wantY;
    };
    // Worked centring: (900 - 520) / 2 = 190 gives 290, and (640 - 226) / 2 = 207 gives 257. For
    // the 521-wide parent the integer halving gives 0, and for 522 it gives 1. A parent smaller
    // than the dialog leaves it at the parent's corner.
    const Case cases[] = {
        {100, 50, 900, 640, 290, 257},  // centred
        {100, 50, 521, 227, 100, 50},   // one pixel larger: aligned with the edges
        {100, 50, 522, 228, 101, 51},   // two pixels larger: centred
        {300, 200, 400, 150, 300, 200}, // smaller than the dialog
    };
    for (const Case& c : cases) {
        // The parent is never shown; place() only reads its geometry.
        Fl_Window parent(c.px, c.py, c.pw, c.ph);
        parent.end();
        dialog.place(&parent);
        EXPECT_EQ(dialog.x(), c.wantX) << c.pw;
        EXPECT_EQ(dialog.y(), c.wantY) << c.ph;
    }
}

TEST(MessageDialog, RunIsModalAndReturnsTheButtonPressed) {
    {
        // The script answers the dialog while run() is inside its modal loop; afterwards the grab
        // must be released and the dialog hidden.
        ModalScript s(pressPrimary());
        ModernDialog dialog = messageDialog();
        EXPECT_EQ(dialog.run(nullptr), 1);
        // Seen while it held the grab.
        ASSERT_EQ(s.dialogs(), 1u);
        EXPECT_EQ(s.last().x, 120);
        EXPECT_EQ(s.last().y, 120);
        EXPECT_EQ(Fl::grab(), nullptr);
        EXPECT_FALSE(dialog.shown());
    }
    {
        ModalScript s(press("Cancel"));
        // askConfirmation returns 0 for the cancel label and 1 for the confirm label.
        EXPECT_EQ(askConfirmation(nullptr, "T", "M", "D", "Empty", "Cancel"), 0);
        EXPECT_EQ(s.dialogs(), 1u);
    }
    {
        ModalScript s(press("Empty"));
        EXPECT_EQ(askConfirmation(nullptr, "T", "M", "D", "Empty", "Cancel"), 1);
    }
    {
        ModalScript s(pressKeys({FL_Escape}));
        EXPECT_EQ(askConfirmation(nullptr, "T", "M", "D", "Empty", "Cancel"), 0);
        EXPECT_EQ(s.dialogs(), 1u);
    }
    {
        ModalScript s(closeWindow());
        EXPECT_EQ(askConfirmation(nullptr, "T", "M", "D", "Empty", "Cancel"), 0);
    }
}

TEST(MessageDialog, RunCentresOverAShownParent) {
    Fl_Window parent(200, 100, 900, 640);
    parent.end();
    parent.show();
    while (!parent.visible()) Fl::wait(0.05);
    ModalScript s(pressPrimary());
    showMessage(&parent, "T", "M", "");
    // These are the same offsets of 190 and 207 as in the placement case for a 900 by 640 parent.
    EXPECT_EQ(s.last().x, parent.x() + 190);
    EXPECT_EQ(s.last().y, parent.y() + 207);
}

TEST(MessageDialog, ShellFailuresAreReportedAndSuccessIsSilent) {
    // With uiLanguage 1 the titles are English and with 0 they are Russian, as the expected
    // strings show; the test ends on 1.
    uiLanguage = 1;
    {
        ModalScript s(pressPrimary());
        // A successful result shows no dialog at all.
        reportShellResult(nullptr, ShellResult{true, ""});
        EXPECT_TRUE(s.seen.empty());  // no dialog
    }
    {
        ModalScript s(pressPrimary());
        // The failure text becomes the message unchanged, and the detail stays empty.
        reportShellResult(nullptr, ShellResult{false, "Terminal failed (no terminal emulator found)"});
        EXPECT_EQ(s.last().title, "Action failed");
        EXPECT_EQ(s.last().message, "Terminal failed (no terminal emulator found)");
        EXPECT_EQ(s.last().detail, "");
    }
    uiLanguage = 0;
    {
        // The button label is Cyrillic in the Russian interface, so press() must match it exactly.
        ModalScript s(press("ОК"));
        reportShellResult(nullptr, ShellResult{false, "Trash failed (x)"});
        EXPECT_EQ(s.last().title, "Не удалось выполнить действие");
    }
    uiLanguage = 1;
}

TEST(MessageDialog, NonWebLinksAreReturnedUnchanged) {
    // Links that are not http(s), including file:, mailto: and bare fragments, come back as they
    // are for the caller to follow.
    for (const char* link : {"topic.html", "#section", "help/usage.html#scan", "file:///tmp/x.html", "mailto:a@b"}) {
        EXPECT_EQ(openHelpLink(link), link);
    }
    EXPECT_EQ(openHelpLink(nullptr), nullptr);
}

namespace {

// Points PATH at a folder of our own for the life of the object.
struct PathSwap {
    // Replaces PATH with one folder and removes BROWSER, so the opener can only be found in that
    // folder.
    explicit PathSwap(const fs::path& dir) {
        if (const char* p = std::getenv("PATH")) saved = p;
        setenv("PATH", dir.c_str(), 1);
        unsetenv("BROWSER");
    }
    ~PathSwap() { setenv("PATH", saved.c_str(), 1); }
    std::string saved;
};

fs::path freshDir(const char* name) {
    // The process id keeps parallel test runs apart, and the removal clears leftovers from an
    // earlier run.
    const fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(MessageDialog, FailingWebLinkShowsWhyAndIsNotFollowed) {
    uiLanguage = 1;
    const fs::path empty = freshDir("dunmere-nobrowser");
    PathSwap swap(empty);
    ModalScript s(pressPrimary());
    // With nothing on PATH no opener starts: the link is reported as handled (nullptr) and the
    // failure dialog explains why.
    EXPECT_EQ(openHelpLink("https://example.org/help"), nullptr);
    EXPECT_EQ(s.last().title, "Action failed");
    EXPECT_EQ(s.last().message, "Could not open link:");
    EXPECT_FALSE(s.last().detail.empty());
    fs::remove_all(empty);
}

TEST(MessageDialog, WebLinkGoesToTheDesktopOpenerAsOneArgument) {
    const fs::path dir = freshDir("dunmere-opener");
    const fs::path record = dir / "args";
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".tmp'\n"
               << "/bin/mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    // The space, the $(...) and the quotes make the record differ from a single line equal to the
    // link if the link is split or run through a shell.
    const char* link = "https://example.org/a b?q=$(touch x)&r=';'";
    {
        PathSwap swap(dir);
        ModalScript s(pressPrimary());
        EXPECT_EQ(openHelpLink(link), nullptr);
        EXPECT_TRUE(s.seen.empty());  // no failure dialog
    }
    // Polls for up to 100 × 50 ms = 5 s, because the opener may still be running after
    // openHelpLink returns.
    for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, std::string(link) + "\n");
    EXPECT_FALSE(fs::exists(dir / "x"));
    fs::remove_all(dir);
}

TEST(MessageDialog, WrappingKeepsEveryCharacterAndFitsTheWidth) {
    fl_open_display();
    fl_font(0, 14);
    const std::string texts[] = {
        "Trash operation failed (Error trashing file /home/user/Documents/some folder/report.pdf: Permission denied)",
        "/home/user/a/very/long/path/without/any/spaces/in/it/at/all/that/is/wider/than/the/box.txt",
        "Short",
        "Line one\nLine two that is long enough to need wrapping when the box is only two hundred wide",
        "Путь/к/папке/с/кириллицей/которая/не/помещается/в/одну/строку/диалога",
    };
    for (const std::string& text : texts) {
        const std::string wrapped = wrapTextToWidth(text, 200);
        // Only spaces turned into breaks and breaks added: removing every
        // newline and space from both gives the same characters.
        auto squeeze = [](std::string s) {
            std::erase_if(s, [](char c) { return c == '\n' || c == ' '; });
            return s;
        };
        EXPECT_EQ(squeeze(wrapped), squeeze(text));
        std::size_t start = 0;
        // The <= also checks the part after the last newline, and the empty string; start = end +
        // 1 then passes the size and ends the loop.
        while (start <= wrapped.size()) {
            std::size_t end = wrapped.find('\n', start);
            if (end == std::string::npos) end = wrapped.size();
            const std::string line = wrapped.substr(start, end - start);
            EXPECT_LE(fl_width(line.c_str()), 200.0) << line;
            start = end + 1;
        }
    }
    EXPECT_EQ(wrapTextToWidth("Short", 200), "Short");
    EXPECT_EQ(wrapTextToWidth("", 200), "");

    // Fitting into two lines' height: two lines, the second ending in "…".
    const int twoLines = 2 * fl_height() + fl_height() / 2;
    const std::string fitted = fitTextToBox(texts[0], 200, twoLines);
    ASSERT_EQ(std::count(fitted.begin(), fitted.end(), '\n'), 1) << fitted;
    // The last three bytes are the UTF-8 encoding of the ellipsis.
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "\xe2\x80\xa6");
    EXPECT_LE(fl_width(fitted.substr(fitted.find('\n') + 1).c_str()), 200.0);
    // The first fitted line must equal the same span of the plain wrap, so fitting only truncates
    // and never rewraps.
    EXPECT_EQ(fitted.substr(0, fitted.find('\n')), wrapTextToWidth(texts[0], 200).substr(0, fitted.find('\n')));
    EXPECT_EQ(fitTextToBox("Short", 200, twoLines), "Short");
    // Text that already has a newline and fits in two lines is returned unchanged.
    EXPECT_EQ(fitTextToBox("One\nTwo", 200, twoLines), "One\nTwo");
}
