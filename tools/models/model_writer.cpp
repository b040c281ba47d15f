// Writes the test models: JSON and base64 for glTF, plain text for OBJ and Collada.
#include "model_writer.h"

#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <stb/stb_image_write.h>

namespace fixture {

namespace {

// Takes three bytes at a time as one 24-bit word and cuts it into four 6-bit digits. Bytes missing
// at the end count as zero and their digits become '='. A lone byte 0x4D gives the word 0x4D0000,
// digits 19 and 16, so "TQ==". No bytes give an empty string.
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t word = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) word |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) word |= bytes[i + 2];
        out += digits[(word >> 18) & 63];
        out += digits[(word >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(word >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[word & 63] : '=';
    }
    return out;
}

// The binary mode matters: writeLwo sends raw IFF bytes through here, and a text stream on Windows
// would turn each 0x0A into two bytes. A file that could not be opened is caught by the same test
// after the write, because the stream stays in its failed state.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

Float3 minus(Float3 a, Float3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// Right-handed: x crossed with y gives z. With edges p1 - p0 and p2 - p0, the result points to the
// side from which the corners run anticlockwise.
Float3 crossOf(Float3 a, Float3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// The length must not be zero, as it is the divisor; addQuad and addTriangle therefore need first
// three corners that do not lie on one line.
Float3 unit(Float3 a) {
    float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / l, a[1] / l, a[2] / l};
}

// Numbers for JSON and OpenGEX arrays. Nine significant digits bring a float back exactly when it
// is read again. The precision belongs to this local stream, so the caller's stream settings have
// no effect on the values.
std::string list(const float* values, int count) {
    std::ostringstream out;
    out.precision(9);
    for (int i = 0; i < count; ++i) out << (i ? "," : "") << values[i];
    return out.str();
}

// The same digits as list, parted by spaces for OBJ, STL, X3D and Collada.
std::string spaced(const float* values, int count) {
    std::ostringstream out;
    out.precision(9);
    for (int i = 0; i < count; ++i) out << (i ? " " : "") << values[i];
    return out.str();
}

// Callback for stb_image_write, which may hand over its output in several pieces, so each piece is
// added at the end. `context` is the address of the byte vector that encodePng or encodeBmp
// returns.
void appendStb(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

// The corners go round the quad, anticlockwise seen from the side the normal points to. The normal
// comes from p0, p1 and p2 alone, so p3 has to lie in their plane. Each call adds a mesh with its
// own four vertices, so quads that meet at an edge keep separate normals.
void addQuad(Model& model, Float3 p0, Float3 p1, Float3 p2, Float3 p3, int material, float repeatU, float repeatV) {
    Mesh mesh;
    mesh.material = material;
    mesh.positions = {p0, p1, p2, p3};
    const Float3 normal = unit(crossOf(minus(p1, p0), minus(p2, p0)));
    mesh.normals = {normal, normal, normal, normal};
    // p0 is the texture's origin, u grows towards p1 and v towards p3. A repeatU of 3 runs u from
    // 0 to 3 across the quad, which tiles the image three times where the reader repeats textures.
    mesh.uvs = {{0, 0}, {repeatU, 0}, {repeatU, repeatV}, {0, repeatV}};
    // Both triangles share the diagonal from p0 to p2 and keep the quad's winding, so they agree
    // with the one normal.
    mesh.indices = {0, 1, 2, 0, 2, 3};
    model.meshes.push_back(mesh);
}

// Winding and normal follow the same rule as in addQuad. The texture's origin is at p0, u runs to
// p1 and v to p2, so the triangle covers half of the image.
void addTriangle(Model& model, Float3 p0, Float3 p1, Float3 p2, int material) {
    Mesh mesh;
    mesh.material = material;
    mesh.positions = {p0, p1, p2};
    const Float3 normal = unit(crossOf(minus(p1, p0), minus(p2, p0)));
    mesh.normals = {normal, normal, normal};
    mesh.uvs = {{0, 0}, {1, 0}, {0, 1}};
    mesh.indices = {0, 1, 2};
    model.meshes.push_back(mesh);
}

// A grid of stacks + 1 rows from the +y pole down to the -y pole, with slices + 1 points in a row
// going round y. Both counts are divisors and must be above zero, and it takes at least two stacks
// to give any triangles. Eight slices and four stacks make 45 vertices and 48 triangles. Unequal
// radii stretch the sphere along the axes.
void addSphere(Model& model, Float3 centre, Float3 radii, int slices, int stacks, int material) {
    Mesh mesh;
    mesh.material = material;
    for (int j = 0; j <= stacks; ++j)
        for (int i = 0; i <= slices; ++i) {
            const float theta = std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(stacks);
            // The last point of a row lies where the first one does, at a full turn, but is kept
            // as a vertex of its own: it needs u = 1 where the first has u = 0. Sharing them would
            // squeeze the whole image backwards into the last slice.
            const float phi = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(slices);
            const Float3 n{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            mesh.positions.push_back({centre[0] + radii[0] * n[0], centre[1] + radii[1] * n[1], centre[2] + radii[2] * n[2]});
            mesh.normals.push_back(n);
            mesh.uvs.push_back({static_cast<float>(i) / static_cast<float>(slices), static_cast<float>(j) / static_cast<float>(stacks)});
        }
    for (int j = 0; j < stacks; ++j)
        for (int i = 0; i < slices; ++i) {
            // b is the next point round the row, c and d are the points below a and b. With 8
            // slices a row holds 9 points, so row 1, slice 2 gives a = 11, b = 12, c = 20 and d =
            // 21.
            const uint32_t a = static_cast<uint32_t>(j * (slices + 1) + i), b = a + 1,
                           c = a + static_cast<uint32_t>(slices + 1), d = c + 1;
            // Anticlockwise seen from outside; the poles' degenerate halves are left out.
            if (j > 0) mesh.indices.insert(mesh.indices.end(), {a, b, c});
            // In the last row c and d are both the -y pole, so this half would have no area; in
            // the first row the same holds for a and b and the other half.
            if (j < stacks - 1) mesh.indices.insert(mesh.indices.end(), {b, d, c});
        }
    model.meshes.push_back(std::move(mesh));
}

// Builds the box from up to six addQuad calls, one mesh per face, which keeps the edges sharp.
// `lo` must be below `hi` on each axis, or the faces turn round.
void addBox(Model& model, Float3 lo, Float3 hi, int material, bool inward, int skip) {
    // The bits of a corner's number choose between lo and hi: 1 for x, 2 for y, 4 for z. Corner 5
    // is binary 101, so it has x and z from hi and y from lo.
    auto corner = [&](int i) { return Float3{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]}; };
    // Each face's corners anticlockwise seen from outside.
    const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (int f = 0; f < 6; ++f) {
        // Faces are numbered -x, +x, -y, +y, -z, +z, so a skip of 3 leaves the box open at the
        // top. A value outside 0 to 5 keeps the box closed.
        if (f == skip) continue;
        const int* q = faces[f];
        // Going round the same corners the other way turns the winding, and with it the normal
        // that addQuad works out, so a room seen from within is lit and culled as a front side.
        if (inward)
            addQuad(model, corner(q[0]), corner(q[3]), corner(q[2]), corner(q[1]), material);
        else
            addQuad(model, corner(q[0]), corner(q[1]), corner(q[2]), corner(q[3]), material);
    }
}

// Joins the meshes that share a material, in the order the materials are first used. Vertices are
// appended as they are, and the new meshes keep the default scale, translation and joints, so the
// input's vertices should already be in their final place.
Model merged(const Model& model) {
    Model out;
    out.materials = model.materials;
    out.lights = model.lights;
    // Maps a material to its mesh in `out`, with -1 for a material not met yet. Mesh material
    // numbers index this table directly, so they must be valid positions in model.materials.
    std::vector<int> byMaterial(model.materials.size(), -1);
    for (const Mesh& mesh : model.meshes) {
        // A reference, so that the number set below is stored in the table for later meshes of
        // this material.
        int& index = byMaterial[static_cast<size_t>(mesh.material)];
        if (index < 0) {
            index = static_cast<int>(out.meshes.size());
            out.meshes.push_back({});
            out.meshes.back().material = mesh.material;
        }
        // Taken after the push_back above, which may move the meshes and would leave an earlier
        // reference dangling.
        Mesh& into = out.meshes[static_cast<size_t>(index)];
        // Read before the vertices go in, since it is the place where this mesh's first vertex
        // lands. If the target already holds 4 vertices, corner 2 becomes 6.
        const uint32_t base = static_cast<uint32_t>(into.positions.size());
        into.positions.insert(into.positions.end(), mesh.positions.begin(), mesh.positions.end());
        into.normals.insert(into.normals.end(), mesh.normals.begin(), mesh.normals.end());
        into.uvs.insert(into.uvs.end(), mesh.uvs.begin(), mesh.uvs.end());
        for (uint32_t corner : mesh.indices) into.indices.push_back(base + corner);
    }
    return out;
}

namespace {

// The unit quaternion (x, y, z, w) that turns -z, where a glTF light points, to `direction`.
std::array<float, 4> turnFromMinusZ(Float3 direction) {
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    // Without a direction the light keeps glTF's own, -z, through the identity rotation. Written
    // as a negated test, it also catches a length that is not a number.
    if (!(length > 0)) return {0, 0, 0, 1};
    const float x = direction[0] / length, y = direction[1] / length, z = direction[2] / length;
    // Half-way between -z and the direction: its cross product and 1 + the dot product.
    if (z > 1 - 1e-6f) return {1, 0, 0, 0};  // straight back along +z: half a turn about x
    // -z crossed with (x, y, z) is (y, -x, 0) and their dot product is -z, hence w = 1 - z. The
    // direction (1, 0, 0) gives (0, -1, 0, 1) before scaling, a quarter turn about y that takes -z
    // to +x.
    std::array<float, 4> q{y, -x, 0, 1 - z};
    // q[2] is zero and can be left out. The early return for +z keeps this length away from zero,
    // where x, y and 1 - z would all vanish together.
    const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[3] * q[3]);
    for (float& value : q) value /= norm;
    return q;
}

}  // namespace

// Writes one self-contained JSON file with the vertex data as a base64 URI. The sections are
// gathered in separate streams in a single pass, as a mesh adds to several at once, and are joined
// at the end. Nodes are numbered meshes first, then lights, then joints, and the streams must be
// filled in that order for the numbers to hold.
void writeGltf(const std::string& path, const Model& model) {
    std::vector<uint8_t> buffer;
    std::ostringstream views, accessors, meshes, nodes, skins;
    int viewCount = 0, skinCount = 0;
    std::vector<Float3> jointNodes;  // their nodes come after the meshes' and the lights'
    // Meshes and lights give one node each, so the number of the first joint node is known before
    // any is written. Skins can then name their joints while the meshes are still being gone
    // through.
    const size_t firstJoint = model.meshes.size() + model.lights.size();
    // Appends raw data to the buffer with a view and an accessor for it, and returns the
    // accessor's number. `bytes` is the size of the data, `count` the number of elements, and
    // `bounds` is ready JSON that starts with a comma, or nothing.
    auto addAccessor = [&](const void* data, size_t bytes, size_t count, const char* type, int componentType,
                           const std::string& bounds) {
        while (buffer.size() % 4) buffer.push_back(0);
        // Taken after the padding, so that the view starts on a 4-byte boundary: glTF wants
        // accessor data aligned to its component size. A buffer of 10 bytes would be filled up to
        // 12 first.
        const size_t offset = buffer.size();
        buffer.insert(buffer.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        views << (viewCount ? "," : "") << "{\"buffer\":0,\"byteOffset\":" << offset << ",\"byteLength\":" << bytes << "}";
        accessors << (viewCount ? "," : "") << "{\"bufferView\":" << viewCount << ",\"componentType\":" << componentType
                  << ",\"count\":" << count << ",\"type\":\"" << type << "\"" << bounds << "}";
        // Each view has exactly one accessor, so one counter numbers both. It goes up last because
        // the commas and the bufferView number above use the old value.
        return viewCount++;
    };
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const Mesh& mesh = model.meshes[m];
        // glTF requires min and max on position accessors. The bounds start the wrong way round so
        // that the first point sets both.
        Float3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (const Float3& p : mesh.positions)
            for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
        // The positions are copied as they lie in memory, 12 bytes for three packed floats; 5126
        // is glTF's code for a 32-bit float.
        const int position = addAccessor(mesh.positions.data(), mesh.positions.size() * 12, mesh.positions.size(), "VEC3",
                                         5126, ",\"min\":[" + list(lo.data(), 3) + "],\"max\":[" + list(hi.data(), 3) + "]");
        std::ostringstream attributes;
        attributes << "\"POSITION\":" << position;
        if (!mesh.normals.empty())
            attributes << ",\"NORMAL\":" << addAccessor(mesh.normals.data(), mesh.normals.size() * 12, mesh.normals.size(), "VEC3", 5126, "");
        if (!mesh.uvs.empty()) {
            // Works on a copy, as the model is const and the other writers put out v unchanged. A
            // v of 0.25 becomes 0.75.
            std::vector<Float2> flipped = mesh.uvs;  // glTF's v runs down the image
            for (Float2& uv : flipped) uv[1] = 1 - uv[1];
            attributes << ",\"TEXCOORD_0\":" << addAccessor(flipped.data(), flipped.size() * 8, flipped.size(), "VEC2", 5126, "");
        }
        if (!mesh.joints.empty()) {
            // JOINTS_0 holds four joints per vertex, so joints past the fourth are not used.
            const size_t n = mesh.positions.size(), count = std::min<size_t>(mesh.joints.size(), 4);
            // Every vertex follows the mesh's joints in equal shares: with 3 joints the weights
            // are 1/3, 1/3, 1/3 and 0, and the unused slot stays at joint 0. The numbers are
            // positions in the skin's own joint list, not node numbers.
            std::vector<uint16_t> joints(4 * n, 0);
            std::vector<float> weights(4 * n, 0.0f);
            for (size_t v = 0; v < n; ++v)
                for (size_t j = 0; j < count; ++j) joints[4 * v + j] = static_cast<uint16_t>(j), weights[4 * v + j] = 1.0f / static_cast<float>(count);
            attributes << ",\"JOINTS_0\":" << addAccessor(joints.data(), joints.size() * 2, n, "VEC4", 5123, "")
                       << ",\"WEIGHTS_0\":" << addAccessor(weights.data(), weights.size() * 4, n, "VEC4", 5126, "");
            // One 4x4 identity per joint; elements 0, 5, 10 and 15 are the diagonal. The bind pose
            // is thus at the origin, and a joint's translation moves the skin: two joints at x = 0
            // and x = 2 shift the vertices by 1 along x.
            std::vector<float> identities;
            for (size_t j = 0; j < count; ++j)
                for (int k = 0; k < 16; ++k) identities.push_back(k % 5 == 0 ? 1.0f : 0.0f);
            skins << (skinCount ? "," : "") << "{\"inverseBindMatrices\":"
                  << addAccessor(identities.data(), identities.size() * 4, count, "MAT4", 5126, "") << ",\"joints\":[";
            for (size_t j = 0; j < count; ++j) {
                // The node number is worked out before the joint is added, so the size is that of
                // the joints before it. With 2 meshes and 1 light the first joint is node 3.
                skins << (j ? "," : "") << firstJoint + jointNodes.size();
                jointNodes.push_back(mesh.joints[j]);
            }
            skins << "]}";
        }
        const int indices = addAccessor(mesh.indices.data(), mesh.indices.size() * 4, mesh.indices.size(), "SCALAR", 5125, "");
        meshes << (m ? "," : "") << "{\"primitives\":[{\"attributes\":{" << attributes.str() << "},\"indices\":" << indices
               << ",\"material\":" << mesh.material << "}]}";
        nodes << (m ? "," : "") << "{\"mesh\":" << m;
        // Left out when they equal glTF's defaults. A reader applies the scale before the
        // translation, whatever their order here.
        if (mesh.scale != Float3{1, 1, 1}) nodes << ",\"scale\":[" << list(mesh.scale.data(), 3) << "]";
        if (mesh.translation != Float3{0, 0, 0}) nodes << ",\"translation\":[" << list(mesh.translation.data(), 3) << "]";
        // The skin written above for this mesh has this number, so the counter may go up only now:
        // the comma before the skin used the same value.
        if (!mesh.joints.empty()) nodes << ",\"skin\":" << skinCount++;
        nodes << "}";
    }
    std::ostringstream materials, textures, images;
    // Each textured material gets a texture and an image of its own, so this one number serves for
    // both and for the material's reference.
    int imageCount = 0;
    for (size_t m = 0; m < model.materials.size(); ++m) {
        const Material& material = model.materials[m];
        const float colour[4] = {material.colour[0], material.colour[1], material.colour[2], 1};
        materials << (m ? "," : "") << "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[" << list(colour, 4) << "]";
        if (!material.image.empty() || !material.textureFile.empty()) {
            materials << ",\"baseColorTexture\":{\"index\":" << imageCount << "}";
            textures << (imageCount ? "," : "") << "{\"source\":" << imageCount << "}";
            // Image bytes held in the material win over a file name and are embedded as PNG. A
            // file name is written as it is, and a reader looks for it relative to the glTF file.
            images << (imageCount ? "," : "") << "{\"uri\":\""
                   << (material.image.empty() ? material.textureFile : "data:image/png;base64," + base64(material.image))
                   << "\"}";
            ++imageCount;
        }
        // Written out because glTF takes a missing metallicFactor as 1, which would make the
        // surfaces metal. It also closes the pbrMetallicRoughness object, so the properties that
        // follow belong to the material itself.
        materials << ",\"metallicFactor\":0}";
        if (material.doubleSided) materials << ",\"doubleSided\":true";
        if (material.emissive[0] > 0 || material.emissive[1] > 0 || material.emissive[2] > 0)
            materials << ",\"emissiveFactor\":[" << list(material.emissive.data(), 3) << "]";
        materials << "}";
    }
    std::ostringstream lights;
    for (size_t l = 0; l < model.lights.size(); ++l) {
        const Light& light = model.lights[l];
        lights << (l ? "," : "") << "{\"type\":\"" << light.type << "\",\"color\":[" << list(light.colour.data(), 3)
               << "],\"intensity\":" << light.intensity;
        // glTF requires the cone angles for a spot light and gives them no meaning for other
        // types.
        if (light.type == "spot")
            lights << ",\"spot\":{\"innerConeAngle\":" << light.innerCone << ",\"outerConeAngle\":" << light.outerCone << "}";
        lights << "}";
        // Light nodes carry on the list begun by the meshes, so the first one goes without a comma
        // just when there are no meshes. The rotation is needed because a glTF light has no
        // direction of its own and shines along its node's -z.
        nodes << (model.meshes.empty() && l == 0 ? "" : ",") << "{\"translation\":[" << list(light.position.data(), 3)
              << "],\"rotation\":[" << list(turnFromMinusZ(light.direction).data(), 4)
              << "],\"extensions\":{\"KHR_lights_punctual\":{\"light\":" << l << "}}}";
    }
    // The comma needs no test: joints come from meshes, so at least one node is already in the
    // list.
    for (size_t j = 0; j < jointNodes.size(); ++j)
        nodes << "," << "{\"name\":\"joint" << j << "\",\"translation\":[" << list(jointNodes[j].data(), 3) << "]}";
    std::ostringstream json;
    json << "{\"asset\":{\"version\":\"2.0\",\"generator\":\"orsk tests\"},\"scene\":0,\"scenes\":[{\"nodes\":[";
    // Every node is a root of the scene. The count must match the nodes written above, or the
    // scene names nodes that do not exist.
    for (size_t n = 0; n < firstJoint + jointNodes.size(); ++n) json << (n ? "," : "") << n;
    json << "]}],\"nodes\":[" << nodes.str() << "],\"meshes\":[" << meshes.str() << "],\"materials\":[" << materials.str()
         << "]";
    if (skinCount) json << ",\"skins\":[" << skins.str() << "]";
    if (imageCount) json << ",\"textures\":[" << textures.str() << "],\"images\":[" << images.str() << "]";
    json << ",\"buffers\":[{\"byteLength\":" << buffer.size() << ",\"uri\":\"data:application/octet-stream;base64,"
         << base64(buffer) << "\"}],\"bufferViews\":[" << views.str() << "],\"accessors\":[" << accessors.str() << "]";
    if (!model.lights.empty())
        json << ",\"extensionsUsed\":[\"KHR_lights_punctual\"],\"extensions\":{\"KHR_lights_punctual\":{\"lights\":["
             << lights.str() << "]}}";
    json << "}";
    writeText(path, json.str());
}

// Writes two files, the OBJ and an MTL of the same name beside it. For "out/room.obj" the base is
// "out/room" and mtllib names just "room.mtl", since readers look for it relative to the OBJ. A
// path without a slash works too: npos + 1 wraps to 0 and keeps the whole name.
void writeObj(const std::string& path, const Model& model) {
    const std::string base = path.substr(0, path.rfind('.'));
    const std::string mtlName = base.substr(base.rfind('/') + 1) + ".mtl";
    std::ostringstream obj, mtl;
    obj.precision(9);
    mtl.precision(9);
    obj << "mtllib " << mtlName << "\n";
    for (size_t m = 0; m < model.materials.size(); ++m) {
        const Material& material = model.materials[m];
        mtl << "newmtl material" << m << "\nKd " << spaced(material.colour.data(), 3) << "\n";
        // Refers to the image by name, so the file itself has to be written separately, for
        // example with writeBytes.
        if (!material.textureFile.empty()) mtl << "map_Kd " << material.textureFile << "\n";
        if (material.emissive[0] > 0 || material.emissive[1] > 0 || material.emissive[2] > 0)
            mtl << "Ke " << spaced(material.emissive.data(), 3) << "\n";
    }
    // OBJ counts vertices from 1 and across the whole file, not per object. After a first mesh of
    // 4 vertices the offset is 5, and corner 0 of the next mesh is written as 5.
    size_t offset = 1;
    for (const Mesh& mesh : model.meshes) {
        obj << "usemtl material" << mesh.material << "\n";
        // Positions, normals and uvs are written in step, so a mesh needs one normal and one uv
        // per position. That is what lets a face use the same number for all three below.
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            obj << "v " << spaced(mesh.positions[i].data(), 3) << "\n";
            obj << "vn " << spaced(mesh.normals[i].data(), 3) << "\n";
            obj << "vt " << spaced(mesh.uvs[i].data(), 2) << "\n";
        }
        for (size_t i = 0; i < mesh.indices.size(); i += 3) {
            obj << "f";
            for (int k = 0; k < 3; ++k) {
                const size_t index = offset + mesh.indices[i + static_cast<size_t>(k)];
                obj << " " << index << "/" << index << "/" << index;
            }
            obj << "\n";
        }
        offset += mesh.positions.size();
    }
    writeText(path, obj.str());
    writeText(base + ".mtl", mtl.str());
}

// Writes ASCII STL, which has neither shared vertices nor materials, so each triangle repeats its
// corners. The facet normal comes from the winding, not from mesh.normals. With
// `normalsAgainstWinding` the normals are turned but the corner order stays, giving a file in
// which the two disagree.
void writeStl(const std::string& path, const Model& model, bool normalsAgainstWinding) {
    std::ostringstream stl;
    stl.precision(9);
    stl << "solid orsk\n";
    for (const Mesh& mesh : model.meshes)
        for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
            const Float3& a = mesh.positions[mesh.indices[i]];
            const Float3& b = mesh.positions[mesh.indices[i + 1]];
            const Float3& c = mesh.positions[mesh.indices[i + 2]];
            const Float3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            Float3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const float size = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            const float sign = normalsAgainstWinding ? -1.0f : 1.0f;
            // A triangle without area gets a zero normal instead of a division by zero.
            for (float& value : n) value = size > 0 ? sign * value / size : 0;
            stl << "facet normal " << spaced(n.data(), 3) << "\nouter loop\n";
            for (const Float3* p : {&a, &b, &c}) stl << "vertex " << spaced(p->data(), 3) << "\n";
            stl << "endloop\nendfacet\n";
        }
    stl << "endsolid orsk\n";
    writeText(path, stl.str());
}

