// The light model on surfaces built by hand: open ground against the analytic sun and sky, and the
// lights and emitters a model brings, each against its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "light/lighting.h"
#include "light/region.h"

using namespace orsk::bake;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// A flat square of side `side` at y = 0 facing up, one chart, one material.
Surfaces groundSquare(float side, SurfaceMaterial material = {}) {
    Surfaces surfaces;
    const float h = side / 2;
    const Vec3 corners[4] = {{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}};
    auto add = [&](int a, int b, int c) {
        SurfaceTriangle triangle;
        // Clockwise seen from above (from outside).
        const int order[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            triangle.position[k] = corners[order[k]];
            triangle.normal[k] = {0, 1, 0};
            triangle.chartUv[k] = {corners[order[k]].x, corners[order[k]].z};
        }
        surfaces.triangles.push_back(triangle);
    };
    add(0, 1, 2);
    add(0, 2, 3);
    surfaces.charts.push_back({{-h, -h}, {h, h}, {}});
    surfaces.materials.push_back(material);
    return surfaces;
}

struct Baked {
    Atlas atlas;
    Lightmap lightmap;
    // Irradiance at a point of the square's chart.
    Vec3 at(float x, float z) const {
        Vec2 texel = atlas.charts[0].texel({x, z});
        size_t i = 3 * (static_cast<size_t>(texel.y) * static_cast<size_t>(atlas.size) + static_cast<size_t>(texel.x));
        return {lightmap.irradiance[i], lightmap.irradiance[i + 1], lightmap.irradiance[i + 2]};
    }
};

Baked bake(const Surfaces& surfaces, const LightSettings& settings, int size = 64, float density = 0) {
    RayTracer tracer(surfaces);
    Baked baked;
    baked.atlas = packAtlas(surfaces, size, 2, 1, density);
    baked.lightmap = bakeLightmap(surfaces, tracer, baked.atlas, settings);
    return baked;
}

void expectNear(Vec3 actual, Vec3 expected, float relative, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, relative * expected.x + 1e-6f) << what;
    EXPECT_NEAR(actual.y, expected.y, relative * expected.y + 1e-6f) << what;
    EXPECT_NEAR(actual.z, expected.z, relative * expected.z + 1e-6f) << what;
}

LightSettings dark() {
    LightSettings settings;
    settings.sunIrradiance = {0, 0, 0};
    settings.skyIrradiance = {0, 0, 0};
    settings.threads = 2;
    return settings;
}

// A triangle on the plane y = 0 facing up, its chart coordinates its (x, z).
SurfaceTriangle groundTriangle(std::array<Vec2, 3> corners) {
    SurfaceTriangle triangle;
    for (int k = 0; k < 3; ++k) {
        triangle.position[k] = {corners[static_cast<size_t>(k)].x, 0, corners[static_cast<size_t>(k)].y};
        triangle.normal[k] = {0, 1, 0};
        triangle.chartUv[k] = corners[static_cast<size_t>(k)];
    }
    if (dot(outwardNormal(triangle), Vec3{0, 1, 0}) < 0) {
        std::swap(triangle.position[1], triangle.position[2]);
        std::swap(triangle.chartUv[1], triangle.chartUv[2]);
    }
    return triangle;
}

// A sphere of around x rings facets with smooth normals, each facet a chart of its own.
Surfaces lowPolygonSphere(Vec3 centre, float radius, int around, int rings) {
    auto onSphere = [&](int i, int j) {
        const float theta = Pi * static_cast<float>(j) / rings, phi = 2 * Pi * static_cast<float>(i) / around;
        return Vec3{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
    };
    Surfaces surfaces;
    surfaces.materials.push_back({});
    auto addTriangle = [&](Vec3 a, Vec3 b, Vec3 c) {
        SurfaceTriangle t;
        Vec3 n[3] = {a, b, c};
        if (dot(cross(n[2] - n[0], n[1] - n[0]), n[0] + n[1] + n[2]) < 0) std::swap(n[1], n[2]);
        const Vec3 across = normalize(n[1] - n[0]), up = normalize(cross(cross(across, n[2] - n[0]), across));
        for (int k = 0; k < 3; ++k) {
            t.position[k] = centre + n[k] * radius;
            t.normal[k] = n[k];
            t.chartUv[k] = {dot(n[k] - n[0], across) * radius, dot(n[k] - n[0], up) * radius};
        }
        t.chart = static_cast<int>(surfaces.charts.size());
        Vec2 low = t.chartUv[0], high = t.chartUv[0];
        for (const Vec2& uv : t.chartUv)
            low = {std::min(low.x, uv.x), std::min(low.y, uv.y)}, high = {std::max(high.x, uv.x), std::max(high.y, uv.y)};
        surfaces.charts.push_back({low, high, {}});
        surfaces.triangles.push_back(t);
    };
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < around; ++i) {
            const Vec3 a = onSphere(i, j), b = onSphere(i + 1, j), c = onSphere(i + 1, j + 1), d = onSphere(i, j + 1);
            if (j > 0) addTriangle(a, b, c);
            if (j + 1 < rings) addTriangle(a, c, d);
        }
    return surfaces;
}

}  // namespace

TEST(LightModel, OpenGroundGetsTheSunAndTheWholeSky) {
    // Nothing above the square, so every bounce count gives the same: the sun at its elevation
    // plus the sky's irradiance, and the sky's formula integrates to that irradiance.
    for (int bounces : {0, 2}) {
        for (float elevation : {35.0f, 70.0f}) {
            LightSettings settings;
            settings.sunElevation = elevation;
            settings.bounces = bounces;
            settings.threads = 2;
            Baked baked = bake(groundSquare(100), settings);
            const Vec3 expected = settings.sunIrradiance * std::sin(elevation * Pi / 180) + settings.skyIrradiance;
            expectNear(openGroundIrradiance(settings), expected, 1e-5f, "formula");
            for (Vec2 p : {Vec2{0, 0}, Vec2{30, -20}, Vec2{-45, 45}})
                expectNear(baked.at(p.x, p.y), expected, 0.01f,
                           "at " + std::to_string(p.x) + "," + std::to_string(p.y) + ", " + std::to_string(bounces) +
                               " bounces, elevation " + std::to_string(elevation));
        }
    }
}

TEST(LightModel, SkyRadianceIsContinuousAtTheHorizonOnlyFromAbove) {
    LightSettings settings;
    // Above: E_sky / (1.1 pi) (0.7 + 0.6 y); straight up 1.3 / 1.1 of the mean.
    expectNear(skyRadiance(settings, {0, 1, 0}), settings.skyIrradiance * (1.3f / (1.1f * Pi)), 1e-5f, "zenith");
    expectNear(skyRadiance(settings, {1, 0, 0}), settings.skyIrradiance * (0.7f / (1.1f * Pi)), 1e-5f, "horizon");
    // Below: open ground of the horizon albedo under the same sun and sky.
    expectNear(skyRadiance(settings, {0, -1, 0}), settings.horizonAlbedo * openGroundIrradiance(settings) * (1 / Pi),
               1e-5f, "below");
}

TEST(LightModel, SurfaceLightsFollowTheirFormulas) {
    // Each light alone over the dark square, against I cos / d^2 and the spot's cone at the
    // middle of the texel that holds the probe point.
    const float height = 10;
    SurfaceLight point;
    point.kind = LightKind::Point;
    point.position = {0, height, 0};
    point.intensity = {2, 2, 2};
    SurfaceLight spot = point;
    spot.kind = LightKind::Spot;
    spot.direction = {0, -1, 0};
    spot.innerCone = 0.3f;
    spot.outerCone = 0.6f;
    SurfaceLight sun;
    sun.kind = LightKind::Directional;
    sun.direction = normalize(Vec3{1, -1, 0});
    auto irradiance = [&](const SurfaceLight& light, Vec3 p) {
        if (light.kind == LightKind::Directional) return light.intensity.x * -light.direction.y;
        const Vec3 toLight = light.position - p;
        const float distance2 = dot(toLight, toLight), cosine = toLight.y / std::sqrt(distance2);
        float cone = 1;
        if (light.kind == LightKind::Spot) {
            const float angle = std::acos(cosine);
            const float t = std::clamp((std::cos(angle) - std::cos(light.outerCone)) /
                                           (std::cos(light.innerCone) - std::cos(light.outerCone)), 0.0f, 1.0f);
            cone = std::cos(angle) * t * t * (3 - 2 * t);
        }
        return light.intensity.x * cosine * cone / distance2;
    };
    struct Case {
        const char* name;
        SurfaceLight light;
        Vec2 at;
    };
    const Case cases[] = {
        {"point, below", point, {0, 0}},
        {"point, aside", point, {20, 0}},
        {"spot, inside the inner cone", spot, {1, 1}},
        {"spot, in the soft edge", spot, {height * std::tan(0.45f), 0}},
        {"spot, outside", spot, {20, 0}},
        {"directional", sun, {0, 0}},
    };
    for (const Case& c : cases) {
        Surfaces surfaces = groundSquare(60);
        surfaces.lights.push_back(c.light);
        Baked baked = bake(surfaces, dark(), 256);
        const Chart& chart = baked.atlas.charts[0];
        const Vec2 texel = chart.texel(c.at);
        const Vec2 middle = chart.local(static_cast<int>(texel.x), static_cast<int>(texel.y));
        const float expected = irradiance(c.light, {middle.x, 0, middle.y});
        // Samples spread over the texel: allow for the light's curvature across it.
        EXPECT_NEAR(baked.at(c.at.x, c.at.y).x, expected, 0.02f * expected + 1e-5f) << c.name;
    }
}

