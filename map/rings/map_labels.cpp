#include "map/rings/map_labels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace dunmere {
namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;
constexpr double Infinity = std::numeric_limits<double>::infinity();
// The leader stops this far from the text instead of touching its first letter.
constexpr double LeaderTextGap = 3.0;
// A caller may ask for any number of labels; a column never holds more than
// fit a very tall screen, and the arrangement below grows with the cube of it.
constexpr std::size_t MaxLabelsEver = 64;

bool finite(double v) { return std::isfinite(v); }

// A vertical stretch [top, bottom] of a column free for labels.
struct Span {
    int top, bottom;
};

struct Entry {
    std::size_t candidate;
    double mid;          // mid-angle in [0, 2 pi)
    double ideal;        // top of the box when nothing pushes it: centred on the elbow's height
    int width;           // box width
    double nameWidth;    // room for the name
    bool nameCut;
};

struct Column {
    LabelSide side;
    int inner = 0;       // the box edge next to the rings: left edge on the right, right edge on the left
    int width = 0;       // the widest box that fits
    std::vector<Span> free;
    std::vector<Entry> entries;  // by `ideal`, then by angle
    std::vector<int> tops;       // the arrangement of `entries`
    std::size_t capacity = 0;
};

// Pool-adjacent-violators: the non-decreasing sequence closest (least
// squares) to z. With all boxes the same height, keeping boxes k and k+1 a
// pitch apart is keeping top_k - k*pitch non-decreasing, so this is the
// least displacement that keeps the order and lets no two boxes overlap.
void isotonic(std::vector<double>& z) {
    struct Block {
        double sum;
        std::size_t count;
        double mean() const { return sum / static_cast<double>(count); }
    };
    std::vector<Block> blocks;
    blocks.reserve(z.size());
    for (double v : z) {
        blocks.push_back({v, 1});
        while (blocks.size() > 1 && blocks[blocks.size() - 2].mean() > blocks.back().mean()) {
            blocks[blocks.size() - 2].sum += blocks.back().sum;
            blocks[blocks.size() - 2].count += blocks.back().count;
            blocks.pop_back();
        }
    }
    std::size_t k = 0;
    for (const Block& b : blocks)
        for (std::size_t i = 0; i < b.count; ++i) z[k++] = b.mean();
}

// Tops of entries [i, j) stacked into `span`, each as near its ideal as the
// others allow; the squared displacement, or infinity when they do not fit.
double stack(const std::vector<Entry>& e, std::size_t i, std::size_t j, Span span, int height, int pitch,
             int* tops) {
    if (i == j) return 0.0;
    const long n = static_cast<long>(j - i);
    const long lo = span.top;
    // The lowest the first box may start; spans hold their bottom row.
    const long hi = static_cast<long>(span.bottom) + 1 - height - (n - 1) * pitch;
    if (hi < lo) return Infinity;
    std::vector<double> z(j - i);
    for (std::size_t k = i; k < j; ++k) z[k - i] = e[k].ideal - static_cast<double>((k - i) * pitch);
    isotonic(z);
    double cost = 0.0;
    for (std::size_t k = i; k < j; ++k) {
        // Rounding a non-decreasing sequence keeps it non-decreasing, and the
        // clamp into [lo, hi] is the bounded least-squares fit.
        const long w = std::clamp(std::lround(z[k - i]), lo, hi);
        const long top = w + static_cast<long>(k - i) * pitch;
        tops[k - i] = static_cast<int>(top);
        const double d = static_cast<double>(top) - e[k].ideal;
        cost += d * d;
    }
    return cost;
}

