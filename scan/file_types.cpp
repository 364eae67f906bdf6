#include "scan/file_types.h"
#include "text/texts.h"

#include <array>
#include <string.h>

namespace dunmere {

namespace {

// The colours were chosen together: light-theme ones dark enough for 3:1
// against 0xf6f8fb and white, dark-theme ones light enough for 3:1 against
// 0x0f141a and 0x171d24, and every pair apart by at least 25 CIE76 units, 15
// as a deuteranope sees them and 12 as a protanope does (Machado's matrices;
// see scan_file_types_test.cpp). Deuteranopes see little more than lightness
// and blue against yellow, which is why Video and Databases trade hues
// between the themes.
// Other is the only grey, so that a typed sector never looks like a group.
constexpr FileCategoryInfo Infos[FileCategoryCount] = {
    {"video", "Video", "Видео", 0x8d378500, 0x8181f400, "Video", "Видео"},
    {"audio", "Audio", "Аудио", 0xd3682900, 0xf0a04000, "Audio", "Аудио"},
    {"images", "Images", "Изображения", 0x288a5600, 0x17af6e00, "Images", "Изображения"},
    {"documents", "Documents", "Документы", 0x1063af00, 0x6bacf200, "Documents", "Документы"},
    {"archives", "Archives and disk images", "Архивы и образы дисков", 0x85571d00, 0xe4c59700, "Archives", "Архивы"},
    {"code", "Source code and text", "Исходный код и текст", 0x0093c000, 0x50d4dd00, "Code and text", "Код и текст"},
    {"programs", "Programs and libraries", "Программы и библиотеки", 0xe44d5900, 0xf26c6100, "Programs", "Программы"},
    {"databases", "Databases", "Базы данных", 0x7d7aec00, 0xa282c100, "Databases", "Базы данных"},
    {"other", "Other", "Прочее", 0x76808a00, 0x8a96a300, "Other", "Прочее"},
};

struct Group {
    FileCategory category;
    const char* extensions;  // lower-case, without the dot, separated by single spaces
};

// Every extension the program knows, in one place. An extension belongs to
// one category; where it means two things, the kind that takes more space on
// a Linux machine wins: .ts is TypeScript (node_modules hold far more bytes of
// it than most disks hold TV recordings) but .mts a camcorder video; .vhd a
// disk image, not VHDL; .mdf a SQL Server data file; .mo, compiled
// translations, ship with programs. The compressors' .tar forms are entries
// of their own so that the File types table lists them as such. Extensions
// generic enough to be anything (.bin, .dat, .raw, .key) are left to Other.
// Each entry is at most MaxKeyLength (8) bytes.
constexpr Group Groups[] = {
    {FileCategory::Video,
     "mp4 m4v mkv webm avi mov wmv flv f4v mpg mpeg m2v m2ts mts vob ogv 3gp 3g2 asf rm rmvb divx mxf h264 "
     "hevc"},
    {FileCategory::Audio,
     "mp3 flac ogg oga opus wav aac m4a m4b wma aif aiff alac ape mid midi mka wv dsf dff amr au spx caf ra "
     "ac3"},
    {FileCategory::Images,
     "jpg jpeg jpe jfif png gif bmp tif tiff webp heic heif avif jxl jp2 svg svgz ico icns cur xpm xbm ppm "
     "pgm pbm pnm tga psd xcf kra exr hdr dds qoi cr2 cr3 nef arw dng raf orf rw2 pef srw eps ai wmf emf"},
    {FileCategory::Documents,
     "pdf doc docx dot dotx odt fodt rtf xls xlsx xlsm xlsb ods fods ppt pptx pps ppsx odp fodp odg epub "
     "mobi azw3 fb2 djvu djv xps pages numbers vsd vsdx gnumeric chm ps"},
    {FileCategory::Archives,
     "zip 7z rar tar gz tgz bz2 tbz2 xz txz zst tzst lz lz4 lzma lzo z br cab arj lha lzh cpio "
     "tar.gz tar.bz2 tar.xz tar.zst tar.lz tar.lz4 tar.lzma tar.z tar.br "
     "iso img qcow qcow2 vdi vmdk vhd vhdx dmg nrg squashfs sqfs wim ova hdd"},
    {FileCategory::Code,
     "c h cc cpp cxx hh hpp hxx inl m mm cs java kt kts scala groovy gradle go rs py pyi rb pl pm php js "
     "mjs cjs jsx ts tsx vue swift lua r jl hs ml fs ex exs erl clj el dart zig asm s sh bash zsh fish ps1 "
     "bat cmd awk tcl f f90 d glsl cu cmake mk html htm xhtml css scss sass less xml xsd json jsonl yaml "
     "yml toml ini cfg conf desktop txt md markdown rst tex bib log csv tsv po pot diff patch srt vtt ass "
     "ipynb proto nix vim"},
    {FileCategory::Programs,
     "so a o ko lo la obj lib dll exe msi dylib efi deb rpm apk appimage snap flatpak jar war aar class dex "
     "pyc pyo pyd whl egg gem wasm elf run xpi crx nupkg beam elc rlib mo gmo qm pdb debug"},
    {FileCategory::Databases,
     "sqlite sqlite3 db db3 db-wal db-shm mdb accdb frm ibd myd mdf ldf dbf odb fdb gdb sdf kexi duckdb "
     "parquet sql"},
};

// The entries of Groups, split at compile time.
struct Entry {
    std::string_view text;
    FileCategory category = FileCategory::Other;
};

constexpr std::size_t countEntries() {
    std::size_t count = 0;
    for (const Group& group : Groups) {
        const std::string_view list(group.extensions);
        count += 1;
        for (char c : list) count += c == ' ';
    }
    return count;
}
constexpr std::size_t EntryCount = countEntries();
static_assert(EntryCount < UnknownExtension);

constexpr std::array<Entry, EntryCount> Entries = [] {
    std::array<Entry, EntryCount> out{};
    std::size_t at = 0;
    for (const Group& group : Groups) {
        const std::string_view list(group.extensions);
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(' ', start);
            if (end == std::string_view::npos) end = list.size();
            out[at++] = Entry{list.substr(start, end - start), group.category};
            start = end + 1;
        }
    }
    return out;
}();

// An extension of up to 8 bytes packed into a word, byte i in bits 8i..8i+7.
// Names hold no NUL byte, so two different extensions never share a key, and
// no extension has the key 0, which marks an empty slot.
constexpr std::size_t MaxKeyLength = 8;

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::uint64_t keyOf(std::string_view text) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        key |= std::uint64_t(static_cast<unsigned char>(lowerAscii(text[i]))) << (8 * i);
    return key;
}

