// The frame timer and the frame-rate meter: a coarse tick for motion, a fine counter for the rate.
#include "camera/timer.h"

#include "core/numeric.h"

namespace orsk {

void updateTimer(AppState& state, ClockApi& clock) {
    TimerState& timer = state.timer;
    if (timer.initialised == 0) {
        timer.sampleFrames = 60;
        timer.frequency = clock.performanceFrequency();
        timer.frameCount = 0;
        state.fps = 0;
        timer.lastCounter = clock.performanceCounter();
        state.lastTick = static_cast<int32_t>(clock.tickCount());
        timer.initialised = -1;
    }
    timer.frameCount = timer.frameCount + 1;

    // Unsigned 32-bit difference: right across the tick's wrap after 49.7 days.
    state.frameMs = static_cast<int32_t>(clock.tickCount() - static_cast<uint32_t>(state.lastTick));
    state.lastTick = static_cast<int32_t>(clock.tickCount());  // a second reading, not the first reused

    if (timer.frameCount >= timer.sampleFrames) {
        timer.currentCounter = clock.performanceCounter();
        state.fps = (static_cast<double>(timer.sampleFrames) * static_cast<double>(timer.frequency)) /
                    static_cast<double>(timer.currentCounter - timer.lastCounter);
        timer.lastCounter = clock.performanceCounter();
        timer.frameCount = 0;
    }
}

void resumeTimer(AppState& state, ClockApi& clock) {
    TimerState& timer = state.timer;
    if (timer.initialised == 0) return;  // the first frame starts everything anyway
    state.lastTick = static_cast<int32_t>(clock.tickCount());
    timer.lastCounter = clock.performanceCounter();
    timer.frameCount = 0;
}

int32_t frameFactor(const AppState& state) { return roundToInt32(state.frameMs / 10.0); }

}  // namespace orsk
