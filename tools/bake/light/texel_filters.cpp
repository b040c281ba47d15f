// Dilation, 3x3 smoothing and quantising of the lightmap's texels, all over one neighbour walk.
#include "light/texel_filters.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"

namespace orsk::bake {

namespace {

// Calls visit(x, y) for each texel of the 3x3 block round (x, y) that lies
// inside `bounds`, the centre included, row by row.
template <class Visit>
void forEachNeighbour(int x, int y, TexelRect bounds, Visit&& visit) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (bounds.contains(x + dx, y + dy)) visit(x + dx, y + dy);
}

}  // namespace

namespace {

// Dilation over the texels of `area` for which inside(x, y) holds.
template <class Inside>
void dilateWithin(TexelBuffer<Vec3>& image, TexelBuffer<uint8_t>& filled, int size, TexelRect area, Inside&& inside) {
    auto at = [size](int x, int y) { return texelIndex(size, x, y); };
    std::vector<int> frontier;
    // The first ring, looked for from the unfilled side: most texels are
    // filled, and skipping them is cheaper than visiting their neighbours.
    for (int y = area.y0; y < area.y1; ++y)
        for (int x = area.x0; x < area.x1; ++x) {
            if (!inside(x, y) || filled[at(x, y)] != Unfilled) continue;
            bool touchesFilled = false;
            forEachNeighbour(x, y, area, [&](int nx, int ny) {
                if (inside(nx, ny)) touchesFilled |= filled[at(nx, ny)] == Filled;
            });
            if (touchesFilled) frontier.push_back(y * size + x);
        }
    for (int texel : frontier) filled[static_cast<size_t>(texel)] = Queued;
    std::vector<Vec3> values;
    while (!frontier.empty()) {
        values.assign(frontier.size(), Vec3{});
        for (size_t i = 0; i < frontier.size(); ++i) {
            Vec3 sum;
            int count = 0;
            forEachNeighbour(frontier[i] % size, frontier[i] / size, area, [&](int nx, int ny) {
                if (inside(nx, ny) && filled[at(nx, ny)] == Filled) sum += image[at(nx, ny)], ++count;
            });
            values[i] = count ? sum * (1.0f / static_cast<float>(count)) : Vec3{};
        }
        std::vector<int> ring;
        ring.swap(frontier);
        for (size_t i = 0; i < ring.size(); ++i) {
            image[static_cast<size_t>(ring[i])] = values[i];
            filled[static_cast<size_t>(ring[i])] = Filled;
        }
        // The next ring: this one's unfilled neighbours.
        for (int texel : ring)
            forEachNeighbour(texel % size, texel / size, area, [&](int nx, int ny) {
                if (!inside(nx, ny) || filled[at(nx, ny)] != Unfilled) return;
                filled[at(nx, ny)] = Queued;
                frontier.push_back(ny * size + nx);
            });
    }
}

// A third of the steps allowed: see smoothedAt.
constexpr float FaintestFalloff = 0.3f;

}  // namespace

void dilate(TexelBuffer<Vec3>& image, TexelBuffer<uint8_t>& filled, int size, TexelRect area) {
    dilateWithin(image, filled, size, area, [](int, int) { return true; });
}

void dilateCharts(TexelBuffer<Vec3>& image, TexelBuffer<uint8_t>& filled, const Atlas& atlas, int threads) {
    parallelFor(atlas.charts.size(), threads, [&](size_t c) {
        const Chart& chart = atlas.charts[c];
        const TexelRect box{chart.rx, chart.ry, chart.rx + chart.rw, chart.ry + chart.rh};
        if (chart.mask.empty())
            dilate(image, filled, atlas.size, box);
        else
            dilateWithin(image, filled, atlas.size, box, [&](int x, int y) { return chart.owns(x, y); });
    });
}

