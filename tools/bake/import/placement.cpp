// Scale, lift and centre an imported model in front of the start view; the ground under it.
#include "import/placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orsk::bake {

namespace {

// A little inside the view's half-angle (30° vertically, more across), so the model has a margin.
const float ViewSlope = std::tan(26.0f * std::numbers::pi_v<float> / 180.0f);
const Vec3 GroundColour{0.55f, 0.55f, 0.52f};

Vec3 turnedAboutY(Vec3 p, float cosine, float sine) { return {p.x * cosine + p.z * sine, p.y, -p.x * sine + p.z * cosine}; }

float turnModel(Model& model, const Placement& placement) {
    float degrees = placement.turn;
    if (!placement.turnGiven) {
        Vec3 lo, hi;
        modelBounds(model, lo, hi);
        degrees = hi.x - lo.x > EdgeOn * (hi.z - lo.z) ? -90.0f : 0.0f;
    }
    if (degrees == 0) return 0;
    const float radians = degrees * std::numbers::pi_v<float> / 180;
    // Whole quarter turns exactly, so a box stays a box.
    const float quarters = degrees / 90;
    const bool whole = quarters == std::round(quarters);
    const float cosine = whole ? std::round(std::cos(radians)) : std::cos(radians);
    const float sine = whole ? std::round(std::sin(radians)) : std::sin(radians);
    for (ModelTriangle& triangle : model.triangles)
        for (int k = 0; k < 3; ++k) {
            triangle.position[k] = turnedAboutY(triangle.position[k], cosine, sine);
            triangle.normal[k] = turnedAboutY(triangle.normal[k], cosine, sine);
        }
    for (SurfaceLight& light : model.lights) {
        light.position = turnedAboutY(light.position, cosine, sine);
        light.direction = turnedAboutY(light.direction, cosine, sine);
    }
    return degrees;
}

// The band round the model (centred at `centre`, `scaled` its size) and its shadow's reach, and
// rings out past what the eye sees.
Ground groundUnder(Vec3 centre, Vec3 scaled, const Placement& placement) {
    const float largest = std::max({scaled.x, scaled.y, scaled.z});
    const float radians = std::numbers::pi_v<float> / 180;
    // The top's shadow lands this far away from the sun (no further than a few sizes, for a low sun).
    const float elevation = std::clamp(placement.sunElevation, 0.0f, 90.0f) * radians;
    const float reach = std::min(scaled.y * std::cos(elevation) / std::max(std::sin(elevation), 1e-3f), 3 * largest);
    const float azimuth = placement.sunAzimuth * radians;
    const float shadowX = -std::cos(azimuth) * reach, shadowZ = -std::sin(azimuth) * reach;
    // Where the model's nearness still shades the open sky most.
    const float margin = 0.25f * largest;
    const float x0 = centre.x - scaled.x * 0.5f + std::min(shadowX, 0.0f) - margin;
    const float x1 = centre.x + scaled.x * 0.5f + std::max(shadowX, 0.0f) + margin;
    const float z0 = centre.z - scaled.z * 0.5f + std::min(shadowZ, 0.0f) - margin;
    const float z1 = centre.z + scaled.z * 0.5f + std::max(shadowZ, 0.0f) + margin;
    Ground ground;
    ground.centre = {(x0 + x1) * 0.5f, -GroundSink, (z0 + z1) * 0.5f};
    ground.halfX = std::max((x1 - x0) * 0.5f, 1.0f), ground.halfZ = std::max((z1 - z0) * 0.5f, 1.0f);
    // Out to the far plane from anywhere near the start.
    const float needed = std::hypot(ground.centre.x - StartEye.x, ground.centre.z - StartEye.z) + ViewDistance;
    for (float half = std::min(ground.halfX, ground.halfZ); half < needed && ground.rings < 30; half *= 2) ++ground.rings;
    return ground;
}

void addQuad(Model& model, int material, const Vec3 (&corner)[4]) {
    // Corners that go round clockwise seen from above, as the fan's triangles then do.
    const int fans[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& fan : fans) {
        ModelTriangle triangle;
        triangle.material = material;
        for (int k = 0; k < 3; ++k) {
            triangle.position[k] = corner[fan[k]];
            triangle.normal[k] = {0, 1, 0};
        }
        model.triangles.push_back(triangle);
    }
}

void addGround(Model& model, const Ground& ground) {
    ModelMaterial material;
    material.name = "ground";
    material.colour = GroundColour;
    model.materials.push_back(material);
    const int index = static_cast<int>(model.materials.size()) - 1;
    auto corners = [&](float scale, Vec3 (&out)[4]) {
        const float hx = ground.halfX * scale, hz = ground.halfZ * scale;
        const float xs[4] = {-hx, hx, hx, -hx}, zs[4] = {-hz, -hz, hz, hz};
        for (int k = 0; k < 4; ++k) out[k] = {ground.centre.x + xs[k], ground.centre.y, ground.centre.z + zs[k]};
    };
    Vec3 inner[4];
    corners(1, inner);
    addQuad(model, index, inner);
    for (int ring = 1; ring <= ground.rings; ++ring) {
        Vec3 outer[4];
        corners(std::ldexp(1.0f, ring), outer);
        for (int side = 0; side < 4; ++side) {
            const int next = (side + 1) % 4;
            const Vec3 trapezoid[4] = {outer[side], outer[next], inner[next], inner[side]};
            addQuad(model, index, trapezoid);
        }
        std::copy(std::begin(outer), std::end(outer), std::begin(inner));
    }
}

}  // namespace

