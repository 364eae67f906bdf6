// What reading a small scan file asks of the allocator. A fuzzer, or a folder
// of many small files, reads thousands of them a second: nothing the reader
// reserves may be out of proportion to the file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "scan/scan_file.h"
#include "scan/tree.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void* allocate(std::size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Every form of new and delete that pairs with another, so that none of them
// mixes this malloc with another allocator's free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace dunmere {
namespace {

TEST(ScanFileAllocations, ASmallFileReservesLittle) {
    const std::string text =
        "[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":1700000000},\n"
        "[{\"name\":\"/r\",\"asize\":4096,\"dsize\":4096},{\"name\":\"a\",\"asize\":10,\"dsize\":4096},"
        "[{\"name\":\"d\"},{\"name\":\"b\",\"asize\":20}]]]";
    const ScanFileResult plain = readScanBytes(text);
    ASSERT_TRUE(plain.ok) << plain.error;
    const std::string packed = scanFileBytes(plain.tree, true);
    ASSERT_FALSE(packed.empty());

    for (const std::string* bytes : {&text, &packed}) {
        largest.store(0);
        watching.store(true);
        const ScanFileResult r = readScanBytes(*bytes);
        watching.store(false);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(nodeCount(r.tree), 4u);
        EXPECT_LT(largest.load(), std::size_t(64) << 10) << (bytes == &text ? "plain" : "zstd");
    }
}

}  // namespace
}  // namespace dunmere
