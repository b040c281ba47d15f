// xatlas's atlas of our surface triangles: the input written for bench/xatlas/atlas.js, its answer
// read back, both kept in a cache keyed by what went in.
#include "xatlas.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/weld.h"
#include "bench.h"

// Obtains an atlas for a set of surface triangles from an external script and keeps the answer on
// disk. The input is welded, serialised and hashed, and the hash names the cached result files. A
// whole cached answer is returned at once; otherwise, if measuring is enabled, the peer is set up,
// the script runs on temporary files and its results are renamed into the cache. The new answer is
// then read back by the same code as a cached one, so both pass the same checks.
extern char** environ;

namespace orsk::bench {

namespace {

const std::string Sources = ORSK_BENCH_SOURCE_DIR;

// Where setup.sh puts the peer; the results live beside it.
std::string peerDirectory() {
    // An empty XDG_CACHE_HOME counts as unset; without HOME either, the root becomes /tmp/.cache.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string root = cache && *cache ? cache : std::string(home ? home : "/tmp") + "/.cache";
    return root + "/orsk-bench/xatlas-web-0.1.0";
}

// A file that cannot be opened gives an empty string, which readResult turns down by its size.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Input {
    std::vector<bake::Vec3> positions;
    std::vector<uint32_t> indices;
    std::string bytes;  // the file atlas.js reads
};

// Welds corners at the same place into shared vertices and serialises the mesh.
Input inputOf(const bake::Surfaces& surfaces) {
    Input in;
    std::vector<uint32_t> firstCorner;
    in.indices = bake::weldSamePlaces(surfaces.triangles, firstCorner);
    // A corner number counts through the triangles three at a time: corner 7 is corner 1 of
    // triangle 2.
    for (uint32_t corner : firstCorner) in.positions.push_back(surfaces.triangles[corner / 3].position[corner % 3]);
    // The file holds two 32-bit counts, then the positions, then the indices, in the machine's own
    // byte order. The script reads this layout, so a change to it or to Vec3 must be made on both
    // sides.
    const uint32_t counts[2] = {static_cast<uint32_t>(in.positions.size()), static_cast<uint32_t>(in.indices.size())};
    in.bytes.append(reinterpret_cast<const char*>(counts), sizeof counts);
    in.bytes.append(reinterpret_cast<const char*>(in.positions.data()), in.positions.size() * sizeof(bake::Vec3));
    in.bytes.append(reinterpret_cast<const char*>(in.indices.data()), in.indices.size() * sizeof(uint32_t));
    return in;
}

// FNV-1a over the script, the options and the input: a change to any of them measures again.
std::string keyOf(const std::string& input, int size, int padding) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&](const std::string& bytes) {
        // The unsigned char matters: a sign-extended byte would change the upper bits of the hash.
        // The multiplication wraps modulo 2^64.
        for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    };
    add(readWhole(Sources + "/xatlas/atlas.js"));
    // The separator keeps different options apart: without it, 1024 with 2 and 102 with 42 would
    // both add "10242".
    add(std::to_string(size) + " " + std::to_string(padding) + "\n");
    add(input);
    // Sixteen hexadecimal digits and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Runs argv with its output on our stderr, so a bisection of minutes shows its steps.
