// The charts and the atlas on real models (Debian's assimp-testmodels, where installed) and our
// sample house, with the ground left out: the texel density the model gets, the share of the atlas
// its triangles cover, charts, stretch, turned-over triangles and time, at 1024² and 2048², beside
// xatlas's atlas of the same triangles by the same measures.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <unordered_map>

#include "unwrap/atlas.h"
#include "unwrap/charts.h"
#include "bench.h"
#include "import/import.h"
#include "pipeline/model_source.h"
#include "xatlas.h"

namespace orsk::bench {

namespace {

namespace bake = orsk::bake;

struct Quality {
    double density = 0;  // texels per unit, area-weighted median
    double covered = 0;  // share of the atlas under the triangles
    double meanStretch = 0, worstStretch = 0;
    size_t flipped = 0;
    // Of the flipped: charts wound against the majority as a whole (mirrored, which a lightmap
    // does not mind), and triangles wound against the rest of their own chart (folds).
    size_t mirroredCharts = 0, folded = 0;
    // Slivers whose corners round onto one line in texels: no area there, so no density or
    // stretch to measure (the IFC house has one, 0.0001 wide).
    size_t slivers = 0;
};

// Per triangle, from its corners in a size x size atlas in texels: texel density sqrt(texel area /
// world area), its stretch against the median density (the larger of its singular values' ratio
// and its area scale, either way) and its winding in the atlas against the majority's.
Quality measure(const bake::Surfaces& surfaces, const std::vector<std::array<bake::Vec2, 3>>& texels, const std::vector<int>& charts,
                int size) {
    struct Sample {
        double density, area, ratio;
        int winding;  // the sign of its atlas area: 0 when it has none there
        int chart;
    };
    std::vector<Sample> samples;
    Quality q;
    double texelArea = 0;
    for (size_t i = 0; i < surfaces.triangles.size(); ++i) {
        const bake::SurfaceTriangle& t = surfaces.triangles[i];
        const bake::Vec2 a = texels[i][0], b = texels[i][1], c = texels[i][2];
        const double twice = static_cast<double>(bake::cross(b - a, c - a));
        const bake::Vec3 e1 = t.position[1] - t.position[0], e2 = t.position[2] - t.position[0];
        const double area = 0.5 * bake::length(bake::cross(e1, e2));
        if (!(area > 0)) continue;
        if (twice == 0) {
            ++q.slivers;
            continue;
        }
        texelArea += std::abs(twice) * 0.5;
        // Singular values of the map from the triangle's plane to the atlas.
        const double l1 = bake::length(e1), x2 = bake::dot(e2, e1) / l1, y2 = 2 * area / l1;
        const double ux = (b.x - a.x) / l1, vx = (b.y - a.y) / l1;
        const double uy = (c.x - a.x - ux * x2) / y2, vy = (c.y - a.y - vx * x2) / y2;
        const double e = std::hypot((ux + vy) / 2, (vx - uy) / 2), f = std::hypot((ux - vy) / 2, (vx + uy) / 2);
        samples.push_back({std::sqrt(std::abs(twice) * 0.5 / area), area, (e + f) / std::max(std::abs(e - f), 1e-12),
                           (twice > 0) - (twice < 0), charts[i]});
    }
    if (samples.empty()) return q;
    std::vector<size_t> order(samples.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return samples[i].density < samples[j].density; });
    double total = 0, seen = 0;
    for (const Sample& s : samples) total += s.area;
    for (size_t i : order)
        if ((seen += samples[i].area) >= total / 2) {
            q.density = samples[i].density;
            break;
        }
    std::array<size_t, 3> wound{};  // triangles by winding -1, 0, 1
    for (const Sample& s : samples) ++wound[static_cast<size_t>(s.winding + 1)];
    const int majority = wound[2] >= wound[0] ? 1 : -1;
    double weighted = 0;
    for (const Sample& s : samples) {
        const double scale = (s.density * s.density) / (q.density * q.density);
        const double stretch = std::max({s.ratio, scale, 1 / scale});
        weighted += stretch * s.area;
        q.worstStretch = std::max(q.worstStretch, stretch);
        q.flipped += s.winding == -majority;
    }
    q.meanStretch = weighted / total;
    std::unordered_map<int, std::array<size_t, 2>> windings;  // a chart's triangles wound -1 and 1
    for (const Sample& s : samples)
        if (s.winding != 0 && s.chart >= 0) ++windings[s.chart][s.winding > 0];
    for (const auto& [chart, counts] : windings) {
        const bool positive = counts[1] >= counts[0];
        q.mirroredCharts += positive != (majority > 0);
        q.folded += counts[!positive];
    }
    q.covered = texelArea / (static_cast<double>(size) * size);
    return q;
}

// Of the triangles an eye can see: the unseen ones have no chart and no texels, by design.
Quality measure(const bake::Surfaces& surfaces, const bake::Atlas& atlas) {
    bake::Surfaces seen;
    std::vector<std::array<bake::Vec2, 3>> texels;
    std::vector<int> charts;
    for (const bake::SurfaceTriangle& t : surfaces.triangles) {
        if (t.chart < 0) continue;
        const bake::Chart& chart = atlas.charts[static_cast<size_t>(t.chart)];
        seen.triangles.push_back(t);
        texels.push_back({chart.texel(t.chartUv[0]), chart.texel(t.chartUv[1]), chart.texel(t.chartUv[2])});
        charts.push_back(t.chart);
    }
    return measure(seen, texels, charts, atlas.size);
}

std::string qualityText(const Quality& q) {
    return fixed(q.density, 3) + " texels/unit, covered " + fixed(100 * q.covered, 0) + " %, stretch mean " + fixed(q.meanStretch, 3) +
           " worst " + fixed(q.worstStretch, 2) + ", " + std::to_string(q.flipped) + " flipped (" + std::to_string(q.mirroredCharts) +
           " charts mirrored whole, " + std::to_string(q.folded) + " triangles against their chart)" +
           (q.slivers ? ", " + std::to_string(q.slivers) + " slivers of no texel area" : "");
}

// xatlas beside our atlas of the same triangles at the same size: its figures by the same
// measures, ours against its density.
void addPeerRow(Bench& bench, const std::string& figure, const bake::Surfaces& surfaces, int size, const Quality& ours) {
    const PeerAtlas peer = xatlasAtlas(surfaces, size, 2);
    if (!peer.failure.empty()) {
        bench.report.add("Charts", figure + ", xatlas", "n/a: " + peer.failure);
        return;
    }
    const Quality q = measure(surfaces, peer.texels, peer.chart, size);
    std::string measured = std::to_string(peer.charts) + " charts, " + qualityText(q);
    if (peer.leftOut) measured += ", " + std::to_string(peer.leftOut) + " triangles in no chart";
    measured += "; one Generate " + fixed(peer.generateMs, 0) + " ms (given " + fixed(peer.texelsPerUnit, 3) + " texels/unit), bisection " +
                std::to_string(peer.calls) + " calls " + fixed(peer.totalMs / 1000, 1) + " s, one thread" +
                (peer.fromCache ? " (cached)" : "") + "; ours " + fixed(ours.density / q.density, 2) + "× its density";
    progress("charts: " + figure + ", xatlas: " + measured);
    bench.report.add("Charts", figure + ", xatlas", measured, "ours ≥ xatlas's density", verdict(ours.density >= q.density));
}

struct ModelCase {
    std::string name, path;
};

// A flat fan of n triangles round one corner, every one meeting every other at the middle.
std::vector<bake::ChartInput> fan(int n) {
    std::vector<bake::ChartInput> out;
    for (int i = 0; i < n; ++i) {
        const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
        const float b = 2 * std::numbers::pi_v<float> * static_cast<float>((i + 1) % n) / static_cast<float>(n);
        out.push_back({{{0, 0, 0}, {100 * std::cos(b), 0, 100 * std::sin(b)}, {100 * std::cos(a), 0, 100 * std::sin(a)}}});
    }
    return out;
}

// Rolling hills on a grid of about n triangles: curved everywhere, so charts must be grown.
std::vector<bake::ChartInput> hills(int n) {
    const int side = static_cast<int>(std::sqrt(n / 2.0));
    auto at = [&](int i, int j) {
        const float x = static_cast<float>(i), z = static_cast<float>(j);
        return bake::Vec3{x, 8 * std::sin(x * 0.02f) * std::cos(z * 0.03f), z};
    };
    std::vector<bake::ChartInput> out;
    out.reserve(static_cast<size_t>(2 * side * side));
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            out.push_back({{at(i, j), at(i, j + 1), at(i + 1, j + 1)}});
            out.push_back({{at(i, j), at(i + 1, j + 1), at(i + 1, j)}});
        }
    return out;
}

