// Feeds arbitrary bytes to the scan-file reader. Whatever it accepts must
// survive a save and a second open unchanged: the same entries, and the same
// bytes when saved again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "scan/scan_file.h"
#include "scan/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunmere;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Siblings are saved in the order of the measure shown, so both reads show the same one.
    const SizeMode mode = size % 2 == 0 ? SizeMode::Disk : SizeMode::Apparent;
    // A few bytes of zstd may stand for gigabytes of text: a tighter bound on
    // the expansion than the default keeps every input quick, and the bound
    // itself is under test.
    ScanFileReadOptions limits;
    limits.ratioAllowance = std::size_t(16) << 20;
    const ScanFileResult first = readScanBytes(bytes, mode, nullptr, limits);
    if (!first.ok) {
        if (!first.error || dunmere::nodeCount(first.tree) != 0) std::abort();
        return 0;
    }
    ScanFileWriteOptions options;
    options.timestamp = 0;
    options.extras = &first.extras;
    const std::string saved = scanFileBytes(first.tree, false, options);
    const ScanFileResult second = readScanBytes(saved, mode);
    if (!second.ok || dunmere::nodeCount(second.tree) != dunmere::nodeCount(first.tree)) std::abort();
    // Sums held at the maximum cannot be split back into the parts exactly.
    const bool saturated = diskSize(first.tree, 0) == std::numeric_limits<std::uint64_t>::max() ||
                           apparentSize(first.tree, 0) == std::numeric_limits<std::uint64_t>::max();
    if (!saturated) {
        if (diskSize(second.tree, 0) != diskSize(first.tree, 0) ||
            apparentSize(second.tree, 0) != apparentSize(first.tree, 0) ||
            second.tree.hardLinks != first.tree.hardLinks)
            std::abort();
        options.extras = &second.extras;
        if (scanFileBytes(second.tree, false, options) != saved) std::abort();
    }
    return 0;
}
