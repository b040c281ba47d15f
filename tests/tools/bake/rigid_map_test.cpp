// The rigid map on surfaces that unfold without stretch: from a sheared and scaled start it finds
// the unfolding, every triangle true to its shape and size and wound as it was.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "base/vecmath.h"
#include "unwrap/rigid_map.h"

using namespace orsk::bake;

namespace {

TEST(RigidMap, DevelopableSurfacesUnfoldTrueToSizeFromAShearedStart) {
    struct Case {
        const char* name;
        std::function<Vec3(float, float)> at;  // over the unit square
    } cases[] = {{"flat sheet", [](float s, float t) { return Vec3{10 * s, 0, 6 * t}; }},
                 {"half a tube", [](float s, float t) {
                      const float angle = std::numbers::pi_v<float> * s;
                      return Vec3{4 * std::cos(angle), 4 * std::sin(angle), 8 * t};
                  }},
                 {"cone's side", [](float s, float t) {
                      const float angle = 1.5f * s, radius = 2 + 6 * t;
                      return Vec3{radius * std::cos(angle), 3 * t, radius * std::sin(angle)};
                  }}};
    const int n = 12;
    for (const Case& c : cases) {
        std::vector<Vec3> corners;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) corners.push_back(c.at(static_cast<float>(i) / n, static_cast<float>(j) / n));
        std::vector<RigidTriangle> triangles;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const uint32_t a = static_cast<uint32_t>(j * (n + 1) + i), b = a + 1, d = a + static_cast<uint32_t>(n + 1), e = d + 1;
                for (const std::array<uint32_t, 3>& corner : {std::array<uint32_t, 3>{a, b, e}, std::array<uint32_t, 3>{a, e, d}}) {
                    // Its own plane: corner 0 at the origin, the first edge along x.
                    const Vec3 e1 = corners[corner[1]] - corners[corner[0]], e2 = corners[corner[2]] - corners[corner[0]];
                    const Vec3 x = normalize(e1), y = normalize(cross(cross(e1, e2), e1));
                    triangles.push_back({corner, {dot(e1, x), dot(e1, y), dot(e2, x), dot(e2, y)}});
                }
            }
        // The start: the surface's own square, sheared and squeezed.
        std::vector<std::array<double, 2>> uv;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) uv.push_back({3.0 * i / n + 1.0 * j / n, 2.0 * j / n});
        ASSERT_TRUE(rigidMap(triangles, uv, 200)) << c.name;
        double worst = 0;
        for (const RigidTriangle& triangle : triangles) {
            const auto& p = uv[triangle.corner[0]];
            const auto& q = uv[triangle.corner[1]];
            const auto& r = uv[triangle.corner[2]];
            const double u1 = q[0] - p[0], v1 = q[1] - p[1], u2 = r[0] - p[0], v2 = r[1] - p[1];
            const auto& own = triangle.own;
            // Same winding, same side lengths.
            EXPECT_GT((u1 * v2 - v1 * u2) * (own[0] * own[3] - own[1] * own[2]), 0) << c.name;
            const double sides[3][2] = {{std::hypot(u1, v1), std::hypot(own[0], own[1])},
                                        {std::hypot(u2, v2), std::hypot(own[2], own[3])},
                                        {std::hypot(u2 - u1, v2 - v1), std::hypot(own[2] - own[0], own[3] - own[1])}};
            for (const auto& side : sides) worst = std::max(worst, std::abs(side[0] / side[1] - 1));
        }
        EXPECT_LT(worst, 1e-3) << c.name;
    }
}

}  // namespace
