// Lightmap charts on curved meshes written here: a sphere and a cylinder take far fewer charts than
// projection alone gives them, a ramp that winds over itself is split, and every chart keeps to the
// checks: no fold, no overlap, bounded stretch, even texel density, the same for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "base/weld.h"
#include "unwrap/charts.h"
#include "unwrap/rigid_map.h"

using namespace orsk::bake;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// A grid of quads over a parametric surface, each cut into two triangles wound clockwise as seen
// from the side `outward` points to.
std::vector<ChartInput> grid(int across, int along, const std::function<Vec3(float, float)>& at,
                             const std::function<Vec3(Vec3)>& outward) {
    std::vector<ChartInput> out;
    for (int i = 0; i < across; ++i)
        for (int j = 0; j < along; ++j) {
            const float s0 = static_cast<float>(i) / static_cast<float>(across), s1 = static_cast<float>(i + 1) / static_cast<float>(across);
            const float t0 = static_cast<float>(j) / static_cast<float>(along), t1 = static_cast<float>(j + 1) / static_cast<float>(along);
            const Vec3 a = at(s0, t0), b = at(s1, t0), c = at(s1, t1), d = at(s0, t1);
            for (ChartInput triangle : {ChartInput{{a, b, c}}, ChartInput{{a, c, d}}}) {
                Vec3* p = triangle.position;
                const Vec3 across3 = cross(p[2] - p[0], p[1] - p[0]);
                // Quads at a pole have two corners in one place (or nearly, as rounding puts
                // them): no triangle there, as the importer would drop it.
                const float longest = std::max({length(p[1] - p[0]), length(p[2] - p[1]), length(p[0] - p[2])});
                if (!(length(across3) > 1e-6f * longest * longest)) continue;
                if (dot(across3, outward((p[0] + p[1] + p[2]) * (1.0f / 3))) < 0) std::swap(p[1], p[2]);
                out.push_back(triangle);
            }
        }
    return out;
}

// The part of a sphere within `degrees` of its pole (the whole sphere at 180).
std::vector<ChartInput> cap(int slices, int stacks, float degrees = 180) {
    const float reach = degrees * Pi / 180;
    return grid(
        slices, stacks,
        [&](float s, float t) {
            const float phi = 2 * Pi * s, theta = reach * t;
            return Vec3{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)} * 10;
        },
        [](Vec3 p) { return p; });
}

std::vector<ChartInput> sphere(int slices, int stacks) { return cap(slices, stacks); }

// An open tube with a flat disc on each end, its rim shared with the tube's.
std::vector<ChartInput> cylinder(int segments, int rings) {
    const float radius = 4, height = 20;
    auto rim = [&](float s, float y) { return Vec3{radius * std::cos(2 * Pi * s), y, radius * std::sin(2 * Pi * s)}; };
    std::vector<ChartInput> out = grid(
        segments, rings, [&](float s, float t) { return rim(s, height * t); }, [](Vec3 p) { return Vec3{p.x, 0, p.z}; });
    for (float y : {0.0f, height}) {
        const std::vector<ChartInput> cap = grid(
            segments, 4, [&](float s, float t) { return rim(s, y) * t + Vec3{0, y * (1 - t), 0}; },
            [&](Vec3) { return Vec3{0, y > 0 ? 1.0f : -1.0f, 0}; });
        out.insert(out.end(), cap.begin(), cap.end());
    }
    return out;
}

// A ramp of three turns round a pole, rising slowly: every part faces nearly up, but seen from
// above (and flattened whole, by any map that keeps it conformal) it lies over itself.
std::vector<ChartInput> spiralRamp() {
    return grid(
        6, 240,
        [](float s, float t) {
            const float angle = 6 * Pi * t, radius = 2 + 4 * s;
            return Vec3{radius * std::cos(angle), 6 * t, radius * std::sin(angle)};
        },
        [](Vec3) { return Vec3{0, 1, 0}; });
}

