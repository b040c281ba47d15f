// The TGA texture loader.
#include "scene/tga.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <new>

#include "core/log.h"
#include "platform/files.h"
#include "scene/tga_image.h"

namespace orsk {

namespace {

GLuint uploadTexture(const TgaImage& image, const std::string& logDirectory) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    // Pixel transfer and unpack alignment are the fixed state's (setTextureUploadState).
    GLint result = gluBuild2DMipmaps(GL_TEXTURE_2D, static_cast<GLint>(image.internalFormat), image.header.width,
                                image.header.height, image.pixelFormat, image.pixelType, image.pixels.data());
    if (result != 0) writeLog(logDirectory, "Error gluBuild2DMipmaps");  // the name is still returned
    return name;
}

}  // namespace

int32_t loadTextureTGA(const std::string& filename, const std::string& logDirectory) {
    try {
        if (!fileExists(filename)) {
            writeLog(logDirectory, "Texture Lost: " + filename);
            return 0;
        }
        std::optional<TgaImage> image;
        {
            // Closed at the end of this block, on a throw as well.
            FileInput file(filename);
            if (!file.isOpen()) throw TgaFailure("cannot open the file");
            image = parseTga(file.stream());
        }
        if (!image) return 0;  // not an uncompressed image: nothing is logged
        GLuint name = uploadTexture(*image, logDirectory);
        image.reset();
        return glIsTexture(name) ? static_cast<int32_t>(name) : 0;
    } catch (const TgaFailure& failure) {
        writeLog(logDirectory, "LoadTextureTGA(" + filename + "): " + failure.what());
    } catch (const std::bad_alloc&) {
        writeLog(logDirectory, "LoadTextureTGA(" + filename + "): out of memory");
    } catch (const std::exception&) {
        writeLog(logDirectory, "LoadTextureTGA(" + filename + "): unexpected failure");
    }
    return 0;
}

}  // namespace orsk
