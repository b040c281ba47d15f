// What an outside renderer needs beside a baked scene's files to light it as the baker did, and
// the baker's own linear result to compare with.
#pragma once

#include <vector>

#include "light/lighting.h"
#include "output/output.h"
#include "base/surface.h"

namespace orsk::bake {

// File names of the light data, written next to the scene's files.
inline constexpr const char* LightDataFile = "light.json";
inline constexpr const char* IrradianceFile = "irradiance.f32";
inline constexpr const char* LitFile = "lit.u8";

// light.json: the scene format's file names, the lightmap size, sun, sky, bounces, the lights
// (kind, position, direction, intensity, cones, as SurfaceLight has them), the materials and each
// triangle's material (triangles in the order of the vertex files); and
// irradiance.f32: the lightmap's linear irradiance, little-endian float RGB, texel row 0 first;
// lit.u8: a byte a texel, 1 where it took its own samples, 2 where it did but the square they come
// from reaches a part never seen (a wall below the ground), 0 where it took none (dilation filled
// it).
std::vector<FileBlob> encodeLightData(const Surfaces& surfaces, const LightSettings& settings, const Lightmap& lightmap);

}  // namespace orsk::bake
