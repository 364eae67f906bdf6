/*
 * Works out how many bytes of each file category a subtree holds, in both the disk and the
 * apparent measure. TypeTally keeps one pair of sums per category plus a bit for each category
 * seen. TypeSums::rebuild walks a finished tree once, depth first, and packs each folder's tally
 * into a compact varint record found through the folder's run index; addNode later reads such a
 * record back into a caller's tally. matches tells whether those records still fit a tree by its
 * serial, node count and folder count. fileTypeTable and largestOfKind instead walk a subtree on
 * each call: the first groups files by category and extension, the second picks the biggest files
 * of one table row.
 */
#include "scan/tree_build.h"
#include "scan/tree_storage.h"
#include "scan/type_sums.h"

#include <algorithm>
#include <unordered_map>

namespace dunmere {

// ---- TypeTally -------------------------------------------------------------

void TypeTally::add(FileCategory category, std::uint64_t disk, std::uint64_t apparent) {
    // The held bit is set even when both sizes are 0, so a category of empty files still shows in
    // ranked and dominant.
    const std::size_t i = index(category);
    disk_[i] = addSaturated(disk_[i], disk);
    apparent_[i] = addSaturated(apparent_[i], apparent);
    held_ = static_cast<std::uint16_t>(held_ | (1u << i));
}

// Folds a whole tally in, category by category, with the same saturation; the held bits become the
// union of both.
void TypeTally::add(const TypeTally& other) {
    for (std::size_t i = 0; i < FileCategoryCount; ++i) {
        disk_[i] = addSaturated(disk_[i], other.disk_[i]);
        apparent_[i] = addSaturated(apparent_[i], other.apparent_[i]);
    }
    held_ = static_cast<std::uint16_t>(held_ | other.held_);
}

// Takes another tally's sums away, clamping each at 0 instead of wrapping: 5 minus 8 gives 0. A
// held bit is cleared only when both sums of that category end at 0 and `other` held it, so
// removing a tally that never held a category leaves that category's bit as it was.
void TypeTally::subtract(const TypeTally& other) {
    for (std::size_t i = 0; i < FileCategoryCount; ++i) {
        disk_[i] -= std::min(disk_[i], other.disk_[i]);
        apparent_[i] -= std::min(apparent_[i], other.apparent_[i]);
        const bool keep = disk_[i] != 0 || apparent_[i] != 0 || !((other.held_ >> i) & 1u);
        if (!keep) held_ = static_cast<std::uint16_t>(held_ & ~(1u << i));
    }
}

// Sums every category of one measure, saturating at the maximum; ranked divides by this whole.
std::uint64_t TypeTally::total(SizeMode mode) const {
    const auto& sums = mode == SizeMode::Disk ? disk_ : apparent_;
    std::uint64_t total = 0;
    for (std::uint64_t value : sums) total = addSaturated(total, value);
    return total;
}

// Fills `out` with the held categories only and returns how many. Each share is the value over the
// measure's total, 0 when that total is 0, capped at 1. Example: sums of 30 and 10, with no other
// bytes, give shares 0.75 and 0.25, in that order.
std::size_t TypeTally::ranked(SizeMode mode, std::array<TypeShare, FileCategoryCount>& out) const {
    const std::uint64_t whole = total(mode);
    std::size_t count = 0;
    for (std::size_t i = 0; i < FileCategoryCount; ++i) {
        if (!((held_ >> i) & 1u)) continue;
        const auto category = static_cast<FileCategory>(i);
        const std::uint64_t value = bytes(category, mode);
        const double share = whole == 0 ? 0.0 : static_cast<double>(value) / static_cast<double>(whole);
        out[count++] = TypeShare{category, value, std::min(share, 1.0)};
    }
    // Stable: equal sizes keep table order.
    std::stable_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const TypeShare& a, const TypeShare& b) { return a.bytes > b.bytes; });
    return count;
}

