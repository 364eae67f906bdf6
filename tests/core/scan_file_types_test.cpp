// Classifying names by extension, the extension table, and the categories'
// colours on both themes, as seen with and without red-green vision.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

#include "scan/file_types.h"

namespace dunmere {
namespace {

using C = FileCategory;

TEST(ClassifyName, Cases) {
    const struct {
        std::string name;
        C category;
        std::string extension;  // nameExtension: as written
    } cases[] = {
        {"movie.mkv", C::Video, "mkv"},
        {"Movie.MKV", C::Video, "MKV"},
        {"song.Mp3", C::Audio, "Mp3"},
        {"photo.jpeg", C::Images, "jpeg"},
        {"report.PDF", C::Documents, "PDF"},
        {"disk.qcow2", C::Archives, "qcow2"},
        {"main.cpp", C::Code, "cpp"},
        {"types.d.ts", C::Code, "ts"},  // TypeScript, not a transport stream
        {"clip.mts", C::Video, "mts"},
        {"app.AppImage", C::Programs, "AppImage"},
        {"places.sqlite", C::Databases, "sqlite"},
        // Double extensions.
        {"backup.tar.gz", C::Archives, "tar.gz"},
        {"src.TAR.Zst", C::Archives, "TAR.Zst"},
        {"a.tar.xz", C::Archives, "tar.xz"},
        {"a.tar.bz2", C::Archives, "tar.bz2"},
        {"a.tar.lzma", C::Archives, "tar.lzma"},
        {"notes.tar.txt", C::Code, "txt"},  // only compressors pair with .tar
        {"tar.gz", C::Archives, "gz"},       // no stem before ".tar"
        {".tar.gz", C::Archives, "gz"},      // a dot file whose name is ".tar"
        {"a.tgz", C::Archives, "tgz"},
        // Versioned shared objects count as .so.
        {"libc.so.6", C::Programs, "so"},
        {"libz.SO.1.3.1", C::Programs, "SO"},
        {"libfoo.so", C::Programs, "so"},
        {".so.6", C::Other, "6"},           // no stem
        {"so.6", C::Other, "6"},
        {"libc.so.6a", C::Other, "6a"},     // not a number
        {"libc.so..6", C::Other, "6"},      // an empty part is no number
        {"log.1", C::Other, "1"},
        {"notes.so.txt", C::Code, "txt"},
        // No extension.
        {"Makefile", C::Other, ""},
        {".bashrc", C::Other, ""},
        {"name.", C::Other, ""},
        {"a.tar.", C::Other, ""},
        {"...", C::Other, ""},
        {".", C::Other, ""},
        {"", C::Other, ""},
        {"a.", C::Other, ""},
        {".a", C::Other, ""},
        {"a..jpg", C::Images, "jpg"},
        {".hidden.png", C::Images, "png"},
        {"x.y", C::Other, "y"},
        // Bytes that are not ASCII, valid UTF-8 or not, never match an entry
        // but are kept as they are.
        {"фото.JPG", C::Images, "JPG"},
        {"отчёт.ДОК", C::Other, "ДОК"},
        {"\xff\xfe.png", C::Images, "png"},
        {"photo.\xff\xfe", C::Other, "\xff\xfe"},
        {"photo.jp\xc3\xa9g", C::Other, "jp\xc3\xa9g"},
        {"a.JPG\xc0", C::Other, "JPG\xc0"},
        // Longer than any entry: never a key collision with a shorter one.
        {"a.jpgjpgjpg", C::Other, "jpgjpgjpg"},
        {"a.markdown", C::Code, "markdown"},
        {"a.markdownx", C::Other, "markdownx"},
    };
    for (const auto& c : cases) {
        const FileKind kind = classifyName(c.name);
        EXPECT_EQ(kind.category, c.category) << c.name;
        EXPECT_EQ(fileCategory(c.name), c.category) << c.name;
        EXPECT_EQ(nameExtension(c.name), c.extension) << c.name;
        // A known extension names its entry; the entry is the lower-cased extension.
        if (kind.extension != UnknownExtension) {
            std::string lower(c.extension);
            for (char& ch : lower)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            EXPECT_EQ(knownExtension(kind.extension), lower) << c.name;
            EXPECT_EQ(knownExtensionCategory(kind.extension), c.category) << c.name;
        }
    }
}

TEST(ClassifyName, VeryLongNames) {
    const std::string stem(100000, 'a');
    EXPECT_EQ(fileCategory(stem + ".PNG"), C::Images);
    EXPECT_EQ(fileCategory(stem), C::Other);
    const std::string longExtension = "x." + std::string(5000, 'y');
    EXPECT_EQ(fileCategory(longExtension), C::Other);
    EXPECT_EQ(nameExtension(longExtension).size(), 5000u);
    // Many version numbers: still a shared object, found in one pass back.
    std::string versioned = "libbig.so";
    for (int i = 0; i < 20000; ++i) versioned += ".1";
    EXPECT_EQ(fileCategory(versioned), C::Programs);
    EXPECT_EQ(fileCategory(std::string(70000, '.') + "mp4"), C::Video);
}

// Every entry is a lower-case extension of one category, and a name with it
// (in any case) finds that very entry again.
TEST(ExtensionTable, EachExtensionOnceAndFoundAgain) {
    std::set<std::string> seen;
    std::array<int, FileCategoryCount> perCategory{};
    ASSERT_GT(knownExtensionCount(), 250u);
    for (std::size_t i = 0; i < knownExtensionCount(); ++i) {
        const auto id = static_cast<ExtensionId>(i);
        const std::string ext(knownExtension(id));
        const C category = knownExtensionCategory(id);
        EXPECT_TRUE(seen.insert(ext).second) << ext << " is listed twice";
        EXPECT_FALSE(ext.empty());
        EXPECT_NE(category, C::Other) << ext;
        ++perCategory[static_cast<std::size_t>(category)];
        std::string upper = ext;
        for (char& ch : upper) {
            EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << ext;
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        for (const std::string& name : {"file." + ext, "File." + upper}) {
            const FileKind kind = classifyName(name);
            EXPECT_EQ(kind.extension, id) << name;
            EXPECT_EQ(kind.category, category) << name;
        }
    }
    for (std::size_t c = 0; c + 1 < FileCategoryCount; ++c)
        EXPECT_GT(perCategory[c], 5) << fileCategoryInfo(static_cast<C>(c)).key;
    EXPECT_EQ(knownExtension(UnknownExtension), "");
    EXPECT_EQ(knownExtensionCategory(UnknownExtension), C::Other);
}

TEST(FileCategories, NamesInBothLanguages) {
    std::set<std::string> keys, english, russian;
    for (std::size_t i = 0; i < FileCategoryCount; ++i) {
        const auto category = static_cast<C>(i);
        const FileCategoryInfo& info = fileCategoryInfo(category);
        EXPECT_TRUE(keys.insert(info.key).second);
        EXPECT_TRUE(english.insert(fileCategoryName(category, 1)).second);
        EXPECT_TRUE(russian.insert(fileCategoryName(category, 0)).second);
        EXPECT_STRNE(info.english, info.russian);
    }
    EXPECT_STREQ(fileCategoryName(C::Video, 1), "Video");
    EXPECT_STREQ(fileCategoryName(C::Video, 2), "Видео");
}

// ---- Colours ---------------------------------------------------------------

struct Rgb {
    double r, g, b;  // linear, 0..1
};
struct Lab {
    double l, a, b;
};

double linear(unsigned channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Rgb linearRgb(std::uint32_t fl) {
    return {linear((fl >> 24) & 0xff), linear((fl >> 16) & 0xff), linear((fl >> 8) & 0xff)};
}

double luminance(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

double contrast(std::uint32_t a, std::uint32_t b) {
    double la = luminance(linearRgb(a)), lb = luminance(linearRgb(b));
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// Machado, Oliveira and Fernandes (2009), severity 1.0, on linear RGB.
using Matrix = std::array<std::array<double, 3>, 3>;
constexpr Matrix Deuteranopia = {{{0.367322, 0.860646, -0.227968},
                                  {0.280085, 0.672501, 0.047413},
                                  {-0.011820, 0.042940, 0.968881}}};
constexpr Matrix Protanopia = {{{0.152286, 1.052583, -0.204868},
                                {0.114503, 0.786281, 0.099216},
                                {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix Normal = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

Rgb simulate(const Matrix& m, Rgb c) {
    auto row = [&](int i) { return std::clamp(m[i][0] * c.r + m[i][1] * c.g + m[i][2] * c.b, 0.0, 1.0); };
    return {row(0), row(1), row(2)};
}

Lab toLab(Rgb c) {  // sRGB primaries, D65
    const double x = (0.4124564 * c.r + 0.3575761 * c.g + 0.1804375 * c.b) / 0.95047;
    const double y = 0.2126729 * c.r + 0.7151522 * c.g + 0.0721750 * c.b;
    const double z = (0.0193339 * c.r + 0.1191920 * c.g + 0.9503041 * c.b) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double deltaE76(Lab p, Lab q) { return std::hypot(p.l - q.l, p.a - q.a, p.b - q.b); }

// The themes' background and surface (panels, cards), as widgets/palette.cpp has them.
struct Theme {
    bool dark;
    std::uint32_t background, surface;
};
constexpr Theme Themes[] = {{false, 0xf6f8fb00, 0xffffff00}, {true, 0x0f141a00, 0x171d2400}};

TEST(CategoryColours, ContrastAgainstBothBackgrounds) {
    for (const Theme& theme : Themes)
        for (std::size_t i = 0; i < FileCategoryCount; ++i) {
            const std::uint32_t colour = fileCategoryColour(static_cast<C>(i), theme.dark);
            EXPECT_EQ(colour & 0xff, 0u);  // an FLTK RGB colour, not an index
            EXPECT_GE(contrast(colour, theme.background), 3.0) << i << (theme.dark ? " dark" : " light");
            EXPECT_GE(contrast(colour, theme.surface), 3.0) << i << (theme.dark ? " dark" : " light");
        }
}

// Any two categories can sit side by side on the map, so every pair must
// stay apart, also for the one man in twelve who lacks red-green vision.
TEST(CategoryColours, PairsApartWithAndWithoutRedGreenVision) {
    const struct {
        const char* vision;
        const Matrix* matrix;
        double minimum;
    } visions[] = {{"normal", &Normal, 25.0}, {"deuteranopia", &Deuteranopia, 15.0}, {"protanopia", &Protanopia, 12.0}};
    for (const Theme& theme : Themes)
        for (const auto& vision : visions)
            for (std::size_t i = 0; i < FileCategoryCount; ++i)
                for (std::size_t j = i + 1; j < FileCategoryCount; ++j) {
                    const Lab p = toLab(simulate(*vision.matrix, linearRgb(fileCategoryColour(C(i), theme.dark))));
                    const Lab q = toLab(simulate(*vision.matrix, linearRgb(fileCategoryColour(C(j), theme.dark))));
                    EXPECT_GE(deltaE76(p, q), vision.minimum)
                        << vision.vision << (theme.dark ? " dark " : " light ") << fileCategoryInfo(C(i)).key
                        << " / " << fileCategoryInfo(C(j)).key;
                }
}

// The simulation itself: a red and a green that differ plainly become close
// for a deuteranope, while white stays white.
TEST(CategoryColours, SimulationSanity) {
    const Lab red = toLab(simulate(Deuteranopia, linearRgb(0xd0302000)));
    const Lab green = toLab(simulate(Deuteranopia, linearRgb(0x7a8a0000)));
    EXPECT_LT(deltaE76(red, green), 12.0);
    EXPECT_GT(deltaE76(toLab(linearRgb(0xd0302000)), toLab(linearRgb(0x7a8a0000))), 40.0);
    const Lab white = toLab(simulate(Deuteranopia, linearRgb(0xffffff00)));
    EXPECT_NEAR(white.l, 100.0, 0.5);
    EXPECT_NEAR(contrast(0xffffff00, 0x00000000), 21.0, 1e-9);
}

}  // namespace
}  // namespace dunmere
