#pragma once
// Numbers with their nouns in the interface languages: digit grouping and the
// plural form a count takes ("1 file", "2 файла", "5 файлов").
#include <cstdint>
#include <string>

namespace dunmere {

// What the program counts. Each noun has its English singular and plural and
// its three Russian forms.
enum class CountNoun {
    Files,         // file / files; файл / файла / файлов
    Folders,       // folder / folders; папка / папки / папок
    Objects,       // object / objects; объект / объекта / объектов (contents, scan progress)
    Items,         // item / items; элемент / элемента / элементов (a grouped sector)
    Errors,        // error / errors; ошибка / ошибки / ошибок
    MountPoints,   // mount point / mount points; точка монтирования / точки … / точек …
    Names,         // name / names; имя / имени / имён (names of a hard-linked file)
    Matches,       // match / matches; совпадение / совпадения / совпадений
    LargestFiles,  // largest file / largest files; крупнейший файл / крупнейших файла / крупнейших файлов
    OtherFileSystemsLeftOut,  // other file system(s) not included; другая файловая система не включена / …
};

// The three plural forms a language can ask for. English uses One and Many only.
enum class PluralForm { One, Few, Many };

// The form a count takes: `language` 1 is English, anything else Russian
// (the values of uiLanguage). Russian: one for 1, 21, 101 (not 11); few for
// 2–4, 22–24 (not 12–14); many for the rest.
PluralForm pluralForm(std::uint64_t n, int language);

// One of three words by the form of `n`.
const char* pluralPick(std::uint64_t n, int language, const char* one, const char* few, const char* many);

// Digits in groups of three: "2,192,806" in English, "2 192 806" with narrow
// no-break spaces (U+202F) in Russian.
std::string groupDigits(std::uint64_t n, int language);

// The noun alone in the form `n` asks for.
const char* countNoun(std::uint64_t n, CountNoun noun, int language);

// Grouped digits, a space and the noun: "1 file", "4,483 files", "4 483 файла".
std::string countText(std::uint64_t n, CountNoun noun, int language);

}  // namespace dunmere
