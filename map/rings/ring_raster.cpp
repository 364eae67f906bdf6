#include "map/rings/ring_raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace dunmere {
namespace {

constexpr int MaxSupersample = 6;
// Far beyond any radius the map uses; keeps a huge radius from asking for
// billions of chords.
constexpr int MaxChords = 1 << 16;
// Outlines beyond this would overflow the crossing arithmetic.
constexpr double MaxCoordinate = 1e300;

void checkSize(int size) {
    if (static_cast<unsigned>(size) - 1u > 2047u) {
        throw std::invalid_argument("Invalid chart size");
    }
}

int clampSupersample(int s) { return std::clamp(s, 1, MaxSupersample); }

// ceil(v) clamped to [0, limit] (limit below 2^31). Equal to clamping
// std::ceil(v), without the int conversion ever seeing a huge or infinite
// value, and cheaper than std::ceil on baseline x86-64.
int clampedCeil(double v, int limit) {
    if (!(v > -1.0)) return 0;  // ceil(v) <= 0, or NaN
    if (v >= limit) return limit;
    const int t = static_cast<int>(v);  // toward zero: floor for v >= 0, 0 on (-1, 0)
    return t + (t < v ? 1 : 0);
}

// One polygon edge with its ends ordered top to bottom, crossing the
// sub-pixel rows up to rowEnd. `q` is where its crossing on the current row
// starts or stops a span: the first sub-pixel whose centre is at or past it.
struct Edge {
    double x0, y0, dx, dy;
    int q;
    int rowEnd;
    int band;
};

struct Outline {
    std::vector<double> xs, ys;
};

// The band as one closed polygon in sub-pixel coordinates: the outer arc
// forwards, then the inner arc backwards. False when the band is skipped.
//
// The work a band costs is held to what a size x size image can show, so
// that no band (a sector of a tree whose sizes do not add up, say) can take
// many times the usual time: a sweep is capped at one full turn, an outer
// radius past the image's farthest corner is pulled in to just beyond it
// (the outline inside the image stays the same line for line, and the chords
// of the smaller arc still stay outside), and a band that cannot reach the
// image's nearest point is skipped. Valid map bands are never changed by this.
bool bandOutline(const Band& band, double centre, int size, int supersample, Outline& out) {
    const double inner = band.innerRadius;
    double outer = band.outerRadius;
    const double start = band.startAngle;
    double end = band.endAngle;
    if (!std::isfinite(inner) || !std::isfinite(outer) || !std::isfinite(start) || !std::isfinite(end)) {
        return false;
    }
    constexpr double FullTurn = 2.0 * std::numbers::pi;
    if (end - start > FullTurn) end = start + FullTurn;
    const double farthest = std::max(std::fabs(centre), std::fabs(size - centre)) * std::numbers::sqrt2 + 2.0;
    const double nearest = std::max({0.0, -centre, centre - size}) * std::numbers::sqrt2 - 2.0;
    if (std::max(std::fabs(inner), std::fabs(outer)) < nearest) return false;
    if (outer > farthest) outer = farthest;
    if (outer <= inner || end <= start) return false;

    // Half-step so that a chord of the outer arc strays at most 0.08 output
    // pixels from the circle.
    const double halfStep = std::acos(1.0 - 0.08 / std::max(0.08, outer));
    const double steps = std::ceil((end - start) / (2.0 * halfStep));
    const int n = steps <= MaxChords ? std::max(2, static_cast<int>(steps)) : MaxChords;

    const double s = supersample;
    out.xs.resize(2 * static_cast<std::size_t>(n) + 2);
    out.ys.resize(out.xs.size());
    // Both arcs use the same angles a_i: their sines and cosines are worked
    // out once, into the second half of the vectors, which the inner arc
    // then overwrites from the back (vertex 2n+1-i is inner point i).
    for (int i = 0; i <= n; ++i) {
        const double a = start + i * (end - start) / n;
        const std::size_t back = out.xs.size() - 1 - static_cast<std::size_t>(i);
        out.xs[back] = std::sin(a);
        out.ys[back] = std::cos(a);
    }
    for (int i = 0; i <= n; ++i) {
        const std::size_t front = static_cast<std::size_t>(i), back = out.xs.size() - 1 - front;
        const double sine = out.xs[back], cosine = out.ys[back];
        out.xs[front] = s * (centre + outer * sine);
        out.ys[front] = s * (centre - outer * cosine);
        out.xs[back] = s * (centre + inner * sine);
        out.ys[back] = s * (centre - inner * cosine);
    }
    for (std::size_t k = 0; k < out.xs.size(); ++k) {
        if (!(std::fabs(out.xs[k]) <= MaxCoordinate) || !(std::fabs(out.ys[k]) <= MaxCoordinate)) return false;
    }
    return true;
}

// Calls f(x0, y0, x1, y1, rowBegin, rowEnd) for every edge of the outline
// that crosses at least one sub-pixel row of [0, rows). Ends are ordered so
// that y0 <= y1. Edges flatter than 1e-9 rows are ignored, but when one of
// them spans a sub-pixel centre, flat(rowBegin, rowEnd) is told.
template <class F, class G>
void forEachEdge(const Outline& outline, int rows, F&& f, G&& flat) {
    const std::size_t count = outline.xs.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t k1 = k + 1 == count ? 0 : k + 1;
        double x0 = outline.xs[k], y0 = outline.ys[k];
        double x1 = outline.xs[k1], y1 = outline.ys[k1];
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const int rowBegin = clampedCeil(y0 - 0.5, rows);
        const int rowEnd = clampedCeil(y1 - 0.5, rows);
        if (rowBegin >= rowEnd) continue;
        if (y1 - y0 < 1e-9) {
            flat(rowBegin, rowEnd);
        } else {
            f(x0, y0, x1, y1, rowBegin, rowEnd);
        }
    }
}

