// Packs one lightmap chart per face with stb_rect_pack, searching for the
// highest uniform texel density that still fits.
#include "atlas.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include "parallel.h"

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

// Allocation sizes in 4x4 blocks, width and height per chart, at a density:
// all the packer sees, so densities with the same sizes pack alike. Empty
// if a chart would be larger than the atlas.
std::vector<int> blockSizes(const std::vector<Extent>& ext, int size, int padding, float density) {
    std::vector<int> blocks;
    blocks.reserve(2 * ext.size());
    for (const Extent& e : ext) {
        int w = contentTexels(e.u1 - e.u0, density) + 2 * padding;
        int h = contentTexels(e.v1 - e.v0, density) + 2 * padding;
        if (w > size || h > size) return {};
        blocks.push_back(roundUp(w, kBlock) / kBlock);
        blocks.push_back(roundUp(h, kBlock) / kBlock);
    }
    return blocks;
}

// Places allocations of the given block sizes; true if all fit.
bool pack(const std::vector<int>& blocks, int size, std::vector<stbrp_rect>& rects) {
    if (blocks.empty()) return false;
    const int cells = size / kBlock;
    rects.assign(blocks.size() / 2, stbrp_rect{});
    int64_t area = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
        rects[i].id = static_cast<int>(i);
        rects[i].w = blocks[2 * i];
        rects[i].h = blocks[2 * i + 1];
        area += int64_t{rects[i].w} * rects[i].h;
    }
    // More blocks than the atlas has cannot fit; no need to ask the packer.
    if (area > int64_t{cells} * cells) return false;
    std::vector<stbrp_node> nodes(static_cast<size_t>(cells));
    stbrp_context ctx;
    stbrp_init_target(&ctx, cells, cells, nodes.data(), cells);
    stbrp_setup_heuristic(&ctx, STBRP_HEURISTIC_Skyline_BF_sortHeight);
    return stbrp_pack_rects(&ctx, rects.data(), static_cast<int>(rects.size())) != 0;
}

std::vector<Chart> charts(const std::vector<Extent>& ext, const std::vector<stbrp_rect>& rects, float density) {
    std::vector<Chart> out(ext.size());
    for (const stbrp_rect& r : rects) {
        const Extent& e = ext[static_cast<size_t>(r.id)];
        Chart& c = out[static_cast<size_t>(r.id)];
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
    return out;
}

}  // namespace

Atlas packAtlas(const Scene& scene, int size, int padding, int threads) {
    if (scene.faces.empty()) throw std::runtime_error("scene has no faces");
    std::vector<Extent> ext;
    double area = 0;
    for (const Face& f : scene.faces) {
        ext.push_back(faceExtent(f));
        area += static_cast<double>(ext.back().u1 - ext.back().u0) * (ext.back().v1 - ext.back().v0);
    }
    // Bisect on density between something that surely fits and the density
    // at which the charts alone would fill the atlas. Steps are taken a few
    // at a time: every density those steps could try (a binary tree) is
    // packed side by side, skipping block sizes packed before, and then the
    // tree is walked, so the result is exactly that of one step after
    // another.
    float hi = static_cast<float>(std::sqrt(static_cast<double>(size) * size / std::max(area, 1e-6)));
    float lo = 0;
    std::map<std::vector<int>, bool> fitsBySizes;
    const int levels = std::bit_width(static_cast<unsigned>(std::max(1, threads)) + 1) - 1;
    for (int steps = 24; steps > 0;) {
        const int depth = std::min(levels, steps);
        // Node k tries the middle of (nodeLo, nodeHi); 2k+1 follows if it
        // does not fit, 2k+2 if it does.
        const size_t nodes = (size_t{1} << depth) - 1;
        std::vector<float> nodeLo(nodes), nodeHi(nodes), mid(nodes);
        std::vector<std::vector<int>> sizes(nodes);
        nodeLo[0] = lo;
        nodeHi[0] = hi;
        for (size_t k = 0; k < nodes; ++k) {
            mid[k] = (nodeLo[k] + nodeHi[k]) * 0.5f;
            sizes[k] = blockSizes(ext, size, padding, mid[k]);
            if (2 * k + 2 < nodes) {
                nodeLo[2 * k + 1] = nodeLo[k], nodeHi[2 * k + 1] = mid[k];
                nodeLo[2 * k + 2] = mid[k], nodeHi[2 * k + 2] = nodeHi[k];
            }
        }
        std::vector<const std::vector<int>*> todo;
        for (const auto& s : sizes)
            if (!s.empty() && !fitsBySizes.contains(s) &&
                std::none_of(todo.begin(), todo.end(), [&](const std::vector<int>* t) { return *t == s; }))
                todo.push_back(&s);
        std::vector<uint8_t> fits(todo.size());
        parallelFor(todo.size(), threads, [&](size_t i) {
            std::vector<stbrp_rect> rects;
            fits[i] = pack(*todo[i], size, rects);
        });
        for (size_t i = 0; i < todo.size(); ++i) fitsBySizes[*todo[i]] = fits[i] != 0;
        for (size_t k = 0, d = 0; d < static_cast<size_t>(depth); ++d) {
            if (!sizes[k].empty() && fitsBySizes.at(sizes[k])) {
                lo = mid[k];
                k = 2 * k + 2;
            } else {
                hi = mid[k];
                k = 2 * k + 1;
            }
        }
        steps -= depth;
    }
    Atlas atlas;
    atlas.size = size;
    atlas.padding = padding;
    atlas.density = lo;
    std::vector<stbrp_rect> rects;
    if (lo <= 0 || !pack(blockSizes(ext, size, padding, lo), size, rects))
        throw std::runtime_error("the scene's " + std::to_string(scene.faces.size()) +
                                 " charts do not fit a " + std::to_string(size) + " lightmap");
    atlas.charts = charts(ext, rects, lo);
    return atlas;
}

}  // namespace orsk
