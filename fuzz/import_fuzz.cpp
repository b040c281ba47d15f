// Fuzz target: the importer on arbitrary bytes, through Assimp, the texture decoders, placement,
// the materials' atlases and the charts (everything before the rays). The first byte picks the
// format the bytes are read as. The reading runs in this process, so crashes and hangs inside
// Assimp's readers (which orsk-bake survives by reading in a child) show up here too, with
// libassimp at the top of their stacks.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "import.h"
#include "model_bake.h"

using namespace orsk::bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* formats[] = {"glb", "gltf", "obj", "dae", "ply", "stl", "fbx", "3ds", "off", "ifc"};
    if (size < 1) return 0;
    const std::string hint = formats[data[0] % (sizeof formats / sizeof formats[0])];
    const std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        ImportResult imported = importModelFromMemory(bytes, hint);
        BakeOptions options;
        prepareModel(std::move(imported.model), imported.metresPerUnit, options, 1);
    } catch (const std::exception&) {
        // A clear refusal is the right answer to a bad file.
    }
    return 0;
}