PlacedModel placeModel(Model& model, const Placement& placement, float metresPerUnit) {
    PlacedModel placed;
    placed.turned = turnModel(model, placement);
    Vec3 lo, hi;
    modelBounds(model, lo, hi);
    const Vec3 size = hi - lo;
    const float largest = std::max({size.x, size.y, size.z, 1e-30f});
    const float scale = placement.scale > 0 ? placement.scale * metresPerUnit : FitSize / largest;
    const Vec3 scaled = size * scale;
    // Far enough that the near side's corners, top and bottom, left and right, are all in view.
    const float reach = std::max({StartEye.y, std::abs(scaled.y - StartEye.y), scaled.z * 0.5f}) / ViewSlope;
    const Vec3 centre{StartEye.x + scaled.x * 0.5f + reach, 0, 0};
    const Vec3 offset{centre.x - (lo.x + hi.x) * 0.5f * scale, -lo.y * scale, centre.z - (lo.z + hi.z) * 0.5f * scale};
    auto place = [&](Vec3 p) { return p * scale + offset; };
    for (ModelTriangle& triangle : model.triangles)
        for (Vec3& p : triangle.position) p = place(p);
    // Point and spot light falls off with the square of distance in world units.
    const float unitsPerMetre = scale / metresPerUnit;
    for (SurfaceLight& light : model.lights) {
        light.position = place(light.position);
        light.intensity = light.intensity * (1 / LuxPerUnit);
        if (light.kind != LightKind::Directional) light.intensity = light.intensity * (unitsPerMetre * unitsPerMetre);
    }
    if (!placement.ground) return placed;
    placed.ground = groundUnder(centre, scaled, placement);
    addGround(model, placed.ground);
    return placed;
}

int groundTriangles(const Ground& ground) { return 2 + 8 * ground.rings; }

namespace {

// How far out a point lies, in band half sides: 1 on the band's rim, 2^i on ring i's outer rim.
float reachOf(const Ground& ground, Vec3 point) {
    return std::max(std::abs(point.x - ground.centre.x) / ground.halfX, std::abs(point.z - ground.centre.z) / ground.halfZ);
}

}  // namespace

bool onBand(const Ground& ground, Vec3 point) { return reachOf(ground, point) <= 1 + 1e-5f; }

bool evenlyLit(const Ground& ground, Vec3 point) { return reachOf(ground, point) > EvenReach; }

Vec2 groundChartUv(const Ground& ground, Vec3 point) {
    const float reach = reachOf(ground, point);
    float pressed = reach;  // the reach in the chart
    if (reach > 1) {
        // Ring by ring: each ring's width (its inner reach) times RingSqueeze^ring.
        pressed = 1;
        float inner = 1, squeeze = 1;
        for (int ring = 1; ring <= 40; ++ring) {
            squeeze *= RingSqueeze;
            const float span = std::min(reach, 2 * inner) - inner;
            pressed += span * squeeze;
            inner *= 2;
            if (reach <= inner) break;
        }
    }
    const float scale = reach > 0 ? pressed / reach : 1;
    const Vec3 p = ground.centre + (point - ground.centre) * scale;
    return {p.z, p.x};
}

int groundSkirt(int size) { return (GroundSkirt + 2) * std::clamp(size, 1024, 16384) / 1024 - 2; }

}  // namespace orsk::bake