bool overlapping(const std::array<Vec2, 3>& p, const std::array<Vec2, 3>& q) {
    auto shrunk = [](const std::array<Vec2, 3>& t) {
        const Vec2 centre = (t[0] + t[1] + t[2]) * (1.0f / 3);
        std::array<Vec2, 3> out;
        for (size_t k = 0; k < 3; ++k) out[k] = centre + (t[k] - centre) * 0.99f;
        return out;
    };
    const std::array<Vec2, 3> a = shrunk(p), b = shrunk(q);
    for (const auto* shape : {&a, &b})
        for (size_t k = 0; k < 3; ++k) {
            const Vec2 edge = (*shape)[(k + 1) % 3] - (*shape)[k];
            const Vec2 axis{-edge.y, edge.x};
            float aLo = 1e30f, aHi = -1e30f, bLo = 1e30f, bHi = -1e30f;
            for (size_t i = 0; i < 3; ++i) {
                aLo = std::min(aLo, dot(a[i], axis)), aHi = std::max(aHi, dot(a[i], axis));
                bLo = std::min(bLo, dot(b[i], axis)), bHi = std::max(bHi, dot(b[i], axis));
            }
            if (aHi <= bLo || bHi <= aLo) return false;
        }
    return true;
}

// Every check a chart must pass, measured from the triangles and their chart coordinates alone:
// wound as in 3D (not folded), inside its chart's extent, no two of a chart's triangles overlapping,
// directions stretched by at most MaxStretch against each other, area within MaxStretch of even
// density, and each chart as large as its triangles. The worst stretch is returned.
float checkCharts(const char* name, const std::vector<ChartInput>& triangles, const Charting& charting) {
    const float tolerance = 1e-3f;
    float worst = 1;
    std::vector<std::vector<size_t>> members(charting.charts.size());
    std::vector<double> area(charting.charts.size()), flatArea(charting.charts.size());
    for (size_t t = 0; t < triangles.size(); ++t) {
        const int chart = charting.chart[t];
        EXPECT_GE(chart, 0) << name;
        if (chart < 0) return worst;
        members[static_cast<size_t>(chart)].push_back(t);
        const SurfaceChart& extent = charting.charts[static_cast<size_t>(chart)];
        const auto& uv = charting.uv[t];
        for (Vec2 p : uv)
            EXPECT_TRUE(p.x >= extent.min.x - 1e-4f && p.x <= extent.max.x + 1e-4f && p.y >= extent.min.y - 1e-4f &&
                        p.y <= extent.max.y + 1e-4f)
                << name;
        const Vec3* p = triangles[t].position;
        const Vec3 e1 = p[1] - p[0], e2 = p[2] - p[0];
        const Vec2 f1 = uv[1] - uv[0], f2 = uv[2] - uv[0];
        const float flat = cross(f1, f2), solid = length(cross(e1, e2));
        EXPECT_LT(flat, 0) << name << ": triangle " << t << " folded";  // clockwise stays clockwise
        area[static_cast<size_t>(chart)] += solid;
        flatArea[static_cast<size_t>(chart)] -= flat;
        // Needles hold no texel's worth of area: they need only keep their winding.
        const float longestSide = std::max({length(e1), length(e2), length(p[2] - p[1])});
        if (!(solid > 1e-3f * longestSide * longestSide)) continue;
        const float areaRatio = -flat / solid;
        EXPECT_LE(areaRatio, MaxStretch + tolerance) << name;
        EXPECT_GE(areaRatio, 1 / MaxStretch - tolerance) << name;
        // Directions in the triangle's plane, written on its edges, and their lengths in the chart.
        const Vec3 x = normalize(e1), y = normalize(cross(cross(e1, e2), e1));
        const float det = dot(e1, x) * dot(e2, y) - dot(e2, x) * dot(e1, y);
        float longest = 0, shortest = 1e30f;
        for (int degree = 0; degree < 180; ++degree) {
            const float c = std::cos(static_cast<float>(degree) * Pi / 180), s = std::sin(static_cast<float>(degree) * Pi / 180);
            const float a = (c * dot(e2, y) - s * dot(e2, x)) / det, b = (s * dot(e1, x) - c * dot(e1, y)) / det;
            const float stretched = length(f1 * a + f2 * b);
            longest = std::max(longest, stretched), shortest = std::min(shortest, stretched);
        }
        EXPECT_LE(longest / shortest, MaxStretch + tolerance) << name << ": triangle " << t;
        worst = std::max({worst, longest / shortest, areaRatio, 1 / areaRatio});
    }
    for (size_t c = 0; c < members.size(); ++c) {
        EXPECT_FALSE(members[c].empty()) << name;
        EXPECT_NEAR(flatArea[c] / area[c], 1, 1e-3) << name << ": chart " << c << " not true to size";
        for (size_t i = 0; i < members[c].size(); ++i)
            for (size_t j = i + 1; j < members[c].size(); ++j)
                EXPECT_FALSE(overlapping(charting.uv[members[c][i]], charting.uv[members[c][j]]))
                    << name << ": triangles " << members[c][i] << " and " << members[c][j];
    }
    EXPECT_LE(charting.worstStretch, MaxStretch + tolerance) << name;
    EXPECT_GE(charting.worstStretch, worst - tolerance) << name;
    return worst;
}

