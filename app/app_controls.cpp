// The controls of the main window, where they sit, the painted header and the
// list of file systems.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "app/app.h"
#include "platform/drives.h"
#include "build_config.h"
#include "text/texts.h"
#include "map/map.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"
#include "platform/volume_text.h"

namespace dunmere {

namespace {

App* owner(void* data) { return static_cast<App*>(data); }

void onOpenFolder(Fl_Widget*, void* a) { owner(a)->chooseFolder(); }
void onBack(Fl_Widget*, void* a) { owner(a)->goBack(); }
void onUp(Fl_Widget*, void* a) { owner(a)->goUp(); }
void onScanTyped(Fl_Widget*, void* a) { owner(a)->scanTypedPath(); }
void onCancel(Fl_Widget*, void* a) { owner(a)->stopScan(); }
void onFileSystem(Fl_Widget*, void* a) { owner(a)->chooseFileSystem(); }
void onDetail(Fl_Widget*, void* a) { owner(a)->changeDetailMode(); }
void onColourBy(Fl_Widget*, void* a) { owner(a)->changeColourBy(); }
void onCompare(Fl_Widget*, void* a) { owner(a)->changeCompare(); }
void onAnalysis(Fl_Widget*, void* a) { owner(a)->showAnalysis(); }
void onHelp(Fl_Widget*, void* a) { owner(a)->showHelp(); }
void onRussian(Fl_Widget*, void* a) { owner(a)->onRussianFlag(); }
void onEnglish(Fl_Widget*, void* a) { owner(a)->onEnglishFlag(); }
void onSettings(Fl_Widget*, void* a) { owner(a)->showSettings(); }
void onEmptyTrash(Fl_Widget*, void* a) { owner(a)->emptyTrashClicked(); }
void onOpenTrash(Fl_Widget*, void* a) { owner(a)->openTrashClicked(); }

void styleButton(Fl_Button* button, Fl_Color fill, Fl_Color label) {
    button->color(fill);
    button->labelcolor(label);
}

// Menu labels are drawn with FLTK's label rules: "&x" marks a shortcut and an
// '@' starts a symbol. Doubling both shows the text as it is.
std::string literalMenuLabel(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '&' || c == '@') out.push_back(c);
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string shortenRowText(const std::string& text, std::size_t limit) {
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (chars == limit) return text.substr(0, i) + "…";
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if ((c & 0xE0) == 0xC0)
            length = 2;
        else if ((c & 0xF0) == 0xE0)
            length = 3;
        else if ((c & 0xF8) == 0xF0)
            length = 4;
        i = std::min(text.size(), i + length);
        ++chars;
    }
    return text;
}

void App::createControls() {
    openFolderButton = new SoftButton(24, 65, 150, 36);
    openFolderButton->labelsize(14);
    openFolderButton->callback(onOpenFolder, this);

    backButton = new SoftButton(186, 65, 40, 36, "‹");
    backButton->labelsize(14);
    backButton->callback(onBack, this);

    upButton = new SoftButton(232, 65, 40, 36, "↑");
    upButton->labelsize(14);
    upButton->callback(onUp, this);

    pathInput = new Fl_Input(284, 65, 220, 36);
    pathInput->box(FL_BORDER_BOX);
    pathInput->textsize(14);
    pathInput->when(FL_WHEN_ENTER_KEY_ALWAYS);
    pathInput->callback(onScanTyped, this);

    scanButton = new SoftButton(0, 65, 142, 36);
    scanButton->labelsize(14);
    scanButton->callback(onScanTyped, this);

    cancelButton = new SoftButton(0, 65, 126, 36);
    cancelButton->labelsize(14);
    cancelButton->callback(onCancel, this);
    cancelButton->deactivate();

    fileSystemsChoice = new ThemedChoice(24, 115, 300, 30);
    fileSystemsChoice->box(FL_BORDER_BOX);
    fileSystemsChoice->textsize(13);
    fileSystemsChoice->callback(onFileSystem, this);

    detailChoice = new ThemedChoice(0, 115, 166, 30);
    detailChoice->box(FL_BORDER_BOX);
    detailChoice->textsize(13);
    detailChoice->callback(onDetail, this);

    colourChoice = new ThemedChoice(0, 115, 176, 30);
    colourChoice->box(FL_BORDER_BOX);
    colourChoice->textsize(13);
    colourChoice->callback(onColourBy, this);

    compareChoice = new ThemedChoice(0, 115, 190, 30);
    compareChoice->box(FL_BORDER_BOX);
    compareChoice->textsize(13);
    compareChoice->callback(onCompare, this);

    analysisButton = new SoftButton(0, 15, 100, 30);
    analysisButton->labelsize(14);
    analysisButton->callback(onAnalysis, this);

    helpButton = new SoftButton(0, 15, 96, 30);
    helpButton->labelsize(14);
    helpButton->callback(onHelp, this);

    russianFlagButton = new FlagButton(0, 16, 32, 28, nullptr, 0);
    russianFlagButton->callback(onRussian, this);

    englishFlagButton = new FlagButton(0, 16, 32, 28, nullptr, 1);
    englishFlagButton->callback(onEnglish, this);

    settingsButton = new IconButton(0, 16, 32, 28, nullptr, 0);
    settingsButton->labelsize(14);
    settingsButton->callback(onSettings, this);

    map = new Map(0, 158, w(), std::max(1, h() - 196), this);

    statusBar = new StatusBar(14, 0, std::max(1, w() - 98), 28);
    statusBar->text = &statusText;

    emptyTrashButton = new IconButton(0, 0, 32, 28, nullptr, 1);
    emptyTrashButton->labelsize(14);
    emptyTrashButton->callback(onEmptyTrash, this);

    openTrashButton = new IconButton(0, 0, 32, 28, nullptr, 2);
    openTrashButton->labelsize(14);
    openTrashButton->callback(onOpenTrash, this);

    styleControls();
}

void App::styleControls() {
    color(palette.background);
    styleButton(openFolderButton, palette.accent, palette.onAccent);
    for (Fl_Button* button : std::initializer_list<Fl_Button*>{backButton, upButton, scanButton, cancelButton,
                                                              analysisButton, helpButton, settingsButton,
                                                              emptyTrashButton, openTrashButton}) {
        styleButton(button, palette.surfaceAlt, palette.text);
    }
    pathInput->color(palette.surfaceAlt);
    pathInput->textcolor(palette.text);
    pathInput->cursor_color(palette.accent);
    for (Fl_Choice* choice : {fileSystemsChoice, detailChoice, colourChoice, compareChoice}) {
        choice->color(palette.surfaceAlt);
        choice->labelcolor(palette.text);
        choice->textcolor(palette.text);
    }
}

namespace {

// The rows above the map. A short window gives the map the room the header
// and the toolbar rows can spare: smaller gaps and slightly lower controls.
struct HeaderRows {
    int top, buttonH, flagY, flagH;  // the header's buttons and flags
    int line;                        // the rule under the header
    int wordmarkBase, subtitleY, subtitleH;
    int toolbarY, toolbarH;          // open, back, up, path, scan, cancel
    int choicesY, choicesH;          // file systems, comparison, colours, detail
    int mapY;
};

constexpr int CompactHeaderBelow = 720;

HeaderRows headerRows(int h) {
    if (h >= CompactHeaderBelow) return {15, 30, 16, 28, 53, 39, 16, 32, 65, 36, 115, 30, 158};
    return {8, 28, 9, 26, 43, 32, 9, 28, 52, 32, 94, 28, 130};
}

}  // namespace

void App::layoutControls(int deviceW, int deviceH) {
    // Laid out in logical pixels and placed at the interface scale.
    const int w = static_cast<int>(std::lround(deviceW / uiScale())), h = static_cast<int>(std::lround(deviceH / uiScale()));
    const HeaderRows r = headerRows(h);
    placeScaled(openFolderButton, 24, r.toolbarY, 150, r.toolbarH);
    placeScaled(backButton, 186, r.toolbarY, 40, r.toolbarH);
    placeScaled(upButton, 232, r.toolbarY, 40, r.toolbarH);
    placeScaled(pathInput, 284, r.toolbarY, std::max(w - 600, 220), r.toolbarH);
    placeScaled(scanButton, w - 304, r.toolbarY, 142, r.toolbarH);
    placeScaled(cancelButton, w - 150, r.toolbarY, 126, r.toolbarH);
    placeScaled(detailChoice, w - 190, r.choicesY, 166, r.choicesH);
    placeScaled(colourChoice, w - 376, r.choicesY, 176, r.choicesH);
    // The compare control takes the room of the hint between the choices;
    // the file systems choice gives way first in a narrow window.
    placeScaled(compareChoice, w - 576, r.choicesY, 190, r.choicesH);
    placeScaled(fileSystemsChoice, 24, r.choicesY, std::max(200, std::min(420, w - 24 - 576 - 10)), r.choicesH);
    placeScaled(analysisButton, w - 412, r.top, 100, r.buttonH);
    placeScaled(helpButton, w - 300, r.top, 96, r.buttonH);
    placeScaled(russianFlagButton, w - 192, r.flagY, 32, r.flagH);
    placeScaled(englishFlagButton, w - 154, r.flagY, 32, r.flagH);
    placeScaled(settingsButton, w - 114, r.flagY, 32, r.flagH);
    // The map and the status line reach the window's edges whatever the rounding.
    placeScaled(map, 0, r.mapY, w, std::max(1, h - r.mapY - 38));
    map->size(deviceW, std::max(1, deviceH - scaled(38) - map->y()));
    placeScaled(statusBar, 14, h - 34, w - 98, 28);
    placeScaled(emptyTrashButton, w - 78, h - 34, 32, 28);
    placeScaled(openTrashButton, w - 40, h - 34, 32, 28);
}

void App::resize(int x, int y, int w, int h) {
    Fl_Double_Window::resize(x, y, w, h);
    layoutControls(w, h);
}

void App::draw() {
    // A redraw of single children leaves the back buffer's header in place;
    // painting the anti-aliased text over itself again would thicken it.
    const bool whole = (damage() & ~FL_DAMAGE_CHILD) != 0;
    Fl_Double_Window::draw();
    if (!whole) return;

    // The header is drawn in logical pixels, multiplied on the way to the screen.
    const LogicalDrawing logical(this);
    const int W = logical.w();
    const HeaderRows r = headerRows(logical.h());
    fl_color(palette.border);
    fl_line(0, r.line, W, r.line);

    // Wordmark: "Dun" in the text colour, "mere" in the accent colour. The second
    // run starts at 73 unless the sans face in use draws "Dun" wider than that.
    fl_font(FL_HELVETICA_BOLD, 24);
    fl_color(palette.text);
    fl_draw("Dun", 24, r.wordmarkBase);
    const int mereX = std::max(73, 24 + static_cast<int>(fl_width("Dun") + 0.5) + 1);
    fl_color(palette.accent);
    fl_draw("mere", mereX, r.wordmarkBase);

    drawTextLeft(uiText(15), 226, r.subtitleY, 280, r.subtitleH, 11, palette.textMuted);
    drawTextBox(DUNMERE_VERSION, W - 76, r.subtitleY, 56, r.subtitleH, 11, palette.textMuted, FL_ALIGN_RIGHT);

    const int left = logicalX(this, fileSystemsChoice->x() + fileSystemsChoice->w()) + 18;
    const int width = logicalX(this, compareChoice->x()) - 18 - left;
    if (width >= 150) drawTextBox(uiText(16), left, r.choicesY, width, r.choicesH, 12, palette.textMuted, FL_ALIGN_CENTER);
}

void App::rebuildFileSystemsList() {
    const int previous = fileSystemsChoice->value();
    fileSystemsChoice->clear();
    fileSystemsChoice->add(uiText(5));
    fileSystemPaths.clear();
    // Real storage only (disks, shares, removable media), one row per
    // device; pseudo file systems, container layers and bind mounts stay
    // scannable by path.
    drives = describeDrives(volumes);
    for (const Drive& drive : drives) {
        // add() would read '/', '|', '&', '_' and tabs as menu syntax; replace() takes the text as is.
        const int index = fileSystemsChoice->add("mount");
        fileSystemsChoice->replace(index, literalMenuLabel(shortenRowText(driveTitle(drive, uiLanguage), 60)).c_str());
        fileSystemPaths.emplace_back(drive.volume.root);
    }
    if (previous >= 1 && previous <= static_cast<int>(fileSystemPaths.size()))
        fileSystemsChoice->value(previous);
    else
        fileSystemsChoice->value(0);
}

}  // namespace dunmere
