// Clock sources: a coarse millisecond tick and a fine high-resolution counter.
#pragma once

#include <cstdint>

namespace orsk {

// Nanoseconds of a monotonic clock.
uint64_t steadyNanoseconds();

// The millisecond tick the camera's motion was tuned against advances in steps of 1/64 s,
// so consecutive distinct values are 15 or 16 ms apart. A 1 ms tick would give a fast loop a
// frame factor of 0 every frame and the camera would never move. Wraps like a 32-bit count.
uint32_t coarseTickFromNanoseconds(uint64_t ns);

}  // namespace orsk
