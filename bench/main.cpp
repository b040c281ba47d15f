// orsk-bench: measures the viewer and the baker against references run alongside, prints one
// Markdown table.
#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/events.h"
#include "app/startup.h"
#include "bench.h"
#include "camera/camera.h"
#include "scene/geometry.h"

namespace orsk::bench {

namespace {

// The section names listed under --only repeat the known array in parseOptions and the wants()
// calls in main, so a new section has to be added in all three places.
const char* const Usage =
    "usage: orsk-bench [options]\n"
    "Measures the viewer's frame, shell, start-up, loading and scaling, the baker and its importer, opening\na model from the desktop, and prints one "
    "Markdown table on stdout (progress goes to stderr). Needs a display.\n"
    "  --frames N         frames per figure in the frame and shell sections (default 2000)\n"
    "  --rounds N         interleaved rounds those frames are split into (default 4)\n"
    "  --startup-runs N   start-up runs in a child process (default 5)\n"
    "  --scale-frames N   frames per synthetic scene, a tenth of it at 1 M vertices (default 300)\n"
    "  --bake-runs N      baker runs per thread count (default 1)\n"
    "  --only LIST        comma-separated sections: frame,shell,startup,load,scaling,bake,import,open,charts\n"
    "  --quick            a short run: 200 frames, 2 rounds, 3 start-ups, 40 scaling frames\n"
    "  --help             this text\n"
    "  --version          the version\n";

// Accepts text only if strtol consumes it to the end, so "12x" is refused. An empty string parses
// as 0 and an overflowing number is clamped to the largest long, so the range test refuses both.
// On false, out keeps its old value, which lets callers pass an option's default directly.
bool positive(const char* text, int& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || v <= 0 || v > 10'000'000) return false;
    out = static_cast<int>(v);
    return true;
}

// Exits with status 2 and writes to stderr, so stdout stays empty for whoever collects the table.
// Being noreturn, it lets parseOptions carry on after a check as if the check had passed.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "orsk-bench: %s\n%s", message.c_str(), Usage);
    std::exit(2);
}

// Arguments are applied from left to right and a later one overwrites an earlier one: "--quick
// --frames 500" runs 500 frames, while "--frames 500 --quick" runs 200.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the current one as the value and steps i past it, so the loop
        // does not read it as an option. The bounds test comes first, which keeps a trailing
        // "--frames" from reading beyond the arguments.
        auto number = [&](int& field) {
            if (i + 1 >= argc || !positive(argv[i + 1], field)) usageError(a + " needs a positive whole number");
            ++i;
        };
        if (a == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::puts("orsk-bench " ORSK_VERSION);
            std::exit(0);
        } else if (a == "--frames") {
            number(o.frames);
        } else if (a == "--rounds") {
            number(o.rounds);
        } else if (a == "--startup-runs") {
            number(o.startupRuns);
        } else if (a == "--scale-frames") {
            number(o.scaleFrames);
        } else if (a == "--bake-runs") {
            number(o.bakeRuns);
        } else if (a == "--quick") {
            // Also shortens warmup and loadRuns, which have no switch of their own. The baker's
            // run count stays as it was.
            o.frames = 200, o.rounds = 2, o.warmup = 20, o.startupRuns = 3, o.loadRuns = 5, o.scaleFrames = 40;
        } else if (a == "--only") {
            if (i + 1 >= argc) usageError("--only needs a list of sections");
            // A second --only replaces the first list instead of adding to it.
            o.sections.clear();
            std::istringstream list(argv[++i]);
            std::string name;
            // Splitting on commas gives an empty name for "frame,,bake", which is refused as
            // unknown. An empty argument gives no names at all and leaves the list empty.
            while (std::getline(list, name, ',')) {
                static const char* known[] = {"frame", "shell", "startup", "load", "scaling", "bake", "import", "open", "charts"};
                if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return name == k; }) ==
                    std::end(known))
                    usageError("unknown section " + name);
                o.sections.push_back(name);
            }
        } else {
            usageError("unknown option " + a);
        }
    }
    return o;
}

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // The file repeats this line for each logical CPU and the first one is enough. The text starts
    // two characters after the colon, past the colon and its space.
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

// The 1-minute load average: on a shared machine, what else ran beside the benchmark.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    // Reads up to the first space, which is the 1-minute figure. If the file cannot be read the
    // string stays empty and the caller gets "?".
    std::string oneMinute;
    in >> oneMinute;
    return oneMinute.empty() ? "?" : oneMinute;
}

std::string glString(GLenum name) {
    const GLubyte* s = glGetString(name);
    // glGetString returns null on an error, such as no current context, and a std::string must not
    // be built from null.
    return s ? reinterpret_cast<const char*>(s) : "?";
}

