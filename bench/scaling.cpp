// Scaling: synthetic scenes of 10 k, 100 k and 1 M vertices in few and in many batches.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench.h"
#include "camera/camera.h"
#include "scene/format.h"
#include "scene/geometry.h"

namespace orsk::bench {

namespace {

template <typename T>
void writeArray(const std::string& path, const std::vector<T>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// A wall of small quads in the plane x = 0 that fills the start view, two triangles a quad, wound
// clockwise as seen from the start eye. Each triangle covers about the same share of the screen
// whatever the count, so the fill stays constant and the per-vertex work shows. A new batch starts
// every batchVertices vertices (cycling through base slots 0, 1, 2), or at each third of the wall
// when batchVertices is 0. Returns the vertex count.
int64_t writeWall(const std::string& dir, int64_t wantedVertices, int64_t batchVertices) {
    const double z0 = -110, z1 = 110, y0 = -45, y1 = 125;  // beyond the 800 x 600 view at distance 128
    int64_t quads = wantedVertices / 6;
    int64_t cols = std::max<int64_t>(1, std::llround(std::sqrt(double(quads) * (z1 - z0) / (y1 - y0))));
    int64_t rows = std::max<int64_t>(1, quads / cols);
    int64_t n = rows * cols * 6;
    if (batchVertices <= 0) batchVertices = (n + 2) / 3;

    std::vector<float> pos, normal, colour, uv, uv2;
    std::vector<int32_t> slot, lightmapSlot;
    pos.reserve(size_t(n) * 3);
    normal.reserve(size_t(n) * 3);
    colour.reserve(size_t(n) * 4);
    uv.reserve(size_t(n) * 2);
    uv2.reserve(size_t(n) * 2);
    slot.reserve(size_t(n));
    lightmapSlot.reserve(size_t(n));
    auto vertex = [&](double y, double z) {
        int64_t index = static_cast<int64_t>(slot.size());
        pos.insert(pos.end(), {0.0f, float(y), float(z)});
        normal.insert(normal.end(), {-1.0f, 0.0f, 0.0f});
        colour.insert(colour.end(), {0.5f, 0.5f, 0.5f, 1.0f});
        // Base coordinates in world units (a repeat every 32), the lightmap across the whole wall.
        uv.insert(uv.end(), {float(z / 32), float(y / 32)});
        uv2.insert(uv2.end(), {float((z - z0) / (z1 - z0)), float((y - y0) / (y1 - y0))});
        slot.push_back(static_cast<int32_t>((index / batchVertices) % 3));
        lightmapSlot.push_back(0);
    };
    for (int64_t r = 0; r < rows; ++r) {
        double ya = y0 + (y1 - y0) * double(r) / double(rows), yb = y0 + (y1 - y0) * double(r + 1) / double(rows);
        for (int64_t c = 0; c < cols; ++c) {
            double za = z0 + (z1 - z0) * double(c) / double(cols), zb = z0 + (z1 - z0) * double(c + 1) / double(cols);
            // Seen from -x: +z to the right, +y up. Top left, top right, bottom right; then top
            // left, bottom right, bottom left.
            vertex(yb, za), vertex(yb, zb), vertex(ya, zb);
            vertex(yb, za), vertex(ya, zb), vertex(ya, za);
        }
    }
    auto path = [&](GeometryFileIndex file) { return dir + "/" + GeometryFiles[file].name; };
    writeArray(path(VerticesFile), pos);
    writeArray(path(NormalsFile), normal);
    writeArray(path(ColorsFile), colour);
    writeArray(path(TexCoordsFile), uv);
    writeArray(path(TextureIdFile), slot);
    writeArray(path(TexCoords2File), uv2);
    writeArray(path(Texture2IdFile), lightmapSlot);
    return n;
}

struct ScalePoint {
    int64_t vertices = 0;
    int32_t batches = 0;
    double loadMs = 0, batchMs = 0, frameMs = 0;
};

std::string countText(int64_t n) {
    if (n >= 1'000'000) return fixed(double(n) / 1e6, 2) + " M";
    return fixed(double(n) / 1e3, 0) + " k";
}

}  // namespace

void scalingSection(Bench& bench) {
    const std::string section = "Scaling";
    std::string root = makeTempDirectory("orsk-bench-scaling");
    if (root.empty()) {
        bench.report.add(section, "synthetic scenes", "n/a: no temporary directory");
        return;
    }
    double floor = floorMedianMs(bench);
    const int64_t sizes[] = {10'000, 100'000, 1'000'000};
    struct Layout {
        const char* name;
        int64_t batchVertices;
    };
    const Layout layouts[] = {{"few batches (3)", 0}, {"many batches (one per 300 vertices)", 300}};

    for (const Layout& layout : layouts) {
        std::vector<ScalePoint> points;
        for (int64_t wanted : sizes) {
            std::string dir = root + "/" + std::to_string(wanted) + (layout.batchVertices ? "-many" : "-few");
            std::filesystem::create_directories(dir);
            ScalePoint p;
            p.vertices = writeWall(dir, wanted, layout.batchVertices);

            // Timed in child processes, so every load meets fresh memory as the viewer's does.
            LoadTimes cold = coldLoad(bench, dir, 5);
            FrmMain form(bench.toolkit);
            loadGeometry(form.state, dir);
            buildBatches(form.state);
            if (!cold.ok || cold.vertices != p.vertices || form.state.vertexCount != p.vertices) {
                bench.report.add(section, std::string(layout.name) + ", " + countText(p.vertices) + " vertices",
                                 "n/a: the loader read " + std::to_string(form.state.vertexCount) + " vertices");
                removeTree(root);
                return;
            }
            p.loadMs = cold.loadMs;
            p.batchMs = cold.batchMs;
            p.batches = form.state.batchCount;

            // The bundled scene's textures, where there are any; the synthetic wall has none of its own.
            form.state.baseTextures = bench.scene.state.baseTextures;
            form.state.lightmapTextures = bench.scene.state.lightmapTextures;
            placeCamera(form.state.camera);
            adopt(bench, form);
            int frames = wanted >= 1'000'000 ? std::max(bench.options.scaleFrames / 10, 30) : bench.options.scaleFrames;
            progress("scaling: " + countText(p.vertices) + " vertices, " + std::to_string(p.batches) + " batches, " +
                     std::to_string(frames) + " frames");
            auto frame = [&] {
                form.toolkit.processEvents();
                drawFrame(form);
            };
            timeFrames(std::max(frames / 10, 5), frame);
            p.frameMs = median(timeFrames(frames, frame));
            points.push_back(p);
            adopt(bench, bench.scene);

            if (wanted == 1'000'000 && layout.batchVertices == 0)
                compareWithCat(bench, dir, countText(p.vertices) + " synthetic vertices", 5);
            removeTree(dir);
        }

        for (const ScalePoint& p : points) {
            double loadNs = (p.loadMs + p.batchMs) * 1e6 / double(p.vertices);
            double frameNs = (p.frameMs - floor) * 1e6 / double(p.vertices);
            bench.report.add(section,
                             std::string(layout.name) + ", " + countText(p.vertices) + " vertices (" +
                                 std::to_string(p.batches) + " batches)",
                             "load " + fixed(p.loadMs, 1) + " + batches " + fixed(p.batchMs, 1) + " ms = " +
                                 fixed(loadNs, 1) + " ns/vertex; frame " + fixed(p.frameMs, 2) + " ms = " +
                                 fixed(frameNs, 1) + " ns/vertex over the floor");
        }
        const ScalePoint& mid = points[1];
        const ScalePoint& big = points[2];
        double loadGrowth = ((big.loadMs + big.batchMs) / double(big.vertices)) /
                            ((mid.loadMs + mid.batchMs) / double(mid.vertices));
        double frameGrowth = ((big.frameMs - floor) / double(big.vertices)) / ((mid.frameMs - floor) / double(mid.vertices));
        bench.report.add(section, std::string(layout.name) + ": load per vertex, 1 M ÷ 100 k", ratioText(loadGrowth),
                         "≤ 1.5×", verdict(loadGrowth <= 1.5));
        bench.report.add(section, std::string(layout.name) + ": frame per vertex, 1 M ÷ 100 k", ratioText(frameGrowth),
                         "≤ 1.5×", verdict(frameGrowth <= 1.5));
    }
    removeTree(root);
}

}  // namespace orsk::bench