TEST(LightModel, EmissionLightsItsNeighboursAndShowsInItsOwnTexels) {
    // A glowing ceiling over the square: the floor below gets pi L times the part of its
    // hemisphere the ceiling fills, and the ceiling's own texels show pi L through the tone curve.
    Surfaces surfaces = groundSquare(200);
    SurfaceMaterial glow;
    glow.emission = {0.1f, 0.1f, 0.1f};
    glow.albedo = {0, 0, 0};
    surfaces.materials.push_back(glow);
    const size_t floorTriangles = surfaces.triangles.size();
    for (size_t i = 0; i < floorTriangles; ++i) {
        SurfaceTriangle triangle = surfaces.triangles[i];
        for (int k = 0; k < 3; ++k) {
            triangle.position[k].y = 5;
            triangle.normal[k] = {0, -1, 0};
        }
        std::swap(triangle.position[1], triangle.position[2]);  // clockwise seen from below
        std::swap(triangle.chartUv[1], triangle.chartUv[2]);
        triangle.chart = 1;
        triangle.material = 1;
        surfaces.triangles.push_back(triangle);
    }
    surfaces.charts.push_back(surfaces.charts[0]);
    LightSettings settings = dark();
    settings.bounces = 0;
    RayTracer tracer(surfaces);
    Atlas atlas = packAtlas(surfaces, 128);
    Lightmap lightmap = bakeLightmap(surfaces, tracer, atlas, settings);
    // The middle of the floor sees the 200-wide ceiling 5 above: nearly all of its hemisphere.
    const Vec2 floorTexel = atlas.charts[0].texel({0, 0});
    const size_t floorIndex = static_cast<size_t>(floorTexel.y) * 128 + static_cast<size_t>(floorTexel.x);
    EXPECT_NEAR(lightmap.irradiance[3 * floorIndex], 0.1f * Pi, 0.02f * 0.1f * Pi);
    const Vec2 ceilingTexel = atlas.charts[1].texel({0, 0});
    const size_t ceilingIndex = static_cast<size_t>(ceilingTexel.y) * 128 + static_cast<size_t>(ceilingTexel.x);
    EXPECT_NEAR(lightmap.rgb[3 * ceilingIndex] / 255.0f, toneCurve(0.1f * Pi), 1.0f / 255);
}

namespace {

// A rectangle p0 p1 p2 p3 (in order round it) facing `outward`, as two triangles of a chart of
// its own with `material`.
void addQuad(Surfaces& surfaces, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 outward, int material = 0) {
    Vec3 corners[4] = {p0, p1, p2, p3};
    // Clockwise seen from outside: the outward normal is cross(p2 - p0, p1 - p0).
    if (dot(cross(p2 - p0, p1 - p0), outward) < 0) std::swap(corners[1], corners[3]);
    const Vec3 across = normalize(corners[1] - corners[0]), up = normalize(corners[3] - corners[0]);
    auto uv = [&](Vec3 p) { return Vec2{dot(p - corners[0], across), dot(p - corners[0], up)}; };
    const int chart = static_cast<int>(surfaces.charts.size());
    constexpr int halves[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& order : halves) {
        SurfaceTriangle triangle;
        for (int k = 0; k < 3; ++k) {
            triangle.position[k] = corners[order[k]];
            triangle.normal[k] = outward;
            triangle.chartUv[k] = uv(corners[order[k]]);
        }
        triangle.chart = chart;
        triangle.material = material;
        surfaces.triangles.push_back(triangle);
    }
    surfaces.charts.push_back({uv(corners[0]), uv(corners[2]), {}});
}

// A closed box from `low` to `high`, each face facing out.
void addBox(Surfaces& surfaces, Vec3 low, Vec3 high, int material = 0) {
    const Vec3 a = low, b = high;
    addQuad(surfaces, {a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z}, {0, -1, 0}, material);
    addQuad(surfaces, {a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}, {0, 1, 0}, material);
    addQuad(surfaces, {a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}, {-1, 0, 0}, material);
    addQuad(surfaces, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}, {1, 0, 0}, material);
    addQuad(surfaces, {a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}, {0, 0, -1}, material);
    addQuad(surfaces, {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}, {0, 0, 1}, material);
}

// A closed box over a0..a1 along `across` and b0..b1 along `along` (unit directions in x, z), y0..y1
// high, each face facing out.
void addTurnedBox(Surfaces& surfaces, Vec2 across, Vec2 along, float a0, float a1, float b0, float b1, float y0, float y1) {
    auto at = [&](float a, float b, float y) {
        const Vec2 p = across * a + along * b;
        return Vec3{p.x, y, p.y};
    };
    const Vec3 out{across.x, 0, across.y}, side{along.x, 0, along.y};
    addQuad(surfaces, at(a0, b0, y0), at(a1, b0, y0), at(a1, b1, y0), at(a0, b1, y0), {0, -1, 0});
    addQuad(surfaces, at(a0, b0, y1), at(a1, b0, y1), at(a1, b1, y1), at(a0, b1, y1), {0, 1, 0});
    addQuad(surfaces, at(a0, b0, y0), at(a0, b1, y0), at(a0, b1, y1), at(a0, b0, y1), out * -1);
    addQuad(surfaces, at(a1, b0, y0), at(a1, b1, y0), at(a1, b1, y1), at(a1, b0, y1), out);
    addQuad(surfaces, at(a0, b0, y0), at(a1, b0, y0), at(a1, b0, y1), at(a0, b0, y1), side * -1);
    addQuad(surfaces, at(a0, b1, y0), at(a1, b1, y0), at(a1, b1, y1), at(a0, b1, y1), side);
}

// Irradiance at chart coordinates `local` of chart `chart`.
Vec3 irradianceAt(const Baked& baked, int chart, Vec2 local) {
    const Vec2 texel = baked.atlas.charts[static_cast<size_t>(chart)].texel(local);
    const size_t i = 3 * (static_cast<size_t>(texel.y) * static_cast<size_t>(baked.atlas.size) + static_cast<size_t>(texel.x));
    return {baked.lightmap.irradiance[i], baked.lightmap.irradiance[i + 1], baked.lightmap.irradiance[i + 2]};
}

// The chart coordinates of a world point on chart `chart`'s plane, from its first triangle's map.
Vec2 localOf(const Surfaces& surfaces, int chart, Vec3 world) {
    for (const SurfaceTriangle& t : surfaces.triangles) {
        if (t.chart != chart) continue;
        const Vec3 e1 = t.position[1] - t.position[0], e2 = t.position[2] - t.position[0], d = world - t.position[0];
        const float a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2), det = a * c - b * b;
        const float s = (c * dot(d, e1) - b * dot(d, e2)) / det, r = (a * dot(d, e2) - b * dot(d, e1)) / det;
        return t.chartUv[0] + (t.chartUv[1] - t.chartUv[0]) * s + (t.chartUv[2] - t.chartUv[0]) * r;
    }
    ADD_FAILURE() << "no chart " << chart;
    return {};
}

}  // namespace

TEST(LightModel, EachBounceAddsWhatTheLastOneReflects) {
    // A glowing ceiling (radiance L, albedo rc) 5 above a floor (albedo rf), both 200 wide, no sun,
    // no sky: each nearly fills the other's hemisphere. The floor gets pi L straight, and again
    // rc rf times as much for every two bounces; the ceiling first gets light after one bounce,
    // rf pi L, then rc rf times as much again for every two more.
    const float L = 0.1f, rf = 0.8f, rc = 0.6f;
    Surfaces surfaces = groundSquare(200, SurfaceMaterial{{rf, rf, rf}, {}, {1, 1, 1}});
    surfaces.materials.push_back({{rc, rc, rc}, {L, L, L}, {1, 1, 1}});
    addQuad(surfaces, {-100, 5, -100}, {100, 5, -100}, {100, 5, 100}, {-100, 5, 100}, {0, -1, 0}, 1);
    for (int bounces = 0; bounces <= 3; ++bounces) {
        LightSettings settings = dark();
        settings.bounces = bounces;
        settings.samples = 128;
        const Baked baked = bake(surfaces, settings, 128);
        float floor = 0, ceiling = 0;
        for (int k = 0; k <= bounces; ++k) {
            const float path = Pi * L * std::pow(rc * rf, static_cast<float>(k / 2));
            if (k % 2 == 0) floor += k == 0 ? path : 0;
            if (k % 2 == 0 && k > 0) floor += path;
            if (k % 2 == 1) ceiling += path * rf;
        }
        // Every view is about 0.998 of its hemisphere: a little under the series.
        EXPECT_NEAR(irradianceAt(baked, 0, {0, 0}).x, floor, 0.03f * floor) << bounces << " bounces, floor";
        EXPECT_NEAR(irradianceAt(baked, 1, {100, 100}).x, ceiling, 0.03f * ceiling + 1e-4f) << bounces << " bounces, ceiling";
    }
}

