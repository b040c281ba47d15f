// TGA header and pixel reading.
#include "scene/tga_image.h"

#include <GL/gl.h>

#include "core/numeric.h"

namespace orsk {

namespace {

// Reads up to count bytes; a short stream leaves the rest as it was, like the toolkit's reads.
void readBytes(std::istream& in, uint8_t* to, int64_t count) {
    if (count > 0) in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(count));
    if (in.bad()) throw TgaFailure("read error");
}

int16_t int16At(const uint8_t* b) { return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8))); }

TgaHeader decodeHeader(const uint8_t (&b)[TgaHeaderSize]) {
    return TgaHeader{b[0], b[1], b[2], int16At(b + 12), int16At(b + 14), b[16], b[17]};
}

// What the pixel bytes hold, and how GL is to take them.
void chooseFormats(TgaImage& image) {
    const int type = image.header.imageType;
    const int depth = image.header.pixelDepth;
    auto set = [&](GLenum format, GLenum pixelType, GLenum internal) {
        image.pixelFormat = format;
        image.pixelType = pixelType;
        image.internalFormat = internal;
    };
    if (depth == 24)
        set(GL_BGR_EXT, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGB_ARB);
    else if (depth == 32)
        set(GL_BGRA_EXT, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_ARB);
    // Other depths are uploaded as what they really hold, not as four bytes a pixel.
    else if (type == 3 && depth == 8)
        set(GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGB_ARB);
    else if (type == 3 && depth == 16)
        set(GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_ARB);
    else if (type == 2 && depth == 15)  // the top bit is unused
        set(GL_BGRA_EXT, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_COMPRESSED_RGB_ARB);
    else if (type == 2 && depth == 16)  // the top bit is alpha
        set(GL_BGRA_EXT, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_COMPRESSED_RGBA_ARB);
    else
        throw TgaFailure("unsupported pixel depth " + std::to_string(depth));
}

}  // namespace

int32_t tgaBytesPerPixel(int pixelDepth) { return roundToInt32(pixelDepth / 8.0); }

std::optional<TgaImage> parseTga(std::istream& in) {
    uint8_t headerBytes[TgaHeaderSize] = {};
    readBytes(in, headerBytes, TgaHeaderSize);
    TgaImage image{};
    image.header = decodeHeader(headerBytes);
    if (image.header.imageType != 2 && image.header.imageType != 3) return std::nullopt;

    image.bytesPerPixel = tgaBytesPerPixel(image.header.pixelDepth);
    // The size is a signed 32-bit quantity; the product of the three cannot overflow 64 bits.
    const int64_t size = int64_t{image.header.width} * image.header.height * image.bytesPerPixel;
    if (size > INT32_MAX || size < INT32_MIN) throw TgaFailure("image size overflows 32 bits");
    if (size < 0) throw TgaFailure("negative image size");
    chooseFormats(image);

    image.pixels.assign(static_cast<size_t>(size), 0);
    // The pixels start right after the header: an image ID or colour map is read as pixels.
    readBytes(in, image.pixels.data(), size);
    return image;
}

}  // namespace orsk