// Spreads a column's entries over its free spans, in order, each span taking
// a run of consecutive entries: the split with the least displacement.
std::optional<std::vector<int>> arrange(const Column& col, int height, int pitch) {
    const std::size_t n = col.entries.size(), S = col.free.size();
    std::vector<int> tops(n);
    if (n == 0) return tops;
    std::vector<double> cost((S + 1) * (n + 1), Infinity);
    std::vector<std::size_t> from((S + 1) * (n + 1), 0);
    auto at = [n](std::size_t s, std::size_t i) { return s * (n + 1) + i; };
    cost[at(0, 0)] = 0.0;
    std::vector<int> scratch(n);
    for (std::size_t s = 0; s < S; ++s) {
        for (std::size_t i = 0; i <= n; ++i) {
            const double base = cost[at(s, i)];
            if (base == Infinity) continue;
            for (std::size_t j = i; j <= n; ++j) {
                const double c = stack(col.entries, i, j, col.free[s], height, pitch, scratch.data());
                if (c == Infinity) break;  // more entries fit no better
                if (base + c < cost[at(s + 1, j)]) {
                    cost[at(s + 1, j)] = base + c;
                    from[at(s + 1, j)] = i;
                }
            }
        }
    }
    if (cost[at(S, n)] == Infinity) return std::nullopt;
    for (std::size_t s = S, j = n; s > 0; --s) {
        const std::size_t i = from[at(s, j)];
        stack(col.entries, i, j, col.free[s - 1], height, pitch, tops.data() + i);
        j = i;
    }
    return tops;
}

void removeSpan(std::vector<Span>& spans, int top, int bottom) {
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (bottom < s.top || top > s.bottom) {
            out.push_back(s);
            continue;
        }
        if (top > s.top) out.push_back({s.top, top - 1});
        if (bottom < s.bottom) out.push_back({bottom + 1, s.bottom});
    }
    spans = std::move(out);
}

// The column beside the rings on one side: as wide as the area allows, less
// any avoided box far enough out to leave a readable column; an avoided box
// nearer the rings than that closes the column over its height instead.
Column makeColumn(const LabelScene& sc, LabelSide side, double gutter, int height, int pitch) {
    Column col;
    col.side = side;
    const double R = sc.outerRadius;
    const int m = std::max(sc.margin, 0);
    // Edges in long, kept well inside int: an area near the ends of int must not wrap.
    auto edge = [](long v) { return std::clamp<long>(v, -(1L << 29), 1L << 29); };
    const long areaLeft = edge(static_cast<long>(sc.area.x) + m);
    const long areaRight = edge(static_cast<long>(sc.area.x) + sc.area.w - m);
    const long areaTop = edge(static_cast<long>(sc.area.y) + m);
    const long areaBottom = edge(static_cast<long>(sc.area.y) + sc.area.h - m - 1);
    if (areaRight <= areaLeft || areaBottom <= areaTop) return col;
    const double innerX = side == LabelSide::Right ? std::ceil(sc.cx + R + gutter) : std::floor(sc.cx - R - gutter);
    if (!finite(innerX) || std::fabs(innerX) > static_cast<double>(1L << 29)) return col;
    // An area that starts further out than the gutter moves the column out with it.
    col.inner = static_cast<int>(side == LabelSide::Right ? std::max<double>(innerX, areaLeft)
                                                          : std::min<double>(innerX, areaRight));
    long width = side == LabelSide::Right ? areaRight - col.inner : col.inner - areaLeft;
    const long minWidth = static_cast<long>(std::ceil(std::max(sc.minNameWidth, 1.0)));
    if (width < minWidth) return col;

    struct Grown {
        long x0, x1, y0, y1;
    };
    std::vector<Grown> boxes;
    for (const LabelBox& b : sc.avoid) {
        if (b.w <= 0 || b.h <= 0) continue;
        const Grown g{static_cast<long>(b.x) - m, static_cast<long>(b.x) + b.w + m, static_cast<long>(b.y) - m,
                      static_cast<long>(b.y) + b.h + m};
        if (g.y1 <= areaTop || g.y0 > areaBottom) continue;
        boxes.push_back(g);
    }
    auto spanX = [&](long w) {
        return side == LabelSide::Right ? std::pair<long, long>{col.inner, col.inner + w}
                                        : std::pair<long, long>{col.inner - w, col.inner};
    };
    for (const Grown& g : boxes) {
        const auto [x0, x1] = spanX(width);
        if (g.x1 <= x0 || g.x0 >= x1) continue;
        const long room = side == LabelSide::Right ? g.x0 - col.inner : col.inner - g.x1;
        if (room >= minWidth) width = std::min(width, room);
    }
    col.width = static_cast<int>(std::min<long>(width, std::numeric_limits<int>::max() / 4));
    col.free.push_back({static_cast<int>(areaTop), static_cast<int>(areaBottom)});
    for (const Grown& g : boxes) {
        const auto [x0, x1] = spanX(col.width);
        if (g.x1 <= x0 || g.x0 >= x1) continue;
        removeSpan(col.free, static_cast<int>(std::max(g.y0, areaTop)), static_cast<int>(std::min(g.y1 - 1, areaBottom)));
    }
    for (const Span& s : col.free) {
        const long room = static_cast<long>(s.bottom) - s.top + 1;
        if (room >= height) col.capacity += static_cast<std::size_t>((room - height) / pitch + 1);
    }
    return col;
}

