// Fixture scenes and images written by the tests themselves: the seven geometry files and TGA files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct FixtureVertex {
    float pos[3];
    float normal[3];
    float uv[2];
    float uv2[2];
    int32_t slot;
    int32_t lightmapSlot;
};

// An empty directory of its own for the running test, named after it: PREFIX-TEST-PID in the
// temporary directory, cleared if a previous run left it.
std::filesystem::path freshTestDirectory(const std::string& prefix);

// Writes the seven geometry files into the directory. Colours are written non-white,
// since the viewer must replace them with white.
void writeScene(const std::string& directory, const std::vector<FixtureVertex>& vertices);

// A 120 x 80 wall in the plane x = 0, facing the start position (-128, 40, 0): two triangles wound
// clockwise as seen from there (front faces are culled). Texture coordinates span 0..1 on both sets.
std::vector<FixtureVertex> wallFacingStart(int32_t slot, int32_t lightmapSlot);

// An 18-byte TGA header and the given pixel bytes. type 2 true colour, 3 grey, 10 run-length.
std::vector<uint8_t> tgaFile(int width, int height, int depthBits, int type, const std::vector<uint8_t>& pixels,
                             uint8_t idLength = 0);

// A 24-bit type-2 image of one colour, given as red, green, blue.
std::vector<uint8_t> solidTga24(int width, int height, uint8_t r, uint8_t g, uint8_t b);