struct Delta {
    int r, g, b;
};

// Everything a render needs besides the output: the edges bucketed by their
// first sub-pixel row inside the rendered range.
struct EdgeTable {
    std::vector<Edge> edges;      // ordered by first row
    std::vector<int> rowStart;    // edges of row j: [rowStart[j - jBegin], rowStart[j - jBegin + 1])
    // Rows where some band may have an odd number of crossings. A closed
    // outline crosses every row an even number of times, except where an edge
    // flatter than 1e-9 rows, which is ignored, spans a sub-pixel centre.
    std::vector<std::uint8_t> oddRow;  // indexed by j - jBegin
};

// Whether the band may cross sub-pixel rows [jBegin, jEnd): a cheap,
// generous bound on its outline's height that spares the trigonometry of
// bands far from a partial render's rows.
bool mayTouchRows(const Band& band, double centre, int supersample, int jBegin, int jEnd) {
    const double inner = band.innerRadius, outer = band.outerRadius;
    const double start = band.startAngle, end = band.endAngle;
    if (!(inner >= 0.0) || !(std::fabs(start) < 1e6) || !(end - start < 64.0)) return true;  // not worth narrowing
    // cos over [start, end]: the ends, and +-1 where the range passes them.
    const double pi = std::numbers::pi;
    const double c0 = std::cos(start), c1 = std::cos(end);
    double hiCos = std::max(c0, c1), loCos = std::min(c0, c1);
    const double firstTurn = std::ceil(start / pi);
    for (double k = firstTurn; k * pi <= end; k += 1.0) {
        if (std::fmod(k, 2.0) == 0.0) {
            hiCos = 1.0;
        } else {
            loCos = -1.0;
        }
    }
    // y = c - r cos a with r in [inner, outer].
    const double top = centre - (hiCos >= 0.0 ? outer * hiCos : inner * hiCos);
    const double bottom = centre - (loCos <= 0.0 ? outer * loCos : inner * loCos);
    const double margin = 1e-6 * (std::fabs(centre) + outer) + 1.0;
    return !(supersample * bottom + margin < jBegin || supersample * top - margin > jEnd);
}

