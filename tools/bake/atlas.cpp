// Packs one lightmap chart per face with stb_rect_pack, searching for the
// highest uniform texel density that still fits.
#include "atlas.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

namespace orsk {

namespace {

constexpr int kBlock = 4;

struct Extent {
    float u0, v0, u1, v1;
};

Extent faceExtent(const Face& f) {
    Extent e{1e30f, 1e30f, -1e30f, -1e30f};
    for (const auto& p : f.polys)
        for (Vec2 q : p) {
            e.u0 = std::min(e.u0, q.x);
            e.v0 = std::min(e.v0, q.y);
            e.u1 = std::max(e.u1, q.x);
            e.v1 = std::max(e.v1, q.y);
        }
    return e;
}

int roundUp(int v, int m) { return (v + m - 1) / m * m; }

int contentTexels(float extent, float density) {
    // Edges sit on texel centres, so a chart needs one texel more than its
    // length in texels.
    return std::max(2, static_cast<int>(std::ceil(extent * density)) + 1);
}

bool tryPack(const std::vector<Extent>& ext, int size, int padding, float density,
             std::vector<Chart>* out) {
    std::vector<stbrp_rect> rects(ext.size());
    for (size_t i = 0; i < ext.size(); ++i) {
        int w = contentTexels(ext[i].u1 - ext[i].u0, density) + 2 * padding;
        int h = contentTexels(ext[i].v1 - ext[i].v0, density) + 2 * padding;
        if (w > size || h > size) return false;
        rects[i].id = static_cast<int>(i);
        rects[i].w = roundUp(w, kBlock) / kBlock;
        rects[i].h = roundUp(h, kBlock) / kBlock;
    }
    int cells = size / kBlock;
    std::vector<stbrp_node> nodes(static_cast<size_t>(cells));
    stbrp_context ctx;
    stbrp_init_target(&ctx, cells, cells, nodes.data(), cells);
    stbrp_setup_heuristic(&ctx, STBRP_HEURISTIC_Skyline_BF_sortHeight);
    if (!stbrp_pack_rects(&ctx, rects.data(), static_cast<int>(rects.size()))) return false;
    if (!out) return true;
    out->assign(ext.size(), Chart{});
    for (const stbrp_rect& r : rects) {
        const Extent& e = ext[static_cast<size_t>(r.id)];
        Chart& c = (*out)[static_cast<size_t>(r.id)];
        c.face = r.id;
        c.rx = r.x * kBlock;
        c.ry = r.y * kBlock;
        c.rw = r.w * kBlock;
        c.rh = r.h * kBlock;
        c.w = contentTexels(e.u1 - e.u0, density);
        c.h = contentTexels(e.v1 - e.v0, density);
        // Centre the content in its allocation; the spare texels are padding.
        c.x = c.rx + (c.rw - c.w) / 2;
        c.y = c.ry + (c.rh - c.h) / 2;
        c.u0 = e.u0;
        c.v0 = e.v0;
        c.du = static_cast<float>(c.w - 1) / std::max(e.u1 - e.u0, 1e-6f);
        c.dv = static_cast<float>(c.h - 1) / std::max(e.v1 - e.v0, 1e-6f);
    }
    return true;
}

}  // namespace

Atlas packAtlas(const Scene& scene, int size, int padding) {
    if (scene.faces.empty()) throw std::runtime_error("scene has no faces");
    std::vector<Extent> ext;
    double area = 0;
    for (const Face& f : scene.faces) {
        ext.push_back(faceExtent(f));
        area += static_cast<double>(ext.back().u1 - ext.back().u0) * (ext.back().v1 - ext.back().v0);
    }
    // Bisect on density between something that surely fits and the density
    // at which the charts alone would fill the atlas.
    float hi = static_cast<float>(std::sqrt(static_cast<double>(size) * size / std::max(area, 1e-6)));
    float lo = 0;
    for (int it = 0; it < 24; ++it) {
        float mid = (lo + hi) * 0.5f;
        if (tryPack(ext, size, padding, mid, nullptr))
            lo = mid;
        else
            hi = mid;
    }
    Atlas atlas;
    atlas.size = size;
    atlas.padding = padding;
    atlas.density = lo;
    if (lo <= 0 || !tryPack(ext, size, padding, lo, &atlas.charts))
        throw std::runtime_error("the scene's " + std::to_string(scene.faces.size()) +
                                 " charts do not fit a " + std::to_string(size) + " lightmap");
    return atlas;
}

}  // namespace orsk