TEST(Charts, CurvedSurfacesTakeFarFewerChartsThanProjectionAloneAndKeepEveryCheck) {
    struct Case {
        const char* name;
        std::vector<ChartInput> triangles;
        size_t mostCharts;   // with conformal maps
        float fewerByAtLeast;  // projection alone's count over that
    } cases[] = {{"sphere", sphere(64, 32), 20, 4}, {"cylinder", cylinder(48, 12), 6, 2}};
    for (const Case& c : cases) {
        const Charting conformal = buildCharts(c.triangles, 4);
        const Charting planar = buildCharts(c.triangles, 4, Flattening::PlanarOnly);
        checkCharts(c.name, c.triangles, conformal);
        checkCharts(c.name, c.triangles, planar);
        EXPECT_LE(conformal.charts.size(), c.mostCharts) << c.name;
        EXPECT_GE(static_cast<float>(planar.charts.size()), c.fewerByAtLeast * static_cast<float>(conformal.charts.size()))
            << c.name << ": " << planar.charts.size() << " planar charts, " << conformal.charts.size() << " conformal";
        EXPECT_GT(conformal.conformalCharts, 0) << c.name;
    }
}

TEST(Charts, ASurfaceThatFoldsWhenFlattenedWholeIsSplitUntilNothingOverlaps) {
    const std::vector<ChartInput> ramp = spiralRamp();
    const Charting charting = buildCharts(ramp, 4);
    EXPECT_GT(charting.splitCharts, 0);
    checkCharts("spiral ramp", ramp, charting);
    // Three turns need three charts at least, and splitting should not shred them.
    EXPECT_GE(charting.charts.size(), 3u);
    EXPECT_LE(charting.charts.size(), 12u);
}

// Surfaces a little past one turn round a pole, rising a hair, that lie over themselves seen from
// above. A strip widening outwards as it goes, made of long thin triangles across it: its rim
// crosses itself only far along long slanted sides, each over many grid cells. And a fan round one
// corner, whose triangles wind round it more than once.
TEST(Charts, SurfacesPastOneTurnAreSplitWhereTheyLieOverThemselves) {
    std::vector<ChartInput> strip, fan;
    const int steps = 2000;
    const float turn = 2 * Pi + 0.3f;
    auto at = [](float turned, float across) {
        const float angle = 0.5f + turned, radius = 1 + 0.08f * turned + across;
        return Vec3{radius * std::cos(angle), 0.02f * turned, radius * std::sin(angle)};
    };
    for (int k = 0; k < steps; ++k) {
        const float a = turn * static_cast<float>(k) / steps, b = turn * static_cast<float>(k + 1) / steps;
        strip.push_back({{at(a, 0), at(b, 0), at(b, 9)}});
        strip.push_back({{at(a, 0), at(b, 9), at(a, 9)}});
        fan.push_back({{{0, 0, 0}, at(b, 9) - Vec3{0, 0.02f * b, 0} * 0.5f, at(a, 9) - Vec3{0, 0.02f * a, 0} * 0.5f}});
    }
    for (const auto& [name, triangles] : {std::pair{"strip past one turn", strip}, std::pair{"fan past one turn", fan}}) {
        const Charting charting = buildCharts(triangles, 3);
        EXPECT_GE(charting.charts.size(), 2u) << name;
        checkCharts(name, triangles, charting);
    }
}

