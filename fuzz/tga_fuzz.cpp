// Fuzz target: the TGA loader's header and pixel handling on arbitrary bytes, without a GL context.
#include <cstddef>
#include <cstdint>
#include <new>
#include <sstream>
#include <string>

#include "scene/tga_image.h"

using namespace orsk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        std::optional<TgaImage> image = parseTga(in);
        if (!image) return 0;
        // What goes to the upload must be exactly the image's size, whatever the file held.
        const TgaHeader& h = image->header;
        const int64_t expected = int64_t(h.width) * h.height * image->bytesPerPixel;
        if (expected < 0 || static_cast<size_t>(expected) != image->pixels.size()) __builtin_trap();
    } catch (const TgaFailure&) {
        // Trapped by the loader: a log line and texture name 0.
    } catch (const std::bad_alloc&) {
        // Trapped by the loader as "out of memory".
    }
    return 0;
}
