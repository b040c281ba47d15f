// A real window with a current GL context on the test display, for tests that read pixels back.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/QtToolkit.h"

// The process-wide toolkit (one QApplication per process), its window shown at the given client
// size with the viewer's context current and exposed. The first call fixes the size.
orsk::QtToolkit& glWindow(int width = 64, int height = 64);

using Rgb = std::array<int, 3>;

// Pixel (x, y) of the back buffer, y from the bottom as GL counts it.
Rgb readPixel(int x, int y);
std::vector<uint8_t> readBackBuffer(int width, int height);

bool near(const Rgb& a, const Rgb& b, int tolerance);
