// Each chart is drawn on the texel grid at a trial density: the texels its triangles touch (what
// the light passes will light) grown by the padding, a square of 2 * padding + 1 round each, the
// chart first set upright by its smallest box and centred in the fewest texels that hold it; a
// large chart is drawn at three more angles between the quarter turns as well. The grown outlines
// are placed one by one on a bitmap of the atlas, at any of their angles and the four quarter
// turns, at the first place for each scanning rows from the top where the outline meets no texel
// taken so far, so small charts fall into the hollows and notches of large ones; of those, the
// highest, or when that leaves a chart out, the one that shuts off fewest free texels, and last
// with a large chart left out placed first. A place is
// tried only where one or two large rectangles inside the outline have every texel under them
// free, which a row's free bits and-ed over the rectangle's height show for the whole row at once;
// a whole box needs no more, and an outline tests only its texels outside them; rows whose longest
// free run is shorter than the rectangle, or than one of the outline's longest runs over it, are
// passed over at once. The density is
// found by bisection, a few trial densities packed side by side per step, large atlases starting
// from the density that packs one half the size, and then a row just above the one found, as a
// denser trial may pack where a sparser failed; what is found never depends on the thread count,
// so neither does the atlas.
#include "unwrap/outline_packer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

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
    float cosine = 1, sine = 0;  // the turn from the chart's coords to the shape's
    // The same chart at further angles between the quarter turns, each of which the placing tries too.
    std::vector<Shape> slanted;
};

// A chart drawn at one density: its content (w x h texels) and the grown outline round it,
// (w + 2 padding) x (h + 2 padding), row by row.
struct Outline {
    int w = 0, h = 0;
    float du = 0, dv = 0;  // texels per unit along the chart's u and v
    float offsetU = 0.5f, offsetV = 0.5f;  // where the chart's lowest u and v fall in the content, in texels
    int width = 0, height = 0;
    std::vector<uint64_t> texels;  // a row of (width + 63) / 64 words of bits each; empty when full
    size_t count = 0;   // texels set
    bool full = false;  // every texel set
    bool small = false;  // drawn though a small box
    bool fits = true;    // no wider or taller than the atlas (a slanted one may not be)
    // The chart at its shape's further angles, in their order.
    std::vector<Outline> slanted;
};

// Triangle corners are kept this far inside the texels they touch, for rounding where the light
// passes place them.
constexpr float Margin = 0.01f;

// Content texels along an extent and where the chart's near edge falls in the first: the fewest
// whole texels that hold the extent with the margin at both ends, the chart centred in them.
int contentTexels(float extent, float density, float& offset) {
    const double span = static_cast<double>(extent) * density;
    const double texels = std::max(1.0, std::ceil(span + 2.5 * Margin));
    if (texels > 1e8) {
        offset = 0.5f;
        return 100000000;
    }
    offset = static_cast<float>((texels - span) * 0.5);
    return static_cast<int>(texels);
}

// Up to this many charts, both placing strategies are tried.
constexpr size_t FewCharts = 1000;

// Outlines at most a 32nd of the atlas wide and high are whole boxes; but among many charts only
// those at most SmallBox texels either way, and larger ones whose texels fill more than
// FullEnough percent of their box. Many small charts leave gaps that only the smallest boxes fill,
// and a chart with an empty corner (a triangle, a slanted strip) drawn as it is leaves room for
// them: the engine at 2048² 1.0 % more texels per unit, the IFC house 0.1 %, nothing else in
// the bench less.
constexpr int SmallOutline = 32;
constexpr int SmallBox = 24;
constexpr size_t FullEnough = 85;

// Words of bits a row `width` texels wide takes.
size_t wordsOf(int width) { return (static_cast<size_t>(width) + 63) / 64; }

// Sets bits [from, to) of a row of words.
void setSpan(uint64_t* row, int from, int to) {
    for (int k = from / 64; k <= (to - 1) / 64; ++k) {
        const int low = std::max(from, 64 * k) - 64 * k, high = std::min(to, 64 * k + 64) - 64 * k;
        row[k] |= (high - low == 64 ? ~uint64_t{0} : (uint64_t{1} << (high - low)) - 1) << low;
    }
}

// A chart's outline at a density, not drawn if it is wider or taller than the atlas; `many` when
// it is one of more than FewCharts.
Outline outlineOf(const Shape& shape, float atlasDensity, int atlasPadding, int size, bool many) {
    const float density = atlasDensity * shape.scale;
    const int padding = atlasPadding + shape.skirt;
    Outline out;
    out.w = contentTexels(shape.max.x - shape.min.x, density, out.offsetU);
    out.h = contentTexels(shape.max.y - shape.min.y, density, out.offsetV);
    out.du = out.dv = density;
    out.width = out.w + 2 * padding, out.height = out.h + 2 * padding;
    if (out.width > size || out.height > size) {
        out.fits = false;
        return out;
    }
    // A small chart takes its whole box: what its hollows could hold is little, and boxes of one
    // size are placed together far faster. Its texels are then not drawn at all.
    const bool small = out.width * SmallOutline <= size && out.height * SmallOutline <= size;
    if (small && (!many || (out.width <= SmallBox && out.height <= SmallBox))) {
        out.count = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
        out.full = true;
        return out;
    }
    // The texels the triangles touch, with the margin: those are the texels they light; each row
    // of them grown along the row by the padding on both sides (so shifted by it) as it is drawn.
    const size_t words = wordsOf(out.width);
    std::vector<uint64_t> rows(words * static_cast<size_t>(out.h), 0);
    bool any = false;
    std::array<Vec2, 3> t;
    for (const auto& triangle : shape.triangles) {
        for (size_t k = 0; k < 3; ++k)
            t[k] = {out.offsetU + (triangle[k].x - shape.min.x) * out.du, out.offsetV + (triangle[k].y - shape.min.y) * out.dv};
        const int y0 = std::clamp(static_cast<int>(std::floor(std::min({t[0].y, t[1].y, t[2].y}) - Margin)), 0, out.h - 1);
        const int y1 = std::clamp(static_cast<int>(std::floor(std::max({t[0].y, t[1].y, t[2].y}) + Margin)), 0, out.h - 1);
        for (int y = y0; y <= y1; ++y) {
            // The triangle's part within the row's strip (grown by the margin) spans these x; it
            // touches each texel of the row whose square, as tall as the strip, that span meets.
            const float low = static_cast<float>(y) - Margin, high = static_cast<float>(y + 1) + Margin;
            float left = 1e30f, right = -1e30f;
            for (size_t k = 0; k < 3; ++k) {
                const Vec2 a = t[k], b = t[(k + 1) % 3];
                if (a.y >= low && a.y <= high) left = std::min(left, a.x), right = std::max(right, a.x);
                for (float line : {low, high})
                    if ((a.y < line) != (b.y < line) && a.y != b.y) {
                        const float x = a.x + (b.x - a.x) * ((line - a.y) / (b.y - a.y));
                        left = std::min(left, x), right = std::max(right, x);
                    }
            }
            if (left > right) continue;
            const int x0 = std::clamp(static_cast<int>(std::floor(left - Margin)), 0, out.w - 1);
            const int x1 = std::clamp(static_cast<int>(std::floor(right + Margin)), 0, out.w - 1);
            setSpan(rows.data() + static_cast<size_t>(y) * words, x0, x1 + 2 * padding + 1);
            any = true;
        }
    }
    if (!any) setSpan(rows.data(), 0, 2 * padding + 1);
    // Then along columns, a word at a time.
    out.texels.assign(words * static_cast<size_t>(out.height), 0);
    for (int y = 0; y < out.h; ++y) {
        const uint64_t* from = rows.data() + static_cast<size_t>(y) * words;
        for (int dy = 0; dy <= 2 * padding; ++dy) {
            uint64_t* to = out.texels.data() + static_cast<size_t>(y + dy) * words;
            for (size_t k = 0; k < words; ++k) to[k] |= from[k];
        }
    }
    out.count = 0;
    for (uint64_t word : out.texels) out.count += static_cast<size_t>(std::popcount(word));
    const size_t area = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    out.full = out.count == area;
    // A small one drawn nearly full is placed as its box: the few texels it leaves are too scattered to use.
    if (small && out.count * 100 > FullEnough * area) {
        out.count = area;
        out.texels.clear();
        out.full = true;
    }
    out.small = small && !out.full;
    return out;
}

// The chart's outline with those at its further angles, none of them for one placed as its box
// (slanted, a box only grows); nothing if none fits the atlas. Its count is the fewest texels
// of those that fit.
std::optional<Outline> outlinesOf(const Shape& shape, float atlasDensity, int atlasPadding, int size, bool many) {
    Outline out = outlineOf(shape, atlasDensity, atlasPadding, size, many);
    if (out.full) return out;
    bool any = out.fits;
    if (!any) out.count = ~size_t{0};
    for (const Shape& slanted : shape.slanted) {
        out.slanted.push_back(outlineOf(slanted, atlasDensity, atlasPadding, size, many));
        if (out.slanted.back().fits) any = true, out.count = std::min(out.count, out.slanted.back().count);
    }
    if (!any) return std::nullopt;
    return out;
}

