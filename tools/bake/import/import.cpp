// Walks an Assimp scene's nodes into the baker's Model, and decodes its textures with stb_image.
#include "import/import.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <stb/stb_image.h>

namespace orsk::bake {

namespace {

namespace fs = std::filesystem;

bool finite(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Decoded pixels flipped so that row 0 is v = 0, or an empty image when stb_image cannot read them.
Image fromStb(unsigned char* pixels, int width, int height) {
    Image image;
    if (!pixels) return image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(image.rgb.data() + static_cast<size_t>(height - 1 - y) * row,
                    pixels + static_cast<size_t>(y) * row, row);
    stbi_image_free(pixels);
    return image;
}

// Textures larger than this a side are not read (the tiles they become are far smaller).
constexpr int LargestTexture = 8192;

Image decodeMemory(const unsigned char* bytes, size_t size) {
    if (size == 0 || size > static_cast<size_t>(1) << 30) return {};
    int width = 0, height = 0, channels = 0;
    const int length = static_cast<int>(size);
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels) || width <= 0 || height <= 0 ||
        width > LargestTexture || height > LargestTexture)
        return {};
    unsigned char* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 3);
    return fromStb(pixels, width, height);
}

Image decodeFile(const fs::path& path) {
    int width = 0, height = 0, channels = 0;
    if (!stbi_info(path.c_str(), &width, &height, &channels) || width <= 0 || height <= 0 ||
        width > LargestTexture || height > LargestTexture)
        return {};
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    return fromStb(pixels, width, height);
}

// An embedded texture, compressed (PNG, JPEG ...) or raw BGRA texels.
Image decodeEmbedded(const aiTexture& texture) {
    if (texture.mHeight == 0) return decodeMemory(reinterpret_cast<const unsigned char*>(texture.pcData), texture.mWidth);
    if (texture.mWidth > static_cast<unsigned>(LargestTexture) || texture.mHeight > static_cast<unsigned>(LargestTexture))
        return {};
    Image image;
    image.width = static_cast<int>(texture.mWidth);
    image.height = static_cast<int>(texture.mHeight);
    image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Raw texels run from the top row down, like an image file.
            const aiTexel& texel = texture.pcData[static_cast<size_t>(y) * texture.mWidth + static_cast<size_t>(x)];
            uint8_t* out = &image.rgb[(static_cast<size_t>(image.height - 1 - y) * static_cast<size_t>(image.width) +
                                       static_cast<size_t>(x)) * 3];
            out[0] = texel.r;
            out[1] = texel.g;
            out[2] = texel.b;
        }
    return image;
}

class Reader {
public:
    // halfConeAngles: the file gives a spot's cone from its axis to its edge (glTF), where
    // Assimp's other readers give the whole angle.
    Reader(const aiScene& scene, fs::path directory, bool fromMemory, bool halfConeAngles)
        : scene_(scene), directory_(std::move(directory)), fromMemory_(fromMemory), halfConeAngles_(halfConeAngles) {}

    Model read(UpAxis up) {
        up_ = up;
        for (unsigned i = 0; i < scene_.mNumMaterials; ++i) readMaterial(*scene_.mMaterials[i]);
        if (model_.materials.empty()) model_.materials.push_back({});
        placeNodes(*scene_.mRootNode, aiMatrix4x4());
        visit(*scene_.mRootNode, aiMatrix4x4());
        readLights();
        return std::move(model_);
    }

private:
    // The file's up axis turned to +y, keeping the axes right-handed: z and -z a quarter about x,
    // x and -x a quarter about z, -y half a turn about x.
    Vec3 toViewer(const aiVector3D& v) const {
        switch (up_) {
        case UpAxis::Z: return {v.x, v.z, -v.y};
        case UpAxis::MinusZ: return {v.x, -v.z, v.y};
        case UpAxis::X: return {-v.y, v.x, v.z};
        case UpAxis::MinusX: return {v.y, -v.x, v.z};
        case UpAxis::MinusY: return {v.x, -v.y, -v.z};
        default: return {v.x, v.y, v.z};
        }
    }

    Vec3 checked(const aiVector3D& v) const {
        if (!finite(v)) throw std::runtime_error("the model has a coordinate that is not a number");
        if (std::abs(v.x) > LargestCoordinate || std::abs(v.y) > LargestCoordinate || std::abs(v.z) > LargestCoordinate)
            throw std::runtime_error("the model has a coordinate beyond ±1e12, too large to place");
        return toViewer(v);
    }

    // Every node's place in the scene, first, for the bones a mesh may name anywhere in the tree.
    void placeNodes(const aiNode& node, const aiMatrix4x4& parent) {
        const aiMatrix4x4 transform = parent * node.mTransformation;
        nodeTransforms_.insert_or_assign(node.mName.C_Str(), transform);
        for (unsigned i = 0; i < node.mNumChildren; ++i) placeNodes(*node.mChildren[i], transform);
    }

    void visit(const aiNode& node, const aiMatrix4x4& parent) {
        const aiMatrix4x4 transform = parent * node.mTransformation;
        for (unsigned i = 0; i < node.mNumMeshes; ++i)
            if (node.mMeshes[i] < scene_.mNumMeshes) readMesh(*scene_.mMeshes[node.mMeshes[i]], transform);
        for (unsigned i = 0; i < node.mNumChildren; ++i) visit(*node.mChildren[i], transform);
    }

