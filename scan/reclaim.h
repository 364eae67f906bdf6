#pragma once
// What can go: places in a finished tree whose contents are regenerated or
// disposable (caches, build outputs, package caches, logs, Trash, crash dumps),
// found from names and parent links alone in one pass after the walk. The
// places themselves are data (scan/reclaim_rules.inc); this file only reads
// them.
//
// A marked item is a whole folder (or file) that one rule names. Never marked:
// a folder holding `.git` (at any depth: removing it would lose a repository),
// the home folder, its standard user folders or any folder above them, and
// anything when the tree's file system is read-only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

enum class ReclaimKind : std::uint8_t { Cache = 0, BuildOutput, PackageCache, Log, Trash, CrashDump, OldDownload };
inline constexpr std::size_t ReclaimKindCount = 7;

enum class ReclaimMatch : std::uint8_t { Path, Folder, Beside, Holding };

struct ReclaimKindInfo {
    const char* key;      // ASCII, stable: "cache", "build-output" (for scripts)
    const char* english;  // "Build output"
    const char* russian;
    std::uint32_t light;  // 0xRRGGBB00, one per theme
    std::uint32_t dark;
};
const ReclaimKindInfo& reclaimKindInfo(ReclaimKind kind);

// One row of the table, as written there (before $HOME and the like are put in).
struct ReclaimRule {
    ReclaimKind kind;
    ReclaimMatch match;
    const char* where;
    const char* marker;
    const char* command;  // "" : Move to Trash
    const char* english;
    const char* russian;
};
std::size_t reclaimRuleCount();
const ReclaimRule& reclaimRule(std::size_t index);  // index < reclaimRuleCount()

// The folders a rule's path is read against: absolute paths (bytes), no
// trailing '/'. Empty home: rules from "~" and the XDG folders match nothing.
struct ReclaimPlaces {
    std::string home = {};
    std::string cacheHome = {};  // $XDG_CACHE_HOME, else home + "/.cache"
    std::string dataHome = {};   // $XDG_DATA_HOME, else home + "/.local/share"
    // Where the rules from "/" are read: "" for this system, or the folder a
    // system's disk is mounted on (a second disk, a backup of a machine).
    std::string systemRoot = {};
    unsigned long uid = 0;
    bool readOnly = false;  // the tree's file system is mounted read-only: nothing is marked
};
// From the environment and the process's user (a relative XDG value is ignored,
// as the XDG base directory rules say).
ReclaimPlaces reclaimPlacesFromEnvironment();
// Whether the file system holding `path` is mounted read-only (false when it
// cannot be asked, as for a scan read from a file of another machine).
bool onReadOnlyFileSystem(const std::string& path);

struct ReclaimItem {
    NodeId node = NoNode;
    std::uint16_t rule = 0;  // index into the table
};

// The marked items of one tree, by node id. `serial` tells which tree.
struct ReclaimFindings {
    std::uint64_t serial = 0;
    std::size_t nodes = 0;
    std::vector<ReclaimItem> items;
    bool matches(const Tree& tree) const { return serial == tree.serial && nodes == nodeCount(tree); }
    std::size_t memoryBytes() const { return items.capacity() * sizeof(ReclaimItem); }
};

// One pass over a finished tree (after finalizeTree).
ReclaimFindings findReclaimable(const Tree& tree, const ReclaimPlaces& places);

// The item that holds `id` (the node itself or an ancestor), or null.
const ReclaimItem* reclaimItemOf(const Tree& tree, const ReclaimFindings& findings, NodeId id);

// Sums by kind of what can go below (and including) `folder`.
struct ReclaimSums {
    std::array<std::uint64_t, ReclaimKindCount> disk{};
    std::array<std::uint64_t, ReclaimKindCount> apparent{};
    std::array<std::uint32_t, ReclaimKindCount> items{};
    std::uint64_t total(SizeMode mode) const;
    std::uint64_t bytes(ReclaimKind kind, SizeMode mode) const {
        const auto i = static_cast<std::size_t>(kind);
        return mode == SizeMode::Disk ? disk[i] : apparent[i];
    }
};
ReclaimSums reclaimSums(const Tree& tree, const ReclaimFindings& findings, NodeId folder);

// The items at or below `folder` (all of `folder` when it lies inside an item),
// largest first in the tree's measure, ties by id.
std::vector<ReclaimItem> reclaimItemsBelow(const Tree& tree, const ReclaimFindings& findings, NodeId folder);

// The rule's sentence in the interface language (1 English, else Russian).
const char* reclaimSentence(const ReclaimRule& rule, int language);

}  // namespace dunmere
