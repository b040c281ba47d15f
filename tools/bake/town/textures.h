// Procedural base textures (stone wall, cobbled ground, roof tiles).
#pragma once

#include "base/image.h"

namespace orsk::bake {

// Rows are generated on up to `threads` threads; the image is the same for
// any count.
Image makeWallTexture(int size, int threads = 1);
Image makeGroundTexture(int size, int threads = 1);
Image makeRoofTexture(int size, int threads = 1);

}  // namespace orsk::bake