    // A rigged mesh's vertices are where its bind pose had them: each is placed by the bones that
    // move it, as the skeleton stands (the weighted mean of each bone's place times its offset),
    // which its node's own transform does not do (parts of a figure would float apart). A vertex
    // no bone moves keeps the node's.
    std::vector<aiMatrix4x4> vertexTransforms(const aiMesh& mesh, const aiMatrix4x4& transform) const {
        if (mesh.mNumBones == 0 || !mesh.mBones) return {};
        std::vector<aiMatrix4x4> sums(mesh.mNumVertices, aiMatrix4x4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        std::vector<float> weights(mesh.mNumVertices, 0.0f);
        for (unsigned b = 0; b < mesh.mNumBones; ++b) {
            const aiBone* bone = mesh.mBones[b];
            const auto node = bone ? nodeTransforms_.find(bone->mName.C_Str()) : nodeTransforms_.end();
            if (node == nodeTransforms_.end() || !bone->mWeights) continue;
            const aiMatrix4x4 place = node->second * bone->mOffsetMatrix;
            for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                const aiVertexWeight& weight = bone->mWeights[w];
                if (weight.mVertexId >= mesh.mNumVertices || !(weight.mWeight > 0) || !std::isfinite(weight.mWeight)) continue;
                aiMatrix4x4& sum = sums[weight.mVertexId];
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) sum[r][c] += weight.mWeight * place[r][c];
                weights[weight.mVertexId] += weight.mWeight;
            }
        }
        for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
            if (!(weights[v] > 0)) {
                sums[v] = transform;
                continue;
            }
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) sums[v][r][c] /= weights[v];
        }
        return sums;
    }

    // A transform for positions, with its normals' (the inverse transpose) and whether it mirrors.
    struct Placing {
        aiMatrix4x4 position;
        aiMatrix3x3 normals;
        bool mirrored;
    };
    static Placing placingOf(const aiMatrix4x4& transform) {
        Placing placing{transform, aiMatrix3x3(transform), false};
        placing.mirrored = placing.normals.Determinant() < 0;
        placing.normals.Inverse().Transpose();
        return placing;
    }

    void readMesh(const aiMesh& mesh, const aiMatrix4x4& nodeTransform) {
        if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || !mesh.mVertices) return;
        const Placing node = placingOf(nodeTransform);
        std::vector<Placing> skinned;
        for (const aiMatrix4x4& transform : vertexTransforms(mesh, nodeTransform)) skinned.push_back(placingOf(transform));
        int material = mesh.mMaterialIndex < scene_.mNumMaterials ? static_cast<int>(mesh.mMaterialIndex) : 0;
        const unsigned channel = static_cast<size_t>(material) < uvChannel_.size() ? static_cast<unsigned>(uvChannel_[static_cast<size_t>(material)]) : 0;
        const aiVector3D* uvs = mesh.HasTextureCoords(channel) ? mesh.mTextureCoords[channel] : nullptr;
        if (!uvs && model_.materials[static_cast<size_t>(material)].texture >= 0) material = untextured(material, mesh);
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3) continue;
            bool valid = true;
            for (int k = 0; k < 3; ++k) valid = valid && face.mIndices[k] < mesh.mNumVertices;
            if (!valid) continue;
            ModelTriangle triangle;
            triangle.material = material;
            const bool mirrored = (skinned.empty() ? node : skinned[face.mIndices[0]]).mirrored;
            // The file winds anticlockwise seen from outside; the viewer wants clockwise.
            const unsigned order[3] = {face.mIndices[0], face.mIndices[mirrored ? 1 : 2], face.mIndices[mirrored ? 2 : 1]};
            for (int k = 0; k < 3; ++k) {
                const unsigned index = order[k];
                const Placing& at = skinned.empty() ? node : skinned[index];
                triangle.position[k] = checked(at.position * mesh.mVertices[index]);
                if (mesh.mNormals && finite(mesh.mNormals[index]))
                    triangle.normal[k] = normalize(toViewer(at.normals * mesh.mNormals[index]));
                if (uvs && finite(uvs[index])) triangle.uv[k] = {uvs[index].x, uvs[index].y};
            }
            const Vec3 edge1 = triangle.position[1] - triangle.position[0];
            const Vec3 edge2 = triangle.position[2] - triangle.position[0];
            const Vec3 edge3 = triangle.position[2] - triangle.position[1];
            const float longest = std::max({length(edge1), length(edge2), length(edge3)});
            const Vec3 across = cross(edge2, edge1);  // points out for a clockwise triangle
            if (!(longest > 0) || !(length(across) > 1e-6f * longest * longest)) {
                ++model_.degenerate;
                continue;
            }
            const Vec3 faceNormal = normalize(across);
            for (Vec3& normal : triangle.normal)
                if (!(dot(normal, normal) > 0.5f)) normal = faceNormal;
            model_.triangles.push_back(triangle);
        }
    }

    void readLights() {
        for (unsigned i = 0; i < scene_.mNumLights; ++i) {
            const aiLight& light = *scene_.mLights[i];
            if (light.mType != aiLightSource_POINT && light.mType != aiLightSource_SPOT &&
                light.mType != aiLightSource_DIRECTIONAL)
                continue;
            aiMatrix4x4 transform;
            auto node = nodeTransforms_.find(light.mName.C_Str());
            if (node != nodeTransforms_.end()) transform = node->second;
            aiMatrix3x3 turn(transform);
            SurfaceLight out;
            out.kind = light.mType == aiLightSource_POINT ? LightKind::Point
                       : light.mType == aiLightSource_SPOT ? LightKind::Spot
                                                           : LightKind::Directional;
            const aiVector3D position = transform * light.mPosition;
            const aiVector3D direction = turn * light.mDirection;
            if (!finite(position) || !finite(direction) || !std::isfinite(light.mColorDiffuse.r) ||
                !std::isfinite(light.mColorDiffuse.g) || !std::isfinite(light.mColorDiffuse.b))
                continue;
            out.position = checked(position);
            out.direction = normalize(toViewer(direction));
            if (dot(out.direction, out.direction) < 0.5f) out.direction = {0, -1, 0};
            out.intensity = {light.mColorDiffuse.r, light.mColorDiffuse.g, light.mColorDiffuse.b};
            // Half-angles from the axis, at most a hemisphere (as glTF and Blender's spot allow).
            const float toHalf = halfConeAngles_ ? 1.0f : 0.5f, hemisphere = 1.5707963f;
            out.innerCone = std::clamp(light.mAngleInnerCone * toHalf, 0.0f, hemisphere);
            out.outerCone = std::clamp(light.mAngleOuterCone * toHalf, out.innerCone, hemisphere);
            model_.lights.push_back(out);
        }
    }

    // A file as named; else with its letters' case matched folder by folder; else one of that name
    // beside the model (its path may lead into the exporter's machine). Empty when none is found.
    fs::path findTextureFile(std::string name, bool& outside) const {
        const bool rooted = !name.empty() && name[0] == '\\';  // Windows: from the drive's root
        std::replace(name.begin(), name.end(), '\\', '/');
        if (name.rfind("file://", 0) == 0) name = name.substr(7);
        const bool drive = name.size() > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && name[2] == '/';
        // Such a path is taken from the model's folder.
        if (rooted || drive) name.erase(0, std::min(name.size(), name.find_first_not_of('/', drive ? 2 : 0)));
        const fs::path named = fs::path(name).is_absolute() ? fs::path(name) : directory_ / name;
        fs::path found = matchingCase(named.lexically_normal());
        if (found.empty() && !fs::path(name).filename().empty()) found = matchingCase(directory_ / fs::path(name).filename());
        if (found.empty()) return found;
        // A path that leaves the model's folder is followed, and said.
        std::error_code error;
        const fs::path folder = fs::weakly_canonical(directory_.empty() ? fs::path(".") : directory_, error);
        const fs::path file = fs::weakly_canonical(found, error);
        const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
        outside = end != folder.end();
        return found;
    }

    // The path as it is, or with each part's letter case as a file on disk has it.
    static fs::path matchingCase(const fs::path& path) {
        std::error_code error;
        if (fs::is_regular_file(path, error)) return path;
        fs::path at = path.root_path();
        for (const fs::path& part : path.relative_path()) {
            if (part == "." || part == "..") {
                at /= part;
                continue;
            }
            fs::path next;
            if (fs::exists(at / part, error)) {
                next = at / part;
            } else {
                const std::string wanted = lower(part.string());
                for (fs::directory_iterator entry(at.empty() ? fs::path(".") : at, error), end; !error && entry != end;
                     entry.increment(error))
                    if (lower(entry->path().filename().string()) == wanted) {
                        next = at / entry->path().filename();
                        break;
                    }
            }
            if (next.empty()) return {};
            at = next;
        }
        return fs::is_regular_file(at, error) ? at : fs::path();
    }

    static std::string lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // The image `reference` names, or -1 with why in `why`; `material` is named in any warning.
    int loadTexture(const std::string& reference, const std::string& material) {
        const std::string own = "material '" + material + "'";
        auto known = textureByName_.find(reference);
        if (known != textureByName_.end()) {
            if (known->second < 0) model_.warnings.push_back(own + ": " + textureWhy_[reference] + "; it shows its colour");
            return known->second;
        }
        Image image;
        std::string why;
        if (const aiTexture* embedded = scene_.GetEmbeddedTexture(reference.c_str())) {
            image = decodeEmbedded(*embedded);
            why = "its embedded texture cannot be decoded";
        } else if (reference.empty() || reference[0] == '$' || reference[0] == '*') {
            // A reader's stand-in for a texture the file does not name (MD2's "$texture_dummy.bmp").
            why = "the file gives its texture no file name";
        } else if (fromMemory_) {
            why = "texture '" + reference + "' is not inside the file";
        } else {
            bool outside = false;
            const fs::path path = findTextureFile(reference, outside);
            if (path.empty()) {
                why = "texture file '" + (directory_ / reference).string() + "' not found";
                if (reference.find_first_of("/\\") != std::string::npos) why += ", nor a file of its name beside the model";
            } else {
                if (outside)
                    model_.warnings.push_back(own + ": texture file '" + path.string() + "' lies outside the model's folder");
                image = decodeFile(path);
                model_.sourceFiles.push_back(path.string());
                why = "texture file '" + path.string() + "' cannot be decoded";
            }
        }
        int index = -1;
        if (image.width > 0) {
            index = static_cast<int>(model_.images.size());
            model_.images.push_back(std::move(image));
        } else {
            model_.warnings.push_back(own + ": " + why + "; it shows its colour");
        }
        textureByName_[reference] = index;
        textureWhy_[reference] = why;
        return index;
    }

    void readMaterial(const aiMaterial& source) {
        ModelMaterial material;
        aiString name;
        if (source.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) material.name = name.C_Str();
        if (material.name.empty()) material.name = "#" + std::to_string(model_.materials.size());
        aiColor4D colour;
        if (source.Get(AI_MATKEY_BASE_COLOR, colour) == AI_SUCCESS || source.Get(AI_MATKEY_COLOR_DIFFUSE, colour) == AI_SUCCESS)
            material.colour = {colour.r, colour.g, colour.b};
        aiColor3D emissive;
        if (source.Get(AI_MATKEY_COLOR_EMISSIVE, emissive) == AI_SUCCESS) {
            float strength = 1;
            source.Get(AI_MATKEY_EMISSIVE_INTENSITY, strength);
            material.emission = Vec3{emissive.r, emissive.g, emissive.b} * strength;
        }
        int twoSided = 0;
        if (source.Get(AI_MATKEY_TWOSIDED, twoSided) == AI_SUCCESS) material.doubleSided = twoSided != 0;
        aiString texture;
        aiTextureType type = aiTextureType_BASE_COLOR;
        if (source.GetTexture(type, 0, &texture) == AI_SUCCESS ||
            source.GetTexture(type = aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS) {
            // Projections the post-processing could not turn into coordinates (a box's) cannot be drawn.
            int mapping = aiTextureMapping_UV, channel = 0;
            source.Get(AI_MATKEY_MAPPING(type, 0), mapping);
            source.Get(AI_MATKEY_UVWSRC(type, 0), channel);
            uvChannel_.push_back(channel >= 0 && channel < AI_MAX_NUMBER_OF_TEXTURECOORDS ? channel : 0);
            if (mapping != aiTextureMapping_UV) {
                model_.warnings.push_back("material '" + material.name + "': its texture is projected in a way (" +
                                          mappingName(mapping) + ") that gives no texture coordinates; it shows its colour");
            } else {
                material.texture = loadTexture(texture.C_Str(), material.name);
            }
            // Only glTF's base colour multiplies its texture; other formats' diffuse colour is
            // what shows without one.
            if (material.texture >= 0 && source.Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS)
                material.colour = {1, 1, 1};
        } else {
            uvChannel_.push_back(0);
        }
        auto sane = [](float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.8f; };
        material.colour = {sane(material.colour.x), sane(material.colour.y), sane(material.colour.z)};
        auto bright = [](float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1e6f) : 0.0f; };
        material.emission = {bright(material.emission.x), bright(material.emission.y), bright(material.emission.z)};
        model_.materials.push_back(material);
    }

    static std::string mappingName(int mapping) {
        switch (mapping) {
        case aiTextureMapping_SPHERE: return "spherical";
        case aiTextureMapping_CYLINDER: return "cylindrical";
        case aiTextureMapping_PLANE: return "planar";
        case aiTextureMapping_BOX: return "box";
        default: return "other";
        }
    }

    // A textured material's stand-in on a mesh without texture coordinates: its texture's mean
    // colour, said once.
    int untextured(int material, const aiMesh& mesh) {
        auto known = untextured_.find(material);
        if (known != untextured_.end()) return known->second;
        ModelMaterial flat = model_.materials[static_cast<size_t>(material)];
        const Image& image = model_.images[static_cast<size_t>(flat.texture)];
        Vec3 sum;
        for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) sum += Vec3{image.rgb[i] / 255.0f, image.rgb[i + 1] / 255.0f, image.rgb[i + 2] / 255.0f};
        const float texels = static_cast<float>(std::max<size_t>(1, image.rgb.size() / 3));
        flat.colour = sum * (1 / texels) * flat.colour;
        flat.texture = -1;
        model_.warnings.push_back("material '" + flat.name + "': mesh '" + mesh.mName.C_Str() +
                                  "' has no texture coordinates for its texture; it shows the texture's mean colour");
        const int index = static_cast<int>(model_.materials.size());
        model_.materials.push_back(flat);
        untextured_[material] = index;
        return index;
    }

    const aiScene& scene_;
    fs::path directory_;
    bool fromMemory_;
    bool halfConeAngles_;
    UpAxis up_ = UpAxis::Y;
    Model model_;
    std::map<std::string, aiMatrix4x4> nodeTransforms_;
    std::map<std::string, int> textureByName_;
    std::map<std::string, std::string> textureWhy_;
    std::vector<int> uvChannel_;  // by material: the texture coordinates its texture uses
    std::map<int, int> untextured_;
};

