// Procedural base textures (stone wall, cobbled ground, roof tiles).
#pragma once

#include <cstdint>
#include <vector>

#include "vecmath.h"

namespace orsk {

// 8-bit RGB image; row 0 is texture row v = 0.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Image makeWallTexture(int size);
Image makeGroundTexture(int size);
Image makeRoofTexture(int size);

// Mean colour in 0..1, used as the surface albedo for bounced light.
Vec3 averageColour(const Image& img);

}  // namespace orsk
