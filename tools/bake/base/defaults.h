// The bake's default settings, in one place: the command line, its usage text and the light passes
// all start from these.
#pragma once

#include <cstdint>

namespace orsk::bake {

inline constexpr int DefaultLightmapSize = 1024;  // texels a side
inline constexpr int DefaultSamples = 64;         // gather rays per texel
inline constexpr int DefaultBounces = 2;
inline constexpr float DefaultSunAzimuth = 135;   // degrees, 0 = towards +x, 90 = towards +z
inline constexpr float DefaultSunElevation = 35;  // degrees above the horizon
inline constexpr uint64_t DefaultSeed = 1;

}  // namespace orsk::bake
