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
