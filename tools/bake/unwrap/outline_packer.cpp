// Each chart is drawn on the texel grid at a trial density: the texels its triangles touch (what
// the light passes will light) grown by the padding, a square of 2 * padding + 1 round each. The
// grown outlines are placed largest first on a bitmap of the atlas, turned a quarter or not, at the
// first place scanning rows from the top where the outline meets no texel taken so far, so small
// charts fall into the hollows and notches of large ones. The density is found by bisection, a few
// trial densities packed side by side per step, so the atlas is the same for any thread count.
#include "unwrap/outline_packer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/parallel.h"

namespace orsk::bake {

namespace {

// A chart's triangles in its own coordinates, and where they start.
struct Shape {
    Vec2 min, max;
    std::vector<std::array<Vec2, 3>> triangles;
    bool turnable = true;  // charts with never-seen parts keep their axes, as the light passes expect
    float scale = 1;       // its density against the atlas's
    int skirt = 0;         // padding beyond the atlas's
};

// A chart drawn at one density: its content (w x h texels) and the grown outline round it,
// (w + 2 padding) x (h + 2 padding), row by row.
struct Outline {
    int w = 0, h = 0;
    float du = 0, dv = 0;  // texels per unit along the chart's u and v
    int width = 0, height = 0;
    std::vector<uint8_t> texels;
    size_t count = 0;   // texels set
    bool full = false;  // every texel set
};

// Whether a triangle touches the square [x0, x1] x [y0, y1], by separating axes.
bool touches(const std::array<Vec2, 3>& t, float x0, float y0, float x1, float y1) {
    if (std::max({t[0].x, t[1].x, t[2].x}) < x0 || std::min({t[0].x, t[1].x, t[2].x}) > x1) return false;
    if (std::max({t[0].y, t[1].y, t[2].y}) < y0 || std::min({t[0].y, t[1].y, t[2].y}) > y1) return false;
    const Vec2 corners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (int k = 0; k < 3; ++k) {
        const Vec2 edge = t[static_cast<size_t>((k + 1) % 3)] - t[static_cast<size_t>(k)];
        const Vec2 axis{-edge.y, edge.x};
        const float own = dot(t[static_cast<size_t>(k)], axis), third = dot(t[static_cast<size_t>((k + 2) % 3)], axis);
        float lo = 1e30f, hi = -1e30f;
        for (Vec2 corner : corners) lo = std::min(lo, dot(corner, axis)), hi = std::max(hi, dot(corner, axis));
        if (third >= own ? hi < own : lo > own) return false;
    }
    return true;
}

// Content texels along an extent: edges fall on texel centres' side of the first texel, so the
// chart's far edge lies in texel floor(0.5 + extent * density).
int contentTexels(float extent, float density) {
    const double texels = std::floor(0.5 + static_cast<double>(extent) * density) + 1;
    return texels > 1e8 ? 100000000 : std::max(1, static_cast<int>(texels));
}

// Outlines at most this many texels wide and high are whole boxes.
constexpr int SmallOutline = 64;

// A chart's outline at a density, or nothing if it is wider or taller than the atlas.
std::optional<Outline> outlineOf(const Shape& shape, float atlasDensity, int atlasPadding, int size) {
    const float density = atlasDensity * shape.scale;
    const int padding = atlasPadding + shape.skirt;
    Outline out;
    out.w = contentTexels(shape.max.x - shape.min.x, density);
    out.h = contentTexels(shape.max.y - shape.min.y, density);
    out.du = out.dv = density;
    out.width = out.w + 2 * padding, out.height = out.h + 2 * padding;
    if (out.width > size || out.height > size) return std::nullopt;
    // The texels the triangles touch, with a margin for rounding where the light passes place
    // them: those are the texels they light.
    std::vector<uint8_t> core(static_cast<size_t>(out.w) * static_cast<size_t>(out.h), 0);
    constexpr float Margin = 0.01f;
    std::array<Vec2, 3> t;
    for (const auto& triangle : shape.triangles) {
        for (size_t k = 0; k < 3; ++k) t[k] = {0.5f + (triangle[k].x - shape.min.x) * out.du, 0.5f + (triangle[k].y - shape.min.y) * out.dv};
        const int x0 = std::clamp(static_cast<int>(std::floor(std::min({t[0].x, t[1].x, t[2].x}) - Margin)), 0, out.w - 1);
        const int x1 = std::clamp(static_cast<int>(std::floor(std::max({t[0].x, t[1].x, t[2].x}) + Margin)), 0, out.w - 1);
        const int y0 = std::clamp(static_cast<int>(std::floor(std::min({t[0].y, t[1].y, t[2].y}) - Margin)), 0, out.h - 1);
        const int y1 = std::clamp(static_cast<int>(std::floor(std::max({t[0].y, t[1].y, t[2].y}) + Margin)), 0, out.h - 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                uint8_t& texel = core[static_cast<size_t>(y) * static_cast<size_t>(out.w) + static_cast<size_t>(x)];
                if (!texel && touches(t, static_cast<float>(x) - Margin, static_cast<float>(y) - Margin,
                                      static_cast<float>(x + 1) + Margin, static_cast<float>(y + 1) + Margin))
                    texel = 1;
            }
    }
    if (std::none_of(core.begin(), core.end(), [](uint8_t texel) { return texel != 0; })) core[0] = 1;
    // A small chart takes its whole box: what its hollows could hold is little, and boxes of one
    // size are placed together far faster.
    if (out.width <= SmallOutline && out.height <= SmallOutline) std::fill(core.begin(), core.end(), uint8_t{1});
    // Grown by the padding, along rows and then along columns.
    std::vector<uint8_t> rows(static_cast<size_t>(out.width) * static_cast<size_t>(out.h), 0);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            if (core[static_cast<size_t>(y) * static_cast<size_t>(out.w) + static_cast<size_t>(x)])
                std::fill_n(rows.begin() + static_cast<ptrdiff_t>(y) * out.width + x, 2 * padding + 1, uint8_t{1});
    out.texels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.width; ++x)
            if (rows[static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)])
                for (int dy = 0; dy <= 2 * padding; ++dy) out.texels[static_cast<size_t>(y + dy) * static_cast<size_t>(out.width) + static_cast<size_t>(x)] = 1;
    out.count = static_cast<size_t>(std::count(out.texels.begin(), out.texels.end(), uint8_t{1}));
    out.full = out.count == out.texels.size();
    return out;
}

