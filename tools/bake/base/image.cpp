// The mean colour of an image.
#include "base/image.h"

namespace orsk::bake {

Vec3 averageColour(const Image& image) {
    double sums[3] = {0, 0, 0};
    for (size_t i = 0; i < image.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c) sums[c] += image.rgb[i + static_cast<size_t>(c)];
    double full = static_cast<double>(image.rgb.size() / 3) * 255.0;  // every pixel at 255
    if (full <= 0) return {0.5f, 0.5f, 0.5f};
    return {static_cast<float>(sums[0] / full), static_cast<float>(sums[1] / full), static_cast<float>(sums[2] / full)};
}

}  // namespace orsk::bake
