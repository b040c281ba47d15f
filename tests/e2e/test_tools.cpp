// The small programs around the viewer as a user first meets them: scripts/run.sh without a display
// and orsk-sample-house's command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "viewer_process.h"

namespace fs = std::filesystem;

namespace {

// The -1 stays unless the shell exited normally, so it never equals an expected exit code.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// they are, which the PNG signature check relies on.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is on file before the
// caller changes its mode or runs it.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs a shell command in the directory, its output kept beside it.
Outcome runIn(const fs::path& dir, const std::string& command) {
    // The redirections bind to the last simple command in the line, so pass a single command. Only
    // the paths are quoted: the shell still splits the command into words, and a single quote in
    // the directory's name would end the quoting early.
    const std::string line = "cd '" + dir.string() + "' && " + command + " >'" + (dir / "out.txt").string() + "' 2>'" +
                             (dir / "err.txt").string() + "'";
    const int raw = std::system(line.c_str());
    Outcome outcome;
    // system() returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512,
    // and WEXITSTATUS takes the 2 back out.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = readText(dir / "out.txt");
    outcome.err = readText(dir / "err.txt");
    return outcome;
}

// A copy of run.sh in a tree of its own, with the install and build steps standing in as no-ops
// and build/bin/orsk-multipass whatever the test puts there; a stale screenshot from "an earlier run".
fs::path runScriptTree(const std::string& name) {
    // The process id keeps test runs going on at the same time out of each other's trees.
    const fs::path root = fs::temp_directory_path() / ("orsk-e2e-runsh-" + name + "-" + std::to_string(getpid()));
    // Process ids come round again, and copy_file fails if its target is already there.
    fs::remove_all(root);
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "build/bin");
    fs::copy_file(fs::path(ORSK_SOURCE_DIR) / "scripts/run.sh", root / "scripts/run.sh");
    for (const char* step : {"install-deps.sh", "build.sh"}) {
        writeText(root / "scripts" / step, "#!/bin/sh\nexit 0\n");
        // A file written through ofstream has no execute permission.
        fs::permissions(root / "scripts" / step, fs::perms::owner_all);
    }
    writeText(root / "build/screenshot.png", "stale");
    return root;
}

TEST(RunScript, WhenTheViewerCannotStartItFailsAndShowsNoScreenshot) {
    const fs::path root = runScriptTree("fails");
    writeText(root / "build/bin/orsk-multipass", "#!/bin/sh\necho 'orsk-multipass: no OpenGL context could be made' >&2\nexit 1\n");
    fs::permissions(root / "build/bin/orsk-multipass", fs::perms::owner_all);
    // Both variables are unset so that a desktop session running the tests does not lend the
    // script its display.
    const Outcome run = runIn(root, "env -u DISPLAY -u WAYLAND_DISPLAY scripts/run.sh");
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Screenshot"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("no OpenGL context could be made"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no screenshot"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root / "build/screenshot.png")) << "the stale screenshot is still there";
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

TEST(RunScript, WithTheViewerItSavesAFreshScreenshotAndNamesIt) {
    const fs::path root = runScriptTree("works");
    // remove_all deletes the link itself, never the built viewer it points to.
    fs::create_symlink(ORSK_VIEWER_BINARY, root / "build/bin/orsk-multipass");
    const Outcome run = runIn(root, "env -u DISPLAY -u WAYLAND_DISPLAY SHOT_DELAY=0.5 scripts/run.sh");
    const fs::path shot = root / "build/screenshot.png";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Screenshot: " + shot.string() + "\n");
    // The stale text fails this check too, and so does a missing file, which reads as empty.
    EXPECT_EQ(readText(shot).substr(0, 4), "\x89PNG");
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

// --help and unknown options are never taken for the file to write.
TEST(SampleHouse, HelpAndUnknownOptionsWriteNoFile) {
    // Here out is just the expected start of standard output, while err is the whole of standard
    // error.
    struct Case {
        std::string args;
        int status;
        std::string out, err;
    };
    // Status 2 marks a command line that is refused, 1 a file that cannot be written.
    const std::vector<Case> cases = {
        {"--help", 0, "usage: orsk-sample-house [--lit] FILE.gltf", ""},
        {"-h", 0, "usage: orsk-sample-house", ""},
        {"--lit --help", 0, "usage: orsk-sample-house", ""},
        {"--bright", 2, "", "orsk-sample-house: unknown option '--bright' (see --help)\n"},
        {"--lit -x", 2, "", "orsk-sample-house: unknown option '-x' (see --help)\n"},
        {"", 2, "", "orsk-sample-house: no file to write (see --help)\n"},
        {"--lit", 2, "", "orsk-sample-house: no file to write (see --help)\n"},
        {"a.gltf b.gltf", 2, "", "orsk-sample-house: one file only ('a.gltf' and 'b.gltf')\n"},
        {"nosuchdir/house.gltf", 1, "", "orsk-sample-house: cannot write nosuchdir/house.gltf\n"},
    };
    const fs::path dir = fs::temp_directory_path() / ("orsk-e2e-house-" + std::to_string(getpid()));
    for (const Case& c : cases) {
        // Emptied for each case, so a file left by one is not counted against the next.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The arguments stay outside the quotes: "a.gltf b.gltf" becomes two arguments and ""
        // none.
        const Outcome run = runIn(dir, std::string("'") + ORSK_SAMPLE_HOUSE_BIN + "' " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        // Searching backwards from position 0 can match only there, which makes this a starts-with
        // test.
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << c.args << ": " << run.out;
        EXPECT_EQ(run.err, c.err) << c.args;
        size_t written = 0;
        // Each comparison adds 0 or 1; runIn's own two output files are left out of the count.
        for (const auto& entry : fs::directory_iterator(dir)) written += entry.path().filename() != "out.txt" && entry.path().filename() != "err.txt";
        EXPECT_EQ(written, 0u) << c.args << " wrote a file";
    }
    // And a file name still writes the house.
    const Outcome run = runIn(dir, std::string("'") + ORSK_SAMPLE_HOUSE_BIN + "' --lit house.gltf");
    EXPECT_EQ(run.status, 0) << run.err;
    // file_size throws when the file is missing, which also fails the test.
    EXPECT_GT(fs::file_size(dir / "house.gltf"), 1000u);
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
