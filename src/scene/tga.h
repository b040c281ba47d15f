// TGA images into mipmapped, repeating OpenGL textures.
#pragma once

#include <cstdint>
#include <string>


namespace orsk {

// Returns the new texture name, or 0 when no texture could be made; why goes to the log in
// `logDirectory`.
int32_t loadTextureTGA(const std::string& filename, const std::string& logDirectory);

}  // namespace orsk
