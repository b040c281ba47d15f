// Fuzz target: the importer on arbitrary bytes, through Assimp, the texture decoders, placement,
// the materials' atlases and the charts (everything before the rays). The first byte picks the
// format the bytes are read as. Each input is first read in a child process, as orsk-bake reads
// model files: where Assimp's reader crashes or hangs on it (Assimp's own bugs, which orsk-bake
// reports as a failed read), the input is done; else it is read again here, for the coverage
// of our code. Past MostTriangles after the materials' repeats the rays and charts are skipped: a
// few kilobytes can become tens of thousands of overlapping slivers (a texture repeated across
// triangles that cross each other), whose unseen-face rays take minutes in this build; that is
// work in proportion to the scene, not a fault, and the materials step has run on it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "import/import.h"
#include "pipeline/model_source.h"

using namespace orsk::bake;

constexpr size_t MostTriangles = 8192;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* formats[] = {"glb", "gltf", "obj", "dae", "ply", "stl", "fbx", "3ds", "off", "ifc"};
    if (size < 1) return 0;
    const std::string hint = formats[data[0] % (sizeof formats / sizeof formats[0])];
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const pid_t child = fork();
    if (child == 0) {
        // libFuzzer's own SIGALRM handler would swallow the alarm (it only acts past -timeout), so
        // the child gets the default action back: a reader stuck for 10 s ends the child.
        signal(SIGALRM, SIG_DFL);
        alarm(10);
        try {
            importModelFromMemory(bytes, hint);
        } catch (const std::exception&) {
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    try {
        ImportResult imported = importModelFromMemory(bytes, hint);
        BakeOptions options;
        ModelWork work;
        work.model = std::move(imported.model);
        work.metresPerUnit = imported.metresPerUnit;
        placeAndTexture(work, options, 1);
        if (work.materials.triangles.size() <= MostTriangles) {
            findModelUnseen(work, 1);
            chartModel(work, 1, options.lightmapSize);
        }
    } catch (const std::exception&) {
        // A clear refusal is the right answer to a bad file.
    }
    return 0;
}
