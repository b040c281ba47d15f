// The importer: orsk-bake --import on models the bench writes, from 1 k to 500 k triangles, timed
// whole and up to the rays, with the charts' atlas use and stretch from the summary line.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>

#include "bench.h"
#include "model_writer.h"

namespace orsk::bench {

namespace {

// A grid of spheres, about `triangles` in all: curved everywhere, so charts must be grown.
fixture::Model spheres(int triangles) {
    fixture::Model model;
    const int count = 16;
    // A sphere of s slices and s / 2 stacks has about s * s triangles.
    const int slices = std::max(6, static_cast<int>(std::sqrt(static_cast<double>(triangles) / count)));
    const int stacks = std::max(3, slices / 2);
    for (int k = 0; k < count; ++k) {
        const float cx = static_cast<float>(k % 4) * 3, cz = static_cast<float>(k / 4) * 3;
        fixture::addSphere(model, {cx, 1, cz}, {1, 1, 1}, slices, stacks, 0);
    }
    return model;
}

// Boxes of many sizes in rows: flat faces, as in buildings.
fixture::Model boxes(int triangles) {
    fixture::Model model;
    const int count = std::max(1, triangles / 12), side = static_cast<int>(std::ceil(std::sqrt(count)));
    for (int k = 0; k < count; ++k) {
        const float x = static_cast<float>(k % side) * 3, z = static_cast<float>(k / side) * 3;
        const float h = 0.5f + static_cast<float>((k * 37) % 11) * 0.3f, w = 1 + static_cast<float>((k * 13) % 5) * 0.3f;
        fixture::addBox(model, {x, 0, z}, {x + w, h, z + 1.5f}, 0);
    }
    return model;
}

// A flat fan of thin triangles round one corner, with a slit: one chart that once took time
// quadratic in its triangles to check for overlaps, and to list the triangles at each texel. At
// 10, 20 and 40 k triangles, so that the rows show how the time grows.
fixture::Model fan(int triangles) {
    fixture::Model model;
    fixture::Mesh mesh;
    mesh.positions.push_back({0, 0, 0});
    for (int i = 0; i <= triangles; ++i) {
        const float angle = 6.2f * static_cast<float>(i) / static_cast<float>(triangles);
        mesh.positions.push_back({std::cos(angle), 0, std::sin(angle)});
    }
    mesh.normals.assign(mesh.positions.size(), {0, 1, 0});
    mesh.uvs.assign(mesh.positions.size(), {0, 0});
    for (int i = 0; i < triangles; ++i)
        mesh.indices.insert(mesh.indices.end(), {0, static_cast<uint32_t>(i + 2), static_cast<uint32_t>(i + 1)});
    model.meshes.push_back(mesh);
    return model;
}

struct Measured {
    bool ok = false;
    double wall = 0, beforeRays = 0, stretch = 0, use = 0;
    long triangles = 0, charts = 0;
    std::string output;
};

Measured importAndBake(const std::string& baker, const std::string& file, const std::string& out, long threads) {
    Measured m;
    ProcessResult run = runProcess({"env", "ORSK_BAKE_TIMING=1", baker, "--import", file, "--out", out, "--lightmap-size",
                                    "2048", "--threads", std::to_string(threads)});
    m.output = run.output;
    if (run.status != 0) return m;
    m.wall = run.wallMs / 1000;
    // Steps before the first ray: reading, placing, materials, charts, the atlas and the ray tree.
    static const std::regex step(R"(orsk-bake: (source|surfaces|charts|atlas and ray tracer)\s+([0-9.]+) ms)");
    static const std::regex summary(
        R"(([0-9]+) triangles, ([0-9]+) charts, .*?([0-9.]+)% of the atlas\), worst texel stretch ([0-9.]+))");
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, step)) m.beforeRays += std::stod(match[2]) / 1000;
        if (std::regex_search(line, match, summary)) {
            m.triangles = std::stol(match[1]);
            m.charts = std::stol(match[2]);
            m.use = std::stod(match[3]);
            m.stretch = std::stod(match[4]);
            m.ok = true;
        }
    }
    return m;
}

}  // namespace

void importSection(Bench& bench) {
    const std::string section = "Import";
    const std::string baker = bench.toolkit.executableDirectory() + "/orsk-bake";
    if (access(baker.c_str(), X_OK) != 0) {
        bench.report.add(section, "models", "n/a: no orsk-bake beside orsk-bench");
        return;
    }
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const std::string root = makeTempDirectory("orsk-bench-import");
    struct Case {
        const char* name;
        fixture::Model (*make)(int);
        int triangles;
    } cases[] = {{"spheres", spheres, 1000},   {"spheres", spheres, 10000}, {"spheres", spheres, 100000},
                 {"spheres", spheres, 500000}, {"boxes", boxes, 10000},     {"boxes", boxes, 100000},
                 {"fan", fan, 10000},          {"fan", fan, 20000},         {"fan", fan, 40000}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.name) + ", " + std::to_string(c.triangles / 1000) + " k triangles";
        const std::string file = root + "/model.gltf", out = root + "/out";
        progress("import: " + label);
        fixture::writeGltf(file, fixture::merged(c.make(c.triangles)));
        Measured m = importAndBake(baker, file, out, cores);
        removeTree(out);
        if (!m.ok) {
            bench.report.add(section, label, "failed");
            progress("orsk-bake said: " + m.output);
            continue;
        }
        const std::string measured = fixed(m.wall, 2) + " s at 2048², " + fixed(m.beforeRays, 2) + " s before the rays; " +
                                     std::to_string(m.charts) + " charts, atlas use " + fixed(m.use, 0) +
                                     " %, worst stretch " + fixed(m.stretch, 2);
        // The budget before the rays: a second a 100 k triangles, and a second for any smaller model.
        const double budget = std::max(1.0, static_cast<double>(m.triangles) / 100000.0);
        if (c.triangles == 100000 && std::string(c.name) == "spheres")
            bench.report.add(section, label + " (" + std::to_string(cores) + " threads)", measured,
                             "≤ 10 s, ≤ 1 s before the rays", verdict(m.wall <= 10 && m.beforeRays <= 1));
        else
            bench.report.add(section, label, measured, "≤ 1 s per 100 k before the rays", verdict(m.beforeRays <= budget));
    }
    removeTree(root);
}

}  // namespace orsk::bench