// Meshes that are not clean surfaces still get charts that keep every check.
TEST(Charts, UntidyMeshesStillKeepEveryCheck) {
    const std::vector<ChartInput> tube = cylinder(24, 4);
    std::vector<ChartInput> twice = tube;
    twice.insert(twice.end(), tube.begin(), tube.end());
    // Four fins on one edge, and a bent strip whose every other triangle is wound the other way.
    std::vector<ChartInput> fins, mixed;
    for (int k = 0; k < 4; ++k) {
        const float angle = static_cast<float>(k) * Pi / 2;
        fins.push_back({{{0, 0, 0}, {0, 1, 0}, {std::cos(angle), 0.5f, std::sin(angle)}}});
    }
    for (const ChartInput& triangle : grid(
             40, 4, [](float s, float t) { return Vec3{10 * s, 0.5f * std::sin(6 * s), 2 * t}; }, [](Vec3) { return Vec3{0, 1, 0}; }))
        mixed.push_back(mixed.size() % 2 ? ChartInput{{triangle.position[0], triangle.position[2], triangle.position[1]}} : triangle);
    // Flat fans round one corner, closed and with a slit (its two sides a hair apart), whose every
    // triangle meets every other at the middle.
    std::vector<ChartInput> fan, slit;
    for (int k = 0; k < 3000; ++k) {
        auto rim = [](float angle) { return Vec3{10 * std::cos(angle), 0, 10 * std::sin(angle)}; };
        const float a = 2 * Pi * static_cast<float>(k) / 3000, b = 2 * Pi * static_cast<float>((k + 1) % 3000) / 3000;
        fan.push_back({{{0, 0, 0}, rim(b), rim(a)}});
        slit.push_back({{{0, 0, 0}, rim(2 * Pi * static_cast<float>(k + 1) / 3000), rim(a)}});
    }
    // Needles beside ordinary triangles.
    std::vector<ChartInput> needles = sphere(16, 8);
    for (int k = 0; k < 8; ++k) {
        const float x = 20 + static_cast<float>(k);
        needles.push_back({{{x, 0, 0}, {x + 1, 1e-4f, 0}, {x + 2, 0, 0}}});
    }
    struct Case {
        const char* name;
        std::vector<ChartInput> triangles;
    } cases[] = {{"every triangle twice", twice}, {"fins", fins}, {"mixed winding", mixed}, {"needles", needles},
                   {"closed fan", fan}, {"fan with a slit", slit}, {"nothing", {}}};
    for (const Case& c : cases) {
        const Charting charting = buildCharts(c.triangles, 3);
        ASSERT_EQ(charting.chart.size(), c.triangles.size()) << c.name;
        checkCharts(c.name, c.triangles, charting);
    }
}

TEST(Charts, AreTheSameForAnyThreadCount) {
    std::vector<ChartInput> triangles = sphere(48, 24);
    const std::vector<ChartInput> ramp = spiralRamp(), tube = cylinder(32, 6);
    triangles.insert(triangles.end(), ramp.begin(), ramp.end());
    triangles.insert(triangles.end(), tube.begin(), tube.end());
    const Charting one = buildCharts(triangles, 1), many = buildCharts(triangles, 7);
    ASSERT_EQ(one.chart, many.chart);
    for (size_t t = 0; t < triangles.size(); ++t)
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(one.uv[t][k].x, many.uv[t][k].x);
            EXPECT_EQ(one.uv[t][k].y, many.uv[t][k].y);
        }
}

