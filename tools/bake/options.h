// Command line of orsk-bake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orsk::bake {

struct BakeOptions {
    std::string outDir = ".";
    int lightmapSize = 1024;
    int samples = 64;
    int bounces = 2;
    float sunAzimuth = 135;
    float sunElevation = 35;
    uint64_t seed = 1;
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
