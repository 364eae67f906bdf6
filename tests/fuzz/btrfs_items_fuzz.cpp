// fuzz-max-len: 8192
// The reader of btrfs tree-search answers on arbitrary bytes: a damaged or
// crafted file system answers what it holds. The first four bytes give the
// number of items, the next eight the inode; the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/extent_ioctl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunmere;
    if (size < 12) return 0;
    std::uint32_t items = 0;
    std::uint64_t ino = 0;
    std::memcpy(&items, data, 4);
    std::memcpy(&ino, data + 4, 8);
    // An exact copy, so that any read past the answer is one past the heap block.
    const std::vector<std::uint8_t> answer(data + 12, data + size);
    std::vector<CompressedExtent> out;
    std::uint64_t last = 0;
    const bool ok = parseCompressedItems(answer.data(), answer.size(), items, ino, out, last);
    // Each item takes a header of 32 bytes: no more extents than fit.
    if (out.size() > answer.size() / 32 || out.size() > items) std::abort();
    for (const CompressedExtent& c : out) {
        if (c.inlineData ? (c.diskStart != 0 || c.diskLength > answer.size()) : c.diskStart == 0) std::abort();
    }
    (void)ok;
    return 0;
}