// Writes the geometry as a single OpenGEX mesh with positions and triangles, without materials. An
// empty `up` leaves out the Metric line, so the reader's default up axis applies.
void writeOpenGex(const std::string& path, const Model& model, const std::string& up) {
    std::ostringstream out, points, faces;
    out.precision(9);
    points.precision(9);
    if (!up.empty()) out << "Metric (key = \"up\") {string {\"" << up << "\"}}\n";
    size_t base = 0;  // the meshes go in as one
    for (const Mesh& mesh : model.meshes) {
        // The comma depends on whether the stream already holds text, not on the position in the
        // loop, because the list runs on from one mesh to the next.
        for (const Float3& p : mesh.positions) points << (points.tellp() > 0 ? ", {" : "{") << list(p.data(), 3) << "}";
        for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3)
            faces << (faces.tellp() > 0 ? ", {" : "{") << base + mesh.indices[i] << ", " << base + mesh.indices[i + 1] << ", "
                  << base + mesh.indices[i + 2] << "}";
        // Indices count from 0 over the joined vertex list: after a mesh of 4 vertices, the next
        // mesh's corner 1 becomes 5.
        base += mesh.positions.size();
    }
    out << "GeometryNode $node1\n{\n\tObjectRef {ref {$geometry1}}\n}\n"
        << "GeometryObject $geometry1\n{\n\tMesh (primitive = \"triangles\")\n\t{\n"
        << "\t\tVertexArray (attrib = \"position\")\n\t\t{\n\t\t\tfloat[3] {" << points.str() << "}\n\t\t}\n"
        << "\t\tIndexArray\n\t\t{\n\t\t\tunsigned_int32[3] {" << faces.str() << "}\n\t\t}\n\t}\n}\n";
    writeText(path, out.str());
}