// Open addressing over a power of two about four times the entries: a
// lookup is a multiplication, a shift and nearly always one comparison.
constexpr unsigned SlotBits = 11;
constexpr std::size_t SlotCount = std::size_t(1) << SlotBits;
static_assert(SlotCount >= 3 * EntryCount);

struct Slot {
    std::uint64_t key = 0;
    ExtensionId id = UnknownExtension;
};

constexpr std::size_t slotOf(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - SlotBits));
}

// Built at compile time; an entry that is empty, too long, not lower-case, or
// listed twice (in one category or two) stops the build here.
constexpr std::array<Slot, SlotCount> Slots = [] {
    std::array<Slot, SlotCount> slots{};
    for (std::size_t i = 0; i < EntryCount; ++i) {
        const std::string_view text = Entries[i].text;
        if (text.empty() || text.size() > MaxKeyLength) throw "extension empty or longer than 8 bytes";
        for (char c : text)
            if (c != lowerAscii(c) || c == ' ' || c == '\0') throw "extension not lower-case";
        const std::uint64_t key = keyOf(text);
        std::size_t at = slotOf(key);
        while (slots[at].key != 0) {
            if (slots[at].key == key) throw "extension listed twice";
            at = (at + 1) & (SlotCount - 1);
        }
        slots[at] = Slot{key, static_cast<ExtensionId>(i)};
    }
    return slots;
}();

ExtensionId findKey(std::uint64_t key) {
    for (std::size_t at = slotOf(key);; at = (at + 1) & (SlotCount - 1)) {
        const Slot& slot = Slots[at];
        if (slot.key == key) return slot.id;
        if (slot.key == 0) return UnknownExtension;
    }
}

constexpr ExtensionId idOf(std::string_view text) {
    for (std::size_t i = 0; i < EntryCount; ++i)
        if (Entries[i].text == text) return static_cast<ExtensionId>(i);
    throw "not in the table";
}
constexpr ExtensionId SoId = idOf("so");