// The scene is validated on its own before the other steps, which assume a sound one (and abort
// the program on some that are not).
constexpr unsigned Validate = aiProcess_ValidateDataStructure;
// Spherical, cylindrical and planar projections become texture coordinates.
constexpr unsigned PostProcess = aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_GenNormals |
                                 aiProcess_GenUVCoords | aiProcess_TransformUVCoords;

// Each mesh's primitive types as its faces have them: some readers get them wrong, and the
// triangulation step aborts on a mesh that claims polygons it does not have.
const aiScene* withTrueTypes(const aiScene* scene) {
    if (!scene) return scene;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        aiMesh& mesh = *scene->mMeshes[m];
        unsigned types = 0;
        bool empty = false;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const unsigned corners = mesh.mFaces[f].mNumIndices;
            empty = empty || corners == 0;
            types |= corners == 1 ? aiPrimitiveType_POINT
                     : corners == 2 ? aiPrimitiveType_LINE
                     : corners == 3 ? aiPrimitiveType_TRIANGLE
                                    : aiPrimitiveType_POLYGON;
        }
        // A face without corners means a broken mesh: it is dropped with the points.
        if (empty) mesh.mNumFaces = 0;
        mesh.mPrimitiveTypes = empty || !types ? static_cast<unsigned>(aiPrimitiveType_POINT) : types;
    }
    return scene;
}