// An outline as rows of bits for the placement, turned or not.
struct Bits {
    int width = 0, height = 0, words = 0;
    std::vector<uint64_t> rows;  // height x words
    std::vector<int> first;      // per row: its first set bit, -1 if none
    std::vector<int> longest;    // per row: its longest run of set bits
    int critical = 0;            // the row with the longest run, which starts at criticalStart
    int criticalStart = 0;
};

Bits bitsOf(const Outline& outline, bool turned) {
    Bits bits;
    bits.width = turned ? outline.height : outline.width;
    bits.height = turned ? outline.width : outline.height;
    bits.words = (bits.width + 63) / 64;
    bits.rows.assign(static_cast<size_t>(bits.height) * static_cast<size_t>(bits.words), 0);
    bits.first.assign(static_cast<size_t>(bits.height), -1);
    for (int y = 0; y < outline.height; ++y)
        for (int x = 0; x < outline.width; ++x) {
            if (!outline.texels[static_cast<size_t>(y) * static_cast<size_t>(outline.width) + static_cast<size_t>(x)]) continue;
            // A quarter turn anticlockwise: row y of the outline becomes column height - 1 - y.
            const int bx = turned ? outline.height - 1 - y : x, by = turned ? x : y;
            bits.rows[static_cast<size_t>(by) * static_cast<size_t>(bits.words) + static_cast<size_t>(bx / 64)] |= uint64_t{1} << (bx % 64);
        }
    bits.longest.assign(static_cast<size_t>(bits.height), 0);
    for (int y = 0; y < bits.height; ++y) {
        int run = 0;
        for (int x = 0; x < bits.width; ++x) {
            const bool set = (bits.rows[static_cast<size_t>(y) * static_cast<size_t>(bits.words) + static_cast<size_t>(x / 64)] >> (x % 64)) & 1;
            if (set && bits.first[static_cast<size_t>(y)] < 0) bits.first[static_cast<size_t>(y)] = x;
            run = set ? run + 1 : 0;
            bits.longest[static_cast<size_t>(y)] = std::max(bits.longest[static_cast<size_t>(y)], run);
        }
    }
    for (int y = 0; y < bits.height; ++y)
        if (bits.longest[static_cast<size_t>(y)] > bits.longest[static_cast<size_t>(bits.critical)]) bits.critical = y;
    for (int x = 0, run = 0; x < bits.width; ++x) {
        const bool set = (bits.rows[static_cast<size_t>(bits.critical) * static_cast<size_t>(bits.words) + static_cast<size_t>(x / 64)] >> (x % 64)) & 1;
        run = set ? run + 1 : 0;
        if (run == bits.longest[static_cast<size_t>(bits.critical)]) {
            bits.criticalStart = x - run + 1;
            break;
        }
    }
    return bits;
}