// How many of an outline's rows with the longest runs a place is first checked against.
constexpr size_t WideRows = 4;

// An outline as rows of bits for the placement, turned by some quarter turns anticlockwise.
struct Bits {
    int width = 0, height = 0, words = 0;
    std::vector<uint64_t> rows;  // height x words
    int critical = 0;            // the row with the longest run of set bits, tried first
    // A few rows with runs longer than the rectangle is wide, and those runs: a place whose row
    // under one has no free run as long fails.
    std::vector<std::pair<int, int>> wide;
    uint64_t hash = 0;           // of the size and the rows, to find outlines placed before
    int boxX = 0, boxY = 0, boxW = 0, boxH = 0;  // a large rectangle of set bits inside it
    // A second one beside it (none when small), tried next.
    int secondX = 0, secondY = 0, secondW = 0, secondH = 0;
    // The rows less both rectangles, which a place where their texels are free still has to
    // test: row r's words with any such bit, from the last, are outside[outsideStart[r]] on, up to
    // row r + 1's (a few words of every row, side by side, rather than every word of it). And the
    // rows with any, every eighth first.
    struct Word {
        int k;
        uint64_t bits;
    };
    std::vector<Word> outside;
    std::vector<uint32_t> outsideStart;
    std::vector<int> tested;
    // Each column's first set row and each row's first set column (-1: none), when asked for.
    std::vector<int> tops, lefts;
};

// Where each column's and row's first set bit lies, a word at a time.
void edgesOf(Bits& bits) {
    const size_t words = static_cast<size_t>(bits.words);
    bits.tops.assign(static_cast<size_t>(bits.width), -1);
    bits.lefts.assign(static_cast<size_t>(bits.height), -1);
    std::vector<uint64_t> seen(words, 0);
    for (int y = 0; y < bits.height; ++y)
        for (size_t k = 0; k < words; ++k) {
            const uint64_t row = bits.rows[static_cast<size_t>(y) * words + k];
            if (row && bits.lefts[static_cast<size_t>(y)] < 0) bits.lefts[static_cast<size_t>(y)] = 64 * static_cast<int>(k) + std::countr_zero(row);
            for (uint64_t fresh = row & ~seen[k]; fresh; fresh &= fresh - 1)
                bits.tops[64 * k + static_cast<size_t>(std::countr_zero(fresh))] = y;
            seen[k] |= row;
        }
}

// Clears a rectangle of rows `words` words long, a word at a time.
void clearBox(std::vector<uint64_t>& rows, int words, int boxX, int boxY, int boxW, int boxH) {
    if (boxW <= 0) return;
    for (int y = boxY; y < boxY + boxH; ++y)
        for (int k = boxX / 64; k <= (boxX + boxW - 1) / 64; ++k) {
            const int from = std::max(boxX, 64 * k) - 64 * k, to = std::min(boxX + boxW, 64 * k + 64) - 64 * k;
            const uint64_t span = (to - from == 64 ? ~uint64_t{0} : (uint64_t{1} << (to - from)) - 1) << from;
            rows[static_cast<size_t>(y) * static_cast<size_t>(words) + static_cast<size_t>(k)] &= ~span;
        }
}

// The bits a place still has to test once the rectangles inside the outline are known free there.
void outsideTheBoxes(Bits& bits) {
    const size_t words = static_cast<size_t>(bits.words);
    std::vector<uint64_t> outside = bits.rows;
    clearBox(outside, bits.words, bits.boxX, bits.boxY, bits.boxW, bits.boxH);
    clearBox(outside, bits.words, bits.secondX, bits.secondY, bits.secondW, bits.secondH);
    bits.outside.clear();
    bits.outsideStart.assign(static_cast<size_t>(bits.height) + 1, 0);
    for (int r = 0; r < bits.height; ++r) {
        for (int k = bits.words - 1; k >= 0; --k)
            if (const uint64_t word = outside[static_cast<size_t>(r) * words + static_cast<size_t>(k)]) bits.outside.push_back({k, word});
        bits.outsideStart[static_cast<size_t>(r) + 1] = static_cast<uint32_t>(bits.outside.size());
    }
    bits.tested.clear();
    for (int phase = 0; phase < 8; ++phase)
        for (int r = phase; r < bits.height; r += 8)
            if (bits.outsideStart[static_cast<size_t>(r) + 1] > bits.outsideStart[static_cast<size_t>(r)]) bits.tested.push_back(r);
}

// A width or height rounded down to one of few sizes (four leading bits), so rectangles of
// similar sizes share their search.
int roughly(int extent) {
    if (extent <= 16) return extent;
    const int shift = std::bit_width(static_cast<unsigned>(extent)) - 4;
    return (extent >> shift) << shift;
}

// A large rectangle of set bits in `rows` (the bits' size): the largest one of whole cells, by the
// tallest column of cells above each cell, row by row. Cells are square, as large as makes about
// 4,096 of them (from one texel to 64, none wider than the outline), so the search costs little on
// large outlines. A row of cells is read from the and of its texel rows, a cell's bits at once.
void largestBox(const Bits& bits, const std::vector<uint64_t>& rows, int& boxX, int& boxY, int& boxW, int& boxH) {
    const int cell = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(bits.width) * bits.height / 4096)), 1,
                                std::clamp(std::min(bits.width, bits.height), 1, 64));
    const int across = bits.width / cell, down = bits.height / cell;
    const size_t words = static_cast<size_t>(bits.words);
    const uint64_t cellBits = cell >= 64 ? ~uint64_t{0} : (uint64_t{1} << cell) - 1;
    std::vector<uint64_t> both(words + 1, 0);
    std::vector<int> tall(static_cast<size_t>(across) + 1, 0), stack;
    long best = 0;
    for (int cy = 0; cy < down; ++cy) {
        const uint64_t* first = rows.data() + static_cast<size_t>(cy) * static_cast<size_t>(cell) * words;
        std::copy(first, first + words, both.begin());
        for (int y = 1; y < cell; ++y)
            for (size_t k = 0; k < words; ++k) both[k] &= first[static_cast<size_t>(y) * words + k];
        if (cell == 1)
            for (int cx = 0; cx < across; ++cx) {
                int& t = tall[static_cast<size_t>(cx)];
                t = (both[static_cast<size_t>(cx / 64)] >> (cx % 64)) & 1 ? t + 1 : 0;
            }
        else
            for (int cx = 0; cx < across; ++cx) {
                const int x = cx * cell, k = x / 64, shift = x % 64;
                const uint64_t word = shift ? (both[static_cast<size_t>(k)] >> shift) | (both[static_cast<size_t>(k) + 1] << (64 - shift)) : both[static_cast<size_t>(k)];
                int& t = tall[static_cast<size_t>(cx)];
                t = (word & cellBits) == cellBits ? t + 1 : 0;
            }
        stack.clear();
        for (int cx = 0; cx <= across; ++cx) {
            while (!stack.empty() && tall[static_cast<size_t>(stack.back())] >= tall[static_cast<size_t>(cx)]) {
                const int h = tall[static_cast<size_t>(stack.back())];
                stack.pop_back();
                const int left = stack.empty() ? 0 : stack.back() + 1;
                if (const long area = static_cast<long>(h) * (cx - left); area > best)
                    best = area, boxX = left * cell, boxY = (cy - h + 1) * cell, boxW = (cx - left) * cell, boxH = h * cell;
            }
            stack.push_back(cx);
        }
    }
}

// Where texel (x, y) of a width x height outline goes when turned `turns` quarter turns
// anticlockwise (the atlas's y runs down): a turn, never a mirror, so every triangle keeps its winding.
std::pair<int, int> turnedTexel(int x, int y, int width, int height, int turns) {
    switch (turns & 3) {
    case 1: return {height - 1 - y, x};
    case 2: return {width - 1 - x, height - 1 - y};
    case 3: return {y, width - 1 - x};
    default: return {x, y};
    }
}

uint64_t hashOf(const Bits& bits) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
    mix(static_cast<uint64_t>(bits.width)), mix(static_cast<uint64_t>(bits.height));
    for (uint64_t word : bits.rows) mix(word);
    return hash;
}

// The longest run of set bits in a row of `words` words, word k as load(k) gives it, run by run.
template <class Load>
int longestRunOf(const Load& load, int words) {
    int longest = 0;
    for (int k = 0, x = 0; k < words;) {
        uint64_t word = load(k) & (~uint64_t{0} << (x % 64));
        while (!word && ++k < words) word = load(k);
        if (k >= words) break;
        const int start = 64 * k + std::countr_zero(word);
        word = ~load(k) & (~uint64_t{0} << (start % 64));
        while (!word && ++k < words) word = ~load(k);
        const int end = k < words ? 64 * k + std::countr_zero(word) : 64 * words;
        longest = std::max(longest, end - start);
        x = end, k = end / 64;
    }
    return longest;
}

int longestRun(const uint64_t* row, int words) {
    return longestRunOf([row](int k) { return row[k]; }, words);
}

