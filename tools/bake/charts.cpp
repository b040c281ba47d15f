// Charts grown breadth-first over shared edges. A triangle joins when it faces within the cone of
// the chart's plane (so the projection keeps its orientation and stretches it by at most
// 1 / cos(cone)) and its projection overlaps none of the chart's so far (so the chart does not
// fold over itself, as a spiral would); else it waits for a chart of its own.
#include "charts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <numbers>
#include <unordered_map>

namespace orsk::bake {

namespace {

// Holds a position's bit patterns, so two corners weld only when they agree to the last bit; there
// is no tolerance.
struct PositionKey {
    uint32_t x, y, z;
    bool operator==(const PositionKey&) const = default;
};

struct PositionHash {
    size_t operator()(const PositionKey& key) const {
        return (static_cast<size_t>(key.x) * 73856093u) ^ (static_cast<size_t>(key.y) * 19349663u) ^
               (static_cast<size_t>(key.z) * 83492791u);
    }
};

PositionKey keyOf(Vec3 p) {
    PositionKey key;
    // +0 so that -0 and 0 meet.
    float x = p.x + 0.0f, y = p.y + 0.0f, z = p.z + 0.0f;
    std::memcpy(&key.x, &x, 4);
    std::memcpy(&key.y, &y, 4);
    std::memcpy(&key.z, &z, 4);
    return key;
}

// Takes the sides in reverse order because the winding is clockwise: corners (0,0,0), (1,0,0),
// (0,1,0) give (0,0,-1), the side from which they look clockwise. A triangle without area gives a
// zero normal.
Vec3 faceNormal(const ChartInput& triangle) {
    return normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]));
}

// The helper axis must not be nearly parallel to the normal, or the cross product would shrink
// towards zero. For normal (0,1,0) it is x, giving u = (0,0,1) and v = (1,0,0). v needs no
// normalising, as u and the normal are perpendicular unit vectors.
void basisOf(Vec3 normal, Vec3& u, Vec3& v) {
    Vec3 helper = std::abs(normal.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    u = normalize(cross(helper, normal));
    v = cross(normal, u);
}

// Whether two triangles' interiors overlap, by separating axes; the first is pulled a little towards
// its centre so that triangles sharing an edge or a corner do not count.
bool overlap(const std::array<Vec2, 3>& first, const std::array<Vec2, 3>& second) {
    const Vec2 centre = (first[0] + first[1] + first[2]) * (1.0f / 3);
    std::array<Vec2, 3> a;
    for (int k = 0; k < 3; ++k) a[k] = centre + (first[k] - centre) * 0.999f;
    auto separated = [](const std::array<Vec2, 3>& p, const std::array<Vec2, 3>& q) {
        for (int k = 0; k < 3; ++k) {
            const Vec2 edge = p[(k + 1) % 3] - p[k];
            const Vec2 axis{-edge.y, edge.x};
            float pLo = 1e30f, pHi = -1e30f, qLo = 1e30f, qHi = -1e30f;
            for (int i = 0; i < 3; ++i) {
                pLo = std::min(pLo, dot(p[i], axis));
                pHi = std::max(pHi, dot(p[i], axis));
                qLo = std::min(qLo, dot(q[i], axis));
                qHi = std::max(qHi, dot(q[i], axis));
            }
            if (pHi <= qLo || qHi <= pLo) return true;
        }
        return false;
    };
    return !separated(a, second) && !separated(second, a);
}

}  // namespace