EdgeTable buildEdges(const std::vector<Band>& bands, double centre, int supersample, int rows, int jBegin,
                     int jEnd) {
    std::vector<Edge> edges;
    std::vector<int> firstRow;
    std::vector<std::uint8_t> oddRow(static_cast<std::size_t>(jEnd - jBegin), 0);
    Outline outline;
    const bool partial = jBegin > 0 || jEnd < rows;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        if (partial && !mayTouchRows(bands[b], centre, supersample, jBegin, jEnd)) continue;
        if (!bandOutline(bands[b], centre, rows / supersample, supersample, outline)) continue;
        forEachEdge(
            outline, rows,
            [&](double x0, double y0, double x1, double y1, int rowBegin, int rowEnd) {
                rowBegin = std::max(rowBegin, jBegin);
                rowEnd = std::min(rowEnd, jEnd);
                if (rowBegin >= rowEnd) return;
                edges.push_back(Edge{x0, y0, x1 - x0, y1 - y0, 0, rowEnd, static_cast<int>(b)});
                firstRow.push_back(rowBegin);
            },
            [&](int rowBegin, int rowEnd) {
                for (int j = std::max(rowBegin, jBegin); j < std::min(rowEnd, jEnd); ++j) {
                    oddRow[static_cast<std::size_t>(j - jBegin)] = 1;
                }
            });
    }
    // Counting sort by first row, keeping band order within a row (the order
    // does not matter for the result, only for how little sorting rows need).
    EdgeTable table;
    table.oddRow = std::move(oddRow);
    table.rowStart.assign(static_cast<std::size_t>(jEnd - jBegin) + 2, 0);
    for (int r : firstRow) ++table.rowStart[static_cast<std::size_t>(r - jBegin) + 2];
    for (std::size_t i = 2; i < table.rowStart.size(); ++i) table.rowStart[i] += table.rowStart[i - 1];
    table.edges.resize(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        table.edges[static_cast<std::size_t>(table.rowStart[static_cast<std::size_t>(firstRow[i] - jBegin) + 1]++)] =
            edges[i];
    }
    return table;
}

// Sums of one strip per output pixel and channel, kept as differences from
// the background: `part` takes partial pixels directly, `step` is a
// difference array for runs of whole pixels (its running sum is added in).
// `marks` has a bit for every pixel where either is non-zero; between marks
// the output is constant, so the strip is finished mark to mark.
struct StripSums {
    std::vector<int> storage;
    int* part[3];
    int* step[3];
    std::vector<std::uint64_t> marks;
    explicit StripSums(int n)
        : storage(6 * (static_cast<std::size_t>(n) + 1), 0), marks((static_cast<std::size_t>(n) + 64) / 64, 0) {
        for (std::size_t c = 0; c < 3; ++c) {
            part[c] = storage.data() + c * (static_cast<std::size_t>(n) + 1);
            step[c] = storage.data() + (c + 3) * (static_cast<std::size_t>(n) + 1);
        }
    }
    void mark(int p) { marks[static_cast<std::size_t>(p) >> 6] |= std::uint64_t{1} << (p & 63); }
};

// Adds `d` times the number of sub-pixels of [qa, qb) that fall into each
// output pixel.
template <int S>
inline void addRun(StripSums& sums, int qa, int qb, const Delta& d) {
    const int pa = qa / S, pb = qb / S;
    const int colour[3] = {d.r, d.g, d.b};
    sums.mark(pa);
    if (pa == pb) {
        const int w = qb - qa;
        for (int c = 0; c < 3; ++c) sums.part[c][pa] += w * colour[c];
        return;
    }
    const int head = S * (pa + 1) - qa;
    const int tail = qb - S * pb;  // may be 0, pb may be n
    sums.mark(pa + 1);
    sums.mark(pb);
    for (int c = 0; c < 3; ++c) {
        sums.part[c][pa] += head * colour[c];
        sums.part[c][pb] += tail * colour[c];
        sums.step[c][pa + 1] += S * colour[c];
        sums.step[c][pb] -= S * colour[c];
    }
}

