// The TGA texture loader.
#include "scene/tga.h"

int32_t loadTextureTGA(Toolkit&, const std::string&) { return 0; }