TypeShare TypeTally::dominant(SizeMode mode) const {
    // The map asks this of every folder it colours: one scan, no sort.
    const auto& sums = mode == SizeMode::Disk ? disk_ : apparent_;
    // FileCategoryCount means none found yet; it stays so when no bit is held, and an empty
    // TypeShare comes back.
    std::size_t best = FileCategoryCount;
    std::uint64_t whole = 0;
    for (std::size_t i = 0; i < FileCategoryCount; ++i) {
        if (!((held_ >> i) & 1u)) continue;
        // The whole here adds only the held categories, in the same single pass.
        whole = addSaturated(whole, sums[i]);
        if (best == FileCategoryCount || sums[i] > sums[best]) best = i;  // ties: the first in table order
    }
    if (best == FileCategoryCount) return TypeShare{};
    const double share = whole == 0 ? 0.0 : static_cast<double>(sums[best]) / static_cast<double>(whole);
    return TypeShare{static_cast<FileCategory>(best), sums[best], std::min(share, 1.0)};
}

// ---- TypeSums --------------------------------------------------------------

namespace {

// Mask bits in the record, most common categories first, so that the mask
// of most folders fits the first byte of its LEB128 form.
constexpr FileCategory BitOrder[FileCategoryCount] = {
    FileCategory::Other,     FileCategory::Code,  FileCategory::Images, FileCategory::Programs,
    FileCategory::Archives,  FileCategory::Documents, FileCategory::Audio, FileCategory::Video,
    FileCategory::Databases,
};

// LEB128: seven bits per byte, low bits first, with the high bit set on every byte but the last.
// Example: 300 is written as 0xAC then 0x02.
void putVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Records come only from putRecord, so reading trusts them; it stops at the
// end of the data all the same.
std::uint64_t getVarint(const std::uint8_t*& p, const std::uint8_t* end) {
    std::uint64_t value = 0;
    // The shift limit ends the loop after ten bytes at most, the longest a 64-bit value takes;
    // reaching `end` first just ends the value early.
    for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
        const std::uint8_t byte = *p++;
        value |= std::uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
    }
    return value;
}

// The apparent size as its difference from the disk size, zigzagged: the two
// are close in most folders, and the difference is exact modulo 2^64.
std::uint64_t zigzag(std::uint64_t difference) {
    // Maps the difference, read as signed, to a small unsigned value: 0 to 0, -1 (all ones) to 1,
    // 1 to 2, -2 to 3, so a small gap either way fits one byte.
    return (difference << 1) ^ (0 - (difference >> 63));
}
// The inverse of zigzag: 1 gives all ones, which added to the disk size subtracts 1 modulo 2^64.
std::uint64_t unzigzag(std::uint64_t value) { return (value >> 1) ^ (0 - (value & 1)); }

// Writes the mask of held categories, then, for each set bit in BitOrder order, the disk size and
// the zigzagged apparent-minus-disk difference; an empty tally is the single byte 0.
void putRecord(std::vector<std::uint8_t>& out, const TypeTally& tally) {
    std::uint64_t mask = 0;
    for (std::size_t bit = 0; bit < FileCategoryCount; ++bit)
        if (tally.holds(BitOrder[bit])) mask |= std::uint64_t(1) << bit;
    putVarint(out, mask);
    for (std::size_t bit = 0; bit < FileCategoryCount; ++bit) {
        if (!((mask >> bit) & 1)) continue;
        const std::uint64_t disk = tally.disk(BitOrder[bit]);
        putVarint(out, disk);
        putVarint(out, zigzag(tally.apparent(BitOrder[bit]) - disk));
    }
}

// Adds the record to `tally` rather than replacing it, so several folders' records can be summed
// into one tally; add marks each category in the mask held even when its sums are 0.
void readRecord(const std::uint8_t* p, const std::uint8_t* end, TypeTally& tally) {
    const std::uint64_t mask = getVarint(p, end);
    for (std::size_t bit = 0; bit < FileCategoryCount; ++bit) {
        if (!((mask >> bit) & 1)) continue;
        const std::uint64_t disk = getVarint(p, end);
        const std::uint64_t apparent = disk + unzigzag(getVarint(p, end));
        tally.add(BitOrder[bit], disk, apparent);
    }
}

// size always holds the shown measure and altSize the other, so which field is the disk size
// depends on tree.sizeMode.
std::uint64_t diskOf(const Tree& tree, const Node& node) {
    return tree.sizeMode == SizeMode::Disk ? node.size : node.altSize;
}
std::uint64_t apparentOf(const Tree& tree, const Node& node) {
    return tree.sizeMode == SizeMode::Disk ? node.altSize : node.size;
}