// The atlas's taken texels, a bit each; bits past the right edge count as taken.
class Occupancy {
public:
    explicit Occupancy(int size)
        : size_(size), words_(size / 64 + 2), rows_(static_cast<size_t>(size) * static_cast<size_t>(words_), 0),
          longestFree_(static_cast<size_t>(size), size) {
        for (int y = 0; y < size; ++y)
            for (int x = size; x < 64 * words_; ++x) row(y)[x / 64] |= uint64_t{1} << (x % 64);
    }

    // The longest run of free texels in row y: an outline whose row needs a longer one cannot sit there.
    int longestFree(int y) const { return longestFree_[static_cast<size_t>(y)]; }

    bool taken(int x, int y) const { return (row(y)[x / 64] >> (x % 64)) & 1; }

    // The first free texel at or after x in row y (size if none).
    int nextFree(int x, int y) const {
        const uint64_t* bits = row(y);
        for (int k = x / 64; k < words_; ++k) {
            const uint64_t free = ~bits[k] & (k == x / 64 ? ~uint64_t{0} << (x % 64) : ~uint64_t{0});
            if (free) return std::min(size_, 64 * k + std::countr_zero(free));
        }
        return size_;
    }

    // The first taken texel at or after x in row y (size if none).
    int nextTaken(int x, int y) const {
        const uint64_t* bits = row(y);
        for (int k = x / 64; k < words_; ++k) {
            const uint64_t set = bits[k] & (k == x / 64 ? ~uint64_t{0} << (x % 64) : ~uint64_t{0});
            if (set) return std::min(size_, 64 * k + std::countr_zero(set));
        }
        return size_;
    }

    // 64 texels of row y from x on, as bits.
    uint64_t window(int x, int y) const {
        const uint64_t* bits = row(y);
        const int k = x / 64, shift = x % 64;
        return shift ? (bits[k] >> shift) | (bits[k + 1] << (64 - shift)) : bits[k];
    }

    // 0 if the outline meets no taken texel at (x, y), else how far right it must move at least:
    // where a run of an outline's row covers a taken texel, every place until that run's start
    // passes the texel covers it too. Rows are tried every eighth first, so a place that fails
    // mostly fails after a few rows.
    int clash(const Bits& bits, int x, int y) const {
        for (int phase = 0; phase < 8; ++phase)
            for (int r = phase; r < bits.height; r += 8)
                if (const int skip = rowClash(bits, r, x, y)) return skip;
        return 0;
    }

