// The light model on surfaces built by hand: open ground against the analytic sun and sky, and the
// lights and emitters a model brings, each against its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "light/lighting.h"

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

Baked bake(const Surfaces& surfaces, const LightSettings& settings, int size = 64) {
    RayTracer tracer(surfaces);
    Baked baked;
    baked.atlas = packAtlas(surfaces, size);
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