// Caps of a sphere past what the conformal map flattens within MaxStretch in one piece (its area
// grows from middle to rim) but not past what the rigid map does, which spreads the error over area
// and angle.
TEST(Charts, CapsTheConformalMapStretchesTooFarAreMadeRigidInFewerCharts) {
    struct Case {
        float degrees;
        size_t mostCharts;
    } cases[] = {{45, 1}, {60, 2}};
    for (const Case& c : cases) {
        const std::vector<ChartInput> triangles = cap(48, 12, c.degrees);
        const std::string name = "cap of " + std::to_string(static_cast<int>(c.degrees)) + " degrees";
        const Charting charting = buildCharts(triangles, 3);
        checkCharts(name.c_str(), triangles, charting);
        EXPECT_LE(charting.charts.size(), c.mostCharts) << name;
        EXPECT_GT(charting.rigidCharts, 0) << name;
    }
}

// Triangles sharing two edges with a neighbouring chart and fewer with their own: a rim's teeth.
size_t teeth(const std::vector<ChartInput>& triangles, const Charting& charting) {
    std::vector<uint32_t> first;
    const std::vector<uint32_t> corner = weldSamePlaces(triangles, first);
    std::vector<std::vector<uint32_t>> round(first.size());
    for (uint32_t t = 0; t < triangles.size(); ++t)
        for (size_t k = 0; k < 3; ++k) round[corner[3 * t + k]].push_back(t);
    size_t count = 0;
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        std::vector<int> across;  // the chart across each edge
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t a = corner[3 * t + k], b = corner[3 * t + (k + 1) % 3];
            for (uint32_t other : round[a])
                if (other != t && std::count(round[b].begin(), round[b].end(), other)) across.push_back(charting.chart[other]);
        }
        const auto own = std::count(across.begin(), across.end(), charting.chart[t]);
        for (int chart : across)
            if (chart != charting.chart[t] && std::count(across.begin(), across.end(), chart) >= std::max<long>(2, own + 1)) {
                ++count;
                break;
            }
    }
    return count;
}

// Where a chart's growth stops part way round a ring, its rim's teeth go to the neighbour.
TEST(Charts, RimsOfCurvedChartsKeepFewTeeth) {
    const std::vector<ChartInput> triangles = sphere(16, 8);
    const Charting charting = buildCharts(triangles, 3);
    checkCharts("coarse sphere", triangles, charting);
    EXPECT_LE(teeth(triangles, charting) * 30, triangles.size()) << teeth(triangles, charting) << " teeth";
}

}  // namespace

// A sheet folded along a line: a fold sharper than 40 degrees is a crease the light shows, so no chart
// crosses it; a gentler one is flattened with the rest of the sheet.
TEST(Charts, ChartsEndAtCreasesSharperThanFortyDegrees) {
    for (const float degrees : {30.0f, 50.0f}) {
        const float angle = degrees * Pi / 180;
        const std::vector<ChartInput> sheet = grid(
            8, 8,
            [&](float s, float t) {
                const float past = std::max(0.0f, s - 0.5f) * 10;
                return Vec3{std::min(s, 0.5f) * 10 + past * std::cos(angle), past * std::sin(angle), t * 10};
            },
            [](Vec3) { return Vec3{0, 1, 0}; });
        const Charting charting = buildCharts(sheet, 1);
        bool crossed = false;
        for (size_t i = 0; i < sheet.size(); ++i)
            for (size_t j = 0; j < sheet.size(); ++j) {
                const bool iFlat = sheet[i].position[0].y + sheet[i].position[1].y + sheet[i].position[2].y < 1e-4f;
                const bool jFlat = sheet[j].position[0].y + sheet[j].position[1].y + sheet[j].position[2].y < 1e-4f;
                crossed |= iFlat != jFlat && charting.chart[i] == charting.chart[j];
            }
        if (degrees > 40)
            EXPECT_FALSE(crossed) << degrees << " degrees: a chart runs over the crease";
        else
            EXPECT_EQ(charting.charts.size(), 1u) << degrees << " degrees: the gentle fold is split";
    }
}