// Each mesh becomes a Shape with its own coordinates, so its indices go out without an offset. In
// coordIndex a -1 ends a polygon, here after every three corners.
void writeX3d(const std::string& path, const Model& model) {
    std::ostringstream out;
    out.precision(9);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Interchange\" version=\"3.3\"><Scene>\n";
    for (const Mesh& mesh : model.meshes) {
        out << "<Shape><IndexedFaceSet coordIndex=\"";
        for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3)
            out << mesh.indices[i] << " " << mesh.indices[i + 1] << " " << mesh.indices[i + 2] << " -1 ";
        out << "\"><Coordinate point=\"";
        for (const Float3& p : mesh.positions) out << spaced(p.data(), 3) << " ";
        out << "\"/></IndexedFaceSet></Shape>\n";
    }
    out << "</Scene></X3D>\n";
    writeText(path, out.str());
}

namespace {

// IFF bytes: big-endian numbers, even-padded strings, chunks with their sizes.
struct Iff {
    std::string bytes;
    // Shifts and masks put the high byte first whatever the host's byte order: 0x1234 becomes 12
    // 34. Bits above the lowest 16 are dropped.
    void u2(uint32_t value) {
        bytes += static_cast<char>((value >> 8) & 0xff);
        bytes += static_cast<char>(value & 0xff);
    }
    void u4(uint32_t value) {
        u2(value >> 16);
        u2(value & 0xffff);
    }
    // Copies the bit pattern instead of converting the value, then writes it high byte first like
    // an integer.
    void f4(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        u4(bits);
    }
    // Takes exactly four characters and no terminator, so `name` must have at least four.
    void id(const char* name) { bytes.append(name, 4); }
    // The terminating zero counts towards the even length: "layer" takes 6 bytes, while "surface0"
    // needs 9 and is filled up to 10.
    void s0(const std::string& text) {
        bytes += text;
        bytes += '\0';
        if ((text.size() + 1) % 2) bytes += '\0';
    }
    // LWO2's index of variable size: two bytes below 0xff00, otherwise four with 0xff in the top
    // byte, by which a reader tells the long form. 0x10000 becomes ff 01 00 00. The index has to
    // fit in 24 bits.
    void vx(uint32_t index) { index < 0xff00 ? u2(index) : u4(index | 0xff000000u); }
    // A chunk (4-byte size) or sub-chunk (2-byte size) holding what `fill` writes.
    template <class Fill>
    void chunk(const char* name, bool sub, Fill fill) {
        // The contents are built apart because their size has to stand before them. `fill` must
        // write to the Iff it is given, not to the one around it; nested chunks work by calling
        // chunk on that inner one.
        Iff inner;
        fill(inner);
        id(name);
        // The size leaves out the header and the padding byte: 5 bytes of contents are stored with
        // size 5 but take up 6. A sub-chunk's contents must stay below 65536 bytes to fit its
        // 2-byte size.
        sub ? u2(static_cast<uint32_t>(inner.bytes.size())) : u4(static_cast<uint32_t>(inner.bytes.size()));
        bytes += inner.bytes;
        if (inner.bytes.size() % 2) bytes += '\0';
    }
};

}  // namespace

