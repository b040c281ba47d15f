// Lighting on tiny scenes built through the library: sun, shadow, corners.
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/town_source.h"

using namespace orsk::bake;

namespace {

struct Probe {
    const BakedScene& baked;
    const Scene& scene;
    // Lightmap brightness at a world point on the face with normal n.
    float at(Vec3 p, Vec3 n) const {
        for (size_t f = 0; f < scene.faces.size(); ++f) {
            const Face& face = scene.faces[f];
            if (dot(face.normal, n) < 0.999f || std::fabs(dot(p - face.origin, face.normal)) > 1e-3f) continue;
            Vec3 c = baked.lightmap.sample(baked.atlas.charts[f], face.toLocal(p));
            return (c.x + c.y + c.z) / 3;
        }
        ADD_FAILURE() << "no face at the probe";
        return 0;
    }
};

BakeOptions quick(float azimuth, float elevation) {
    BakeOptions o;
    o.lightmapSize = 256;
    o.samples = 64;
    o.sunAzimuth = azimuth;
    o.sunElevation = elevation;
    o.threads = 2;
    return o;
}

HouseDesc box(float x0, float z0, float x1, float z1, float height) {
    HouseDesc h;
    h.x0 = x0, h.z0 = z0, h.x1 = x1, h.z1 = z1;
    h.height = height;
    h.roof = RoofKind::Flat;
    return h;
}

}  // namespace

TEST(Lighting, SunlitWallIsBrighterThanTheSameWallInAShadow) {
    // Sun low in the -x sky; a tall slab stands between the sun and box B.
    Scene s;
    addGround(s, -200, -200, 200, 200, 64);
    addHouse(s, box(-20, -100, 20, -60, 30));   // A, in the open
    addHouse(s, box(-20, 60, 20, 100, 30));     // B
    addHouse(s, box(-70, 40, -60, 120, 120));   // slab
    BakedScene b = bakeScene(s, quick(180, 30));
    Probe probe{b, s};
    Vec3 west{-1, 0, 0};
    float lit = probe.at({-20, 15, -80}, west), shadowed = probe.at({-20, 15, 80}, west);
    EXPECT_GT(lit, shadowed + 0.2f);
    EXPECT_GT(shadowed, 0.1f) << "shade should still see the sky";
    EXPECT_LT(lit, 1.0f);
    // The open ground beside A is lit, the ground in the slab's shadow not.
    EXPECT_GT(probe.at({-40, 0, -150}, {0, 1, 0}), probe.at({-40, 0, 80}, {0, 1, 0}) + 0.2f);
}

TEST(Lighting, InsideCornerIsDarkerThanTheMiddleOfTheWall) {
    // Two boxes forming an L; the sun is behind the walls we look at, so
    // only sky and bounce light them.
    Scene s;
    addGround(s, -200, -200, 300, 300, 64);
    addHouse(s, box(0, 0, 160, 20, 60));
    addHouse(s, box(0, 0, 20, 160, 60));
    BakedScene b = bakeScene(s, quick(-135, 45));
    Probe probe{b, s};
    Vec3 south{0, 0, 1};
    float corner = probe.at({22, 20, 20}, south), middle = probe.at({110, 20, 20}, south);
    EXPECT_LT(corner, middle * 0.9f);
    EXPECT_GT(corner, 0.05f);
    // And the floor of the corner is darker than open floor further out.
    EXPECT_LT(probe.at({22, 0, 22}, {0, 1, 0}), probe.at({150, 0, 150}, {0, 1, 0}) * 0.9f);
}

TEST(Lighting, SunDirectionFollowsAzimuthAndElevation) {
    struct Case {
        float az, el;
        Vec3 dir;
    } cases[] = {
        {0, 90, {0, 1, 0}}, {0, 0.0f + 1e-6f, {1, 0, 0}}, {90, 1e-6f, {0, 0, 1}}, {180, 45, {-0.7071f, 0.7071f, 0}},
    };
    for (const Case& c : cases) {
        Vec3 d = sunDirection(c.az, c.el);
        EXPECT_NEAR(d.x, c.dir.x, 1e-4f) << c.az << "," << c.el;
        EXPECT_NEAR(d.y, c.dir.y, 1e-4f) << c.az << "," << c.el;
        EXPECT_NEAR(d.z, c.dir.z, 1e-4f) << c.az << "," << c.el;
    }
}
