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
    int samples = DefaultSamples;
    int bounces = DefaultBounces;
    float sunAzimuth = DefaultSunAzimuth;
    float sunElevation = DefaultSunElevation;
    uint64_t seed = DefaultSeed;
    int threads = 0;  // 0 = every core
    // Importing a model instead of building the town.
    std::string importPath;  // empty: the town
    char up = 0;             // 'y' or 'z' to override the file's up axis, 0 to take it from the file
    float scale = 0;         // world units per metre; 0 fits the model to the start view
    bool ground = true;      // a ground plane under the model
    std::string scene = "town";  // one of sceneNames()
    bool lightData = false;      // also write light.json and irradiance.f32 for the reference
};

}  // namespace orsk::bake
