// fuzz-max-len: 8192
// The mount-table parser on arbitrary text: any line may be malformed, any
// field may hold escapes, IDs may repeat or form loops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunmere;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // An escape turns four bytes into one; nothing else changes the length.
    const std::string unescaped = unescapeMountField(bytes);
    if (unescaped.size() > bytes.size()) std::abort();
    if (bytes.find('\\') == std::string_view::npos && unescaped != bytes) std::abort();

    std::istringstream in{std::string(bytes)};
    const std::vector<VolumeInfo> volumes = parseMountTable(in);
    for (const VolumeInfo& v : volumes) {
        (void)describeMount(v);
        if (v.root.empty()) continue;
        const std::uint32_t at = volumeIndexForPath(volumes, v.root);
        // Its own mount point lies on some volume of the list.
        if (at >= volumes.size()) std::abort();
    }
    return 0;
}
