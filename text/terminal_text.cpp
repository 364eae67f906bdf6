#include "text/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace dunmere {

std::string terminalText(std::string_view name) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    const auto byte = [&out](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) byte(c);
            else if (c == '\\') out += "\\\\";
            else out += char(c);
            ++i;
            continue;
        }
        // One UTF-8 sequence: its length, then its code point, checked for
        // continuation bytes, overlong forms, surrogates and the range.
        const std::size_t length = c >= 0xf5 ? 0 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        std::uint32_t code = length == 4 ? c & 0x07u : length == 3 ? c & 0x0fu : c & 0x1fu;
        bool valid = length != 0 && i + length <= name.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            valid = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3fu);
        }
        valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) &&
                !(length == 4 && (code < 0x10000 || code > 0x10ffff));
        if (!valid) {
            // Only the lead byte is escaped here; the bytes after it are read again as sequences
            // of their own.
            byte(c);
            ++i;
            continue;
        }
        // C1 controls, and the marks, embeddings, overrides and isolates
        // that reorder the text around them.
        const bool hidden = code <= 0x9f || code == 0x61c || code == 0x200e || code == 0x200f ||
                            (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
        if (hidden) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            out += escape;
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace dunmere