// A node's own name for classifying: node 0 is named by the whole root path.
std::string_view leafName(const Tree& tree, NodeId id) {
    std::string_view name = nodeName(tree, id);
    // Example: a root named "/data/photos/" loses its trailing slash and classifies as "photos"; a
    // root of just "/" keeps nothing after its slash and yields an empty name.
    if (id == 0) {
        while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
        const std::size_t slash = name.rfind('/');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    }
    return name;
}

}  // namespace

void TypeSums::rebuild(const Tree& tree) {
    // The serial, node count and folder count are what matches later compares to tell whether
    // these records still describe the tree.
    serial_ = tree.serial;
    nodes_ = treeNodes(tree).size();
    folders_ = tree.folders.size();
    // Each offset is split into 32 low and 8 high bits, so records can start anywhere in the first
    // 2^40 bytes of data_; every folder starts at offset 0, the empty record.
    startLow_.assign(folders_, 0);
    startHigh_.assign(folders_, 0);
    data_.clear();
    // A record takes some 10-25 bytes; reserving for most of them up front
    // saves the copies of a growing vector, and shrink_to_fit gives back the rest.
    data_.reserve(folders_ * 16 + 1);
    // Offset 0 holds an empty record: a folder the pass does not reach (none
    // in a finished tree) reads as holding nothing, never as another's sums.
    putRecord(data_, TypeTally{});
    // Nothing is summed for an empty tree, a root that is no folder, or while pendingChildren is
    // not empty; every folder then reads as the empty record.
    if (treeNodes(tree).empty() || !isFolder(tree, 0) || !tree.pendingChildren.empty()) {
        data_.shrink_to_fit();
        return;
    }

    // Depth first, each folder's tally folded into its parent's when its last
    // child is done: the pass does not depend on how ids are laid out.
    struct Frame {
        NodeId folder;
        ChildRange children;
        std::size_t next = 0;
        TypeTally tally;
    };
    std::vector<Frame> stack;
    stack.reserve(64);
    stack.push_back(Frame{0, nodeChildren(tree, 0), 0, {}});
    const NameArena& names = *tree.names;
    while (!stack.empty()) {
        const std::size_t top = stack.size() - 1;
        bool descended = false;
        while (stack[top].next < stack[top].children.size()) {
            // Frames are reached by index, not by reference, because pushing a child frame may
            // move the vector's storage.
            const NodeId child = stack[top].children[stack[top].next++];
            const Node& node = treeNodes(tree)[child];
            if (!node.has(Node::FolderFlag)) {
                const FileCategory category = classifyName(names.at(node.nameOffset())).category;
                stack[top].tally.add(category, diskOf(tree, node), apparentOf(tree, node));
            } else if (node.has(Node::UnloadedFlag)) {
                // Its files' names are not read: no category, not Other.
            } else {
                stack.push_back(Frame{child, nodeChildren(tree, child), 0, {}});
                // Breaking here lets the child's frame run next; this frame resumes at `next` once
                // the child is done.
                descended = true;
                break;
            }
        }
        if (descended) continue;
        const Frame& done = stack[top];
        // Records are indexed by the folder's run, and addNode looks them up through the same
        // runIndex; a run at or past folders_ gets no record.
        const std::size_t run = detail::runIndex(tree, done.folder);
        if (run < folders_) {
            startLow_[run] = static_cast<std::uint32_t>(data_.size());
            startHigh_[run] = static_cast<std::uint8_t>(std::uint64_t(data_.size()) >> 32);
            putRecord(data_, done.tally);
        }
        // The finished tally is folded into the parent before pop_back, which would leave `done`
        // referring to a removed frame; a parent thus holds its whole subtree once all its
        // children are done.
        if (top > 0) stack[top - 1].tally.add(done.tally);
        stack.pop_back();
    }
    data_.shrink_to_fit();
}

bool TypeSums::matches(const Tree& tree) const {
    return serial_ == tree.serial && nodes_ == treeNodes(tree).size() && folders_ == tree.folders.size();
}

// Counts capacity, not size, so reserved space is included; startHigh_ holds one byte per entry.
std::size_t TypeSums::memoryBytes() const {
    return startLow_.capacity() * sizeof(std::uint32_t) + startHigh_.capacity() + data_.capacity();
}

