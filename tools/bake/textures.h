// Procedural base textures (stone wall, cobbled ground, roof tiles).
#pragma once

#include <cstdint>
#include <vector>

#include "vecmath.h"

namespace orsk::bake {

// 8-bit RGB image; row 0 is texture row v = 0.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Rows are generated on up to `threads` threads; the image is the same for
// any count.
Image makeWallTexture(int size, int threads = 1);
Image makeGroundTexture(int size, int threads = 1);
Image makeRoofTexture(int size, int threads = 1);

// Mean colour in 0..1, used as the surface albedo for bounced light.
Vec3 averageColour(const Image& image);

}  // namespace orsk::bake
