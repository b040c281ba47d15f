// Charts are grown breadth-first over shared edges from the largest triangles, in rounds. In each
// round every free triangle goes to a chart grown as far as its normals stay in a cone round the
// chart's mean normal, its curvature (the angle defect inside it) stays under a budget and no edge
// between two of its triangles is a crease (sharp, and shaded hard or very sharp); then each chart is flattened, by projection onto the
// plane of its mean normal if that passes the checks, else by a least squares conformal map, made
// as rigid as it can be where that stretches too much, and checked: no triangle flipped, none overlapping another, every triangle's stretch within
// MaxStretch. A chart that fails frees its triangles for the next round, which grows charts half
// its size in a tighter cone. What is left after the last round is charted as planar projections
// that never overlap by construction: a triangle joins when it faces within ChartCone of the
// chart's first one and its projection overlaps none of the chart's so far. Last, scraps of a few
// triangles are flattened again with a neighbour and join it where the two pass the checks; then
// neighbouring charts of any size the same way, where the joined chart's box is no larger than the
// two were. Neither joins charts that meet across a crease. Then the teeth of the rims move to the
// neighbour they reach into.
//
// Charts are grown one after another on one thread and flattened side by side, so they are the
// same for any thread count.
#include "unwrap/charts.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "base/parallel.h"
#include "base/weld.h"
#include "unwrap/rigid_map.h"

namespace orsk::bake {

namespace {

Vec3 faceNormal(const ChartInput& triangle) {
    return normalize(cross(triangle.position[2] - triangle.position[0], triangle.position[1] - triangle.position[0]));
}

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

// A hashed grid of a chart's triangles, for finding overlaps without testing every pair.
class OverlapGrid {
public:
    explicit OverlapGrid(float cell) : cell_(std::max(cell, 1e-6f)) {}

    // Whether the triangle overlaps one added so far.
    bool overlaps(const std::array<Vec2, 3>& flat, const std::vector<std::array<Vec2, 3>>& uv) const {
        bool hit = false;
        const bool gridded = cellsOf(flat, [&](uint64_t key) {
            auto found = cells_.find(key);
            if (found == cells_.end()) return true;
            for (uint32_t other : found->second)
                if (overlap(flat, uv[other])) return !(hit = true);
            return true;
        });
        if (!gridded)
            for (uint32_t other : all_)
                if (overlap(flat, uv[other])) return true;
        return hit;
    }

    void add(const std::array<Vec2, 3>& flat, uint32_t index) {
        all_.push_back(index);
        cellsOf(flat, [&](uint64_t key) {
            cells_[key].push_back(index);
            return true;
        });
    }

private:
    static uint64_t cellKey(int64_t x, int64_t y) { return (static_cast<uint64_t>(x) << 32) ^ static_cast<uint64_t>(y & 0xffffffff); }

    // Visits the cells a triangle's bounds cover until visit says stop; false if the triangle
    // spans too many cells, or lies too far out, for the grid (it is then tested against all).
    template <typename Visit>
    bool cellsOf(const std::array<Vec2, 3>& flat, Visit&& visit) const {
        const float x0 = std::min({flat[0].x, flat[1].x, flat[2].x}), x1 = std::max({flat[0].x, flat[1].x, flat[2].x});
        const float y0 = std::min({flat[0].y, flat[1].y, flat[2].y}), y1 = std::max({flat[0].y, flat[1].y, flat[2].y});
        const double fx0 = std::floor(x0 / cell_), fx1 = std::floor(x1 / cell_);
        const double fy0 = std::floor(y0 / cell_), fy1 = std::floor(y1 / cell_);
        if (!((fx1 - fx0 + 1) * (fy1 - fy0 + 1) <= 4096) || std::abs(fx0) > 1e15 || std::abs(fx1) > 1e15 ||
            std::abs(fy0) > 1e15 || std::abs(fy1) > 1e15)
            return false;
        for (int64_t cx = static_cast<int64_t>(fx0); cx <= static_cast<int64_t>(fx1); ++cx)
            for (int64_t cy = static_cast<int64_t>(fy0); cy <= static_cast<int64_t>(fy1); ++cy)
                if (!visit(cellKey(cx, cy))) return true;
        return true;
    }

