// fuzz-max-len: 4096
// Names escaped for a terminal: nothing in the output may move the cursor or
// reorder the line (no control byte, no C1 control, no direction mark, only
// UTF-8), and undoing the escapes gives back the very bytes of the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/terminal_text.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    std::abort();  // the escapes use lower-case hex digits only
}

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

// Checks that `text` is UTF-8 with nothing a terminal acts on.
void checkShown(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) std::abort();
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        if (c < 0xc2 || c > 0xf4 || i + length > text.size()) std::abort();
        std::uint32_t code = length == 4 ? c & 0x07u : length == 3 ? c & 0x0fu : c & 0x1fu;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) std::abort();
            code = (code << 6) | (next & 0x3fu);
        }
        if (code <= 0x9f || code == 0x61c || code == 0x200e || code == 0x200f ||
            (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
            (code >= 0xd800 && code <= 0xdfff))
            std::abort();
        i += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string shown = dunmere::terminalText(name);
    checkShown(shown);
    // Undone, the escapes give the name back.
    std::string back;
    for (std::size_t i = 0; i < shown.size();) {
        if (shown[i] != '\\') {
            back += shown[i++];
            continue;
        }
        if (i + 1 >= shown.size()) std::abort();
        const char kind = shown[i + 1];
        if (kind == '\\') {
            back += '\\';
            i += 2;
        } else if (kind == 'x' && i + 4 <= shown.size()) {
            back += char(hexValue(shown[i + 2]) * 16 + hexValue(shown[i + 3]));
            i += 4;
        } else if (kind == 'u' && i + 6 <= shown.size()) {
            std::uint32_t code = 0;
            for (std::size_t k = 2; k < 6; ++k) code = code * 16 + std::uint32_t(hexValue(shown[i + k]));
            appendUtf8(back, code);
            i += 6;
        } else {
            std::abort();
        }
    }
    if (back != name) std::abort();
    return 0;
}
