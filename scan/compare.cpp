/*
 * Compares a current scan tree with a baseline scan tree path by path and builds a TreeComparison
 * that the query functions below read. Comparer walks matched folder pairs from an explicit stack.
 * It pairs each pair's children first by a shared run in sibling order, then by merging the rest
 * sorted by name. Unmatched current subtrees count as new, and unmatched baseline ones are
 * recorded as removed with a tally per folder. compareTrees then sorts the removed lists and calls
 * moveLinkedFiles, which moves hard-linked file sizes in the baseline and recounts what depends on
 * them. The queries binary-search those sorted vectors, so they are only valid on a result
 * compareTrees returned.
 */
#include "scan/compare.h"
#include "scan/tree_storage.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <string_view>

namespace dunmere {

namespace {

// Both measures of a node read straight from it, whichever the tree shows.
std::uint64_t diskOf(const Tree& tree, NodeId id) {
    const Node& node = treeNodes(tree)[id];
    // size holds the shown measure and altSize the other, so each function gives the same figure
    // whichever measure the tree shows.
    return tree.sizeMode == SizeMode::Disk ? node.size : node.altSize;
}
std::uint64_t apparentOf(const Tree& tree, NodeId id) {
    const Node& node = treeNodes(tree)[id];
    return tree.sizeMode == SizeMode::Apparent ? node.size : node.altSize;
}

// The components of a path, split at '/', empty ones (a leading or doubled
// slash) left out.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    // The loop runs while from <= size so that a last component with no slash after it is kept.
    // find gives npos when no slash is left, and min clamps that to size. Example "/a//b": from 0
    // gives an empty part (skipped), from 1 gives "a", from 3 gives an empty part, from 4 gives
    // "b", and from 6 the loop ends.
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from) parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

// The folder reached from `from` through the folders named `names`, or NoNode.
NodeId descend(const Tree& tree, NodeId from, const std::vector<std::string_view>& names, std::size_t first) {
    NodeId at = from;
    // The search starts at names[first], so components the start node already stands for are
    // skipped. Once a name has no folder child, at becomes NoNode and the loop ends. Among
    // children, the first folder whose name matches is taken.
    for (std::size_t i = first; i < names.size() && at != NoNode; ++i) {
        NodeId next = NoNode;
        for (NodeId c : nodeChildren(tree, at))
            if (isFolder(tree, c) && nodeName(tree, c) == names[i]) {
                next = c;
                break;
            }
        at = next;
    }
    return at;
}

bool isPrefix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    // Equal lists count as a prefix, and an empty a is a prefix of any b.
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Sorting the siblings that did not pair up in place: the first eight bytes
// of the name as a big-endian number decide most pairs without reading the
// names again (names hold no NUL, so zero padding orders a prefix first).
struct NameKey {
    std::uint64_t prefix;
    NodeId id;
};

// Bytes are shifted in from the left and missing ones are zero. Example: "ab" gives
// 0x6162000000000000, which is below the prefix of "abc". Names that agree in their first 8 bytes
// tie here and are then decided by their full names.
std::uint64_t namePrefix(std::string_view name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return prefix;
}

// Three-way comparison across the two trees. The names are read only when the prefixes tie, so a
// differing prefix costs no name lookup.
int compareKeys(const Tree& a, const NameKey& x, const Tree& b, const NameKey& y) {
    if (x.prefix != y.prefix) return x.prefix < y.prefix ? -1 : 1;
    const int order = nodeName(a, x.id).compare(nodeName(b, y.id));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Sorts the keys of one tree with the same order compareKeys uses, so the two sorted tails can be
// merged.
void sortKeys(const Tree& tree, std::vector<NameKey>& keys) {
    std::sort(keys.begin(), keys.end(),
              [&tree](const NameKey& x, const NameKey& y) { return compareKeys(tree, x, tree, y) < 0; });
}

// Whether a folder's entries can be compared one by one.
bool descendable(const Tree& tree, NodeId id) { return isFolder(tree, id) && !isUnloaded(tree, id); }

// Holds the state of one comparison. It uses an explicit stack of folder pairs instead of
// recursion, so the depth of the tree does not deepen the call stack.
class Comparer {
public:
    Comparer(const Tree& current, const Tree& baseline, TreeComparison& out, const std::atomic<bool>* stop)
        : cur_(current), base_(baseline), out_(out), stop_(stop) {}

    // The top pair is matched first, and only a matched loaded folder pair is pushed, so the loop
    // may run zero times. Pairs are popped last in, first out, so the walk goes depth first. A
    // stop leaves out_.stopped set, and compareTrees then discards everything.
    void run(NodeId c, NodeId b) {
        match(c, b);
        while (!pairs_.empty()) {
            const auto [folder, old] = pairs_.back();
            pairs_.pop_back();
            matchChildren(folder, old);
            if (out_.stopped) return;
        }
    }

private:
    bool stopNow() {
        // steps_ grows once per child handled, and only every 4096th step reads the flag. A
        // relaxed load is enough because the flag only asks the walk to end.
        if (++steps_ % 4096 != 0 || !stop_ || !stop_->load(std::memory_order_relaxed)) return false;
        out_.stopped = true;
        return true;
    }

    // One bit per current node: bit c & 63 of word c >> 6. Example: id 130 sets bit 2 of word 2.
    void mark(NodeId c) { out_.compared[c >> 6] |= std::uint64_t(1) << (c & 63); }

    void match(NodeId c, NodeId b) {
        // A pair counts as changed when either measure differs. Only a folder pair loaded on both
        // sides is queued, so an unloaded folder on either side is compared as a whole and its
        // children stay unmarked (NotCompared).
        out_.baselineOf[c] = b;
        mark(c);
        ++out_.matchedEntries;
        if (diskOf(cur_, c) != diskOf(base_, b) || apparentOf(cur_, c) != apparentOf(base_, b))
            ++out_.changedEntries;
        if (descendable(cur_, c) && descendable(base_, b)) pairs_.emplace_back(c, b);
    }

    // Every entry of a subtree that the baseline does not have.
    void markNew(NodeId top) {
        // Marks and counts every node of the current subtree, top included. walk_ is scratch space
        // shared with markRemoved.
        walk_.assign(1, top);
        while (!walk_.empty()) {
            const NodeId id = walk_.back();
            walk_.pop_back();
            mark(id);
            ++out_.newEntries;
            for (NodeId c : nodeChildren(cur_, id)) walk_.push_back(c);
        }
    }

    // Only the top of a removed subtree goes into removed, and items counts one per top. Files and
    // sizes come from the top node's own figures, added with saturation, while removedEntries
    // counts every node below as well.
    void markRemoved(NodeId folder, NodeId b, RemovedTally& tally) {
        out_.removed.emplace_back(folder, b);
        ++tally.items;
        tally.files = addSaturated(tally.files, nodeFiles(base_, b));
        tally.disk = addSaturated(tally.disk, diskOf(base_, b));
        tally.apparent = addSaturated(tally.apparent, apparentOf(base_, b));
        walk_.assign(1, b);
        while (!walk_.empty()) {
            const NodeId id = walk_.back();
            walk_.pop_back();
            ++out_.removedEntries;
            for (NodeId c : nodeChildren(base_, id)) walk_.push_back(c);
        }
    }

    void pairUp(NodeId c, NodeId b, RemovedTally& tally, NodeId folder) {
        // A name kept but with its kind changed becomes a new subtree plus a removed one, so a
        // folder replaced by a file still shows its removed children.
        if (isFolder(cur_, c) == isFolder(base_, b)) {
            match(c, b);
        } else {
            markNew(c);
            markRemoved(folder, b, tally);
        }
    }

    void matchChildren(NodeId folder, NodeId old) {
        const ChildRange now = nodeChildren(cur_, folder);
        const ChildRange before = nodeChildren(base_, old);
        RemovedTally tally;
        tally.folder = folder;
        // Both lists are in sibling order (size, then name), so where little
        // changed, the same names stand at the same places.
        std::size_t same = 0;
        // Matches position by position while kind and name agree, which covers folders that
        // changed little in one linear pass without any sorting.
        const std::size_t shorter = std::min(now.size(), before.size());
        while (same < shorter && isFolder(cur_, now[same]) == isFolder(base_, before[same]) &&
               nodeName(cur_, now[same]) == nodeName(base_, before[same])) {
            match(now[same], before[same]);
            ++same;
            // Returning here leaves the tally unrecorded. That is harmless because a stopped
            // result is discarded whole.
            if (stopNow()) return;
        }
        // Merges the two sorted tails: a name only in the current tree is new, a name only in the
        // baseline is removed, and a name in both goes to pairUp. Example: tails now [b, d] and
        // before [c, d] give b new, c removed, d paired.
        if (same < now.size() || same < before.size()) {
            nowKeys_.clear();
            beforeKeys_.clear();
            for (std::size_t i = same; i < now.size(); ++i)
                nowKeys_.push_back(NameKey{namePrefix(nodeName(cur_, now[i])), now[i]});
            for (std::size_t i = same; i < before.size(); ++i)
                beforeKeys_.push_back(NameKey{namePrefix(nodeName(base_, before[i])), before[i]});
            sortKeys(cur_, nowKeys_);
            sortKeys(base_, beforeKeys_);
            std::size_t i = 0, j = 0;
            while (i < nowKeys_.size() || j < beforeKeys_.size()) {
                if (stopNow()) return;
                // When one side is used up, the order is forced so that every remaining entry of
                // the other side becomes new or removed.
                const int order = i == nowKeys_.size()      ? 1
                                  : j == beforeKeys_.size() ? -1
                                                            : compareKeys(cur_, nowKeys_[i], base_, beforeKeys_[j]);
                if (order < 0) {
                    markNew(nowKeys_[i++].id);
                } else if (order > 0) {
                    markRemoved(folder, beforeKeys_[j++].id, tally);
                } else {
                    pairUp(nowKeys_[i++].id, beforeKeys_[j++].id, tally, folder);
                }
            }
        }
        // Only folders that lost entries get a tally. removedTally makes an empty one for any
        // other folder.
        if (tally.items > 0) out_.removedTallies.push_back(tally);
    }

    const Tree& cur_;
    const Tree& base_;
    TreeComparison& out_;
    const std::atomic<bool>* stop_;
    // Counts children handled across the whole run, for stopNow's every-4096th check.
    std::uint64_t steps_ = 0;
    std::vector<std::pair<NodeId, NodeId>> pairs_;  // matched folders whose entries are still to match
    std::vector<NodeId> walk_;
    // Kept across folders so their capacity is reused instead of reallocated for each folder.
    std::vector<NameKey> nowKeys_, beforeKeys_;
};

bool isCompared(const TreeComparison& comparison, NodeId id) {
    // An id beyond the current node count is never compared. The bit read mirrors mark().
    return id < comparison.baselineOf.size() && ((comparison.compared[id >> 6] >> (id & 63)) & 1u);
}

// A baseline node's sizes as the comparison reads them (see baselineMoved).
void baselineSizes(const TreeComparison& comparison, const Tree& baseline, NodeId id, std::uint64_t& disk,
                   std::uint64_t& apparent) {
    // baselineMoved is sorted by id before any read, so lower_bound finds a moved size when one
    // exists. Otherwise the node's own sizes are used.
    const auto& moved = comparison.baselineMoved;
    const auto it = std::lower_bound(moved.begin(), moved.end(), id,
                                     [](const TreeComparison::BaselineSizes& s, NodeId at) { return s.id < at; });
    if (it != moved.end() && it->id == id) {
        disk = it->disk;
        apparent = it->apparent;
        return;
    }
    disk = diskOf(baseline, id);
    apparent = apparentOf(baseline, id);
}

// `value` moved by `delta` (a sum of sizes added and taken away), held
// within 0 .. 2^64 - 1.
std::uint64_t shifted(std::uint64_t value, __int128 delta) {
    // __int128 holds any 64-bit size plus the signed delta without overflow before clamping.
    // Example: value 10 with delta -25 gives 0.
    const __int128 moved = static_cast<__int128>(value) + delta;
    if (moved < 0) return 0;
    if (moved > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(moved);
}

// Fills baselineMoved and brings the counts that depend on baseline sizes
// (changed entries, removed tallies) in line with it.
void moveLinkedFiles(const Tree& current, const Tree& baseline, TreeComparison& out) {
    // Without hard-link names in the baseline nothing moves, and baselineMoved stays empty.
    if (baseline.linkNames.empty()) return;
    std::unordered_set<NodeId> linked;  // every name of a linked file in the baseline
    for (const HardLinkName& name : baseline.linkNames) linked.insert(name.id);
    // Names the baseline counted as extra ones that the current tree counts
    // in full, and the baseline's counting names that still count now.
    std::vector<NodeId> nowCounted;
    std::unordered_set<NodeId> stillCounted;
    // Looks at matched current files that are the counting name now. If the baseline counted the
    // same name only as an extra one, the file becomes counted there; otherwise the baseline's
    // counting name still counts.
    for (NodeId c = 0; c < out.baselineOf.size(); ++c) {
        const NodeId b = out.baselineOf[c];
        if (b == NoNode || !linked.count(b) || isFolder(current, c) || isHardLink(current, c)) continue;
        if (isHardLink(baseline, b)) nowCounted.push_back(b);
        else stillCounted.insert(b);
    }
    std::unordered_map<NodeId, std::pair<__int128, __int128>> shift;  // baseline node -> disk, apparent
    std::unordered_set<NodeId> movedOwners;
    for (const NodeId b : nowCounted) {
        const NodeId owner = hardLinkOwner(baseline, b);
        // Skipped when the baseline's counting name still counts now, since moving it would count
        // the file twice. Also skipped when another name already moved this owner, which the
        // failed insert into movedOwners shows.
        if (owner == NoNode || stillCounted.count(owner) || !movedOwners.insert(owner).second) continue;
        const __int128 disk = diskOf(baseline, owner), apparent = apparentOf(baseline, owner);
        // The owner's sizes are added along the new counting name and its ancestors and taken off
        // along the owner and its ancestors, so shared ancestors net zero. Example: owner x/a of 4
        // and name x/y/b give b and y +4, a -4, and x and the root 0.
        for (NodeId at = b; at != NoNode; at = nodeParent(baseline, at)) {
            shift[at].first += disk;
            shift[at].second += apparent;
        }
        for (NodeId at = owner; at != NoNode; at = nodeParent(baseline, at)) {
            shift[at].first -= disk;
            shift[at].second -= apparent;
        }
    }
    for (const auto& [id, by] : shift) {
        if (by.first == 0 && by.second == 0) continue;
        // Each moved size is the node's own size shifted and clamped. Nodes netting zero were
        // dropped just above.
        out.baselineMoved.push_back(
            {id, shifted(diskOf(baseline, id), by.first), shifted(apparentOf(baseline, id), by.second)});
    }
    if (out.baselineMoved.empty()) return;
    std::sort(out.baselineMoved.begin(), out.baselineMoved.end(),
              [](const TreeComparison::BaselineSizes& a, const TreeComparison::BaselineSizes& b) { return a.id < b.id; });
    // The counts again, with the sizes so read.
    out.changedEntries = 0;
    // Recounts changed entries with the moved baseline sizes, since the count made during the walk
    // used the unmoved ones.
    for (NodeId c = 0; c < out.baselineOf.size(); ++c) {
        const NodeId b = out.baselineOf[c];
        if (b == NoNode) continue;
        std::uint64_t disk = 0, apparent = 0;
        baselineSizes(out, baseline, b, disk, apparent);
        if (diskOf(current, c) != disk || apparentOf(current, c) != apparent) ++out.changedEntries;
    }
    // Only the sizes of each tally are summed again, from its folder's removed entries. The
    // entries are found by lower_bound, which needs removed already sorted by folder; items and
    // files stay as they were.
    for (RemovedTally& tally : out.removedTallies) {
        tally.disk = tally.apparent = 0;
        const auto first = std::lower_bound(out.removed.begin(), out.removed.end(),
                                            std::pair<NodeId, NodeId>(tally.folder, 0));
        for (auto it = first; it != out.removed.end() && it->first == tally.folder; ++it) {
            std::uint64_t disk = 0, apparent = 0;
            baselineSizes(out, baseline, it->second, disk, apparent);
            tally.disk = addSaturated(tally.disk, disk);
            tally.apparent = addSaturated(tally.apparent, apparent);
        }
    }
}

}  // namespace

CommonPart commonPart(const Tree& current, NodeId shown, const Tree& baseline) {
    // Only a folder can be compared, and an empty baseline has nothing to match.
    if (!validNode(current, shown) || nodeCount(baseline) == 0 || !isFolder(current, shown)) return {};
    const std::string shownPath = nodePath(current, shown).native();
    const std::string baseRoot = baseline.root.native();
    const auto shownParts = components(shownPath);
    const auto baseParts = components(baseRoot);
    // The baseline root is at or above the shown folder. Example: root /home and shown
    // /home/u/docs descend the baseline from node 0 through u and docs. Equal paths descend
    // through no names and give node 0.
    if (isPrefix(baseParts, shownParts)) {
        const NodeId at = descend(baseline, 0, shownParts, baseParts.size());
        if (at != NoNode) return {shown, at};
        return {};
    }
    // The shown folder is above the baseline root, so the current tree is descended from it
    // through the root's remaining components. The baseline root must be a folder.
    if (isPrefix(shownParts, baseParts)) {
        const NodeId at = descend(current, shown, baseParts, shownParts.size());
        if (at != NoNode && isFolder(baseline, 0)) return {at, 0};
    }
    return {};
}

TreeComparison compareTrees(const Tree& current, const Tree& baseline, CommonPart part,
                            const std::atomic<bool>* stop) {
    TreeComparison out;
    out.part = part;
    out.currentSerial = current.serial;
    out.baselineSerial = baseline.serial;
    const std::size_t n = nodeCount(current);
    // The vectors are sized to the current tree even for an empty comparison, so matches() still
    // holds and every node reads as not compared.
    out.baselineOf.assign(n, NoNode);
    out.compared.assign((n + 63) / 64, 0);
    // The two tops must be of the same kind, or nothing is compared and part is cleared.
    if (!part.found() || !validNode(current, part.current) || !validNode(baseline, part.baseline) ||
        isFolder(current, part.current) != isFolder(baseline, part.baseline)) {
        out.part = {};
        return out;
    }
    Comparer(current, baseline, out, stop).run(part.current, part.baseline);
    if (out.stopped) {
        // Half a comparison would show old entries as removed: give none.
        TreeComparison stopped;
        stopped.stopped = true;
        return stopped;
    }
    // Sorting by folder and then by baseline id is what removedIn, removedTally and
    // moveLinkedFiles rely on, so it must come before moveLinkedFiles.
    std::sort(out.removed.begin(), out.removed.end());
    std::sort(out.removedTallies.begin(), out.removedTallies.end(),
              [](const RemovedTally& a, const RemovedTally& b) { return a.folder < b.folder; });
    out.removed.shrink_to_fit();
    out.removedTallies.shrink_to_fit();
    moveLinkedFiles(current, baseline, out);
    return out;
}

TreeComparison compareTrees(const Tree& current, const Tree& baseline, const std::atomic<bool>* stop) {
    // Node 0 of the current tree is taken as the shown folder, so the whole tree is compared when
    // both roots agree.
    return compareTrees(current, baseline, commonPart(current, 0, baseline), stop);
}

std::size_t TreeComparison::memoryBytes() const {
    // Capacities, not sizes, since the figure is the memory held.
    return baselineOf.capacity() * sizeof(NodeId) + compared.capacity() * sizeof(std::uint64_t) +
           removed.capacity() * sizeof(removed[0]) + removedTallies.capacity() * sizeof(RemovedTally) +
           baselineMoved.capacity() * sizeof(BaselineSizes);
}

NodeChange nodeChange(const TreeComparison& comparison, const Tree& current, const Tree& baseline, NodeId id) {
    NodeChange change;
    // A node not compared gives NotCompared with all sizes 0. A new node gets only its new sizes,
    // so its old sizes stay 0.
    if (!isCompared(comparison, id) || !validNode(current, id)) return change;
    change.newDisk = diskOf(current, id);
    change.newApparent = apparentOf(current, id);
    const NodeId b = comparison.baselineOf[id];
    if (b == NoNode || !validNode(baseline, b)) {
        change.state = ChangeState::New;
        return change;
    }
    change.state = ChangeState::Matched;
    change.baseline = b;
    // Old sizes go through baselineSizes, so a moved hard-linked file reads as the comparison
    // counted it.
    baselineSizes(comparison, baseline, b, change.oldDisk, change.oldApparent);
    return change;
}

std::vector<NodeId> removedIn(const TreeComparison& comparison, NodeId folder) {
    // Binary search to the first pair of the folder, then read while the folder stays the same.
    const auto first = std::lower_bound(comparison.removed.begin(), comparison.removed.end(),
                                        std::pair<NodeId, NodeId>(folder, 0));
    std::vector<NodeId> ids;
    for (auto it = first; it != comparison.removed.end() && it->first == folder; ++it) ids.push_back(it->second);
    return ids;
}

RemovedTally removedTally(const TreeComparison& comparison, NodeId folder) {
    const auto it = std::lower_bound(comparison.removedTallies.begin(), comparison.removedTallies.end(), folder,
                                     [](const RemovedTally& t, NodeId at) { return t.folder < at; });
    // A folder with no tally gets an empty one (items 0) that still names the folder.
    if (it != comparison.removedTallies.end() && it->folder == folder) return *it;
    RemovedTally none;
    none.folder = folder;
    return none;
}

ChangeList largestChanges(const TreeComparison& comparison, const Tree& current, const Tree& baseline, SizeMode mode,
                          ChangeDirection direction, std::size_t limit, const std::atomic<bool>* stop) {
    ChangeList list;
    // A zero limit or a comparison of other trees gives an empty list that is not marked stopped.
    if (limit == 0 || comparison.stopped || !comparison.matches(current, baseline)) return list;
    // Ranks first: the larger change, then the smaller ids.
    auto before = [mode](const ChangeRow& a, const ChangeRow& b) {
        const std::uint64_t x = a.delta(mode).bytes, y = b.delta(mode).bytes;
        if (x != y) return x > y;
        if (a.current != b.current) return a.current < b.current;
        return a.baseline < b.baseline;
    };
    // A heap of the rows kept so far whose top is the one that ranks last.
    std::vector<ChangeRow>& kept = list.rows;
    // Drops rows with no change or with the wrong sign. The heap never holds more than limit rows,
    // and its front is the kept row that ranks last. A new row replaces it only when it ranks
    // before it. Example: limit 2 with 5 and 3 kept: 4 replaces 3, and 2 is dropped.
    auto offer = [&](const ChangeRow& row) {
        const SizeDelta d = row.delta(mode);
        if (d.bytes == 0) return;
        if (direction == ChangeDirection::Grew && d.negative) return;
        if (direction == ChangeDirection::ShrankOrRemoved && !d.negative) return;
        if (kept.size() < limit) {
            kept.push_back(row);
            std::push_heap(kept.begin(), kept.end(), before);
        } else if (before(row, kept.front())) {
            std::pop_heap(kept.begin(), kept.end(), before);
            kept.back() = row;
            std::push_heap(kept.begin(), kept.end(), before);
        }
    };
    auto stopped = [&](std::uint64_t step) {
        // Reads the flag on every 65536th step, step 0 included.
        return step % 65536 == 0 && stop && stop->load(std::memory_order_relaxed);
    };
    const std::size_t n = comparison.baselineOf.size();
    // Each compared current node gives one row. A new node has old sizes 0, so its whole size
    // counts as growth.
    for (NodeId id = 0; id < n; ++id) {
        if (stopped(id)) {
            list = {};
            list.stopped = true;
            return list;
        }
        if (!isCompared(comparison, id)) continue;
        const NodeChange change = nodeChange(comparison, current, baseline, id);
        ChangeRow row;
        row.current = id;
        row.baseline = change.baseline;
        row.oldDisk = change.oldDisk;
        row.oldApparent = change.oldApparent;
        row.newDisk = change.newDisk;
        row.newApparent = change.newApparent;
        row.isDir = isFolder(current, id);
        offer(row);
    }
    if (direction != ChangeDirection::Grew) {
        // A removed folder is one row with everything it held: its files
        // listed after it again would only repeat what it says.
        std::uint64_t step = 0;
        // Each removed top gives one row with no current node and new sizes 0, so its change is
        // its whole old size, negative.
        for (const auto& [folder, top] : comparison.removed) {
            if (stopped(++step)) {
                list = {};
                list.stopped = true;
                return list;
            }
            ChangeRow row;
            row.baseline = top;
            baselineSizes(comparison, baseline, top, row.oldDisk, row.oldApparent);
            row.isDir = isFolder(baseline, top);
            offer(row);
        }
    }
    // sort_heap with before puts the rows that rank first at the front, so the largest change
    // comes first.
    std::sort_heap(kept.begin(), kept.end(), before);
    return list;
}

// Climbs from id until top is reached, so id == top gives "". If top is not an ancestor, the climb
// runs to the root and the root's name leads the path.
std::string relativePath(const Tree& tree, NodeId top, NodeId id) {
    std::vector<NodeId> chain;
    for (NodeId at = id; at != top && at != NoNode && validNode(tree, at); at = nodeParent(tree, at))
        chain.push_back(at);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += nodeName(tree, *it);
    }
    return path;
}

}  // namespace dunmere
