// The ray tracer's batched queries against its single ones, on a small scene built here.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "light/ray_tracer.h"
#include "light/sampling.h"

using namespace orsk::bake;

namespace {

// A floor and, standing on it, a wall: rays from above the floor meet one, the other or nothing.
Surfaces floorAndWall() {
    Surfaces surfaces;
    auto quad = [&](Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
        for (const auto& corners : {std::vector<Vec3>{a, b, c}, std::vector<Vec3>{a, c, d}}) {
            SurfaceTriangle triangle;
            for (int k = 0; k < 3; ++k) triangle.position[k] = corners[static_cast<size_t>(k)];
            surfaces.triangles.push_back(triangle);
        }
    };
    quad({-4, 0, -4}, {4, 0, -4}, {4, 0, 4}, {-4, 0, 4});
    quad({1, 0, -4}, {1, 3, -4}, {1, 3, 4}, {1, 0, 4});
    return surfaces;
}

}  // namespace

TEST(RayTracer, BatchedRaysMeetAndAreBlockedAsSingleRaysAre) {
    const Surfaces surfaces = floorAndWall();
    const RayTracer tracer(surfaces);
    RandomStream random(3, 0);
    // Counts round the packet width, so full, partial and empty packets all show.
    for (size_t count : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{50}}) {
        std::vector<Vec3> origins, dirs;
        for (size_t i = 0; i < count; ++i) {
            origins.push_back({random.uniform() * 4 - 3, 0.1f + random.uniform(), random.uniform() * 6 - 3});
            dirs.push_back(normalize({random.uniform() * 2 - 1, random.uniform() * 2 - 1, random.uniform() * 2 - 1}));
        }
        std::vector<std::optional<Hit>> hits(count + 1, Hit{99, 0, 0, 0});
        tracer.intersect(origins.data(), dirs.data(), count, hits.data());
        std::vector<uint8_t> blocked(count + 1, 7);
        tracer.occludedTogether(origins.data(), dirs.data(), count, blocked.data());
        size_t met = 0;
        for (size_t i = 0; i < count; ++i) {
            const std::optional<Hit> single = tracer.intersect(origins[i], dirs[i]);
            ASSERT_EQ(hits[i].has_value(), single.has_value()) << count << " rays, ray " << i;
            EXPECT_EQ(blocked[i] != 0, tracer.occluded(origins[i], dirs[i])) << count << " rays, ray " << i;
            if (!single) continue;
            ++met;
            EXPECT_EQ(hits[i]->triangle, single->triangle) << count << " rays, ray " << i;
            EXPECT_NEAR(hits[i]->distance, single->distance, 1e-4f);
            EXPECT_NEAR(hits[i]->u, single->u, 1e-4f);
            EXPECT_NEAR(hits[i]->v, single->v, 1e-4f);
        }
        // Nothing written past the rays asked for.
        EXPECT_EQ(hits[count]->triangle, 99u) << count << " rays";
        EXPECT_EQ(blocked[count], 7) << count << " rays";
        if (count >= 16) {
            // Both kinds of answer among them.
            EXPECT_GT(met, 0u) << count << " rays";
            EXPECT_LT(met, count) << count << " rays";
        }
    }
}