    float cell_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
    std::vector<uint32_t> all_;
};

// An edge whose two triangles meet at more than CreaseAngle is a crease that light shows, so charts
// end there, unless the shading is smooth across it (both triangles give its two corners the same
// normal): then the light is smooth across it too, as the picture is, and a texel straddling it takes
// its light with the normal interpolated there, whichever triangle it samples. Such edges are
// crossed up to SmoothFoldAngle, past which the two sides face too far apart to share a chart's
// cone anyway.
constexpr float CreaseAngle = 40;
constexpr float SmoothFoldAngle = 90;

float cosOfDegrees(float degrees) { return std::cos(degrees * std::numbers::pi_v<float> / 180); }

// Whether the shading normals the two triangles give an edge's corners agree (none given: no).
bool smoothlyShaded(const ChartInput& a, size_t a0, size_t a1, const ChartInput& b, size_t b0, size_t b1) {
    auto same = [](Vec3 p, Vec3 q) {
        const float lp = length(p), lq = length(q);
        return lp > 0 && lq > 0 && dot(p, q) >= 0.9995f * lp * lq;
    };
    return same(a.normal[a0], b.normal[b0]) && same(a.normal[a1], b.normal[b1]);
}

struct WeldedMesh {
    const std::vector<ChartInput>& triangles;
    std::vector<std::array<uint32_t, 3>> cornerIds;  // welded by position
    std::vector<uint32_t> neighbourStart, neighbours;  // triangles across each triangle's edges
    std::vector<uint8_t> crease;                       // per neighbour: whether the edge to it is a crease
    std::vector<Vec3> normals;
    std::vector<float> areas;
    // Per welded corner: the angle defect (the surface's curvature gathered there; none at an edge
    // that is not between exactly two triangles) and how many triangles meet there.
    std::vector<float> defect;
    std::vector<uint32_t> valence;
    float cell = 1;  // a few triangles across, for the overlap grids
};

WeldedMesh weldedMeshOf(const std::vector<ChartInput>& triangles) {
    const size_t count = triangles.size();
    WeldedMesh mesh{triangles, {}, {}, {}, {}, {}, {}, {}, {}, 1};
    std::vector<uint32_t> firstCorner;
    const std::vector<uint32_t> vertex = weldSamePlaces(triangles, firstCorner);
    const size_t corners = firstCorner.size();
    mesh.cornerIds.resize(count);
    for (size_t t = 0; t < count; ++t)
        for (size_t k = 0; k < 3; ++k) mesh.cornerIds[t][k] = vertex[3 * t + k];

    // The triangles round each corner, in order; an edge's triangles are those round one of its
    // corners that also have the other.
    std::vector<uint32_t> roundStart(corners + 1, 0), round(3 * count);
    for (size_t t = 0; t < count; ++t)
        for (uint32_t id : mesh.cornerIds[t]) ++roundStart[id + 1];
    for (size_t c = 0; c < corners; ++c) roundStart[c + 1] += roundStart[c];
    {
        std::vector<uint32_t> fill(roundStart.begin(), roundStart.end() - 1);
        for (size_t t = 0; t < count; ++t)
            for (uint32_t id : mesh.cornerIds[t]) round[fill[id]++] = static_cast<uint32_t>(t);
    }
    auto hasCorner = [&](uint32_t t, uint32_t id) {
        const auto& ids = mesh.cornerIds[t];
        return ids[0] == id || ids[1] == id || ids[2] == id;
    };
    // Angle sums round each corner, and which corners lie on an edge that is not between exactly
    // two triangles (there the defect says nothing about the surface).
    std::vector<double> angleSum(corners, 0);
    std::vector<uint8_t> open(corners, 0);
    mesh.neighbourStart.assign(count + 1, 0);
    mesh.normals.resize(count);
    mesh.areas.resize(count);
    double edgeSum = 0;
    const float sharp = cosOfDegrees(CreaseAngle), fold = cosOfDegrees(SmoothFoldAngle);
    for (size_t t = 0; t < count; ++t) mesh.normals[t] = faceNormal(triangles[t]);
    for (size_t t = 0; t < count; ++t) {
        const Vec3* p = triangles[t].position;
        mesh.areas[t] = length(cross(p[1] - p[0], p[2] - p[0])) * 0.5f;
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t a = mesh.cornerIds[t][k], b = mesh.cornerIds[t][(k + 1) % 3];
            if (a == b) {
                open[a] = 1;
                continue;
            }
            size_t sharing = 0;
            // Looked for round the corner with fewer triangles: round the middle of a fan of n,
            // every edge would take n steps.
            const uint32_t near = roundStart[a + 1] - roundStart[a] <= roundStart[b + 1] - roundStart[b] ? a : b;
            const uint32_t far = near == a ? b : a;
            for (uint32_t i = roundStart[near]; i < roundStart[near + 1]; ++i) {
                const uint32_t other = round[i];
                // A triangle with a corner twice is listed twice.
                if (i > roundStart[near] && round[i - 1] == other) continue;
                if (!hasCorner(other, far)) continue;
                ++sharing;
                if (other == t) continue;
                mesh.neighbours.push_back(other);
                const float bend = dot(mesh.normals[other], mesh.normals[t]);
                bool crease = bend < sharp;
                if (crease && bend >= fold) {
                    const auto& ids = mesh.cornerIds[other];
                    const size_t oa = static_cast<size_t>(std::find(ids.begin(), ids.end(), a) - ids.begin());
                    const size_t ob = static_cast<size_t>(std::find(ids.begin(), ids.end(), b) - ids.begin());
                    crease = !smoothlyShaded(triangles[t], k, (k + 1) % 3, triangles[other], oa, ob);
                }
                mesh.crease.push_back(crease);
            }
            if (sharing != 2) open[a] = open[b] = 1;
            const Vec3 from = normalize(p[(k + 1) % 3] - p[k]), to = normalize(p[(k + 2) % 3] - p[k]);
            angleSum[a] += std::acos(std::clamp(dot(from, to), -1.0f, 1.0f));
            edgeSum += length(p[(k + 1) % 3] - p[k]);
        }
        mesh.neighbourStart[t + 1] = static_cast<uint32_t>(mesh.neighbours.size());
    }
    mesh.defect.assign(corners, 0);
    mesh.valence.assign(corners, 0);
    for (size_t c = 0; c < corners; ++c)
        for (uint32_t i = roundStart[c]; i < roundStart[c + 1]; ++i) mesh.valence[c] += i == roundStart[c] || round[i - 1] != round[i];
    for (size_t c = 0; c < corners; ++c)
        if (!open[c]) mesh.defect[c] = static_cast<float>(std::abs(2 * std::numbers::pi - angleSum[c]));
    mesh.cell = std::max(static_cast<float>(edgeSum / std::max<size_t>(1, 3 * count)) * 2, 1e-6f);
    return mesh;
}

// Whether triangle t meets one of a chart's (those `in` picks) across a crease: taken in, it would
// put the crease inside the chart, however the chart reached round to it.
template <typename In>
bool creasedAgainst(const WeldedMesh& mesh, uint32_t t, In&& in) {
    for (uint32_t i = mesh.neighbourStart[t]; i < mesh.neighbourStart[t + 1]; ++i)
        if (mesh.crease[i] && in(mesh.neighbours[i])) return true;
    return false;
}

struct Point2 {
    double x = 0, y = 0;
};

// A triangle's corners in its own plane, in the plane's basis that a projected chart uses, so a
// triangle keeps its winding from here into any chart that does not fold it.
std::array<Point2, 3> ownPlane(const ChartInput& triangle, Vec3 normal) {
    Vec3 u, v;
    basisOf(normal, u, v);
    std::array<Point2, 3> out;
    for (int k = 1; k < 3; ++k) {
        const double dx = static_cast<double>(triangle.position[k].x) - triangle.position[0].x;
        const double dy = static_cast<double>(triangle.position[k].y) - triangle.position[0].y;
        const double dz = static_cast<double>(triangle.position[k].z) - triangle.position[0].z;
        out[static_cast<size_t>(k)] = {dx * u.x + dy * u.y + dz * u.z, dx * v.x + dy * v.y + dz * v.z};
    }
    return out;
}

// A triangle's stretch in a chart, from the singular values of its map from its own plane into the
// chart: the larger of their ratio and of their product (its area against the even density) either
// way; infinite if the map flips it. Needles (height under a thousandth of the longest side), whose
// stretch rounding makes meaningless and which hold no texel's worth of area, count as 1 unless
// flipped.
double stretchOf(const WeldedMesh& mesh, uint32_t t, const std::array<Vec2, 3>& uv) {
    const Vec3* p = mesh.triangles[t].position;
    const float longest = std::max({length(p[1] - p[0]), length(p[2] - p[1]), length(p[0] - p[2])});
    if (!(2 * mesh.areas[t] > 1e-3f * longest * longest))
        return cross(uv[1] - uv[0], uv[2] - uv[0]) < 0 ? 1 : std::numeric_limits<double>::infinity();
    const std::array<Point2, 3> q = ownPlane(mesh.triangles[t], mesh.normals[t]);
    const double q00 = q[1].x, q01 = q[2].x, q10 = q[1].y, q11 = q[2].y;
    const double w00 = static_cast<double>(uv[1].x) - uv[0].x, w01 = static_cast<double>(uv[2].x) - uv[0].x;
    const double w10 = static_cast<double>(uv[1].y) - uv[0].y, w11 = static_cast<double>(uv[2].y) - uv[0].y;
    const double detQ = q00 * q11 - q01 * q10;
    // J = W Q^-1.
    const double a = (w00 * q11 - w01 * q10) / detQ, b = (w01 * q00 - w00 * q01) / detQ;
    const double c = (w10 * q11 - w11 * q10) / detQ, d = (w11 * q00 - w10 * q01) / detQ;
    const double det = a * d - b * c;
    if (!(det > 0)) return std::numeric_limits<double>::infinity();
    const double e = std::hypot((a + d) / 2, (c - b) / 2), f = std::hypot((a - d) / 2, (c + b) / 2);
    const double ratio = (e + f) / std::max(e - f, 1e-300);
    return std::max({ratio, det, 1 / det});
}

// Whether two segments meet, touching included.
bool segmentsMeet(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
    auto side = [](Vec2 p, Vec2 q, Vec2 r) { return static_cast<double>(cross(q - p, r - p)); };
    const double d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    auto within = [](Vec2 p, Vec2 q, Vec2 r) {
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y && r.y <= std::max(p.y, q.y);
    };
    return (d1 == 0 && within(c, d, a)) || (d2 == 0 && within(c, d, b)) || (d3 == 0 && within(a, b, c)) ||
           (d4 == 0 && within(a, b, d));
}

// Whether two of the triangles round one corner (those whose corner `at` picks) overlap there, by
// the triangle test. Round a corner where the angles of triangles that keep their winding come to
// more than one turn, some two of their wedges there overlap, and each wedge's overlap shows with
// the next one to start round the corner: so only those pairs are tested, not every pair of a fan.
// Each pair is tested as the triangle test would meet it, the later member against the earlier, so
// a pair found here is one that test finds too.
template <typename At>
bool wedgesOverlap(const std::vector<uint32_t>& members, const std::vector<std::array<Vec2, 3>>& uv, At&& at) {
    constexpr double Turn = 2 * std::numbers::pi;
    struct Wedge {
        double start, end;  // counter-clockwise, start in [0, 2 pi)
        uint32_t member;
    };
    std::vector<Wedge> wedges;
    for (uint32_t i = 0; i < members.size(); ++i)
        for (size_t k = 0; k < 3; ++k) {
            if (!at(i, k)) continue;
            // Clockwise, as every member is here: from the edge to the corner after, clockwise to
            // the one before.
            const Vec2 from = uv[i][(k + 1) % 3] - uv[i][k], to = uv[i][(k + 2) % 3] - uv[i][k];
            const double angle = std::atan2(std::abs(static_cast<double>(cross(from, to))), static_cast<double>(dot(from, to)));
            double start = std::atan2(static_cast<double>(to.y), static_cast<double>(to.x));
            if (start < 0) start += Turn;
            wedges.push_back({start, start + angle, i});
        }
    if (wedges.size() < 2) return false;
    std::sort(wedges.begin(), wedges.end(), [](const Wedge& p, const Wedge& q) { return p.start < q.start; });
    for (size_t w = 0; w < wedges.size(); ++w) {
        const size_t next = (w + 1) % wedges.size();
        const double nextStart = wedges[next].start + (next == 0 ? Turn : 0);
        if (!(nextStart < wedges[w].end)) continue;
        const uint32_t a = std::max(wedges[w].member, wedges[next].member), b = std::min(wedges[w].member, wedges[next].member);
        if (a != b && overlap(uv[a], uv[b])) return true;
    }
    return false;
}

// What the disk test knows of a flattened chart.
enum class Disk { Embedded, Overlaps, Unknown };

// Embedded if the flattened chart certainly overlaps nowhere: a disk (connected, every edge between at
// most two of its triangles, consistently wound, Euler characteristic 1) whose triangles all keep
// their winding, whose inner corners are surrounded exactly once (angles summing to 2 pi) and rim
// corners less than once, and whose rim crosses and touches itself nowhere. Such a map is one to
// one, and the test is near-linear where the triangle against triangle test is not: a fan of n
// triangles round one corner has every pair in the middle cell. Overlaps where such a disk's
// triangles wind round a corner more than once and two of them overlap there; Unknown otherwise,
// and the triangle test decides.
// The disk test's buffers.
struct DiskScratch {
    struct Edge {
        uint32_t lo, hi, triangle;
        bool forward;  // runs lo -> hi in its triangle
    };
    std::vector<uint32_t> ids, parent;
    std::vector<std::array<uint32_t, 3>> local;  // each member's corners numbered within the chart
    std::vector<Edge> edges;
    std::vector<double> angles;
    std::vector<uint8_t> rimEdges;
    std::vector<std::pair<uint32_t, uint32_t>> rim;
    std::vector<Vec2> at;
    std::vector<std::pair<uint64_t, uint32_t>> cells;
};

Disk embeddedDisk(const WeldedMesh& mesh, const std::vector<uint32_t>& members, const std::vector<std::array<Vec2, 3>>& uv) {
    if (members.size() < 2) return Disk::Unknown;
    // Each thread's buffers, kept from one chart to the next: charts are flattened by the
    // thousand, side by side, and allocating afresh for each kept the threads waiting on one another.
    thread_local DiskScratch scratch;
    std::vector<uint32_t>& ids = scratch.ids;
    ids.clear();
    for (uint32_t t : members)
        for (uint32_t id : mesh.cornerIds[t]) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::array<uint32_t, 3>>& local = scratch.local;
    local.resize(members.size());
    for (uint32_t i = 0; i < members.size(); ++i)
        for (size_t k = 0; k < 3; ++k)
            local[i][k] = static_cast<uint32_t>(std::lower_bound(ids.begin(), ids.end(), mesh.cornerIds[members[i]][k]) - ids.begin());
    std::vector<DiskScratch::Edge>& edges = scratch.edges;
    edges.clear();
    std::vector<double>& angles = scratch.angles;
    angles.assign(ids.size(), 0);
    for (uint32_t i = 0; i < members.size(); ++i) {
        if (!(cross(uv[i][1] - uv[i][0], uv[i][2] - uv[i][0]) < 0)) return Disk::Unknown;  // clockwise, as in 3D
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t a = local[i][k], b = local[i][(k + 1) % 3];
            if (a == b) return Disk::Unknown;
            edges.push_back({std::min(a, b), std::max(a, b), i, a < b});
            const Vec2 from = uv[i][(k + 1) % 3] - uv[i][k], to = uv[i][(k + 2) % 3] - uv[i][k];
            angles[a] += std::atan2(std::abs(static_cast<double>(cross(from, to))), static_cast<double>(dot(from, to)));
        }
    }
    std::sort(edges.begin(), edges.end(), [](const DiskScratch::Edge& p, const DiskScratch::Edge& q) { return p.lo != q.lo ? p.lo < q.lo : p.hi < q.hi; });
    // Triangles joined across inner edges, for connectedness; rim edges and their corners.
    std::vector<uint32_t>& parent = scratch.parent;
    parent.resize(members.size());
    for (uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto root = [&](uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<uint8_t>& rimEdges = scratch.rimEdges;
    rimEdges.assign(ids.size(), 0);
    std::vector<std::pair<uint32_t, uint32_t>>& rim = scratch.rim;
    rim.clear();
    size_t edgeCount = 0;
    for (size_t e = 0; e < edges.size();) {
        size_t end = e + 1;
        while (end < edges.size() && edges[end].lo == edges[e].lo && edges[end].hi == edges[e].hi) ++end;
        ++edgeCount;
        if (end - e == 1) {
            if (++rimEdges[edges[e].lo] > 2 || ++rimEdges[edges[e].hi] > 2) return Disk::Unknown;
            rim.emplace_back(edges[e].lo, edges[e].hi);
        } else if (end - e == 2 && edges[e].forward != edges[e + 1].forward) {
            parent[root(edges[e].triangle)] = root(edges[e + 1].triangle);
        } else {
            return Disk::Unknown;
        }
        e = end;
    }
    for (uint32_t i = 0; i < parent.size(); ++i)
        if (root(i) != root(0)) return Disk::Unknown;
    if (static_cast<long>(ids.size()) - static_cast<long>(edgeCount) + static_cast<long>(members.size()) != 1)
        return Disk::Unknown;
    constexpr double Turn = 2 * std::numbers::pi;
    for (size_t v = 0; v < ids.size(); ++v)
        if (rimEdges[v] == 0 ? std::abs(angles[v] - Turn) > 1e-4 : !(angles[v] < Turn + 1e-7))
            return wedgesOverlap(members, uv, [&](uint32_t i, size_t k) { return local[i][k] == v; })
                       ? Disk::Overlaps
                       : Disk::Unknown;
    // The rim's corners in the chart, and no two rim edges but neighbours meeting.
    std::vector<Vec2>& at = scratch.at;
    at.assign(ids.size(), Vec2{});
    for (uint32_t i = 0; i < members.size(); ++i)
        for (size_t k = 0; k < 3; ++k) at[local[i][k]] = uv[i][k];
    double length = 0;
    for (const auto& [a, b] : rim) length += bake::length(at[a] - at[b]);
    const float cell = std::max(static_cast<float>(length / static_cast<double>(std::max<size_t>(1, rim.size()))) * 2, 1e-6f);
    // Each rim edge goes into the cells it passes through, column by column, not those of its
    // bounding box: a long slanted edge (a slit fan's last side) would cover a square of cells.
    // The cells visited then come to at most a few per edge on average. Listed as (cell, edge),
    // then sorted, so the edges in each cell come together.
    std::vector<std::pair<uint64_t, uint32_t>>& cells = scratch.cells;
    cells.clear();
    for (uint32_t s = 0; s < rim.size(); ++s) {
        const Vec2 a = at[rim[s].first], b = at[rim[s].second];
        const double ax = a.x, ay = a.y, bx = b.x, by = b.y;
        const double x0 = std::floor(std::min(ax, bx) / cell), x1 = std::floor(std::max(ax, bx) / cell);
        if (std::abs(x0) > 1e9 || std::abs(x1) > 1e9 || std::abs(ay / cell) > 1e9 || std::abs(by / cell) > 1e9)
            return Disk::Unknown;
        for (int64_t cx = static_cast<int64_t>(x0); cx <= static_cast<int64_t>(x1); ++cx) {
            // The edge's extent in y within this column, widened a little against rounding.
            double ylo = std::min(ay, by), yhi = std::max(ay, by);
            if (x1 > x0) {
                const double left = std::max(std::min(ax, bx), static_cast<double>(cx) * cell);
                const double right = std::min(std::max(ax, bx), static_cast<double>(cx + 1) * cell);
                const double atLeft = ay + (by - ay) * ((left - ax) / (bx - ax));
                const double atRight = ay + (by - ay) * ((right - ax) / (bx - ax));
                const double slack = 1e-3 * cell + 1e-6 * (yhi - ylo);
                ylo = std::max(ylo, std::min(atLeft, atRight) - slack);
                yhi = std::min(yhi, std::max(atLeft, atRight) + slack);
            }
            const int64_t cy0 = static_cast<int64_t>(std::floor(ylo / cell)), cy1 = static_cast<int64_t>(std::floor(yhi / cell));
            for (int64_t cy = cy0; cy <= cy1; ++cy) cells.emplace_back((static_cast<uint64_t>(cx) << 32) ^ static_cast<uint64_t>(cy & 0xffffffff), s);
        }
    }
    std::sort(cells.begin(), cells.end());
    for (size_t first = 0; first < cells.size();) {
        size_t end = first + 1;
        while (end < cells.size() && cells[end].first == cells[first].first) ++end;
        for (size_t j = first + 1; j < end; ++j) {
            const auto [p, q] = rim[cells[j].second];
            for (size_t i = first; i < j; ++i) {
                const auto [c, d] = rim[cells[i].second];
                if (c == p || c == q || d == p || d == q) continue;
                if (segmentsMeet(at[p], at[q], at[c], at[d])) return Disk::Unknown;
            }
        }
        first = end;
    }
    return Disk::Embedded;
}

// Scales a flattened chart to its triangles' area, checks it (when asked) and turns it to the
// smallest bounding box of a few tried. The stretch is the chart's worst; false if a check fails.
bool finishChart(const WeldedMesh& mesh, const std::vector<uint32_t>& members, std::vector<std::array<Vec2, 3>>& uv,
                 bool check, double& stretch) {
    double area = 0, flatArea = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        area += mesh.areas[members[i]];
        flatArea -= 0.5 * cross(uv[i][1] - uv[i][0], uv[i][2] - uv[i][0]);
    }
    if (!(flatArea > 0) || !(area > 0)) return false;
    const float scale = static_cast<float>(std::sqrt(area / flatArea));
    // A chart already true to size (a flat one, projected) keeps its world coordinates exactly.
    if (std::abs(scale - 1) > 1e-5f)
        for (auto& corners : uv)
            for (Vec2& p : corners) p = p * scale;

    // A check fails at the first triangle stretched too far.
    stretch = 1;
    for (size_t i = 0; i < members.size(); ++i) {
        stretch = std::max(stretch, stretchOf(mesh, members[i], uv[i]));
        if (check && !(stretch <= MaxStretch * (1 + 1e-5))) return false;
    }
    const Disk disk = check ? embeddedDisk(mesh, members, uv) : Disk::Embedded;
    if (disk == Disk::Overlaps) return false;
    if (disk == Disk::Unknown) {
        OverlapGrid grid(mesh.cell);
        for (size_t i = 0; i < members.size(); ++i) {
            if (grid.overlaps(uv[i], uv)) return false;
            grid.add(uv[i], static_cast<uint32_t>(i));
        }
    }

    float bestArea = 1e38f, bestAngle = 0;
    for (int step = 0; step < 16; ++step) {
        const float angle = static_cast<float>(step) * (std::numbers::pi_v<float> / 32);
        const float c = std::cos(angle), s = std::sin(angle);
        float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
        for (const auto& corners : uv)
            for (Vec2 p : corners) {
                const float x = c * p.x + s * p.y, y = -s * p.x + c * p.y;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        const float box = (x1 - x0) * (y1 - y0);
        if (box < bestArea * 0.999f) bestArea = box, bestAngle = angle;
    }
    if (bestAngle != 0) {
        const float c = std::cos(bestAngle), s = std::sin(bestAngle);
        for (auto& corners : uv)
            for (Vec2& p : corners) p = {c * p.x + s * p.y, -s * p.x + c * p.y};
    }
    return true;
}

void project(const WeldedMesh& mesh, const std::vector<uint32_t>& members, Vec3 normal,
             std::vector<std::array<Vec2, 3>>& uv) {
    Vec3 u, v;
    basisOf(normal, u, v);
    uv.resize(members.size());
    for (size_t i = 0; i < members.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const Vec3 p = mesh.triangles[members[i]].position[k];
            uv[i][static_cast<size_t>(k)] = {dot(p, u), dot(p, v)};
        }
}

// A chart's welded corners, sorted: a corner's place in it numbers it within the chart.
// Into each thread's own buffer, kept from one chart to the next (which the caller is done with
// before it asks again).
const std::vector<uint32_t>& chartCorners(const WeldedMesh& mesh, const std::vector<uint32_t>& members) {
    thread_local std::vector<uint32_t> ids;
    ids.clear();
    for (uint32_t t : members)
        for (uint32_t id : mesh.cornerIds[t]) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Least squares conformal map of a connected chart: the (u, v) of its corners that best satisfy
// the Cauchy-Riemann equations on every triangle, weighted by area, with two corners far apart
// pinned. False if the system cannot be solved.
bool conformalMap(const WeldedMesh& mesh, const std::vector<uint32_t>& members,
                  std::vector<std::array<Vec2, 3>>& uv) {
    const std::vector<uint32_t>& ids = chartCorners(mesh, members);
    const size_t corners = ids.size();
    if (corners < 3) return false;
    // Each member's corners numbered within the chart, looked up once.
    thread_local std::vector<std::array<uint32_t, 3>> local;
    local.resize(members.size());
    std::vector<Vec3> positions(corners);
    for (size_t i = 0; i < members.size(); ++i)
        for (size_t k = 0; k < 3; ++k) {
            local[i][k] = static_cast<uint32_t>(std::lower_bound(ids.begin(), ids.end(), mesh.cornerIds[members[i]][k]) - ids.begin());
            positions[local[i][k]] = mesh.triangles[members[i]].position[k];
        }

    // Pins: the corner farthest from the first, and the one farthest from that.
    auto farthest = [&](Vec3 from) {
        size_t best = 0;
        float bestDistance = -1;
        for (size_t i = 0; i < corners; ++i)
            if (const float d = dot(positions[i] - from, positions[i] - from); d > bestDistance) bestDistance = d, best = i;
        return best;
    };
    const size_t pinA = farthest(positions[0]), pinB = farthest(positions[pinA]);
    if (pinA == pinB) return false;
    std::vector<double> pinned(2 * corners, 0);
    pinned[2 * pinB] = length(positions[pinB] - positions[pinA]);
    // Unknowns u0 v0 u1 v1 ..., the four pinned ones left out.
    std::vector<int> freeIndex(2 * corners);
    int freeCount = 0;
    for (size_t i = 0; i < corners; ++i)
        for (size_t j = 0; j < 2; ++j) freeIndex[2 * i + j] = (i == pinA || i == pinB) ? -1 : freeCount++;

    thread_local std::vector<Eigen::Triplet<double>> entries;
    entries.clear();
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(freeCount);
    for (size_t m = 0; m < members.size(); ++m) {
        const uint32_t t = members[m];
        const std::array<Point2, 3> q = ownPlane(mesh.triangles[t], mesh.normals[t]);
        const double signedArea = 0.5 * (q[1].x * q[2].y - q[1].y * q[2].x);
        if (!(std::abs(signedArea) > 0)) continue;
        const double weight = std::sqrt(std::abs(signedArea));
        // Rows of u_x - v_y and u_y + v_x over the six unknowns: the gradient of corner k's
        // barycentric coordinate is the opposite edge turned a quarter, over twice the signed area.
        size_t unknown[6];
        double rowA[6], rowB[6];
        for (int k = 0; k < 3; ++k) {
            const Point2 from = q[static_cast<size_t>((k + 1) % 3)], to = q[static_cast<size_t>((k + 2) % 3)];
            const double gx = -(to.y - from.y) / (2 * signedArea), gy = (to.x - from.x) / (2 * signedArea);
            const size_t corner = local[m][static_cast<size_t>(k)];
            unknown[2 * k] = 2 * corner, unknown[2 * k + 1] = 2 * corner + 1;
            rowA[2 * k] = weight * gx, rowA[2 * k + 1] = -weight * gy;
            rowB[2 * k] = weight * gy, rowB[2 * k + 1] = weight * gx;
        }
        for (int i = 0; i < 6; ++i) {
            const int row = freeIndex[unknown[i]];
            if (row < 0) continue;
            for (int j = 0; j < 6; ++j) {
                const double value = rowA[i] * rowA[j] + rowB[i] * rowB[j];
                const int column = freeIndex[unknown[j]];
                if (column >= 0)
                    entries.emplace_back(row, column, value);
                else
                    rhs[row] -= value * pinned[unknown[j]];
            }
        }
    }
    Eigen::SparseMatrix<double> normal(freeCount, freeCount);
    normal.setFromTriplets(entries.begin(), entries.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(normal);
    if (solver.info() != Eigen::Success) return false;
    const Eigen::VectorXd solution = solver.solve(rhs);
    if (solver.info() != Eigen::Success) return false;

    std::vector<Vec2> flat(corners);
    for (size_t i = 0; i < corners; ++i) {
        const int iu = freeIndex[2 * i], iv = freeIndex[2 * i + 1];
        const double u = iu >= 0 ? solution[iu] : pinned[2 * i], v = iv >= 0 ? solution[iv] : pinned[2 * i + 1];
        if (!std::isfinite(u) || !std::isfinite(v)) return false;
        flat[i] = {static_cast<float>(u), static_cast<float>(v)};
    }
    uv.resize(members.size());
    for (size_t i = 0; i < members.size(); ++i)
        for (int k = 0; k < 3; ++k)
            uv[i][static_cast<size_t>(k)] = flat[local[i][static_cast<size_t>(k)]];
    return true;
}

// Rounds of the rigid map's local and global steps from the conformal map: past a dozen or so, the
// duck's and the spider's charts change little.
constexpr int RigidSteps = 16;

// The conformal map of a chart made as rigid as it can be, in place.
bool rigidRefine(const WeldedMesh& mesh, const std::vector<uint32_t>& members, std::vector<std::array<Vec2, 3>>& uv) {
    const std::vector<uint32_t>& ids = chartCorners(mesh, members);
    auto localOf = [&](uint32_t id) { return static_cast<uint32_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin()); };
    std::vector<std::array<double, 2>> flat(ids.size());
    std::vector<RigidTriangle> triangles(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const std::array<Point2, 3> q = ownPlane(mesh.triangles[members[i]], mesh.normals[members[i]]);
        triangles[i].own = {q[1].x, q[1].y, q[2].x, q[2].y};
        for (size_t k = 0; k < 3; ++k) {
            triangles[i].corner[k] = localOf(mesh.cornerIds[members[i]][k]);
            flat[triangles[i].corner[k]] = {uv[i][k].x, uv[i][k].y};
        }
    }
    if (!rigidMap(triangles, flat, RigidSteps)) return false;
    for (size_t i = 0; i < members.size(); ++i)
        for (size_t k = 0; k < 3; ++k) {
            const auto& p = flat[triangles[i].corner[k]];
            uv[i][k] = {static_cast<float>(p[0]), static_cast<float>(p[1])};
        }
    return true;
}

// How a chart was flattened.
enum class Map : uint8_t { Projected, Conformal, Rigid };

struct Flattened {
    bool ok = false;
    Map map = Map::Projected;
    double stretch = 1;
    std::vector<std::array<Vec2, 3>> uv;  // per member
};

// Projection onto the plane of the chart's mean normal if it passes the checks, else the conformal map.
Flattened flatten(const WeldedMesh& mesh, const std::vector<uint32_t>& members) {
    Flattened out;
    Vec3 sum{0, 0, 0};
    for (uint32_t t : members) sum += mesh.normals[t] * mesh.areas[t];
    const Vec3 normal = length(sum) > 0 ? normalize(sum) : mesh.normals[members[0]];
    project(mesh, members, normal, out.uv);
    if ((out.ok = finishChart(mesh, members, out.uv, true, out.stretch))) return out;
    out.map = Map::Conformal;
    if (members.size() < 2 || !conformalMap(mesh, members, out.uv)) return out;
    std::vector<std::array<Vec2, 3>> conformal = out.uv;
    if ((out.ok = finishChart(mesh, members, out.uv, true, out.stretch))) return out;
    out.map = Map::Rigid;
    out.uv = std::move(conformal);
    out.ok = rigidRefine(mesh, members, out.uv) && finishChart(mesh, members, out.uv, true, out.stretch);
    return out;
}

// One round's limits on a grown chart.
struct Round {
    float cone;       // degrees between any triangle and the chart's mean normal
    float curvature;  // the angle defect it may hold, steradians
};

// The first round's cone keeps a chart a height field over the plane of its mean normal, short of
// its rim (a developable part such as a tube needs no more). Its curvature budget is about a
// spherical cap of 36 degrees (2 pi (1 - cos 36) = 1.2 sr): a conformal map of a cap of angle a
// spreads texel area by 1 / cos^4(a / 2) from middle to rim, which for 36 degrees stays within
// MaxStretch either way of the even density. Later rounds, for what failed, are tighter, and each
// grows charts at most half the size of the failed one they start in.
constexpr Round Rounds[] = {{85, 1.2f}, {75, 1.0f}, {60, 0.7f}, {45, 0.4f}};

// Most triangles a curved chart may hold (flat ones, coplanar with its first, are not counted):
// keeps each sparse solve small and lets many run side by side.
constexpr size_t MostCurvedTriangles = 20000;

// Charts of at most this many triangles are scraps, which try to join a neighbour, in up to a few
// passes, if the two together hold at most so many triangles (each try flattens them again).
constexpr size_t SmallChart = 16;
constexpr int MergePasses = 3;
constexpr size_t MostMergedTriangles = 4000;

// Then neighbouring charts of any size try to join, in up to so many passes.
constexpr int NeighbourPasses = 8;

// Passes that move rim triangles between neighbouring charts.
constexpr int RimPasses = 8;

// A chart kept so far: its triangles, worst stretch and flattening. The Charting's chart and uv
// follow the kept charts, numbered as they were kept.
struct Kept {
    std::vector<uint32_t> members;
    double stretch;
    Map map;
};

void keepChart(Charting& out, std::vector<Kept>& kept, const std::vector<uint32_t>& members,
               const std::vector<std::array<Vec2, 3>>& uv, double stretch, Map map) {
    for (size_t i = 0; i < members.size(); ++i) {
        out.chart[members[i]] = static_cast<int>(kept.size());
        out.uv[members[i]] = uv[i];
    }
    kept.push_back({members, stretch, map});
}

// What growing charts keeps from one seed and one round to the next.
struct Growth {
    explicit Growth(const WeldedMesh& mesh)
        : mostTriangles(mesh.areas.size(), std::numeric_limits<size_t>::max()),
          grownIn(mesh.areas.size()),
          rejectedBy(mesh.areas.size(), std::numeric_limits<uint32_t>::max()),
          cornerStamp(mesh.valence.size(), 0),
          cornerCount(mesh.valence.size(), 0) {}

    std::vector<size_t> mostTriangles;  // per triangle: the most a chart grown from it may hold
    std::vector<int> grownIn;           // per triangle: its chart of this round, -1 if none, -2 once projected
    std::vector<uint32_t> rejectedBy;   // per triangle: the chart of this round that turned it away
    // Per welded corner: how many of the growing chart's triangles have it, valid where stamped
    // with the growing chart's stamp.
    std::vector<uint32_t> cornerStamp, cornerCount;
    uint32_t stamp = 0;
    std::deque<uint32_t> queue;
};

// Seeds largest first, so big flat parts get charts of their own before their edges are taken.
std::vector<uint32_t> seedOrder(const WeldedMesh& mesh) {
    std::vector<uint32_t> seeds(mesh.areas.size());
    for (size_t t = 0; t < seeds.size(); ++t) seeds[t] = static_cast<uint32_t>(t);
    std::stable_sort(seeds.begin(), seeds.end(), [&](uint32_t a, uint32_t b) { return mesh.areas[a] > mesh.areas[b]; });
    return seeds;
}

// The curvature a chart holds is the defect at corners inside it, all of whose triangles it has; a
// defect on its rim costs the flattening nothing. This is the defect the growing chart would gain
// inside by taking triangle t.
float curvatureAdded(const WeldedMesh& mesh, const Growth& growth, uint32_t t) {
    float added = 0;
    const auto& ids = mesh.cornerIds[t];
    for (size_t k = 0; k < 3; ++k) {
        if ((k > 0 && ids[k] == ids[0]) || (k > 1 && ids[k] == ids[1])) continue;
        const uint32_t had = growth.cornerStamp[ids[k]] == growth.stamp ? growth.cornerCount[ids[k]] : 0;
        if (had + 1 == mesh.valence[ids[k]]) added += mesh.defect[ids[k]];
    }
    return added;
}

void countCorners(const WeldedMesh& mesh, Growth& growth, uint32_t t) {
    const auto& ids = mesh.cornerIds[t];
    for (size_t k = 0; k < 3; ++k) {
        if ((k > 0 && ids[k] == ids[0]) || (k > 1 && ids[k] == ids[1])) continue;
        if (growth.cornerStamp[ids[k]] != growth.stamp) growth.cornerStamp[ids[k]] = growth.stamp, growth.cornerCount[ids[k]] = 0;
        ++growth.cornerCount[ids[k]];
    }
}

// A chart growing in one round: its index among the round's charts, its triangles and their
// area-weighted normal sum.
struct Growing {
    uint32_t index;
    std::vector<uint32_t> members;
    Vec3 sum;
};

// Grows a chart breadth-first over smooth edges while its triangles face within the round's cone of
// its mean normal and its curvature stays within the round's budget, up to the most triangles its
// seed allows.
void growOverEdges(const WeldedMesh& mesh, const std::vector<int>& chartOf, const Round& round, float cone, Growth& growth,
                   Growing& chart) {
    const uint32_t seed = chart.members[0];
    float curvature = curvatureAdded(mesh, growth, seed);
    countCorners(mesh, growth, seed);
    size_t curved = 0;
    const size_t most = growth.mostTriangles[seed];
    std::deque<uint32_t>& queue = growth.queue;
    queue.assign(1, seed);
    while (!queue.empty() && chart.members.size() < most) {
        const uint32_t t = queue.front();
        queue.pop_front();
        for (uint32_t i = mesh.neighbourStart[t]; i < mesh.neighbourStart[t + 1] && chart.members.size() < most; ++i) {
            const uint32_t next = mesh.neighbours[i];
            if (chartOf[next] >= 0 || growth.grownIn[next] >= 0 || growth.rejectedBy[next] == chart.index) continue;
            if (mesh.crease[i]) continue;
            const bool coplanar = dot(mesh.normals[next], mesh.normals[seed]) > 0.99999f;
            if (dot(mesh.normals[next], normalize(chart.sum)) < cone || (!coplanar && curved >= MostCurvedTriangles)) {
                growth.rejectedBy[next] = chart.index;
                continue;
            }
            if (creasedAgainst(mesh, next, [&](uint32_t u) { return growth.grownIn[u] == static_cast<int>(chart.index); })) continue;
            // A chart that has gathered its curvature ends there, so it stays round rather than
            // reaching out along its rim.
            const float added = curvatureAdded(mesh, growth, next);
            if (curvature + added > round.curvature) {
                queue.clear();
                break;
            }
            chart.members.push_back(next);
            growth.grownIn[next] = static_cast<int>(chart.index);
            countCorners(mesh, growth, next);
            chart.sum += mesh.normals[next] * mesh.areas[next];
            curvature += added;
            curved += coplanar ? 0 : 1;
            queue.push_back(next);
        }
    }
}

// Notches in the rim, free triangles with two sides on the chart, are taken too where they face its
// way: else they are left as slivers of charts of their own.
void takeNotches(const WeldedMesh& mesh, const std::vector<int>& chartOf, float cone, Growth& growth, Growing& chart) {
    const size_t most = growth.mostTriangles[chart.members[0]];
    std::vector<uint32_t>& members = chart.members;
    for (size_t m = 0; m < members.size() && members.size() < most; ++m)
        for (uint32_t i = mesh.neighbourStart[members[m]]; i < mesh.neighbourStart[members[m] + 1]; ++i) {
            const uint32_t next = mesh.neighbours[i];
            if (chartOf[next] >= 0 || growth.grownIn[next] >= 0 || mesh.crease[i] ||
                dot(mesh.normals[next], normalize(chart.sum)) < cone)
                continue;
            int sides = 0;
            bool creased = false;
            for (uint32_t j = mesh.neighbourStart[next]; j < mesh.neighbourStart[next + 1]; ++j)
                if (growth.grownIn[mesh.neighbours[j]] == static_cast<int>(chart.index)) ++sides, creased |= mesh.crease[j] != 0;
            if (sides < 2 || creased) continue;
            members.push_back(next);
            growth.grownIn[next] = static_cast<int>(chart.index);
            countCorners(mesh, growth, next);
            chart.sum += mesh.normals[next] * mesh.areas[next];
        }
}

// One round: every free triangle goes to a chart grown within the round's limits; the charts are
// flattened side by side, and those that pass are kept. The triangles of one that fails may grow at
// most half as many next round.
void growRound(const WeldedMesh& mesh, const std::vector<uint32_t>& seeds, const Round& round, int threads, Growth& growth,
               Charting& out, std::vector<Kept>& kept) {
    const float cone = cosOfDegrees(round.cone);
    std::vector<std::vector<uint32_t>> grown;
    std::fill(growth.grownIn.begin(), growth.grownIn.end(), -1);
    for (uint32_t seed : seeds) {
        if (out.chart[seed] >= 0 || growth.grownIn[seed] >= 0) continue;
        Growing chart{static_cast<uint32_t>(grown.size()), {seed}, mesh.normals[seed] * mesh.areas[seed]};
        growth.grownIn[seed] = static_cast<int>(chart.index);
        ++growth.stamp;
        growOverEdges(mesh, out.chart, round, cone, growth, chart);
        takeNotches(mesh, out.chart, cone, growth, chart);
        grown.push_back(std::move(chart.members));
    }
    std::fill(growth.rejectedBy.begin(), growth.rejectedBy.end(), std::numeric_limits<uint32_t>::max());

    std::vector<Flattened> flattened(grown.size());
    parallelFor(grown.size(), threads, [&](size_t i) { flattened[i] = flatten(mesh, grown[i]); });
    for (size_t i = 0; i < grown.size(); ++i) {
        if (flattened[i].ok) {
            keepChart(out, kept, grown[i], flattened[i].uv, flattened[i].stretch, flattened[i].map);
            continue;
        }
        ++out.splitCharts;
        for (uint32_t t : grown[i]) growth.mostTriangles[t] = std::max<size_t>(1, grown[i].size() / 2);
    }
}

// A planar projection from a free seed onto its own plane, grown over free triangles that face
// within ChartCone of it while each one's projection overlaps none of the chart's so far.
void growProjection(const WeldedMesh& mesh, const std::vector<int>& chartOf, uint32_t seed, Growth& growth,
                    std::vector<uint32_t>& members, std::vector<std::array<Vec2, 3>>& uv) {
    const float cone = cosOfDegrees(ChartCone);
    const Vec3 normal = mesh.normals[seed];
    Vec3 u, v;
    basisOf(normal, u, v);
    auto projected = [&](uint32_t t) {
        std::array<Vec2, 3> flat;
        for (int k = 0; k < 3; ++k)
            flat[static_cast<size_t>(k)] = {dot(mesh.triangles[t].position[k], u), dot(mesh.triangles[t].position[k], v)};
        return flat;
    };
    OverlapGrid grid(mesh.cell);
    members.clear();
    uv.clear();
    auto accept = [&](uint32_t t) {
        // The chart's own triangles so far are those marked projected and not yet charted.
        if (creasedAgainst(mesh, t, [&](uint32_t other) { return growth.grownIn[other] == -2 && chartOf[other] < 0; })) return false;
        const std::array<Vec2, 3> flat = projected(t);
        if (grid.overlaps(flat, uv)) return false;
        grid.add(flat, static_cast<uint32_t>(members.size()));
        members.push_back(t);
        uv.push_back(flat);
        growth.grownIn[t] = -2;
        return true;
    };
    accept(seed);
    std::deque<uint32_t>& queue = growth.queue;
    queue.assign(1, seed);
    while (!queue.empty()) {
        const uint32_t t = queue.front();
        queue.pop_front();
        for (uint32_t i = mesh.neighbourStart[t]; i < mesh.neighbourStart[t + 1]; ++i) {
            const uint32_t next = mesh.neighbours[i];
            if (chartOf[next] >= 0 || growth.grownIn[next] == -2 || dot(mesh.normals[next], normal) < cone) continue;
            if (accept(next)) queue.push_back(next);
        }
    }
}

// What the rounds left: planar projections, which keep every check by construction; finishChart
// only scales, measures and turns them.
void chartRemainder(const WeldedMesh& mesh, const std::vector<uint32_t>& seeds, Growth& growth, Charting& out,
                    std::vector<Kept>& kept) {
    std::vector<uint32_t> members;
    std::vector<std::array<Vec2, 3>> uv;
    for (uint32_t seed : seeds) {
        if (out.chart[seed] >= 0) continue;
        growProjection(mesh, out.chart, seed, growth, members, uv);
        double stretch = 1;
        finishChart(mesh, members, uv, false, stretch);
        keepChart(out, kept, members, uv, stretch, Map::Projected);
    }
}

// The charts next to one and how many smooth edges each shares with it. One it meets across a
// crease anywhere counts none: joined, the crease would lie inside a chart.
struct NeighbourCounts {
    explicit NeighbourCounts(size_t charts) : smooth(charts, 0), creased(charts, 0) {}
    std::vector<uint32_t> smooth;
    std::vector<uint8_t> creased;
    std::vector<uint32_t> touched;

    void count(const WeldedMesh& mesh, const std::vector<int>& chartOf, const std::vector<uint32_t>& members, uint32_t self) {
        touched.clear();
        for (uint32_t t : members)
            for (uint32_t i = mesh.neighbourStart[t]; i < mesh.neighbourStart[t + 1]; ++i) {
                const uint32_t other = static_cast<uint32_t>(chartOf[mesh.neighbours[i]]);
                if (other == self) continue;
                if (smooth[other] == 0 && !creased[other]) touched.push_back(other);
                if (mesh.crease[i])
                    creased[other] = 1;
                else
                    ++smooth[other];
            }
    }
    // The smooth edges shared with a touched chart, which is then forgotten.
    uint32_t take(uint32_t other) {
        const uint32_t shared = creased[other] ? 0 : smooth[other];
        smooth[other] = 0, creased[other] = 0;
        return shared;
    }
};

// Pairs each small chart with the neighbour it shares most smooth edges with, each chart in one
// pair at most.
std::vector<std::pair<uint32_t, uint32_t>> scrapMerges(const WeldedMesh& mesh, const std::vector<int>& chartOf,
                                                       const std::vector<Kept>& kept) {
    std::vector<uint8_t> busy(kept.size(), 0);
    std::vector<std::pair<uint32_t, uint32_t>> merges;  // small chart, neighbour
    NeighbourCounts counts(kept.size());
    for (uint32_t small = 0; small < kept.size(); ++small) {
        if (busy[small] || kept[small].members.empty() || kept[small].members.size() > SmallChart) continue;
        counts.count(mesh, chartOf, kept[small].members, small);
        uint32_t best = small, bestShared = 0;
        for (uint32_t other : counts.touched) {
            const uint32_t shared = counts.take(other);
            if (shared > bestShared || (shared == bestShared && other < best)) best = other, bestShared = shared;
        }
        if (bestShared == 0 || busy[best] || kept[best].members.size() + kept[small].members.size() > MostMergedTriangles)
            continue;
        busy[small] = busy[best] = 1;
        merges.emplace_back(small, best);
    }
    return merges;
}

// Each merge's two charts (the first into the second) as one, flattened side by side.
std::vector<Flattened> flattenJoined(const WeldedMesh& mesh, const std::vector<std::pair<uint32_t, uint32_t>>& merges,
                                     const std::vector<Kept>& kept, int threads, std::vector<std::vector<uint32_t>>& joined) {
    joined.assign(merges.size(), {});
    std::vector<Flattened> flattened(merges.size());
    parallelFor(merges.size(), threads, [&](size_t i) {
        joined[i] = kept[merges[i].second].members;
        joined[i].insert(joined[i].end(), kept[merges[i].first].members.begin(), kept[merges[i].first].members.end());
        flattened[i] = flatten(mesh, joined[i]);
    });
    return flattened;
}

// Small charts, the scraps between larger ones, each flattened again together with a neighbour and
// joined to it where that passes the checks. Merges in one pass touch distinct charts, so they run
// side by side.
void mergeScraps(const WeldedMesh& mesh, int threads, Charting& out, std::vector<Kept>& kept) {
    for (int pass = 0; pass < MergePasses; ++pass) {
        const std::vector<std::pair<uint32_t, uint32_t>> merges = scrapMerges(mesh, out.chart, kept);
        if (merges.empty()) break;
        std::vector<std::vector<uint32_t>> joined;
        const std::vector<Flattened> flattened = flattenJoined(mesh, merges, kept, threads, joined);
        bool any = false;
        for (size_t i = 0; i < merges.size(); ++i) {
            if (!flattened[i].ok) continue;
            any = true;
            const auto [small, into] = merges[i];
            for (size_t j = 0; j < joined[i].size(); ++j) {
                out.chart[joined[i][j]] = static_cast<int>(into);
                out.uv[joined[i][j]] = flattened[i].uv[j];
            }
            kept[into] = {std::move(joined[i]), flattened[i].stretch, flattened[i].map};
            kept[small].members.clear();
        }
        if (!any) break;
    }
}

// The area of the box round the triangles `corners(i)` gives for i < count (none for none).
template <typename Corners>
double boxAreaOf(size_t count, Corners&& corners) {
    if (count == 0) return 0;
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    for (size_t i = 0; i < count; ++i)
        for (Vec2 p : corners(i)) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    return static_cast<double>(x1 - x0) * (y1 - y0);
}

// A flattened chart's, and a kept chart's read where it lies without copying it.
double boxArea(const std::vector<std::array<Vec2, 3>>& uv) {
    return boxAreaOf(uv.size(), [&](size_t i) -> const std::array<Vec2, 3>& { return uv[i]; });
}

double keptBoxArea(const Charting& out, const Kept& chart) {
    return boxAreaOf(chart.members.size(), [&](size_t i) -> const std::array<Vec2, 3>& { return out.uv[chart.members[i]]; });
}

// Then any two neighbouring charts, smallest first, each with the neighbour it shares most smooth
// edges with that it has not failed with as it is now, flattened again together and joined where
// that passes the checks: the rounds end charts at a curvature budget and a cone short of what the
// conformal map can often flatten within MaxStretch, and this lets the checks decide. A pair that
// fails is not tried again until one of the two has grown.
void mergeNeighbours(const WeldedMesh& mesh, int threads, Charting& out, std::vector<Kept>& kept) {
    struct Tried {
        uint32_t a, b;
        size_t sizeA, sizeB;
        bool operator<(const Tried& o) const { return std::tie(a, b, sizeA, sizeB) < std::tie(o.a, o.b, o.sizeA, o.sizeB); }
    };
    std::set<Tried> failed;
    auto triedKey = [&](uint32_t x, uint32_t y) {
        if (x > y) std::swap(x, y);
        return Tried{x, y, kept[x].members.size(), kept[y].members.size()};
    };
    // A join is kept only where the joined chart's box is no larger than the two boxes were, so
    // fewer charts never cost the atlas room.
    auto keptBox = [&](uint32_t c) { return keptBoxArea(out, kept[c]); };
    NeighbourCounts counts(kept.size());
    std::vector<uint32_t> order;
    for (int pass = 0; pass < NeighbourPasses; ++pass) {
        order.clear();
        for (uint32_t c = 0; c < kept.size(); ++c)
            if (!kept[c].members.empty() && kept[c].members.size() < MostMergedTriangles) order.push_back(c);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return kept[x].members.size() < kept[y].members.size(); });
        std::vector<uint8_t> busy(kept.size(), 0);
        std::vector<std::pair<uint32_t, uint32_t>> merges;
        for (uint32_t small : order) {
            if (busy[small]) continue;
            counts.count(mesh, out.chart, kept[small].members, small);
            uint32_t best = small, bestShared = 0;
            for (uint32_t other : counts.touched) {
                const uint32_t shared = counts.take(other);
                const bool open = !busy[other] && kept[other].members.size() + kept[small].members.size() <= MostMergedTriangles &&
                                  !failed.count(triedKey(small, other));
                if (open && (shared > bestShared || (shared == bestShared && other < best))) best = other, bestShared = shared;
            }
            if (bestShared == 0) continue;
            busy[small] = busy[best] = 1;
            // Into the larger, so the chart numbers of big charts stay.
            if (kept[best].members.size() >= kept[small].members.size())
                merges.emplace_back(small, best);
            else
                merges.emplace_back(best, small);
        }
        if (merges.empty()) break;
        std::vector<std::vector<uint32_t>> joined;
        const std::vector<Flattened> flattened = flattenJoined(mesh, merges, kept, threads, joined);
        for (size_t i = 0; i < merges.size(); ++i) {
            const auto [small, into] = merges[i];
            if (!flattened[i].ok || boxArea(flattened[i].uv) > keptBox(small) + keptBox(into)) {
                failed.insert(triedKey(small, into));
                continue;
            }
            for (size_t j = 0; j < joined[i].size(); ++j) {
                out.chart[joined[i][j]] = static_cast<int>(into);
                out.uv[joined[i][j]] = flattened[i].uv[j];
            }
            kept[into] = {std::move(joined[i]), flattened[i].stretch, flattened[i].map};
            kept[small].members.clear();
        }
    }
}

// The rounds end a chart where its budget runs out part way round a ring of triangles, so its rim
// is a saw of single triangles reaching into the next chart, each wasting atlas room on both sides.
// So a triangle that shares more edges with one neighbouring chart than with its own (at least two)
// moves there, all such of one chart to one neighbour at once, where both charts flattened again
// pass the checks and their boxes together are no larger than before. Never across a crease: a
// triangle joins no chart it meets across one. Each chart is in one move a pass, so they run side by
// side; a move that fails is not tried again until one of its charts has changed.
void smoothRims(const WeldedMesh& mesh, int threads, Charting& out, std::vector<Kept>& kept) {
    struct Move {
        uint32_t from, to;
        std::vector<uint32_t> triangles;
    };
    std::set<std::tuple<uint32_t, uint32_t, size_t, size_t>> failed;
    auto keptBox = [&](uint32_t c) { return keptBoxArea(out, kept[c]); };
    std::vector<std::pair<uint32_t, uint32_t>> counts;  // neighbouring chart, edges shared
    for (int pass = 0; pass < RimPasses; ++pass) {
        std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> wanted;
        for (uint32_t t = 0; t < mesh.areas.size(); ++t) {
            if (out.chart[t] < 0) continue;
            const uint32_t own = static_cast<uint32_t>(out.chart[t]);
            counts.clear();
            uint32_t inOwn = 0;
            for (uint32_t i = mesh.neighbourStart[t]; i < mesh.neighbourStart[t + 1]; ++i) {
                const int other = out.chart[mesh.neighbours[i]];
                if (other < 0) continue;
                if (static_cast<uint32_t>(other) == own) {
                    ++inOwn;
                    continue;
                }
                auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == static_cast<uint32_t>(other); });
                if (found == counts.end()) found = counts.insert(counts.end(), {static_cast<uint32_t>(other), 0});
                // Across a crease the triangle may not join that chart at all.
                found->second = mesh.crease[i] || found->second == std::numeric_limits<uint32_t>::max()
                                    ? std::numeric_limits<uint32_t>::max()
                                    : found->second + 1;
            }
            for (const auto& [other, shared] : counts)
                if (shared != std::numeric_limits<uint32_t>::max() && shared >= 2 && shared > inOwn) {
                    wanted[{own, other}].push_back(t);
                    break;
                }
        }
        std::vector<uint8_t> busy(kept.size(), 0);
        std::vector<Move> moves;
        for (auto& [pair, triangles] : wanted) {
            const auto [from, to] = pair;
            if (busy[from] || busy[to] || failed.count({from, to, kept[from].members.size(), kept[to].members.size()})) continue;
            if (kept[to].members.size() + triangles.size() > MostMergedTriangles) continue;
            busy[from] = busy[to] = 1;
            moves.push_back({from, to, std::move(triangles)});
        }
        if (moves.empty()) break;
        // Per move: what is left of the first chart, and the second with the triangles.
        std::vector<std::array<std::vector<uint32_t>, 2>> members(moves.size());
        std::vector<std::array<Flattened, 2>> flattened(moves.size());
        parallelFor(moves.size(), threads, [&](size_t i) {
            const Move& move = moves[i];
            for (uint32_t t : kept[move.from].members)
                if (!std::binary_search(move.triangles.begin(), move.triangles.end(), t)) members[i][0].push_back(t);
            members[i][1] = kept[move.to].members;
            members[i][1].insert(members[i][1].end(), move.triangles.begin(), move.triangles.end());
            flattened[i][1] = flatten(mesh, members[i][1]);
            if (members[i][0].empty())
                flattened[i][0].ok = true;
            else if (flattened[i][1].ok)
                flattened[i][0] = flatten(mesh, members[i][0]);
        });
        bool any = false;
        for (size_t i = 0; i < moves.size(); ++i) {
            const auto [from, to] = std::pair{moves[i].from, moves[i].to};
            if (!flattened[i][0].ok || !flattened[i][1].ok ||
                boxArea(flattened[i][0].uv) + boxArea(flattened[i][1].uv) > keptBox(from) + keptBox(to)) {
                failed.insert({from, to, kept[from].members.size(), kept[to].members.size()});
                continue;
            }
            any = true;
            for (size_t side = 0; side < 2; ++side) {
                const uint32_t chart = side == 0 ? from : to;
                for (size_t j = 0; j < members[i][side].size(); ++j) {
                    out.chart[members[i][side][j]] = static_cast<int>(chart);
                    out.uv[members[i][side][j]] = flattened[i][side].uv[j];
                }
                kept[chart] = {std::move(members[i][side]), flattened[i][side].stretch, flattened[i][side].map};
            }
        }
        if (!any) break;
    }
}

