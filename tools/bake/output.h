// Encodes the viewer's per-vertex files and TGA textures, and writes files
// so that a reader never sees half of one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "atlas.h"
#include "scene.h"
#include "surface.h"
#include "textures.h"

namespace orsk::bake {

using FileBlob = std::pair<std::string, std::vector<uint8_t>>;

// How the viewer draws a triangle under its lightmap: its corners' base texture coordinates (the
// slot's texture repeats beyond 0..1), the base slot, and the vertex colour (which the base
// texture replaces as the viewer draws; the town and the importer both give white).
struct DrawnTriangle {
    Vec2 baseUv[3];
    int slot = WallSlot;
    Vec3 colour{1, 1, 1};
};

// The per-vertex files of the surfaces' triangles, each drawn as its entry in `drawn` and lit
// where `atlas` put its chart, named and laid out as the scene format has them, in its order.
std::vector<FileBlob> encodeGeometry(const Surfaces& surfaces, const std::vector<DrawnTriangle>& drawn, const Atlas& atlas);

// Uncompressed 24-bit TGA; the image's row 0 is stored first.
std::vector<uint8_t> encodeTga(const Image& image);
std::vector<uint8_t> encodeTga(int width, int height, const std::vector<uint8_t>& rgb);

// Fails early with a clear message unless `dir` is an existing, writable
// directory.
void checkOutputDirectory(const std::string& dir);

// Writes to a temporary file in `dir` and renames it over `name`.
// Throws std::runtime_error on any failure.
void writeFileAtomic(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data);

}  // namespace orsk::bake
