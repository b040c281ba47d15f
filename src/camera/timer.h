// The frame timer and the frame-rate meter.
#pragma once

#include "core/AppState.h"
#include "platform/Toolkit.h"

namespace orsk {

// Milliseconds since the last frame from the coarse tick; the rate over every 60 frames.
void updateTimer(AppState& state, ClockApi& clock);

// After the frame loop has waited for a hidden window: the next frame's time and the running rate
// sample start from now, so the hidden time lands in neither.
void resumeTimer(AppState& state, ClockApi& clock);

// frameMs / 10, rounded with ties to even.
int32_t frameFactor(const AppState& state);

}  // namespace orsk