    int rowClash(const Bits& bits, int r, int x, int y) const {
        const uint64_t* mask = bits.rows.data() + static_cast<size_t>(r) * static_cast<size_t>(bits.words);
        for (int k = bits.words - 1; k >= 0; --k) {
            const uint64_t hit = window(x + 64 * k, y + r) & mask[k];
            if (!hit) continue;
            const int last = 64 * k + 63 - std::countl_zero(hit);
            // The start of the outline's run holding `last`: one past the highest unset bit below it.
            int start = 0;
            for (int j = last / 64; j >= 0; --j) {
                const uint64_t below = j == last / 64 ? (uint64_t{1} << (last % 64)) - 1 : ~uint64_t{0};
                if (const uint64_t unset = ~mask[j] & below) {
                    start = 64 * j + 64 - std::countl_zero(unset);
                    break;
                }
            }
            return last - start + 1;
        }
        return 0;
    }

    void take(const Bits& bits, int x, int y) {
        for (int r = 0; r < bits.height; ++r)
            for (int k = 0; k < bits.words; ++k) {
                const uint64_t word = bits.rows[static_cast<size_t>(r) * static_cast<size_t>(bits.words) + static_cast<size_t>(k)];
                const int at = x + 64 * k, shift = at % 64;
                uint64_t* target = row(y + r) + at / 64;
                target[0] |= word << shift;
                if (shift) target[1] |= word >> (64 - shift);
            }
        for (int r = 0; r < bits.height; ++r) {
            int longest = 0;
            for (int x = nextFree(0, y + r); x < size_;) {
                const int end = nextTaken(x, y + r);
                longest = std::max(longest, end - x);
                x = nextFree(end, y + r);
            }
            longestFree_[static_cast<size_t>(y + r)] = longest;
        }
    }

private:
    const uint64_t* row(int y) const { return rows_.data() + static_cast<size_t>(y) * static_cast<size_t>(words_); }
    uint64_t* row(int y) { return rows_.data() + static_cast<size_t>(y) * static_cast<size_t>(words_); }

    int size_, words_;
    std::vector<uint64_t> rows_;
    std::vector<int> longestFree_;
};

struct Place {
    int x = 0, y = 0;
};

// The first place, rows from the top and left to right within a row, from `from` on, where the
// outline meets no taken texel.
std::optional<Place> firstPlace(const Occupancy& taken, const Bits& bits, int size, Place from) {
    for (int y = from.y; y + bits.height <= size; ++y) {
        bool room = true;
        for (int r = 0; r < bits.height && room; ++r) room = taken.longestFree(y + r) >= bits.longest[static_cast<size_t>(r)];
        if (!room) continue;
        const int need = bits.longest[static_cast<size_t>(bits.critical)];
        for (int x = y == from.y ? from.x : 0; x + bits.width <= size;) {
            // The outline's longest row needs a free run as long: move to the next such run.
            if (need > 0) {
                int at = x + bits.criticalStart, start = size;
                while (at < size) {
                    const int free = taken.nextFree(at, y + bits.critical);
                    if (free >= size) break;
                    const int end = taken.nextTaken(free, y + bits.critical);
                    if (end - free >= need) {
                        start = free;
                        break;
                    }
                    at = end;
                }
                if (start >= size) break;
                if (start - bits.criticalStart > x) {
                    x = start - bits.criticalStart;
                    continue;
                }
            }
            const int skip = taken.clash(bits, x, y);
            if (skip == 0) return Place{x, y};
            x += skip;
        }
    }
    return std::nullopt;
}

// A chart's place in the atlas: its outline's corner, and whether it is turned.
struct Placed {
    Place at;
    bool turned = false;
};

