#pragma once
// What kind of file a name is: a fixed set of categories, each with its
// colours and names, and the extensions that belong to it. A name is
// classified by its extension alone (no file is opened), without allocating,
// so that millions of names can be classified per pass.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dunmere {

// In the order legends and tables list them when sizes tie; Other last.
enum class FileCategory : std::uint8_t {
    Video = 0,
    Audio,
    Images,
    Documents,
    Archives,   // archives, compressed files and disk images
    Code,       // source code and text
    Programs,   // programs, libraries and packages
    Databases,
    Other,      // no extension, or one the table does not know
};
inline constexpr std::size_t FileCategoryCount = 9;

struct FileCategoryInfo {
    const char* key;      // ASCII, stable: "video" (for scripts and settings)
    const char* english;  // "Video"
    const char* russian;  // "Видео"
    // 0xRRGGBB00 like FLTK colours, one for each theme. Each has a contrast of
    // at least 3:1 against its theme's background and surface, and each pair
    // stays apart for a viewer without red-green vision.
    std::uint32_t light;
    std::uint32_t dark;
    const char* shortEnglish;  // "Archives": for a legend beside the map
    const char* shortRussian;
};

const FileCategoryInfo& fileCategoryInfo(FileCategory category);
// language as uiLanguage has it: 1 English, anything else Russian.
const char* fileCategoryName(FileCategory category, int language);
const char* fileCategoryShortName(FileCategory category, int language);
std::uint32_t fileCategoryColour(FileCategory category, bool darkTheme);

// An extension the table knows: its index in the table. The table lists
// extensions lower-case, without the leading dot; a double extension such as
// "tar.gz" is an entry of its own.
using ExtensionId = std::uint16_t;
inline constexpr ExtensionId UnknownExtension = 0xFFFF;

std::size_t knownExtensionCount();
std::string_view knownExtension(ExtensionId id);  // "" for an id out of range
FileCategory knownExtensionCategory(ExtensionId id);  // Other for an id out of range

struct FileKind {
    FileCategory category = FileCategory::Other;
    ExtensionId extension = UnknownExtension;
};

// The category of a file name (not a path). The extension is what follows the
// last dot, compared without regard to ASCII case; a name with no dot, a dot
// only at its start (".bashrc") or a dot at its end has none and is Other.
// "x.tar.gz" (and .tar with the other compressors) gives the entry "tar.gz".
// A versioned shared object ("libc.so.6", "libz.so.1.3.1": ".so" followed
// only by numbers) counts as ".so": that is how libraries are installed.
// Bytes outside ASCII never match an entry, so any byte string is fine.
FileKind classifyName(std::string_view name);
inline FileCategory fileCategory(std::string_view name) { return classifyName(name).category; }

// The extension of `name` as classifyName sees it, as written (not
// lower-cased), a view into `name`: "tar.GZ" for "a.tar.GZ", "so" for
// "libc.so.6", "" for a name that has none.
std::string_view nameExtension(std::string_view name);

}  // namespace dunmere
