// Turns the scene's planar polygons into a crack-free, clockwise-wound triangle list.
#include "town/triangulate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "base/parallel.h"

namespace orsk::bake {

namespace {

struct CellKey {
    int x, y, z;
    bool operator==(const CellKey&) const = default;
};

struct CellHash {
    size_t operator()(const CellKey& key) const {
        return (static_cast<size_t>(key.x) * 73856093u) ^ (static_cast<size_t>(key.y) * 19349663u) ^
               (static_cast<size_t>(key.z) * 83492791u);
    }
};

// One of a face's polygons in world space.
struct WorldPoly {
    int face;
    std::vector<Vec3> points;
};

// Any vertex lying inside another polygon's edge becomes a vertex of that
// edge too, so neighbouring triangles share edges exactly and the
// rasteriser cannot leave pinholes between them.
void closeTJunctions(std::vector<WorldPoly>& polys, int threads) {
    const float cellSize = 16.0f, onEdge = 2e-3f;
    auto cellOf = [&](Vec3 p) {
        return CellKey{static_cast<int>(std::floor(p.x / cellSize)), static_cast<int>(std::floor(p.y / cellSize)),
                       static_cast<int>(std::floor(p.z / cellSize))};
    };
    std::unordered_map<CellKey, std::vector<Vec3>, CellHash> grid;
    for (const WorldPoly& poly : polys)
        for (Vec3 p : poly.points) grid[cellOf(p)].push_back(p);

    // Each polygon reads only the grid of original points, so polygons can be
    // split side by side.
    parallelFor(polys.size(), threads, [&](size_t index) {
        WorldPoly& poly = polys[index];
        std::vector<Vec3> out;
        const size_t corners = poly.points.size();
        for (size_t i = 0; i < corners; ++i) {
            Vec3 p = poly.points[i], q = poly.points[(i + 1) % corners];
            out.push_back(p);
            Vec3 edge = q - p;
            float length2 = dot(edge, edge);
            if (length2 < 1e-8f) continue;
            CellKey lo = cellOf({std::min(p.x, q.x) - onEdge, std::min(p.y, q.y) - onEdge, std::min(p.z, q.z) - onEdge});
            CellKey hi = cellOf({std::max(p.x, q.x) + onEdge, std::max(p.y, q.y) + onEdge, std::max(p.z, q.z) + onEdge});
            std::vector<std::pair<float, Vec3>> hits;  // (position along the edge, point)
            for (int x = lo.x; x <= hi.x; ++x)
                for (int y = lo.y; y <= hi.y; ++y)
                    for (int z = lo.z; z <= hi.z; ++z) {
                        auto cell = grid.find({x, y, z});
                        if (cell == grid.end()) continue;
                        for (Vec3 v : cell->second) {
                            float t = dot(v - p, edge) / length2;
                            if (t <= 1e-4f || t >= 1 - 1e-4f) continue;
                            if (length(p + edge * t - v) < onEdge) hits.push_back({t, v});
                        }
                    }
            std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.first < b.first; });
            for (auto& hit : hits)
                if (length(hit.second - out.back()) > 1e-3f) out.push_back(hit.second);
        }
        poly.points = std::move(out);
    });
}

// A convex quad with no corner on a straight line: two triangles will do.
bool isPlainQuad(const std::vector<Vec3>& points) {
    if (points.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        Vec3 a = points[(i + 3) % 4], b = points[i], c = points[(i + 1) % 4];
        if (length(cross(b - a, c - b)) < 1e-3f * length(b - a) * length(c - b) + 1e-6f) return false;
    }
    return true;
}

}  // namespace

Mesh triangulate(const Scene& scene, int threads) {
    std::vector<WorldPoly> polys;
    for (size_t fi = 0; fi < scene.faces.size(); ++fi)
        for (const auto& poly : scene.faces[fi].polys) {
            WorldPoly world{static_cast<int>(fi), {}};
            for (Vec2 corner : poly) world.points.push_back(scene.faces[fi].toWorld(corner));
            polys.push_back(std::move(world));
        }
    closeTJunctions(polys, threads);

    std::array<std::vector<std::array<Vec3, 3>>, SlotCount> bySlot;
    std::array<std::vector<int>, SlotCount> faceBySlot;
    for (const WorldPoly& poly : polys) {
        const Face& face = scene.faces[static_cast<size_t>(poly.face)];
        std::vector<Vec3> points;
        for (Vec3 p : poly.points)
            if (points.empty() || length(p - points.back()) > 1e-3f) points.push_back(p);
        while (points.size() > 1 && length(points.front() - points.back()) <= 1e-3f) points.pop_back();
        if (points.size() < 3) continue;
        auto emit = [&](Vec3 a, Vec3 b, Vec3 c) {
            Vec3 normal = cross(b - a, c - a);
            if (length(normal) < 1e-5f) return;
            if (dot(normal, face.normal) > 0) std::swap(b, c);  // clockwise seen from outside
            bySlot[static_cast<size_t>(face.slot)].push_back({a, b, c});
            faceBySlot[static_cast<size_t>(face.slot)].push_back(poly.face);
        };
        if (points.size() == 3 || isPlainQuad(points)) {
            for (size_t i = 1; i + 1 < points.size(); ++i) emit(points[0], points[i], points[i + 1]);
        } else {
            // Polygons with points along their edges: fan from the centre so
            // no sliver triangles appear.
            Vec3 centre;
            for (Vec3 p : points) centre += p;
            centre = centre * (1.0f / static_cast<float>(points.size()));
            for (size_t i = 0; i < points.size(); ++i) emit(centre, points[i], points[(i + 1) % points.size()]);
        }
    }

    Mesh mesh;
    for (size_t slot = 0; slot < SlotCount; ++slot)
        for (size_t i = 0; i < bySlot[slot].size(); ++i) {
            for (Vec3 p : bySlot[slot][i]) mesh.pos.push_back(p);
            mesh.face.push_back(faceBySlot[slot][i]);
        }
    return mesh;
}

}  // namespace orsk::bake
