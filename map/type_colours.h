#pragma once
// What each sector of the map stands for when the map is coloured by the kind
// of files: a file its own category, a folder (or a grey group of small items)
// the category that holds most of its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "map/rings/ring_layout.h"
#include "scan/type_sums.h"

namespace dunmere {

// A sector's type in one byte: the category in the low bits, PaleType when
// that category holds less than half of the sector's bytes (a mixed folder),
// NoType for a sector with no file below it (an empty folder).
inline constexpr std::uint8_t NoType = 0xFF;
inline constexpr std::uint8_t PaleType = 0x80;
inline FileCategory typeCategory(std::uint8_t type) { return static_cast<FileCategory>(type & 0x0F); }

// The bytes per category that segment `index` of `segments` (a layout of
// `centre`) stands for. A grey group is its folder less the sectors drawn on
// their own beside it on the same ring; on ring 1 of the centre, the centre's
// own files less the ones drawn.
TypeTally segmentTally(const Tree& tree, const TypeSums& sums, NodeId centre, const std::vector<Segment>& segments,
                       std::size_t index);

// The type of one node as its own sector would have it: a file its category,
// a folder its largest category (pale under half).
std::uint8_t nodeType(const Tree& tree, const TypeSums& sums, NodeId id);

// The type of every segment, in segment order, in the measure the tree shows.
// One pass over the segments plus, when the centre has a grey group on ring 1,
// one over the centre's children.
std::vector<std::uint8_t> segmentTypes(const Tree& tree, const TypeSums& sums, NodeId centre,
                                       const std::vector<Segment>& segments);

}  // namespace dunmere
