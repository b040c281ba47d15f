// Bakes sun, sky and one bounce of light into the lightmap atlas.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "atlas.h"
#include "ray_tracer.h"
#include "scene.h"
#include "triangulate.h"

namespace orsk::bake {

struct LightSettings {
    int samples = 64;           // sky/bounce rays per texel
    float sunAzimuth = 135;     // degrees, 0 = towards +x, 90 = towards +z
    float sunElevation = 35;    // degrees above the horizon
    uint64_t seed = 1;
    int threads = 1;
    std::array<Vec3, SlotCount> albedo{Vec3{0.6f, 0.6f, 0.6f}, Vec3{0.5f, 0.5f, 0.5f},
                                       Vec3{0.5f, 0.3f, 0.2f}};
    // Called from the calling thread with the fraction done so far.
    std::function<void(double)> progress;
};

struct Lightmap {
    int size = 0;
    std::vector<uint8_t> rgb;       // row 0 = v 0, no padding
    std::vector<uint8_t> lit;       // 1 where a texel got its own lighting samples
    uint64_t rays = 0;
    uint64_t litTexels = 0;

    // Bilinear lookup in 0..1 of the lightmap at a point of face `chart.face`.
    Vec3 sample(const Chart& chart, const Face& face, Vec3 world) const;
};

// Direction towards the sun.
Vec3 sunDirection(float azimuthDeg, float elevationDeg);

// The mesh must be triangulate(scene) and `tracer` built from it.
Lightmap bakeLightmap(const Scene& scene, const Mesh& mesh, const RayTracer& tracer, const Atlas& atlas,
                      const LightSettings& settings);

}  // namespace orsk::bake