double normalisedAngle(double a) {
    a = std::fmod(a, TwoPi);
    if (a < 0) a += TwoPi;
    return a >= TwoPi ? 0.0 : a;
}

void setLeader(const LabelScene& sc, const LabelCandidate& c, double mid, PlacedLabel& label) {
    const double s = std::sin(mid), co = std::cos(mid);
    const double R = sc.outerRadius;
    const double edge = std::clamp(sc.centreRadius + (std::max(c.ring, 0) + 1) * sc.ringWidth, 0.0, R);
    const double out = R + sc.elbowOut;
    const LabelPoint a{sc.cx + edge * s, sc.cy - edge * co};
    const LabelPoint e0{sc.cx + out * s, sc.cy - out * co};
    const bool right = label.side == LabelSide::Right;
    const LabelPoint t{right ? label.box.x - LeaderTextGap : label.box.x + label.box.w + LeaderTextGap,
                       label.box.y + label.box.h / 2.0};
    auto set = [&](std::initializer_list<LabelPoint> points) {
        label.leaderPoints = 0;
        for (const LabelPoint& p : points) label.leader[static_cast<std::size_t>(label.leaderPoints++)] = p;
    };
    // Level with the elbow: out of the rings, then straight across. Any point
    // of the radial line outside the disc is beyond the disc's width at its
    // own height, so the run across to the column stays clear of the rings.
    if (std::fabs(t.y - e0.y) < 0.5) return set({a, e0, t});
    // Pushed away from the equator: the elbow slides further out along the
    // radial line to the text's height, when that stays short of the column.
    const double dyText = t.y - sc.cy, dyElbow = e0.y - sc.cy;
    if (std::fabs(co) > 1e-9 && dyText * dyElbow > 0 && std::fabs(dyText) > std::fabs(dyElbow)) {
        const double r = -dyText / co;
        const LabelPoint e{sc.cx + r * s, t.y};
        if (right ? e.x <= t.x - 4.0 : e.x >= t.x + 4.0) return set({a, e, t});
    }
    // Otherwise across to the gutter at the elbow's height, then to the text
    // within the gutter, which lies beside the disc at every height.
    const LabelPoint e1{right ? sc.cx + out : sc.cx - out, e0.y};
    if (std::fabs(e1.x - e0.x) < 0.5) return set({a, e0, t});
    set({a, e0, e1, t});
}

}  // namespace

