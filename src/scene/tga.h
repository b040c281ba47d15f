// TGA images into mipmapped, repeating OpenGL textures.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Toolkit.h"

namespace orsk {

// Returns the new texture name, or 0 when no texture could be made (the log says why).
int32_t loadTextureTGA(Toolkit& toolkit, const std::string& filename);

}  // namespace orsk
