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
#include <stdexcept>
#include <type_traits>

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

    Model read(bool zUp) {
        zUp_ = zUp;
        for (unsigned i = 0; i < scene_.mNumMaterials; ++i) readMaterial(*scene_.mMaterials[i]);
        if (model_.materials.empty()) model_.materials.push_back({});
        visit(*scene_.mRootNode, aiMatrix4x4());
        return std::move(model_);
    }

private:
    Vec3 toViewer(const aiVector3D& v) const {
        // Z up, right-handed, turned a quarter about x into y up.
        return zUp_ ? Vec3{v.x, v.z, -v.y} : Vec3{v.x, v.y, v.z};
    }

    Vec3 checked(const aiVector3D& v) const {
        if (!finite(v)) throw std::runtime_error("the model has a coordinate that is not a number");
        if (std::abs(v.x) > LargestCoordinate || std::abs(v.y) > LargestCoordinate || std::abs(v.z) > LargestCoordinate)
            throw std::runtime_error("the model has a coordinate beyond ±1e12, too large to place");
        return toViewer(v);
    }

    void visit(const aiNode& node, const aiMatrix4x4& parent) {
        const aiMatrix4x4 transform = parent * node.mTransformation;
        nodeTransforms_[node.mName.C_Str()] = transform;
        for (unsigned i = 0; i < node.mNumMeshes; ++i)
            if (node.mMeshes[i] < scene_.mNumMeshes) readMesh(*scene_.mMeshes[node.mMeshes[i]], transform);
        for (unsigned i = 0; i < node.mNumChildren; ++i) visit(*node.mChildren[i], transform);
        if (&node == scene_.mRootNode) readLights();
    }

    void readMesh(const aiMesh& mesh, const aiMatrix4x4& transform) {
        if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || !mesh.mVertices) return;
        aiMatrix3x3 normalTransform(transform);
        const bool mirrored = normalTransform.Determinant() < 0;
        normalTransform.Inverse().Transpose();
        const int material = mesh.mMaterialIndex < model_.materials.size() ? static_cast<int>(mesh.mMaterialIndex) : 0;
        const aiVector3D* uvs = mesh.HasTextureCoords(0) ? mesh.mTextureCoords[0] : nullptr;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3) continue;
            bool valid = true;
            for (int k = 0; k < 3; ++k) valid = valid && face.mIndices[k] < mesh.mNumVertices;
            if (!valid) continue;
            ModelTriangle triangle;
            triangle.material = material;
            // The file winds anticlockwise seen from outside; the viewer wants clockwise.
            const unsigned order[3] = {face.mIndices[0], face.mIndices[mirrored ? 1 : 2], face.mIndices[mirrored ? 2 : 1]};
            for (int k = 0; k < 3; ++k) {
                const unsigned index = order[k];
                triangle.position[k] = checked(transform * mesh.mVertices[index]);
                if (mesh.mNormals && finite(mesh.mNormals[index]))
                    triangle.normal[k] = normalize(toViewer(normalTransform * mesh.mNormals[index]));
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

    int loadTexture(const std::string& reference) {
        auto known = textureByName_.find(reference);
        if (known != textureByName_.end()) return known->second;
        Image image;
        std::string why;
        if (const aiTexture* embedded = scene_.GetEmbeddedTexture(reference.c_str())) {
            image = decodeEmbedded(*embedded);
            why = "embedded texture '" + reference + "' cannot be decoded";
        } else if (fromMemory_) {
            why = "texture '" + reference + "' is not inside the file";
        } else {
            std::string name = reference;
            std::replace(name.begin(), name.end(), '\\', '/');
            if (name.rfind("file://", 0) == 0) name = name.substr(7);
            fs::path path = fs::path(name).is_absolute() ? fs::path(name) : directory_ / name;
            std::error_code error;
            if (!fs::is_regular_file(path, error)) path = directory_ / fs::path(name).filename();
            if (!fs::is_regular_file(path, error)) {
                why = "texture file '" + (directory_ / name).string() + "' not found";
            } else {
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
            model_.warnings.push_back(why + "; using the material's colour");
        }
        textureByName_[reference] = index;
        return index;
    }

    void readMaterial(const aiMaterial& source) {
        ModelMaterial material;
        aiString name;
        if (source.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) material.name = name.C_Str();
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
        if (source.GetTexture(aiTextureType_BASE_COLOR, 0, &texture) == AI_SUCCESS ||
            source.GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS) {
            material.texture = loadTexture(texture.C_Str());
            // Only glTF's base colour multiplies its texture; other formats' diffuse colour is
            // what shows without one.
            if (material.texture >= 0 && source.Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS)
                material.colour = {1, 1, 1};
        }
        auto sane = [](float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.8f; };
        material.colour = {sane(material.colour.x), sane(material.colour.y), sane(material.colour.z)};
        auto bright = [](float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1e6f) : 0.0f; };
        material.emission = {bright(material.emission.x), bright(material.emission.y), bright(material.emission.z)};
        model_.materials.push_back(material);
    }

    const aiScene& scene_;
    fs::path directory_;
    bool fromMemory_;
    bool halfConeAngles_;
    bool zUp_ = false;
    Model model_;
    std::map<std::string, aiMatrix4x4> nodeTransforms_;
    std::map<std::string, int> textureByName_;
};