std::vector<PlacedLabel> placeLabels(const LabelScene& sc, std::span<const LabelCandidate> candidates) {
    std::vector<PlacedLabel> placed;
    const std::size_t cap = std::min(sc.maxLabels, MaxLabelsEver);
    if (cap == 0 || candidates.empty() || sc.lineHeight <= 0 || sc.lineHeight > 10000) return placed;
    if (!finite(sc.cx) || !finite(sc.cy) || !finite(sc.outerRadius) || sc.outerRadius < 0 ||
        !finite(sc.centreRadius) || !finite(sc.ringWidth) || !finite(sc.elbowOut) || sc.elbowOut < 0 ||
        !finite(sc.gutter) || !finite(sc.minNameWidth) || !finite(sc.sizeGap) || !finite(sc.minSweep))
        return placed;

    const int height = sc.twoLines ? 2 * sc.lineHeight : sc.lineHeight;
    const int pitch = height + std::clamp(sc.spacing, 0, 10000);
    // The leader's run across the gutter needs the elbow short of the text.
    const double gutter = std::max(sc.gutter, sc.elbowOut + LeaderTextGap + 2.0);
    Column right = makeColumn(sc, LabelSide::Right, gutter, height, pitch);
    Column left = makeColumn(sc, LabelSide::Left, gutter, height, pitch);
    if (right.capacity == 0 && left.capacity == 0) return placed;

    // Largest first; equal sizes by id so that a redraw places the same labels.
    std::vector<std::size_t> order;
    order.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const LabelCandidate& c = candidates[i];
        if (!finite(c.start) || !finite(c.end) || !finite(c.nameWidth) || !finite(c.sizeWidth)) continue;
        if (c.nameWidth < 0 || c.sizeWidth < 0 || !(c.end - c.start >= sc.minSweep)) continue;
        order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (candidates[a].size != candidates[b].size) return candidates[a].size > candidates[b].size;
        return candidates[a].id < candidates[b].id;
    });

    const double minName = std::max(sc.minNameWidth, 0.0);
    const double gap = std::max(sc.sizeGap, 0.0);
    std::size_t count = 0;
    for (std::size_t index : order) {
        if (count == cap) break;
        const LabelCandidate& c = candidates[index];
        const double mid = normalisedAngle(c.start + (c.end - c.start) / 2.0);
        Column& col = mid < std::numbers::pi ? right : left;
        if (col.entries.size() >= col.capacity) continue;
        // The narrowest the label may be: the size whole, the name cut no
        // shorter than readable.
        const double name = std::min(c.nameWidth, minName);
        const double needed = sc.twoLines ? std::max(c.sizeWidth, name) : name + gap + c.sizeWidth;
        if (needed > col.width) continue;
        const double wanted = sc.twoLines ? std::max(c.nameWidth, c.sizeWidth) : c.nameWidth + gap + c.sizeWidth;
        Entry e;
        e.candidate = index;
        e.mid = mid;
        e.width = static_cast<int>(std::min<double>(std::ceil(wanted), col.width));
        const double nameRoom = sc.twoLines ? e.width : e.width - gap - c.sizeWidth;
        e.nameCut = c.nameWidth > nameRoom;
        e.nameWidth = e.nameCut ? nameRoom : c.nameWidth;
        const double out = sc.outerRadius + sc.elbowOut;
        e.ideal = sc.cy - out * std::cos(mid) - height / 2.0;

        // Top to bottom on the right is clockwise, on the left anticlockwise.
        auto before = [&](const Entry& a, const Entry& b) {
            if (a.ideal != b.ideal) return a.ideal < b.ideal;
            return col.side == LabelSide::Right ? a.mid < b.mid : a.mid > b.mid;
        };
        const auto pos = std::upper_bound(col.entries.begin(), col.entries.end(), e, before);
        const auto at = col.entries.insert(pos, e);
        std::optional<std::vector<int>> tops = arrange(col, height, pitch);
        if (!tops) {
            col.entries.erase(at);
            continue;
        }
        col.tops = std::move(*tops);
        ++count;
    }

    for (const Column* col : {&right, &left}) {
        for (std::size_t k = 0; k < col->entries.size(); ++k) {
            const Entry& e = col->entries[k];
            const LabelCandidate& c = candidates[e.candidate];
            PlacedLabel label;
            label.id = c.id;
            label.side = col->side;
            label.box = {col->side == LabelSide::Right ? col->inner : col->inner - e.width, col->tops[k], e.width,
                         height};
            label.nameWidth = e.nameWidth;
            label.nameCut = e.nameCut;
            setLeader(sc, c, e.mid, label);
            placed.push_back(label);
        }
    }
    return placed;
}