// Charting time on shapes that once took quadratic time, and on a million triangles.
void chartingScales(Bench& bench) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    struct Shape {
        std::string name;
        std::vector<bake::ChartInput> triangles;
    };
    std::vector<Shape> shapes;
    for (int n : {10000, 20000, 40000}) shapes.push_back({"flat fan, " + std::to_string(n / 1000) + " k triangles", fan(n)});
    shapes.push_back({"hills, 1 M triangles", hills(1000000)});
    for (const Shape& shape : shapes) {
        progress("charts: " + shape.name);
        const uint64_t start = nowNs();
        const bake::Charting charting = bake::buildCharts(shape.triangles, static_cast<int>(cores));
        const double ms = msSince(start);
        bench.report.add("Charts", shape.name + ", charting",
                         fixed(ms, 0) + " ms, " + std::to_string(charting.charts.size()) + " charts, worst stretch " +
                             fixed(charting.worstStretch, 2) + ", " + fixed(ms * 1000 / static_cast<double>(shape.triangles.size()), 1) +
                             " µs a triangle",
                         "", "");
        progress("charts: " + shape.name + ": " + fixed(ms, 0) + " ms, " + std::to_string(charting.charts.size()) + " charts");
    }
}

}  // namespace

void chartsSection(Bench& bench) {
    const std::string section = "Charts";
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const std::string root = makeTempDirectory("orsk-bench-charts");
    std::vector<ModelCase> cases;
    const std::string models = "/usr/share/assimp/models/";
    for (const char* file : {"Collada/duck.dae", "OBJ/spider.obj", "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                             "IFC/AC14-FZK-Haus.ifc"})
        if (std::filesystem::exists(models + file)) cases.push_back({std::filesystem::path(file).filename().string(), models + file});
    const std::string house = std::filesystem::path(bench.executable).parent_path().string() + "/orsk-sample-house";
    if (runProcess({house, root + "/house.gltf"}, true).status == 0) cases.push_back({"our sample house", root + "/house.gltf"});
    if (cases.empty()) bench.report.notes.push_back("Charts: no test models found (install assimp-testmodels).");
    for (const ModelCase& c : cases) {
        progress("charts: " + c.name);
        try {
            bake::ImportResult imported = bake::importModel(c.path);
            bake::BakeOptions options;
            options.ground = false;
            // prepareModel's steps one by one, each timed.
            bake::ModelWork work;
            work.model = std::move(imported.model);
            work.metresPerUnit = imported.metresPerUnit;
            const int threads = static_cast<int>(cores);
            const uint64_t placeStart = nowNs();
            bake::placeAndTexture(work, options, threads);
            const double placeMs = msSince(placeStart);
            const uint64_t unseenStart = nowNs();
            bake::findModelUnseen(work, threads);
            const double unseenMs = msSince(unseenStart);
            for (int size : {1024, 2048}) {
                // Charted for each atlas size, as orsk-bake charts for its --lightmap-size (joins
                // count the padding a chart costs at that size).
                bake::ModelWork sized = work;
                const uint64_t chartsStart = nowNs();
                bake::chartModel(sized, threads, size);
                const double chartsMs = msSince(chartsStart);
                const bake::PreparedModel prepared = std::move(sized.prepared);
                const std::string preparing = "preparing " + fixed(placeMs + unseenMs + chartsMs, 0) + " ms (placing and materials " +
                                              fixed(placeMs, 0) + ", unseen faces " + fixed(unseenMs, 0) + ", charts " +
                                              fixed(chartsMs, 0) + ")";
                const uint64_t atlasStart = nowNs();
                const bake::Atlas atlas = bake::packAtlas(prepared.surfaces, size, 2, static_cast<int>(cores));
                const double atlasMs = msSince(atlasStart);
                const Quality q = measure(prepared.surfaces, atlas);
                const std::string measured = std::to_string(prepared.surfaces.triangles.size()) + " triangles, " +
                                             std::to_string(atlas.charts.size()) + " charts, " + qualityText(q) +
                                             "; " + preparing + ", atlas " + fixed(atlasMs, 0) +
                                             " ms, " + std::to_string(cores) + " threads";
                const std::string figure = c.name + ", " + std::to_string(size) + "²";
                progress("charts: " + figure + ": " + measured);
                bench.report.add(section, figure, measured, "mean stretch ≤ 1.05, none flipped",
                                 verdict(q.meanStretch <= 1.05 && q.flipped == 0));
                addPeerRow(bench, figure, prepared.surfaces, size, q);
            }
        } catch (const std::exception& error) {
            bench.report.add(section, c.name, std::string("failed: ") + error.what());
        }
    }
    removeTree(root);
    chartingScales(bench);
}

}  // namespace orsk::bench