// Adds one node's sums to `tally`: a file by its own name and sizes, a loaded folder by its stored
// record. An id out of range, an unloaded folder, a folder without a run entry or an offset past
// data_ adds nothing.
void TypeSums::addNode(const Tree& tree, NodeId id, TypeTally& tally) const {
    if (id >= treeNodes(tree).size()) return;
    const Node& node = treeNodes(tree)[id];
    if (!node.has(Node::FolderFlag)) {
        tally.add(classifyName(leafName(tree, id)).category, diskOf(tree, node), apparentOf(tree, node));
        return;
    }
    if (node.has(Node::UnloadedFlag)) return;
    const std::size_t run = detail::runIndex(tree, id);
    if (run >= folders_ || run >= startLow_.size()) return;  // no entries read
    // Example: startHigh_ 1 and startLow_ 16 give offset 2^32 + 16.
    const std::uint64_t start = std::uint64_t(startHigh_[run]) << 32 | startLow_[run];
    if (start >= data_.size()) return;
    readRecord(data_.data() + start, data_.data() + data_.size(), tally);
}

// ---- The File types table ----------------------------------------------------

namespace {

struct Counts {
    std::uint64_t files = 0;
    std::uint64_t disk = 0;
    std::uint64_t apparent = 0;
    void add(std::uint64_t moreFiles, std::uint64_t moreDisk, std::uint64_t moreApparent) {
        files = addSaturated(files, moreFiles);
        disk = addSaturated(disk, moreDisk);
        apparent = addSaturated(apparent, moreApparent);
    }
};

// Only A to Z are lowered; every other byte, including those of multibyte UTF-8 names, is kept as
// it is.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Counts of the extensions a subtree holds: the known ones by id, the rest
// (all Other) by their lower-cased text.
struct ExtensionCounts {
    // known and seen are indexed by extension id; seen marks the extensions that had a file, so
    // only those become rows.
    std::vector<Counts> known = std::vector<Counts>(knownExtensionCount());
    std::vector<bool> seen = std::vector<bool>(knownExtensionCount());
    std::unordered_map<std::string, Counts> unknown;
    std::string key;  // reused: no allocation per name

    void addFile(std::string_view name, std::uint64_t disk, std::uint64_t apparent) {
        const FileKind kind = classifyName(name);
        if (kind.extension != UnknownExtension) {
            known[kind.extension].add(1, disk, apparent);
            seen[kind.extension] = true;
            return;
        }
        // Unknown extensions are keyed by their lower-cased text, so extensions that differ only
        // in ASCII case share one entry.
        const std::string_view ext = nameExtension(name);
        key.assign(ext);
        std::transform(key.begin(), key.end(), key.begin(), lowerAscii);
        auto it = unknown.find(key);
        if (it == unknown.end()) it = unknown.emplace(key, Counts{}).first;
        it->second.add(1, disk, apparent);
    }
};

}  // namespace

namespace {

// Visits `folder` and, depth first, everything below it that `visit` lets
// it into (it returns true for a folder to enter), without recursion.
template <typename Visit>
void visitSubtree(const Tree& tree, NodeId folder, Visit&& visit) {
    // `visit` is asked about the starting node first; nothing below it is walked when it declines,
    // or while pendingChildren is not empty.
    if (!visit(folder) || !tree.pendingChildren.empty()) return;
    std::vector<std::pair<ChildRange, std::size_t>> stack;
    stack.emplace_back(nodeChildren(tree, folder), 0);
    while (!stack.empty()) {
        auto& [children, next] = stack.back();
        if (next == children.size()) {
            stack.pop_back();
            continue;
        }
        // next is advanced before the push, because emplace_back may move the pair that `children`
        // and `next` refer to.
        const NodeId child = children[next++];
        if (visit(child)) stack.emplace_back(nodeChildren(tree, child), 0);
    }
}

}  // namespace