// The scene is validated on its own before the other steps, which assume a sound one (and abort
// the program on some that are not).
constexpr unsigned Validate = aiProcess_ValidateDataStructure;
constexpr unsigned PostProcess = aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_GenNormals |
                                 aiProcess_TransformUVCoords;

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

ImportResult finish(const aiScene* scene, Assimp::Importer& importer, const fs::path& directory, bool fromMemory,
                    const std::string& extension, UpAxis up) {
    if (!scene || !scene->mRootNode) {
        std::string why = importer.GetErrorString();
        if (why.empty()) why = "not a model file Assimp can read";
        // What is left once lines and points are dropped.
        if (why.find("No meshes remaining") != std::string::npos) throw std::runtime_error("the model has no triangles");
        if (!why.empty() && why.back() == '\n') why.pop_back();
        std::replace(why.begin(), why.end(), '\n', ' ');
        throw std::runtime_error("cannot read the model: " + why);
    }
    ImportResult result;
    bool zUp = up == UpAxis::Z;
    if (up == UpAxis::FromFile && scene->mMetaData) {
        // FBX keeps its axes in the file's settings; Collada's and IFC's Assimp turns itself.
        int32_t axis = 1;
        if (extension == "fbx" && scene->mMetaData->Get("UpAxis", axis)) zUp = axis == 2;
        double unitScale = 0;
        if (extension == "fbx" && scene->mMetaData->Get("UnitScaleFactor", unitScale) && unitScale > 0 &&
            std::isfinite(unitScale))
            result.metresPerUnit = static_cast<float>(unitScale / 100.0);  // centimetres per unit
    }
    result.model = Reader(*scene, directory, fromMemory, extension == "gltf" || extension == "glb").read(zUp);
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
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> head(1 << 16);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        checkPlyHeader(head.data(), static_cast<size_t>(in.gcount()));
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
    return finish(scene, importer, fs::path(path).parent_path(), false, lowerExtension(path), up);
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
    packer.put(model.warnings.size());
    for (const std::string& warning : model.warnings) packer.put(warning);
    packer.put(model.sourceFiles.size());
    for (const std::string& file : model.sourceFiles) packer.put(file);
    return packer.bytes;
}

ImportResult unpack(const std::string& bytes) {
    Unpacker unpacker(bytes);
    ImportResult result;
    Model& model = result.model;
    unpacker.get(result.metresPerUnit);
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
    unpacker.get(count);
    for (size_t i = 0; i < count && i < bytes.size(); ++i) unpacker.get(model.warnings.emplace_back());
    unpacker.get(count);
    for (size_t i = 0; i < count && i < bytes.size(); ++i) unpacker.get(model.sourceFiles.emplace_back());
    return result;
}

// How long a reader may take before it is taken to be stuck.
constexpr int ReaderSeconds = 600;

}  // namespace

ImportResult importModel(const std::string& path, UpAxis up) {
    // Assimp's readers can crash or loop on a broken file; they read in a child process so that
    // orsk-bake can still say so in one line.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return importModelHere(path, up);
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
    return finish(scene, importer, {}, true, hint, up);
}

}  // namespace orsk::bake