// A 64 x 64 block of bits, row r's column c bit c of word r, transposed in place.
void transpose(std::array<uint64_t, 64>& block) {
    uint64_t mask = 0x00000000ffffffffull;
    for (int j = 32; j; j >>= 1, mask ^= mask << j)
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t swap = ((block[static_cast<size_t>(k)] >> j) ^ block[static_cast<size_t>(k | j)]) & mask;
            block[static_cast<size_t>(k | j)] ^= swap;
            block[static_cast<size_t>(k)] ^= swap << j;
        }
}

uint64_t reversed(uint64_t word) {
    word = ((word >> 1) & 0x5555555555555555ull) | ((word & 0x5555555555555555ull) << 1);
    word = ((word >> 2) & 0x3333333333333333ull) | ((word & 0x3333333333333333ull) << 2);
    word = ((word >> 4) & 0x0f0f0f0f0f0f0f0full) | ((word & 0x0f0f0f0f0f0f0f0full) << 4);
    return __builtin_bswap64(word);
}

// The outline's texels into bits turned some quarter turns, 64 x 64 blocks at a time. A quarter
// turn is the transpose of the rows upside down, three the transpose put upside down; a half turn
// reverses every row and their order. Bits past an outline row's width are clear, so they stay so.
void drawTurned(const Outline& outline, int turns, Bits& bits) {
    const size_t from = wordsOf(outline.width), to = static_cast<size_t>(bits.words);
    const uint64_t* source = outline.texels.data();
    const int width = outline.width, height = outline.height;
    switch (turns & 3) {
    case 0: std::copy(outline.texels.begin(), outline.texels.end(), bits.rows.begin()); break;
    case 2: {
        // Row y reversed whole (its words in turn order, each reversed), then shifted down by the
        // bits past its width.
        const int shift = static_cast<int>(64 * from) - width;
        for (int y = 0; y < height; ++y) {
            const uint64_t* row = source + static_cast<size_t>(y) * from;
            uint64_t* out = bits.rows.data() + static_cast<size_t>(height - 1 - y) * to;
            for (size_t k = 0; k < to; ++k) {
                const uint64_t low = reversed(row[from - 1 - k]);
                const uint64_t high = k + 1 < from ? reversed(row[from - 2 - k]) : 0;
                out[k] = shift ? (low >> shift) | (high << (64 - shift)) : low;
            }
        }
        break;
    }
    default: {
        std::array<uint64_t, 64> block;
        for (int blockY = 0; blockY < height; blockY += 64)
            for (size_t k = 0; k < from; ++k) {
                for (int r = 0; r < 64; ++r) {
                    const int y = blockY + r;
                    const int row = (turns & 3) == 1 ? height - 1 - y : y;
                    block[static_cast<size_t>(r)] = y < height ? source[static_cast<size_t>(row) * from + k] : 0;
                }
                transpose(block);
                for (int c = 0; c < 64 && 64 * static_cast<int>(k) + c < width; ++c) {
                    const int x = 64 * static_cast<int>(k) + c;
                    const int row = (turns & 3) == 1 ? x : width - 1 - x;
                    bits.rows[static_cast<size_t>(row) * to + static_cast<size_t>(blockY / 64)] = block[static_cast<size_t>(c)];
                }
            }
    }
    }
}

