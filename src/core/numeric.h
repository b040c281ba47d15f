// Float-to-integer conversion as the viewer does it everywhere: nearest, ties to even.
#pragma once

#include <cmath>
#include <cstdint>

namespace orsk {

inline int32_t roundToInt32(double x) {
    // The default rounding mode rounds halves to even (0.5 -> 0, 1.5 -> 2, 2.5 -> 2).
    return static_cast<int32_t>(std::nearbyint(x));
}

}  // namespace orsk
