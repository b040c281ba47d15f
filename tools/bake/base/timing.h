// Per-step wall times on stderr when ORSK_BAKE_TIMING is set, to see which
// steps of a bake run on one thread and how long they take.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orsk::bake {

class StepTimer {
public:
    StepTimer() : on_(std::getenv("ORSK_BAKE_TIMING") != nullptr), last_(std::chrono::steady_clock::now()) {}
    // Reports the time since the previous step (or since construction).
    void step(const char* name) {
        auto now = std::chrono::steady_clock::now();
        if (on_) std::fprintf(stderr, "orsk-bake: %-22s %8.1f ms\n", name,
                              std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace orsk::bake
