// The frame-rate overlay in the lower right corner.
#pragma once

#include <string>

namespace orsk {

// The user's decimal separator from the C locale (set from the environment at start-up).
std::string decimalSeparator();

// "fps " and the rate with at least one integer digit and exactly one decimal, rounded, no
// thousands separator.
std::string fpsText(double rate, const std::string& separator);
std::string fpsText(double rate);

// Prints fpsText(rate) in white, 50 pixels left of and 10 up from the lower right corner, over
// whatever is drawn; leaves both matrices, the matrix mode and the depth test as it found them.
void drawFps(const double& rate);

}  // namespace orsk