TEST(LightModel, FacesThatNoLightReachesStayDark) {
    // A closed box on open ground, its bottom on the ground or a hair above it (as an imported
    // model's ground lies 0.04 below it): nothing sees its bottom face nor the ground under it, and
    // the light's rays must not start past the other face and see the sky. Two boxes back to back:
    // their shared walls are covered by each other.
    const LightSettings settings = [] {
        LightSettings s;
        s.threads = 2;
        return s;
    }();
    const float open = openGroundIrradiance(settings).x;
    for (float gap : {0.0f, 0.04f}) {
        Surfaces surfaces = groundSquare(200);
        addBox(surfaces, {-10, gap, -10}, {10, 20 + gap, 10});
        addBox(surfaces, {10, gap, -10}, {30, 10 + gap, 10});
        const Baked baked = bake(surfaces, settings, 512);
        // Charts: the ground 0, the tall box's bottom 1, top 2, -x 3, +x 4, ..., the low box's -x 9.
        struct Probe {
            const char* what;
            int chart;
            Vec3 at;
        } probes[] = {
            {"ground under the box", 0, {0, 0, 0}},
            {"the box's bottom", 1, {0, gap, 0}},
            {"the tall box's wall on the low one", 4, {10, gap + 5, 0}},
            {"the low box's wall on the tall one", 9, {10, gap + 5, 0}},
        };
        for (const Probe& probe : probes)
            EXPECT_LT(irradianceAt(baked, probe.chart, localOf(surfaces, probe.chart, probe.at)).x, 0.01f * open)
                << probe.what << ", gap " << gap;
        // The tall box's wall above the low one's roof is in the open.
        EXPECT_GT(irradianceAt(baked, 4, localOf(surfaces, 4, {10, gap + 15, 0})).x, 0.1f * open) << "gap " << gap;
    }
    // A face just behind another (a plate thinner than the rays' offset, 0.004 here) does not
    // cover it: the plate's top is lit as open ground.
    Surfaces surfaces = groundSquare(200);
    addBox(surfaces, {-30, 10, -30}, {30, 10.003f, 30});
    const Baked baked = bake(surfaces, settings, 512);
    EXPECT_NEAR(irradianceAt(baked, 2, localOf(surfaces, 2, {0, 10.003f, 0})).x, open, 0.03f * open) << "the plate's top";
}

// Whether the segment from p along `way` (unit) for `reach` passes through the box low..high.
bool throughBox(Vec3 p, Vec3 way, float reach, Vec3 low, Vec3 high) {
    float near = 0, far = reach;
    const float from[3] = {p.x, p.y, p.z}, along[3] = {way.x, way.y, way.z};
    const float lo[3] = {low.x, low.y, low.z}, hi[3] = {high.x, high.y, high.z};
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(along[k]) < 1e-9f) {
            if (from[k] < lo[k] || from[k] > hi[k]) return false;
            continue;
        }
        float t0 = (lo[k] - from[k]) / along[k], t1 = (hi[k] - from[k]) / along[k];
        if (t0 > t1) std::swap(t0, t1);
        near = std::max(near, t0), far = std::min(far, t1);
    }
    return near < far;
}

TEST(LightModel, AShadowsEdgeIsAsTheTexelsSeeIt) {
    // A tall box casts a straight-edged shadow across the ground's texels: from a low sun whose
    // azimuth runs at 20 degrees to the texel grid, close to along the texels' rows (200) or their
    // columns (110), and from a point lamp beside it, whose shadow's edges fan out at every angle.
    // Nothing else lights the ground (no sky, no bounces, a sun almost a point): a texel gets the
    // light's mean over its sample square (half a texel wide round its middle), the parts in the
    // box's shadow taking none.
    struct Case {
        const char* what;
        float azimuth;  // of the sun, or of the lamp seen from the box
        bool lamp;
    } cases[] = {{"sun, edge near the rows", 200, false}, {"sun, edge near the columns", 110, false}, {"lamp", 200, true}};
    const Vec3 low{-2, 0, -2}, high{2, 40, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LightSettings settings = dark();
        settings.sunRadius = 1e-5f;
        settings.sunAzimuth = c.azimuth;
        settings.sunElevation = 30;
        settings.bounces = 0;
        Surfaces surfaces = groundSquare(60);
        addBox(surfaces, low, high);
        const Vec3 sun = sunDirection(settings.sunAzimuth, settings.sunElevation);
        SurfaceLight lamp;
        lamp.position = Vec3{sun.x, 0, sun.z} * 9 + Vec3{0, 6, 0};
        lamp.intensity = {60, 60, 60};
        if (c.lamp)
            surfaces.lights.push_back(lamp);
        else
            settings.sunIrradiance = {1, 1, 1};
        // The light at a ground point, unshadowed and through the box.
        auto light = [&](Vec2 p, bool shadowed) {
            const Vec3 at{p.x, 0, p.y};
            if (!c.lamp) return shadowed && throughBox(at, sun, 1e4f, low, high) ? 0.0f : sun.y;
            const Vec3 offset = lamp.position - at;
            const float distance = length(offset);
            if (shadowed && throughBox(at, offset * (1 / distance), distance, low, high)) return 0.0f;
            return lamp.intensity.x * offset.y / (distance * distance * distance);
        };
        const Baked baked = bake(surfaces, settings, 256);
        const Chart& chart = baked.atlas.charts[0];
        float error = 0, open = 0;
        int edgeTexels = 0;
        for (int ty = chart.y; ty < chart.y + chart.h; ++ty)
            for (int tx = chart.x; tx < chart.x + chart.w; ++tx) {
                // The light over the sample square, from a fine grid over it.
                float lit = 0, unshadowed = 0;
                int sunny = 0, points = 0;
                bool nearBox = false;
                for (int j = 0; j < 32; ++j)
                    for (int i = 0; i < 32; ++i) {
                        const Vec2 texel{static_cast<float>(tx) + 0.25f + 0.5f * (i + 0.5f) / 32,
                                         static_cast<float>(ty) + 0.25f + 0.5f * (j + 0.5f) / 32};
                        const Vec2 p{chart.u0 + (texel.x - 0.5f - static_cast<float>(chart.x)) / chart.du,
                                     chart.v0 + (texel.y - 0.5f - static_cast<float>(chart.y)) / chart.dv};
                        // The box's own foot is left out.
                        nearBox = nearBox || (std::fabs(p.x) < 3 && std::fabs(p.y) < 3);
                        ++points;
                        const float there = light(p, true);
                        sunny += there > 0;
                        lit += there, unshadowed += light(p, false);
                    }
                const float share = static_cast<float>(sunny) / static_cast<float>(points);
                if (nearBox || share <= 0.02f || share >= 0.98f) continue;
                const size_t i = 3 * (static_cast<size_t>(ty) * static_cast<size_t>(baked.atlas.size) + static_cast<size_t>(tx));
                error += std::fabs(baked.lightmap.irradiance[i] - lit / static_cast<float>(points));
                open += unshadowed / static_cast<float>(points);
                ++edgeTexels;
            }
        ASSERT_GT(edgeTexels, 50);
        // The sun: eight rays a texel, as many as the first pass takes, leave it at 7 %; 64 where the
        // first eight disagree, 2.9 %; 64 also beside a texel all the other way in its row, 2.4 % along
        // the rows (1.4 % along the columns, whose neighbours across the edge are in the row); and in
        // the rows above and below, 1.5 % both ways. The lamp: its first eight rays alone, 7.4 %; refined
        // as the sun is, 1.4 %.
        EXPECT_LT(error / open, 0.02f) << edgeTexels << " texels across the edge";
    }
}

TEST(LightModel, GroundUnderAPlateItsWallStandsOnTakesTheLightOfItsSquaresPartOutside) {
    // A floor plate 0.02 thick lying 0.02 over the ground, and a thin wall standing on its edge (a
    // house's slab and outer wall), at 20 degrees to the texel grid. A ground texel whose middle is under the
    // plate but whose sample square reaches out past it takes the sun on its part outside, as its
    // samples there see it: its middle is not on the wall's inner side, where a lift over the plate
    // would put it, with the outside beyond the wall. Sun alone, from the outside's side, so nothing
    // shades the ground outside.
    LightSettings settings = dark();
    settings.sunIrradiance = {1, 1, 1};
    settings.sunRadius = 1e-5f;
    settings.sunAzimuth = 200;
    settings.sunElevation = 60;
    settings.bounces = 0;
    const float turn = 20 * Pi / 180, edge = -10;
    const Vec2 across{std::cos(turn), std::sin(turn)}, along{-std::sin(turn), std::cos(turn)};
    Surfaces surfaces = groundSquare(60);
    addTurnedBox(surfaces, across, along, edge, 15, -25, 25, 0.02f, 0.04f);
    addTurnedBox(surfaces, across, along, edge, edge + 0.03f, -25, 25, 0.04f, 10);
    const Baked baked = bake(surfaces, settings, 512, 2);
    const Chart& chart = baked.atlas.charts[0];
    const Vec3 sun = sunDirection(settings.sunAzimuth, settings.sunElevation);
    // The sun reaches under the plate's edge through the gap, this far in.
    const float under = 0.02f * std::hypot(sun.x, sun.z) / sun.y;
    float ratio = 0;
    int texels = 0;
    for (int ty = chart.y; ty < chart.y + chart.h; ++ty)
        for (int tx = chart.x; tx < chart.x + chart.w; ++tx) {
            const Vec2 middle = chart.local(tx, ty), stepX = chart.local(tx + 1, ty) - middle, stepY = chart.local(tx, ty + 1) - middle;
            if (dot(middle, across) < edge + under || std::fabs(dot(middle, along)) > 22) continue;
            // The share of the sample square (half a texel wide) in the sun.
            int out = 0;
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j)
                    out += dot(middle + stepX * ((i + 0.5f) / 32 - 0.25f) + stepY * ((j + 0.5f) / 32 - 0.25f), across) < edge + under;
            const float outside = static_cast<float>(out) / 256;
            if (outside < 0.1f) continue;
            const size_t i = 3 * (static_cast<size_t>(ty) * static_cast<size_t>(baked.atlas.size) + static_cast<size_t>(tx));
            ratio += baked.lightmap.irradiance[i] / (outside * sun.y);
            ++texels;
        }
    ASSERT_GT(texels, 10);
    // Lifted over the plate, the middle saw its outside samples beyond the wall: 0.
    EXPECT_NEAR(ratio / static_cast<float>(texels), 1, 0.05f) << texels << " texels";
}

