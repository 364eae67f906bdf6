// Counts with their nouns: plural forms and digit grouping in both languages.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/count_text.h"

namespace dunmere {
namespace {

// Language codes as countText, groupDigits, pluralForm and pluralPick take them: the expected
// strings in every table below show that 1 gives English text and 0 gives Russian.
constexpr int English = 1, Russian = 0;

// The Russian noun form follows the last two digits. A count ending in 1 takes the first form
// unless it ends in 11. One ending in 2 to 4 takes the second form unless it ends in 12 to 14. All
// others take the third, so 111 and 112 fall to the third form while 101 and 1004 do not. Grouping
// does not disturb the choice, since 4483 keeps the second form.
TEST(CountText, RussianFormsFollowTheLastTwoDigits) {
    struct Case {
        std::uint64_t n;
        const char* expected;
    } cases[] = {
        {0, "0 файлов"},    {1, "1 файл"},      {2, "2 файла"},      {4, "4 файла"},
        {5, "5 файлов"},    {11, "11 файлов"},  {12, "12 файлов"},   {14, "14 файлов"},
        {20, "20 файлов"},  {21, "21 файл"},    {22, "22 файла"},    {24, "24 файла"},
        {25, "25 файлов"},  {30, "30 файлов"},  {101, "101 файл"},   {111, "111 файлов"},
        {112, "112 файлов"}, {1001, "1\u202f001 файл"}, {1004, "1\u202f004 файла"},
        {4483, "4\u202f483 файла"},
    };
    // The count is streamed after a failure so that a failing case can be told apart in the
    // output.
    for (const Case& c : cases) EXPECT_EQ(countText(c.n, CountNoun::Files, Russian), c.expected) << c.n;
}

TEST(CountText, EveryNounInBothLanguages) {
    struct Case {
        CountNoun noun;
        std::uint64_t n;
        int language;
        const char* expected;
    } cases[] = {
        {CountNoun::Files, 1, English, "1 file"},
        {CountNoun::Files, 0, English, "0 files"},
        {CountNoun::Files, 4483, English, "4,483 files"},
        {CountNoun::Folders, 1, English, "1 folder"},
        {CountNoun::Folders, 3, Russian, "3 папки"},
        {CountNoun::Folders, 7, Russian, "7 папок"},
        {CountNoun::Objects, 1, Russian, "1 объект"},
        {CountNoun::Objects, 23, Russian, "23 объекта"},
        {CountNoun::Objects, 1, English, "1 object"},
        {CountNoun::Items, 31, Russian, "31 элемент"},
        {CountNoun::Items, 2, English, "2 items"},
        {CountNoun::Errors, 1, English, "1 error"},
        {CountNoun::Errors, 2, Russian, "2 ошибки"},
        {CountNoun::Errors, 0, Russian, "0 ошибок"},
        {CountNoun::MountPoints, 1, English, "1 mount point"},
        {CountNoun::MountPoints, 1, Russian, "1 точка монтирования"},
        {CountNoun::MountPoints, 13, Russian, "13 точек монтирования"},
        {CountNoun::OtherFileSystemsLeftOut, 4, English, "4 other file systems not included"},
        {CountNoun::OtherFileSystemsLeftOut, 21, Russian, "21 другая файловая система не включена"},
        {CountNoun::OtherFileSystemsLeftOut, 4, Russian, "4 другие файловые системы не включены"},
        {CountNoun::OtherFileSystemsLeftOut, 11, Russian, "11 других файловых систем не включено"},
        {CountNoun::Names, 2, Russian, "2 имени"},
        {CountNoun::Names, 5, Russian, "5 имён"},
        {CountNoun::Names, 21, Russian, "21 имя"},
        {CountNoun::Names, 13, English, "13 names"},
        {CountNoun::Matches, 1, English, "1 match"},
        {CountNoun::Matches, 500, Russian, "500 совпадений"},
        {CountNoun::LargestFiles, 2, Russian, "2 крупнейших файла"},
        {CountNoun::LargestFiles, 1, Russian, "1 крупнейший файл"},
        {CountNoun::LargestFiles, 100, English, "100 largest files"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countText(c.n, c.noun, c.language), c.expected) << c.n << " lang " << c.language;
    }
    // A noun value outside the enumeration gives an empty string from countNoun rather than a
    // failure.
    EXPECT_STREQ(countNoun(1, static_cast<CountNoun>(99), English), "");
}

// English groups thousands with a comma and Russian with U+202F. Numbers below 1000 are not
// grouped. The largest 64-bit value shows that all twenty digits group correctly at the top of the
// range.
TEST(CountText, DigitsAreGroupedByThrees) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t n;
        const char* english;
        const char* russian;
    } cases[] = {
        {0, "0", "0"},
        {999, "999", "999"},
        {1000, "1,000", "1\u202f000"},
        {2192806, "2,192,806", "2\u202f192\u202f806"},
        {100000, "100,000", "100\u202f000"},
        {max, "18,446,744,073,709,551,615",
         "18\u202f446\u202f744\u202f073\u202f709\u202f551\u202f615"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(groupDigits(c.n, English), c.english);
        EXPECT_EQ(groupDigits(c.n, Russian), c.russian);
    }
    // Large counts keep their form through the grouping.
    EXPECT_EQ(pluralForm(max, Russian), PluralForm::Many);  // …615
    // Trace: max ends in 615, and its last two digits, 15, fall between 11 and 19, so the form is
    // Many. 1000001 ends in 01, not 11, so pluralPick returns its first form argument, "a".
    EXPECT_STREQ(pluralPick(1000001, Russian, "a", "b", "c"), "a");
}

}  // namespace
}  // namespace dunmere
