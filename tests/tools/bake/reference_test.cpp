// Our bake against Blender's Cycles on the courtyard at a low sun: within the agreed error over
// every covered texel. Skips when Blender is not installed (scripts/install-deps.sh installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    status = pclose(pipe);
    return output;
}

// A top-level number of the script's JSON line, by key.
double field(const std::string& json, const std::string& key) {
    std::smatch match;
    const std::regex pattern("\"" + key + "\": ([-0-9.eE+]+)");
    if (!std::regex_search(json, match, pattern)) return -1;
    return std::stod(match[1]);
}

}  // namespace

TEST(CyclesReference, CourtyardAtLowSunIsWithinTheAgreedError) {
    int status = 0;
    run("command -v blender", status);
    if (status != 0) GTEST_SKIP() << "no blender on PATH (scripts/install-deps.sh installs it)";
    const fs::path dir = fs::temp_directory_path() / ("orsk-reference-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string baked = run(std::string(ORSK_BAKE_BIN) + " --scene courtyard --sun 135,12 --lightmap-size 256 "
                                  "--threads 4 --light-data --out " + dir.string(), status);
    ASSERT_EQ(status, 0) << baked;
    // 512 samples and two seeds: Cycles' own noise is then about 1 % a texel, a little less in
    // their mean, which is what ours is held against.
    const std::string output = run("blender -b --factory-startup -P " ORSK_REFERENCE_SCRIPT " -- " + dir.string() +
                                   " --samples 512 --seeds 2 --threads 4", status);
    fs::remove_all(dir);
    ASSERT_EQ(status, 0) << output;
    const size_t line = output.find("REFERENCE {");
    ASSERT_NE(line, std::string::npos) << output;
    const std::string json = output.substr(line, output.find('\n', line) - line);
    const double mean = field(json, "mean"), p95 = field(json, "p95");
    EXPECT_GT(field(json, "coveredTexels"), 20000) << json;
    EXPECT_GE(mean, 0) << json;
    EXPECT_LE(mean, 0.03) << json;
    EXPECT_LE(p95, 0.10) << json;
}