void configure(Assimp::Importer& importer) {
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_LINE | aiPrimitiveType_POINT);
}

// What a format says or its tools hold to: its up axis, and whether its emissive colour is light.
struct Convention {
    const char* extensions;  // space-separated, lower case
    const char* name;
    UpAxis up;
    bool defined;          // the format defines its up axis (else it is only its tools' custom)
    bool emissionIsLight;  // glTF's emissiveFactor (and its strength) is light; others' is a shading term
};

// Collada and IFC files say their up axis and Assimp turns them as it reads; FBX's is in its settings.
constexpr Convention Conventions[] = {
    {" gltf glb ", "glTF", UpAxis::Y, true, true},       {" dae zae ", "Collada", UpAxis::Y, true, false},
    {" fbx ", "FBX", UpAxis::Y, true, false},             {" ifc ifczip ", "IFC", UpAxis::Y, true, false},
    {" blend ", "Blender", UpAxis::Z, true, false},       {" 3mf ", "3MF", UpAxis::Z, true, false},
    {" stl ", "STL", UpAxis::Z, false, false},            {" amf ", "AMF", UpAxis::Z, false, false},
    {" cob scn ", "trueSpace", UpAxis::Z, false, false},  {" q3o q3s ", "Quick3D", UpAxis::Z, false, false},
    {" obj ", "OBJ", UpAxis::Y, false, false},            {" 3ds ", "3DS", UpAxis::Y, false, false},
    {" x ", "DirectX", UpAxis::Y, false, false},          {" ac ac3d acc ", "AC3D", UpAxis::Y, false, false},
    {" ms3d ", "MilkShape", UpAxis::Y, false, false},     {" lwo lws lxo ", "LightWave", UpAxis::Y, false, false},
    {" ply ", "PLY", UpAxis::Y, false, false},            {" smd vta ", "SMD", UpAxis::Z, false, false},
    {" dxf ", "DXF", UpAxis::Z, false, false},            {" x3d x3db ", "X3D", UpAxis::Y, true, false},
    {" ogex ", "OpenGEX", UpAxis::Z, true, false},
};