// Every input triangle ends in exactly one chart, since the loop over seeds starts a new one for
// whichever is still free; chart and uv keep the input's order. An empty input gives no charts.
Charting buildCharts(const std::vector<ChartInput>& triangles) {
    const size_t count = triangles.size();
    Charting out;
    out.chart.assign(count, -1);
    out.uv.resize(count);

    // Edges between triangles, through their welded corners.
    std::unordered_map<PositionKey, uint32_t, PositionHash> corners;
    std::vector<std::array<uint32_t, 3>> cornerIds(count);
    // A new place gets the next id, as the map's size is read before the insertion; a known place
    // returns the id it has.
    for (size_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k)
            cornerIds[t][static_cast<size_t>(k)] =
                corners.try_emplace(keyOf(triangles[t].position[k]), static_cast<uint32_t>(corners.size())).first->second;
    std::unordered_map<uint64_t, std::vector<uint32_t>> byEdge;
    // The smaller corner goes in the high half because neighbours run along a shared edge in
    // opposite directions: 5 to 2 and 2 to 5 both give (2 << 32) | 5.
    auto edgeKey = [](uint32_t a, uint32_t b) { return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b); };
    for (size_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k)
            byEdge[edgeKey(cornerIds[t][static_cast<size_t>(k)], cornerIds[t][static_cast<size_t>((k + 1) % 3)])].push_back(
                static_cast<uint32_t>(t));

    std::vector<Vec3> normals(count);
    std::vector<float> areas(count);
    // The sum of edge lengths, of which the cell below takes twice the mean: 100 triangles summing
    // to 900 give 900 / 300 * 2 = 6.
    double edgeSum = 0;
    for (size_t t = 0; t < count; ++t) {
        normals[t] = faceNormal(triangles[t]);
        const Vec3* p = triangles[t].position;
        areas[t] = length(cross(p[1] - p[0], p[2] - p[0])) * 0.5f;
        edgeSum += length(p[1] - p[0]) + length(p[2] - p[1]) + length(p[0] - p[2]);
    }
    // The overlap grid's cell: a few triangles across.
    const float cell = std::max(static_cast<float>(edgeSum / std::max<size_t>(1, 3 * count)) * 2, 1e-6f);
    // Seeds largest first, so big flat parts get charts of their own before their edges are taken.
    std::vector<uint32_t> seeds(count);
    for (size_t t = 0; t < count; ++t) seeds[t] = static_cast<uint32_t>(t);
    // Stable, so triangles of equal area keep their input order and the chart numbers repeat from
    // run to run.
    std::stable_sort(seeds.begin(), seeds.end(), [&](uint32_t a, uint32_t b) { return areas[a] > areas[b]; });

    // The cone as a cosine, about 0.866 for 30 degrees, to be compared with dot products of unit
    // normals.
    const float cone = std::cos(ChartCone * std::numbers::pi_v<float> / 180);
    std::unordered_map<uint64_t, std::vector<uint32_t>> grid;
    std::vector<uint32_t> members;
    std::deque<uint32_t> queue;
    for (uint32_t seed : seeds) {
        if (out.chart[seed] >= 0) continue;
        const int chartIndex = static_cast<int>(out.charts.size());
        const Vec3 normal = normals[seed];
        Vec3 u, v;
        basisOf(normal, u, v);
        // Flattens into the seed's plane before any turning. The overlap tests compare these
        // coordinates with out.uv of earlier members, so the chart may only be turned once it has
        // stopped growing.
        auto project = [&](uint32_t t) {
            std::array<Vec2, 3> flat;
            for (int k = 0; k < 3; ++k)
                flat[static_cast<size_t>(k)] = {dot(triangles[t].position[k], u), dot(triangles[t].position[k], v)};
            return flat;
        };
        // Cells 2^32 apart can share a key, which costs needless overlap tests but does not change
        // their answers.
        auto cellKey = [](int64_t x, int64_t y) { return (static_cast<uint64_t>(x) << 32) ^ static_cast<uint64_t>(y & 0xffffffff); };
        // Walks the cells of the triangle's bounding box until visit returns false. The result
        // says whether the grid could be used, not whether the walk was cut short.
        auto cellsOf = [&](const std::array<Vec2, 3>& flat, auto&& visit) {
            const float x0 = std::min({flat[0].x, flat[1].x, flat[2].x}), x1 = std::max({flat[0].x, flat[1].x, flat[2].x});
            const float y0 = std::min({flat[0].y, flat[1].y, flat[2].y}), y1 = std::max({flat[0].y, flat[1].y, flat[2].y});
            // A triangle across many cells, or too far out for the grid, is tested against the chart
            // as a whole instead.
            const double fx0 = std::floor(x0 / cell), fx1 = std::floor(x1 / cell);
            const double fy0 = std::floor(y0 / cell), fy1 = std::floor(y1 / cell);
            // Written as a negated <= so that NaN is turned away too. 64 x 64 cells pass, 65 x 64
            // do not; the 1e15 limit keeps the casts to int64_t in range.
            if (!((fx1 - fx0 + 1) * (fy1 - fy0 + 1) <= 4096) || std::abs(fx0) > 1e15 || std::abs(fx1) > 1e15 ||
                std::abs(fy0) > 1e15 || std::abs(fy1) > 1e15)
                return false;
            const int64_t cx0 = static_cast<int64_t>(fx0), cx1 = static_cast<int64_t>(fx1);
            const int64_t cy0 = static_cast<int64_t>(fy0), cy1 = static_cast<int64_t>(fy1);
            for (int64_t cx = cx0; cx <= cx1; ++cx)
                for (int64_t cy = cy0; cy <= cy1; ++cy)
                    if (!visit(cellKey(cx, cy))) return true;
            return true;
        };
        grid.clear();
        members.clear();
        // Tests before it writes: a refused triangle keeps chart -1 and stays free to join or seed
        // a later chart.
        auto accept = [&](uint32_t t) {
            const std::array<Vec2, 3> flat = project(t);
            bool clear = true;
            const bool gridded = cellsOf(flat, [&](uint64_t key) {
                auto found = grid.find(key);
                if (found == grid.end()) return true;
                for (uint32_t other : found->second)
                    if (overlap(flat, out.uv[other])) return clear = false;
                return true;
            });
            if (!gridded)
                for (uint32_t other : members)
                    if (overlap(flat, out.uv[other])) return false;
            if (!clear) return false;
            out.uv[t] = flat;
            out.chart[t] = chartIndex;
            members.push_back(t);
            cellsOf(flat, [&](uint64_t key) {
                grid[key].push_back(t);
                return true;
            });
            return true;
        };
        accept(seed);
        queue.assign(1, seed);
        while (!queue.empty()) {
            const uint32_t t = queue.front();
            queue.pop_front();
            for (int k = 0; k < 3; ++k) {
                const auto& beside = byEdge[edgeKey(cornerIds[t][static_cast<size_t>(k)], cornerIds[t][static_cast<size_t>((k + 1) % 3)])];
                for (uint32_t next : beside) {
                    // Compared with the seed's normal and not the neighbour's, so a gently curving
                    // surface cannot drift out of the cone step by step. The list holds t itself
                    // too, which its chart index skips.
                    if (out.chart[next] >= 0 || dot(normals[next], normal) < cone) continue;
                    if (accept(next)) queue.push_back(next);
                }
            }
        }

        // Turn the chart in its plane to the smallest bounding rectangle of a few tried.
        float bestArea = 1e38f, bestAngle = 0;
        // Steps of 5.625 degrees from 0 to 84.375; a quarter turn would only swap the rectangle's
        // sides.
        for (int step = 0; step < 16; ++step) {
            const float angle = static_cast<float>(step) * (std::numbers::pi_v<float> / 32);
            const float c = std::cos(angle), s = std::sin(angle);
            float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
            for (uint32_t t : members)
                for (Vec2 p : out.uv[t]) {
                    const float x = c * p.x + s * p.y, y = -s * p.x + c * p.y;
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            const float area = (x1 - x0) * (y1 - y0);
            // A new angle must win by more than 0.1 percent, so rounding alone does not turn a
            // chart.
            if (area < bestArea * 0.999f) bestArea = area, bestAngle = angle;
        }
        const float c = std::cos(bestAngle), s = std::sin(bestAngle);
        // The same turn applied to the axes: dot(p, uTurned) equals c * x + s * y from the trial
        // above.
        const Vec3 uTurned = u * c + v * s, vTurned = v * c - u * s;
        SurfaceChart chart{{1e30f, 1e30f}, {-1e30f, -1e30f}, {}};
        for (uint32_t t : members)
            for (int k = 0; k < 3; ++k) {
                const Vec3 p = triangles[t].position[k];
                Vec2& flat = out.uv[t][static_cast<size_t>(k)];
                // Projected afresh from the 3D position and not moved to the origin, so a reader
                // needs chart.min to place it.
                flat = {dot(p, uTurned), dot(p, vTurned)};
                chart.min = {std::min(chart.min.x, flat.x), std::min(chart.min.y, flat.y)};
                chart.max = {std::max(chart.max.x, flat.x), std::max(chart.max.y, flat.y)};
            }
        out.charts.push_back(chart);

        // Stretch of each member: the ratio of the projection's singular values.
        for (uint32_t t : members) {
            // The cosine of the tilt: 30 degrees gives 1 / 0.866, about 1.155. The lower clamp
            // keeps the division finite when the seed's normal is zero.
            const float tilt = std::clamp(std::abs(dot(normals[t], normal)), 1e-6f, 1.0f);
            out.worstStretch = std::max(out.worstStretch, 1.0f / tilt);
        }
    }
    return out;
}

}  // namespace orsk::bake
