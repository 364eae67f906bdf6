#include "scan/search.h"

#include <string.h>

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <limits>
#include <functional>
#include <queue>
#include <utility>

namespace dunmere {

namespace {

// Folds the n bytes at `in` into the n bytes at `o`; see foldCase.
void foldTo(const unsigned char* in, std::size_t n, char* o) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = in[i];
        if (c >= 0x41 && c <= 0x5A) {
            o[i] = static_cast<char>(c + 0x20);
        } else if (c == 0xD0 && i + 1 < n) {
            const unsigned char d = in[i + 1];
            if (d == 0x81) {  // Ё -> е: Russian writes ё as е freely, so either finds both
                o[i] = static_cast<char>(0xD0);
                o[i + 1] = static_cast<char>(0xB5);
                ++i;
            } else if (d >= 0x90 && d <= 0x9F) {  // А-П -> а-п
                o[i] = static_cast<char>(0xD0);
                o[i + 1] = static_cast<char>(d + 0x20);
                ++i;
            } else if (d >= 0xA0 && d <= 0xAF) {  // Р-Я -> р-я
                o[i] = static_cast<char>(0xD1);
                o[i + 1] = static_cast<char>(d - 0x20);
                ++i;
            } else {
                o[i] = static_cast<char>(c);
            }
        } else if (c == 0xD1 && i + 1 < n && in[i + 1] == 0x91) {  // ё -> е
            o[i] = static_cast<char>(0xD0);
            o[i + 1] = static_cast<char>(0xB5);
            ++i;
        } else {
            o[i] = static_cast<char>(c);
        }
    }
}

// Folds `text` into `out` (resized to the same length).
void foldInto(std::string_view text, std::string& out) {
    out.resize(text.size());
    foldTo(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
}

}  // namespace

std::string foldCase(std::string_view text) {
    std::string out;
    foldInto(text, out);
    return out;
}

std::vector<NodeId> largestFiles(const Tree& tree, std::size_t count) {
    std::vector<NodeId> result;
    if (count == 0 || (nodeCount(tree) == 0)) return result;
    using Pair = std::pair<std::uint64_t, NodeId>;
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> heap;  // smallest on top
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        const NodeView node(tree, id);
        if (node.isDir() || node.mountVolume() != NoVolume) continue;
        const Pair candidate{node.size(), id};
        if (heap.size() < count) {
            heap.push(candidate);
        } else if (heap.top() < candidate) {
            heap.pop();
            heap.push(candidate);
        }
    }
    result.resize(heap.size());
    for (std::size_t i = result.size(); i-- > 0;) {
        result[i] = heap.top().second;
        heap.pop();
    }
    return result;
}

std::vector<NodeId> searchNames(const Tree& tree, const std::string& query, std::size_t limit) {
    std::vector<NodeId> result;
    if (limit == 0 || query.empty()) return result;
    result.reserve(std::min<std::size_t>(limit, 64));
    const std::string needle = foldCase(query);
    std::string folded;  // reused for every name
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        const std::string_view name = nodeName(tree, id);
        if (name.size() < needle.size()) continue;
        foldInto(name, folded);
        if (::memmem(folded.data(), folded.size(), needle.data(), needle.size()) != nullptr) {
            result.push_back(id);
            if (result.size() >= limit) break;
        }
    }
    return result;
}

SearchIndex buildSearchIndex(const Tree& tree) {
    static const std::atomic<bool> never{false};
    SearchIndex index;
    buildSearchIndex(tree, index, never);
    return index;
}

bool buildSearchIndex(const Tree& tree, SearchIndex& index, const std::atomic<bool>& stop) {
    constexpr std::size_t StopCheck = std::size_t(1) << 16;
    index = SearchIndex{};
    const std::size_t count = nodeCount(tree);
    std::size_t total = 0;
    for (NodeId id = 0; id < count; ++id) {
        if ((id & (StopCheck - 1)) == 0 && stop.load(std::memory_order_relaxed)) return false;
        total += nodeName(tree, id).size();
    }
    index.folded.resize(total);
    index.starts.resize(count + 1);
    std::size_t at = 0;
    for (std::size_t id = 0; id < count; ++id) {
        if ((id & (StopCheck - 1)) == 0 && stop.load(std::memory_order_relaxed)) return false;
        const std::string_view name = nodeName(tree, static_cast<NodeId>(id));
        index.starts[id] = at;
        // Each name on its own, exactly as the plain search folds it (a lead
        // byte at a name's end never pairs with the next name).
        foldTo(reinterpret_cast<const unsigned char*>(name.data()), name.size(), index.folded.data() + at);
        at += name.size();
    }
    index.starts[count] = at;
    // Four tallies side by side, so that runs of one byte do not wait on
    // each other's increments.
    std::vector<std::uint64_t> tally(4 * 256, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(index.folded.data());
    const std::size_t n = index.folded.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++tally[bytes[i]];
        ++tally[256 + bytes[i + 1]];
        ++tally[512 + bytes[i + 2]];
        ++tally[768 + bytes[i + 3]];
    }
    for (; i < n; ++i) ++tally[bytes[i]];
    for (std::size_t c = 0; c < 256; ++c) {
        index.byteCount[c] = tally[c] + tally[256 + c] + tally[512 + c] + tally[768 + c];
    }
    return true;
}

std::size_t searchIndexBytes(const SearchIndex& index) {
    return index.folded.capacity() + index.starts.capacity() * sizeof(std::size_t);
}