// The outline's bits at a turn; the large rectangle inside them found anew, or turned from that of
// the bits unturned when given.
Bits bitsOf(const Outline& outline, int turns, const Bits* unturned = nullptr) {
    Bits bits;
    const bool across = (turns & 1) != 0;
    bits.width = across ? outline.height : outline.width;
    bits.height = across ? outline.width : outline.height;
    bits.words = (bits.width + 63) / 64;
    bits.rows.assign(static_cast<size_t>(bits.height) * static_cast<size_t>(bits.words), 0);
    if (outline.full) {
        for (int y = 0; y < bits.height; ++y)
            for (int k = 0; k < bits.words; ++k)
                bits.rows[static_cast<size_t>(y) * static_cast<size_t>(bits.words) + static_cast<size_t>(k)] =
                    bits.width - 64 * k >= 64 ? ~uint64_t{0} : (uint64_t{1} << (bits.width - 64 * k)) - 1;
        bits.boxW = bits.width, bits.boxH = bits.height;
        bits.hash = hashOf(bits);
        return bits;
    }
    drawTurned(outline, turns, bits);
    std::vector<std::pair<int, int>> runs(static_cast<size_t>(bits.height));  // (run, row)
    for (int y = 0, most = 0; y < bits.height; ++y) {
        const int run = longestRun(bits.rows.data() + static_cast<size_t>(y) * static_cast<size_t>(bits.words), bits.words);
        runs[static_cast<size_t>(y)] = {run, y};
        if (run > most) most = run, bits.critical = y;
    }
    bits.hash = hashOf(bits);
    // A rectangle turned with the outline.
    auto turnBox = [&](int x, int y, int w, int h, int& toX, int& toY, int& toW, int& toH) {
        if (w <= 0 || h <= 0) return;
        const auto [x0, y0] = turnedTexel(x, y, outline.width, outline.height, turns);
        const auto [x1, y1] = turnedTexel(x + w - 1, y + h - 1, outline.width, outline.height, turns);
        toX = std::min(x0, x1), toY = std::min(y0, y1);
        toW = std::abs(x1 - x0) + 1, toH = std::abs(y1 - y0) + 1;
    };
    if (unturned && unturned->boxW > 0) {
        turnBox(unturned->boxX, unturned->boxY, unturned->boxW, unturned->boxH, bits.boxX, bits.boxY, bits.boxW, bits.boxH);
        turnBox(unturned->secondX, unturned->secondY, unturned->secondW, unturned->secondH, bits.secondX, bits.secondY, bits.secondW,
                bits.secondH);
    } else {
        largestBox(bits, bits.rows, bits.boxX, bits.boxY, bits.boxW, bits.boxH);
        std::vector<uint64_t> rest = bits.rows;
        clearBox(rest, bits.words, bits.boxX, bits.boxY, bits.boxW, bits.boxH);
        largestBox(bits, rest, bits.secondX, bits.secondY, bits.secondW, bits.secondH);
        // A small one rules out few places for its cost.
        if (static_cast<long>(bits.secondW) * bits.secondH * 8 < static_cast<long>(bits.boxW) * bits.boxH)
            bits.secondX = bits.secondY = bits.secondW = bits.secondH = 0;
    }
    outsideTheBoxes(bits);
    const size_t few = std::min<size_t>(WideRows, runs.size());
    std::partial_sort(runs.begin(), runs.begin() + static_cast<ptrdiff_t>(few), runs.end(),
                      [](auto a, auto b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    for (size_t k = 0; k < few; ++k)
        if (runs[k].first > std::max(1, bits.boxW)) bits.wide.push_back({runs[k].second, runs[k].first});
    return bits;
}

// The first start at or after `at` of `need` set bits in a row of `words` words, word k as load(k)
// gives it and the last one without a set bit (-1 if none). Up to 64 word by word: the bits,
// and-ed with themselves shifted by doubling steps, keep just the starts of runs as long as need,
// and a run starting in one word ends by the next; longer ones run by run.
template <class Load>
int firstRunOf(const Load& load, int words, int at, int need) {
    if (need <= 64) {
        uint64_t from = ~uint64_t{0} << (at % 64);  // the first word's bits from `at` on
        for (int k = at / 64; k + 1 < words; ++k, from = ~uint64_t{0}) {
            uint64_t low = load(k) & from;
            if (!low) continue;
            uint64_t high = load(k + 1);
            // Most words settle at once: the first set bit's run is long enough, or the word and
            // the next, if the run can reach it, have too few set bits.
            const int first = std::countr_zero(low);
            const uint64_t want = need == 64 ? ~uint64_t{0} : (uint64_t{1} << need) - 1;
            if ((((low >> first) | (first ? high << (64 - first) : 0)) & want) == want) return 64 * k + first;
            if (std::popcount(low) + (low >> 63 ? std::popcount(high) : 0) < need) continue;
            for (int cover = 1; cover < need;) {
                const int step = std::min(cover, need - cover);
                low &= (low >> step) | (high << (64 - step));
                high &= high >> step;
                cover += step;
            }
            if (low) return 64 * k + std::countr_zero(low);
        }
        return -1;
    }
    for (int x = at;;) {
        int k = x / 64;
        if (k >= words) return -1;
        uint64_t word = load(k) & (~uint64_t{0} << (x % 64));
        while (!word) {
            if (++k >= words) return -1;
            word = load(k);
        }
        const int start = 64 * k + std::countr_zero(word);
        word = ~load(k) & (~uint64_t{0} << (start % 64));
        while (!word) word = ~load(++k);
        const int end = 64 * k + std::countr_zero(word);
        if (end - start >= need) return start;
        x = end;
    }
}

// The atlas's taken texels, a bit each; bits past the right edge count as taken.
class Occupancy {
public:
    // With `columns`, the texels are kept column by column as well, for hollow().
    Occupancy(int size, bool columns)
        : size_(size), words_(size / 64 + 2), rows_(static_cast<size_t>(size) * static_cast<size_t>(words_), 0),
          longest_(static_cast<size_t>(size), size),
          columns_(columns ? static_cast<size_t>(size) * static_cast<size_t>(words_) : 0, 0) {
        for (int y = 0; y < size; ++y)
            for (int x = size; x < 64 * words_; ++x) row(y)[x / 64] |= uint64_t{1} << (x % 64);
    }

    int size() const { return size_; }
    // Words a row, the last ones past the right edge (all taken).
    int words() const { return words_; }
    const uint64_t* rowBits(int y) const { return row(y); }

    // The longest run of free texels in row y: no rectangle wider fits over it.
    int longestFree(int y) const { return longest_[static_cast<size_t>(y)]; }

    // The first start at or after x in row y of `need` free texels in a row (size if none).
    int firstRun(int x, int need, int y) const {
        const uint64_t* bits = row(y);
        const int start = firstRunOf([bits](int k) { return ~bits[k]; }, words_, x, need);
        return start < 0 ? size_ : std::min(size_, start);
    }

    // 64 texels of row y from x on, as bits.
    uint64_t window(int x, int y) const {
        const uint64_t* bits = row(y);
        const int k = x / 64, shift = x % 64;
        return shift ? (bits[k] >> shift) | (bits[k + 1] << (64 - shift)) : bits[k];
    }

    // 0 if the outline, whose rectangle's texels are free at (x, y), meets no taken texel there,
    // else how far right it must move at least: where a run of an outline's row covers a taken
    // texel, every place until that run's start passes the texel covers it too. Rows are tried
    // every eighth first, so a place that fails mostly fails after a few rows.
    int clash(const Bits& bits, int x, int y, int& row) const {
        for (int r : bits.tested)
            if (const int skip = rowClash(bits, r, x, y)) {
                row = r;
                return skip;
            }
        return 0;
    }

    int rowClash(const Bits& bits, int r, int x, int y) const {
        const uint64_t* mask = bits.rows.data() + static_cast<size_t>(r) * static_cast<size_t>(bits.words);
        for (uint32_t e = bits.outsideStart[static_cast<size_t>(r)]; e < bits.outsideStart[static_cast<size_t>(r) + 1]; ++e) {
            const int k = bits.outside[e].k;
            const uint64_t hit = window(x + 64 * k, y + r) & bits.outside[e].bits;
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
            // And its end: the lowest unset bit above it.
            int end = bits.width;
            for (int j = last / 64; j < bits.words; ++j) {
                const uint64_t above = j == last / 64 ? (last % 64 == 63 ? 0 : ~uint64_t{0} << (last % 64 + 1)) : ~uint64_t{0};
                if (const uint64_t unset = ~mask[j] & above) {
                    end = std::min(end, 64 * j + std::countr_zero(unset));
                    break;
                }
            }
            // The run must start past the taken texel, on a free run as long as itself.
            const int free = firstRun(x + last + 1, end - start, y + r);
            return free >= size_ ? size_ : free - start - x;
        }
        return 0;
    }

    // Texels of the outline at (x, y) beside taken ones or the atlas's edge, along rows and
    // columns: how snugly it sits there.
    int contact(const Bits& bits, int x, int y) const {
        int touching = 0;
        for (int r = 0; r < bits.height; ++r)
            for (int k = 0; k < bits.words; ++k) {
                const uint64_t mask = bits.rows[static_cast<size_t>(r) * static_cast<size_t>(bits.words) + static_cast<size_t>(k)];
                if (!mask) continue;
                const int at = x + 64 * k;
                // Neighbours left and right: the window one texel over either way.
                const uint64_t left = at > 0 ? window(at - 1, y + r) : (window(at, y + r) << 1) | 1;
                const uint64_t right = window(at + 1, y + r);
                const uint64_t up = y + r > 0 ? window(at, y + r - 1) : ~uint64_t{0};
                const uint64_t down = y + r + 1 < size_ ? window(at, y + r + 1) : ~uint64_t{0};
                touching += std::popcount(mask & (left | right | up | down));
            }
        return touching;
    }

    // Free texels the outline at (x, y) would shut off above and left of it: in each of its
    // columns those straight above its first texel up to a taken one or the edge, and so in
    // each row to its left. Counting stops once past `enough`.
    long hollow(const Bits& bits, int x, int y, long enough) const {
        long count = 0;
        for (int c = 0; c < bits.width && count <= enough; ++c) {
            if (bits.tops[static_cast<size_t>(c)] < 0) continue;
            const int from = y + bits.tops[static_cast<size_t>(c)] - 1;
            count += from - lastTakenUpTo(column(x + c), from);
        }
        for (int r = 0; r < bits.height && count <= enough; ++r) {
            if (bits.lefts[static_cast<size_t>(r)] < 0) continue;
            const int from = x + bits.lefts[static_cast<size_t>(r)] - 1;
            count += from - lastTakenUpTo(row(y + r), from);
        }
        return count;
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
            const uint64_t* free = row(y + r);
            longest_[static_cast<size_t>(y + r)] = longestRunOf([free](int k) { return ~free[k]; }, words_);
        }
        if (columns_.empty()) return;
        // The columns, from 64 x 64 blocks of the rows transposed.
        std::array<uint64_t, 64> block;
        for (int blockY = 0; blockY < bits.height; blockY += 64)
            for (int k = 0; k < bits.words; ++k) {
                for (int r = 0; r < 64; ++r)
                    block[static_cast<size_t>(r)] =
                        blockY + r < bits.height ? bits.rows[static_cast<size_t>(blockY + r) * static_cast<size_t>(bits.words) + static_cast<size_t>(k)] : 0;
                transpose(block);
                const int at = y + blockY, shift = at % 64;
                for (int c = 0; c < 64 && 64 * k + c < bits.width; ++c) {
                    const uint64_t word = block[static_cast<size_t>(c)];
                    if (!word) continue;
                    uint64_t* target = column(x + 64 * k + c) + at / 64;
                    target[0] |= word << shift;
                    if (shift) target[1] |= word >> (64 - shift);
                }
            }
    }

private:
    const uint64_t* row(int y) const { return rows_.data() + static_cast<size_t>(y) * static_cast<size_t>(words_); }
    uint64_t* row(int y) { return rows_.data() + static_cast<size_t>(y) * static_cast<size_t>(words_); }
    const uint64_t* column(int x) const { return columns_.data() + static_cast<size_t>(x) * static_cast<size_t>(words_); }
    uint64_t* column(int x) { return columns_.data() + static_cast<size_t>(x) * static_cast<size_t>(words_); }

    // The last set bit at or before `at` in a row of bits (-1: none).
    static int lastTakenUpTo(const uint64_t* bits, int at) {
        if (at < 0) return -1;
        int k = at / 64;
        uint64_t word = bits[k] & (at % 64 == 63 ? ~uint64_t{0} : (uint64_t{1} << (at % 64 + 1)) - 1);
        while (!word && k > 0) word = bits[--k];
        return word ? 64 * k + 63 - std::countl_zero(word) : -1;
    }

    int size_, words_;
    std::vector<uint64_t> rows_;
    std::vector<int> longest_;  // per row
    std::vector<uint64_t> columns_;  // column x's texels from the top, words_ words a column, when kept
};

struct Place {
    int x = 0, y = 0;
};

// The placing's most frequent call, which counts the set bits of most words it reads: on x86-64
// built for any processor a count is a library call, so a second copy (the search it calls inlined)
// is made for processors with the bit-count instruction and chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target_clones("popcnt", "default"), gnu::flatten]]
#endif
int firstSetRun(const uint64_t* bits, int words, int at, int need) {
    return firstRunOf([bits](int k) { return bits[k]; }, words, at, need);
}

// Which texels are free in each of h rows from y on, for y going down: the and of the rows' free
// bits over a window h rows tall, as the and of a row and those after it to the end of its block
// (blocks h rows long) with the and of the next block's rows up to the window's last, so a row
// costs a few word operations however tall the window.
class FreeColumns {
public:
    // Blocks start at row `first`. Every word is written before it is read, so none is cleared.
    FreeColumns(const Occupancy& taken, int h, int first)
        : taken_(taken), h_(h), words_(static_cast<size_t>(taken.words())), first_(first),
          memory_(std::make_unique_for_overwrite<uint64_t[]>((2 * static_cast<size_t>(h) + 1) * words_)) {
        tail_ = memory_.get(), head_ = tail_ + static_cast<size_t>(h) * words_, out_ = head_ + static_cast<size_t>(h) * words_;
    }

    // Rows y .. y + h - 1, all inside the atlas, for y from `first` on.
    const uint64_t* at(int y) {
        const int block = (y - first_) / h_;
        if (block != block_) build(block);
        const uint64_t* tail = tail_ + static_cast<size_t>(y - start_) * words_;
        const int last = y + h_ - 1 - (start_ + h_);
        if (last < 0) return tail;
        for (; headRows_ <= last; ++headRows_) {
            uint64_t* to = head_ + static_cast<size_t>(headRows_) * words_;
            freeOf(taken_.rowBits(start_ + h_ + headRows_), headRows_ > 0 ? to - words_ : nullptr, to);
        }
        const uint64_t* head = head_ + static_cast<size_t>(last) * words_;
        uint64_t* out = out_;
        for (size_t k = 0, words = words_; k < words; ++k) out[k] = tail[k] & head[k];
        return out;
    }

    // The next row after y whose window may hold `need` free texels in a row from `at` on, when
    // y's (the last asked for) holds none: the next block's first row when the rows of the next
    // block that y's window takes hold none already, as more of them hold fewer.
    int next(int y, int at, int need) const {
        const int last = y + h_ - 1 - (start_ + h_);
        if (last < 0 || firstSetRun(head_ + static_cast<size_t>(last) * words_, static_cast<int>(words_), at, need) >= 0) return y + 1;
        return start_ + h_;
    }

private:
    // The and of each row of the block with the rest of the block below it; the next block's rows
    // are and-ed on as windows reach them.
    void build(int block) {
        block_ = block, start_ = first_ + block * h_, headRows_ = 0;
        const int end = std::min(taken_.size(), start_ + h_);
        for (int y = end - 1; y >= start_; --y) {
            uint64_t* to = tail_ + static_cast<size_t>(y - start_) * words_;
            freeOf(taken_.rowBits(y), y + 1 < end ? to + words_ : nullptr, to);
        }
    }

    // A row's free bits, and-ed with `with` when given: loops without a choice inside.
    void freeOf(const uint64_t* row, const uint64_t* with, uint64_t* to) const {
        const size_t words = words_;
        if (with)
            for (size_t k = 0; k < words; ++k) to[k] = ~row[k] & with[k];
        else
            for (size_t k = 0; k < words; ++k) to[k] = ~row[k];
    }

    const Occupancy& taken_;
    int h_;
    size_t words_;
    int first_, block_ = -1, start_ = 0, headRows_ = 0;
    std::unique_ptr<uint64_t[]> memory_;
    uint64_t *tail_, *head_, *out_;
};

// The first place, rows from the top and left to right within a row, from `from` on, where the
// outline meets no taken texel. A place is tried only where the large rectangle inside the outline
// finds free texels under it all (for a whole box that is the answer), found for a row at once.
// Rows below `last` are not searched.
std::optional<Place> firstPlace(const Occupancy& taken, const Bits& bits, int size, Place from, int last = 1 << 30) {
    // Every outline has a set texel, so a rectangle of at least one texel.
    const int boxX = bits.boxX, boxY = bits.boxY, boxW = std::max(1, bits.boxW), boxH = std::max(1, bits.boxH);
    const bool whole = boxX == 0 && boxY == 0 && boxW == bits.width && boxH == bits.height;
    FreeColumns columns(taken, boxH, from.y + boxY);
    const bool second = bits.secondW > 0;
    std::optional<FreeColumns> secondColumns;
    if (second) secondColumns.emplace(taken, bits.secondH, from.y + bits.secondY);
    int hint = bits.critical;
    // Every row from the rectangle's top down to this one holds a free run as long as it.
    int roomy = from.y + boxY - 1;
    for (int y = from.y; y + bits.height <= size && y <= last;) {
        // A row whose longest free run is shorter than the rectangle rules out every place whose
        // rectangle covers it: the next place to try has its rectangle's top just below.
        int blocking = -1;
        for (int r = std::max(roomy + 1, y + boxY); r < y + boxY + boxH && blocking < 0; ++r) {
            if (taken.longestFree(r) < boxW) blocking = r;
            roomy = r;
        }
        if (blocking >= 0) {
            y = blocking + 1 - boxY;
            continue;
        }
        if (std::any_of(bits.wide.begin(), bits.wide.end(), [&](auto row) { return taken.longestFree(y + row.first) < row.second; })) {
            ++y;
            continue;
        }
        const uint64_t* free = columns.at(y + boxY);
        const uint64_t* secondFree = nullptr;
        int nextRow = y + 1;
        for (int x = y == from.y ? from.x : 0; x + bits.width <= size;) {
            const int start = firstSetRun(free, taken.words(), x + boxX, boxW);
            if (start < 0) {
                // None in the whole row: maybe none in the rows after it either.
                if (x == 0) nextRow = columns.next(y + boxY, boxX, boxW) - boxY;
                break;
            }
            x = start - boxX;
            if (x + bits.width > size) break;
            if (whole) return Place{x, y};
            if (second) {
                if (!secondFree) secondFree = secondColumns->at(y + bits.secondY);
                const int beside = firstSetRun(secondFree, taken.words(), x + bits.secondX, bits.secondW);
                if (beside < 0) break;
                if (beside > x + bits.secondX) {
                    x = beside - bits.secondX;
                    continue;
                }
            }
            // The row that clashed last likely clashes again just past there.
            if (const int skip = taken.rowClash(bits, hint, x, y)) {
                x += skip;
                continue;
            }
            const int skip = taken.clash(bits, x, y, hint);
            if (skip == 0) return Place{x, y};
            x += skip;
        }
        y = nextRow;
    }
    return std::nullopt;
}

// A chart's place in the atlas: its outline's corner, at which of its angles (0 its shape's, k its
// k-th slanted one) and how many quarter turns it is turned.
struct Placed {
    Place at;
    int angle = 0;
    int turns = 0;
};

// Where outlines of the same bits were last placed (or found no place): none fits before that
// any more, as the atlas only fills.
class PlacedBefore {
public:
    // The bits noted must outlive this.
    Place from(const Bits& bits) const {
        const auto found = places_.find(bits.hash);
        if (found == places_.end()) return {};
        for (const Entry& entry : found->second)
            if (same(*entry.bits, bits)) return entry.at;
        return {};
    }
    void note(const Bits& bits, Place at) {
        std::vector<Entry>& entries = places_[bits.hash];
        for (Entry& entry : entries)
            if (same(*entry.bits, bits)) {
                entry.at = at;
                return;
            }
        entries.push_back({&bits, at});
    }

private:
    static bool same(const Bits& a, const Bits& b) { return &a == &b || (a.width == b.width && a.height == b.height && a.rows == b.rows); }

    struct Entry {
        const Bits* bits;
        Place at;
    };
    std::unordered_map<uint64_t, std::vector<Entry>> places_;
};

// Where whole boxes of each size up to Most texels either way were found to fit first (or fit no
// higher than): a box holds any box no wider and no taller at its corner, so it fits no earlier
// than any of those, as an outline holding such a box fits no higher than it less its offset.
// Kept per width as the latest place of that width and any height up to each height.
class BoxFronts {
public:
    static constexpr int Most = 64;

    static Place later(Place a, Place b) { return (a.y != b.y ? a.y > b.y : a.x > b.x) ? a : b; }

    // The latest noted for a box no wider than w and no taller than h.
    Place from(int w, int h) const {
        Place at{};
        if (w < 1 || h < 1) return at;
        const size_t row = static_cast<size_t>(std::min(h, Most) - 1);
        for (size_t c = 0; c < static_cast<size_t>(std::min(w, Most)); ++c) at = later(at, fronts_[c * Most + row]);
        return at;
    }

    void note(int w, int h, Place at) {
        if (w < 1 || h < 1 || w > Most || h > Most) return;
        for (size_t r = static_cast<size_t>(h - 1); r < Most; ++r) {
            Place& front = fronts_[static_cast<size_t>(w - 1) * Most + r];
            front = later(front, at);
        }
    }

private:
    std::vector<Place> fronts_ = std::vector<Place>(static_cast<size_t>(Most) * Most);
};

// How the outlines are placed: in which order, and which of a chart's places to take.
enum class Strategy {
    // Longest side first, and at the place (of the first for each turn) that touches most taken
    // texels or the atlas's edge: long thin charts go in while long free runs remain.
    LongestSnug,
    // Largest box first, at the highest place: compact charts first, hollows filled later.
    BoxHighest,
    // Most texels first, at the highest place.
    LargestHighest,
    // As those two, but at the place that shuts off the fewest free texels above and left of it,
    // then the highest.
    BoxLeastHollow,
    LargestLeastHollow,
};

// Places every outline; nothing if one does not fit. Each is tried at each of its angles and every
// turn that changes it (a small drawn one at no half turn), at the first place for that turn, rows
// from the top. The charts in `first` go before the others, in that order; `leftOut`, when given,
// is set to the chart that found no place.
// An outline's bits at each angle and turn, drawn when first asked for.
using TurnedBits = std::vector<std::vector<std::array<std::optional<Bits>, 4>>>;

std::optional<std::vector<Placed>> place(const std::vector<Shape>& shapes, const std::vector<Outline>& outlines, int size,
                                         Strategy strategy, TurnedBits& turned, const std::vector<uint32_t>& first = {},
                                         uint32_t* leftOut = nullptr) {
    size_t total = 0;
    for (const Outline& outline : outlines) total += outline.count;
    if (total > static_cast<size_t>(size) * static_cast<size_t>(size)) return std::nullopt;
    std::vector<uint32_t> order(outlines.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    auto key = [&](uint32_t i) -> size_t {
        const Outline& o = outlines[i];
        switch (strategy) {
        case Strategy::LongestSnug: return static_cast<size_t>(std::max(o.width, o.height));
        case Strategy::BoxHighest:
        case Strategy::BoxLeastHollow: return static_cast<size_t>(o.width) * static_cast<size_t>(o.height);
        default: return o.count;
        }
    };
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return key(a) != key(b) ? key(a) > key(b) : outlines[a].count > outlines[b].count;
    });
    if (!first.empty()) {
        std::erase_if(order, [&](uint32_t i) { return std::find(first.begin(), first.end(), i) != first.end(); });
        order.insert(order.begin(), first.begin(), first.end());
    }
    const bool hollow = strategy == Strategy::BoxLeastHollow || strategy == Strategy::LargestLeastHollow;
    Occupancy taken(size, hollow);
    std::vector<Placed> out(outlines.size());
    PlacedBefore before;
    BoxFronts fronts;
    // Where a rectangle of each rough size fits first, as last searched: an outline holding such
    // a rectangle fits no higher than that, as the atlas only fills.
    struct BoxSearch {
        Bits bits;
        std::optional<Place> at;
    };
    std::map<std::pair<int, int>, BoxSearch> boxes;
    auto lowestRow = [&](const Bits& bits) -> std::optional<int> {
        const int w = roughly(bits.boxW), h = roughly(bits.boxH);
        if (w <= 0 || h <= 0) return 0;
        auto [found, fresh] = boxes.try_emplace({w, h});
        BoxSearch& search = found->second;
        if (fresh) {
            Outline box;
            box.width = w, box.height = h;
            box.full = true;
            search.bits = bitsOf(box, 0);
            search.at = Place{};
        }
        if (search.at) {
            search.at = firstPlace(taken, search.bits, size, BoxFronts::later(*search.at, fronts.from(w, h)));
            fronts.note(w, h, search.at ? *search.at : Place{0, size});
        }
        if (!search.at) return std::nullopt;
        return std::max(0, search.at->y - bits.boxY);
    };
    for (uint32_t i : order) {
        std::optional<Placed> best;
        const Bits* bestBits = nullptr;
        long bestScore = 0, bestHollow = 0;
        turned[i].resize(1 + outlines[i].slanted.size());
        for (int angle = 0; angle <= static_cast<int>(outlines[i].slanted.size()); ++angle) {
            const Outline& outline = angle == 0 ? outlines[i] : outlines[i].slanted[static_cast<size_t>(angle - 1)];
            if (!outline.fits) continue;
            // A small drawn outline tries no half turns: on the engine and the IFC house they cost a
            // trial at 2048² a third of its time and gave 0.2 to 0.4 % more density.
            const int turnsTried = !shapes[i].turnable ? 1 : outline.full ? (outline.width == outline.height ? 1 : 2) : outline.small ? 2 : 4;
            for (int turns = 0; turns < turnsTried; ++turns) {
                auto& atAngle = turned[i][static_cast<size_t>(angle)];
                std::optional<Bits>& drawn = atAngle[static_cast<size_t>(turns)];
                if (!drawn) drawn = bitsOf(outline, turns, turns > 0 ? &*atAngle[0] : nullptr);
                if (hollow && drawn->tops.empty()) edgesOf(*drawn);
                const Bits& bits = *drawn;
                Place from = before.from(bits);
                if (outline.full)
                    from = BoxFronts::later(from, fronts.from(bits.width, bits.height));
                else if (const int below = fronts.from(bits.boxW, bits.boxH).y - bits.boxY; below > from.y)
                    from = Place{0, below};
                // An outline goes on the search of a box inside it of a rough size, shared by many; a
                // box of a size of its own has its own search to go on.
                if (!outline.full || roughly(bits.width) != bits.width || roughly(bits.height) != bits.height) {
                    const std::optional<int> lowest = lowestRow(bits);
                    if (!lowest) continue;
                    if (*lowest > from.y) from = Place{0, *lowest};
                }
                // Where only the highest counts, no place below the best so far is looked for.
                const bool highest = strategy != Strategy::LongestSnug;
                const int last = highest && !hollow && best ? best->at.y : size;
                if (from.y > last) continue;
                const std::optional<Place> at = firstPlace(taken, bits, size, from, last);
                // Once it fits nowhere, it never will: noted as past the last row; or as past the
                // last row looked at.
                const Place noted = at ? *at : Place{0, last >= size ? size : last + 1};
                before.note(bits, noted);
                if (outline.full) fronts.note(bits.width, bits.height, noted);
                if (!at) continue;
                const long edge = static_cast<long>(4) * size;
                auto consider = [&](Place p) {
                    // Higher is better, ties to the left, after the fewest texels shut off when that
                    // counts; for snug placing, more contact first and then the lowest bottom edge.
                    // (Counted only as far as decides against the best so far.)
                    const long shut = hollow ? taken.hollow(bits, p.x, p.y, best ? bestHollow : std::numeric_limits<long>::max()) : 0;
                    const long score = !highest ? static_cast<long>(taken.contact(bits, p.x, p.y)) * edge * edge * 2 -
                                                      (static_cast<long>(p.y + bits.height) * edge + p.x)
                                                : -shut * edge * edge * 2 - (static_cast<long>(p.y) * edge + p.x);
                    if (!best || score > bestScore) {
                        best = Placed{p, angle, turns};
                        bestBits = &bits;
                        bestScore = score, bestHollow = shut;
                    }
                };
                consider(*at);
            }
        }
        if (!best) {
            if (leftOut) *leftOut = i;
            return std::nullopt;
        }
        taken.take(*bestBits, best->at.x, best->at.y);
        out[i] = *best;
    }
    return out;
}

