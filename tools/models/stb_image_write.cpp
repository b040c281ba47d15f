// stb_image_write, built once for the model fixtures' textures.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