// v / D for every v a pixel sum can take (at most 36 * 255 + 18) as a
// multiply and shift, checked exhaustively at compile time.
template <unsigned D>
struct ExactDivide {
    static constexpr unsigned shift = 18;
    static constexpr unsigned factor = ((1u << shift) + D - 1) / D;
    static constexpr bool exact() {
        for (unsigned v = 0; v <= 36u * 255u + 18u; ++v) {
            if ((v * factor) >> shift != v / D) return false;
        }
        return true;
    }
    static_assert(exact());
    static unsigned apply(unsigned v) { return (v * factor) >> shift; }
};

// Sorts by q; cheap when the list is nearly sorted, as it is from one row to
// the next.
void insertionSort(std::vector<Edge>& edges) {
    for (std::size_t i = 1; i < edges.size(); ++i) {
        if (edges[i].q >= edges[i - 1].q) continue;
        const Edge moving = edges[i];
        std::size_t k = i;
        do {
            edges[k] = edges[k - 1];
            --k;
        } while (k > 0 && moving.q < edges[k - 1].q);
        edges[k] = moving;
    }
}

// Renders output rows [firstRow, lastRow) into `out` (which points at row
// firstRow). Per sub-pixel row, the crossings of every band on it are kept in
// one list in x order (an active edge table: edges join on their first row
// and leave after their last; from one row to the next the order barely
// changes, so insertion sort is nearly free). Walking that list with a
// per-band parity yields, left to right, where each band's even-odd spans
// begin and end; the colour of a stretch is that of the latest band inside
// it, which is exactly "later bands overwrite earlier ones". The stretches go
// straight into the box filter of the strip as colour differences from the
// background, so no sub-pixel is ever stored. Crossings use the very
// expression of the plain algorithm, so the bytes are the same.
template <int S>
void renderStrips(int n, const std::uint8_t background[3], const std::vector<Band>& bands, const EdgeTable& table,
                  int firstRow, int lastRow, std::uint8_t* out) {
    const int M = n * S;
    const int jBegin = firstRow * S;

    std::vector<Delta> delta(bands.size());
    for (std::size_t b = 0; b < bands.size(); ++b) {
        delta[b] = Delta{bands[b].red - background[0], bands[b].green - background[1], bands[b].blue - background[2]};
    }
    // Per band: crossings seen on the current row, and on rows that may be
    // odd also how many it has there.
    std::vector<int> seen(bands.size(), 0), count(bands.size(), 0);
    // The bands the walk along a row is inside: a flag per band, and a list
    // that may still hold bands that have left. The band whose colour shows
    // (the highest index inside) is worked out again only when it has left
    // and the walk moves on to a new sub-pixel, so a crowd of overlapping
    // bands that all cross at one place costs one pass over the list, not
    // one per band.
    std::vector<int> inside;
    std::vector<std::uint8_t> isInside(bands.size(), 0);
    std::vector<Edge> active, fresh, merged;
    StripSums sums(n);

    constexpr int S2 = S * S;
    const int base[3] = {S2 * background[0] + S2 / 2, S2 * background[1] + S2 / 2, S2 * background[2] + S2 / 2};
    std::size_t nextEdge = 0;
    int expiry = 0;  // no active edge ends before this row

    for (int row = firstRow; row < lastRow; ++row, out += 3 * static_cast<std::size_t>(n)) {
        for (int j = row * S; j < row * S + S; ++j) {
            // Edges that ended above this row leave; those starting here join.
            if (j >= expiry) {
                std::size_t kept = 0;
                for (const Edge& e : active) {
                    if (e.rowEnd > j) active[kept++] = e;
                }
                active.resize(kept);
            }
            const std::size_t stop = static_cast<std::size_t>(table.rowStart[static_cast<std::size_t>(j - jBegin) + 1]);
            if (active.empty() && nextEdge == stop) continue;

            // Crossings, and whether they are still in order from the last row.
            // Only the sub-pixel boundary q of a crossing matters: it is
            // monotone in x, so ordering by q pairs each band's crossings
            // exactly as ordering by x would (ties give equal spans).
            const double centreY = j + 0.5;
            auto cross = [&](Edge& e) {
                const double x = (centreY - e.y0) * e.dx / e.dy + e.x0;
                e.q = clampedCeil(x - 0.5, M);
            };
            bool sorted = true;
            expiry = M;
            int last = 0;
            for (Edge& e : active) {
                cross(e);
                sorted &= e.q >= last;
                last = e.q;
                expiry = std::min(expiry, e.rowEnd);
            }
            if (!sorted) insertionSort(active);

            // Edges starting on this row: sorted among themselves, then merged in.
            if (nextEdge < stop) {
                fresh.assign(table.edges.begin() + static_cast<std::ptrdiff_t>(nextEdge),
                             table.edges.begin() + static_cast<std::ptrdiff_t>(stop));
                nextEdge = stop;
                for (Edge& e : fresh) {
                    cross(e);
                    expiry = std::min(expiry, e.rowEnd);
                }
                insertionSort(fresh);
                merged.resize(active.size() + fresh.size());
                std::merge(active.begin(), active.end(), fresh.begin(), fresh.end(), merged.begin(),
                           [](const Edge& a, const Edge& b) { return a.q < b.q; });
                active.swap(merged);
            }

            const bool odd = table.oddRow[static_cast<std::size_t>(j - jBegin)] != 0;
            if (odd) {
                for (const Edge& e : active) ++count[static_cast<std::size_t>(e.band)];
            }
            int cur = 0, top = -1;
            bool topLeft = false;  // `top` has left; the next new sub-pixel needs the new one
            bool general = false;
            const std::size_t crossings = active.size();
            for (std::size_t i = 0; i < crossings; ++i) {
                const Edge& e = active[i];
                const int b = e.band;
                if (top < 0 && !odd && i + 1 < crossings && active[i + 1].band == b) {
                    // The common case: nothing is inside and the band's next
                    // crossing follows at once, so this is a plain span of it.
                    const int q = active[i + 1].q;
                    if (q > e.q) {
                        addRun<S>(sums, e.q, q, delta[static_cast<std::size_t>(b)]);
                    }
                    cur = q;
                    ++i;
                    continue;
                }
                general = true;
                const int k = ++seen[static_cast<std::size_t>(b)];
                // An odd count leaves the band's last crossing unpaired: it is ignored.
                if (odd && (k & 1) && k == count[static_cast<std::size_t>(b)]) continue;
                const int q = e.q;
                if (q > cur) {
                    if (topLeft) {
                        std::size_t kept = 0;
                        top = -1;
                        for (int x : inside) {
                            if (!isInside[static_cast<std::size_t>(x)]) continue;
                            inside[kept++] = x;
                            top = std::max(top, x);
                        }
                        inside.resize(kept);
                        topLeft = false;
                    }
                    if (top >= 0) {
                        addRun<S>(sums, cur, q, delta[static_cast<std::size_t>(top)]);
                    }
                    cur = q;
                }
                if (k & 1) {
                    isInside[static_cast<std::size_t>(b)] = 1;
                    inside.push_back(b);
                    if (b > top) {
                        top = b;
                        topLeft = false;
                    }
                } else {
                    isInside[static_cast<std::size_t>(b)] = 0;
                    if (b == top) topLeft = true;
                }
            }
            // Every band has left by the row's end; drop what is left of the list.
            for (int b : inside) isInside[static_cast<std::size_t>(b)] = 0;
            inside.clear();
            if (general) {
                for (const Edge& e : active) seen[static_cast<std::size_t>(e.band)] = 0;
            }
            if (odd) {
                for (const Edge& e : active) count[static_cast<std::size_t>(e.band)] = 0;
            }
        }

        // Finish the strip: walk the marked pixels in order, keeping the
        // running sums of the step arrays; every stretch between two marks
        // has one colour. Clear the sums for the next strip on the way.
        int run[3] = {0, 0, 0};
        std::uint8_t colour[3];
        auto settle = [&] {
            for (int c = 0; c < 3; ++c) {
                colour[c] = static_cast<std::uint8_t>(ExactDivide<S2>::apply(static_cast<unsigned>(base[c] + run[c])));
            }
        };
        auto fill = [&](int from, int to) {
            for (int p = from; p < to; ++p) std::memcpy(out + 3 * p, colour, 3);
        };
        settle();
        int next = 0;
        for (std::size_t w = 0; w < sums.marks.size(); ++w) {
            std::uint64_t bits = sums.marks[w];
            sums.marks[w] = 0;
            while (bits != 0) {
                const int p = static_cast<int>(w * 64) + std::countr_zero(bits);
                bits &= bits - 1;
                if (p >= n) {  // the one-past-the-end pixel only takes zero-width tails
                    for (int c = 0; c < 3; ++c) {
                        sums.part[c][p] = 0;
                        sums.step[c][p] = 0;
                    }
                    continue;
                }
                fill(next, p);
                for (int c = 0; c < 3; ++c) {
                    int& part = sums.part[c][p];
                    int& step = sums.step[c][p];
                    run[c] += step;
                    out[3 * p + c] =
                        static_cast<std::uint8_t>(ExactDivide<S2>::apply(static_cast<unsigned>(base[c] + part + run[c])));
                    part = 0;
                    step = 0;
                }
                settle();
                next = p + 1;
            }
        }
        fill(next, n);
    }
}

