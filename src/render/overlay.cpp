// The frame-rate overlay.
#include "render/overlay.h"

std::string fpsText(double) { return "fps 0.0"; }

void drawFps(const double&) {}