// Writes a LightWave LWO2 object with the meshes joined in one layer. The file carries no uvs; the
// texture is laid on by the projection named, where anything other than "planar" or "cylindrical"
// means spherical.
void writeLwo(const std::string& path, const Model& model, const std::string& projection) {
    const uint32_t mode = projection == "planar" ? 0 : projection == "cylindrical" ? 1 : 2;
    Iff body;
    body.id("LWO2");
    // A tag's position in this list is its material's number, which PTAG uses, while the SURF
    // chunks are matched to tags by name. The names here and there must therefore stay the same.
    body.chunk("TAGS", false, [&](Iff& out) {
        for (size_t m = 0; m < model.materials.size(); ++m) out.s0("surface" + std::to_string(m));
    });
    body.chunk("LAYR", false, [&](Iff& out) {
        out.u2(0);
        out.u2(0);
        for (int i = 0; i < 3; ++i) out.f4(0);
        out.s0("layer");
    });
    body.chunk("PNTS", false, [&](Iff& out) {
        for (const Mesh& mesh : model.meshes)
            for (const Float3& p : mesh.positions)
                for (float value : p) out.f4(value);
    });
    body.chunk("POLS", false, [&](Iff& out) {
        out.id("FACE");
        uint32_t offset = 0;
        for (const Mesh& mesh : model.meshes) {
            // LightWave winds clockwise seen from the front.
            for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
                // The number of corners stands before the point indices of each polygon.
                out.u2(3);
                for (size_t k : {0u, 2u, 1u}) out.vx(offset + mesh.indices[i + k]);
            }
            // Points are numbered through the whole layer in the order PNTS wrote them, so both
            // chunks must go through the meshes alike.
            offset += static_cast<uint32_t>(mesh.positions.size());
        }
    });
    body.chunk("PTAG", false, [&](Iff& out) {
        out.id("SURF");
        // Polygons have no names, just their place in POLS. This loop has to visit the same
        // triangles in the same order, or surfaces end up on the wrong ones.
        uint32_t polygon = 0;
        for (const Mesh& mesh : model.meshes)
            for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
                out.vx(polygon++);
                out.u2(static_cast<uint32_t>(mesh.material));
            }
    });
    for (size_t m = 0; m < model.materials.size(); ++m) {
        if (model.materials[m].textureFile.empty()) continue;
        body.chunk("CLIP", false, [&](Iff& out) {
            // Clips are numbered from 1 by material, with gaps for materials without a texture.
            // The IMAG sub-chunk below must use the same m + 1 to find its image.
            out.u4(static_cast<uint32_t>(m + 1));
            out.chunk("STIL", true, [&](Iff& still) { still.s0(model.materials[m].textureFile); });
        });
    }
    for (size_t m = 0; m < model.materials.size(); ++m) {
        const Material& material = model.materials[m];
        body.chunk("SURF", false, [&](Iff& out) {
            out.s0("surface" + std::to_string(m));
            out.s0("");
            out.chunk("COLR", true, [&](Iff& colour) {
                for (float value : material.colour) colour.f4(value);
                // The zero after a value is its envelope index and means the value is not
                // animated; the same holds for DIFF, WRPW and WRPH.
                colour.vx(0);
            });
            out.chunk("DIFF", true, [&](Iff& diffuse) {
                diffuse.f4(1);
                diffuse.vx(0);
            });
            // Leaves just this lambda: the SURF chunk is still finished and written, with colour
            // and diffuse but no texture block.
            if (material.textureFile.empty()) return;
            out.chunk("BLOK", true, [&](Iff& block) {
                block.chunk("IMAP", true, [&](Iff& header) {
                    header.s0("\x80");
                    header.chunk("CHAN", true, [&](Iff& channel) { channel.id("COLR"); });
                    header.chunk("ENAB", true, [&](Iff& enable) { enable.u2(1); });
                });
                block.chunk("PROJ", true, [&](Iff& out2) { out2.u2(mode); });
                // The axis of the projection, counted from x as 0, so 1 is y.
                block.chunk("AXIS", true, [&](Iff& out2) { out2.u2(1); });
                block.chunk("IMAG", true, [&](Iff& out2) { out2.vx(static_cast<uint32_t>(m + 1)); });
                // Repeats the image in both width and height beyond its edge.
                block.chunk("WRAP", true, [&](Iff& out2) {
                    out2.u2(1);
                    out2.u2(1);
                });
                block.chunk("WRPW", true, [&](Iff& out2) {
                    out2.f4(1);
                    out2.vx(0);
                });
                block.chunk("WRPH", true, [&](Iff& out2) {
                    out2.f4(1);
                    out2.vx(0);
                });
            });
        });
    }
    Iff file;
    file.id("FORM");
    // The FORM size counts the LWO2 mark and the chunks but not its own 8-byte header. No padding
    // is needed here, as every chunk in the body already has an even length.
    file.u4(static_cast<uint32_t>(body.bytes.size()));
    file.bytes += body.bytes;
    writeText(path, file.bytes);
}

