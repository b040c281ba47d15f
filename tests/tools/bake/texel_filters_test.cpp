#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "light/texel_filters.h"

namespace orsk::bake {
namespace {

// Light rising evenly along x over a 7 x 7 block, the texel (3, 3) in its middle: wherever the
// smoothing leaves neighbours out, the light of a texel on an even slope must stay its own. Taking
// the mean of one side only lifted the last texel before a wall, a chart's end or an unlit texel
// towards its brighter neighbours (the IFC house's eave soffit, a fifth too bright in its last row
// beside the wall under it, against Cycles).
TEST(TexelFilters, TheSmoothingKeepsAnEvenSlopeWhateverNeighboursItLeavesOut) {
    constexpr int Size = 7, X = 3, Y = 3;
    auto at = [](int x, int y) { return texelIndex(Size, x, y); };
    struct Case {
        std::string name;
        TexelRect chart;
        int unlitX;          // a column of texels that take no samples, or -1
        uint8_t wall;        // the middle texel's wall bits
        int splitX, splitY;  // a neighbour a surface cuts, or -1
    };
    const Case cases[] = {
        {"nothing left out", {0, 0, Size, Size}, -1, 0, -1, -1},
        {"a wall on the dark side", {0, 0, Size, Size}, -1, WallLeft, -1, -1},
        {"a wall on the bright side", {0, 0, Size, Size}, -1, WallRight, -1, -1},
        {"a wall below", {0, 0, Size, Size}, -1, WallDown, -1, -1},
        {"the chart ends on the dark side", {X, 0, Size, Size}, -1, 0, -1, -1},
        {"the chart ends on the bright side", {0, 0, X + 1, Size}, -1, 0, -1, -1},
        {"unlit texels on the dark side", {0, 0, Size, Size}, X - 1, 0, -1, -1},
        {"a cut neighbour at a corner", {0, 0, Size, Size}, -1, 0, X + 1, Y + 1},
    };
    for (const Case& c : cases) {
        TexelBuffer<Vec3> image(Size * Size);
        TexelBuffer<uint8_t> lit(Size * Size), walls(Size * Size);
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) {
                const float light = 0.5f + 0.04f * static_cast<float>(x);
                image[at(x, y)] = {light, light, light};
                lit[at(x, y)] = x != c.unlitX;
            }
        walls[at(X, Y)] = c.wall;
        if (c.splitX >= 0) walls[at(c.splitX, c.splitY)] = WallSplit;
        const Vec3 smoothed = smoothedAt(image, lit, walls, Size, c.chart, X, Y, 0.2f, 0.05f);
        EXPECT_NEAR(smoothed.x, image[at(X, Y)].x, 1e-5f) << c.name;
    }
    // Noise on a flat light is still evened out: one neighbour lifted, the middle takes a share.
    TexelBuffer<Vec3> flat(Size * Size, Vec3{0.5f, 0.5f, 0.5f});
    TexelBuffer<uint8_t> lit(Size * Size, 1), walls(Size * Size);
    flat[at(X + 1, Y)] = {0.54f, 0.54f, 0.54f};
    const Vec3 smoothed = smoothedAt(flat, lit, walls, Size, {0, 0, Size, Size}, X, Y, 0.2f, 0.05f);
    EXPECT_NEAR(smoothed.x, 0.5f + 0.04f / 10, 1e-5f);
}

}  // namespace
}  // namespace orsk::bake
