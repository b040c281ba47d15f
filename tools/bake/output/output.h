// Encodes the viewer's per-vertex files and TGA textures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/image.h"
#include "base/surface.h"
#include "output/commit.h"
#include "output/even_light.h"
#include "unwrap/atlas.h"

namespace orsk::bake {

// The per-vertex files of the surfaces' triangles, each drawn as its entry in `drawn` and lit
// where `atlas` put its chart (evenly lit ones at `even`, those in no chart at `dark`), named and
// laid out as the scene format has them, in its order.
std::vector<FileBlob> encodeGeometry(const Surfaces& surfaces, const std::vector<DrawnTriangle>& drawn, const Atlas& atlas,
                                     const EvenLight& even = {}, const EvenLight& dark = {});

// Uncompressed 24-bit TGA; the image's row 0 is stored first.
std::vector<uint8_t> encodeTga(const Image& image);
std::vector<uint8_t> encodeTga(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace orsk::bake