// Compressors whose ".tar.<x>" form is an entry of its own.
constexpr bool isTarCompressor(std::uint64_t key) {
    constexpr std::string_view Compressors[] = {"gz", "bz2", "xz", "zst", "lz", "lz4", "lzma", "lzo", "z", "br"};
    for (std::string_view c : Compressors)
        if (keyOf(c) == key) return true;
    return false;
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool equalsLower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lowerAscii(text[i]) != lower[i]) return false;
    return true;
}

// Where the last dot of `name` is when it starts an extension: not at the
// start (a dot file) and not at the end. npos when the name has none.
std::size_t extensionDot(std::string_view name) {
    if (name.size() < 3) return std::string_view::npos;  // "a.", ".a" and "ab" have none
    const void* found = ::memrchr(name.data() + 1, '.', name.size() - 1);
    if (!found) return std::string_view::npos;
    const std::size_t dot = static_cast<std::size_t>(static_cast<const char*>(found) - name.data());
    return dot + 1 < name.size() ? dot : std::string_view::npos;
}

struct Found {
    FileKind kind;
    std::size_t begin = 0;  // where the extension starts in the name
    std::size_t end = 0;
};

Found classify(std::string_view name) {
    Found found;
    const std::size_t dot = extensionDot(name);
    if (dot == std::string_view::npos) return found;
    const std::string_view ext = name.substr(dot + 1);
    found.begin = dot + 1;
    found.end = name.size();
    if (ext.size() <= MaxKeyLength) {
        const std::uint64_t key = keyOf(ext);
        const ExtensionId id = findKey(key);
        if (id != UnknownExtension) {
            found.kind = FileKind{Entries[id].category, id};
            // "x.tar.gz": the .tar needs a stem before it ("" + ".tar.gz" is a dot file).
            if (ext.size() <= 4 && isTarCompressor(key) && dot >= 5 && equalsLower(name.substr(dot - 4, 4), ".tar")) {
                const ExtensionId tar = findKey(keyOf(name.substr(dot - 3)));
                if (tar != UnknownExtension) {
                    found.kind = FileKind{Entries[tar].category, tar};
                    found.begin = dot - 3;
                }
            }
            return found;
        }
    }
    if (allDigits(ext)) {
        // "libc.so.6", "libz.so.1.3.1": step back over the numbers to a ".so"
        // that has a stem before it.
        std::size_t end = dot;
        while (end > 0) {
            const std::size_t prev = name.rfind('.', end - 1);
            if (prev == std::string_view::npos || prev == 0) break;
            const std::string_view part = name.substr(prev + 1, end - prev - 1);
            if (equalsLower(part, "so")) {
                found.kind = FileKind{FileCategory::Programs, SoId};
                found.begin = prev + 1;
                found.end = end;
                return found;
            }
            if (!allDigits(part)) break;
            end = prev;
        }
    }
    return found;
}

}  // namespace

const FileCategoryInfo& fileCategoryInfo(FileCategory category) {
    const auto index = static_cast<std::size_t>(category);
    return Infos[index < FileCategoryCount ? index : static_cast<std::size_t>(FileCategory::Other)];
}

const char* fileCategoryName(FileCategory category, int language) {
    const FileCategoryInfo& info = fileCategoryInfo(category);
    return language == EnglishUi ? info.english : info.russian;
}

const char* fileCategoryShortName(FileCategory category, int language) {
    const FileCategoryInfo& info = fileCategoryInfo(category);
    return language == EnglishUi ? info.shortEnglish : info.shortRussian;
}

std::uint32_t fileCategoryColour(FileCategory category, bool darkTheme) {
    const FileCategoryInfo& info = fileCategoryInfo(category);
    return darkTheme ? info.dark : info.light;
}

std::size_t knownExtensionCount() { return EntryCount; }

std::string_view knownExtension(ExtensionId id) { return id < EntryCount ? Entries[id].text : std::string_view(); }

FileCategory knownExtensionCategory(ExtensionId id) {
    return id < EntryCount ? Entries[id].category : FileCategory::Other;
}

FileKind classifyName(std::string_view name) { return classify(name).kind; }

std::string_view nameExtension(std::string_view name) {
    const Found found = classify(name);
    if (found.begin == found.end) return {};
    return name.substr(found.begin, found.end - found.begin);
}

}  // namespace dunmere