// The same sheet folded sharper than a crease, with the shading normals a model would give it: none,
// hard (each triangle its own face's), or smooth (the corners on the fold the mean of both faces'),
// here and there with one fold corner hard. An edge of the fold is crossed only where both its
// corners are shaded smoothly and the fold is within 90 degrees; a fold smooth all along, being
// developable, flattens as one chart.
TEST(Charts, SharpFoldsAreCrossedOnlyWhereTheShadingIsSmoothAcrossThem) {
    enum class Shading { None, Hard, Smooth, SmoothButOneCorner };
    struct Case {
        float degrees;
        Shading shading;
        bool crossed;  // whether some chart should run over the fold
    } cases[] = {{50, Shading::None, false},   {50, Shading::Hard, false},   {50, Shading::Smooth, true},
                 {80, Shading::Smooth, true},  {100, Shading::Smooth, false}, {50, Shading::SmoothButOneCorner, true}};
    for (const Case& c : cases) {
        const float angle = c.degrees * Pi / 180;
        std::vector<ChartInput> sheet = grid(
            8, 8,
            [&](float s, float t) {
                const float past = std::max(0.0f, s - 0.5f) * 10;
                return Vec3{std::min(s, 0.5f) * 10 + past * std::cos(angle), past * std::sin(angle), t * 10};
            },
            [](Vec3) { return Vec3{0, 1, 0}; });
        const Vec3 flatSide{0, -1, 0}, foldedSide{std::sin(angle), -std::cos(angle), 0};  // as wound, clockwise
        auto onFold = [](Vec3 p) { return std::abs(p.x - 5) < 1e-4f && std::abs(p.y) < 1e-4f; };
        auto hardCorner = [&](Vec3 p) { return c.shading == Shading::SmoothButOneCorner && onFold(p) && std::abs(p.z - 5) < 1e-4f; };
        for (ChartInput& triangle : sheet) {
            const Vec3 face = normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]));
            for (size_t k = 0; k < 3; ++k) {
                const Vec3 p = triangle.position[k];
                const bool smooth = (c.shading == Shading::Smooth || c.shading == Shading::SmoothButOneCorner) && onFold(p) && !hardCorner(p);
                triangle.normal[k] = c.shading == Shading::None ? Vec3{} : smooth ? normalize(flatSide + foldedSide) : face;
            }
        }
        const std::string name = std::to_string(static_cast<int>(c.degrees)) + " degrees, shading " +
                                 std::to_string(static_cast<int>(c.shading));
        const Charting charting = buildCharts(sheet, 2);
        checkCharts(name.c_str(), sheet, charting);
        auto flat = [&](size_t t) { return sheet[t].position[0].y + sheet[t].position[1].y + sheet[t].position[2].y < 1e-4f; };
        bool crossed = false;
        for (size_t i = 0; i < sheet.size(); ++i)
            for (size_t j = 0; j < sheet.size(); ++j) {
                if (!flat(i) || flat(j) || charting.chart[i] != charting.chart[j]) continue;
                crossed = true;
                // Across the fold's edges at the hard corner, never.
                int shared = 0, sharedHard = 0;
                for (const Vec3& p : sheet[i].position)
                    for (const Vec3& q : sheet[j].position)
                        if (length(p - q) < 1e-4f) ++shared, sharedHard += hardCorner(p);
                EXPECT_FALSE(shared == 2 && sharedHard > 0) << name << ": triangles " << i << " and " << j << " share a chart over a hard edge";
            }
        EXPECT_EQ(crossed, c.crossed) << name;
        if (c.shading == Shading::Smooth && c.crossed) {
            EXPECT_EQ(charting.charts.size(), 1u) << name;
        }
    }
}