// An OpenGEX file's up metric, "y" or "z" ({} when it gives none; the format's own is z), which
// Assimp's reader leaves unapplied.
std::optional<UpAxis> openGexUp(std::string_view head) {
    // Metric (key = "up") {string {"z"}}, however it is spaced.
    std::string compact;
    for (char c : head)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    const std::string_view metric = "Metric(key=\"up\"){string{\"";
    const size_t at = compact.find(metric);
    if (at == std::string::npos || at + metric.size() >= compact.size()) return std::nullopt;
    const char axis = compact[at + metric.size()];
    if (axis == 'y') return UpAxis::Y;
    if (axis == 'z') return UpAxis::Z;
    return std::nullopt;
}

Convention conventionOf(const std::string& extension) {
    for (const Convention& convention : Conventions)
        if (std::string_view(convention.extensions).find(" " + extension + " ") != std::string_view::npos) return convention;
    return {"", nullptr, UpAxis::Y, false, false};
}

std::string formatName(const Convention& convention, const std::string& extension) {
    if (convention.name) return convention.name;
    std::string name = extension;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name.empty() ? "model" : name;
}

// The up axis: as asked, else as the file says, else as its format's tools have it (with a warning).
void chooseUp(const aiScene& scene, const std::string& extension, std::string_view head, UpAxis asked, ImportResult& result) {
    const Convention convention = conventionOf(extension);
    result.format = formatName(convention, extension);
    result.emissionIsLight = convention.emissionIsLight;
    if (asked != UpAxis::FromFile) {
        result.up = asked;
        result.upReason = "as --up asks";
        return;
    }
    int32_t axis = 1, sign = 1;
    if (extension == "fbx" && scene.mMetaData && scene.mMetaData->Get("UpAxis", axis) && axis >= 0 && axis <= 2) {
        scene.mMetaData->Get("UpAxisSign", sign);
        const UpAxis axes[3][2] = {{UpAxis::X, UpAxis::MinusX}, {UpAxis::Y, UpAxis::MinusY}, {UpAxis::Z, UpAxis::MinusZ}};
        result.up = axes[axis][sign < 0 ? 1 : 0];
        result.upReason = "the FBX file says so";
        return;
    }
    if (extension == "ogex")
        if (const std::optional<UpAxis> said = openGexUp(head)) {
            result.up = *said;
            result.upReason = "the OpenGEX file says so";
            return;
        }
    result.up = convention.up;
    const std::string axisName = upAxisName(convention.up);
    std::string upper = axisName.substr(1);
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    if (convention.defined && extension != "fbx") {
        result.upReason = result.format + " files are " + upper + "-up";
        return;
    }
    // Of a format we know no custom for, say only what was taken.
    const std::string custom = convention.name ? result.format + " files are" : "most formats are";
    result.upReason = "the file does not say; " + custom + " " + upper + "-up by custom";
    result.model.warnings.push_back("the file does not say which way is up: taken as " + axisName + ", as " + custom +
                                    " by custom; if the model lies down or stands on its head, give --up +x, -x, +y, "
                                    "-y, +z or -z");
}

