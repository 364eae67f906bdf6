// Build-time tool: writes the program's icon as PNG files for the hicolor icon
// theme, drawn by the same code as the window icon so the two never differ.
// Usage: dunmere-make-icons OUTPUT_DIR SIZE...
// writes OUTPUT_DIR/<SIZE>x<SIZE>/dunmere.png for every SIZE.
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/icon.h"

namespace {

// PNG stores multi-byte integers most significant byte first, so v = 0x00000104 is appended as 00
// 00 01 04.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Lays out one PNG chunk as length, type, data and CRC; the length counts only the data, so the
// empty IEND chunk gets length 0.
void putChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, which is why typeAt is recorded
    // before the type is appended.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
    putBigEndian(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG with no filtering and no time stamp, so that the same
// pixels always give the same file.
bool encodePng(const std::vector<std::uint8_t>& rgba, int size, std::vector<std::uint8_t>& png) {
    // PNG wants a filter-type byte before every row, so raw holds (size*4 + 1) * size bytes; for
    // 16 px that is 65 * 16 = 1040.
    const std::size_t row = static_cast<std::size_t>(size) * 4;
    std::vector<std::uint8_t> raw;
    raw.reserve((row + 1) * static_cast<std::size_t>(size));
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // filter: none
        // encodePng reads size*size*4 bytes from rgba, one row of size*4 bytes at a time.
        const auto first = rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y));
        raw.insert(raw.end(), first, first + static_cast<std::ptrdiff_t>(row));
    }
    // compressBound sizes a buffer that compress2 cannot overflow; compress2 then sets packedSize
    // to the real length, and the vector is trimmed to it.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    // Level 9 is zlib's strongest; the output is the zlib stream that the IDAT chunk holds.
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
    packed.resize(packedSize);

    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.assign(std::begin(signature), std::end(signature));
    std::vector<std::uint8_t> header;
    putBigEndian(header, static_cast<std::uint32_t>(size));
    putBigEndian(header, static_cast<std::uint32_t>(size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter variant, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", {});
    return true;
}

bool writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    // The result of fclose is checked too, because buffered bytes are flushed there and can still
    // fail to be written.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

// Sizes are handled in argument order, and the first failure stops the rest: exit 2 for bad usage
// or size, 1 for a write failure, 0 once all are written.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR SIZE...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path outputDir = argv[1];
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        errno = 0;
        const long size = std::strtol(argv[i], &end, 10);
        // With end and errno checked, strtol rejects empty text, trailing characters ("48px" stops
        // at 'p') and overflow; only 1..1024 is accepted.
        if (errno != 0 || end == argv[i] || *end != '\0' || size < 1 || size > 1024) {
            std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
            return 2;
        }
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path dir = outputDir / name;
        std::error_code ec;
        // The error goes to ec instead of being thrown, and a directory that already exists is not
        // an error.
        std::filesystem::create_directories(dir, ec);
        std::vector<std::uint8_t> png;
        if (ec || !encodePng(dunmere::renderIcon(static_cast<int>(size)), static_cast<int>(size), png) ||
            !writeFile(dir / "dunmere.png", png)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], (dir / "dunmere.png").c_str());
            return 1;
        }
    }
    return 0;
}