// The charts that are left, numbered in order, with their extents.
void numberCharts(const std::vector<Kept>& kept, Charting& out) {
    std::vector<int> renumbered(kept.size(), -1);
    for (size_t c = 0; c < kept.size(); ++c) {
        if (kept[c].members.empty()) continue;
        renumbered[c] = static_cast<int>(out.charts.size());
        SurfaceChart chart{{1e30f, 1e30f}, {-1e30f, -1e30f}, {}};
        for (uint32_t t : kept[c].members)
            for (Vec2 p : out.uv[t]) {
                chart.min = {std::min(chart.min.x, p.x), std::min(chart.min.y, p.y)};
                chart.max = {std::max(chart.max.x, p.x), std::max(chart.max.y, p.y)};
            }
        out.charts.push_back(chart);
        out.worstStretch = std::max(out.worstStretch, static_cast<float>(kept[c].stretch));
        out.conformalCharts += kept[c].map != Map::Projected ? 1 : 0;
        out.rigidCharts += kept[c].map == Map::Rigid ? 1 : 0;
    }
    for (int& chart : out.chart) chart = renumbered[static_cast<size_t>(chart)];
}

}  // namespace

Charting buildCharts(const std::vector<ChartInput>& triangles, int threads, Flattening flattening) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Charting out;
    out.chart.assign(triangles.size(), -1);
    out.uv.resize(triangles.size());
    const WeldedMesh mesh = weldedMeshOf(triangles);
    const std::vector<uint32_t> seeds = seedOrder(mesh);
    std::vector<Kept> kept;
    Growth growth(mesh);
    if (flattening == Flattening::Conformal)
        for (const Round& round : Rounds) growRound(mesh, seeds, round, threads, growth, out, kept);
    chartRemainder(mesh, seeds, growth, out, kept);
    if (flattening == Flattening::Conformal) mergeScraps(mesh, threads, out, kept);
    if (flattening == Flattening::Conformal) mergeNeighbours(mesh, threads, out, kept);
    if (flattening == Flattening::Conformal) smoothRims(mesh, threads, out, kept);
    numberCharts(kept, out);
    return out;
}

}  // namespace orsk::bake