// Places every outline, largest first; nothing if one does not fit.
std::optional<std::vector<Placed>> place(const std::vector<Shape>& shapes, const std::vector<Outline>& outlines, int size) {
    size_t total = 0;
    for (const Outline& outline : outlines) total += outline.count;
    if (total > static_cast<size_t>(size) * static_cast<size_t>(size)) return std::nullopt;
    std::vector<uint32_t> order(outlines.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    auto longest = [&](uint32_t i) { return std::max(outlines[i].width, outlines[i].height); };
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return longest(a) != longest(b) ? longest(a) > longest(b) : outlines[a].count > outlines[b].count;
    });
    Occupancy taken(size);
    std::vector<Placed> out(outlines.size());
    // Where a full rectangle of a size was last placed: none fits before it any more.
    std::map<std::pair<int, int>, Place> rectangles;
    for (uint32_t i : order) {
        const Outline& outline = outlines[i];
        std::optional<Placed> best;
        Bits bestBits;
        for (bool turned : {false, true}) {
            if (turned && (!shapes[i].turnable || (outline.full && outline.width == outline.height))) continue;
            Bits bits = bitsOf(outline, turned);
            Place from;
            const std::pair<int, int> key{bits.width, bits.height};
            if (outline.full)
                if (auto found = rectangles.find(key); found != rectangles.end()) from = found->second;
            const std::optional<Place> at = firstPlace(taken, bits, size, from);
            if (!at) continue;
            if (outline.full) rectangles[key] = *at;
            if (!best || at->y + bits.height < best->at.y + bestBits.height ||
                (at->y + bits.height == best->at.y + bestBits.height && at->x < best->at.x)) {
                best = Placed{*at, turned};
                bestBits = std::move(bits);
            }
        }
        if (!best) return std::nullopt;
        taken.take(bestBits, best->at.x, best->at.y);
        out[i] = *best;
    }
    return out;
}

std::vector<Shape> shapesOf(const Surfaces& surfaces) {
    std::vector<Shape> shapes(surfaces.charts.size());
    for (size_t c = 0; c < shapes.size(); ++c) {
        shapes[c].min = surfaces.charts[c].min;
        shapes[c].max = {std::max(surfaces.charts[c].max.x, surfaces.charts[c].min.x), std::max(surfaces.charts[c].max.y, surfaces.charts[c].min.y)};
        shapes[c].turnable = surfaces.charts[c].unlit.empty();
        shapes[c].scale = surfaces.charts[c].texelScale > 0 ? surfaces.charts[c].texelScale : 1;
        shapes[c].skirt = std::clamp(surfaces.charts[c].skirt, 0, 64);
    }
    for (const SurfaceTriangle& triangle : surfaces.triangles) {
        if (triangle.chart < 0 || static_cast<size_t>(triangle.chart) >= shapes.size()) continue;
        shapes[static_cast<size_t>(triangle.chart)].triangles.push_back({triangle.chartUv[0], triangle.chartUv[1], triangle.chartUv[2]});
    }
    return shapes;
}

// Every chart's outline and place at a density; nothing if they do not fit.
struct Packing {
    std::vector<Outline> outlines;
    std::vector<Placed> placed;
};

std::optional<Packing> packAt(const std::vector<Shape>& shapes, float density, int padding, int size) {
    if (!(density > 0) || !std::isfinite(density)) return std::nullopt;
    Packing packing;
    packing.outlines.reserve(shapes.size());
    for (const Shape& shape : shapes) {
        std::optional<Outline> outline = outlineOf(shape, density, padding, size);
        if (!outline) return std::nullopt;
        packing.outlines.push_back(std::move(*outline));
    }
    std::optional<std::vector<Placed>> placed = place(shapes, packing.outlines, size);
    if (!placed) return std::nullopt;
    packing.placed = std::move(*placed);
    return packing;
}

