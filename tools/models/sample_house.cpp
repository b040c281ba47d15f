// orsk-sample-house: writes a small house with a garden as a glTF file, the model the README's
// picture of an imported model shows (so that no model of anyone else's is needed for it). With
// --lit it has a lamp over the door and a glowing lantern beside it, the light bench's model
// with lights of its own.
#include <cmath>
#include <cstdio>
#include <exception>
#include <numbers>
#include <string>
#include <vector>

#include "model_writer.h"

namespace {

const char* const Usage =
    "usage: orsk-sample-house [--lit] FILE.gltf\n"
    "Writes a small house with a garden as a glTF file, to import with orsk-bake.\n"
    "\n"
    "  --lit    a lamp over the door and a glowing lantern beside it\n"
    "  --help   show this text\n";

using fixture::Float3;

// A brick pattern, 64 x 64 pixels (row 0 at the top): four courses, the joints offset.
std::vector<uint8_t> bricks() {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int course = y / 16, shifted = (x + (course % 2) * 16) % 32;
            const bool joint = y % 16 < 2 || shifted < 2;
            const int grain = ((x * 7 + y * 13) % 9) * 3;
            rgb.push_back(static_cast<uint8_t>(joint ? 200 : 160 + grain));
            rgb.push_back(static_cast<uint8_t>(joint ? 195 : 72 + grain / 2));
            rgb.push_back(static_cast<uint8_t>(joint ? 185 : 52));
        }
    return rgb;
}

// Roof tiles: rows of rounded tiles, darker at each row's lower edge.
std::vector<uint8_t> tiles() {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float across = std::abs(static_cast<float>(x % 16) - 7.5f) / 7.5f;
            const float shade = 1.0f - 0.35f * across * across - (y % 16 > 12 ? 0.3f : 0.0f);
            rgb.push_back(static_cast<uint8_t>(150 * shade));
            rgb.push_back(static_cast<uint8_t>(60 * shade));
            rgb.push_back(static_cast<uint8_t>(40 * shade));
        }
    return rgb;
}

// A sphere of rings, for the tree's crown.

}  // namespace