TEST(LightModel, APocketNarrowerThanATexelTakesNoLightFromOutsideIt) {
    // A closed tunnel standing on open ground under the sun and sky, 0.8 wide inside, a lid 0.1
    // thick on its walls, narrower than a ground texel (about 3 units) and at 30 degrees to the
    // texel grid (a closed window opening's sill, as in the IFC house). No light gets in: Cycles
    // sees the lid's underside black. Its gather rays land on the ground inside, whose texel there
    // has its middle outside in the sun (thin walls) or inside a wall (thick ones, whose samples
    // see both sides); that light is not the pocket's.
    LightSettings settings;
    settings.threads = 2;
    const float open = openGroundIrradiance(settings).x;
    const float turn = 30 * Pi / 180;
    const Vec2 across{std::cos(turn), std::sin(turn)}, along{-std::sin(turn), std::cos(turn)};
    for (float wall : {0.1f, 1.0f}) {
        Surfaces surfaces = groundSquare(200);
        const float out = 0.4f + wall;
        addTurnedBox(surfaces, across, along, -out, -0.4f, -20 - wall, 20 + wall, 0, 1.1f);
        addTurnedBox(surfaces, across, along, 0.4f, out, -20 - wall, 20 + wall, 0, 1.1f);
        addTurnedBox(surfaces, across, along, -0.4f, 0.4f, -20 - wall, -20, 0, 1.1f);
        addTurnedBox(surfaces, across, along, -0.4f, 0.4f, 20, 20 + wall, 0, 1.1f);
        const int lid = static_cast<int>(surfaces.charts.size());  // its underside, the box's first face
        addTurnedBox(surfaces, across, along, -0.4f, 0.4f, -20, 20, 1, 1.1f);
        const Baked baked = bake(surfaces, settings, 64);
        float sum = 0;
        int points = 0;
        for (float b = -18; b <= 18; b += 0.5f, ++points) {
            const Vec2 p = along * b;
            sum += irradianceAt(baked, lid, localOf(surfaces, lid, {p.x, 1, p.y})).x;
        }
        EXPECT_LT(sum / static_cast<float>(points), 0.003f * open) << "the lid's underside, walls " << wall << " thick";
        const Vec2 outside = across * 6;
        EXPECT_NEAR(baked.at(outside.x, outside.y).x, open, 0.1f * open) << "the ground beside it, walls " << wall << " thick";
    }
}

TEST(LightModel, ATexelOnTheRimOfItsChartSamplesItsOwnPart) {
    // A chart mapped one unit a texel, so texel (x, y) is the square [x, x + 1] x [y, y + 1]. Its
    // samples come from the half-texel square round its middle; a texel whose triangles miss that
    // middle square (a sliver, or the rim of a chart) takes them from the part of its whole square
    // that the triangles cover, not from nowhere (dilation would give it its neighbour's light).
    struct Case {
        const char* what;
        Vec2 a, b, c;         // the one triangle, in texels
        float area;           // of texel (1, 1)'s footprint, square texels
        float side;           // of the square it was clipped from
        Vec2 middle;          // of the footprint, in texels
    } cases[] = {
        {"a strip along the bottom of the texel", {0, 1.05f}, {4, 1.05f}, {4, 1.2f}, 0.5f * 0.15f * 0.75f, 1, {1.55556f, 1.07917f}},
        {"a corner", {1, 1}, {1.2f, 1}, {1, 1.2f}, 0.02f, 1, {3.2f / 3, 3.2f / 3}},
        {"across the middle", {0, 0}, {4, 0}, {0, 4}, 0.25f, 0.5f, {1.5f, 1.5f}},
        {"its middle on the triangle, most of its square off", {1.4f, 1.4f}, {4, 1.4f}, {1.4f, 4}, 0.35f * 0.35f, 0.5f, {1.5f, 1.5f}},
    };
    for (const Case& c : cases) {
        Surfaces surfaces;
        surfaces.triangles.push_back(groundTriangle({c.a, c.b, c.c}));
        surfaces.charts.push_back({{0, 0}, {4, 4}, {}});
        surfaces.materials.push_back({});
        Atlas atlas;
        atlas.size = 8;
        Chart chart;
        chart.x = 0, chart.y = 0, chart.w = 4, chart.h = 4;
        chart.u0 = 0.5f, chart.v0 = 0.5f;
        atlas.charts.push_back(chart);
        const ChartCoverage coverage(surfaces, atlas, {0}, 0);
        Footprint footprint;
        ASSERT_TRUE(coverage.footprint(1, 1, footprint)) << c.what;
        EXPECT_NEAR(footprint.area, c.area, 1e-4f) << c.what;
        EXPECT_EQ(footprint.side, c.side) << c.what;
        // Its middle: the texel's where the triangle covers that, else the middle of what it covers.
        const SurfacePoint middle = footprint.middle();
        EXPECT_NEAR(middle.position.x, c.middle.x, 1e-3f) << c.what;
        EXPECT_NEAR(middle.position.z, c.middle.y, 1e-3f) << c.what;
        // Every sample lies on the triangle and in the texel.
        for (int k = 0; k < 16; ++k) {
            const SurfacePoint point = footprint.sample((k % 4 + 0.5f) / 4, (k / 4 + 0.5f) / 4);
            EXPECT_TRUE(point.position.x >= 1 - 1e-4f && point.position.x <= 2 + 1e-4f && point.position.z >= 1 - 1e-4f &&
                        point.position.z <= 2 + 1e-4f)
                << c.what << ": sample " << k << " off the texel";
            const Vec2 p{point.position.x, point.position.z};
            auto side = [&](Vec2 u, Vec2 v) { return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x); };
            const float s1 = side(c.a, c.b), s2 = side(c.b, c.c), s3 = side(c.c, c.a);
            EXPECT_TRUE((s1 >= -1e-4f && s2 >= -1e-4f && s3 >= -1e-4f) || (s1 <= 1e-4f && s2 <= 1e-4f && s3 <= 1e-4f))
                << c.what << ": sample " << k << " off the triangle";
        }
    }
}

TEST(LightModel, ALowPolygonSphereIsLitByItsShadingNormalsUpToTheTerminator) {
    // A sphere of 12 x 6 facets with smooth normals in a low sun, nothing else: each point gets
    // the sun by its interpolated normal, E_sun cos, also on facets whose flat face already turns
    // away from the sun (their rays leave from the curved surface the normals describe, not from
    // inside the facet's neighbours). Without that, the shaded side steps down facet by facet.
    const Surfaces surfaces = lowPolygonSphere({0, 20, 0}, 10, 12, 6);
    LightSettings settings = dark();
    settings.sunIrradiance = {1, 1, 1};
    settings.sunAzimuth = 5;
    settings.sunElevation = 10;
    settings.bounces = 0;
    const Baked baked = bake(surfaces, settings, 512);
    const Vec3 sun = sunDirection(settings.sunAzimuth, settings.sunElevation);
    int terminatorFacets = 0;
    for (size_t i = 0; i < surfaces.triangles.size(); ++i) {
        const SurfaceTriangle& t = surfaces.triangles[i];
        // The point three quarters of the way from the middle to the corner that faces the sun most.
        int best = 0;
        for (int k = 1; k < 3; ++k)
            if (dot(t.normal[k], sun) > dot(t.normal[best], sun)) best = k;
        float weights[3] = {0.25f / 3, 0.25f / 3, 0.25f / 3};
        weights[best] += 0.75f;
        const Vec3 normal = normalize(t.normal[0] * weights[0] + t.normal[1] * weights[1] + t.normal[2] * weights[2]);
        const float cosine = dot(normal, sun);
        // The facets whose flat face is turned away while the normals there still see the sun.
        if (dot(outwardNormal(t), sun) > 0 || cosine < 0.1f) continue;
        ++terminatorFacets;
        const Vec2 local = t.chartUv[0] * weights[0] + t.chartUv[1] * weights[1] + t.chartUv[2] * weights[2];
        // The texel's samples spread over half a texel, where the cosine changes fast.
        EXPECT_NEAR(irradianceAt(baked, t.chart, local).x, cosine, 0.2f * cosine + 0.005f) << "facet " << i;
    }
    EXPECT_GT(terminatorFacets, 0);
}

TEST(LightModel, ASmoothPlatesUndersideTakesOnlyWhatTheGapOverTheGroundLetsIn) {
    // A plate facing down 0.1 over the ground, under the sky, no bounce: a ray from its middle
    // leaves through that gap only to meet the ground, unless it grazes past the ground's edge 25
    // further out, where the sky below the horizon (0.5 here) is. Its corners' normals lean out, as
    // a rounded solid's bottom does, and a grazing ray's origin lifted towards the curved surface
    // they describe came out below the ground, to see that sky: the middle took 2 % of it.
    LightSettings settings = dark();
    settings.skyIrradiance = {1, 1, 1};
    settings.bounces = 0;
    Surfaces surfaces = groundSquare(60);
    addQuad(surfaces, {-5, 0.1f, -5}, {5, 0.1f, -5}, {5, 0.1f, 5}, {-5, 0.1f, 5}, {0, -1, 0});
    for (size_t i = 2; i < 4; ++i)
        for (int k = 0; k < 3; ++k) {
            const Vec3 corner = surfaces.triangles[i].position[k];
            surfaces.triangles[i].normal[k] = normalize(Vec3{0.1f * corner.x, -1, 0.1f * corner.z});
        }
    const Baked baked = bake(surfaces, settings, 512, 4);
    float light = 0;
    for (float x = -3; x <= 3; x += 0.25f)
        for (float z = -3; z <= 3; z += 0.25f) light += irradianceAt(baked, 1, localOf(surfaces, 1, {x, 0.1f, z})).x / (25 * 25);
    EXPECT_LT(light, 0.001f);
}