// The turn (cosine, sine) that sets the chart's smallest bounding box upright: one of its convex
// hull's edges laid along u. None unless that box is clearly smaller than the upright one.
std::pair<float, float> uprightTurn(const std::vector<std::array<Vec2, 3>>& triangles) {
    std::vector<Vec2> points;
    points.reserve(triangles.size() * 3);
    for (const auto& t : triangles) points.insert(points.end(), t.begin(), t.end());
    if (!std::all_of(points.begin(), points.end(), [](Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); })) return {1.0f, 0.0f};
    std::sort(points.begin(), points.end(), [](Vec2 a, Vec2 b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    points.erase(std::unique(points.begin(), points.end(), [](Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }), points.end());
    if (points.size() < 3) return {1.0f, 0.0f};
    std::vector<Vec2> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross(hull[k - 1] - hull[k - 2], points[i] - hull[k - 2]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 1] - hull[k - 2], points[i] - hull[k - 2]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    auto boxArea = [&](double c, double s) {
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        for (Vec2 p : hull) {
            const double x = c * p.x - s * p.y, y = s * p.x + c * p.y;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
        return (x1 - x0) * (y1 - y0);
    };
    const double upright = boxArea(1, 0);
    double best = upright, bestC = 1, bestS = 0;
    for (size_t i = 0; i < hull.size(); ++i) {
        const Vec2 edge = hull[(i + 1) % hull.size()] - hull[i];
        const double len = std::hypot(static_cast<double>(edge.x), static_cast<double>(edge.y));
        if (!(len > 0)) continue;
        // Turned by minus the edge's angle, the edge runs along u.
        const double c = edge.x / len, s = -edge.y / len;
        if (const double area = boxArea(c, s); area < best) best = area, bestC = c, bestS = s;
    }
    if (!(best < 0.97 * upright)) return {1.0f, 0.0f};
    return {static_cast<float>(bestC), static_cast<float>(bestS)};
}

// The shape as the chart's own triangles turned by (cosine, sine), as Chart::texel turns them.
void turnShape(Shape& shape, const std::vector<std::array<Vec2, 3>>& own, float cosine, float sine) {
    shape.cosine = cosine, shape.sine = sine;
    shape.triangles = own;
    shape.min = {1e30f, 1e30f}, shape.max = {-1e30f, -1e30f};
    for (auto& t : shape.triangles)
        for (Vec2& p : t) {
            p = {cosine * p.x - sine * p.y, sine * p.x + cosine * p.y};
            shape.min = {std::min(shape.min.x, p.x), std::min(shape.min.y, p.y)};
            shape.max = {std::max(shape.max.x, p.x), std::max(shape.max.y, p.y)};
        }
}

// A shape's area at the atlas's density scale.
double areaOf(const Shape& shape) {
    double area = 0;
    for (const auto& t : shape.triangles) area += std::abs(cross(t[1] - t[0], t[2] - t[0])) * 0.5 * static_cast<double>(shape.scale) * shape.scale;
    return area;
}

double totalArea(const std::vector<Shape>& shapes) {
    double area = 0;
    for (const Shape& shape : shapes)
        for (const auto& t : shape.triangles)
            area += std::abs(cross(t[1] - t[0], t[2] - t[0])) * 0.5 * static_cast<double>(shape.scale) * shape.scale;
    return area;
}

// Among few charts, one of at least SlantShare of all the charts' area is tried at SlantSteps
// angles a quarter turn apart from its upright one (16 in all with the quarter turns): large
// curved charts nest in each other's hollows at angles between the quarter turns. The duck's
// densities 2.173 / 4.424 at 1024² / 2048² → 2.218 / 4.485 (half the steps: 2.203 / 4.434, twice:
// 2.218 / 4.475). Smaller charts as well (a thousandth), or the large charts among many, gave no
// model more, and the engine's atlas a tenth to a half longer.
constexpr int SlantSteps = 4;
constexpr double SlantShare = 0.01;

std::vector<Shape> shapesOf(const Surfaces& surfaces, int threads) {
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
    const double least = SlantShare * totalArea(shapes);
    parallelFor(shapes.size(), threads, [&](size_t c) {
        Shape& shape = shapes[c];
        if (!shape.turnable || shape.triangles.empty()) return;
        const std::vector<std::array<Vec2, 3>> own = shape.triangles;
        const auto [cosine, sine] = uprightTurn(own);
        if (cosine != 1.0f || sine != 0.0f) turnShape(shape, own, cosine, sine);
        if (shapes.size() > FewCharts || areaOf(shape) < least) return;
        // Further angles between the quarter turns, from the upright one on, each from the
        // chart's own coords as the light passes turn them.
        for (int k = 1; k < SlantSteps; ++k) {
            const double a = std::atan2(static_cast<double>(sine), static_cast<double>(cosine)) + 1.5707963267948966 * k / SlantSteps;
            Shape& slanted = shape.slanted.emplace_back();
            slanted.turnable = shape.turnable, slanted.scale = shape.scale, slanted.skirt = shape.skirt;
            turnShape(slanted, own, static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
        }
    });
    return shapes;
}


// A way of placing: the order and which place to take, and the charts put first.
struct Way {
    Strategy strategy = Strategy::LongestSnug;
    std::vector<uint32_t> first;
};

// Every chart's outline and place at a density, and the way that placed them; nothing if they do
// not fit.
struct Packing {
    std::vector<Outline> outlines;
    std::vector<Placed> placed;
    Way way;
};

// The charts packed at a density, each way in turn until one places them all, or only `only`.
std::optional<Packing> packAt(const std::vector<Shape>& shapes, float density, int padding, int size, const Way* only = nullptr) {
    if (!(density > 0) || !std::isfinite(density)) return std::nullopt;
    Packing packing;
    packing.outlines.reserve(shapes.size());
    for (const Shape& shape : shapes) {
        std::optional<Outline> outline = outlinesOf(shape, density, padding, size, shapes.size() > FewCharts);
        if (!outline) return std::nullopt;
        packing.outlines.push_back(std::move(*outline));
    }
    std::optional<std::vector<Placed>> placed;
    TurnedBits turned(shapes.size());
    auto tryWay = [&](Way way, uint32_t* leftOut = nullptr) {
        placed = place(shapes, packing.outlines, size, way.strategy, turned, way.first, leftOut);
        if (placed) packing.way = std::move(way);
    };
    // Models of few charts try other ways when the first leaves a chart out: a few charts place
    // quickly, and which way packs best depends on their shapes (the ways that shut off fewest
    // texels gave the spider 3.389 / 7.194 → 3.459 / 7.276 at 1024² / 2048², and alone, not after
    // the others, the duck 2.113 against 2.173). Many small charts pack best snug, long ones first.
    if (only) {
        tryWay(*only);
    } else if (shapes.size() > FewCharts) {
        tryWay({Strategy::LongestSnug, {}});
    } else {
        constexpr uint32_t None = ~uint32_t{0};
        uint32_t left = None;
        for (Strategy strategy : {Strategy::BoxHighest, Strategy::LargestHighest, Strategy::BoxLeastHollow, Strategy::LargestLeastHollow})
            if (!placed) tryWay({strategy, {}}, strategy == Strategy::LargestHighest ? &left : nullptr);
        // Then, when that way left out a large chart (one tried at the slanted angles), most
        // texels first again with that chart placed first, and once more with the next large one
        // it leaves out put before it: a large chart that comes late finds only hollows too small
        // for it. The duck 2.218 / 4.486 → 2.254 / 4.558 at 1024² / 2048²; four tries gave no
        // model more, and the spider, whose charts left out are small, nothing but time.
        constexpr int Retries = 2;
        const double large = SlantShare * totalArea(shapes);
        std::vector<uint32_t> first;
        for (int retry = 0; retry < Retries && !placed && left != None && areaOf(shapes[left]) >= large; ++retry) {
            if (std::find(first.begin(), first.end(), left) != first.end()) break;
            first.insert(first.begin(), left);
            tryWay({Strategy::LargestHighest, first}, &left);
        }
    }
    if (!placed) return std::nullopt;
    packing.placed = std::move(*placed);
    return packing;
}

Atlas atlasOf(const std::vector<Shape>& shapes, const Packing& packing, float density, int padding, int size, int threads) {
    Atlas atlas;
    atlas.size = size;
    atlas.padding = padding;
    atlas.density = density;
    atlas.charts.resize(shapes.size());
    parallelFor(shapes.size(), threads, [&](size_t c) {
        const Placed& placed = packing.placed[c];
        const size_t angle = static_cast<size_t>(placed.angle);
        const Outline& outline = angle == 0 ? packing.outlines[c] : packing.outlines[c].slanted[angle - 1];
        const Shape& shape = angle == 0 ? shapes[c] : shapes[c].slanted[angle - 1];
        const Bits bits = bitsOf(outline, placed.turns);
        Chart& chart = atlas.charts[c];
        chart.index = static_cast<int>(c);
        chart.turns = placed.turns;
        chart.rx = placed.at.x, chart.ry = placed.at.y, chart.rw = bits.width, chart.rh = bits.height;
        chart.x = chart.rx + padding + shape.skirt, chart.y = chart.ry + padding + shape.skirt;
        const bool across = (placed.turns & 1) != 0;
        chart.w = across ? outline.h : outline.w;
        chart.h = across ? outline.w : outline.h;
        // The content texel that the turn puts at the corner (x, y), and its centre in chart coords.
        int cornerU = 0, cornerV = 0;
        for (int v = 0; v < outline.h; v += std::max(1, outline.h - 1))
            for (int u = 0; u < outline.w; u += std::max(1, outline.w - 1))
                if (turnedTexel(u, v, outline.w, outline.h, placed.turns) == std::pair<int, int>{0, 0}) cornerU = u, cornerV = v;
        chart.u0 = shape.min.x + (static_cast<float>(cornerU) + 0.5f - outline.offsetU) / outline.du;
        chart.v0 = shape.min.y + (static_cast<float>(cornerV) + 0.5f - outline.offsetV) / outline.dv;
        chart.du = outline.du, chart.dv = outline.dv;
        chart.cosine = shape.cosine, chart.sine = shape.sine;
        if (!outline.full) {
            chart.mask.assign(static_cast<size_t>(bits.width) * static_cast<size_t>(bits.height), 0);
            for (int y = 0; y < bits.height; ++y)
                for (int x = 0; x < bits.width; ++x)
                    chart.mask[static_cast<size_t>(y) * static_cast<size_t>(bits.width) + static_cast<size_t>(x)] =
                        (bits.rows[static_cast<size_t>(y) * static_cast<size_t>(bits.words) + static_cast<size_t>(x / 64)] >> (x % 64)) & 1;
        }
    });
    return atlas;
}

// Bisects [lo, hi] for `steps` steps towards the largest value where attempt(value) gives a
// result, keeping the result at the final lo. Each round tries the values of a few levels of
// the bisection's tree side by side and then walks the tree, so what it finds is that of one step
// after another, whatever the thread count.
template <class Result, class Attempt>
void bisect(float& lo, float& hi, int steps, int threads, const Attempt& attempt, std::optional<Result>& kept) {
    const int levels = std::bit_width(static_cast<unsigned>(std::max(1, threads)) + 1) - 1;
    while (steps > 0) {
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
        std::vector<std::optional<Result>> results(nodes);
        parallelFor(nodes, threads, [&](size_t k) { results[k] = attempt(mid[k]); });
        for (size_t k = 0, level = 0; level < static_cast<size_t>(depth); ++level)
            if (results[k]) {
                lo = mid[k];
                kept = std::move(results[k]);
                k = 2 * k + 2;
            } else {
                hi = mid[k];
                k = 2 * k + 1;
            }
        steps -= depth;
    }
}

// No density above that at which the outlines' texels alone would cover the atlas can pack: that
// density, found to a 256th.
float coverLimit(const std::vector<Shape>& shapes, int padding, int size, int threads) {
    const double area = totalArea(shapes);
    const float top = static_cast<float>(std::sqrt(static_cast<double>(size) * size / std::max(area, 1e-12)));
    const size_t page = static_cast<size_t>(size) * static_cast<size_t>(size);
    // The outlines' texels, without placing them.
    auto covers = [&](float d) -> std::optional<char> {
        size_t total = 0;
        for (const Shape& shape : shapes) {
            const std::optional<Outline> outline = outlinesOf(shape, d, padding, size, shapes.size() > FewCharts);
            if (!outline || (total += outline->count) > page) return std::nullopt;
        }
        return char{1};
    };
    float lo = 0, hi = top;
    std::optional<char> covered;
    bisect(lo, hi, 8, threads, covers, covered);
    return hi;
}

// The density search's steps from half the cover limit to it.
constexpr int Steps = 8;
constexpr int Grid = 1 << Steps;

// Placing rarely leaves half the atlas empty, so the search bisects from half the cover limit to
// it, to a 256th of the span; below only if nothing there packs.
std::optional<Packing> searchedPacking(const std::vector<Shape>& shapes, int padding, int size, int threads, float upper, float& density) {
    std::optional<Packing> kept;
    auto packs = [&](float d) { return packAt(shapes, d, padding, size); };
    float lo = 0.5f * upper, hi = upper;
    bisect(lo, hi, Steps, threads, packs, kept);
    if (!kept) {
        lo = 0, hi = 0.5f * upper;
        bisect(lo, hi, 12, threads, packs, kept);
    }
    density = lo;
    return kept;
}

// The density that searchedPacking's bisection tries at step `j` of its 256 (0 < j < 256), by the
// same float sums, so a trial there is the very density the search would try.
float gridDensity(float upper, int j) {
    float lo = 0.5f * upper, hi = upper;
    for (int jLo = 0, jHi = Grid;;) {
        const float mid = (lo + hi) * 0.5f;
        const int m = (jLo + jHi) / 2;
        if (j == m) return mid;
        if (j > m) lo = mid, jLo = m;
        else hi = mid, jHi = m;
    }
}

// Of the densities density(0) < density(1) < ... < density(count - 1), the largest that packs and
// its index: packed from the top down, a round of `threads` side by side at a time, up to the first
// round where one packs, which holds the largest; so what is found never depends on the thread count.
template <class Density>
std::optional<Packing> largestOf(const std::vector<Shape>& shapes, int padding, int size, int threads, int count, const Density& density, int& at,
                                 const Way* only = nullptr) {
    const int round = std::max(1, threads);
    for (int from = count - 1; from >= 0; from -= round) {
        const int trials = std::min(round, from + 1);
        std::vector<std::optional<Packing>> results(static_cast<size_t>(trials));
        parallelFor(results.size(), threads, [&](size_t k) { results[k] = packAt(shapes, density(from - static_cast<int>(k)), padding, size, only); });
        for (int k = 0; k < trials; ++k)
            if (results[static_cast<size_t>(k)]) {
                at = from - k;
                return std::move(results[static_cast<size_t>(k)]);
            }
    }
    return std::nullopt;
}

// The guess's trials: a row of this many of the search's own densities, its top RowAbove steps
// above Centre times twice the density that packs an atlas half the size, its padding halved.
// Measured at 2048² on the bench models and the engine at its own scale, the search's answer lies
// 6 steps below to 10 above that.
// A row above the answer costs one more round, down; one whose top misses an answer above it,
// when its top does not pack, finds less, so the row stands high.
constexpr int GuessTrials = 15;
constexpr float Centre = 1.018f;
constexpr int RowAbove = 12;
// Smaller atlases search as they are: the guess is loose there and the search cheap.
constexpr int GuessFrom = 2048;
// The half-size atlas packs at 0.86 to 0.98 of its cover limit on the bench models: one row of
// trials there, from First down to First - Spread, its largest that packs taken half a step up.
constexpr float First = 0.99f, Spread = 0.2f;

// The search bisects with two rounds of packing the whole atlas, the first only to narrow the
// second's span; this narrows it instead by one round on an atlas half the size, a quarter of the
// work, and then packs one row of the search's own densities round twice that at full size, taking
// the largest that packs. While a row's top packs, the next row up is packed, and while nothing in
// a row packs, the next one down, so when the search's answer lies in the rows packed, what is
// found is no less; nothing packing down to the bottom leaves it to the search. A row is packed
// from the top down, a round of `threads` at a time, stopping at the first round that packs, which
// holds the row's largest; which densities are tried never depends on the thread count.
std::optional<Packing> guessedPacking(const std::vector<Shape>& shapes, int padding, int size, int threads, float upper, float& density) {
    std::vector<Shape> halved = shapes;
    for (Shape& shape : halved) {
        shape.skirt = (shape.skirt + 1) / 2;
        for (Shape& slanted : shape.slanted) slanted.skirt = shape.skirt;
    }
    const int halfPadding = (padding + 1) / 2, halfSize = size / 2;
    const float halfUpper = coverLimit(halved, halfPadding, halfSize, threads);
    auto halfTrial = [&](size_t k) { return halfUpper * (First - Spread * static_cast<float>(k) / (GuessTrials - 1)); };
    std::vector<char> fits(GuessTrials);
    parallelFor(fits.size(), threads, [&](size_t k) { fits[k] = packAt(halved, halfTrial(k), halfPadding, halfSize).has_value(); });
    const auto first = std::find(fits.begin(), fits.end(), char{1});
    if (first == fits.end()) return std::nullopt;
    const float half = halfTrial(static_cast<size_t>(first - fits.begin())) * (1 + 0.5f * Spread / (GuessTrials - 1) / First);
    const float guess = half * static_cast<float>(size) / static_cast<float>(halfSize);
    const double step = 0.5 * static_cast<double>(upper) / Grid;
    const long centre = std::lround((Centre * guess - 0.5 * static_cast<double>(upper)) / step);
    // The largest of steps [bottom, top] that packs, and at which step.
    auto largestIn = [&](int bottom, int top, int& at) -> std::optional<Packing> {
        std::optional<Packing> found = largestOf(shapes, padding, size, threads, top - bottom + 1, [&](int k) { return gridDensity(upper, bottom + k); }, at);
        at += bottom;
        return found;
    };
    int top = static_cast<int>(std::clamp<long>(centre + RowAbove, GuessTrials, Grid - 1));
    int at = 0;
    std::optional<Packing> kept = largestIn(top - GuessTrials + 1, top, at);
    if (kept)
        for (int next = top + 1; at == top && next < Grid; next = top + 1) {
            top = std::min(top + GuessTrials, Grid - 1);
            if (std::optional<Packing> above = largestIn(next, top, at)) kept = std::move(above);
            else break;
        }
    else
        while (!kept && top - GuessTrials >= 1) {
            top -= GuessTrials;
            kept = largestIn(std::max(1, top - GuessTrials + 1), top, at);
        }
    if (kept) density = gridDensity(upper, at);
    return kept;
}

// Packing is not monotone in the density: each chart's outline rounds onto the texel grid
// differently at each, so a denser trial can fit where a sparser one failed (the IFC house at
// 2048² packs here and there up to 0.35 % above the density its search finds, between the
// search's own steps). So past the search a row of this many densities just above the one found
// is packed, each this share of it apart, and the largest that packs kept: the IFC house 1.948 →
// 1.955 at 2048², the others up to 0.2 % (15 found more only on the spider at 1024², at twice the
// row's time).
constexpr int AboveTrials = 8;
constexpr float AboveStep = 0.0005f;

// The largest density that packs, and its packing.
std::optional<Packing> largestPacking(const std::vector<Shape>& shapes, int padding, int size, int threads, float& density) {
    const float upper = coverLimit(shapes, padding, size, threads);
    std::optional<Packing> packing;
    if (size >= GuessFrom) packing = guessedPacking(shapes, padding, size, threads, upper, density);
    if (!packing) packing = searchedPacking(shapes, padding, size, threads, upper, density);
    if (!packing) return packing;
    // Each at the way that placed the charts there (none put first, so that packing at the density
    // found tries that way as well): a failing trial costs one way, not all.
    const float found = density;
    auto above = [&](int k) { return found * (1 + AboveStep * static_cast<float>(k + 1)); };
    const Way way{packing->way.strategy, {}};
    int at = 0;
    if (std::optional<Packing> denser = largestOf(shapes, padding, size, threads, AboveTrials, above, at, &way)) {
        density = above(at);
        packing = std::move(denser);
    }
    return packing;
}

}  // namespace

Atlas packOutlines(const Surfaces& surfaces, int size, int padding, int threads, float density) {
    const std::vector<Shape> shapes = shapesOf(surfaces, threads);
    const bool chosen = density > 0;
    std::optional<Packing> packing =
        chosen ? packAt(shapes, density, padding, size) : largestPacking(shapes, padding, size, threads, density);
    if (!packing) {
        const std::string what = "the scene's " + std::to_string(shapes.size()) + " charts do not fit a " + std::to_string(size) + " lightmap";
        if (chosen)
            throw std::runtime_error(what + " at " + std::to_string(density) +
                                     " texels per unit; give a smaller --texels-per-unit or a larger --lightmap-size");
        throw std::runtime_error(what + "; give a larger --lightmap-size");
    }
    return atlasOf(shapes, *packing, density, padding, size, threads);
}

}  // namespace orsk::bake
