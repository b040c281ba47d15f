// Encodes the viewer's per-vertex files and TGA textures, and writes files
// so that a reader never sees half of one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "atlas.h"
#include "scene.h"
#include "textures.h"
#include "triangulate.h"

namespace orsk::bake {

using FileBlob = std::pair<std::string, std::vector<uint8_t>>;

// The per-vertex files, named and laid out as the scene format has them,
// in its order.
std::vector<FileBlob> encodeGeometry(const Scene& scene, const Mesh& mesh, const Atlas& atlas);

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
