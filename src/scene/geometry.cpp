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

#include "app/numeric.h"
#include "platform/files.h"

namespace orsk {

// The files are little-endian and are read straight into the buffers.
static_assert(std::endian::native == std::endian::little);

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

[[noreturn]] void tooLarge(Toolkit& toolkit, const std::string& path, std::uintmax_t length) {
    std::fprintf(stderr, "orsk-multipass: %s is too large to load (%ju bytes)\n", path.c_str(), length);
    toolkit.endProcess(1);
    std::abort();  // not reached: the call is virtual, so the compiler cannot see that it never returns
}

}  // namespace

void loadGeometry(AppState& state, Toolkit& toolkit) {
    const std::string dir = toolkit.executableDirectory();
    const std::string verticesPath = dir + "/Vertices.sng";

    const std::uintmax_t length = fileLength(verticesPath);
    const double exact = static_cast<double>(length) / 12.0;
    if (std::nearbyint(exact) > std::numeric_limits<int32_t>::max()) tooLarge(toolkit, verticesPath, length);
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
        readInto(dir + "/Normals.sng", normals);
        readInto(dir + "/Colors.sng", colors);
        readInto(dir + "/TexCoords.sng", texCoords);
        readInto(dir + "/TextureId.sng", textureIds);
        readInto(dir + "/TexCoords2.sng", texCoords2);
        readInto(dir + "/Texture2Id.sng", texture2Ids);

        // Sized once the slots are known, so that a scene with many short runs still fits.
        batches.resize(batchTableSize(n, countRuns(textureIds, n)));
    } catch (const std::bad_alloc&) {
        tooLarge(toolkit, verticesPath, length);
    } catch (const std::length_error&) {
        tooLarge(toolkit, verticesPath, length);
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
