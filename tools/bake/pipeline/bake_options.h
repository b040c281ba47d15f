// What a bake is asked to do: the command line's settings, for the town or an imported model.
#pragma once

#include <cstdint>
#include <string>

#include "base/defaults.h"

namespace orsk::bake {

struct BakeOptions {
    std::string outDir;  // empty: the working directory, if an earlier bake wrote there
    bool force = false;  // replace files in the output folder that no bake of ours wrote
    int lightmapSize = DefaultLightmapSize;
    float texelsPerUnit = 0;  // the lightmap's texel density; 0: the largest that fits the lightmap
    int samples = DefaultSamples;
    int bounces = DefaultBounces;
    float sunAzimuth = DefaultSunAzimuth;
    float sunElevation = DefaultSunElevation;
    uint64_t seed = DefaultSeed;
    int threads = 0;  // 0 = every core
    // Importing a model instead of building the town.
    std::string importPath;  // empty: the town
    std::string up;          // "+x" "-x" "+y" "-y" "+z" "-z" to override the file's up axis; empty: from the file
    bool turnGiven = false;  // --turn: the model turned by `turn` degrees about its up axis, not as it faces
    float turn = 0;
    int emission = -1;       // 1 or 0 for --emission on or off; -1 as the file's format means it
    float scale = 0;         // world units per metre; 0 fits the model to the start view
    bool ground = true;      // a ground plane under the model
    std::string scene = "town";  // one of sceneNames()
    bool lightData = false;      // also write light.json and irradiance.f32 for the reference
};

}  // namespace orsk::bake
