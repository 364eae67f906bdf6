#pragma once
// Largest files and name search over a finished Tree.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

// At most `count` files (no mount points), largest first; equal sizes: larger id first.
std::vector<NodeId> largestFiles(const Tree& tree, std::size_t count);

// At most `limit` ids in id order whose folded name contains the folded query.
// Folds every name on each call; a caller that searches the same tree again
// and again (at every keystroke) keeps a SearchIndex instead.
std::vector<NodeId> searchNames(const Tree& tree, const std::string& query, std::size_t limit);

// Every name of one tree folded once, back to back in id order, so that a
// search is one substring scan over a flat buffer. It does not refer to the
// tree: it stays valid (and describes that tree) for as long as the caller
// keeps it, and must be rebuilt for another tree.
struct SearchIndex {
    std::string folded;                     // foldCase of every name, concatenated
    std::vector<std::size_t> starts;        // name i is folded[starts[i], starts[i + 1])
    std::uint64_t byteCount[256] = {};      // how often each byte occurs in `folded`
};

// Costs about one plain searchNames call (every name folded once).
SearchIndex buildSearchIndex(const Tree& tree);
// The same, built on a thread of its own: it looks at `stop` every 64 Ki
// names and gives up (false, `out` unusable) once it is set, so that whoever
// is about to change or free the tree waits only moments for it.
bool buildSearchIndex(const Tree& tree, SearchIndex& out, const std::atomic<bool>& stop);

// The same ids as searchNames(tree, query, limit) on the tree the index was
// built from.
std::vector<NodeId> searchNames(const SearchIndex& index, std::string_view query, std::size_t limit);

// Every match of `query` counted, and the `limit` largest of them (in the
// measure the tree shows) kept, largest first; equal sizes: smaller id first.
struct SearchMatches {
    std::vector<NodeId> largest;
    std::uint64_t count = 0;
};
SearchMatches searchLargest(const Tree& tree, const SearchIndex& index, std::string_view query, std::size_t limit);

// Heap bytes the index holds.
std::size_t searchIndexBytes(const SearchIndex& index);

// Latin A-Z and Russian Cyrillic capitals to small letters, and ё to е (so
// that either finds both); byte length unchanged.
std::string foldCase(std::string_view text);

}  // namespace dunmere