int main(int argc, char** argv) {
    bool lit = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        // An option we do not know is never taken for the file name: the user meant something else.
        if (arg == "--lit") {
            lit = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "orsk-sample-house: unknown option '%s' (see --help)\n", arg.c_str());
            return 2;
        } else if (!path.empty()) {
            std::fprintf(stderr, "orsk-sample-house: one file only ('%s' and '%s')\n", path.c_str(), arg.c_str());
            return 2;
        } else {
            path = arg;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "orsk-sample-house: no file to write (see --help)\n");
        return 2;
    }
    enum { Brick, Roof, Wood, Glass, Stone, Leaves, Bark, Plaster, Lantern };
    fixture::Model model;
    model.materials.assign(9, {});
    model.materials[Brick].colour = {1, 1, 1};
    model.materials[Brick].image = fixture::encodePng(64, 64, bricks());
    model.materials[Roof].colour = {1, 1, 1};
    model.materials[Roof].image = fixture::encodePng(32, 32, tiles());
    model.materials[Wood] = fixture::flatMaterial({0.35f, 0.2f, 0.1f});
    model.materials[Glass] = fixture::flatMaterial({0.25f, 0.35f, 0.45f});
    model.materials[Stone] = fixture::flatMaterial({0.6f, 0.6f, 0.58f});
    model.materials[Leaves] = fixture::flatMaterial({0.2f, 0.5f, 0.15f});
    model.materials[Bark] = fixture::flatMaterial({0.3f, 0.22f, 0.15f});
    model.materials[Plaster] = fixture::flatMaterial({0.9f, 0.87f, 0.8f});

    // The house: 8 m wide (z), 6 m deep (x), walls 4 m, its front towards -x. The bricks repeat
    // every metre and a half.
    const float x0 = 0, x1 = 6, z0 = -4, z1 = 4, top = 4, ridge = 6.5f;
    auto wall = [&](Float3 a, Float3 b, float height) {
        const float width = std::hypot(b[0] - a[0], b[2] - a[2]);
        fixture::addQuad(model, a, b, {b[0], height, b[2]}, {a[0], height, a[2]}, Brick, width / 1.5f, height / 1.5f);
    };
    // Each from its left to its right corner seen from outside, so it runs anticlockwise.
    wall({x0, 0, z0}, {x0, 0, z1}, top);  // the front, seen from -x: +z is to the right
    wall({x1, 0, z1}, {x1, 0, z0}, top);
    wall({x1, 0, z0}, {x0, 0, z0}, top);
    wall({x0, 0, z1}, {x1, 0, z1}, top);
    // Gables in plaster and the roof's two slopes, reaching a little past the walls, each
    // anticlockwise seen from outside.
    fixture::addTriangle(model, {x1, top, z0}, {x0, top, z0}, {(x0 + x1) / 2, ridge, z0}, Plaster);
    fixture::addTriangle(model, {x0, top, z1}, {x1, top, z1}, {(x0 + x1) / 2, ridge, z1}, Plaster);
    const float eave = 0.4f, over = 0.3f, mid = (x0 + x1) / 2;
    const float drop = (ridge - top) * eave / (mid - x0);
    fixture::addQuad(model, {x0 - eave, top - drop, z0 - over}, {x0 - eave, top - drop, z1 + over}, {mid, ridge, z1 + over},
                     {mid, ridge, z0 - over}, Roof, 8, 4);
    fixture::addQuad(model, {x1 + eave, top - drop, z1 + over}, {x1 + eave, top - drop, z0 - over}, {mid, ridge, z0 - over},
                     {mid, ridge, z1 + over}, Roof, 8, 4);
    // The roof's undersides, so that it casts its shade from both sides: the boards 4 cm under the
    // tiles, not in their plane.
    const float boards = 0.04f;
    fixture::addQuad(model, {x0 - eave, top - drop - boards, z1 + over}, {x0 - eave, top - drop - boards, z0 - over},
                     {mid, ridge - boards, z0 - over}, {mid, ridge - boards, z1 + over}, Wood);
    fixture::addQuad(model, {x1 + eave, top - drop - boards, z0 - over}, {x1 + eave, top - drop - boards, z1 + over},
                     {mid, ridge - boards, z1 + over}, {mid, ridge - boards, z0 - over}, Wood);
    // A chimney, a door and four windows standing a little proud of the front and the sides.
    fixture::addBox(model, {4, 5, 1.8f}, {4.8f, 7.6f, 2.6f}, Brick);
    // What stands on the ground has no bottom: nothing would ever see it.
    fixture::addBox(model, {x0 - 0.08f, 0, -0.6f}, {x0, 2.2f, 0.6f}, Wood, false, 2);
    for (float z : {-2.8f, 1.6f}) fixture::addBox(model, {x0 - 0.06f, 1.2f, z}, {x0, 2.6f, z + 1.2f}, Glass);
    for (float x : {1.5f, 3.9f}) fixture::addBox(model, {x, 1.2f, z0 - 0.06f}, {x + 1, 2.6f, z0}, Glass);
    // A step before the door, a low garden wall and a tree.
    fixture::addBox(model, {x0 - 0.8f, 0, -0.9f}, {x0, 0.2f, 0.9f}, Stone, false, 2);
    fixture::addBox(model, {-7, 0, -9}, {-6.6f, 0.8f, -1.5f}, Stone, false, 2);
    fixture::addBox(model, {-7, 0, 1.5f}, {-6.6f, 0.8f, 9}, Stone, false, 2);
    fixture::addBox(model, {-6.6f, 0, 8.6f}, {8, 0.8f, 9}, Stone, false, 2);
    fixture::addBox(model, {-3.3f, 0, 5.7f}, {-2.9f, 2.5f, 6.1f}, Bark, false, 2);
    addSphere(model, {-3.1f, 3.8f, 5.9f}, {1.8f, 1.8f * 0.9f, 1.8f}, 18, 10, Leaves);
    if (lit) {
        // A lamp under the eave over the door, bright enough to show by day (2,000 cd: twice the
        // sun's irradiance a metre away), and a glowing lantern on the wall beside the door.
        model.materials[Lantern] = fixture::flatMaterial({0.8f, 0.75f, 0.6f});
        model.materials[Lantern].emissive = {1.0f, 0.85f, 0.6f};
        fixture::Light lamp;
        lamp.position = {x0 - 0.5f, 2.9f, 0};
        lamp.colour = {1.0f, 0.9f, 0.75f};
        lamp.intensity = 2000;
        model.lights.push_back(lamp);
        fixture::addBox(model, {x0 - 0.25f, 1.4f, 0.9f}, {x0, 1.9f, 1.3f}, Lantern, false, 1);  // no back: on the wall
    }
    try {
        fixture::writeGltf(path, model);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orsk-sample-house: %s\n", error.what());
        return 1;
    }
    return 0;
}