TEST(LightModel, TheBorderTexelsOfACurvedSurfaceFarFromTheOriginAreNotCovered) {
    // Each facet of a sphere a chart of its own, far from the origin, so that a sample point on a
    // facet's edge is off it by rounding: the probe for a face lying on the point must not take
    // the neighbour across the edge for one. Under the sky alone every point of a lone sphere sees
    // some of it; a border texel read as covered came out black.
    const Surfaces surfaces = lowPolygonSphere({300, 20, -200}, 10, 24, 12);
    LightSettings settings = dark();
    settings.skyIrradiance = {1, 1, 1};
    settings.bounces = 0;
    const Baked baked = bake(surfaces, settings, 1024);
    int lit = 0, black = 0;
    for (size_t i = 0; i < baked.lightmap.lit.size(); ++i)
        if (baked.lightmap.lit[i]) ++lit, black += baked.lightmap.irradiance[3 * i] <= 0;
    EXPECT_GT(lit, 10000);
    EXPECT_EQ(black, 0) << "of " << lit << " lit texels";
}

TEST(Region, AFanOfThinTrianglesCoversEachTexelAsItsOutlineDoes) {
    // A closed fan of long thin triangles round the middle of a chart mapped one unit a texel: most
    // lie on a slant across many texels of their bounding box that they never reach. Each texel's
    // footprint must be the part of its sample square inside the fan's outline (a regular polygon),
    // measured here against the outline alone: a triangle left off a texel it reaches shows as area
    // missing. Once at the atlas's corner and once far into a large one, where texel coordinates
    // run to thousands and an area worked from them whole loses a quarter of a texel in float.
    const int size = 40, count = 500;
    const Vec2 middle{20.3f, 19.7f};
    const float radius = 17;
    std::vector<Vec2> outline;
    for (int k = 0; k < count; ++k) {
        const float angle = 2 * Pi * static_cast<float>(k) / count;
        outline.push_back(middle + Vec2{std::cos(angle), std::sin(angle)} * radius);
    }
    Surfaces surfaces;
    for (int k = 0; k < count; ++k) {
        surfaces.triangles.push_back(groundTriangle({middle, outline[static_cast<size_t>((k + 1) % count)], outline[static_cast<size_t>(k)]}));
    }
    surfaces.charts.push_back({{0, 0}, {static_cast<float>(size), static_cast<float>(size)}, {}});
    surfaces.materials.push_back({});
    std::vector<int> all(count);
    for (int k = 0; k < count; ++k) all[static_cast<size_t>(k)] = k;
    // A square's area inside the outline, by clipping it to each of the outline's sides.
    auto inside = [&](float x0, float y0, float side) {
        std::vector<Vec2> poly = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
        for (int k = 0; k < count && !poly.empty(); ++k) {
            const Vec2 a = outline[static_cast<size_t>(k)], b = outline[static_cast<size_t>((k + 1) % count)];
            std::vector<Vec2> kept;
            for (size_t i = 0; i < poly.size(); ++i) {
                const Vec2 p = poly[i], q = poly[(i + 1) % poly.size()];
                const float dp = cross(b - a, p - a), dq = cross(b - a, q - a);
                if (dp >= 0) kept.push_back(p);
                if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) kept.push_back(p + (q - p) * (dp / (dp - dq)));
            }
            poly = kept;
        }
        float twice = 0;
        for (size_t i = 0; i < poly.size(); ++i) twice += cross(poly[i], poly[(i + 1) % poly.size()]);
        return std::fabs(twice) / 2;
    };
    for (const int at : {0, 3000}) {
        Atlas atlas;
        atlas.size = at + 64;
        Chart chart;
        chart.x = at, chart.y = at, chart.w = size, chart.h = size;
        chart.u0 = 0.5f, chart.v0 = 0.5f;
        atlas.charts.push_back(chart);
        const ChartCoverage coverage(surfaces, atlas, all, 0);
        Footprint footprint;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const float half = inside(static_cast<float>(x) + 0.25f, static_cast<float>(y) + 0.25f, 0.5f);
                const float full = inside(static_cast<float>(x), static_cast<float>(y), 1);
                const bool covered = coverage.footprint(at + x, at + y, footprint);
                if (inside(static_cast<float>(x) - 0.01f, static_cast<float>(y) - 0.01f, 1.02f) == 0) {
                    EXPECT_FALSE(covered) << "texel " << x << ", " << y << " at " << at;
                    continue;
                }
                // Texels the outline only grazes could go either way.
                if ((half > 0 && half < 1e-3f) || full < 1e-3f) continue;
                ASSERT_TRUE(covered) << "texel " << x << ", " << y << " at " << at;
                EXPECT_EQ(footprint.side, half > 0 ? 0.5f : 1.0f) << "texel " << x << ", " << y << " at " << at;
                // Rounding over hundreds of slivers, clipped at coordinates in the thousands far out.
                EXPECT_NEAR(footprint.area, half > 0 ? half : full, at > 0 ? 4e-3f : 1e-3f) << "texel " << x << ", " << y << " at " << at;
            }
    }
}

TEST(Region, SamplesOfAThinTriangleFarOutInTheAtlasLieOnItsPlane) {
    // A strip 85 long and 1.1 wide on a slope (a roof's verge, whose underside lies a few thousandths
    // above the roof's own underside), mapped at one unit a texel: its texels' sample points must
    // lie on its plane wherever its chart sits in the atlas. Mapped from the atlas's origin, a point
    // far out came off the plane by millimetres and more, past a face that close: the verge's
    // texels took daylight that the roof's underside keeps from them.
    const Vec3 origin{125.1f, 52.1f, -73.3f}, along{0, 0.5f, 0.8660254f}, across{-1, 0, 0};
    const Vec2 chartCorner[3] = {{0, 0}, {84.7f, 0}, {84.7f, 1.1f}};
    SurfaceTriangle triangle;
    for (int k = 0; k < 3; ++k) {
        triangle.position[k] = origin + along * chartCorner[k].x + across * chartCorner[k].y;
        triangle.chartUv[k] = chartCorner[k];
    }
    const Vec3 normal = outwardNormal(triangle);
    for (int k = 0; k < 3; ++k) triangle.normal[k] = normal;
    Surfaces surfaces;
    surfaces.triangles.push_back(triangle);
    surfaces.charts.push_back({{0, 0}, {84.7f, 1.1f}, {}});
    surfaces.materials.push_back({});
    for (const int at : {0, 500, 3000}) {
        Atlas atlas;
        atlas.size = at + 128;
        Chart chart;
        chart.x = at, chart.y = at, chart.w = 90, chart.h = 4;
        chart.u0 = -1.3f, chart.v0 = -1.45f;
        atlas.charts.push_back(chart);
        const ChartCoverage coverage(surfaces, atlas, {0}, 0);
        Footprint footprint;
        float worst = 0;
        int texels = 0;
        for (int y = 0; y < chart.h; ++y)
            for (int x = 0; x < chart.w; ++x) {
                if (!coverage.footprint(at + x, at + y, footprint)) continue;
                ++texels;
                for (float u : {0.1f, 0.5f, 0.9f})
                    for (float v : {0.1f, 0.5f, 0.9f})
                        worst = std::max(worst, std::fabs(dot(footprint.sample(u, v).position - origin, normal)));
            }
        EXPECT_GT(texels, 80) << "at " << at;
        EXPECT_LT(worst, 2e-4f) << "at " << at;
    }
}

namespace {

// An atlas of one chart at its corner, `side` texels square, whose chart point p is texel point p.
Atlas oneChartAtlas(int side) {
    Atlas atlas;
    atlas.size = side;
    Chart chart;
    chart.w = side, chart.h = side;
    chart.u0 = 0.5f, chart.v0 = 0.5f;
    atlas.charts.push_back(chart);
    return atlas;
}

}  // namespace

TEST(Region, AMiddleOnTheEdgeBetweenTwoTrianglesGoesTheSameWayInEitherOrder) {
    // A quad a quarter of a texel wide and several long (the underside of a thin bar, mapped
    // across a texel's middle), split along the diagonal that runs through a texel's middle. Which
    // of the two halves that texel takes its light from must not hang on the order the chart
    // lists them: where a pane crosses the bar the halves' light differs, and the texel went to
    // whichever came first, lit where the reference had it black.
    // Texel (1, 2), its middle (1.5, 2.5) on the diagonal from a to c.
    const Vec2 a{1.375f, 1.5f}, b{1.625f, 1.5f}, c{1.625f, 3.5f}, d{1.375f, 3.5f};
    int chosen[2] = {-1, -1};
    for (int order = 0; order < 2; ++order) {
        Surfaces surfaces;
        const SurfaceTriangle halves[2] = {groundTriangle({a, b, c}), groundTriangle({a, c, d})};
        surfaces.triangles.push_back(halves[order]);
        surfaces.triangles.push_back(halves[1 - order]);
        surfaces.charts.push_back({{0, 0}, {4, 4}, {}});
        surfaces.materials.push_back({});
        const Atlas atlas = oneChartAtlas(4);
        const ChartCoverage coverage(surfaces, atlas, {0, 1}, 0);
        Footprint footprint;
        ASSERT_TRUE(coverage.footprint(1, 2, footprint));
        ASSERT_EQ(footprint.pieces.size(), 2u);
        const int triangle = footprint.middleTriangle();
        ASSERT_GE(triangle, 0);
        // Which half, by where it lies: one of them has b for a corner.
        const SurfaceTriangle& half = surfaces.triangles[static_cast<size_t>(triangle)];
        chosen[order] = std::any_of(half.chartUv, half.chartUv + 3, [&](Vec2 p) { return p.x == b.x && p.y == b.y; });
    }
    EXPECT_EQ(chosen[0], chosen[1]);
}