// Walks the subtree on each call. Files count under their extension; an unloaded folder counts
// under the empty extension text with its file count and sizes, which lands in Other. Each
// category's rows are sorted by bytes in `sortBy`, largest first, ties by extension text, and
// categories without rows are left out.
std::vector<CategoryRows> fileTypeTable(const Tree& tree, NodeId folder, SizeMode sortBy) {
    std::vector<CategoryRows> rows;
    if (folder >= treeNodes(tree).size()) return rows;
    ExtensionCounts counts;
    auto visit = [&](NodeId id) -> bool {  // true: a folder to go into
        const Node& node = treeNodes(tree)[id];
        if (!node.has(Node::FolderFlag)) {
            counts.addFile(leafName(tree, id), diskOf(tree, node), apparentOf(tree, node));
            return false;
        }
        if (node.has(Node::UnloadedFlag)) {
            auto it = counts.unknown.find(std::string());
            if (it == counts.unknown.end()) it = counts.unknown.emplace(std::string(), Counts{}).first;
            it->second.add(nodeFiles(tree, id), diskOf(tree, node), apparentOf(tree, node));
            return false;
        }
        return true;
    };
    visitSubtree(tree, folder, visit);

    // One group per category in table order, so the stable sort below keeps that order among
    // groups of equal size.
    std::array<CategoryRows, FileCategoryCount> byCategory;
    for (std::size_t i = 0; i < FileCategoryCount; ++i) byCategory[i].category = static_cast<FileCategory>(i);
    auto addRow = [&](FileCategory category, std::string extension, const Counts& c) {
        CategoryRows& group = byCategory[static_cast<std::size_t>(category)];
        group.files = addSaturated(group.files, c.files);
        group.disk = addSaturated(group.disk, c.disk);
        group.apparent = addSaturated(group.apparent, c.apparent);
        group.extensions.push_back(ExtensionRow{std::move(extension), c.files, c.disk, c.apparent});
    };
    for (std::size_t id = 0; id < counts.known.size(); ++id)
        if (counts.seen[id])
            addRow(knownExtensionCategory(static_cast<ExtensionId>(id)),
                   std::string(knownExtension(static_cast<ExtensionId>(id))), counts.known[id]);
    for (auto& [extension, c] : counts.unknown) addRow(FileCategory::Other, extension, c);

    for (CategoryRows& group : byCategory) {
        if (group.extensions.empty()) continue;
        std::sort(group.extensions.begin(), group.extensions.end(), [&](const ExtensionRow& a, const ExtensionRow& b) {
            if (a.bytes(sortBy) != b.bytes(sortBy)) return a.bytes(sortBy) > b.bytes(sortBy);
            return a.extension < b.extension;
        });
        rows.push_back(std::move(group));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const CategoryRows& a, const CategoryRows& b) { return a.bytes(sortBy) > b.bytes(sortBy); });
    return rows;
}

// Returns up to `limit` files below `folder` in the row of `category` and, when `extension` is
// given, of that extension: largest shown size first, ties by smaller id. Unloaded folders are not
// entered.
std::vector<NodeId> largestOfKind(const Tree& tree, NodeId folder, FileCategory category,
                                  const std::string* extension, std::size_t limit) {
    std::vector<NodeId> found;
    if (folder >= treeNodes(tree).size() || limit == 0) return found;
    std::string key;  // reused: no allocation per name
    // The row a file counts in, as fileTypeTable forms it.
    auto matches = [&](std::string_view name) {
        const FileKind kind = classifyName(name);
        if (kind.category != category) return false;
        if (!extension) return true;
        // Known extensions compare by their table text, unknown ones by their lower-cased text,
        // matching the keys fileTypeTable uses.
        if (kind.extension != UnknownExtension) return knownExtension(kind.extension) == *extension;
        key.assign(nameExtension(name));
        std::transform(key.begin(), key.end(), key.begin(), lowerAscii);
        return key == *extension;
    };
    // A min-heap of the largest so far, by shown size, ties by id.
    auto smaller = [&](NodeId a, NodeId b) {
        const std::uint64_t sa = treeNodes(tree)[a].size, sb = treeNodes(tree)[b].size;
        return sa != sb ? sa > sb : a < b;
    };
    auto offer = [&](NodeId id) {
        if (found.size() < limit) {
            found.push_back(id);
            std::push_heap(found.begin(), found.end(), smaller);
        } else if (smaller(id, found.front())) {
            std::pop_heap(found.begin(), found.end(), smaller);
            found.back() = id;
            std::push_heap(found.begin(), found.end(), smaller);
        }
    };
    auto visit = [&](NodeId id) -> bool {
        const Node& node = treeNodes(tree)[id];
        if (node.has(Node::FolderFlag)) return !node.has(Node::UnloadedFlag);
        if (matches(leafName(tree, id))) offer(id);
        return false;
    };
    visitSubtree(tree, folder, visit);
    // sort_heap orders by the same comparison, which puts the largest first: the example ends as
    // 9, 7.
    std::sort_heap(found.begin(), found.end(), smaller);
    return found;
}

}  // namespace dunmere
