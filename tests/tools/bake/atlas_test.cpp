// Atlas packing of the town: charts stay apart, padded and at one density.
#include <gtest/gtest.h>

#include <algorithm>

#include "unwrap/atlas.h"
#include "town/town.h"

using namespace orsk::bake;

namespace {

// One chart per face, as the town bakes.
Atlas packFaces(const Scene& scene, int size, int padding = 2, int threads = 1) {
    return packAtlas(townSurfaces(scene, triangulate(scene)), size, padding, threads);
}

bool overlap(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

}  // namespace

class TownAtlas : public ::testing::TestWithParam<int> {};

TEST_P(TownAtlas, ChartsDoNotOverlapAndKeepTheirPadding) {
    Scene town = buildTown();
    Atlas a = packFaces(town, GetParam());
    ASSERT_EQ(a.charts.size(), town.faces.size());
    const int pad = a.padding;
    ASSERT_GE(pad, 1);
    for (const Chart& c : a.charts) {
        EXPECT_GE(c.rx, 0);
        EXPECT_GE(c.ry, 0);
        EXPECT_LE(c.rx + c.rw, a.size);
        EXPECT_LE(c.ry + c.rh, a.size);
        // Content sits inside its allocation with the padding all round, and
        // allocations line up with 4x4 compression blocks.
        EXPECT_GE(c.x - c.rx, pad);
        EXPECT_GE(c.y - c.ry, pad);
        EXPECT_GE(c.rx + c.rw - (c.x + c.w), pad);
        EXPECT_GE(c.ry + c.rh - (c.y + c.h), pad);
        EXPECT_EQ(c.rx % 4 + c.ry % 4 + c.rw % 4 + c.rh % 4, 0);
    }
    // Allocations are disjoint, so any two charts' texels are at least two
    // padding widths apart.
    for (size_t i = 0; i < a.charts.size(); ++i)
        for (size_t j = i + 1; j < a.charts.size(); ++j) {
            const Chart &p = a.charts[i], &q = a.charts[j];
            ASSERT_FALSE(overlap(p.rx, p.ry, p.rw, p.rh, q.rx, q.ry, q.rw, q.rh)) << "charts " << i << " and " << j;
            ASSERT_FALSE(overlap(p.x - 2 * pad, p.y - 2 * pad, p.w + 4 * pad, p.h + 4 * pad, q.x, q.y, q.w, q.h))
                << "charts " << i << " and " << j << " closer than the padding";
        }
}

TEST_P(TownAtlas, TexelDensityIsTheSameEverywhereAndFillsTheAtlas) {
    Scene town = buildTown();
    Atlas a = packFaces(town, GetParam());
    long used = 0;
    for (const Chart& c : a.charts) {
        used += static_cast<long>(c.rw) * c.rh;
        // Whole texels round tiny faces up a lot; anything of some size must
        // sit at the common density.
        if (c.w < 8 || c.h < 8) continue;
        EXPECT_GE(c.du, a.density * 0.999f);
        EXPECT_LE(c.du, a.density * 1.15f);
        EXPECT_GE(c.dv, a.density * 0.999f);
        EXPECT_LE(c.dv, a.density * 1.15f);
    }
    EXPECT_GT(static_cast<double>(used) / (static_cast<double>(a.size) * a.size), 0.6) << "atlas mostly empty";
}

TEST_P(TownAtlas, EveryFacePointMapsIntoItsOwnChart) {
    Scene town = buildTown();
    Atlas a = packFaces(town, GetParam());
    for (size_t f = 0; f < town.faces.size(); ++f) {
        const Chart& c = a.charts[f];
        for (const auto& poly : town.faces[f].polys)
            for (Vec2 p : poly) {
                Vec2 t = c.texel(p);
                ASSERT_GE(t.x, c.x + 0.5f - 1e-2f);
                ASSERT_LE(t.x, c.x + c.w - 0.5f + 1e-2f);
                ASSERT_GE(t.y, c.y + 0.5f - 1e-2f);
                ASSERT_LE(t.y, c.y + c.h - 0.5f + 1e-2f);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TownAtlas, ::testing::Values(512, 1024));

TEST(Atlas, SameChartsOnAnyThreadCount) {
    Scene town = buildTown();
    Atlas one = packFaces(town, 1024, 2, 1);
    for (int threads : {2, 6, 15}) {
        Atlas many = packFaces(town, 1024, 2, threads);
        ASSERT_EQ(many.density, one.density) << threads << " threads";
        ASSERT_EQ(many.charts.size(), one.charts.size());
        for (size_t i = 0; i < one.charts.size(); ++i) {
            const Chart &a = one.charts[i], &b = many.charts[i];
            ASSERT_TRUE(a.rx == b.rx && a.ry == b.ry && a.rw == b.rw && a.rh == b.rh && a.x == b.x && a.y == b.y &&
                        a.w == b.w && a.h == b.h && a.du == b.du && a.dv == b.dv)
                << "chart " << i << ", " << threads << " threads";
        }
    }
}

TEST(Atlas, RefusesAnAtlasTooSmallForTheCharts) {
    Scene many;
    for (int i = 0; i < 5000; ++i) addTriangle(many, WallSlot, {0, 0, float(i)}, {1, 0, float(i)}, {0, 1, float(i)}, {0, 0, 1});
    EXPECT_THROW(packFaces(many, 64), std::runtime_error);
}
