// Clock sources on the monotonic system clock.
#include "platform/clock.h"

#include <chrono>

namespace orsk {

uint64_t steadyNanoseconds() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

uint32_t coarseTickFromNanoseconds(uint64_t ns) {
    constexpr uint64_t nsPerStep = 1'000'000'000ull / 64;  // 15,625,000 ns
    uint64_t steps = ns / nsPerStep;
    // steps * 15.625 ms, floored; the truncation to 32 bits is the tick's wrap.
    return static_cast<uint32_t>(steps * 125 / 8);
}

}  // namespace orsk
