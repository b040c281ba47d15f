// The frame-rate overlay in the lower right corner.
#pragma once

#include <string>

// "fps " and the rate with one decimal, in the user's locale.
std::string fpsText(double rate);

void drawFps(const double& rate);
