// Reading a TGA file's header and pixels into memory, with no GL context needed, ready for upload.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orsk {

constexpr int TgaHeaderSize = 18;

// The first 18 bytes of the file. Only the image type, size and pixel depth are consulted.
struct TgaHeader {
    uint8_t idLength;
    uint8_t colourMapType;
    uint8_t imageType;
    int16_t width;
    int16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;
};

struct TgaImage {
    TgaHeader header;
    int32_t bytesPerPixel;
    // How the pixels go to gluBuild2DMipmaps.
    uint32_t pixelFormat;
    uint32_t pixelType;
    uint32_t internalFormat;
    // width x height x bytesPerPixel bytes from byte 18 on; whatever the file lacks stays zero.
    std::vector<uint8_t> pixels;
};

// A failure the loader traps: its text goes into the log line.
struct TgaFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Pixel depth / 8, ties to even.
int32_t tgaBytesPerPixel(int pixelDepth);

// Reads the header and the pixels from the start of the stream. No image (and no failure) for
// image types other than 2 and 3. Throws TgaFailure when the size overflows 32 bits or is
// negative, the pixel depth is unsupported, or the stream fails; std::bad_alloc when memory runs out.
std::optional<TgaImage> parseTga(std::istream& in);

}  // namespace orsk
