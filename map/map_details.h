#pragma once
// The texts the map writes about one item: the details line under the chart
// and the second line of a contents-card row. Built apart from the drawing so
// that they can be checked without a window.
#include <cstdint>
#include <string>

#include "scan/tree.h"

namespace dunmere {

// The volume a mount-point node stands for, or nullptr.
const VolumeInfo* mountedVolume(const Tree& tree, NodeView node);

// Whether two byte counts differ by more than 1 % of the larger one.
bool measuresDiffer(std::uint64_t a, std::uint64_t b);

// A file that occupies less than half of its apparent size on disk.
bool isSparse(const Tree& tree, NodeId id);

// `bytes`, a total of the node, as words: "at least 4.02 MiB" while the node's
// total is not final (an index with folders below it not read yet).
std::string totalText(const Tree& tree, NodeId id, std::uint64_t bytes);

// The node's size in the shown measure, followed by the other measure when the
// two differ by more than 1 %: "2.00 GiB on disk · 28.0 GiB apparent", and by
// "sparse" for a sparse file.
std::string sizeText(const Tree& tree, NodeId id);

// "hard link · 13 names" for a file with more than one name, else empty.
// Such a file counts 0 bytes under all its names but one, so a bare "0 B"
// would read as an empty file.
std::string linkText(NodeView node);

// The second details line of a node: the volume summary for a mount point of
// another volume; otherwise sizes, file count, "folder", the hard-link count
// and the not-readable mark.
std::string detailsText(const Tree& tree, NodeId id);

// The second details line of a grouped sector.
std::string groupDetailsText(std::uint64_t count, std::uint64_t size);

// Second line of a contents-card row for a node that is not a mount point:
// shown size, then "folder", the not-readable mark instead of it, or the
// hard-link count.
std::string contentsRowText(const Tree& tree, NodeId id);

// Whole percent that `part` is of `whole`: 0 when `whole` is 0, never above
// 100 (a damaged tree may hold a child larger than its folder).
unsigned sharePercent(std::uint64_t part, std::uint64_t whole);
// The share as the contents card writes it: "42%", and "<1%" for a part that
// holds something but less than a whole percent (a plain "0%" would read as
// nothing at all).
std::string shareText(std::uint64_t part, std::uint64_t whole);

}  // namespace dunmere
