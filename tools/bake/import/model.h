// A model as read from a file, before it is placed, textured and charted: triangles with their
// materials and the file's lights, in the viewer's axes (y up) and wound as the viewer culls.
#pragma once

#include <string>
#include <vector>

#include "base/image.h"
#include "base/surface.h"
#include "base/vecmath.h"

namespace orsk::bake {

struct ModelTriangle {
    Vec3 position[3];  // wound clockwise as seen from outside (the viewer culls front faces)
    Vec3 normal[3];    // pointing out
    Vec2 uv[3];        // the material's texture coordinates, v = 0 at the image's bottom row
    int material = 0;
};

struct ModelMaterial {
    std::string name;
    Vec3 colour{0.8f, 0.8f, 0.8f};  // base colour, 0..1 (multiplies the texture)
    int texture = -1;                // index into Model::images, or -1 for a flat colour
    Vec3 emission{0, 0, 0};
    bool doubleSided = false;
};

struct Model {
    std::vector<ModelTriangle> triangles;
    std::vector<ModelMaterial> materials;
    std::vector<Image> images;  // row 0 is v = 0
    std::vector<SurfaceLight> lights;
    size_t degenerate = 0;      // triangles dropped for having no area
    std::vector<std::string> warnings;
    std::vector<std::string> sourceFiles;  // texture files read from beside the model, never written over
};

// Smallest and largest corner of every triangle.
void modelBounds(const Model& model, Vec3& lo, Vec3& hi);

}  // namespace orsk::bake
