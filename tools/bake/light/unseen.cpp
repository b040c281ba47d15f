// Unseen triangles: sample points over each, rays from each point's front over its hemisphere.
#include "light/unseen.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "base/surface.h"
#include "light/ray_tracer.h"

namespace orsk::bake {

namespace {

// Directions over a hemisphere about +z, even in solid angle (a Fibonacci spiral), the normal first,
// and down to nearly grazing: the ray out of a narrow gap runs close to the face.
constexpr int Directions = 64;
// Sample points: a barycentric grid of up to this many steps along a side.
constexpr int MaxSteps = 6;

std::array<Vec3, Directions> hemisphere() {
    std::array<Vec3, Directions> out;
    out[0] = {0, 0, 1};
    const float golden = 2.39996323f;
    for (int i = 1; i < Directions; ++i) {
        const float z = 1 - (static_cast<float>(i) + 0.5f) / static_cast<float>(Directions);
        const float r = std::sqrt(std::max(0.0f, 1 - z * z)), phi = golden * static_cast<float>(i);
        out[static_cast<size_t>(i)] = {r * std::cos(phi), r * std::sin(phi), z};
    }
    return out;
}

Vec3 facetNormal(const std::array<Vec3, 3>& p) {
    const Vec3 n = cross(p[2] - p[0], p[1] - p[0]);
    const float l = length(n);
    return l > 0 ? n * (1 / l) : Vec3{};
}

}  // namespace

std::vector<uint8_t> findUnseen(const UnseenQuery& query, int threads) {
    const size_t count = query.triangles.size();
    std::vector<uint8_t> unseen(count, 0);
    auto isCandidate = [&](size_t t) { return query.candidate.empty() || query.candidate[t]; };
    Vec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3 high = -low;
    float reach = 0;  // the candidates' largest coordinate, for the rounding of a point on one
    bool any = false;
    for (size_t t = 0; t < count; ++t)
        for (const Vec3& p : query.triangles[t]) {
            if (!isCandidate(t)) continue;
            reach = std::max({reach, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
            any = true;
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        }
    if (!any) return unseen;
    const Vec3 extent = high - low;
    const float size = std::max({extent.x, extent.y, extent.z});
    const float clearance = UnseenClearance * size;
    // Past the rounding of a point on its own triangle (a few units in the last place), under the
    // gaps between a face and one lying on it (the IFC house's gables, 0.0003).
    const float lift = reach * 4.8e-7f;
    const float step = size / 16;

    Surfaces surfaces;
    surfaces.triangles.resize(count);
    for (size_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k) surfaces.triangles[t].position[k] = query.triangles[t][static_cast<size_t>(k)];
    // The answer hangs only on how far each ray goes and which side it meets, never on the tree.
    const RayTracer tracer(surfaces, RayTracer::Tree::Quick, threads);
    std::vector<Vec3> outward(count);
    for (size_t t = 0; t < count; ++t) outward[t] = facetNormal(query.triangles[t]);
    const std::array<Vec3, Directions> around = hemisphere();

    // Whether a ray from `p` (on a face of normal n) along `d` reaches open space.
    auto opens = [&](Vec3 p, Vec3 n, Vec3 d) {
        const float out = dot(d, n);
        if (out <= 0) return false;
        bool front = false;
        const std::optional<Hit> hit = tracer.intersectBackFirst(p, d, lift, front);
        if (hit && !front) return false;  // inside a solid
        const float near = clearance / out;
        const float far = hit ? hit->distance : std::numeric_limits<float>::infinity();
        if (far <= near) return false;  // pressed against what it meets
        if (!query.ground) return true;
        const float floor = *query.ground + clearance;
        if (d.y > 0) return std::isinf(far) || p.y + far * d.y > floor;
        return p.y + near * d.y > floor;
    };

    parallelFor((count + 63) / 64, threads, [&](size_t chunk) {
        std::array<Vec3, Directions> dirs;
        for (size_t t = chunk * 64; t < std::min(count, chunk * 64 + 64); ++t) {
            if (!isCandidate(t)) continue;
            const std::array<Vec3, 3>& p = query.triangles[t];
            const Vec3 n = outward[t];
            if (length(n) == 0) continue;  // no side to see it from: kept
            const float longest = std::max({length(p[1] - p[0]), length(p[2] - p[1]), length(p[0] - p[2])});
            const int steps = std::clamp(static_cast<int>(std::ceil(longest / step)), 1, MaxSteps);
            Vec3 tangent = std::abs(n.x) < 0.6f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
            tangent = normalize(cross(n, tangent));
            const Vec3 bitangent = cross(n, tangent);
            for (int i = 0; i < Directions; ++i) {
                const Vec3 a = around[static_cast<size_t>(i)];
                dirs[static_cast<size_t>(i)] = tangent * a.x + bitangent * a.y + n * a.z;
            }
            const Vec3 centre = (p[0] + p[1] + p[2]) * (1.0f / 3);
            bool seen = false;
            // The middle first, then the grid, each point drawn in a little towards the middle so a
            // corner on the edge of a face pressed against this one is under that face.
            for (int g = -1; g < (steps + 1) * (steps + 2) / 2 && !seen; ++g) {
                Vec3 at = centre;
                if (g >= 0) {
                    int i = 0, rest = g;
                    while (rest > steps - i) rest -= steps - i + 1, ++i;
                    const float wi = static_cast<float>(i) / static_cast<float>(steps);
                    const float wj = static_cast<float>(rest) / static_cast<float>(steps);
                    const Vec3 grid = p[0] * (1 - wi - wj) + p[1] * wi + p[2] * wj;
                    at = centre + (grid - centre) * 0.98f;
                }
                for (size_t r = 0; r < Directions && !seen; ++r) seen = opens(at + n * lift, n, dirs[r]);
            }
            unseen[t] = seen ? 0 : 1;
        }
    });
    return unseen;
}

}  // namespace orsk::bake
