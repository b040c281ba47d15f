// Fuzz target: the geometry loader and batch builder on arbitrary bytes for the seven files.
// The input's first seven bytes give each file's share of the rest, so the files' lengths vary
// independently (short, long, empty and mismatched files all come up).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "scene/format.h"
#include "scene/geometry.h"

using namespace orsk;

namespace {

const std::string& directory() {
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("orsk-fuzz-geometry-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const uint8_t* body = data + 7;
    size_t remaining = size - 7, offset = 0;
    unsigned total = 0;
    for (int i = 0; i < 7; ++i) total += data[i];
    for (int i = 0; i < 7; ++i) {
        size_t length = total == 0 ? 0 : remaining * data[i] / total;
        if (offset + length > remaining) length = remaining - offset;
        std::string path = directory() + "/" + GeometryFiles[i].name;
        if (data[i] == 0) {
            std::filesystem::remove(path);  // a missing file
        } else {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(body + offset), static_cast<std::streamsize>(length));
        }
        offset += length;
    }

    AppState state;
    // A size it cannot hold is refused: a clean exit in the viewer.
    if (!loadGeometry(state, directory())) return 0;
    buildBatches(state);

    // Every batch must lie inside the vertex buffers, and together they cover every vertex once.
    int64_t covered = 0;
    for (int32_t i = 1; i <= state.batchCount; ++i) {
        const Batch& b = state.batches.at(static_cast<size_t>(i));
        if (b.start < 0 || b.count <= 0 || int64_t(b.start) + b.count > state.vertexCount) __builtin_trap();
        covered += b.count;
    }
    int64_t absorbed = state.batches.at(0).count;  // vertices whose slot equals the sentinel's -1
    if (covered + absorbed != state.vertexCount) __builtin_trap();
    return 0;
}