void render(int n, double centre, const std::uint8_t background[3], const std::vector<Band>& bands, int supersample,
            int firstRow, int lastRow, std::uint8_t* out) {
    const int S = clampSupersample(supersample);
    const EdgeTable table = buildEdges(bands, centre, S, n * S, firstRow * S, lastRow * S);
    switch (S) {
    case 1: renderStrips<1>(n, background, bands, table, firstRow, lastRow, out); break;
    case 2: renderStrips<2>(n, background, bands, table, firstRow, lastRow, out); break;
    case 3: renderStrips<3>(n, background, bands, table, firstRow, lastRow, out); break;
    case 4: renderStrips<4>(n, background, bands, table, firstRow, lastRow, out); break;
    case 5: renderStrips<5>(n, background, bands, table, firstRow, lastRow, out); break;
    default: renderStrips<6>(n, background, bands, table, firstRow, lastRow, out); break;
    }
}

}  // namespace

std::vector<std::uint8_t> rasterizeRings(int size, double centre, std::uint8_t red, std::uint8_t green,
                                         std::uint8_t blue, const std::vector<Band>& bands, int supersample) {
    checkSize(size);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 3);
    const std::uint8_t background[3] = {red, green, blue};
    render(size, centre, background, bands, supersample, 0, size, pixels.data());
    return pixels;
}

