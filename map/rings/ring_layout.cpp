#include "map/rings/ring_layout.h"

#include <algorithm>
#include <numbers>

namespace dunmere {
namespace {

// More files than this directly in the centre folder and the thin ones on
// ring 1 are gathered instead of drawn one by one.
constexpr std::size_t RootFilesDrawnAlways = 24;
constexpr double RootFileMinSweep = 0.0025;
constexpr double FullTurn = 2.0 * std::numbers::pi;
// How far past its folder's edge a child may reach before it is cut: far
// more than the rounding of millions of added shares (angles stay below 2 pi,
// a bit ~1e-15), far less than anything visible.
constexpr double EdgeSlack = 1e-6;

// Byte totals of a folder's items: a tree whose sizes do not add up (or sum
// near 2^64) must not wrap a total into a small number.
inline void addSaturating(std::uint64_t& total, std::uint64_t bytes) {
    if (__builtin_add_overflow(total, bytes, &total)) total = UINT64_MAX;
}

// The map lays a folder out on every redraw, so the visit reads only the
// folders that get sectors and their direct children, and below the centre
// not even all of those: children come largest first (after mount points,
// which are empty), so once one is too thin for a sector every later one is
// too, and their bytes and number follow from the folder's total and a
// binary search for the first empty child. That relies on the sibling order
// and folder totals that finalizeTree establishes. The centre folder's own
// children are all read: the files among them, wherever they sit in the
// order, decide the grouped sector on ring 1 and its item count.
class Placer {
public:
    Placer(const Tree& tree, int depth, double minSweep, std::vector<Segment>& out)
        : tree_(tree), depth_(depth), minSweep_(minSweep), out_(out) {}

    void placeCentre(NodeId root) {
        const NodeView folder(tree_, root);
        if (depth_ <= 0 || folder.size() == 0 || folder.children().empty()) return;
        const double total = static_cast<double>(folder.size());
        const double sweep = 2.0 * std::numbers::pi;
        const std::uint32_t colour = 0;

        // Files of the centre folder are counted here and spread over ring 1
        // at the end. Their threshold depends on how many there are, so the
        // ones that would pass the larger one are counted now: the second
        // walk can then stop at the last file it draws.
        const double fileThreshold = std::max(RootFileMinSweep, minSweep_);
        const Share share{total, sweep};
        const Share::Cut fileCut = share.smallestReaching(fileThreshold);

        double a = 0.0;
        std::uint64_t smallBytes = 0, smallCount = 0;
        std::uint64_t fileBytes = 0, fileCount = 0, filesOverThreshold = 0;
        std::uint32_t k = 0;
        const ChildRange children = folder.children();
        for (std::size_t i = 0; i < children.size(); ++i) {
            // Siblings sit all over the node vector once sorted by size; asking
            // for them ahead keeps a huge folder from waiting on each one.
            if (i + PrefetchAhead < children.size()) prefetch(children[i + PrefetchAhead]);
            const NodeId id = children[i];
            ++k;
            const NodeView child(tree_, id);
            if (child.size() == 0) continue;
            if (!child.isDir()) {
                addSaturating(fileBytes, child.size());
                ++fileCount;
                if (fileCut.any && child.size() >= fileCut.from) ++filesOverThreshold;
                continue;
            }
            const double s = share.within(child.size(), a, sweep);
            if (s >= minSweep_) {
                emit(id, 0, a, a + s, k - 1, false, child.size(), 1);
                place(id, 1, a, s, k - 1);
                a += s;
            } else {
                addSaturating(smallBytes, child.size());
                ++smallCount;
            }
        }

        std::uint64_t grouped = smallBytes;
        addSaturating(grouped, fileBytes);
        if (grouped > 0) {
            emit(root, 0, a, a + share.within(grouped, a, sweep), colour, true, grouped, smallCount + fileCount);
        }
        if (depth_ <= 1 || fileBytes == 0) return;

        // Ring 1: the files in sibling order, inside the grouped sector.
        const bool few = fileCount <= RootFilesDrawnAlways;
        const double threshold = few ? 0.0 : fileThreshold;
        const std::uint64_t drawn = few ? fileCount : filesOverThreshold;
        std::uint64_t emitted = 0, emittedBytes = 0;
        k = 0;
        for (NodeId id : folder.children()) {
            if (emitted == drawn) break;
            ++k;
            const NodeView child(tree_, id);
            if (child.size() == 0 || child.isDir()) continue;
            const double s = share.within(child.size(), a, sweep);
            if (s >= threshold) {
                emit(id, 1, a, a + s, k - 1, false, child.size(), 1);
                a += s;
                ++emitted;
                addSaturating(emittedBytes, child.size());
            }
        }
        // A saturated file total no longer tells the rest from the drawn part.
        const std::uint64_t restBytes = fileBytes == UINT64_MAX ? 0 : fileBytes - emittedBytes;
        if (restBytes > 0) {
            emit(root, 1, a, a + share.within(restBytes, a, sweep), colour, true, restBytes, fileCount - emitted);
        }
    }

private:
    static constexpr std::size_t PrefetchAhead = 16;
    void prefetch(NodeId id) const { prefetchNode(tree_, id); }

