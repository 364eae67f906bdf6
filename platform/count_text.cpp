// Plural forms and digit grouping for English and Russian.
#include "platform/count_text.h"
#include "text/texts.h"

#include <cstddef>

namespace dunmere {

namespace {

// One row of the Nouns table, found by the CountNoun value. English index 0 is used only when the
// count is exactly 1. The Russian forms follow PluralForm order, so index 0 is One, 1 is Few and 2
// is Many.
struct NounForms {
    const char* english[2];  // one, other
    const char* russian[3];  // one, few, many
};

// In the order of CountNoun.
constexpr NounForms Nouns[] = {
    {{"file", "files"}, {"файл", "файла", "файлов"}},
    {{"folder", "folders"}, {"папка", "папки", "папок"}},
    {{"object", "objects"}, {"объект", "объекта", "объектов"}},
    {{"item", "items"}, {"элемент", "элемента", "элементов"}},
    {{"error", "errors"}, {"ошибка", "ошибки", "ошибок"}},
    {{"mount point", "mount points"}, {"точка монтирования", "точки монтирования", "точек монтирования"}},
    {{"name", "names"}, {"имя", "имени", "имён"}},
    {{"match", "matches"}, {"совпадение", "совпадения", "совпадений"}},
    {{"largest file", "largest files"}, {"крупнейший файл", "крупнейших файла", "крупнейших файлов"}},
    // The whole phrase: the Russian verb agrees with the count.
    {{"other file system not included", "other file systems not included"},
     {"другая файловая система не включена", "другие файловые системы не включены",
      "других файловых систем не включено"}},
};

// U+202F NARROW NO-BREAK SPACE: groups stay on one line and read as one number.
constexpr const char* RussianGroupSeparator = "\xe2\x80\xaf";

}  // namespace

// In English only exactly 1 is One, so 0, 21 and 101 all take Many. In Russian the
// eleven-to-fourteen range is tested first: 111 has last digit 1 but ends in 11, so it returns
// Many, not One.
PluralForm pluralForm(std::uint64_t n, int language) {
    if (language == EnglishUi) return n == 1 ? PluralForm::One : PluralForm::Many;
    const std::uint64_t lastTwo = n % 100, last = n % 10;
    if (lastTwo >= 11 && lastTwo <= 14) return PluralForm::Many;
    if (last == 1) return PluralForm::One;
    if (last >= 2 && last <= 4) return PluralForm::Few;
    return PluralForm::Many;
}

// Many leaves the switch, so the final return also covers any value outside the enum.
const char* pluralPick(std::uint64_t n, int language, const char* one, const char* few, const char* many) {
    switch (pluralForm(n, language)) {
    case PluralForm::One:
        return one;
    case PluralForm::Few:
        return few;
    case PluralForm::Many:
        break;
    }
    return many;
}

std::string groupDigits(std::uint64_t n, int language) {
    const std::string digits = std::to_string(n);
    const char* separator = language == EnglishUi ? "," : RussianGroupSeparator;
    std::string out;
    out.reserve(digits.size() * 2);
    // The first group holds whatever the digit count leaves over after threes, or a full three.
    // For 1234567 (seven digits) lead is 1, and separators go before indexes 1 and 4, giving
    // "1,234,567". For 123456 lead is 3 and the only separator is at index 3, so the output never
    // starts with one.
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i >= lead && (i - lead) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

// An out-of-range noun gives "", and countText then ends in a bare space. English skips pluralPick
// but gives the same choice.
const char* countNoun(std::uint64_t n, CountNoun noun, int language) {
    const auto index = static_cast<std::size_t>(noun);
    if (index >= sizeof(Nouns) / sizeof(Nouns[0])) return "";
    const NounForms& forms = Nouns[index];
    if (language == EnglishUi) return forms.english[n == 1 ? 0 : 1];
    return pluralPick(n, language, forms.russian[0], forms.russian[1], forms.russian[2]);
}

// For 1234 in Russian the last two digits are 34 and the last is 4, so the form is Few: "1 234
// файла". The group separator is narrow, but the space before the noun is ordinary.
std::string countText(std::uint64_t n, CountNoun noun, int language) {
    return groupDigits(n, language) + " " + countNoun(n, noun, language);
}

}  // namespace dunmere
