// fuzz-max-len: 1024
// The one-line volume texts and the size formatter on arbitrary records:
// any bytes in the names, any capacity figures, every interface language.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/volume_text.h"
#include "platform/volumes.h"
#include "text/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunmere;
    FuzzedDataProvider in(data, size);
    VolumeInfo v;
    v.root = in.ConsumeRandomLengthString(64);
    v.source = in.ConsumeRandomLengthString(64);
    v.fsType = in.ConsumeRandomLengthString(32);
    v.device = in.ConsumeRandomLengthString(16);
    v.fsRoot = in.ConsumeRandomLengthString(32);
    // An absent model and an empty one are distinct cases.
    if (in.ConsumeBool())
        v.model = std::nullopt;
    else
        v.model = in.ConsumeRandomLengthString(64);
    v.pseudo = in.ConsumeBool();
    // Drawn independently, so free and available may exceed total.
    const std::uint64_t total = in.ConsumeIntegral<std::uint64_t>();
    const std::uint64_t free = in.ConsumeIntegral<std::uint64_t>();
    const std::uint64_t available = in.ConsumeIntegral<std::uint64_t>();
    applyCapacity(v, total, free, available);
    // The two description calls take no language, so it is set in uiLanguage first; formatSize
    // gets it as an argument.
    const int language = in.ConsumeIntegralInRange(-1, 3);
    uiLanguage = language;
    (void)describeNetworkSource(v);
    (void)volumeSummary(v);
    // The descriptions are run only to catch crashes. The formatted size must be non-empty for any
    // byte count, 0 and 2^64 - 1 included.
    if (formatSize(in.ConsumeIntegral<std::uint64_t>(), language).empty()) std::abort();
    return 0;
}