TEST(Region, ABorderTexelsSamplesFoldBackIntoItsTriangle) {
    // A texel whose middle lies a little inside its triangle's edge: the reference's bake spreads
    // its samples over the square round the middle and folds those past the edge back across it,
    // so they lie twice as thick along the edge. Spread evenly over the part of the square on the
    // triangle instead, they sat deeper in on average, and where light falls off towards an edge
    // (a reveal's inner corner, a strip's far side) the texel came out darker than the reference.
    // The mean depth of the samples below the edge, for a square of side s whose middle is d in:
    // the mean of |t| for t even over [d - s/2, d + s/2].
    const float side = Footprint::SampleSpread;
    auto folded = [&](float d) {
        const float lo = d - side / 2, hi = d + side / 2;
        return (lo * lo + hi * hi) / 2 / side;
    };
    struct Case {
        const char* edge;
        bool alongX;  // the texel lies along the triangle's bottom edge (else its left one)
        float depth;
    };
    const Case cases[] = {{"bottom", true, 0.1f}, {"bottom", true, 0.2f}, {"left", false, 0.1f}, {"left", false, 0.2f}};
    for (const Case& test : cases) {
        // Texel (28, 8) or (8, 28), its middle at 8.5 across the edge, on a right triangle 40
        // texels a side whose corner is `depth` short of that.
        const float edge = 8.5f - test.depth;
        Surfaces surfaces;
        surfaces.triangles.push_back(groundTriangle({Vec2{edge, edge}, Vec2{edge + 40, edge}, Vec2{edge, edge + 40}}));
        surfaces.charts.push_back({{0, 0}, {64, 64}, {}});
        surfaces.materials.push_back({});
        const Atlas atlas = oneChartAtlas(64);
        const ChartCoverage coverage(surfaces, atlas, {0}, 0);
        const Vec2 middle = test.alongX ? Vec2{28.5f, 8.5f} : Vec2{8.5f, 28.5f};
        Footprint footprint;
        ASSERT_TRUE(coverage.footprint(static_cast<int>(middle.x), static_cast<int>(middle.y), footprint)) << test.edge;
        ASSERT_TRUE(footprint.foldIntoTriangle()) << test.edge;
        const int grid = 64;
        double sum = 0;
        for (int i = 0; i < grid; ++i)
            for (int j = 0; j < grid; ++j) {
                const SurfacePoint point = footprint.sample((i + 0.5f) / grid, (j + 0.5f) / grid);
                // Ground triangles lie at (x, 0, y) for atlas point (x, y).
                const float depth = (test.alongX ? point.position.z : point.position.x) - edge;
                ASSERT_GE(depth, -1e-4f) << test.edge << ", depth " << test.depth;
                sum += depth;
            }
        EXPECT_NEAR(sum / (grid * grid), folded(test.depth), 2e-3) << test.edge << ", depth " << test.depth;
    }
}

TEST(Region, AFoldedSampleStaysInItsTexelsSquare) {
    // A sliver 40 texels long and 1.2 wide at its base, its texel (20, 8) a fifth of a texel in from
    // the long bottom edge. Folded back across that edge, a sample slides along the sliver, 80
    // times as far as it went past the edge (up to 3 texels here): Cycles takes light from there,
    // and in the IFC house's closed attic such points brought a trace of light. Every sample must
    // lie on the sliver and in the texel's own square.
    Surfaces surfaces;
    surfaces.triangles.push_back(groundTriangle({Vec2{0, 8.3f}, Vec2{40, 8.3f}, Vec2{0, 9.5f}}));
    surfaces.charts.push_back({{0, 0}, {64, 64}, {}});
    surfaces.materials.push_back({});
    const Atlas atlas = oneChartAtlas(64);
    const ChartCoverage coverage(surfaces, atlas, {0}, 0);
    Footprint footprint;
    ASSERT_TRUE(coverage.footprint(20, 8, footprint));
    ASSERT_TRUE(footprint.foldIntoTriangle());
    const int grid = 32;
    for (int i = 0; i < grid; ++i)
        for (int j = 0; j < grid; ++j) {
            const Vec3 p = footprint.sample((i + 0.5f) / grid, (j + 0.5f) / grid).position;
            EXPECT_GE(p.z, 8.3f - 1e-4f);
            EXPECT_TRUE(p.x >= 20 && p.x <= 21 && p.z >= 8 && p.z <= 9) << p.x << ", " << p.z;
        }
}

TEST(LightModel, SunlightABounceBringsIsTheSunAtTheHitItself) {
    // Ground 2,000 wide whose texels are tens of units across; the sun overhead, no sky, one
    // bounce. A plate 0.2 above the ground faces down at the ground in its own shadow: what it
    // sees reflects almost nothing, though the ground's texel there is mostly sunlit round the
    // shadow. A plate 50 above sees sunlit ground over nearly all its hemisphere: rho E_sun, less
    // its own shadow (about 1.3 % of that hemisphere, cosine-weighted) and the ground past the
    // edge (0.25 %).
    LightSettings settings = dark();
    settings.sunIrradiance = {1, 1, 1};
    settings.sunElevation = 90;
    settings.bounces = 1;
    settings.samples = 256;
    const float rho = SurfaceMaterial{}.albedo.x;
    Surfaces surfaces = groundSquare(2000);
    addQuad(surfaces, {300, 0.2f, 300}, {310, 0.2f, 300}, {310, 0.2f, 310}, {300, 0.2f, 310}, {0, -1, 0});
    addQuad(surfaces, {-5, 50, -5}, {5, 50, -5}, {5, 50, 5}, {-5, 50, 5}, {0, -1, 0});
    const Baked baked = bake(surfaces, settings, 32);
    EXPECT_LT(irradianceAt(baked, 1, localOf(surfaces, 1, {305, 0.2f, 305})).x, 0.05f * rho) << "the low plate";
    EXPECT_NEAR(irradianceAt(baked, 2, localOf(surfaces, 2, {0, 50, 0})).x, rho * (1 - 0.013f - 0.0025f), 0.03f * rho)
        << "the high plate";
}

namespace {

// Open ground 200 across, a square 40 across facing up at height 5 over its middle (chart 1), and
// a second one of another chart facing up (chart 2), its edge x = -20 at height `left` and its edge
// x = 20 at `right`.
Surfaces twoSquaresFacingUp(float left, float right) {
    Surfaces surfaces = groundSquare(200);
    addQuad(surfaces, {-20, 5, -20}, {20, 5, -20}, {20, 5, 20}, {-20, 5, 20}, {0, 1, 0});
    addQuad(surfaces, {-20, left, -20}, {20, right, -20}, {20, right, 20}, {-20, left, 20}, {0, 1, 0});
    return surfaces;
}

}  // namespace

TEST(LightModel, ACopyJustInFrontOfAFaceCoversIt) {
    // Two squares facing up, one 0.002 above the other (a coincident copy from another solid, closer
    // than the rays' offset): the rays of the one below would start past the one above and see
    // the sky. Its samples meet the copy's back first, as Cycles' rays do: no light. The copy above
    // is lit as open ground.
    LightSettings settings;
    settings.threads = 2;
    const float open = openGroundIrradiance(settings).x;
    const Surfaces surfaces = twoSquaresFacingUp(5.002f, 5.002f);
    const Baked baked = bake(surfaces, settings, 256);
    EXPECT_LT(irradianceAt(baked, 1, localOf(surfaces, 1, {0, 5, 0})).x, 0.01f * open) << "the face below";
    EXPECT_NEAR(irradianceAt(baked, 2, localOf(surfaces, 2, {0, 5.002f, 0})).x, open, 0.03f * open) << "the copy above";
}

TEST(LightModel, AFaceTiltingBehindFromASharedEdgeLeavesItLit) {
    // A square facing up, and one of another solid meeting it along its edge x = -20 and tilting
    // behind it, 4 * 10^-6 lower per unit (a board under a roof's gable): the rays of the one in
    // front leave it and meet nothing, as Cycles' do, so it is open ground up to that edge; the one
    // behind meets the front's back and is black. Its nearness (0.2 % of the offset 2 units in) once
    // counted as a face lying on the front one, within five units of the edge.
    LightSettings settings;
    settings.threads = 2;
    const float open = openGroundIrradiance(settings).x;
    const Surfaces surfaces = twoSquaresFacingUp(5, 5 - 40 * 4e-6f);
    const Baked baked = bake(surfaces, settings, 256);
    for (float in : {2.5f, 3.5f, 4.5f, 30.0f})
        EXPECT_NEAR(irradianceAt(baked, 1, localOf(surfaces, 1, {-20 + in, 5, 0})).x, open, 0.03f * open)
            << "the face in front, " << in << " from the shared edge";
    EXPECT_LT(irradianceAt(baked, 2, localOf(surfaces, 2, {10, 5, 0})).x, 0.01f * open) << "the face behind";
}

TEST(LightModel, ATexelTakesItsSamplesFromTheTriangleUnderItsMiddle) {
    // Open ground 200 x 150 as two triangles of one chart, split along its diagonal z = 0.75 x
    // (across the texel grid); a face lying on the half z > 0.75 x (facing down) covers it, so
    // light changes at once along the split. Cycles keeps a texel's samples on the triangle under
    // its middle: a texel whose middle is on the open half is open ground, one whose middle is on
    // the covered half is dark, however near the split.
    LightSettings settings;
    settings.threads = 2;
    const float open = openGroundIrradiance(settings).x;
    Surfaces surfaces = groundSquare(200);
    for (SurfaceTriangle& triangle : surfaces.triangles)
        for (int k = 0; k < 3; ++k) triangle.position[k].z *= 0.75f, triangle.chartUv[k].y *= 0.75f;
    surfaces.charts[0] = {{-100, -75}, {100, 75}, {}};
    SurfaceTriangle cover = surfaces.triangles[1];
    std::swap(cover.position[1], cover.position[2]);
    std::swap(cover.chartUv[1], cover.chartUv[2]);
    for (Vec3& normal : cover.normal) normal = {0, -1, 0};
    cover.chart = 1;
    surfaces.triangles.push_back(cover);
    surfaces.charts.push_back(surfaces.charts[0]);
    const Baked baked = bake(surfaces, settings, 128);
    const Chart& chart = baked.atlas.charts[0];
    int near = 0;
    for (int y = chart.y; y < chart.y + chart.h; ++y)
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const Vec2 middle = chart.local(x, y);
            // Across the split, in texels; the corners of the square stay clear of the chart's rim.
            const float across = (0.75f * middle.x - middle.y) / 1.25f * chart.du;
            if (std::fabs(across) > 0.3f || std::fabs(across) < 1e-3f || std::fabs(middle.x) > 95 || std::fabs(middle.y) > 70)
                continue;
            ++near;
            const float e = baked.lightmap.irradiance[3 * (static_cast<size_t>(y) * static_cast<size_t>(baked.atlas.size) +
                                                           static_cast<size_t>(x))];
            if (across > 0) EXPECT_NEAR(e, open, 0.05f * open) << "open side, texel " << x << ", " << y;
            else EXPECT_LT(e, 0.01f * open) << "covered side, texel " << x << ", " << y;
        }
    EXPECT_GT(near, 20);
}

