// Atlas packing: charts stay apart, padded and at one density, for the town's faces and for surface charts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "light/region.h"
#include "town/town.h"
#include "unwrap/atlas.h"

using namespace orsk::bake;

namespace {

// One chart per face, as the town bakes.
Atlas packFaces(const Scene& scene, int size, int padding = 2, int threads = 1) {
    return packAtlas(townSurfaces(scene, triangulate(scene)), size, padding, threads);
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
        // Content sits inside its allocation with the padding all round.
        EXPECT_GE(c.x - c.rx, pad);
        EXPECT_GE(c.y - c.ry, pad);
        EXPECT_GE(c.rx + c.rw - (c.x + c.w), pad);
        EXPECT_GE(c.ry + c.rh - (c.y + c.h), pad);
    }
    // Boxes may nest in each other's hollows, but no texel is two charts' (content or padding).
    std::vector<int> owner(static_cast<size_t>(a.size) * static_cast<size_t>(a.size), -1);
    for (size_t i = 0; i < a.charts.size(); ++i) {
        const Chart& c = a.charts[i];
        for (int y = c.ry; y < c.ry + c.rh; ++y)
            for (int x = c.rx; x < c.rx + c.rw; ++x) {
                if (!c.owns(x, y)) continue;
                int& taken = owner[static_cast<size_t>(y) * static_cast<size_t>(a.size) + static_cast<size_t>(x)];
                ASSERT_EQ(taken, -1) << "texel " << x << "," << y << " is chart " << taken << "'s and chart " << i << "'s";
                taken = static_cast<int>(i);
            }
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
                // Inside the chart's content texels (at the atlas density, a corner lies anywhere
                // in its texel, not on a centre).
                Vec2 t = c.texel(p);
                ASSERT_GE(t.x, c.x - 1e-2f);
                ASSERT_LE(t.x, c.x + c.w + 1e-2f);
                ASSERT_GE(t.y, c.y - 1e-2f);
                ASSERT_LE(t.y, c.y + c.h + 1e-2f);
                ASSERT_TRUE(c.owns(static_cast<int>(t.x), static_cast<int>(t.y)));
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

// Packing surface charts at their outlines: awkward shapes, every chart's light kept apart.
namespace {

// A chart from triangles in its own coordinates; world positions are its coordinates at height 0.
void addChart(Surfaces& surfaces, const std::vector<std::array<Vec2, 3>>& triangles) {
    const int chart = static_cast<int>(surfaces.charts.size());
    SurfaceChart extent{{1e30f, 1e30f}, {-1e30f, -1e30f}, {}};
    for (const auto& t : triangles) {
        SurfaceTriangle triangle;
        for (int k = 0; k < 3; ++k) {
            triangle.chartUv[k] = t[static_cast<size_t>(k)];
            triangle.position[k] = {t[static_cast<size_t>(k)].x, 0, t[static_cast<size_t>(k)].y};
            triangle.normal[k] = {0, 1, 0};
            extent.min = {std::min(extent.min.x, t[static_cast<size_t>(k)].x), std::min(extent.min.y, t[static_cast<size_t>(k)].y)};
            extent.max = {std::max(extent.max.x, t[static_cast<size_t>(k)].x), std::max(extent.max.y, t[static_cast<size_t>(k)].y)};
        }
        triangle.chart = chart;
        surfaces.triangles.push_back(triangle);
    }
    surfaces.charts.push_back(extent);
}

// A ring of `sides` quads between radii inner and outer round (x, y): a chart whose hollow is most
// of its box.
std::vector<std::array<Vec2, 3>> ring(Vec2 middle, float inner, float outer, int sides) {
    std::vector<std::array<Vec2, 3>> out;
    for (int i = 0; i < sides; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(sides);
        const float b = 6.2831853f * static_cast<float>(i + 1) / static_cast<float>(sides);
        const Vec2 p0 = middle + Vec2{std::cos(a), std::sin(a)} * inner, p1 = middle + Vec2{std::cos(a), std::sin(a)} * outer;
        const Vec2 q0 = middle + Vec2{std::cos(b), std::sin(b)} * inner, q1 = middle + Vec2{std::cos(b), std::sin(b)} * outer;
        out.push_back({p0, p1, q1});
        out.push_back({p0, q1, q0});
    }
    return out;
}

// An L of two long thin arms, concave at the corner.
std::vector<std::array<Vec2, 3>> ell(float length, float width) {
    return {{Vec2{0, 0}, Vec2{length, 0}, Vec2{length, width}},
            {Vec2{0, 0}, Vec2{length, width}, Vec2{0, width}},
            {Vec2{0, width}, Vec2{width, width}, Vec2{width, length}},
            {Vec2{0, width}, Vec2{width, length}, Vec2{0, length}}};
}

std::array<Vec2, 3> tinyTriangle(float x, float y, float side) { return {Vec2{x, y}, Vec2{x + side, y}, Vec2{x, y + side}}; }

// A strip `length` long and `width` wide from (x, y), slanted at `degrees` in its chart's coords.
std::vector<std::array<Vec2, 3>> slantStrip(float x, float y, float length, float width, float degrees) {
    const float a = degrees * 3.14159265f / 180;
    const Vec2 along{std::cos(a) * length, std::sin(a) * length}, across{-std::sin(a) * width, std::cos(a) * width};
    const Vec2 p{x, y};
    return {{p, p + along, p + along + across}, {p, p + along + across, p + across}};
}

struct Case {
    const char* name;
    Surfaces surfaces;
    int size;
    float least = 0;  // the density the atlas reaches at least
};

std::vector<Case> awkwardCases() {
    std::vector<Case> cases;
    Surfaces one;
    addChart(one, ell(10, 1));
    cases.push_back({"one concave chart", one, 128});
    Surfaces rings;
    for (int i = 0; i < 6; ++i) addChart(rings, ring({0, 0}, 3.0f + static_cast<float>(i % 3), 4.0f + static_cast<float>(i % 3), 40));
    for (int i = 0; i < 40; ++i) addChart(rings, {tinyTriangle(0, 0, 0.5f + 0.05f * static_cast<float>(i))});
    // Every way of placing leaves a ring out past 9.5 texels per unit; placed first, it fits.
    cases.push_back({"rings and small charts", rings, 256, 10.2f});
    Surfaces crumbs;
    for (int i = 0; i < 3000; ++i) addChart(crumbs, {tinyTriangle(static_cast<float>(i), 0, 0.01f)});
    addChart(crumbs, ell(50, 20));
    cases.push_back({"thousands of one-texel charts", crumbs, 512});
    Surfaces slant;
    for (int i = 0; i < 12; ++i) addChart(slant, slantStrip(static_cast<float>(i), 0, 30, 2, 15.0f + 10.0f * static_cast<float>(i)));
    addChart(slant, ring({0, 0}, 6, 9, 24));
    cases.push_back({"slanted strips", slant, 256});
    // Whole boxes of every height and width place without testing their texels one by one, and
    // an L's two arms each rule out places: many sizes, so many windows of rows.
    Surfaces sizes;
    uint32_t seed = 12345;
    auto next = [&seed](float low, float high) {
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    for (int i = 0; i < 300; ++i) {
        const float w = next(0.3f, 14), h = next(0.3f, 14);
        addChart(sizes, {{Vec2{0, 0}, Vec2{w, 0}, Vec2{w, h}}, {Vec2{0, 0}, Vec2{w, h}, Vec2{0, h}}});
    }
    for (int i = 0; i < 20; ++i) addChart(sizes, ell(next(6, 30), next(1, 5)));
    cases.push_back({"boxes and Ls of many sizes", sizes, 256});
    // Large atlases first find the density on one half the size.
    cases.push_back({"boxes and Ls of many sizes, 2048", sizes, 2048});
    // Among over a thousand charts, small ones wider than the smallest boxes are drawn as they are.
    Surfaces thousand;
    addChart(thousand, {{Vec2{0, 0}, Vec2{20, 0}, Vec2{20, 20}}, {Vec2{0, 0}, Vec2{20, 20}, Vec2{0, 20}}});
    for (int i = 0; i < 1050; ++i) addChart(thousand, {tinyTriangle(0, 0, 0.1f), tinyTriangle(0.1f, 0.1f, -0.1f)});
    for (int i = 0; i < 100; ++i) addChart(thousand, {tinyTriangle(0, 0, 0.4f + 0.002f * static_cast<float>(i))});
    cases.push_back({"over a thousand charts, 2048", thousand, 2048});
    // A strip longer than the page is wide fits only along the diagonal of the half a right
    // triangle leaves free: at about the density the triangle alone would take, not the 123 / 12
    // that holds it level.
    Surfaces diagonal;
    addChart(diagonal, {{Vec2{0, 0}, Vec2{10, 0}, Vec2{0, 10}}});
    addChart(diagonal, slantStrip(0, 0, 12, 0.5f, 0));
    cases.push_back({"a strip along a triangle's long side", diagonal, 128, 11});
    Surfaces huge;
    addChart(huge, ring({0, 0}, 4000, 9000, 64));
    addChart(huge, {tinyTriangle(0, 0, 1)});
    cases.push_back({"a chart far larger than the page", huge, 128});
    return cases;
}

// For each texel, which chart owns it (-1: none); fails the test on a texel owned twice.
std::vector<int> owners(const Atlas& atlas, const char* name) {
    std::vector<int> owner(static_cast<size_t>(atlas.size) * static_cast<size_t>(atlas.size), -1);
    for (size_t c = 0; c < atlas.charts.size(); ++c) {
        const Chart& chart = atlas.charts[c];
        EXPECT_TRUE(chart.rx >= 0 && chart.ry >= 0 && chart.rx + chart.rw <= atlas.size && chart.ry + chart.rh <= atlas.size)
            << name << ": chart " << c << " leaves the page";
        for (int y = std::max(0, chart.ry); y < std::min(atlas.size, chart.ry + chart.rh); ++y)
            for (int x = std::max(0, chart.rx); x < std::min(atlas.size, chart.rx + chart.rw); ++x) {
                if (!chart.owns(x, y)) continue;
                int& slot = owner[static_cast<size_t>(y) * static_cast<size_t>(atlas.size) + static_cast<size_t>(x)];
                EXPECT_EQ(slot, -1) << name << ": texel " << x << "," << y << " is charts " << slot << " and " << c;
                slot = static_cast<int>(c);
            }
    }
    return owner;
}

}  // namespace

TEST(OutlineAtlas, AwkwardShapesPackWithoutOverlapAndEveryLitTexelKeepsItsPadding) {
    for (const Case& test : awkwardCases()) {
        const Atlas atlas = packAtlas(test.surfaces, test.size);
        ASSERT_EQ(atlas.charts.size(), test.surfaces.charts.size()) << test.name;
        ASSERT_GT(atlas.density, 0) << test.name;
        EXPECT_GE(atlas.density, test.least) << test.name;
        const std::vector<int> owner = owners(atlas, test.name);
        std::vector<std::vector<int>> byChart(atlas.charts.size());
        for (size_t i = 0; i < test.surfaces.triangles.size(); ++i)
            byChart[static_cast<size_t>(test.surfaces.triangles[i].chart)].push_back(static_cast<int>(i));
        size_t lit = 0;
        Footprint footprint;
        for (size_t c = 0; c < atlas.charts.size(); ++c) {
            const Chart& chart = atlas.charts[c];
            // The texels the light passes light for the chart, with the padding round each, are
            // all the chart's own: no other chart's light reaches them.
            const ChartCoverage coverage(test.surfaces, atlas, byChart[c], static_cast<int>(c));
            for (int y = chart.y; y < chart.y + chart.h; ++y)
                for (int x = chart.x; x < chart.x + chart.w; ++x) {
                    if (!coverage.footprint(x, y, footprint)) continue;
                    ++lit;
                    for (int dy = -atlas.padding; dy <= atlas.padding; ++dy)
                        for (int dx = -atlas.padding; dx <= atlas.padding; ++dx)
                            ASSERT_EQ(owner[static_cast<size_t>(y + dy) * static_cast<size_t>(atlas.size) + static_cast<size_t>(x + dx)],
                                      static_cast<int>(c))
                                << test.name << ": chart " << c << " lit at " << x << "," << y << ", padding at " << dx << "," << dy;
                }
        }
        EXPECT_GT(lit, 0u) << test.name;
        // Every corner lands inside its chart's content, and no triangle turns over.
        for (const SurfaceTriangle& triangle : test.surfaces.triangles) {
            const Chart& chart = atlas.charts[static_cast<size_t>(triangle.chart)];
            Vec2 t[3];
            for (int k = 0; k < 3; ++k) {
                t[k] = chart.texel(triangle.chartUv[k]);
                ASSERT_TRUE(t[k].x >= static_cast<float>(chart.x) && t[k].x <= static_cast<float>(chart.x + chart.w) &&
                            t[k].y >= static_cast<float>(chart.y) && t[k].y <= static_cast<float>(chart.y + chart.h))
                    << test.name << ": corner at " << t[k].x << "," << t[k].y;
            }
            const float own = cross(triangle.chartUv[1] - triangle.chartUv[0], triangle.chartUv[2] - triangle.chartUv[0]);
            EXPECT_GT(own * cross(t[1] - t[0], t[2] - t[0]), 0) << test.name << ": a triangle turned over";
            EXPECT_EQ(chart.du, atlas.density);
            EXPECT_EQ(chart.dv, atlas.density);
        }
    }
}

TEST(OutlineAtlas, SmallChartsFillTheHollowsOfLargeOnes) {
    Surfaces surfaces;
    addChart(surfaces, ring({0, 0}, 30, 32, 64));
    for (int i = 0; i < 200; ++i) addChart(surfaces, {tinyTriangle(0, 0, 1.5f)});
    const Atlas atlas = packAtlas(surfaces, 256);
    const Chart& big = atlas.charts[0];
    int inside = 0;
    for (size_t c = 1; c < atlas.charts.size(); ++c) {
        const Chart& small = atlas.charts[c];
        inside += small.rx >= big.rx && small.ry >= big.ry && small.rx + small.rw <= big.rx + big.rw && small.ry + small.rh <= big.ry + big.rh;
    }
    EXPECT_GT(inside, 100) << "small charts left outside the ring's hollow";
    // The ring's hollow holds texels enough that, packed by boxes, the ring alone would fill the page.
    EXPECT_GT(static_cast<float>(big.rw) * static_cast<float>(big.rh), 0.6f * 256 * 256);
}

TEST(OutlineAtlas, TheSearchedDensityIsNearlyTheLargestThatFits) {
    for (const Case& test : awkwardCases()) {
        const Atlas found = packAtlas(test.surfaces, test.size);
        // The found density fits when asked for, and a tenth more does not.
        EXPECT_NO_THROW(packAtlas(test.surfaces, test.size, 2, 1, found.density)) << test.name;
        EXPECT_THROW(packAtlas(test.surfaces, test.size, 2, 1, found.density * 1.1f), std::runtime_error) << test.name;
    }
}

TEST(OutlineAtlas, TheSearchLooksPastADensityThatDoesNotFit) {
    // The outlines round onto the texel grid differently at each density, so a denser one can pack
    // where a sparser one does not: this one packs at 1.2250 and 1.2284, at none between.
    const Case test = awkwardCases()[4];
    ASSERT_THROW(packAtlas(test.surfaces, test.size, 2, 1, 1.226f), std::runtime_error);
    EXPECT_GT(packAtlas(test.surfaces, test.size).density, 1.226f);
}

TEST(OutlineAtlas, SameAtlasOnAnyThreadCount) {
    const std::vector<Case> cases = awkwardCases();
    for (const Case& test : {cases[1], cases[5]}) {  // one searched at its size, one from half
        const Atlas one = packAtlas(test.surfaces, test.size, 2, 1);
        for (int threads : {2, 7, 15}) {
            const Atlas many = packAtlas(test.surfaces, test.size, 2, threads);
            ASSERT_EQ(many.density, one.density) << test.name << ", " << threads << " threads";
            for (size_t i = 0; i < one.charts.size(); ++i) {
                const Chart &a = one.charts[i], &b = many.charts[i];
                ASSERT_TRUE(a.rx == b.rx && a.ry == b.ry && a.turns == b.turns && a.mask == b.mask)
                    << test.name << ", chart " << i << ", " << threads;
            }
        }
    }
}

TEST(OutlineAtlas, EveryTurnKeepsWindingAndFindsItsTexelsAgain) {
    // Charts may be turned by any angle to stand upright and then by quarter turns: never
    // mirrored, and a texel's chart point maps back to that texel.
    const std::array<Vec2, 3> triangle{Vec2{1, 1}, Vec2{3, 1.5f}, Vec2{1.5f, 2.5f}};
    const float own = cross(triangle[1] - triangle[0], triangle[2] - triangle[0]);
    for (const auto& [cosine, sine] : {std::pair{1.0f, 0.0f}, std::pair{0.6f, -0.8f}})
        for (int turns = 0; turns < 4; ++turns) {
            Chart chart;
            chart.x = 10, chart.y = 20, chart.w = 9, chart.h = 9;
            chart.u0 = 0.75f, chart.v0 = -0.5f, chart.du = chart.dv = 4;
            chart.cosine = cosine, chart.sine = sine, chart.turns = turns;
            const Vec2 a = chart.texel(triangle[0]), b = chart.texel(triangle[1]), c = chart.texel(triangle[2]);
            EXPECT_GT(own * cross(b - a, c - a), 0) << turns << " turns, sine " << sine;
            EXPECT_NEAR(std::abs(cross(b - a, c - a)), std::abs(own) * 16, 1e-3f) << turns << " turns, sine " << sine;
            for (const auto& [tx, ty] : {std::pair{10, 20}, std::pair{13, 24}, std::pair{18, 21}}) {
                const Vec2 back = chart.texel(chart.local(tx, ty));
                EXPECT_NEAR(back.x, static_cast<float>(tx) + 0.5f, 1e-3f) << turns << " turns";
                EXPECT_NEAR(back.y, static_cast<float>(ty) + 0.5f, 1e-3f) << turns << " turns";
            }
        }
}

TEST(OutlineAtlas, ASlantedChartStandsUprightInTheAtlas) {
    Surfaces surfaces;
    addChart(surfaces, slantStrip(0, 0, 40, 2, 30));
    // Beside a square as long as itself: alone on the page it would lie along the diagonal, longer
    // than the page is wide.
    addChart(surfaces, slantStrip(0, 0, 40, 40, 0));
    const Atlas atlas = packAtlas(surfaces, 128);
    const Chart& chart = atlas.charts[0];
    const Vec2 extent = surfaces.charts[0].max - surfaces.charts[0].min;
    // Upright, its content is about 40 x 2 units; slanted its box would be about 35 x 22.
    EXPECT_LT(static_cast<float>(chart.w) * static_cast<float>(chart.h),
              0.25f * extent.x * extent.y * atlas.density * atlas.density);
    EXPECT_GT(static_cast<float>(std::max(chart.w, chart.h)), 38 * atlas.density);
}

TEST(OutlineAtlas, RefusesChartsThatCannotFitAndADensityTooHigh) {
    Surfaces many;
    for (int i = 0; i < 5000; ++i) addChart(many, {tinyTriangle(0, 0, 0.01f)});
    EXPECT_THROW(packAtlas(many, 64), std::runtime_error);
    Surfaces one;
    addChart(one, ell(10, 1));
    EXPECT_THROW(packAtlas(one, 64, 2, 1, 100), std::runtime_error);
}
