// The frame timer and the frame-rate meter.
#include "camera/timer.h"

void updateTimer(AppState&, TimerState&, Toolkit&) {}

int32_t frameFactor(const AppState&) { return 0; }