    // A child's sweep: its bytes over the parent's, times the parent's sweep.
    struct Share {
        double total;
        double sweep;
        double operator()(std::uint64_t bytes) const { return static_cast<double>(bytes) / total * sweep; }
        // The share, cut to what is left of the folder's sweep after `used`
        // radians when it would reach past the folder's edge: children that
        // add up to more than their folder (a tree whose sizes do not add up)
        // then end at that edge instead of running around the map again, and
        // no sweep exceeds a full turn. Rounding alone never gets as far past
        // the edge as the slack, so a consistent tree keeps the plain shares
        // to the last bit.
        double within(std::uint64_t bytes, double used, double folderSweep) const {
            const double s = (*this)(bytes);
            const double room = folderSweep - used;
            if (s > room + EdgeSlack) return std::clamp(room, 0.0, FullTurn);
            return std::min(s, FullTurn);
        }
        // Whether a byte count's sweep reaches `threshold` is an integer
        // comparison with the smallest count that does (the sweep never
        // decreases with the bytes), with exactly the outcome of the float test.
        bool reaches(std::uint64_t bytes, double threshold) const { return (*this)(bytes) >= threshold; }
        struct Cut {
            bool any;            // some byte count reaches the threshold
            std::uint64_t from;  // the smallest one that does
        };
        Cut smallestReaching(double threshold) const {
            if (!reaches(UINT64_MAX, threshold)) return {false, 0};
            std::uint64_t lo = 0, hi = UINT64_MAX;
            while (lo < hi) {
                const std::uint64_t mid = lo + (hi - lo) / 2;
                if (reaches(mid, threshold)) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            return {true, lo};
        }
    };

    void place(NodeId id, int level, double start, double sweep, std::uint32_t colour) {
        if (level >= depth_) return;
        const NodeView folder(tree_, id);
        if (folder.size() == 0 || folder.children().empty()) return;
        const Share share{static_cast<double>(folder.size()), sweep};
        const ChildRange children = folder.children();

        double a = start;
        std::uint64_t smallBytes = 0, smallCount = 0, seenBytes = 0;
        std::size_t i = 0;
        for (; i < children.size(); ++i) {
            if (i + PrefetchAhead < children.size()) prefetch(children[i + PrefetchAhead]);
            const NodeView child(tree_, children[i]);
            if (child.size() == 0) continue;
            const double s = share.within(child.size(), a - start, sweep);
            if (!(s >= minSweep_)) {
                if (child.mountVolume() == NoVolume) break;  // every later child is at most this size
            } else if (child.isDir()) {
                emit(children[i], level, a, a + s, colour, false, child.size(), 1);
                place(children[i], level + 1, a, s, colour);
                a += s;
                addSaturating(seenBytes, child.size());
                continue;
            }
            // A file (never a sector below the centre) or a thin mount point.
            addSaturating(smallBytes, child.size());
            ++smallCount;
            addSaturating(seenBytes, child.size());
        }
        if (i < children.size()) addTail(folder, i, seenBytes, smallBytes, smallCount);

        if (smallBytes > 0) {
            emit(id, level, a, a + share.within(smallBytes, a - start, sweep), colour, true,
                 smallBytes, smallCount);
        }
    }

    // Adds the children from `from` on, all too thin for a sector, to the
    // small-items total without visiting them one by one.
    void addTail(const NodeView& folder, std::size_t from, std::uint64_t seenBytes, std::uint64_t& bytes,
                 std::uint64_t& count) const {
        const ChildRange children = folder.children();
        if (seenBytes >= folder.size()) {
            // Totals that do not add up (or nothing left to share out):
            // count the slow way.
            for (std::size_t i = from; i < children.size(); ++i) {
                const std::uint64_t size = nodeSize(tree_, children[i]);
                if (size == 0) continue;
                addSaturating(bytes, size);
                ++count;
            }
            return;
        }
        std::size_t lo = from, hi = children.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (nodeSize(tree_, children[mid]) > 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        addSaturating(bytes, folder.size() - seenBytes);
        count += lo - from;
    }

    void emit(NodeId node, int level, double start, double end, std::uint32_t colour, bool grouped,
              std::uint64_t size, std::uint64_t count) {
        out_.push_back(Segment{node, level, start, end, colour, grouped, size, count});
    }

    const Tree& tree_;
    int depth_;
    double minSweep_;
    std::vector<Segment>& out_;
};

}  // namespace

std::vector<Segment> layout(const Tree& tree, NodeId root, int depth, double minSweep) {
    std::vector<Segment> out;
    if (root >= nodeCount(tree) || depth <= 0) return out;
    Placer(tree, depth, minSweep, out).placeCentre(root);
    return out;
}

}  // namespace dunmere
