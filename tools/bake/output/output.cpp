// Little-endian per-vertex buffers and TGA encoding.
#include "output/output.h"

#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>

#include "scene/format.h"

namespace orsk::bake {

namespace {

// Copies the float's bit pattern; memcpy does this without breaking the aliasing rules that a
// pointer cast would.
uint32_t bits(float value) {
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

// One vertex's record: little-endian 32-bit words that must fill it.
void putRecord(std::span<uint8_t> record, std::initializer_list<uint32_t> words) {
    // Stops the bake when the format's record size and the words written here drift apart. A short
    // list would leave zeros in the record, a long one would run into the next vertex.
    if (words.size() * 4 != record.size()) throw std::logic_error("a vertex record does not match the scene format");
    uint8_t* out = record.data();
    for (uint32_t word : words)
        for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

// Sizes all the files first, then fills one record in each of them for every corner of every
// triangle. Corners are not shared: triangle t has vertices 3t to 3t + 2, so the files keep the
// surfaces' triangle order.
std::vector<FileBlob> encodeGeometry(const Surfaces& surfaces, const std::vector<DrawnTriangle>& drawn, const Atlas& atlas,
                                     const EvenLight& even, const EvenLight& dark) {
    if (drawn.size() != surfaces.triangles.size()) throw std::logic_error("every surface triangle needs its drawing");
    const size_t vertices = surfaces.triangles.size() * 3;
    std::vector<FileBlob> files;
    // One blob per table entry, in table order, so that a GeometryFileIndex also indexes `files`.
    // The blobs get their full size here and are never resized, which keeps the spans into them
    // valid.
    for (const GeometryFile& file : GeometryFiles)
        files.push_back({file.name, std::vector<uint8_t>(vertices * static_cast<size_t>(file.recordBytes))});
    // The bytes of one vertex in one file: with 12-byte records, vertex 7 has bytes 84 to 95.
    auto record = [&](GeometryFileIndex file, size_t vertex) {
        const size_t bytes = static_cast<size_t>(GeometryFiles[file].recordBytes);
        return std::span<uint8_t>(files[file].second).subspan(vertex * bytes, bytes);
    };
    // Chart positions are in texels and the files want 0 to 1: in a 1024 atlas, texel 512 becomes
    // 0.5.
    const float texelToUv = 1.0f / static_cast<float>(atlas.size);
    const uint32_t opaque = bits(1.0f);
    const uint32_t lightmapSlot = static_cast<uint32_t>(TextureFiles[LightmapTexture].slot);
    for (size_t t = 0; t < surfaces.triangles.size(); ++t) {
        const SurfaceTriangle& triangle = surfaces.triangles[t];
        const DrawnTriangle& look = drawn[t];
        // A triangle no eye can see has no chart: all its corners read the dark point.
        static const Chart none;
        // The atlas must be packed from these same surfaces, as a triangle's chart number indexes
        // its charts directly. The empty chart only lets the texel be worked out below; that
        // result is not used for a triangle without a chart.
        const Chart& chart = triangle.chart >= 0 ? atlas.charts[static_cast<size_t>(triangle.chart)] : none;
        for (int k = 0; k < 3; ++k) {
            const size_t i = t * 3 + static_cast<size_t>(k);
            const Vec3 p = triangle.position[k], n = triangle.normal[k];
            const Vec2 base = look.baseUv[k], lightmapTexel = chart.texel(triangle.chartUv[k]);
            putRecord(record(VerticesFile, i), {bits(p.x), bits(p.y), bits(p.z)});
            putRecord(record(NormalsFile, i), {bits(n.x), bits(n.y), bits(n.z)});
            putRecord(record(ColorsFile, i), {bits(look.colour.x), bits(look.colour.y), bits(look.colour.z), opaque});
            putRecord(record(TexCoordsFile, i), {bits(base.x), bits(base.y)});
            putRecord(record(TextureIdFile, i), {static_cast<uint32_t>(look.slot)});
            // The even point as it is: its exact powers of two are what the viewer needs.
            const Vec2 lightmapUv = look.evenLight ? even.uv : triangle.chart < 0 ? dark.uv : lightmapTexel * texelToUv;
            putRecord(record(TexCoords2File, i), {bits(lightmapUv.x), bits(lightmapUv.y)});
            putRecord(record(Texture2IdFile, i), {lightmapSlot});
        }
    }
    return files;
}

std::vector<uint8_t> encodeTga(const Image& image) { return encodeTga(image.width, image.height, image.rgb); }

// The pixel count comes from `rgb`, while the header takes width and height as given, so the
// caller must pass width * height * 3 bytes.
std::vector<uint8_t> encodeTga(int width, int height, const std::vector<uint8_t>& rgb) {
    const size_t pixels = rgb.size() / 3;
    // An 18-byte header, then the pixels. Header bytes not set below stay 0: no id text, no colour
    // map, and an origin at the bottom left, so that row 0 is the bottom row.
    std::vector<uint8_t> out(18 + 3 * pixels, 0);
    out[2] = 2;  // uncompressed true colour
    // Each side is a 16-bit number, low byte first: 1024 is stored as 0, 4. A side must therefore
    // stay below 65536.
    out[12] = static_cast<uint8_t>(width & 0xff);
    out[13] = static_cast<uint8_t>(width >> 8);
    out[14] = static_cast<uint8_t>(height & 0xff);
    out[15] = static_cast<uint8_t>(height >> 8);
    out[16] = 24;
    // Stored as BGR.
    uint8_t* bgr = out.data() + 18;
    // Swaps red and blue and leaves green in the middle.
    for (size_t i = 0; i < pixels; ++i) {
        bgr[3 * i] = rgb[3 * i + 2];
        bgr[3 * i + 1] = rgb[3 * i + 1];
        bgr[3 * i + 2] = rgb[3 * i];
    }
    return out;
}

}  // namespace orsk::bake