TEST(LightModel, ACoveredTexelTakesNoLightFromItsOpenNeighbours) {
    // Open ground with a face lying on it (facing down) whose edge runs across the texel grid at
    // an angle: nothing stands between the texels either side, so the smoothing of the light they
    // gather spans the edge. A texel whose whole sample square is under the face stays dark; one
    // whose whole square is out in the open is open ground.
    LightSettings settings;
    settings.threads = 2;
    const float open = openGroundIrradiance(settings).x;
    Surfaces surfaces = groundSquare(200);
    // The part x < 0.85 z - 15 of the ground, clockwise seen from below.
    SurfaceTriangle cover;
    const Vec3 corners[3] = {{-100, 0, -100}, {-100, 0, 100}, {70, 0, 100}};
    for (int k = 0; k < 3; ++k) {
        cover.position[k] = corners[k];
        cover.normal[k] = {0, -1, 0};
        cover.chartUv[k] = {corners[k].x, corners[k].z};
    }
    if (dot(outwardNormal(cover), Vec3{0, -1, 0}) < 0) {
        std::swap(cover.position[1], cover.position[2]);
        std::swap(cover.chartUv[1], cover.chartUv[2]);
    }
    cover.chart = 1;
    surfaces.triangles.push_back(cover);
    surfaces.charts.push_back({{-100, -100}, {70, 100}, {}});
    const Baked baked = bake(surfaces, settings, 128);
    const Chart& chart = baked.atlas.charts[0];
    int covered = 0, opened = 0;
    for (int y = chart.y; y < chart.y + chart.h; ++y)
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const Vec2 middle = chart.local(x, y);
            // From the edge, in texels: negative under the face.
            const float from = (middle.x - 0.85f * middle.y + 15) / std::sqrt(1.7225f) * chart.du;
            if (std::fabs(from) > 2.5f || std::fabs(from) < 0.36f || std::fabs(middle.x) > 95 || std::fabs(middle.y) > 95) continue;
            const float e = baked.lightmap.irradiance[3 * (static_cast<size_t>(y) * static_cast<size_t>(baked.atlas.size) +
                                                           static_cast<size_t>(x))];
            if (from < 0) {
                ++covered;
                EXPECT_LT(e, 0.01f * open) << "under the face, texel " << x << ", " << y;
            } else {
                ++opened;
                EXPECT_NEAR(e, open, 0.05f * open) << "in the open, texel " << x << ", " << y;
            }
        }
    EXPECT_GT(covered, 50);
    EXPECT_GT(opened, 50);
}

TEST(LightModel, TheSmoothingKeepsAStepInTheLightItGathers) {
    // Sky alone over open ground, and a plate 0.2 above the ground covering x > 20: under it the
    // ground sees the sky only through the slit at its edge, nearly nothing a texel in (at d from
    // the edge, (1 - d / sqrt(d^2 + 0.04)) / 2 of the sky: 0.4 % at d = 1.6), while beside the edge it
    // sees all of it. The 3 x 3 smoothing of the gathered light must not carry the open side's in
    // under the plate.
    LightSettings settings = dark();
    settings.skyIrradiance = {0.4f, 0.4f, 0.4f};
    settings.bounces = 0;
    const float sky = 0.4f;
    Surfaces surfaces = groundSquare(200);
    addQuad(surfaces, {20, 0.2f, -100}, {100, 0.2f, -100}, {100, 0.2f, 100}, {20, 0.2f, 100}, {0, -1, 0});
    addQuad(surfaces, {20, 0.21f, -100}, {100, 0.21f, -100}, {100, 0.21f, 100}, {20, 0.21f, 100}, {0, 1, 0});
    const Baked baked = bake(surfaces, settings, 128);
    const Chart& chart = baked.atlas.charts[0];
    int under = 0;
    for (int y = chart.y; y < chart.y + chart.h; ++y)
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const Vec2 middle = chart.local(x, y);
            const float in = (middle.x - 20) * chart.du;  // texels under the plate
            if (in < 1 || in > 3 || std::fabs(middle.y) > 90) continue;
            ++under;
            const float e = baked.lightmap.irradiance[3 * (static_cast<size_t>(y) * static_cast<size_t>(baked.atlas.size) +
                                                           static_cast<size_t>(x))];
            EXPECT_LT(e, 0.03f * sky) << "texel " << x << ", " << y << ", " << in << " texels under the plate";
        }
    EXPECT_GT(under, 50);
    // Out in the open a texel from the edge, the whole sky.
    EXPECT_NEAR(irradianceAt(baked, 0, {20 - 1.5f / chart.du, 0}).x, sky, 0.05f * sky);
}

TEST(LightModel, TheSmoothingEvensOutTheNoiseOfAFaintLight) {
    // Dim sky over open ground, and a plate 2 above it covering x > 20: a few texels under it the
    // ground sees the sky through the opening at the edge with a ray or two of its 64, or none, a
    // step between neighbours of about one ray's worth: below one step of the lightmap's 8 bits,
    // yet many times the light there. The smoothing must take such neighbours in, so that few
    // texels differ from the mean of their strip along the edge by half a ray's worth (more than
    // half of them did, left whole as a step the light takes).
    LightSettings settings = dark();
    settings.skyIrradiance = {0.15f, 0.15f, 0.15f};
    settings.bounces = 0;
    Surfaces surfaces = groundSquare(200);
    addQuad(surfaces, {20, 2, -100}, {100, 2, -100}, {100, 2, 100}, {20, 2, 100}, {0, -1, 0});
    addQuad(surfaces, {20, 2.01f, -100}, {100, 2.01f, -100}, {100, 2.01f, 100}, {20, 2.01f, 100}, {0, 1, 0});
    const Baked baked = bake(surfaces, settings, 128);
    const Chart& chart = baked.atlas.charts[0];
    // Texels by how far under the plate their middle is, in whole texels.
    std::vector<std::vector<float>> byDepth(8);
    for (int y = chart.y; y < chart.y + chart.h; ++y)
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const Vec2 middle = chart.local(x, y);
            const float in = (middle.x - 20) * chart.du;
            if (in < 2 || in >= 8 || std::fabs(middle.y) > 90) continue;
            byDepth[static_cast<size_t>(in)].push_back(
                baked.lightmap.irradiance[3 * (static_cast<size_t>(y) * static_cast<size_t>(baked.atlas.size) + static_cast<size_t>(x))]);
        }
    // One of 64 cosine-weighted rays seeing the sky at the horizon.
    const float oneRay = 0.15f * 0.7f / (0.7f + 0.6f * 2 / 3) / 64;
    int texels = 0, far = 0;
    for (const std::vector<float>& strip : byDepth) {
        if (strip.empty()) continue;
        float mean = 0;
        for (float e : strip) mean += e / static_cast<float>(strip.size());
        for (float e : strip) ++texels, far += std::fabs(e - mean) > 0.5f * oneRay;
    }
    EXPECT_GT(texels, 300);
    EXPECT_LT(far, texels / 5) << "of " << texels << " texels two to eight under the plate";
}