int runShown(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's stdout to our stderr; nothing is captured, unlike in runProcess.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 cannot be mistaken for a child's status, which is never negative.
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// setup.sh once a run: it installs what is missing and prints the peer's folder last.
const std::string& setUpPeer(std::string& failure) {
    static bool tried = false;
    static std::string directory, why;
    if (!tried) {
        tried = true;
        progress("charts: setting up xatlas (bench/xatlas/setup.sh)");
        const ProcessResult setup = runProcess({Sources + "/xatlas/setup.sh"});
        std::string last, line;
        std::istringstream lines(setup.output);
        while (std::getline(lines, line))
            if (!line.empty()) last = line;
        // The last non-empty line is the folder on success and serves as the explanation on
        // failure.
        if (setup.status == 0) directory = last;
        else why = "bench/xatlas/setup.sh failed: " + last;
    }
    failure = why;
    return directory;
}

// The answer in the cache, if it is whole.
bool readResult(const std::string& stem, size_t triangles, PeerAtlas& out) {
    // The stem itself names the coordinates file; the chart numbers and the summary add their own
    // endings.
    std::ifstream summary(stem + ".txt");
    const std::string uv = readWhole(stem), charts = readWhole(stem + ".charts");
    // Each triangle needs six floats and one 32-bit chart number, so 100 triangles require exactly
    // 2400 and 400 bytes. Truncated files, or files for another triangle count, are refused.
    if (!summary || uv.size() != triangles * 6 * sizeof(float) || charts.size() != triangles * sizeof(int32_t)) return false;
    std::string name;
    double value = 0;
    // Unknown names are skipped, so the script can add figures without breaking this reader.
    while (summary >> name >> value) {
        if (name == "density") out.texelsPerUnit = value;
        else if (name == "charts") out.charts = static_cast<int>(value);
        else if (name == "calls") out.calls = static_cast<int>(value);
        else if (name == "generateMs") out.generateMs = value;
        else if (name == "totalMs") out.totalMs = value;
        else if (name == "leftOut") out.leftOut = static_cast<size_t>(value);
    }
    // The per-triangle arrays are filled only after these checks pass.
    if (out.charts <= 0 || out.calls <= 0) return false;
    std::vector<float> coords(triangles * 6);
    // Copied because a string's bytes have no guaranteed float alignment and may not be read
    // through a float pointer.
    std::memcpy(coords.data(), uv.data(), uv.size());
    out.chart.resize(triangles);
    std::memcpy(out.chart.data(), charts.data(), charts.size());
    out.texels.resize(triangles);
    // Corner k of triangle t starts at float 6t + 2k: corner 1 of triangle 2 takes floats 14 and
    // 15.
    for (size_t t = 0; t < triangles; ++t)
        for (size_t k = 0; k < 3; ++k) out.texels[t][k] = {coords[6 * t + 2 * k], coords[6 * t + 2 * k + 1]};
    return true;
}

}  // namespace

// Only the exact value "1" enables measuring; cached answers are used regardless.
bool xatlasWanted() {
    const char* wanted = std::getenv("ORSK_BENCH_XATLAS");
    return wanted && std::strcmp(wanted, "1") == 0;
}

// Returns the atlas for this size and padding, or a PeerAtlas whose failure text says why there is
// none.
PeerAtlas xatlasAtlas(const bake::Surfaces& surfaces, int size, int padding) {
    PeerAtlas out;
    if (surfaces.triangles.empty()) {
        out.failure = "no triangles";
        return out;
    }
    const Input input = inputOf(surfaces);
    const std::string results = peerDirectory() + "/results";
    const std::string stem = results + "/" + keyOf(input.bytes, size, padding) + ".uv";
    if (readResult(stem, surfaces.triangles.size(), out)) {
        out.fromCache = true;
        return out;
    }
    if (!xatlasWanted()) {
        out.failure = "not measured yet (ORSK_BENCH_XATLAS=1 measures it; see bench/README.md)";
        return out;
    }
    const std::string& peer = setUpPeer(out.failure);
    // setUpPeer has already written its reason into out.failure.
    if (peer.empty()) return out;
    std::error_code error;
    // The error is not examined here; a missing directory shows up when the input file is written.
    std::filesystem::create_directories(results, error);
    // The process number keeps two runs measuring the same input from writing to each other's
    // files.
    const std::string work = stem + "." + std::to_string(getpid());
    {
        // The enclosing block closes the stream, and so flushes it, before the script opens the
        // file.
        std::ofstream file(work + ".in", std::ios::binary);
        file.write(input.bytes.data(), static_cast<std::streamsize>(input.bytes.size()));
        if (!file) {
            out.failure = "cannot write " + work + ".in";
            return out;
        }
    }
    const int status = runShown({"node", Sources + "/xatlas/atlas.js", peer, work + ".in", work, std::to_string(size), std::to_string(padding)});
    std::filesystem::remove(work + ".in", error);
    if (status != 0) {
        // Removes whatever partial output the script left; files that do not exist are no problem
        // here.
        std::filesystem::remove(work, error);
        std::filesystem::remove(work + ".charts", error);
        std::filesystem::remove(work + ".txt", error);
        out.failure = "atlas.js failed (exit " + std::to_string(status) + ")";
        return out;
    }
    // The summary last: without it the others are not taken.
    std::filesystem::rename(work, stem, error);
    // Each rename depends on the one before, so the summary cannot be moved into place after an
    // earlier one failed.
    if (!error) std::filesystem::rename(work + ".charts", stem + ".charts", error);
    if (!error) std::filesystem::rename(work + ".txt", stem + ".txt", error);
    // The new answer must pass the same size and count checks as a cached one; fromCache is not
    // set on this path.
    if (error || !readResult(stem, surfaces.triangles.size(), out)) out.failure = "atlas.js left no whole answer in " + results;
    return out;
}

}  // namespace orsk::bench
