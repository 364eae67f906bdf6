#pragma once
// Largest files and name search over a finished Tree.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

// At most `count` files (no mount points), largest first; equal sizes: larger id first.
std::vector<NodeId> largestFiles(const Tree& tree, std::size_t count);

// At most `limit` ids in id order whose folded name contains the folded query.
std::vector<NodeId> searchNames(const Tree& tree, const std::string& query, std::size_t limit);

// Latin A-Z and Russian Cyrillic capitals to small letters; byte length unchanged.
std::string foldCase(std::string_view text);

}  // namespace dunmere