const PlacedLabel* labelAt(std::span<const PlacedLabel> labels, double x, double y) {
    for (const PlacedLabel& label : labels)
        if (label.box.contains(x, y)) return &label;
    return nullptr;
}

std::vector<std::size_t> labelSectors(std::span<const Segment> segments, std::size_t limit, double minSweep,
                                      bool withGrouped) {
    std::vector<std::size_t> best;
    if (limit == 0) return best;
    // A heap of the best so far with the weakest on top: each segment is
    // looked at once and only beats that one.
    auto better = [&](std::size_t a, std::size_t b) {
        if (segments[a].size != segments[b].size) return segments[a].size > segments[b].size;
        return a < b;
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (s.level < 0 || s.level > 1 || (s.grouped && !withGrouped)) continue;
        if (!(s.end - s.start >= minSweep)) continue;
        if (best.size() < limit) {
            best.push_back(i);
            std::push_heap(best.begin(), best.end(), better);
        } else if (better(i, best.front())) {
            std::pop_heap(best.begin(), best.end(), better);
            best.back() = i;
            std::push_heap(best.begin(), best.end(), better);
        }
    }
    std::sort(best.begin(), best.end(), better);
    return best;
}

namespace {

constexpr std::string_view Ellipsis = "\xe2\x80\xa6";
constexpr std::string_view Replacement = "\xef\xbf\xbd";
// A label shows a few dozen characters; a longer text (a hostile name) is
// read and measured only this far.
constexpr std::size_t EllipsizeLimit = 4096;

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are rejected).
std::size_t sequenceLength(const unsigned char* s, std::size_t n) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    if (n < len) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if ((s[i] & 0xc0) != 0x80) return 0;
    return len;
}

bool controlCharacter(const unsigned char* s, std::size_t len) {
    if (len == 1) return s[0] < 0x20 || s[0] == 0x7f;
    return len == 2 && s[0] == 0xc2 && s[1] < 0xa0;  // U+0080..U+009F
}

}  // namespace

std::string ellipsize(std::string_view text, double width, const TextMeasure& measure) {
    if (!measure || !(width >= 0)) return {};
    const bool whole = text.size() <= EllipsizeLimit;
    const std::size_t n = std::min(text.size(), EllipsizeLimit);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    // The line as drawn, and where each of its characters ends.
    std::string line;
    line.reserve(n);
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = sequenceLength(s + i, n - i);
        // A sequence cut by the reading limit is not shown at all.
        if (!whole && len == 0 && n - i < 4 && sequenceLength(s + i, text.size() - i) != 0) break;
        if (len == 0 || controlCharacter(s + i, len)) {
            line += Replacement;
            i += len == 0 ? 1 : len;
        } else {
            line.append(text.data() + i, len);
            i += len;
        }
        ends.push_back(line.size());
    }
    if (whole && measure(line) <= width) return line;
    const double room = width - measure(Ellipsis);
    if (room < 0) return {};
    // The longest run of whole characters that leaves room for the ellipsis.
    std::size_t lo = 0, hi = ends.size();  // the first lo characters fit
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (measure(std::string_view(line).substr(0, ends[mid - 1])) <= room)
            lo = mid;
        else
            hi = mid - 1;
    }
    line.resize(lo == 0 ? 0 : ends[lo - 1]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += Ellipsis;
    return line;
}

}  // namespace dunmere
