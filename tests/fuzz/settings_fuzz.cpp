// fuzz-max-len: 4096
// Both settings formats from arbitrary bytes: whatever the text, every field
// ends up in its range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/settings.h"

namespace {

// Aborts unless each checked field lies between 0 and its top, both ends included.
void checkRanges(const dunmere::Settings& s) {
    auto in = [](std::int32_t v, std::int32_t top) { return v >= 0 && v <= top; };
    if (!in(s.languageMode, 2) || !in(s.themeMode, 2) || !in(s.defaultDepth, 2) || !in(s.lastDepth, 2) ||
        !in(s.mapTransparency, 100) || !in(s.sizeMode, 1)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    dunmere::Settings stored;
    // A copy of the defaults, kept to check that a failed parse changed neither of the two fields
    // compared below.
    const dunmere::Settings before = stored;
    if (dunmere::parseSettingsText(text, stored)) {
        checkRanges(stored);
    } else if (stored.themeMode != before.themeMode || stored.mapTransparency != before.mapTransparency) {
        std::abort();  // nothing counted: untouched
    }
    dunmere::Settings legacy;
    // Its result is ignored: the legacy parser must keep every field in range whether or not it
    // accepted the text.
    dunmere::parseLegacySettingsText(text, legacy);
    checkRanges(legacy);
    return 0;
}
