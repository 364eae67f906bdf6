#pragma once
// Files by age: each file's last modification (Node::mtime) put on one scale
// from this week to five years and older, a folder by the time most of its
// bytes were last modified (the median of its files' times weighted by their
// size), and the old large files of a folder.
#include <cstdint>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

// The age scale, youngest first. A time in the future counts as this week.
enum class AgeBand : std::uint8_t {
    Week = 0, Month, Quarter, HalfYear, Year, TwoYears, ThreeYears, FiveYears, Older,
    Unknown,  // no time known (a folder of empty files, a scan file without times)
};
inline constexpr std::size_t AgeBandCount = 10;

// The band of a modification time seen at `now` (Unix seconds); 0 is unknown.
AgeBand ageBandOf(std::uint32_t modified, std::int64_t now);

// Whole years, months, weeks or days between `modified` and `now`, the
// largest unit that is at least 1: the count and the unit ('y', 'm', 'w', 'd').
struct AgeSpan {
    std::uint32_t count = 0;
    char unit = 'd';
};
AgeSpan ageSpan(std::uint32_t modified, std::int64_t now);

// The band of every folder of a finished tree, at one `now`, built in one
// pass after the walk: one byte per folder (the bands, not the times, are
// what a folder's median is kept as). Any change to the tree, or to the
// measure it shows, needs a rebuild (matches() says whether it still fits).
class AgeBands {
public:
    AgeBands() = default;
    AgeBands(const Tree& tree, std::int64_t now) { rebuild(tree, now); }
    void rebuild(const Tree& tree, std::int64_t now);
    bool matches(const Tree& tree) const {
        return serial_ == tree.serial && nodes_ == nodeCount(tree) && mode_ == tree.sizeMode;
    }
    // A file its own band; a folder the band of its files' size-weighted
    // median time (Unknown when no byte below it has a known time).
    AgeBand band(const Tree& tree, NodeId id) const;
    std::int64_t now() const { return now_; }
    std::size_t memoryBytes() const { return bands_.capacity(); }

private:
    std::uint64_t serial_ = 0;
    std::size_t nodes_ = 0;
    SizeMode mode_ = SizeMode::Disk;
    std::int64_t now_ = 0;
    std::vector<AgeBand> bands_;  // per FolderRun (index into Tree::folders)
};

// Files at or below `folder` last modified before `before` (Unix seconds;
// files with no known time are left out), largest first in the measure the
// tree shows, ties by id; at most `limit`.
std::vector<NodeId> oldAndLarge(const Tree& tree, NodeId folder, std::uint32_t before, std::size_t limit);

}  // namespace dunmere