Atlas atlasOf(const std::vector<Shape>& shapes, const Packing& packing, float density, int padding, int size) {
    Atlas atlas;
    atlas.size = size;
    atlas.padding = padding;
    atlas.density = density;
    atlas.charts.resize(shapes.size());
    for (size_t c = 0; c < shapes.size(); ++c) {
        const Outline& outline = packing.outlines[c];
        const Placed& placed = packing.placed[c];
        const Bits bits = bitsOf(outline, placed.turned);
        Chart& chart = atlas.charts[c];
        chart.index = static_cast<int>(c);
        chart.turned = placed.turned;
        chart.rx = placed.at.x, chart.ry = placed.at.y, chart.rw = bits.width, chart.rh = bits.height;
        chart.x = chart.rx + padding + shapes[c].skirt, chart.y = chart.ry + padding + shapes[c].skirt;
        chart.w = placed.turned ? outline.h : outline.w;
        chart.h = placed.turned ? outline.w : outline.h;
        chart.u0 = shapes[c].min.x;
        chart.v0 = placed.turned ? shapes[c].min.y + static_cast<float>(outline.h - 1) / outline.dv : shapes[c].min.y;
        chart.du = outline.du, chart.dv = outline.dv;
        if (!outline.full) {
            chart.mask.assign(static_cast<size_t>(bits.width) * static_cast<size_t>(bits.height), 0);
            for (int y = 0; y < bits.height; ++y)
                for (int x = 0; x < bits.width; ++x)
                    chart.mask[static_cast<size_t>(y) * static_cast<size_t>(bits.width) + static_cast<size_t>(x)] =
                        (bits.rows[static_cast<size_t>(y) * static_cast<size_t>(bits.words) + static_cast<size_t>(x / 64)] >> (x % 64)) & 1;
        }
    }
    return atlas;
}

// The largest density that packs, by bisection between nothing and the density at which the
// charts' own area would fill the atlas, to a 4096th of that. Each step packs the densities of a few levels of the
// bisection's tree side by side and then walks the tree, so the result is that of one step after
// another.
float largestDensity(const std::vector<Shape>& shapes, int padding, int size, int threads) {
    double area = 0;
    for (const Shape& shape : shapes)
        for (const auto& t : shape.triangles)
            area += std::abs(cross(t[1] - t[0], t[2] - t[0])) * 0.5 * static_cast<double>(shape.scale) * shape.scale;
    float hi = static_cast<float>(std::sqrt(static_cast<double>(size) * size / std::max(area, 1e-12)));
    float lo = 0;
    const int levels = std::bit_width(static_cast<unsigned>(std::max(1, threads)) + 1) - 1;
    for (int steps = 12; steps > 0;) {
        const int depth = std::min(levels, steps);
        const size_t nodes = (size_t{1} << depth) - 1;
        std::vector<float> nodeLo(nodes), nodeHi(nodes), mid(nodes);
        nodeLo[0] = lo, nodeHi[0] = hi;
        for (size_t k = 0; k < nodes; ++k) {
            mid[k] = (nodeLo[k] + nodeHi[k]) * 0.5f;
            if (2 * k + 2 < nodes) {
                nodeLo[2 * k + 1] = nodeLo[k], nodeHi[2 * k + 1] = mid[k];
                nodeLo[2 * k + 2] = mid[k], nodeHi[2 * k + 2] = nodeHi[k];
            }
        }
        std::vector<uint8_t> fits(nodes);
        parallelFor(nodes, threads, [&](size_t k) { fits[k] = packAt(shapes, mid[k], padding, size).has_value(); });
        for (size_t k = 0, level = 0; level < static_cast<size_t>(depth); ++level)
            if (fits[k]) {
                lo = mid[k];
                k = 2 * k + 2;
            } else {
                hi = mid[k];
                k = 2 * k + 1;
            }
        steps -= depth;
    }
    return lo;
}

}  // namespace

Atlas packOutlines(const Surfaces& surfaces, int size, int padding, int threads, float density) {
    const std::vector<Shape> shapes = shapesOf(surfaces);
    const bool chosen = density > 0;
    if (!chosen) density = largestDensity(shapes, padding, size, threads);
    std::optional<Packing> packing = packAt(shapes, density, padding, size);
    if (!packing) {
        if (chosen)
            throw std::runtime_error("the scene's " + std::to_string(shapes.size()) + " charts do not fit a " + std::to_string(size) +
                                     " lightmap at " + std::to_string(density) + " texels per unit");
        throw std::runtime_error("the scene's " + std::to_string(shapes.size()) + " charts do not fit a " + std::to_string(size) +
                                 " lightmap");
    }
    return atlasOf(shapes, *packing, density, padding, size);
}

}  // namespace orsk::bake