// The format a file's first bytes show, as {name, usual extension}, or {} when they do not say.
// One flat list of signatures, longer than a function should be, because it reads best whole.
std::pair<std::string, std::string> formatInside(std::string_view head) {
    auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    const size_t text = head.find_first_not_of(" \t\r\n");
    const std::string_view body = text == std::string_view::npos ? std::string_view() : head.substr(text);
    const std::string_view early = body.substr(0, 4096);
    if (starts("glTF")) return {"binary glTF", "glb"};
    if (body.substr(0, 1) == "{" && early.find("\"asset\"") != std::string_view::npos) return {"glTF", "gltf"};
    if (starts("ply\n") || starts("ply\r")) return {"PLY", "ply"};
    if (starts("Kaydara FBX Binary") || early.find("; FBX ") != std::string_view::npos) return {"FBX", "fbx"};
    if (starts("BLENDER")) return {"Blender", "blend"};
    if (starts("xof ")) return {"DirectX", "x"};
    if (starts("AC3D")) return {"AC3D", "ac"};
    if (starts("MS3D000000")) return {"MilkShape", "ms3d"};
    if (starts("IDP2")) return {"MD2", "md2"};
    if (starts("ISO-10303-21")) return {"IFC", "ifc"};
    if (starts("FORM") && (head.substr(8, 4) == "LWO2" || head.substr(8, 4) == "LWOB")) return {"LightWave", "lwo"};
    if (body.substr(0, 1) == "<" && early.find("<COLLADA") != std::string_view::npos) return {"Collada", "dae"};
    if (body.substr(0, 6) == "solid " && early.find("facet") != std::string_view::npos) return {"STL", "stl"};
    if ((body.substr(0, 2) == "v " || early.find("\nv ") != std::string_view::npos) && early.find("\nf ") != std::string_view::npos)
        return {"OBJ", "obj"};
    return {};
}

// A reader's failure in plain words: the file is of another format than its name says, or what
// the reader of its own format found wrong.
[[noreturn]] void refuse(Assimp::Importer& importer, const std::string& label, const std::string& extension,
                         std::string_view head) {
    std::string why = importer.GetErrorString();
    // What is left once lines and points are dropped.
    if (why.find("No meshes remaining") != std::string::npos) throw std::runtime_error("the model has no triangles");
    const auto [inside, usual] = formatInside(head);
    // A name with no extension says no format: the bytes name it.
    const std::string format = extension.empty() && !inside.empty() ? inside : formatName(conventionOf(extension), extension);
    const bool sameFormat = extension.empty() || usual == extension || formatName(conventionOf(usual), usual) == format ||
                            (usual == "glb" && extension == "gltf") || (usual == "gltf" && extension == "glb");
    if (!inside.empty() && !sameFormat)
        throw std::runtime_error("cannot read the model " + label + ": it holds a " + inside + " model, not " + format +
                                 " as its name says (name it ." + usual + ")");
    if (head.empty()) throw std::runtime_error("cannot read the model " + label + ": the file is empty");
    // A name no reader takes had every reader guess at it; the last one's complaint says nothing.
    if (inside.empty() && !extension.empty() && !importer.IsExtensionSupported("." + extension))
        throw std::runtime_error("cannot read the model " + label + ": not a model file Assimp can read (it reads no ." +
                                 extension + " files)");
    if (why.find("mNumMeshes is 0") != std::string::npos) throw std::runtime_error("the model has no triangles");
    while (!why.empty() && (why.back() == '\n' || why.back() == '.' || why.back() == ' ')) why.pop_back();
    std::replace(why.begin(), why.end(), '\n', ' ');
    // Readers put their own tag first ("OBJ: Invalid face index"); the message names the format.
    const size_t colon = why.find(": ");
    if (colon != std::string::npos && colon < 16) why = why.substr(colon + 2);
    if (why.size() > 1 && std::islower(static_cast<unsigned char>(why[1])))
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    if (why.empty() || why.find("No suitable reader") != std::string::npos || why.find("no suitable reader") != std::string::npos)
        throw std::runtime_error("cannot read the model " + label + ": not a model file Assimp can read" +
                                 (inside.empty() ? "" : " (it looks like " + inside + ")"));
    throw std::runtime_error("cannot read the model " + label + " as " + format + ": " + why);
}