RowRange bandRowRange(int size, double centre, const Band& band, int supersample) {
    checkSize(size);
    const int S = clampSupersample(supersample);
    Outline outline;
    if (!bandOutline(band, centre, size, S, outline)) return {};
    int lo = size * S, hi = 0;
    auto take = [&](int rowBegin, int rowEnd) {
        lo = std::min(lo, rowBegin);
        hi = std::max(hi, rowEnd);
    };
    forEachEdge(
        outline, size * S, [&](double, double, double, double, int rowBegin, int rowEnd) { take(rowBegin, rowEnd); },
        [](int, int) {});
    if (lo >= hi) return {};
    return RowRange{lo / S, (hi + S - 1) / S};
}

void rasterizeRingsRows(int size, double centre, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                        const std::vector<Band>& bands, int supersample, int firstRow, int lastRow,
                        std::vector<std::uint8_t>& pixels) {
    checkSize(size);
    const std::size_t bytes = static_cast<std::size_t>(size) * size * 3;
    if (pixels.size() != bytes) {
        pixels.assign(bytes, 0);
        firstRow = 0;
        lastRow = size;
    }
    firstRow = std::clamp(firstRow, 0, size);
    lastRow = std::clamp(lastRow, firstRow, size);
    if (firstRow == lastRow) return;
    const std::uint8_t background[3] = {red, green, blue};
    render(size, centre, background, bands, supersample, firstRow, lastRow,
           pixels.data() + static_cast<std::size_t>(firstRow) * size * 3);
}

}  // namespace dunmere
