#include <gtest/gtest.h>

#include <string>

#include "text/text_ids.h"
#include "text/terminal_text.h"
#include "text/texts.h"

namespace dunmere {
namespace {

struct LanguageGuard {
    int saved = uiLanguage;
    ~LanguageGuard() { uiLanguage = saved; }
};

TEST(Texts, LanguageSelectsTheColumn) {
    LanguageGuard guard;
    struct Case { int language; int id; bool settings; const char* expected; };
    const Case cases[] = {
        {1, 0, false, "Open folder"},
        {0, 0, false, "Открыть папку"},
        {7, 0, false, "Открыть папку"},  // any value other than 1 is Russian
        {1, 16, false, "Folder — open · Center — up"},
        {0, 16, false, "Папка — открыть · Центр — вверх"},  // says what the English says
        {1, 38, false, "Folder total: "},  // the legend's figure is the folder's, not its files'
        {0, 19, false, "Сканирование…"},
        {1, 82, false, "Move to Trash"},
        {0, 82, false, "Удаление в корзину"},
        {1, 85, false, "Path copied"},
        {1, 16, true, "OK"},
        {0, 16, true, "ОК"},  // Cyrillic letters
        {0, 6, true, "English"},
        {1, 23, true, "Trash emptied"},
        {1, 24, true, "Keep scan history"},
        {0, 24, true, "Хранить историю сканирований"},
        {0, 25, true, "Снимков на папку"},
        {0, 26, true, "Предел истории, МиБ"},
    };
    for (const Case& c : cases) {
        uiLanguage = c.language;
        EXPECT_EQ(std::string(c.settings ? settingsText(c.id) : uiText(c.id)), c.expected)
            << "language " << c.language << " id " << c.id;
    }
}

TEST(Texts, MultiLineHintKeepsItsLineBreaks) {
    LanguageGuard guard;
    uiLanguage = 1;
    EXPECT_EQ(std::string(uiText(31)),
              "Rings show nesting.\nSector angle shows relative size.\n\nHover for details.\n"
              "Click a folder to open it.\nUse the mouse wheel to scroll the list.");
}

TEST(Texts, EveryAssignedIdHasBothLanguages) {
    LanguageGuard guard;
    for (int id = 0; id < UiTextEnd; ++id) {
        if (id == 27 || id == 61) continue;
        uiLanguage = 1;
        const std::string english = uiText(id);
        uiLanguage = 0;
        const std::string russian = uiText(id);
        EXPECT_FALSE(english.empty()) << "English text " << id;
        EXPECT_FALSE(russian.empty()) << "Russian text " << id;
    }
    uiLanguage = 1;
    EXPECT_STREQ(uiText(95), "Folders with errors");
    EXPECT_STREQ(uiText(98), "Showing ");
    EXPECT_STREQ(uiText(102), "Click to open");
    uiLanguage = 0;
    // The two Russian forms after a count of the live preview differ.
    EXPECT_STREQ(uiText(105), "обнаружен");
    EXPECT_STREQ(uiText(106), "обнаружено");
    uiLanguage = 1;
    uiLanguage = 0;
    EXPECT_STREQ(uiText(95), "Папки с ошибками");
    EXPECT_STREQ(uiText(98), "Показано ");
}

// The change legend's rows all begin with a capital, "New" among them, in both languages.
TEST(Texts, ChangeLegendRowsAreCapitalised) {
    LanguageGuard guard;
    const auto capital = [](const std::string& t) {
        if (t.empty()) return false;
        const auto b0 = static_cast<unsigned char>(t[0]);
        if (b0 < 0x80) return b0 >= 'A' && b0 <= 'Z';
        // Cyrillic capitals: U+0401 and U+0410..U+042F.
        const auto b1 = t.size() > 1 ? static_cast<unsigned char>(t[1]) : 0;
        return b0 == 0xD0 && (b1 == 0x81 || (b1 >= 0x90 && b1 <= 0xAF));
    };
    for (int language : {0, 1}) {
        uiLanguage = language;
        for (int id : {int(GrewText), int(UnchangedText), int(ShrankText), int(NewLegendText), int(NotComparedText)})
            EXPECT_TRUE(capital(uiText(id))) << "language " << language << ": " << uiText(id);
    }
}

TEST(Texts, UnassignedIdsAreEmptyNotNull) {
    LanguageGuard guard;
    for (int language : {0, 1}) {
        uiLanguage = language;
        for (int id : {27, 61, int(UiTextEnd), -1}) EXPECT_STREQ(uiText(id), "");
        for (int id : {0, 30}) EXPECT_STREQ(settingsText(id), "");
    }
}

}  // namespace
}  // namespace dunmere

namespace dunmere {
namespace {

// What the command-line tools print for a name: nothing in it may move the
// cursor or reorder the line, and every byte stays readable.
TEST(TerminalText, EscapesWhatATerminalWouldActOn) {
    const struct {
        std::string name, printed;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"Привет 日本", "Привет 日本"},
        {"tab\there", "tab\\x09here"},
        {"new\nline\r", "new\\x0aline\\x0d"},
        {"esc\x1b[31mred", "esc\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"evil\xe2\x80\xaegpj.exe", "evil\\u202egpj.exe"},  // right-to-left override
        {"\xe2\x81\xa6iso\xe2\x81\xa9", "\\u2066iso\\u2069"},
        {"mark\xe2\x80\x8f", "mark\\u200f"},
        {"c1\xc2\x9b", "c1\\u009b"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"lead\xff\x9b\x9f", "lead\\xff\\x9b\\x9f"},  // no lead byte past 0xf4
        {"over\xc0\xaf", "over\\xc0\\xaf"},       // overlong '/'
        {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},  // a surrogate
        {"cut\xe2\x80", "cut\\xe2\\x80"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminalText(c.name), c.printed) << c.printed;
}

}  // namespace
}  // namespace dunmere