ImportResult finish(const aiScene* scene, Assimp::Importer& importer, const fs::path& directory, bool fromMemory,
                    const std::string& named, UpAxis up, const std::string& label, std::string_view head) {
    if (!scene || !scene->mRootNode) refuse(importer, label, named, head);
    // A file whose name gives no known format is taken by what its first bytes show, so that its
    // format's conventions (which way is up, units) hold as they would under its usual name.
    const std::string inside = conventionOf(named).name ? "" : formatInside(head).second;
    const std::string& extension = inside.empty() ? named : inside;
    ImportResult result;
    double unitScale = 0;
    if (extension == "fbx" && scene->mMetaData && scene->mMetaData->Get("UnitScaleFactor", unitScale) && unitScale > 0 &&
        std::isfinite(unitScale))
        result.metresPerUnit = static_cast<float>(unitScale / 100.0);  // centimetres per unit
    std::vector<std::string> warnings;
    chooseUp(*scene, extension, head, up, result);
    warnings.swap(result.model.warnings);
    result.model = Reader(*scene, directory, fromMemory, extension == "gltf" || extension == "glb").read(result.up);
    result.model.warnings.insert(result.model.warnings.begin(), warnings.begin(), warnings.end());
    if (result.model.triangles.empty())
        throw std::runtime_error(result.model.degenerate ? "the model's triangles all have no area"
                                                         : "the model has no triangles");
    return result;
}

// Assimp's PLY reader loops for ever on a header that never ends, so such a file is refused first.
void checkPlyHeader(const char* bytes, size_t size) {
    const std::string_view head(bytes, std::min<size_t>(size, 1 << 16));
    if (head.substr(0, 3) != "ply") return;
    // The reader wants "end_header" on a line of its own.
    const size_t end = head.find("end_header");
    const std::string_view after = end == std::string_view::npos ? std::string_view() : head.substr(end + 10);
    if (end == std::string_view::npos || (after.substr(0, 1) != "\n" && after.substr(0, 2) != "\r\n"))
        throw std::runtime_error("cannot read the model: its PLY header does not end");
}

std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

UpAxis upAxisNamed(const std::string& name) {
    const std::string axis = name.size() == 1 ? "+" + name : name;
    const std::pair<const char*, UpAxis> names[] = {{"+x", UpAxis::X}, {"-x", UpAxis::MinusX}, {"+y", UpAxis::Y},
                                                    {"-y", UpAxis::MinusY}, {"+z", UpAxis::Z}, {"-z", UpAxis::MinusZ}};
    for (const auto& [text, value] : names)
        if (axis == text) return value;
    return UpAxis::FromFile;
}

std::string upAxisName(UpAxis axis) {
    switch (axis) {
    case UpAxis::X: return "+x";
    case UpAxis::MinusX: return "-x";
    case UpAxis::MinusY: return "-y";
    case UpAxis::Z: return "+z";
    case UpAxis::MinusZ: return "-z";
    default: return "+y";
    }
}

void modelBounds(const Model& model, Vec3& lo, Vec3& hi) {
    lo = {1e30f, 1e30f, 1e30f};
    hi = {-1e30f, -1e30f, -1e30f};
    for (const ModelTriangle& triangle : model.triangles)
        for (Vec3 p : triangle.position) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
}

ImportResult importModelHere(const std::string& path, UpAxis up) {
    std::error_code error;
    if (!fs::exists(path, error)) throw std::runtime_error("model file '" + path + "' does not exist");
    if (!fs::is_regular_file(path, error)) throw std::runtime_error("'" + path + "' is not a file");
    std::string head(1 << 16, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<size_t>(in.gcount()));
        checkPlyHeader(head.data(), head.size());
    }
    Assimp::Importer importer;
    configure(importer);
    const aiScene* scene = nullptr;
    try {
        scene = withTrueTypes(importer.ReadFile(path, Validate));
        if (scene) scene = importer.ApplyPostProcessing(PostProcess);
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string("cannot read the model: ") + failure.what());
    }
    return finish(scene, importer, fs::path(path).parent_path(), false, lowerExtension(path), up,
                  "'" + fs::path(path).filename().string() + "'", head);
}

namespace {

// The result, or the reader's error, as bytes through a pipe from the child that read the file.
class Packer {
public:
    template <class T>
    void put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put(const std::string& text) {
        put(text.size());
        bytes += text;
    }
    template <class T>
    void putAll(const std::vector<T>& values) {
        put(values.size());
        for (const T& value : values) put(value);
    }
    std::string bytes;
};

class Unpacker {
public:
    explicit Unpacker(const std::string& bytes) : bytes_(bytes) {}
    template <class T>
    void get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        take(&value, sizeof value);
    }
    void get(std::string& text) {
        size_t size = 0;
        get(size);
        if (size > bytes_.size() - at_) throw std::runtime_error("cannot read the model: the reader's answer is cut short");
        text.assign(bytes_, at_, size);
        at_ += size;
    }
    template <class T>
    void getAll(std::vector<T>& values) {
        size_t size = 0;
        get(size);
        if (size > bytes_.size() - at_) throw std::runtime_error("cannot read the model: the reader's answer is cut short");
        values.resize(size);
        for (T& value : values) get(value);
    }

private:
    void take(void* out, size_t size) {
        if (size > bytes_.size() - at_) throw std::runtime_error("cannot read the model: the reader's answer is cut short");
        std::memcpy(out, bytes_.data() + at_, size);
        at_ += size;
    }
    const std::string& bytes_;
    size_t at_ = 0;
};

