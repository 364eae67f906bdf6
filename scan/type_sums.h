#pragma once
// How the bytes below each folder divide among the file categories
// (scan/file_types.h), in both measures, kept beside a finished tree; and the
// File types table (category, then extension) of one folder, made on demand.
//
// Only files count: a folder's own blocks belong to no category, so a folder
// of small text files is Source code and text however much of its disk share
// is folder metadata. An unloaded folder (Node::UnloadedFlag) stands for files
// whose names were never read: its bytes are in no category (calling them
// Other would claim a type nobody looked at). A hard link's extra
// names carry no bytes (the tree's rule), so its file counts once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/file_types.h"
#include "scan/tree.h"

namespace dunmere {

// One category's part of a node or group: bytes in one measure and the share
// of the bytes of every category there (0 when they add up to 0).
struct TypeShare {
    FileCategory category = FileCategory::Other;
    std::uint64_t bytes = 0;
    double share = 0.0;
};

// Sums by category, both measures, over any set of nodes (a folder, the
// children a map group stands for, a selection). Every sum saturates.
class TypeTally {
public:
    void add(FileCategory category, std::uint64_t disk, std::uint64_t apparent);
    void add(const TypeTally& other);
    // Takes out what `other` added, never below zero: the part of a folder
    // that some of its items leave (a map's grey group is a folder less the
    // children drawn on their own). A category stays held while bytes of it
    // remain, or when `other` never held it.
    void subtract(const TypeTally& other);

    // No category at all: no file below (an empty folder, one not read).
    bool empty() const { return held_ == 0; }
    // Some file of the category is there, even one of 0 bytes.
    bool holds(FileCategory category) const { return (held_ >> static_cast<unsigned>(category)) & 1u; }
    std::uint64_t disk(FileCategory category) const { return disk_[index(category)]; }
    std::uint64_t apparent(FileCategory category) const { return apparent_[index(category)]; }
    std::uint64_t bytes(FileCategory category, SizeMode mode) const {
        return mode == SizeMode::Disk ? disk(category) : apparent(category);
    }
    // All categories together in `mode`: the bytes in files.
    std::uint64_t total(SizeMode mode) const;

    // The categories held, largest first in `mode`, ties in table order; the
    // count is the return value. For a legend, a card, a tooltip.
    std::size_t ranked(SizeMode mode, std::array<TypeShare, FileCategoryCount>& out) const;
    // The largest one (the map's folder colour): Other with share 0 when empty.
    TypeShare dominant(SizeMode mode) const;

private:
    static std::size_t index(FileCategory category) {
        const auto i = static_cast<std::size_t>(category);
        return i < FileCategoryCount ? i : FileCategoryCount - 1;
    }
    std::array<std::uint64_t, FileCategoryCount> disk_{};
    std::array<std::uint64_t, FileCategoryCount> apparent_{};
    std::uint16_t held_ = 0;
};

// Per-folder category sums of a finished tree (after finalizeTree). Built in
// one pass over the tree; holds both measures, so setSizeMode needs nothing
// here. Any other change to the tree (a rescan spliced in, a new tree) needs
// rebuild(): matches() says whether the sums still fit the tree.
//
// Stored only for folders and only for the categories each holds, as a
// variable-length record per folder (about 3 bytes an entry on a tree shaped
// like /usr): a mask of the categories, then per category the disk bytes and
// the apparent bytes' difference from them.
class TypeSums {
public:
    TypeSums() = default;
    explicit TypeSums(const Tree& tree) { rebuild(tree); }

    void rebuild(const Tree& tree);
    bool matches(const Tree& tree) const;
    // Memory held, for figures.
    std::size_t memoryBytes() const;

    // Adds the categories of node `id` to `tally`: a file its own, a folder
    // those of every file below it. Nothing for an id the tree does not have.
    void addNode(const Tree& tree, NodeId id, TypeTally& tally) const;
    TypeTally node(const Tree& tree, NodeId id) const {
        TypeTally tally;
        addNode(tree, id, tally);
        return tally;
    }

private:
    std::uint64_t serial_ = 0;
    std::size_t nodes_ = 0;
    std::size_t folders_ = 0;
    // Per FolderRun (index into Tree::folders): where its record starts in
    // data_, 40 bits split in two arrays.
    std::vector<std::uint32_t> startLow_;
    std::vector<std::uint8_t> startHigh_;
    std::vector<std::uint8_t> data_;
};

// The largest category of a node in the measure the tree shows (tree.sizeMode).
inline TypeShare dominantType(const TypeSums& sums, const Tree& tree, NodeId id) {
    return sums.node(tree, id).dominant(tree.sizeMode);
}

// The File types table of a folder: a row per category, then its extensions.
struct ExtensionRow {
    // The extension in lower case (ASCII letters only; other bytes as the
    // names have them), without the dot; "" for names without one. Rows
    // group names regardless of case: "A.JPG" and "b.jpg" are one row.
    std::string extension;
    std::uint64_t files = 0;
    std::uint64_t disk = 0;
    std::uint64_t apparent = 0;
    std::uint64_t bytes(SizeMode mode) const { return mode == SizeMode::Disk ? disk : apparent; }
};

struct CategoryRows {
    FileCategory category = FileCategory::Other;
    std::uint64_t files = 0;
    std::uint64_t disk = 0;
    std::uint64_t apparent = 0;
    std::vector<ExtensionRow> extensions;  // largest first in the measure asked for
    std::uint64_t bytes(SizeMode mode) const { return mode == SizeMode::Disk ? disk : apparent; }
};

// One pass over the subtree of `folder` (a file: itself). Categories with at
// least one file, largest first in `sortBy`, ties in table order; extensions
// likewise, ties by their text. An unloaded folder is a row of Other with no
// extension, counting the files it stands for.
std::vector<CategoryRows> fileTypeTable(const Tree& tree, NodeId folder, SizeMode sortBy);

// The largest files below `folder` (shown measure, ties by id) that count in
// one row of its File types table: of `category`, and with `extension` the
// row's extension text (nullptr: the whole category). At most `limit`.
std::vector<NodeId> largestOfKind(const Tree& tree, NodeId folder, FileCategory category,
                                  const std::string* extension, std::size_t limit);

}  // namespace dunmere
