// Fixture scenes and images.
#include "fixtures.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "scene/format.h"

namespace {

// Builds test input as raw bytes in memory, then saves it or hands it back. Scene vertices are
// split by attribute into parallel streams, each saved under the name orsk::GeometryFiles gives
// it, so entry n of every stream belongs to vertex n. Images are returned to the caller and not
// written to disk; the one-colour builder goes through the general TGA builder.
template <class T>
void append(std::vector<uint8_t>& out, const T& value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the machine is little-endian, like the files
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Outside a running test the name part is "none". The process id keeps parallel runs apart, but a
// second call with the same prefix in one test gives the same path and wipes what the first call's
// directory held.
std::filesystem::path freshTestDirectory(const std::string& prefix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                (prefix + "-" + (test ? test->name() : "none") + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void writeScene(const std::string& directory, const std::vector<FixtureVertex>& vertices) {
    std::vector<uint8_t> pos, normals, colours, uv, slots, uv2, lightSlots;
    for (const auto& v : vertices) {
        for (float f : v.pos) append(pos, f);
        for (float f : v.normal) append(normals, f);
        for (float f : {0.2f, 0.1f, 0.0f, 0.5f}) append(colours, f);
        for (float f : v.uv) append(uv, f);
        append(slots, v.slot);
        for (float f : v.uv2) append(uv2, f);
        append(lightSlots, v.lightmapSlot);
    }
    auto path = [&](orsk::GeometryFileIndex file) { return directory + "/" + orsk::GeometryFiles[file].name; };
    save(path(orsk::VerticesFile), pos);
    save(path(orsk::NormalsFile), normals);
    save(path(orsk::ColorsFile), colours);
    save(path(orsk::TexCoordsFile), uv);
    save(path(orsk::TextureIdFile), slots);
    save(path(orsk::TexCoords2File), uv2);
    save(path(orsk::Texture2IdFile), lightSlots);
}

std::vector<FixtureVertex> wallFacingStart(int32_t slot, int32_t lightmapSlot) {
    // Seen from -x looking along +x, +z is to the right and +y up.
    auto v = [&](float y, float z, float u, float t) {
        return FixtureVertex{{0, y, z}, {-1, 0, 0}, {u, t}, {u, t}, slot, lightmapSlot};
    };
    // The first two arguments are y and z: topLeft is (0, 80, -60) with texture coordinates (0,
    // 1), so t grows upwards.
    FixtureVertex topLeft = v(80, -60, 0, 1), topRight = v(80, 60, 1, 1);
    FixtureVertex bottomRight = v(0, 60, 1, 0), bottomLeft = v(0, -60, 0, 0);
    return {topLeft, topRight, bottomRight, topLeft, bottomRight, bottomLeft};
}

std::vector<uint8_t> tgaFile(int width, int height, int depthBits, int type, const std::vector<uint8_t>& pixels,
                             uint8_t idLength) {
    // Header bytes not set below rely on this zero fill. Sizes are stored low byte first: a width
    // of 300 gives 44, then 1. A non-zero idLength only sets its header byte; the id bytes
    // themselves must stand at the front of pixels.
    std::vector<uint8_t> out(18 + pixels.size(), 0);
    out[0] = idLength;
    out[2] = static_cast<uint8_t>(type);
    out[12] = static_cast<uint8_t>(width & 0xff);
    out[13] = static_cast<uint8_t>((width >> 8) & 0xff);
    out[14] = static_cast<uint8_t>(height & 0xff);
    out[15] = static_cast<uint8_t>((height >> 8) & 0xff);
    out[16] = static_cast<uint8_t>(depthBits);
    std::copy(pixels.begin(), pixels.end(), out.begin() + 18);
    return out;
}

std::vector<uint8_t> solidTga24(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * height * 3);
    for (int i = 0; i < width * height; ++i) {
        // TGA stores true-colour pixels blue first.
        pixels.push_back(b);
        pixels.push_back(g);
        pixels.push_back(r);
    }
    return tgaFile(width, height, 24, 2, pixels);
}