std::string pack(const ImportResult& result) {
    Packer packer;
    const Model& model = result.model;
    packer.put(result.metresPerUnit);
    packer.put(result.up);
    packer.put(result.upReason);
    packer.put(result.emissionIsLight);
    packer.put(result.format);
    packer.putAll(model.triangles);
    packer.put(model.materials.size());
    for (const ModelMaterial& material : model.materials) {
        packer.put(material.name);
        packer.put(material.colour);
        packer.put(material.texture);
        packer.put(material.emission);
        packer.put(material.doubleSided);
    }
    packer.put(model.images.size());
    for (const Image& image : model.images) {
        packer.put(image.width);
        packer.put(image.height);
        packer.putAll(image.rgb);
    }
    packer.putAll(model.lights);
    packer.put(model.degenerate);
    packer.putAll(model.warnings);
    packer.putAll(model.sourceFiles);
    return packer.bytes;
}

ImportResult unpack(const std::string& bytes) {
    Unpacker unpacker(bytes);
    ImportResult result;
    Model& model = result.model;
    unpacker.get(result.metresPerUnit);
    unpacker.get(result.up);
    unpacker.get(result.upReason);
    unpacker.get(result.emissionIsLight);
    unpacker.get(result.format);
    unpacker.getAll(model.triangles);
    size_t count = 0;
    unpacker.get(count);
    for (size_t i = 0; i < count && i < bytes.size(); ++i) {
        ModelMaterial& material = model.materials.emplace_back();
        unpacker.get(material.name);
        unpacker.get(material.colour);
        unpacker.get(material.texture);
        unpacker.get(material.emission);
        unpacker.get(material.doubleSided);
    }
    unpacker.get(count);
    for (size_t i = 0; i < count && i < bytes.size(); ++i) {
        Image& image = model.images.emplace_back();
        unpacker.get(image.width);
        unpacker.get(image.height);
        unpacker.getAll(image.rgb);
    }
    unpacker.getAll(model.lights);
    unpacker.get(model.degenerate);
    unpacker.getAll(model.warnings);
    unpacker.getAll(model.sourceFiles);
    return result;
}

// How long a reader may take before it is taken to be stuck.
constexpr int ReaderSeconds = 600;

// Whether this process runs any thread besides the caller's. A child forked from such a process
// holds every lock another thread held at that moment, forever (the sanitizers' allocator is one):
// it may only exec, and the reader does not.
bool otherThreadsRun() {
    std::error_code failed;
    size_t threads = 0;
    for (fs::directory_iterator task("/proc/self/task", failed), end; !failed && task != end; task.increment(failed))
        ++threads;
    return failed || threads != 1;
}

}  // namespace

ImportResult importModel(const std::string& path, UpAxis up) {
    // Assimp's readers can crash or loop on a broken file; they read in a child process so that
    // orsk-bake can still say so in one line. orsk-bake reads before it starts any thread; a caller
    // already running threads (a test, the bench) reads here.
    int pipeEnds[2];
    if (otherThreadsRun() || pipe(pipeEnds) != 0) return importModelHere(path, up);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return importModelHere(path, up);
    }
    if (child == 0) {
        close(pipeEnds[0]);
        // The child's say is its answer; whatever a failing reader (or a sanitizer) would print
        // goes nowhere, so that the failure is still one line.
        const int nowhere = open("/dev/null", O_WRONLY);
        if (nowhere >= 0) dup2(nowhere, STDERR_FILENO);
        std::string answer;
        try {
            answer = "K" + pack(importModelHere(path, up));
        } catch (const std::exception& failure) {
            answer = std::string("E") + failure.what();
        }
        for (size_t done = 0; done < answer.size();) {
            const ssize_t wrote = write(pipeEnds[1], answer.data() + done, answer.size() - done);
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string answer;
    char buffer[1 << 16];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ReaderSeconds);
    bool stuck = false;
    for (;;) {
        pollfd ready{pipeEnds[0], POLLIN, 0};
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || poll(&ready, 1, left) == 0) {
            stuck = true;
            break;
        }
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    if (stuck) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (stuck) throw std::runtime_error("cannot read the model: the reader took over " + std::to_string(ReaderSeconds) + " s on it");
    if (WIFSIGNALED(status))
        throw std::runtime_error("cannot read the model: the reader failed on it (" + std::string(strsignal(WTERMSIG(status))) + ")");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot read the model: the reader failed on it (exit status " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    if (answer.empty()) throw std::runtime_error("cannot read the model: the reader gave no answer");
    if (answer[0] == 'E') throw std::runtime_error(answer.substr(1));
    return unpack(answer.substr(1));
}

ImportResult importModelFromMemory(const std::vector<uint8_t>& bytes, const std::string& hint, UpAxis up) {
    if (bytes.empty()) throw std::runtime_error("cannot read the model: the file is empty");
    checkPlyHeader(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Assimp::Importer importer;
    configure(importer);
    const aiScene* scene = nullptr;
    try {
        scene = withTrueTypes(importer.ReadFileFromMemory(bytes.data(), bytes.size(), Validate, hint.c_str()));
        if (scene) scene = importer.ApplyPostProcessing(PostProcess);
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string("cannot read the model: ") + failure.what());
    }
    return finish(scene, importer, {}, true, hint, up, "in memory",
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 1 << 16)));
}

}  // namespace orsk::bake
