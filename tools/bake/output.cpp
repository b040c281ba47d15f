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

void putF(std::vector<uint8_t>& out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void putI(std::vector<uint8_t>& out, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

}  // namespace

std::vector<FileBlob> encodeGeometry(const Scene& scene, const Mesh& mesh, const Atlas& atlas) {
    std::vector<uint8_t> pos, nrm, col, uv, slot, uv2, slot2;
    const float inv = 1.0f / static_cast<float>(atlas.size);
    for (size_t i = 0; i < mesh.pos.size(); ++i) {
        int fi = mesh.face[i / 3];
        const Face& f = scene.faces[static_cast<size_t>(fi)];
        Vec3 p = mesh.pos[i];
        for (float c : {p.x, p.y, p.z}) putF(pos, c);
        for (float c : {f.normal.x, f.normal.y, f.normal.z}) putF(nrm, c);
        for (int k = 0; k < 4; ++k) putF(col, 1.0f);
        Vec2 local = f.toLocal(p);
        float scale = 1.0f / textureScale(f.slot);
        putF(uv, (local.x + f.texOrigin.x) * scale);
        putF(uv, (local.y + f.texOrigin.y) * scale);
        putI(slot, f.slot);
        Vec2 t = atlas.charts[static_cast<size_t>(fi)].texel(local);
        putF(uv2, t.x * inv);
        putF(uv2, t.y * inv);
        putI(slot2, 0);
    }
    return {{"Vertices.sng", pos},  {"Normals.sng", nrm},   {"Colors.sng", col},
            {"TexCoords.sng", uv},  {"TextureId.sng", slot}, {"TexCoords2.sng", uv2},
            {"Texture2Id.sng", slot2}};
}

std::vector<uint8_t> encodeTga(const Image& img) {
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // uncompressed true colour
    out[12] = static_cast<uint8_t>(img.width & 0xff);
    out[13] = static_cast<uint8_t>(img.width >> 8);
    out[14] = static_cast<uint8_t>(img.height & 0xff);
    out[15] = static_cast<uint8_t>(img.height >> 8);
    out[16] = 24;
    out.reserve(18 + img.rgb.size());
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
        out.push_back(img.rgb[i + 2]);
        out.push_back(img.rgb[i + 1]);
        out.push_back(img.rgb[i]);
    }
    return out;
}

void checkOutputDirectory(const std::string& dir) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) throw std::runtime_error("output directory '" + dir + "' does not exist");
    if (!std::filesystem::is_directory(dir, ec)) throw std::runtime_error("'" + dir + "' is not a directory");
    if (access(dir.c_str(), W_OK) != 0) throw std::runtime_error("output directory '" + dir + "' is not writable");
}

void writeFileAtomic(const std::string& dir, const std::string& name, const std::vector<uint8_t>& data) {
    std::string final = dir + "/" + name;
    std::string tmp = dir + "/." + name + ".tmp" + std::to_string(getpid());
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write '" + tmp + "': " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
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
