#pragma once
// A tree's node storage, for the code of scan/ that builds, reorders and
// sums trees. Every other layer reads trees through the accessors of
// scan/tree.h: the storage is private to Tree, and this header, its one way
// in, refuses to compile anywhere but in scan/ (CMakeLists.txt defines
// DUNMERE_SCAN_SOURCES for those sources alone).
#ifndef DUNMERE_SCAN_SOURCES
#error "scan/tree_storage.h belongs to scan/: read trees through scan/tree.h"
#endif

#include <cstdint>
#include <utility>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

namespace detail {
struct TreeStorage {
    static std::vector<Node>& nodes(Tree& tree) { return tree.nodes_; }
    static const std::vector<Node>& nodes(const Tree& tree) { return tree.nodes_; }
    static std::vector<std::pair<NodeId, std::uint64_t>>& givenFiles(Tree& tree) { return tree.givenFiles_; }
    static const std::vector<std::pair<NodeId, std::uint64_t>>& givenFiles(const Tree& tree) {
        return tree.givenFiles_;
    }
};
}  // namespace detail

inline std::vector<Node>& treeNodes(Tree& tree) { return detail::TreeStorage::nodes(tree); }
inline const std::vector<Node>& treeNodes(const Tree& tree) { return detail::TreeStorage::nodes(tree); }

}  // namespace dunmere
