// A free texel corner at power-of-two lightmap coordinates, painted with the even light.
#include "output/even_light.h"

#include <bit>

namespace orsk::bake {

EvenLight placeEvenLight(std::vector<uint8_t>& lightmapRgb, const Atlas& atlas, const uint8_t (&rgb)[3],
                         const EvenLight& taken) {
    const int size = atlas.size;
    if (size < 2 || !std::has_single_bit(static_cast<unsigned>(size)) ||
        lightmapRgb.size() != static_cast<size_t>(size) * static_cast<size_t>(size) * 3)
        return {};
    // 0, then +-1/2, +-1/4, ... +-1/size (a negative one is 1 less it, as the lightmap repeats).
    std::vector<float> values{0};
    for (int k = 1; (1 << k) <= size; ++k) {
        values.push_back(1.0f / static_cast<float>(1 << k));
        values.push_back(-1.0f / static_cast<float>(1 << k));
    }
    auto cornerOf = [size](float value) { return static_cast<int>((value < 0 ? value + 1 : value) * static_cast<float>(size)) % size; };
    // Within a texel of the taken corner (across the edges too), the two share a texel.
    auto near = [size](int a, int b) { const int d = (a - b + size) % size; return d <= 1 || d == size - 1; };
    const int takenX = cornerOf(taken.uv.x), takenY = cornerOf(taken.uv.y);
    auto free = [&](int x, int y) {
        for (const Chart& chart : atlas.charts)
            if (chart.owns(x, y)) return false;
        return true;
    };
    for (float v : values)
        for (float u : values) {
            const int cx = cornerOf(u), cy = cornerOf(v);
            if (taken.found && near(cx, takenX) && near(cy, takenY)) continue;
            const int xs[2] = {(cx + size - 1) % size, cx % size}, ys[2] = {(cy + size - 1) % size, cy % size};
            if (!free(xs[0], ys[0]) || !free(xs[1], ys[0]) || !free(xs[0], ys[1]) || !free(xs[1], ys[1])) continue;
            for (int y : ys)
                for (int x : xs)
                    for (int c = 0; c < 3; ++c)
                        lightmapRgb[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 3 + static_cast<size_t>(c)] = rgb[c];
            return {true, {u, v}};
        }
    return {};
}

}  // namespace orsk::bake
