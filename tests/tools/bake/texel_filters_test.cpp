#include <gtest/gtest.h>

#include <cmath>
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

TEST(TexelFilters, TheSmoothingKeepsAFaintFalloffButEvensOutItsNoise) {
    // Faint light (the sum of its channels), within the steps allowed (0.05) from texel to texel.
    constexpr int Size = 7, X = 3, Y = 3;
    constexpr float Step = 0.05f;
    auto at = [](int x, int y) { return texelIndex(Size, x, y); };
    struct Case {
        std::string name;
        float middle;
        float ratio;      // the light's fall from texel to texel along x
        float neighbour;  // the middle's right-hand neighbour, times the middle, or 0 to keep the fall
        float expected;   // times the middle
    };
    const Case cases[] = {
        // Halving a texel, as under an eave: the means of the pairs across it lifted the middle 15 %.
        {"a falloff", 0.036f, 0.5f, 0, 1},
        // A gentler one, each step under the ratio the neighbours are taken within: lifted 4 %.
        {"a gentle falloff", 0.036f, 0.7f, 0, 1},
        // Noise on an even faint light: one neighbour three times the rest, whose mirror is the
        // middle's own, so the light does not fall through the pair.
        {"noise", 0.036f, 1, 3, 1.2f},
        // Crack-lit light: a pair whose darker end is under a third of the steps is evened out.
        {"a falloff to under a third of the steps", 0.02f, 0.4f, 0, (4 + 3 * (2.5f + 0.4f)) / 10},
    };
    for (const Case& c : cases) {
        TexelBuffer<Vec3> image(Size * Size);
        TexelBuffer<uint8_t> lit(Size * Size, 1), walls(Size * Size);
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) {
                const float light = c.middle * std::pow(c.ratio, static_cast<float>(x - X)) / 3;
                image[at(x, y)] = {light, light, light};
            }
        if (c.neighbour > 0) image[at(X + 1, Y)] = Vec3{1, 1, 1} * (c.neighbour * c.middle / 3);
        const Vec3 smoothed = smoothedAt(image, lit, walls, Size, {0, 0, Size, Size}, X, Y, 0.2f, Step);
        EXPECT_NEAR(3 * smoothed.x / c.middle, c.expected, 1e-4f) << c.name;
    }
}

}  // namespace
}  // namespace orsk::bake
