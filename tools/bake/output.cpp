// Little-endian per-vertex buffers, TGA encoding and write-then-rename.
#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace orsk {

namespace {

// Little-endian 32-bit words, written in place into buffers sized up front.
void put32(uint8_t* out, uint32_t u) {
    // Shifting picks bytes by value, so the layout is the same on any host: 0x3f800000 is stored
    // as 00 00 80 3f.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

void putF(uint8_t* out, float f) {
    // memcpy takes the float's bit pattern unchanged, where a cast would convert the value; 1.0f
    // becomes 0x3f800000.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(out, u);
}

}  // namespace

// Vertices are unindexed: each run of three positions is one triangle, and mesh.face holds one
// face index per triangle. That index selects from both scene.faces and atlas.charts, so the two
// must stay in the same order.
std::vector<FileBlob> encodeGeometry(const Scene& scene, const Mesh& mesh, const Atlas& atlas) {
    const size_t n = mesh.pos.size();
    // Bytes per vertex: 12 is three floats, 16 four, 8 two, and 4 one slot number. The offsets in
    // the loop must match these sizes.
    std::vector<uint8_t> pos(n * 12), nrm(n * 12), col(n * 16), uv(n * 8), slot(n * 4), uv2(n * 8), slot2(n * 4);
    const float inv = 1.0f / static_cast<float>(atlas.size);
    for (size_t i = 0; i < n; ++i) {
        // Vertices 3, 4 and 5 all read mesh.face[1], so they share that face's flat normal.
        int fi = mesh.face[i / 3];
        const Face& f = scene.faces[static_cast<size_t>(fi)];
        Vec3 p = mesh.pos[i];
        putF(&pos[12 * i], p.x);
        putF(&pos[12 * i + 4], p.y);
        putF(&pos[12 * i + 8], p.z);
        putF(&nrm[12 * i], f.normal.x);
        putF(&nrm[12 * i + 4], f.normal.y);
        putF(&nrm[12 * i + 8], f.normal.z);
        for (size_t k = 0; k < 4; ++k) putF(&col[16 * i + 4 * k], 1.0f);
        Vec2 local = f.toLocal(p);
        float scale = 1.0f / textureScale(f.slot);
        putF(&uv[8 * i], (local.x + f.texOrigin.x) * scale);
        putF(&uv[8 * i + 4], (local.y + f.texOrigin.y) * scale);
        put32(&slot[4 * i], static_cast<uint32_t>(f.slot));
        // The chart gives a position in texels, and inv brings it to 0..1: texel 256 of a 1024
        // atlas becomes 0.25.
        Vec2 t = atlas.charts[static_cast<size_t>(fi)].texel(local);
        putF(&uv2[8 * i], t.x * inv);
        putF(&uv2[8 * i + 4], t.y * inv);
        put32(&slot2[4 * i], 0);
    }
    return {{"Vertices.sng", pos},  {"Normals.sng", nrm},   {"Colors.sng", col},
            {"TexCoords.sng", uv},  {"TextureId.sng", slot}, {"TexCoords2.sng", uv2},
            {"Texture2Id.sng", slot2}};
}

std::vector<uint8_t> encodeTga(const Image& img) { return encodeTga(img.width, img.height, img.rgb); }

// The pixel count comes from rgb, so its size must be 3 * width * height for the header to agree.
// Each dimension has two bytes, low first: 1024 is stored as 0, 4.
std::vector<uint8_t> encodeTga(int width, int height, const std::vector<uint8_t>& rgb) {
    const size_t pixels = rgb.size() / 3;
    std::vector<uint8_t> out(18 + 3 * pixels, 0);
    out[2] = 2;  // uncompressed true colour
    out[12] = static_cast<uint8_t>(width & 0xff);
    out[13] = static_cast<uint8_t>(width >> 8);
    out[14] = static_cast<uint8_t>(height & 0xff);
    out[15] = static_cast<uint8_t>(height >> 8);
    out[16] = 24;
    // Stored as BGR.
    uint8_t* bgr = out.data() + 18;
    for (size_t i = 0; i < pixels; ++i) {
        bgr[3 * i] = rgb[3 * i + 2];
        bgr[3 * i + 1] = rgb[3 * i + 1];
        bgr[3 * i + 2] = rgb[3 * i];
    }
    return out;
}

void checkOutputDirectory(const std::string& dir) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) throw std::runtime_error("output directory '" + dir + "' does not exist");
    if (!std::filesystem::is_directory(dir, ec)) throw std::runtime_error("'" + dir + "' is not a directory");
    if (access(dir.c_str(), W_OK) != 0) throw std::runtime_error("output directory '" + dir + "' is not writable");
}

// The temporary file sits in the same directory because rename cannot cross filesystems; the
// process id keeps concurrent bakes off each other's file.
void writeFileAtomic(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data) {
    std::string final = dir + "/" + name;
    std::string tmp = dir + "/." + name + ".tmp" + std::to_string(getpid());
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write '" + tmp + "': " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The call stands before ok so that it runs even after a failed write; fclose below must too,
    // or the handle leaks.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // Saved first, since std::remove may overwrite errno.
        int err = errno;
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write '" + tmp + "': " + std::strerror(err));
    }
    if (std::rename(tmp.c_str(), final.c_str()) != 0) {
        int err = errno;
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot replace '" + final + "': " + std::strerror(err));
    }
}

}  // namespace orsk
