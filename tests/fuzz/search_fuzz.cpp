// fuzz-max-len: 4096
// Case folding and the name search on a small tree built from the input:
// the first line is the query, every further line a name. The indexed
// search must give exactly the ids of the plain one.
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scan/search.h"
#include "scan/tree.h"
#include "scan/tree_build.h"

namespace {

std::vector<dunmere::NodeId> plainSearch(const dunmere::Tree& tree, const std::string& query, std::size_t limit) {
    std::vector<dunmere::NodeId> result;
    if (limit == 0 || query.empty()) return result;
    const std::string needle = dunmere::foldCase(query);
    for (dunmere::NodeId id = 0; id < dunmere::nodeCount(tree); ++id) {
        const std::string folded = dunmere::foldCase(dunmere::nodeName(tree, id));
        if (folded.size() >= needle.size() &&
            ::memmem(folded.data(), folded.size(), needle.data(), needle.size()) != nullptr) {
            result.push_back(id);
            if (result.size() >= limit) break;
        }
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunmere;
    if (size == 0) return 0;
    const std::size_t limit = data[0] % 8;  // 0 .. 7, small enough to be reached
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string folded = foldCase(bytes);
    if (folded.size() != bytes.size() || foldCase(folded) != folded) std::abort();

    std::size_t nl = bytes.find('\n');
    const std::string query(bytes.substr(0, nl));
    Tree tree;
    while (nl != std::string_view::npos) {
        const std::size_t next = bytes.find('\n', nl + 1);
        const std::size_t end = next == std::string_view::npos ? bytes.size() : next;
        addNode(tree, 0, {.name = bytes.substr(nl + 1, end - nl - 1)});
        nl = next;
    }
    const std::vector<NodeId> want = plainSearch(tree, query, limit ? limit : 500);
    if (searchNames(tree, query, limit ? limit : 500) != want) std::abort();
    if (searchNames(buildSearchIndex(tree), query, limit ? limit : 500) != want) std::abort();
    return 0;
}
