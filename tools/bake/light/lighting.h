// Bakes sun, sky, the surfaces' lights and emitters and their bounces into the lightmap atlas.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/defaults.h"
#include "unwrap/atlas.h"
#include "light/ray_tracer.h"
#include "base/surface.h"

namespace orsk::bake {

// The light model (README.md, "The light model"): a sun disc, a sky dome whose radiance depends on
// the height of the direction, and below the horizon the even radiance of open ground.
struct LightSettings {
    int samples = DefaultSamples;  // gather rays per texel (sky, emitters, bounces); sun rays N/8, N at a shadow's edge
    int bounces = DefaultBounces;  // diffuse reflections a path may take on its way to a texel
    float sunAzimuth = DefaultSunAzimuth;      // degrees, 0 = towards +x, 90 = towards +z
    float sunElevation = DefaultSunElevation;  // degrees above the horizon
    Vec3 sunIrradiance{1.00f, 0.93f, 0.80f};  // E at normal incidence
    float sunRadius = 0.006f;                 // angular radius, radians (a little wider than the real sun)
    Vec3 skyIrradiance{0.34f, 0.40f, 0.52f};  // E of the open sky alone on flat ground
    Vec3 horizonAlbedo{0.5f, 0.5f, 0.5f};     // the ground beyond the scene, seen below the horizon
    uint64_t seed = DefaultSeed;
    int threads = 1;
    // Called from the calling thread with the fraction done so far.
    std::function<void(double)> progress;
};

// Sky radiance seen along unit direction `dir` (y up) by a ray that meets nothing:
// above the horizon skyIrradiance / (1.1 pi) * (0.7 + 0.6 dir.y), whose cosine-weighted integral
// over the upper hemisphere is skyIrradiance; below it the constant
// horizonAlbedo * (sun's irradiance on flat ground + skyIrradiance) / pi.
Vec3 skyRadiance(const LightSettings& settings, Vec3 dir);

// Irradiance on an unoccluded surface facing straight up in the open: sun plus sky.
Vec3 openGroundIrradiance(const LightSettings& settings);

// The lightmap's tone curve: linear through the shadows, then a soft shoulder.
float toneCurve(float exposure);

struct Lightmap {
    int size = 0;
    std::vector<uint8_t> rgb;       // row 0 = v 0, no padding
    std::vector<uint8_t> lit;       // 1 where a texel got its own lighting samples
    std::vector<float> irradiance;  // E per texel, linear RGB, 0 where not lit
    std::vector<uint8_t> nearUnseen;  // 1 where a lit texel's sample square reaches a never-seen part
    uint64_t rays = 0;
    uint64_t litTexels = 0;

    // Bilinear lookup in 0..1 of the lightmap at a point of the chart, in its own (u, v).
    Vec3 sample(const Chart& chart, Vec2 local) const;
};

// Direction towards the sun.
Vec3 sunDirection(float azimuthDeg, float elevationDeg);

// `tracer` must be built from `surfaces` and `atlas` packed from them.
Lightmap bakeLightmap(const Surfaces& surfaces, const RayTracer& tracer, const Atlas& atlas,
                      const LightSettings& settings);

}  // namespace orsk::bake