void printTable(const Bench& bench, const std::string& machine, const std::string& scene) {
    std::printf("%s\n%s\n\n", machine.c_str(), scene.c_str());
    std::printf("| Section | Figure | Measured | Target | Met |\n|---|---|---|---|---|\n");
    for (const Row& r : bench.report.rows)
        std::printf("| %s | %s | %s | %s | %s |\n", r.section.c_str(), r.figure.c_str(), r.measured.c_str(),
                    r.target.empty() ? "" : r.target.c_str(), r.met.c_str());
    // The blank line ends the Markdown table; without it the first note would be read as another
    // row.
    if (!bench.report.notes.empty()) std::printf("\n");
    for (const std::string& n : bench.report.notes) std::printf("%s\n", n.c_str());
    std::fflush(stdout);
}

}  // namespace

}  // namespace orsk::bench

int main(int argc, char** argv) {
    using namespace orsk;
    using namespace orsk::bench;
    // parseOptions would refuse both child switches as unknown options, so they are tested before
    // it runs.
    if (argc == 3 && std::strcmp(argv[1], "--startup-child") == 0)
        startupChild(argv[0], std::strtoull(argv[2], nullptr, 10));
    if (argc == 3 && std::strcmp(argv[1], "--load-child") == 0) loadChild(argv[0], argv[2]);
    // Parsed before the toolkit exists, so --help, --version and usage errors end the program
    // without opening a window.
    Options options = parseOptions(argc, argv);

    QtToolkit toolkit(argv[0]);
    FrmMain scene(toolkit);
    // The viewer's start-up up to the frame loop, in an 800 x 600 window.
    toolkit.createWindow("orsk-bench", BenchWidth, BenchHeight);
    toolkit.setEventHandler(&scene);
    AppState& s = scene.state;
    // Frames are timed only once the window is on screen at its size.
    runStartup(scene, [&](const StartupStep& done) {
        if (std::strcmp(done.name, ShowStep) != 0) return;  // right after the window is shown
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Exposure and size changes arrive through processEvents, so the wait has to keep pumping
        // it. After ten seconds start-up goes on with whatever size the window has, and the scene
        // line prints that actual size.
        while ((!toolkit.isExposed() || toolkit.clientWidth() != BenchWidth ||
                toolkit.clientHeight() != BenchHeight) &&
               std::chrono::steady_clock::now() < deadline) {
            toolkit.processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Comes after the wait, once the window has had its chance to reach the requested size.
        applyViewport(s.aspect, toolkit);
    });

    Bench bench{toolkit, scene};
    bench.options = options;
    bench.executable = "/proc/self/exe";
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. If it
    // fails, the /proc path set above stays in use.
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len > 0) bench.executable.assign(self, static_cast<size_t>(len));
    bench.sceneLoaded = s.vertexCount > 0 && s.batchCount > 0;

    std::string machine = "Machine: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores (nproc), " +
                          cpuModel() + "; GL renderer " + glString(GL_RENDERER) + ", " + glString(GL_VERSION);
    int texturesLoaded = 0;
    // Texture name 0 means no texture, so each comparison adds 1 for a loaded one: three base
    // slots and the first lightmap.
    for (int t : {s.baseTextures[0], s.baseTextures[1], s.baseTextures[2], s.lightmapTextures[0]})
        texturesLoaded += t != 0;
    std::string sceneText = "Bundled scene: " + std::to_string(s.vertexCount) + " vertices (" +
                            std::to_string(s.vertexCount / 3) + " triangles), " + std::to_string(s.batchCount) +
                            " batches, " + std::to_string(texturesLoaded) + " of 4 textures loaded; window " +
                            fixed(toolkit.clientWidth(), 0) + " × " + fixed(toolkit.clientHeight(), 0) + ".";
    // Read before the sections run, so that their own work does not raise the starting figure.
    std::string loadBefore = loadAverage();
    progress(machine);
    progress(sceneText);

    // Sections run in this fixed order, whatever order --only names them in.
    if (options.wants("frame")) frameSection(bench);
    if (options.wants("shell")) shellSection(bench);
    if (options.wants("startup")) startupSection(bench);
    if (options.wants("load")) loadSection(bench);
    if (options.wants("scaling")) scalingSection(bench);
    if (options.wants("bake")) bakeSection(bench);
    if (options.wants("import")) importSection(bench);
    if (options.wants("open")) openSection(bench);
    if (options.wants("charts")) chartsSection(bench);

    machine += "; load average " + loadBefore + " at the start, " + loadAverage() + " at the end";
    printTable(bench, machine, sceneText);
    // The context is released first, so that it is no longer current when it is deleted.
    toolkit.makeCurrent(0);
    toolkit.deleteContext(s.renderContext);
    toolkit.endProcess(0);
}
