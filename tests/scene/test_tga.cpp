// The TGA loader on fixture images: what it reads, what it uploads (read back from GL), what it logs.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "fixtures.h"
#include "gl_window.h"
#include "platform/FakeToolkit.h"
#include "render/gl_state.h"
#include "scene/tga.h"
#include "scene/tga_image.h"

using namespace orsk;

namespace fs = std::filesystem;

namespace {

using Rgba = std::array<int, 4>;

// The iterator's own descriptor on /proc/self/fd is counted too. It is there in each call, so only
// the difference between two counts means something.
int openDescriptors() {
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// The pixel is given in the file's byte order, so a 24-bit one is blue, green, red.
std::vector<uint8_t> repeat(const std::vector<uint8_t>& pixel, int times) {
    std::vector<uint8_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// A fresh directory standing in for the executable's, where the images and the log go.
struct TgaLoad : ::testing::Test {
    FakeToolkit toolkit;
    fs::path dir = freshTestDirectory("orsk-tga");

    void SetUp() override {
        // The window comes first because the state call after it, and the GL calls in the tests,
        // need a current context.
        glWindow();
        setTextureUploadState();
        toolkit.directory = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = (dir / name).string();
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the path goes to the loader.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Each call overwrites the same image.tga, so a test that needs several files at once uses
    // write with names of its own.
    int32_t load(const std::vector<uint8_t>& bytes) { return loadTextureTGA(write("image.tga", bytes), toolkit.directory); }
    // A log that was never created reads as an empty string, so comparing with "" accepts both no
    // file and an empty one. Binary mode keeps the \r\n endings as written.
    std::string log() {
        std::ifstream in(dir / "Log.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Asks about whichever texture is bound, which works after a load because the loader leaves its
// new texture bound.
GLint levelParameter(int level, GLenum name) {
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &value);
    return value;
}

GLint textureParameter(GLenum name) {
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

// Level 0 of the bound texture, decompressed by GL; texel(x, y) with y = 0 the first stored row.
struct Level0 {
    int width, height;
    std::vector<uint8_t> rgba;
    // Takes its size and texels from the texture bound at this moment, so it has to be constructed
    // after the load it examines and before the next one.
    Level0() : width(levelParameter(0, GL_TEXTURE_WIDTH)), height(levelParameter(0, GL_TEXTURE_HEIGHT)) {
        rgba.resize(static_cast<size_t>(width) * height * 4);
        // Pack alignment governs only reading back. The upload uses the separate unpack alignment,
        // so setting this cannot hide rows that were uploaded with the wrong one.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    Rgba texel(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// DXT compression quantises colours.
::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance = 12) {
    // Each channel is judged by itself, alpha included, and a difference equal to the tolerance
    // still passes: an expected 132 accepts 120 to 144.
    for (int i = 0; i < 4; ++i)
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return ::testing::AssertionFailure() << "texel " << actual[0] << "," << actual[1] << "," << actual[2]
                                                 << "," << actual[3] << " expected " << expected[0] << ","
                                                 << expected[1] << "," << expected[2] << "," << expected[3];
    return ::testing::AssertionSuccess();
}

constexpr GLint CompressedRgbDxt1 = 0x83F0;
// Takes any of three neighbouring formats, so the tests do not fix which compressed format with
// alpha the driver picks.
bool isCompressedWithAlpha(GLint format) { return format >= 0x83F1 && format <= 0x83F3; }

GLuint boundTexture() {
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return static_cast<GLuint>(name);
}

}  // namespace

// --- What is read from the file, without GL -------------------------------------------------

TEST(TgaParse, ReadsWidthTimesHeightTimesBytesPerPixelFromByte18AndLeavesTheRest) {
    std::vector<uint8_t> file = solidTga24(64, 64, 1, 2, 3);
    file.resize(file.size() + 10, 0xEE);  // a footer the loader has no use for
    std::istringstream in(std::string(file.begin(), file.end()));

    std::optional<TgaImage> image = parseTga(in);

    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.size(), 12288u);
    // 64 * 64 * 3 = 12288 bytes after the 18 of the header; the stream must stop there, with the
    // 10 footer bytes still unread.
    EXPECT_EQ(in.tellg(), std::streampos(18 + 12288));
    EXPECT_EQ(image->pixelFormat, static_cast<uint32_t>(GL_BGR_EXT));
    EXPECT_EQ(image->internalFormat, static_cast<uint32_t>(GL_COMPRESSED_RGB_ARB));
}

TEST(TgaParse, BytesPerPixelRoundsHalvesToEven) {
    struct Case {
        int depth, bytes;
    } cases[] = {{4, 0}, {8, 1}, {12, 2}, {15, 2}, {16, 2}, {20, 2}, {24, 3}, {28, 4}, {32, 4}, {36, 4}, {255, 32}};
    // The exact halves show the rule: 4 bits are 0.5 and give 0, 12 are 1.5 and give 2, 20 are 2.5
    // and give 2, 28 are 3.5 and give 4.
    for (auto c : cases) EXPECT_EQ(tgaBytesPerPixel(c.depth), c.bytes) << "depth " << c.depth;
}

TEST(TgaParse, SizesOutsideSigned32BitsAreFailures) {
    // The order of the checks shows here. 32767 * 32767 * 3 is about 3.2e9, above the signed limit
    // of 2147483647. -32768 * 32767 * 4 is about -4.3e9, negative as well, yet it must be reported
    // as an overflow. -1 * 4 * 3 = -12 fits, so only its sign is at fault.
    struct Case {
        int width, height, depth;
        const char* failure;
    } cases[] = {
        {32767, 32767, 24, "image size overflows 32 bits"},
        {-32768, 32767, 32, "image size overflows 32 bits"},
        {-1, 4, 24, "negative image size"},
        // 2.5 bytes a pixel are 2: 1.8e9 bytes fit, so the depth is what fails.
        {30000, 30000, 20, "unsupported pixel depth 20"},
    };
    for (auto c : cases) {
        // No pixel bytes follow the header. A short pixel section is not an error, so each failure
        // has to come from the header fields alone.
        std::vector<uint8_t> file = tgaFile(c.width, c.height, c.depth, 2, {});
        std::istringstream in(std::string(file.begin(), file.end()));
        try {
            parseTga(in);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.width << "x" << c.height << "x" << c.depth << " passed";
        } catch (const TgaFailure& f) {
            EXPECT_STREQ(f.what(), c.failure) << c.width << "x" << c.height << "x" << c.depth;
        }
    }
}

TEST(TgaParse, AStreamThatFailsIsAReadError) {
    struct Broken : std::streambuf {
        // std::istream catches what its buffer throws and sets badbit instead of passing it on.
        // The parser therefore has to tell a bad stream from one that merely ended, which it
        // accepts.
        int_type underflow() override { throw std::runtime_error("device gone"); }
    } broken;
    std::istream in(&broken);
    try {
        parseTga(in);
        FAIL() << "no failure";
    } catch (const TgaFailure& f) {
        EXPECT_STREQ(f.what(), "read error");
    }
}

// --- What is uploaded ---------------------------------------------------------------------

TEST_F(TgaLoad, A24BitImageBecomesACompressedRepeatingMipmappedTexture) {
    // The first 32 stored rows red, the rest blue: stored rows go upwards from the bottom.
    std::vector<uint8_t> pixels = repeat({0, 0, 255}, 64 * 32);
    std::vector<uint8_t> blue = repeat({255, 0, 0}, 64 * 32);
    pixels.insert(pixels.end(), blue.begin(), blue.end());

    int32_t name = load(tgaFile(64, 64, 24, 2, pixels));

    ASSERT_NE(name, 0);
    // GL counts a name as a texture only once it has been bound, so this needs more than a
    // generated name.
    EXPECT_TRUE(glIsTexture(static_cast<GLuint>(name)));
    EXPECT_EQ(boundTexture(), static_cast<GLuint>(name));
    EXPECT_EQ(levelParameter(0, GL_TEXTURE_INTERNAL_FORMAT), CompressedRgbDxt1);
    EXPECT_TRUE(levelParameter(0, GL_TEXTURE_COMPRESSED));
    // Seven levels, 64 down to 1, make the chain complete, which the mipmapped minifying filter
    // below depends on.
    for (int level = 0, size = 64; level <= 6; ++level, size /= 2) {
        EXPECT_EQ(levelParameter(level, GL_TEXTURE_WIDTH), size) << "level " << level;
        EXPECT_EQ(levelParameter(level, GL_TEXTURE_HEIGHT), size) << "level " << level;
    }
    EXPECT_EQ(textureParameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(textureParameter(GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(textureParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    Level0 level0;
    EXPECT_TRUE(near(level0.texel(0, 0), {255, 0, 0, 255}));
    // Rows 31 and 32 lie on either side of the colour change. DXT works in blocks of 4 by 4 texels
    // and 32 is a multiple of 4, so no block mixes red and blue and the edge stays sharp.
    EXPECT_TRUE(near(level0.texel(63, 31), {255, 0, 0, 255}));
    EXPECT_TRUE(near(level0.texel(0, 32), {0, 0, 255, 255}));
    EXPECT_TRUE(near(level0.texel(63, 63), {0, 0, 255, 255}));
    EXPECT_EQ(log(), "");

    // A second image gets a texture of its own.
    int32_t second = load(solidTga24(64, 64, 9, 9, 9));
    EXPECT_NE(second, 0);
    EXPECT_NE(second, name);
}

TEST_F(TgaLoad, PixelsAreTakenFromByte18EvenAfterAnImageId) {
    // Three ID bytes that read as one red pixel, then sixteen green pixels of which the last stays unread.
    std::vector<uint8_t> file = tgaFile(4, 4, 24, 2, repeat({0, 255, 0}, 16), 3);
    // 51 bytes now follow the header and 48 are read: one red pixel and fifteen green. Had the ID
    // been skipped, texel (0, 0) would be green.
    file.insert(file.begin() + 18, {0, 0, 255});

    ASSERT_NE(load(file), 0);

    Level0 level0;
    EXPECT_TRUE(near(level0.texel(0, 0), {255, 0, 0, 255}));
    EXPECT_TRUE(near(level0.texel(1, 0), {0, 255, 0, 255}));
    EXPECT_TRUE(near(level0.texel(3, 3), {0, 255, 0, 255}));
}

TEST_F(TgaLoad, AShortPixelSectionIsBuiltWithZerosAndNoComplaint) {
    // Eight pixels are 24 of the 48 bytes and fill rows 0 and 1. Texel (3, 1) is the last one
    // present and (0, 2) the first one missing; it comes out black but opaque, as 24-bit data has
    // no alpha.
    int32_t name = load(tgaFile(4, 4, 24, 2, repeat({255, 255, 255}, 8)));  // half the pixels

    ASSERT_NE(name, 0);
    Level0 level0;
    EXPECT_TRUE(near(level0.texel(3, 1), {255, 255, 255, 255}));
    EXPECT_TRUE(near(level0.texel(0, 2), {0, 0, 0, 255}));
    EXPECT_TRUE(near(level0.texel(3, 3), {0, 0, 0, 255}));
    EXPECT_EQ(log(), "");
}

TEST_F(TgaLoad, RowsArePackedWhateverTheirLength) {
    // Rows of 6 and 2 bytes: with GL's default alignment of 4 the second row would start late.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // bottom is the first stored row and top the second. In the 24-bit file the second row
        // starts at byte 6; starting at byte 8 instead would read 0, 255, 0 and turn its first
        // texel green.
        Rgba bottom, top;
    } cases[] = {
        {"24-bit 2x2", tgaFile(2, 2, 24, 2, {0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0}), {255, 0, 0, 255},
         {0, 0, 255, 255}},
        {"8-bit 2x2", tgaFile(2, 2, 8, 3, {40, 40, 220, 220}), {40, 40, 40, 255}, {220, 220, 220, 255}},
    };
    for (auto& c : cases) {
        ASSERT_NE(load(c.file), 0) << c.name;
        Level0 level0;
        for (int x = 0; x < 2; ++x) {
            EXPECT_TRUE(near(level0.texel(x, 0), c.bottom)) << c.name << " bottom " << x;
            EXPECT_TRUE(near(level0.texel(x, 1), c.top)) << c.name << " top " << x;
        }
    }
}

TEST_F(TgaLoad, EachPixelDepthIsUploadedAsWhatTheFileHolds) {
    struct Case {
        const char* name;
        int type, depth;
        std::vector<uint8_t> pixel;
        // pixel holds the bytes as stored and texel the RGBA expected back. Five-bit channels are
        // stretched to eight, so green 16 becomes 16 * 255 / 31, about 132. The bytes 0x00, 0x7E
        // appear at depth 15 and at depth 16: the first ignores the top bit and is opaque, the
        // second takes it as alpha and gives 0.
        Rgba texel;
        bool alpha;
    } cases[] = {
        {"32-bit BGRA", 2, 32, {50, 100, 200, 128}, {200, 100, 50, 128}, true},
        {"8-bit grey", 3, 8, {200}, {200, 200, 200, 255}, false},
        {"16-bit grey and alpha", 3, 16, {180, 90}, {180, 180, 180, 90}, true},
        // 1-5-5-5 little-endian: red 31, green 16, blue 0; the top bit is clear.
        {"15-bit colour", 2, 15, {0x00, 0x7E}, {255, 132, 0, 255}, false},
        {"16-bit colour, alpha bit clear", 2, 16, {0x00, 0x7E}, {255, 132, 0, 0}, true},
        {"16-bit colour, alpha bit set", 2, 16, {0x00, 0xFE}, {255, 132, 0, 255}, true},
    };
    for (auto& c : cases) {
        // Sixteen equal pixels fill a single compression block, so the choice of texel below does
        // not matter.
        ASSERT_NE(load(tgaFile(4, 4, c.depth, c.type, repeat(c.pixel, 16))), 0) << c.name;
        GLint internal = levelParameter(0, GL_TEXTURE_INTERNAL_FORMAT);
        if (c.alpha)
            EXPECT_TRUE(isCompressedWithAlpha(internal)) << c.name << std::hex << " 0x" << internal;
        else
            EXPECT_EQ(internal, CompressedRgbDxt1) << c.name << std::hex << " 0x" << internal;
        Level0 level0;
        EXPECT_TRUE(near(level0.texel(2, 2), c.texel)) << c.name;
    }
    EXPECT_EQ(log(), "");
}

TEST_F(TgaLoad, MipmapBuildingErrorsAreLoggedAndTheNameStillReturned) {
    // Both sizes pass the loader's own check, since the products are 0 and -4 * -4 * 3 = 48. The
    // error comes only when the mipmaps are built, after the texture exists, and so the name is
    // still returned.
    struct Case {
        int width, height;
    } cases[] = {{0, 4}, {-4, -4}};  // the second is 48 bytes, read as such
    std::string expected;
    for (auto c : cases) {
        int32_t name = load(tgaFile(c.width, c.height, 24, 2, repeat({1, 2, 3}, 16)));
        EXPECT_NE(name, 0) << c.width << "x" << c.height;
        EXPECT_TRUE(glIsTexture(static_cast<GLuint>(name)));
        // The log is appended to, so the expected text grows by one line for each case.
        expected += "Error gluBuild2DMipmaps\r\n";
    }
    EXPECT_EQ(log(), expected);
}

// --- What yields no texture ---------------------------------------------------------------

TEST_F(TgaLoad, OnlyUncompressedImagesAreLoadedAndOthersAreRefusedQuietly) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"run-length true colour (10)", tgaFile(4, 4, 24, 10, repeat({1, 2, 3}, 16))},
        {"run-length grey (11)", tgaFile(4, 4, 8, 11, repeat({1}, 16))},
        {"run-length colour-mapped (9)", tgaFile(4, 4, 8, 9, repeat({1}, 16))},
        {"colour-mapped (1)", tgaFile(4, 4, 8, 1, repeat({1}, 16))},
        {"no image (0)", tgaFile(4, 4, 24, 0, {})},
        {"two bytes", {0, 0}},  // the missing header bytes read as zero: type 0
    };
    for (auto& c : cases) {
        // Counted before load writes the image, which is fine because write closes its file. A
        // refusal that returned early without closing the image would show up as one more
        // descriptor.
        int before = openDescriptors();
        EXPECT_EQ(load(c.file), 0) << c.name;
        EXPECT_EQ(openDescriptors(), before) << c.name << " left a file open";
    }
    // An unsupported image type leaves no trace in the log, unlike a lost path or a failure inside
    // the loader.
    EXPECT_EQ(log(), "");
}

TEST_F(TgaLoad, PathsWithNoVisibleFileAreLoggedAsLost) {
    fs::create_directory(dir / "folder.tga");
    // The image itself is valid, so only the leading dot of its name can make it count as lost.
    std::string hidden = write(".hidden.tga", solidTga24(4, 4, 1, 2, 3));
    // A link to a directory has to be treated like the directory, so the type is judged after
    // following the link.
    fs::create_directory_symlink(dir / "folder.tga", dir / "folder-link.tga");
    std::vector<std::string> lost = {(dir / "folder.tga").string(), hidden, (dir / "missing.tga").string(),
                                     (dir / "folder-link.tga").string()};
    std::string expected;
    for (auto& path : lost) {
        EXPECT_EQ(loadTextureTGA(path, toolkit.directory), 0) << path;
        expected += "Texture Lost: " + path + "\r\n";
    }
    EXPECT_EQ(log(), expected);

    // A link to a visible file is that file.
    fs::create_symlink(hidden, dir / "link.tga");
    // The target is the dot file refused above, so it is the link's own name that decides whether
    // the file is visible.
    EXPECT_NE(loadTextureTGA((dir / "link.tga").string(), toolkit.directory), 0);
    EXPECT_EQ(log(), expected);
}

TEST_F(TgaLoad, FailuresInsideTheLoaderAreLoggedWithTheirCause) {
    // The files are written while the array is being built, so they all exist before the first
    // load. Whether a depth is supported depends on the type too: 8 bits fail as colour (2) but
    // load as grey (3), and 15 bits the other way round. Depth 1 rounds to 0 bytes a pixel and 48
    // gives 6; their sizes fit, so the depth is what gets reported.
    struct Case {
        std::string path;
        const char* cause;
    } cases[] = {
        {write("huge.tga", tgaFile(32767, 32767, 24, 2, repeat({1, 2, 3}, 16))), "image size overflows 32 bits"},
        {write("negative.tga", tgaFile(-4, 4, 24, 2, repeat({1, 2, 3}, 16))), "negative image size"},
        {write("depth-1.tga", tgaFile(4, 4, 1, 3, repeat({1}, 16))), "unsupported pixel depth 1"},
        {write("depth-12.tga", tgaFile(4, 4, 12, 2, repeat({1, 2}, 16))), "unsupported pixel depth 12"},
        {write("depth-20.tga", tgaFile(4, 4, 20, 2, repeat({1, 2}, 16))), "unsupported pixel depth 20"},
        {write("depth-48.tga", tgaFile(4, 4, 48, 2, repeat({1, 2, 3, 4, 5, 6}, 16))), "unsupported pixel depth 48"},
        {write("colour-8.tga", tgaFile(4, 4, 8, 2, repeat({1}, 16))), "unsupported pixel depth 8"},
        {write("grey-15.tga", tgaFile(4, 4, 15, 3, repeat({1, 2}, 16))), "unsupported pixel depth 15"},
        // A regular file whose first bytes cannot be read at all.
        {"/proc/self/mem", "read error"},
    };
    std::string expected;
    for (auto& c : cases) {
        int before = openDescriptors();
        // The failure must end inside the loader: the caller sees only 0, and the cause goes to
        // the log.
        EXPECT_EQ(loadTextureTGA(c.path, toolkit.directory), 0) << c.path;
        EXPECT_EQ(openDescriptors(), before) << c.path << " left a file open";
        expected += "LoadTextureTGA(" + c.path + "): " + c.cause + "\r\n";
    }
    // Compared as a whole, so an extra line, a missing one or a changed order fails as well.
    EXPECT_EQ(log(), expected);
}