Vec3 smoothedAt(const TexelBuffer<Vec3>& image, const TexelBuffer<uint8_t>& lit, const TexelBuffer<uint8_t>& walls,
                int size, TexelRect chart, int x, int y, float contrast, float step) {
    const size_t middleTexel = texelIndex(size, x, y);
    const uint8_t wall = walls[middleTexel];
    if (wall & WallSplit) return image[middleTexel];
    auto grey = [](Vec3 v) { return v.x + v.y + v.z; };
    auto near = [&](Vec3 a, Vec3 b) { return std::fabs(grey(a) - grey(b)) <= contrast * (grey(a) + grey(b)) + step; };
    auto takes = [&](int nx, int ny) {
        if (!chart.contains(nx, ny)) return false;
        const size_t texel = texelIndex(size, nx, ny);
        if (!lit[texel] || (walls[texel] & WallSplit)) return false;
        if ((nx < x && (wall & WallLeft)) || (nx > x && (wall & WallRight)) || (ny < y && (wall & WallDown)) ||
            (ny > y && (wall & WallUp)))
            return false;
        return near(image[texel], image[middleTexel]);
    };
    // A pair the light falls through, each step beyond half the ratio alone (the steps allowed let
    // it pass), is a falloff, not noise: under the sample house's eave faint light falls by two or
    // three times a texel, and a mean across such a curve lifts its middle (its faintest shadow-edge
    // texels a twelfth too bright; the whole ratio left the shadow edge at 6.95 % off Cycles, half
    // of it 6.77 %, a tenth of it 6.80 %). Not where the pair's darker end is under a third of a step:
    // in a space lit through a crack, a texel is many times its neighbour or nothing, three in a
    // row fall as often as not, and leaving those pairs out loses light (the house's dark texels'
    // bias -0.22 -> -0.54 % with the whole ratio).
    const float middle = grey(image[middleTexel]);
    auto beyond = [&](float p, float q) { return std::fabs(p - q) > contrast / 2 * (p + q); };
    auto falls = [&](float ga, float gb) {
        const bool through = (ga > middle && middle > gb) || (ga < middle && middle < gb);
        return through && beyond(ga, middle) && beyond(middle, gb) && std::min(ga, gb) > FaintestFalloff * step;
    };
    Vec3 sum = image[middleTexel] * 2.0f;
    float weight = 2;
    // Neighbours come in opposite pairs, each taken only with its mirror: a texel whose neighbours
    // on one side are left out (a wall, the chart's end, a step) took the mean of the other side
    // alone, which lifts or lowers it along any slope of the light (the IFC house's eave soffit,
    // darkening towards the wall under it: its last row a fifth too bright). A pair whose two ends
    // differ by more than two neighbours may is a falloff too steep to even out, not noise: faint
    // light under the sample house's eave falls by two or three times a texel, within the steps
    // allowed, and the mean of such a pair lifts its middle by a third.
    for (int dy = 0; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dy == 0 && dx <= 0) continue;
            if (!takes(x + dx, y + dy) || !takes(x - dx, y - dy)) continue;
            const Vec3 a = image[texelIndex(size, x + dx, y + dy)], b = image[texelIndex(size, x - dx, y - dy)];
            if (!near(a, b) || falls(grey(a), grey(b))) continue;
            sum += a + b;
            weight += 2;
        }
    return sum * (1.0f / weight);
}

std::vector<uint8_t> quantise(const TexelBuffer<Vec3>& colour, int size, int threads) {
    std::vector<uint8_t> rgb(colour.size() * 3);
    auto toByte = [](float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
    const size_t width = static_cast<size_t>(size);
    parallelFor(static_cast<size_t>(size), threads, [&](size_t y) {
        for (size_t texel = y * width; texel < (y + 1) * width; ++texel) {
            rgb[3 * texel] = toByte(colour[texel].x);
            rgb[3 * texel + 1] = toByte(colour[texel].y);
            rgb[3 * texel + 2] = toByte(colour[texel].z);
        }
    });
    return rgb;
}

}  // namespace orsk::bake
