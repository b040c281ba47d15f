// Model files written by code for the importer's tests, bench and pictures: glTF 2.0 (with
// its buffer and images inside), OBJ with MTL, and Collada, from one description.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

using Float3 = std::array<float, 3>;
using Float2 = std::array<float, 2>;

struct Material {
    Float3 colour{0.8f, 0.8f, 0.8f};
    std::vector<uint8_t> image;  // an encoded texture (PNG, BMP ...) to go inside the file, or empty
    std::string textureFile;     // else a texture file beside the model, or empty
    bool doubleSided = false;
    Float3 emissive{0, 0, 0};
};

inline Material flatMaterial(Float3 colour, bool doubleSided = false) {
    Material material;
    material.colour = colour;
    material.doubleSided = doubleSided;
    return material;
}

// Triangles wound anticlockwise seen from their front, as the file formats have them.
struct Mesh {
    std::vector<Float3> positions, normals;
    std::vector<Float2> uvs;  // v = 0 at the image's bottom row
    std::vector<uint32_t> indices;
    int material = 0;
    Float3 scale{1, 1, 1};  // its node's scale (glTF only): (-1, 1, 1) mirrors it
    // glTF only: a skin of joint nodes at these places (at most four), each moving every vertex
    // by an even share, their inverse bind matrices the identity; the mesh's own node then sits
    // at `translation`, which a skinned mesh does not follow.
    std::vector<Float3> joints;
    Float3 translation{0, 0, 0};
};

struct Light {
    std::string type = "point";  // point, spot, directional
    Float3 position{0, 0, 0};
    Float3 colour{1, 1, 1};
    float intensity = 1;             // candela, or lux for a directional light
    Float3 direction{0, 0, -1};      // spot and directional: the way the light goes
    float innerCone = 0.3f, outerCone = 0.6f;  // spot: half-angles from the axis, radians
};

struct Model {
    std::vector<Mesh> meshes;
    std::vector<Material> materials{Material{}};
    std::vector<Light> lights;
};

// A planar quad p0 p1 p2 p3, anticlockwise seen from the front, texture coordinates from (0, 0)
// at p0 to (repeatU, repeatV) at p2.
void addQuad(Model& model, Float3 p0, Float3 p1, Float3 p2, Float3 p3, int material, float repeatU = 1, float repeatV = 1);
// One triangle, anticlockwise seen from the front, with planar texture coordinates.
void addTriangle(Model& model, Float3 p0, Float3 p1, Float3 p2, int material);
// An axis-aligned box facing out (or in, for a room seen from inside); `skip` leaves one face out:
// 0..5 = -x, +x, -y, +y, -z, +z, or -1 for none.
void addBox(Model& model, Float3 lo, Float3 hi, int material, bool inward = false, int skip = -1);
// A sphere (an ellipsoid with unequal radii) of slices x stacks, facing out; its normals are the
// unit sphere's, its texture coordinates span 0..1 round and down.
void addSphere(Model& model, Float3 centre, Float3 radii, int slices, int stacks, int material);

// The same model with one mesh per material, as exporters write big models (many small meshes
// make some readers slow).
Model merged(const Model& model);

void writeGltf(const std::string& path, const Model& model);
void writeObj(const std::string& path, const Model& model);  // and its .mtl beside it
// ASCII STL: the triangles only, each facet's normal from its winding (or against it, when asked,
// as some exporters write them).
void writeStl(const std::string& path, const Model& model, bool normalsAgainstWinding = false);
// LightWave (LWO2): positions and one surface per material, its texture file (textureFile)
// projected round the model as `projection` says ("spherical", "cylindrical", "planar") about
// the y axis, with no texture coordinates in the file.
void writeLwo(const std::string& path, const Model& model, const std::string& projection);
// OpenGEX, positions only, its up metric "y" or "z" written when given (the format's own is z).
void writeOpenGex(const std::string& path, const Model& model, const std::string& up);
// X3D (XML), positions only.
void writeX3d(const std::string& path, const Model& model);
// Collada with the given up axis ("Y_UP" or "Z_UP"); materials as colours only.
void writeCollada(const std::string& path, const Model& model, const std::string& upAxis = "Y_UP");

// Encoded images of width x height RGB pixels (row 0 at the top).
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgb);
std::vector<uint8_t> encodeBmp(int width, int height, const std::vector<uint8_t>& rgb);

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace fixture
