// Command line of orsk-bake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orsk::bake {

struct BakeOptions {
    std::string outDir = ".";
    int lightmapSize = 1024;
    float texelsPerUnit = 0;  // the lightmap's texel density; 0: the largest that fits the lightmap
    int samples = 64;
    int bounces = 2;
    float sunAzimuth = 135;
    float sunElevation = 35;
    uint64_t seed = 1;
    int threads = 0;  // 0 = every core
    // Importing a model instead of building the town.
    std::string importPath;  // empty: the town
    char up = 0;             // 'y' or 'z' to override the file's up axis, 0 to take it from the file
    float scale = 0;         // world units per metre; 0 fits the model to the start view
    bool ground = true;      // a ground plane under the model
    std::string scene = "town";  // one of sceneNames()
    bool lightData = false;      // also write light.json and irradiance.f32 for the reference
};

struct ParsedArgs {
    bool ok = false;
    bool help = false;
    bool version = false;
    std::string error;  // one line, when !ok
    BakeOptions options;
};

// args excludes the program name.
ParsedArgs parseArgs(const std::vector<std::string>& args);

std::string usageText();

}  // namespace orsk::bake