namespace {

// Hands `take` every name of the index that contains the folded query, in id
// order, until it returns false.
template <class Take>
void eachMatch(const SearchIndex& index, std::string_view query, Take&& take) {
    if (query.empty() || index.starts.empty()) return;
    const std::string needle = foldCase(query);
    const std::size_t len = needle.size();
    const char* text = index.folded.data();
    const std::size_t size = index.folded.size();
    if (len > size) return;

    // The needle's rarest byte in the names, and the rarest of the rest, pick
    // the candidate positions; only where both are in place is the whole
    // needle compared. A rare byte is found with memchr; common ones are
    // tested 64 positions at a time, so even a needle of common letters
    // passes over most of the buffer in a few instructions per position.
    std::size_t first = 0;
    for (std::size_t i = 1; i < len; ++i) {
        if (index.byteCount[static_cast<unsigned char>(needle[i])] <
            index.byteCount[static_cast<unsigned char>(needle[first])]) {
            first = i;
        }
    }
    std::size_t second = first == 0 ? (len > 1 ? 1 : 0) : 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (i != first && index.byteCount[static_cast<unsigned char>(needle[i])] <
                              index.byteCount[static_cast<unsigned char>(needle[second])]) {
            second = i;
        }
    }
    const std::size_t names = index.starts.size() - 1;
    std::size_t id = 0;    // no match starts in a name before this one
    std::size_t from = 0;  // where the next match may start
    const std::size_t lastStart = size - len;  // the last position a match can start at
    // Called for a position where the needle matches; false when the search is done.
    auto found = [&](std::size_t p) {
        // Which name the match starts in: the last start at or before p.
        // Empty names share their start with the next one; upper_bound picks
        // the last of them.
        // Matches come in order, mostly a few names apart (every name, for
        // a common letter): the range is found by galloping from the last
        // one, so a dense search costs a step or two per match, not a
        // search over all the names left.
        std::size_t low = id, step = 1, high = id + 1;
        while (high < names && index.starts[high] <= p) {
            low = high;
            step *= 2;
            high = std::min(names, high + step);
        }
        id = static_cast<std::size_t>(std::upper_bound(index.starts.begin() + static_cast<std::ptrdiff_t>(low),
                                                       index.starts.begin() + static_cast<std::ptrdiff_t>(high), p) -
                                      index.starts.begin()) -
             1;
        const std::size_t end = index.starts[id + 1];
        if (p + len <= end && !take(static_cast<NodeId>(id))) return false;
        // Either way nothing more in this name: a later match in it would
        // run past its end too, or the name is listed already.
        from = end;
        ++id;
        return id < names;
    };
    auto matchesAt = [&](std::size_t p) { return std::memcmp(text + p, needle.data(), len) == 0; };
    std::size_t pos = 0;  // the next position to look at
    if (index.byteCount[static_cast<unsigned char>(needle[first])] <= size / 512) {
        // A rare byte: memchr skips from one to the next faster than anything.
        while (pos <= lastStart) {
            const void* hit = std::memchr(text + pos + first, needle[first], lastStart + 1 - pos);
            if (hit == nullptr) break;
            const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - text) - first;
            pos = p + 1;
            if (!matchesAt(p)) continue;
            if (!found(p)) return;
            pos = from;
        }
        return;
    }
#ifdef __SSE2__
    // Common bytes: 64 positions per step, each tested on both bytes.
    const __m128i wantFirst = _mm_set1_epi8(needle[first]);
    const __m128i wantSecond = _mm_set1_epi8(needle[second]);
    auto candidates = [&](std::size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + first));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + second));
        return static_cast<std::uint64_t>(static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, wantFirst), _mm_cmpeq_epi8(y, wantSecond)))));
    };
    for (; pos + 64 <= lastStart + 1; pos = std::max(pos + 64, from)) {
        std::uint64_t mask = candidates(pos) | candidates(pos + 16) << 16 | candidates(pos + 32) << 32 |
                             candidates(pos + 48) << 48;
        while (mask != 0) {
            const std::size_t p = pos + static_cast<std::size_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
            if (p < from || !matchesAt(p)) continue;
            if (!found(p)) return;
        }
    }
#endif
    for (pos = std::max(pos, from); pos <= lastStart; ++pos) {
        if (pos < from || text[pos + first] != needle[first] || !matchesAt(pos)) continue;
        if (!found(pos)) return;
    }
    return;
}

}  // namespace

std::vector<NodeId> searchNames(const SearchIndex& index, std::string_view query, std::size_t limit) {
    std::vector<NodeId> result;
    if (limit == 0) return result;
    result.reserve(std::min<std::size_t>(limit, 64));
    eachMatch(index, query, [&](NodeId id) {
        result.push_back(id);
        return result.size() < limit;
    });
    return result;
}

SearchMatches searchLargest(const Tree& tree, const SearchIndex& index, std::string_view query, std::size_t limit) {
    SearchMatches out;
    // Ranks first: the larger size, then the smaller id.
    const auto larger = [&](NodeId a, NodeId b) {
        const std::uint64_t sa = nodeSize(tree, a), sb = nodeSize(tree, b);
        return sa != sb ? sa > sb : a < b;
    };
    // The kept matches as a heap whose top ranks last: a match that does not
    // beat it costs one comparison, and no list of every match is made.
    std::vector<NodeId>& kept = out.largest;
    const std::size_t count = nodeCount(tree);
    eachMatch(index, query, [&](NodeId id) {
        if (id >= count) return true;  // an index of another tree could name ids this tree does not have
        ++out.count;
        if (kept.size() < limit) {
            kept.push_back(id);
            std::push_heap(kept.begin(), kept.end(), larger);
        } else if (limit > 0 && larger(id, kept.front())) {
            std::pop_heap(kept.begin(), kept.end(), larger);
            kept.back() = id;
            std::push_heap(kept.begin(), kept.end(), larger);
        }
        return true;
    });
    std::sort_heap(kept.begin(), kept.end(), larger);
    return out;
}

}  // namespace dunmere