// Writes a geometry and a node for each mesh, and an effect and a material for each material, tied
// together by numbered ids. Materials carry their colour but no texture. `upAxis` goes in as it
// is, so it must be a value Collada knows, such as "Y_UP".
void writeCollada(const std::string& path, const Model& model, const std::string& upAxis) {
    std::ostringstream dae;
    dae.precision(9);
    dae << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>" << upAxis << "</up_axis></asset>\n<library_effects>\n";
    for (size_t m = 0; m < model.materials.size(); ++m)
        dae << "<effect id=\"effect" << m << "\"><profile_COMMON><technique sid=\"common\"><lambert><diffuse><color>"
            << spaced(model.materials[m].colour.data(), 3) << " 1</color></diffuse></lambert></technique>"
            << (model.materials[m].doubleSided ? "<extra><technique profile=\"GOOGLEEARTH\"><double_sided>1</double_sided></technique></extra>" : "")
            << "</profile_COMMON></effect>\n";
    dae << "</library_effects>\n<library_materials>\n";
    for (size_t m = 0; m < model.materials.size(); ++m)
        dae << "<material id=\"material" << m << "\"><instance_effect url=\"#effect" << m << "\"/></material>\n";
    dae << "</library_materials>\n<library_geometries>\n";
    for (size_t g = 0; g < model.meshes.size(); ++g) {
        const Mesh& mesh = model.meshes[g];
        const std::string id = "mesh" + std::to_string(g);
        // Writes one source from `count` elements of `stride` floats that lie one after another in
        // memory. The array counts floats and the accessor elements: 4 positions give a count of
        // 12 in the first and 4 in the second.
        auto source = [&](const std::string& name, const float* values, size_t count, int stride, const char* params) {
            dae << "<source id=\"" << id << name << "\"><float_array id=\"" << id << name << "-array\" count=\""
                << count * static_cast<size_t>(stride) << "\">" << spaced(values, static_cast<int>(count) * stride)
                << "</float_array><technique_common><accessor source=\"#" << id << name << "-array\" count=\"" << count
                << "\" stride=\"" << stride << "\">" << params << "</accessor></technique_common></source>\n";
        };
        dae << "<geometry id=\"" << id << "\"><mesh>\n";
        const char* xyz = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>";
        // The first element is used to reach the floats, so a mesh needs at least one position,
        // normal and uv.
        source("-positions", mesh.positions[0].data(), mesh.positions.size(), 3, xyz);
        source("-normals", mesh.normals[0].data(), mesh.normals.size(), 3, xyz);
        source("-uvs", mesh.uvs[0].data(), mesh.uvs.size(), 2, "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>");
        dae << "<vertices id=\"" << id << "-vertices\"><input semantic=\"POSITION\" source=\"#" << id << "-positions\"/></vertices>\n"
            << "<triangles material=\"material" << mesh.material << "\" count=\"" << mesh.indices.size() / 3 << "\">"
            << "<input semantic=\"VERTEX\" source=\"#" << id << "-vertices\" offset=\"0\"/>"
            << "<input semantic=\"NORMAL\" source=\"#" << id << "-normals\" offset=\"0\"/>"
            << "<input semantic=\"TEXCOORD\" source=\"#" << id << "-uvs\" offset=\"0\" set=\"0\"/><p>";
        // The three inputs above share offset 0, so one index per corner picks position, normal
        // and uv together. This holds as long as the mesh's arrays run in parallel.
        for (size_t i = 0; i < mesh.indices.size(); ++i) dae << (i ? " " : "") << mesh.indices[i];
        dae << "</p></triangles>\n</mesh></geometry>\n";
    }
    dae << "</library_geometries>\n<library_visual_scenes><visual_scene id=\"scene\">\n";
    // The symbol has to equal the material name in the geometry's triangles element; the target
    // then leads to the entry in library_materials.
    for (size_t g = 0; g < model.meshes.size(); ++g)
        dae << "<node id=\"node" << g << "\"><instance_geometry url=\"#mesh" << g << "\"><bind_material><technique_common>"
            << "<instance_material symbol=\"material" << model.meshes[g].material << "\" target=\"#material"
            << model.meshes[g].material << "\"/></technique_common></bind_material></instance_geometry></node>\n";
    dae << "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
    writeText(path, dae.str());
}

// `rgb` holds width x height x 3 bytes, top row first, with no gap between rows: the last argument
// is the row's length in bytes, 6 for a width of 2.
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> bytes;
    stbi_write_png_to_func(appendStb, &bytes, width, height, 3, rgb.data(), width * 3);
    return bytes;
}

// Takes the same pixel layout as encodePng; stb's BMP writer has no row length to pass and takes
// the rows as packed.
std::vector<uint8_t> encodeBmp(int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> bytes;
    stbi_write_bmp_to_func(appendStb, &bytes, width, height, 3, rgb.data());
    return bytes;
}

// Checks for failure in the same way as writeText, so a failed open throws as well. No bytes give
// an empty file.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace fixture