TEST(LightModel, TheSmoothingKeepsTheFalloffUnderAnEave) {
    // Sky alone over open ground, and a plate two texels above it covering x > 20, as an eave: under
    // it the ground sees the sky through the opening at the edge, its light halving from one texel
    // to the next going in. Averaging across such a falloff lifts each texel towards its brighter
    // neighbour (it made them a fifth to a third too bright one to three texels in). Along the edge
    // the light is the same, so each strip's mean must match the sky it sees, integrated over the
    // texel's width.
    LightSettings settings = dark();
    settings.skyIrradiance = {1, 1, 1};
    settings.bounces = 0;
    Surfaces surfaces = groundSquare(200);
    const float density = 0.4f, texel = 1 / density, height = 2 * texel;
    addQuad(surfaces, {20, height, -100}, {100, height, -100}, {100, height, 100}, {20, height, 100}, {0, -1, 0});
    addQuad(surfaces, {20, height + 0.01f, -100}, {100, height + 0.01f, -100}, {100, height + 0.01f, 100},
            {20, height + 0.01f, 100}, {0, 1, 0});
    const Baked baked = bake(surfaces, settings, 128, density);
    const Chart& chart = baked.atlas.charts[0];
    ASSERT_NEAR(chart.du, density, 1e-6f);
    // The sky a point `in` units under the plate sees: the directions that leave through the
    // opening, x falling by more than `in` while y rises by the plate's height.
    auto seen = [&](float in) {
        const int steps = 400;
        double sum = 0;
        for (int i = 0; i < steps; ++i)
            for (int j = 0; j < steps; ++j) {
                const float theta = (static_cast<float>(i) + 0.5f) / steps * Pi / 2;
                const float phi = (static_cast<float>(j) + 0.5f) / steps * 2 * Pi;
                const Vec3 dir{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
                if (dir.x * height >= -in * dir.y) continue;
                sum += skyRadiance(settings, dir).x * dir.y * std::sin(theta);
            }
        return static_cast<float>(sum * (Pi / 2 / steps) * (2 * Pi / steps));
    };
    for (int depth = 1; depth <= 3; ++depth) {
        float mean = 0, middleIn = 0;
        int texels = 0;
        for (int y = chart.y; y < chart.y + chart.h; ++y)
            for (int x = chart.x; x < chart.x + chart.w; ++x) {
                const Vec2 middle = chart.local(x, y);
                const float in = (middle.x - 20) / texel;
                if (in < static_cast<float>(depth) || in >= static_cast<float>(depth + 1) || std::fabs(middle.y) > 90) continue;
                mean += baked.lightmap.irradiance[3 * (static_cast<size_t>(y) * static_cast<size_t>(baked.atlas.size) +
                                                       static_cast<size_t>(x))];
                middleIn += in, ++texels;
            }
        ASSERT_GT(texels, 50) << depth;
        mean /= static_cast<float>(texels), middleIn /= static_cast<float>(texels);
        float expected = 0;
        for (int k = 0; k < 8; ++k) expected += seen((middleIn - 0.5f + (static_cast<float>(k) + 0.5f) / 8) * texel) / 8;
        EXPECT_NEAR(mean, expected, 0.08f * expected) << depth << " texels under the plate";
    }
}

TEST(LightModel, GroundAtAWallsFootTakesTheLightOfItsSquaresPartOutside) {
    // A closed box (no bottom) standing on open ground at 20 degrees to the texel grid, in sun and
    // sky; two of its walls face the sun, two the shade. A ground texel whose middle is
    // outside but whose sample square reaches under the box takes the outside's light over that
    // square's outside part only (what lies under the box is dark): as bright as the same texel of
    // ground cut round the box's foot, times the share of its square outside. Both sides of the
    // box, each the mean of its texels (a texel's own is within the noise of 64 rays).
    LightSettings settings;
    settings.threads = 2;
    const float turn = 20 * Pi / 180, half = 20, height = 30;
    const Vec2 across{std::cos(turn), std::sin(turn)}, along{-std::sin(turn), std::cos(turn)};
    auto boxCorner = [&](int i) {
        const Vec2 p = across * (i == 1 || i == 2 ? half : -half) + along * (i >= 2 ? half : -half);
        return Vec3{p.x, 0, p.y};
    };
    // One ground chart in world (x, z): the whole square, or the square less the box's foot.
    auto ground = [&](bool cut) {
        Surfaces surfaces;
        const Vec3 outer[4] = {{-100, 0, -100}, {100, 0, -100}, {100, 0, 100}, {-100, 0, 100}};
        auto add = [&](Vec3 a, Vec3 b, Vec3 c) {
            SurfaceTriangle triangle;
            triangle.position[0] = a, triangle.position[1] = b, triangle.position[2] = c;
            if (outwardNormal(triangle).y < 0) std::swap(triangle.position[1], triangle.position[2]);
            for (int k = 0; k < 3; ++k) {
                triangle.normal[k] = {0, 1, 0};
                triangle.chartUv[k] = {triangle.position[k].x, triangle.position[k].z};
            }
            surfaces.triangles.push_back(triangle);
        };
        if (!cut) {
            add(outer[0], outer[1], outer[2]);
            add(outer[0], outer[2], outer[3]);
        } else {
            for (int i = 0; i < 4; ++i) {
                add(outer[i], outer[(i + 1) % 4], boxCorner((i + 1) % 4));
                add(outer[i], boxCorner((i + 1) % 4), boxCorner(i));
            }
        }
        surfaces.charts.push_back({{-100, -100}, {100, 100}, {}});
        surfaces.materials.push_back({});
        for (int i = 0; i < 4; ++i) {
            const Vec3 a = boxCorner(i), b = boxCorner((i + 1) % 4);
            const Vec3 middle = (a + b) * 0.5f;
            addQuad(surfaces, a, b, b + Vec3{0, height, 0}, a + Vec3{0, height, 0}, normalize(Vec3{middle.x, 0, middle.z}));
        }
        addQuad(surfaces, boxCorner(0) + Vec3{0, height, 0}, boxCorner(1) + Vec3{0, height, 0},
                boxCorner(2) + Vec3{0, height, 0}, boxCorner(3) + Vec3{0, height, 0}, {0, 1, 0});
        return surfaces;
    };
    // Two texels a unit for either ground, so their texels have the same middles.
    const Baked whole = bake(ground(false), settings, 512, 2), cut = bake(ground(true), settings, 512, 2);
    const Chart& chart = whole.atlas.charts[0];
    const Vec3 sun = sunDirection(settings.sunAzimuth, settings.sunElevation);
    auto inside = [&](Vec2 p) { return std::fabs(dot(p, across)) < half && std::fabs(dot(p, along)) < half; };
    float ratio[2] = {0, 0};
    int texels[2] = {0, 0};
    for (int y = chart.y; y < chart.y + chart.h; ++y)
        for (int x = chart.x; x < chart.x + chart.w; ++x) {
            const Vec2 middle = chart.local(x, y), stepX = chart.local(x + 1, y) - middle, stepY = chart.local(x, y + 1) - middle;
            if (inside(middle)) continue;
            // The share of the sample square (half a texel wide) outside the box.
            int outside = 0;
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j)
                    outside += !inside(middle + stepX * ((i + 0.5f) / 32 - 0.25f) + stepY * ((j + 0.5f) / 32 - 0.25f));
            if (outside == 256 || outside < 16) continue;
            const float share = static_cast<float>(outside) / 256;
            const size_t i = 3 * (static_cast<size_t>(y) * static_cast<size_t>(whole.atlas.size) + static_cast<size_t>(x));
            const Vec2 there = cut.atlas.charts[0].texel(middle);
            const int cx = static_cast<int>(there.x), cy = static_cast<int>(there.y);
            const size_t j = 3 * (static_cast<size_t>(cy) * static_cast<size_t>(cut.atlas.size) + static_cast<size_t>(cx));
            ASSERT_LT(length(cut.atlas.charts[0].local(cx, cy) - middle), 1e-3f) << "texel " << x << ", " << y;
            ASSERT_TRUE(cut.lightmap.lit[j / 3]) << "texel " << x << ", " << y;
            // The wall it stands by: the one its middle is furthest out from.
            const float out = std::max(std::fabs(dot(middle, across)), std::fabs(dot(middle, along)));
            const Vec2 facing = std::fabs(dot(middle, across)) == out ? across * dot(middle, across) : along * dot(middle, along);
            const int sunlit = facing.x * sun.x + facing.y * sun.z > 0 ? 1 : 0;
            ratio[sunlit] += whole.lightmap.irradiance[i] / (share * cut.lightmap.irradiance[j]);
            ++texels[sunlit];
        }
    for (int sunlit : {0, 1}) {
        SCOPED_TRACE(sunlit ? "the sunlit foot" : "the shaded foot");
        ASSERT_GT(texels[sunlit], 40);
        EXPECT_NEAR(ratio[sunlit] / static_cast<float>(texels[sunlit]), 1, 0.03f);
    }
}

TEST(LightModel, LightThroughAGapUnderAPlateDoesNotHangOnTheScenesSize) {
    // A plate 0.04 over the ground (a box without a bottom standing on a model's ground) and a light
    // low beside it, which reaches under the plate's edge only through that gap: the ground there
    // in the sun or a lamp's light, and with a bounce the plate's underside, lit by that strip of
    // ground. The same with a small quad 1,000 away, which makes the rays' offset half the gap:
    // shadow rays lifted by all of it passed over the gap and the strip took half its light.
    struct Case {
        const char* what;
        bool lamp;
        int bounces;
        int chart;  // 0: the ground, 1: the plate's underside
    };
    const Case cases[] = {
        {"sun on the ground", false, 0, 0},
        {"lamp on the ground", true, 0, 0},
        {"the sun's bounce off the ground onto the underside", false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LightSettings settings = dark();
        settings.bounces = c.bounces;
        settings.samples = 128;
        if (!c.lamp) {
            settings.sunIrradiance = {1, 1, 1};
            settings.sunRadius = 1e-5f;
            settings.sunAzimuth = 180;  // towards -x: the light comes in under the plate's -x edge
            settings.sunElevation = 5;
        }
        float light[2] = {};
        for (const bool far : {false, true}) {
            Surfaces surfaces = groundSquare(40);
            addBox(surfaces, {-10, 0.04f, -5}, {10, 0.5f, 5});
            if (far) addQuad(surfaces, {1000, 0, 0}, {1001, 0, 0}, {1001, 0, 1}, {1000, 0, 1}, {0, 1, 0});
            if (c.lamp) {
                SurfaceLight lamp;
                lamp.position = {-30, 1.04f, 0};
                lamp.intensity = {400, 400, 400};
                surfaces.lights.push_back(lamp);
            }
            const Baked baked = bake(surfaces, settings, 512, 6);
            // Over the strip the light reaches (0.46 in for the sun, 0.77 for the lamp) and a
            // little past it, along the edge's middle.
            for (float x = -9.95f; x < -9; x += 0.1f)
                for (float z = -4; z <= 4; z += 0.25f) {
                    const Vec3 at{x, c.chart == 0 ? 0 : 0.04f, z};
                    light[far] += irradianceAt(baked, c.chart, localOf(surfaces, c.chart, at)).x;
                }
        }
        ASSERT_GT(light[0], 0);
        EXPECT_NEAR(light[1] / light[0], 1, 0.1f);
    }
}
