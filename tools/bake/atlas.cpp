// Packs one lightmap chart per surface chart on a bitmap of the atlas at each chart's real outline,
// or one per face of a scene by bounding box with stb_rect_pack; either way searching for the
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

#include "outline_packer.h"
#include "parallel.h"

namespace orsk::bake {

namespace {

// Allocations are whole blocks of this many texels square, the size of a compressed block.
constexpr int BlockTexels = 4;

struct Extent {
    float u0, v0, u1, v1;
};

Extent faceExtent(const Face& face) {
    Extent extent{1e30f, 1e30f, -1e30f, -1e30f};
    for (const auto& poly : face.polys)
        for (Vec2 corner : poly) {
            extent.u0 = std::min(extent.u0, corner.x);
            extent.v0 = std::min(extent.v0, corner.y);
            extent.u1 = std::max(extent.u1, corner.x);
            extent.v1 = std::max(extent.v1, corner.y);
        }
    return extent;
}

int roundUp(int value, int step) { return (value + step - 1) / step * step; }

int contentTexels(float extent, float density) {
    // Edges sit on texel centres, so a chart needs one texel more than its
    // length in texels.
    return std::max(2, static_cast<int>(std::ceil(extent * density)) + 1);
}

// Allocation sizes in 4x4 blocks, width and height per chart, at a density:
// all the packer sees, so densities with the same sizes pack alike. Empty
// if a chart would be larger than the atlas.
std::vector<int> blockSizes(const std::vector<Extent>& extents, int size, int padding, float density) {
    std::vector<int> blocks;
    blocks.reserve(2 * extents.size());
    for (const Extent& extent : extents) {
        int width = contentTexels(extent.u1 - extent.u0, density) + 2 * padding;
        int height = contentTexels(extent.v1 - extent.v0, density) + 2 * padding;
        if (width > size || height > size) return {};
        blocks.push_back(roundUp(width, BlockTexels) / BlockTexels);
        blocks.push_back(roundUp(height, BlockTexels) / BlockTexels);
    }
    return blocks;
}

// Places allocations of the given block sizes; true if all fit.
bool pack(const std::vector<int>& blocks, int size, std::vector<stbrp_rect>& rects) {
    if (blocks.empty()) return false;
    const int cells = size / BlockTexels;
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
    stbrp_context context;
    stbrp_init_target(&context, cells, cells, nodes.data(), cells);
    stbrp_setup_heuristic(&context, STBRP_HEURISTIC_Skyline_BF_sortHeight);
    return stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size())) != 0;
}

std::vector<Chart> charts(const std::vector<Extent>& extents, const std::vector<stbrp_rect>& rects, float density) {
    std::vector<Chart> out(extents.size());
    for (const stbrp_rect& rect : rects) {
        const Extent& extent = extents[static_cast<size_t>(rect.id)];
        Chart& chart = out[static_cast<size_t>(rect.id)];
        chart.index = rect.id;
        chart.rx = rect.x * BlockTexels;
        chart.ry = rect.y * BlockTexels;
        chart.rw = rect.w * BlockTexels;
        chart.rh = rect.h * BlockTexels;
        chart.w = contentTexels(extent.u1 - extent.u0, density);
        chart.h = contentTexels(extent.v1 - extent.v0, density);
        // Centre the content in its allocation; the spare texels are padding.
        chart.x = chart.rx + (chart.rw - chart.w) / 2;
        chart.y = chart.ry + (chart.rh - chart.h) / 2;
        chart.u0 = extent.u0;
        chart.v0 = extent.v0;
        chart.du = static_cast<float>(chart.w - 1) / std::max(extent.u1 - extent.u0, 1e-6f);
        chart.dv = static_cast<float>(chart.h - 1) / std::max(extent.v1 - extent.v0, 1e-6f);
    }
    return out;
}

Atlas packExtents(const std::vector<Extent>& extents, int size, int padding, int threads) {
    double area = 0;
    for (const Extent& extent : extents) area += static_cast<double>(extent.u1 - extent.u0) * (extent.v1 - extent.v0);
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
            sizes[k] = blockSizes(extents, size, padding, mid[k]);
            if (2 * k + 2 < nodes) {
                nodeLo[2 * k + 1] = nodeLo[k], nodeHi[2 * k + 1] = mid[k];
                nodeLo[2 * k + 2] = mid[k], nodeHi[2 * k + 2] = nodeHi[k];
            }
        }
        std::vector<const std::vector<int>*> todo;
        for (const auto& blocks : sizes)
            if (!blocks.empty() && !fitsBySizes.contains(blocks) &&
                std::none_of(todo.begin(), todo.end(), [&](const std::vector<int>* queued) { return *queued == blocks; }))
                todo.push_back(&blocks);
        std::vector<uint8_t> fits(todo.size());
        parallelFor(todo.size(), threads, [&](size_t i) {
            std::vector<stbrp_rect> rects;
            fits[i] = pack(*todo[i], size, rects);
        });
        for (size_t i = 0; i < todo.size(); ++i) fitsBySizes[*todo[i]] = fits[i] != 0;
        for (size_t k = 0, level = 0; level < static_cast<size_t>(depth); ++level) {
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
    if (lo <= 0 || !pack(blockSizes(extents, size, padding, lo), size, rects))
        throw std::runtime_error("the scene's " + std::to_string(extents.size()) +
                                 " charts do not fit a " + std::to_string(size) + " lightmap");
    atlas.charts = charts(extents, rects, lo);
    return atlas;
}

}  // namespace

Atlas packAtlas(const Surfaces& surfaces, int size, int padding, int threads, float density) {
    if (surfaces.charts.empty()) throw std::runtime_error("the surfaces have no charts");
    return packOutlines(surfaces, size, std::max(0, padding), std::max(1, threads), density);
}

Atlas packAtlas(const Scene& scene, int size, int padding, int threads) {
    if (scene.faces.empty()) throw std::runtime_error("scene has no faces");
    std::vector<Extent> extents;
    extents.reserve(scene.faces.size());
    for (const Face& face : scene.faces) extents.push_back(faceExtent(face));
    return packExtents(extents, size, padding, threads);
}

}  // namespace orsk::bake
