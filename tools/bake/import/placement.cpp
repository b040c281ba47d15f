// Scale, lift and centre an imported model in front of the start view; the ground under it.
#include "import/placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

}  // namespace

float placeModel(Model& model, const Placement& placement, float metresPerUnit) {
    const float turned = turnModel(model, placement);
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
    if (!placement.ground) return turned;
    // Sunk GroundSink below the model; wide enough to take the model's shadow and to reach back
    // behind the eye.
    const float margin = std::max({scaled.x, scaled.z, 200.0f});
    const float x0 = std::min(StartEye.x - 100, centre.x - scaled.x * 0.5f - margin);
    const float x1 = centre.x + scaled.x * 0.5f + margin;
    const float z1 = std::max(scaled.z * 0.5f + margin, (x1 - x0) * 0.5f);
    const float y = -GroundSink;
    ModelMaterial ground;
    ground.name = "ground";
    ground.colour = GroundColour;
    model.materials.push_back(ground);
    const int material = static_cast<int>(model.materials.size()) - 1;
    const Vec3 corner[4] = {{x0, y, -z1}, {x1, y, -z1}, {x1, y, z1}, {x0, y, z1}};
    // Clockwise seen from above.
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
    return turned;
}

}  // namespace orsk::bake
