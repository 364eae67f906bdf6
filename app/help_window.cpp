// The help page and the window that shows it.
#include "app/help_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Scrollbar.H>

#include "build_config.h"
#include "widgets/dialogs.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "platform/volume_text.h"
#include "platform/volumes.h"
#include "text/texts.h"

namespace dunmere {

namespace {

// The words of the page in one language. Markup inside a text is part of it.
struct HelpTexts {
    // The first sentence of the page, set in bold; introMore follows it after a line break in the
    // same paragraph.
    const char* intro;
    const char* introMore;
    const char* readingHeading;
    // buildHelpPage writes every slot as a list item, so the count here must match the entries in
    // both language tables; more entries than the count would not compile.
    const char* reading[9];
    const char* liveHeading;
    // One paragraph under liveHeading, written as it stands, so markup inside it takes effect.
    const char* live;
    const char* controlsHeading;
    // Like reading: each of the fifteen slots becomes one list item, in this order, in both
    // languages.
    const char* controls[15];
    const char* sourcesHeading;
    // Ends in the middle of a sentence: buildHelpPage appends the escaped network example in bold,
    // then a full stop.
    const char* sources;
    const char* aboutHeading;
    const char* about;
    // A prefix only; the build's version follows it in bold.
    const char* version;
    // The line above the homepage link, written only when a homepage is given.
    const char* website;
};

// Chosen only when the language equals EnglishUi; every other value falls to the Russian table.
const HelpTexts English = {
    "A disk-space map for Linux.",
    "Dunmere shows which folders and files consume space and lets you drill into the largest branches quickly.",
    "Reading the map",
    {
        "The inner ring shows the direct contents of the selected folder.",
        "A wider sector means a larger object.",
        "Outer rings show nested folders.",
        "The grey sector groups files and small folders that are too small for individual sectors.",
        "The center ring shows used space, free space, and any reserve/quota. Free space is light.",
        "The largest sectors carry their name and size beside the rings; a label acts as its sector when hovered "
        "or clicked.",
        "<b>Colour by file type</b>: a file takes the colour of its kind (video, images, archives and disk images "
        "…), known by its extension alone; a folder takes the colour of the kind that holds most of its bytes, "
        "paler when that is less than half. The legend lists the kinds in the folder; Analysis → File types gives "
        "the figures per kind and extension.",
        "<b>History</b>: every finished scan of a folder is kept (Settings: how many per folder and how much in "
        "all), so the start screen opens its last map at once.",
        "<b>Colour by change</b> compares the folder with an earlier scan of it: grown sectors are warm, shrunk "
        "ones cool, new items violet. Items are matched by their path: a renamed or moved item counts as removed "
        "at its old place and new at the new one.",
    },
    "Live scanning",
    "When a new scan starts, the old map disappears immediately. A live preview appears as soon as the root "
    "entries are discovered. Dim sectors are pending, brighter sectors are being scanned, and clear sectors are "
    "complete. The preview is approximate until the scan finishes.",
    "Controls",
    {
        "<b>Left click</b> a folder: open it.",
        "<b>Center of the chart</b> or <b>Backspace</b>: go up.",
        "<b>Right click</b>: open the context menu (file manager, copy path, terminal, rescan, Trash).",
        "<b>Alt+Left</b>: previous view; <b>Alt+Right</b>: forward again.",
        "<b>F5</b>: rescan the current path.",
        "<b>Escape</b>: stop scanning or reading a file, close a menu or a side window; it never closes the main "
        "window. <b>Ctrl+Q</b>: quit.",
        "<b>F1</b>: open Help.",
        "<b>Ctrl+F</b>: open analysis and search.",
        "<b>Ctrl+O</b> or a file dropped on the window: open a saved scan (.json, .json.zst, .ncdu, as ncdu and "
        "gdu write them). A saved scan is only looked at: its context menu copies paths and nothing else.",
        "<b>Ctrl+S</b>: save the map as a scan file; a name ending in .zst is compressed.",
        "<b>Ctrl+Shift+O</b>: colour the map by what changed since a scan file. <b>Ctrl+Alt+O</b>: open a GUFI "
        "index folder.",
        "<b>Tab</b>: move the keyboard focus between the controls and the start screen's places; the map takes "
        "arrows, Enter, <b>Menu</b> (or <b>Shift+F10</b>) for the context menu and <b>Delete</b> to move the "
        "selected item to Trash.",
        "<b>Gear</b>: language, theme, startup detail mode, remembered detail mode, and live-preview settings.",
        "<b>Interface scale</b> (in the settings): the size of the whole window for HiDPI screens; Automatic "
        "follows the desktop (GDK_SCALE, QT_SCALE_FACTOR or Xft.dpi). On a Wayland desktop Dunmere runs through "
        "XWayland, which may draw it small or blurry: set the scale to the desktop's own (200 %, say) for a sharp "
        "window.",
        "<b>The two bin icons</b> in the status bar: empty Trash (the bin with a cross, after a confirmation) "
        "and open Trash in the system file manager (the bin with an arrow).",
    },
    "Drive sources",
    "For local volumes Dunmere attempts to show the physical drive model. For mapped network drives it shows the "
    "protocol and remote host, for example ",
    "About",
    "Dunmere is a disk-space map for Linux, built with the FLTK toolkit.",
    "Version: ",
    "Project and author website:",
};

// Kept entry for entry in the same order as English, since buildHelpPage reads both tables through
// the same fields.
const HelpTexts Russian = {
    "Карта места на диске для Linux.",
    "Программа показывает, какие папки и файлы занимают место, и позволяет быстро проваливаться в самые крупные "
    "ветви дерева каталогов.",
    "Как читать карту",
    {
        "Внутреннее кольцо показывает непосредственное содержимое выбранной папки.",
        "Чем шире сектор, тем больше места занимает объект.",
        "Следующие кольца показывают вложенные папки.",
        "Серый сектор объединяет файлы и мелкие подпапки, которые слишком малы для отдельного сектора.",
        "Кольцо в центре показывает занятое место, свободное место и системный резерв/квоту. Свободная часть "
        "выделяется светлым.",
        "Самые крупные сектора подписаны рядом с кольцами: имя и размер; подпись ведёт себя как её сектор при "
        "наведении и щелчке.",
        "<b>Цвет по типам</b>: файл окрашен по своему типу (видео, изображения, архивы и образы дисков …), "
        "который определяется только по расширению; папка — по типу, занимающему больше всего её байтов, бледнее, "
        "если это меньше половины. Легенда перечисляет типы в папке; Анализ → Типы файлов даёт цифры по типам и "
        "расширениям.",
        "<b>История</b>: каждое завершённое сканирование папки сохраняется (в настройках — сколько снимков на "
        "папку и сколько места всего), и стартовый экран сразу открывает её последнюю карту.",
        "<b>Цвет по изменениям</b> сравнивает папку с её прежним сканированием: выросшие сектора тёплые, "
        "уменьшившиеся — холодные, новые — фиолетовые. Объекты сопоставляются по пути: переименованный или "
        "перемещённый объект считается удалённым на старом месте и новым на новом.",
    },
    "Живое сканирование",
    "При запуске нового сканирования старая карта исчезает сразу. Как только обнаружено содержимое корня, "
    "появляется предварительная карта. Приглушённые сектора ещё ждут сканирования, более яркие сейчас обходятся, "
    "а чёткие уже готовы. До окончания сканирования размеры на preview являются предварительными.",
    "Управление",
    {
        "<b>Левая кнопка мыши</b> по папке: войти в неё.",
        "<b>Центр диаграммы</b> или <b>Backspace</b>: на уровень выше.",
        "<b>Правая кнопка мыши</b>: контекстное меню (файловый менеджер, копирование пути, терминал, "
        "пересканирование, корзина).",
        "<b>Alt+Left</b>: вернуться к предыдущему представлению; <b>Alt+Right</b>: снова вперёд.",
        "<b>F5</b>: повторно просканировать текущий путь.",
        "<b>Escape</b>: остановить сканирование или чтение файла, закрыть меню или боковое окно; главное окно "
        "он не закрывает. <b>Ctrl+Q</b>: выход.",
        "<b>F1</b>: открыть справку.",
        "<b>Ctrl+F</b>: открыть анализ и поиск.",
        "<b>Ctrl+O</b> или файл, перетащенный на окно: открыть сохранённый снимок (.json, .json.zst, .ncdu — "
        "как их пишут ncdu и gdu). Снимок только показывается: его контекстное меню лишь копирует пути.",
        "<b>Ctrl+S</b>: сохранить карту в файл снимка; имя с окончанием .zst сжимается.",
        "<b>Ctrl+Shift+O</b>: раскрасить карту по изменениям с момента файла снимка. <b>Ctrl+Alt+O</b>: открыть "
        "папку индекса GUFI.",
        "<b>Tab</b>: переводит фокус между элементами управления и местами начального экрана; карта понимает "
        "стрелки, Enter, <b>Menu</b> (или <b>Shift+F10</b>) для контекстного меню и <b>Delete</b>, чтобы "
        "переместить выбранное в корзину.",
        "<b>Шестерня</b>: язык, тему, режим детализации при запуске, запоминание режима и live-preview.",
        "<b>Масштаб интерфейса</b> (в настройках): размер всего окна для экранов высокой чёткости; "
        "«Автоматически» следует рабочему столу (GDK_SCALE, QT_SCALE_FACTOR или Xft.dpi). На рабочем столе "
        "Wayland Dunmere работает через XWayland, и окно может выглядеть мелким или размытым: выберите масштаб "
        "рабочего стола (например, 200 %), и окно станет чётким.",
        "<b>Два значка корзины</b> в строке состояния: очистить корзину (корзина с крестиком, после "
        "подтверждения) и открыть её в системном файловом менеджере (корзина со стрелкой).",
    },
    "Источники дисков",
    "Для локальных томов Dunmere старается показывать аппаратную модель накопителя. Для сетевых дисков "
    "показывается тип подключения и удалённый узел, например ",
    "О программе",
    "Dunmere — карта места на диске для Linux, построенная на библиотеке FLTK.",
    "Версия: ",
    "Сайт проекта и автора:",
};

// Text that the viewer must show as it is, not read as markup.
std::string escapeHtml(const std::string& text) {
    // Four characters become entities and all others pass unchanged, single quotes included;
    // reserve is only a lower bound because each replacement grows the text, so "a<b" turns into
    // "a&lt;b", six bytes from three.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// An address inside href="...": the viewer takes attribute values as they
// are (no entities), so the bytes that would end the value or the tag are
// percent-encoded instead, which names the same address.
std::string hrefValue(const std::string& address) {
    // Bytes up to 0x20 (controls and space), 0x7F, the double quote and the angle brackets become
    // %XX with upper-case hex; everything else passes unchanged, '%' and bytes above 0x7F
    // included. "a b" becomes "a%20b".
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : address) {
        // The unsigned cast makes bytes above 0x7F compare as large values, so UTF-8 bytes are
        // kept instead of being taken as small negative numbers and encoded.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '<' || c == '>') {
            out.push_back('%');
            // High nibble, then low: '<' is 0x3C and comes out as "%3C".
            out.push_back(Hex[byte >> 4]);
            out.push_back(Hex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The example of a network source, written the way the volume line above the
// map writes a mounted share.
std::string networkExample(int language) {
    // describeNetworkSource reads the global uiLanguage, so the global is switched to the page's
    // language for the call and restored afterwards; a page built for another language still gets
    // its own wording.
    VolumeInfo share;
    share.root = "/mnt/share";
    share.source = "//192.168.1.20/share";
    share.fsType = "cifs";
    const int saved = uiLanguage;
    uiLanguage = language;
    std::string text = describeNetworkSource(share);
    uiLanguage = saved;
    return text;
}

// Installed as the window's callback, so closing the window only hides it and the object, with its
// page, stays to be shown again.
void hideWindow(Fl_Widget* widget, void*) { widget->hide(); }

// Each link clicked in the view goes to openHelpLink; the view follows whatever it returns, and a
// null return leaves the page where it is.
const char* followLink(Fl_Widget*, const char* link) { return openHelpLink(link); }

}  // namespace

// The sections are appended in a fixed order into one string; table texts go in as they are so
// their markup renders, while the network example and the homepage are escaped because they are
// shown as text.
std::string buildHelpPage(int language, bool dark, const std::string& homepage) {
    const HelpTexts& t = language == EnglishUi ? English : Russian;
    std::string page;
    // The page carries its colours in the body tag, chosen by `dark`, alongside the colours the
    // constructor gives the view.
    page += dark ? "<body bgcolor=\"#0f141a\" text=\"#eff4f7\" link=\"#6ddbb7\">\n"
                 : "<body bgcolor=\"#f6f8fb\" text=\"#1b232b\" link=\"#168b6b\">\n";
    // DUNMERE_VERSION is joined to the neighbouring literals at compile time, so it has to be a
    // string literal.
    page += "<br>\n<h1>Dunmere " DUNMERE_VERSION "</h1>\n";
    page += std::string("<p><b>") + t.intro + "</b><br>\n" + t.introMore + "</p>\n";
    page += std::string("<h2>") + t.readingHeading + "</h2>\n<ul>\n";
    // Items are appended unescaped so their bold markup takes effect.
    for (const char* item : t.reading) page += std::string("<li>") + item + "</li>\n";
    page += "</ul>\n";
    page += std::string("<h2>") + t.liveHeading + "</h2>\n<p>" + t.live + "</p>\n";
    page += std::string("<h2>") + t.controlsHeading + "</h2>\n<ul>\n";
    for (const char* item : t.controls) page += std::string("<li>") + item + "</li>\n";
    page += "</ul>\n";
    // The example is made in `language`, not in the interface language of the moment.
    page += std::string("<h2>") + t.sourcesHeading + "</h2>\n<p>" + t.sources + "<b>" +
            escapeHtml(networkExample(language)) + "</b>.</p>\n";
    page += std::string("<h2>") + t.aboutHeading + "</h2>\n<p>" + t.about + " " + t.version +
            "<b>" DUNMERE_VERSION "</b>.</p>\n";
    // An empty homepage leaves out the whole paragraph, the website line included.
    if (!homepage.empty()) {
        // The address appears twice in different forms: percent-encoded inside href,
        // entity-escaped as the visible text; for "a b" the href holds "a%20b" and the text shows
        // the space.
        page += std::string("<p>") + t.website + "<br>\n<a href=\"" + hrefValue(homepage) + "\">" +
                escapeHtml(homepage) + "</a></p>\n";
    }
    page += "</body>\n";
    return page;
}

// Reads the current language and theme at the moment of the call; the constructor calls it once,
// so an open window keeps the page it was built with.
std::string buildHelpPage() { return buildHelpPage(uiLanguage, palette.darkTheme, DUNMERE_HOMEPAGE_URL); }

// Built at a logical 720 by 640, rescaled at the end of the constructor.
HelpWindow::HelpWindow() : Fl_Double_Window(720, 640, uiText(59)) {
    color(palette.background);

    // The view leaves an 18-pixel margin on every side: 18 + 684 + 18 = 720 across and 18 + 604 +
    // 18 = 640 down.
    view = new Fl_Help_View(18, 18, 684, 604);
    view->box(FL_FLAT_BOX);
    view->color(palette.background);
    view->textcolor(palette.text);
    view->textfont(FL_HELVETICA);
    view->textsize(14);
    // Clicked links are sent to followLink, which hands them to openHelpLink.
    view->link(followLink);
    // The scrollbars are the view's children; give them the theme's colours.
    for (int i = 0; i < view->children(); ++i) {
        if (auto* bar = dynamic_cast<Fl_Scrollbar*>(view->child(i))) {
            bar->color(palette.surfaceAlt);
            bar->selection_color(palette.border);
            bar->labelcolor(palette.textMuted);
        }
    }
    // The page string is kept in the html member for the window's lifetime and passed to the view
    // from there.
    html = buildHelpPage();
    view->value(html.c_str());

    // Closes the window's group, so widgets created afterwards are not added to it.
    end();
    // Extra window size goes to the view, which keeps its margins as the window grows.
    resizable(view);
    callback(hideWindow);
    // Built at logical sizes: the window, the page's text and its scrollbars at the interface scale.
    rescaleWidgets(this, uiScale());
    // Set after rescaling so the smallest window is 560 by 480 logical units at the chosen scale.
    size_range(scaled(560), scaled(480));
}

// The view, a child of the window's group, is destroyed by the group.
HelpWindow::~HelpWindow() = default;

}  // namespace dunmere
