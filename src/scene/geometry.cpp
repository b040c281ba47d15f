// The scene's geometry files and batch table.
#include "scene/geometry.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/numeric.h"
#include "platform/files.h"
#include "scene/format.h"

namespace orsk {

// The files are little-endian and are read straight into the buffers.
static_assert(std::endian::native == std::endian::little);
// A vertex's buffer entries are the sizes the scene's files are laid out for.
static_assert(sizeof(Vec3) == GeometryFiles[VerticesFile].bufferBytes && sizeof(Vec3) == GeometryFiles[NormalsFile].bufferBytes &&
              sizeof(Color4) == GeometryFiles[ColorsFile].bufferBytes && sizeof(Vec3) == GeometryFiles[TexCoordsFile].bufferBytes &&
              sizeof(int32_t) == GeometryFiles[TextureIdFile].bufferBytes && sizeof(Vec3) == GeometryFiles[TexCoords2File].bufferBytes &&
              sizeof(int32_t) == GeometryFiles[Texture2IdFile].bufferBytes);

namespace {

// Length in bytes; a missing file (or anything that is not a regular file) counts as empty.
std::uintmax_t fileLength(const std::string& path) { return fileStatus(path).size; }

// Fills the buffer with at most its own size from the start of the file. A missing file is not
// created: the viewer's directory may be read-only, and an empty file would be junk there. A FIFO,
// device or directory reads as missing (it would block or never end) and is named on stderr.
template <class T>
void readInto(const std::string& path, std::vector<T>& buffer) {
    if (readFileStart(path, buffer.data(), buffer.size() * sizeof(T)) == FileKind::Other)
        std::fprintf(stderr, "orsk-multipass: %s is not a regular file; read as missing\n", path.c_str());
}

// Runs of equal base slots, counted the way buildBatches opens them (the sentinel's slot is -1).
int32_t countRuns(const std::vector<int32_t>& textureIds, int32_t n) {
    int32_t runs = 0;
    int32_t current = -1;
    for (int32_t j = 0; j < n; ++j) {
        if (textureIds[j] != current) ++runs;
        current = textureIds[j];
    }
    return runs;
}

// Room for the sentinel and every run, and never less than the capacity formula gives.
size_t batchTableSize(int32_t n, int32_t runs) {
    int32_t capacity = roundToInt32(n / 3.0 - 1);
    if (capacity < runs) capacity = runs;
    return static_cast<size_t>(capacity) + 1;
}

bool tooLarge(const std::string& path, std::uintmax_t length) {
    std::fprintf(stderr, "orsk-multipass: %s is too large to load (%ju bytes)\n", path.c_str(), length);
    return false;
}

// The path of one of the seven files.
std::string pathOf(const std::string& directory, GeometryFileIndex file) {
    return directory + "/" + GeometryFiles[file].name;
}

}  // namespace

bool loadGeometry(AppState& state, const std::string& directory) {
    const std::string verticesPath = pathOf(directory, VerticesFile);

    const std::uintmax_t length = fileLength(verticesPath);
    const double exact = static_cast<double>(length) / GeometryFiles[VerticesFile].recordBytes;
    if (std::nearbyint(exact) > std::numeric_limits<int32_t>::max()) return tooLarge(verticesPath, length);
    const int32_t n = roundToInt32(exact);
    const size_t count = static_cast<size_t>(n);

    // Built aside and moved in, so that a failed allocation leaves nothing half made.
    std::vector<Vec3> vertices, normals, texCoords, texCoords2;
    std::vector<Color4> colors;
    std::vector<int32_t> textureIds, texture2Ids;
    std::vector<Batch> batches;
    try {
        vertices.resize(count);
        normals.resize(count);
        colors.resize(count);
        texCoords.resize(count);
        textureIds.resize(count);
        texCoords2.resize(count);
        texture2Ids.resize(count);

        readInto(verticesPath, vertices);
        readInto(pathOf(directory, NormalsFile), normals);
        readInto(pathOf(directory, ColorsFile), colors);
        readInto(pathOf(directory, TexCoordsFile), texCoords);
        readInto(pathOf(directory, TextureIdFile), textureIds);
        readInto(pathOf(directory, TexCoords2File), texCoords2);
        readInto(pathOf(directory, Texture2IdFile), texture2Ids);

        // Sized once the slots are known, so that a scene with many short runs still fits.
        batches.resize(batchTableSize(n, countRuns(textureIds, n)));
    } catch (const std::bad_alloc&) {
        return tooLarge(verticesPath, length);
    } catch (const std::length_error&) {
        return tooLarge(verticesPath, length);
    }

    state.vertexCount = n;
    state.vertices = std::move(vertices);
    state.normals = std::move(normals);
    state.colors = std::move(colors);
    state.texCoords = std::move(texCoords);
    state.textureIds = std::move(textureIds);
    state.texCoords2 = std::move(texCoords2);
    state.texture2Ids = std::move(texture2Ids);
    state.batches = std::move(batches);
    state.batchCount = 0;
    return true;
}

void buildBatches(AppState& state) {
    const int32_t n = state.vertexCount;
    const size_t needed = batchTableSize(n, countRuns(state.textureIds, n));
    if (state.batches.size() < needed) state.batches.resize(needed);

    std::vector<Batch>& batches = state.batches;
    batches[0].textureSlot = -1;
    size_t i = 0;
    for (int32_t j = 0; j < n; ++j) {
        state.colors[j] = {{1, 1, 1, 1}};
        if (batches[i].textureSlot != state.textureIds[j]) {
            ++i;
            batches[i].start = j;
        }
        batches[i].textureSlot = state.textureIds[j];
        batches[i].lightmapSlot = state.texture2Ids[j];
        batches[i].count += 1;
    }
    state.batchCount = static_cast<int32_t>(i);
}

}  // namespace orsk
