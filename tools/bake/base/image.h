// An 8-bit RGB image, the form every base texture takes, procedural or read from a model's file.
#pragma once

#include <cstdint>
#include <vector>

#include "base/vecmath.h"

namespace orsk::bake {

// Row 0 is texture row v = 0.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Mean colour in 0..1, used as the surface albedo for bounced light.
Vec3 averageColour(const Image& image);

}  // namespace orsk::bake
