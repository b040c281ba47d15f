// Command line: good options parse, bad ones fail with a message, through
// the parser and through the real binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "scene/format.h"

using namespace orsk::bake;

// Checks the command line in two ways: parseArgs is called directly with argument vectors, and the
// built program is run through a shell. The parser tests read ParsedArgs, where ok decides whether
// the options or the error text is checked. The binary tests go through runBaker, which hands back
// the exit status and the combined output, and so also reach output directories that parse well
// but make the run fail. The tests share no state and need no particular order.
TEST(Options, DefaultsAndValuesParse) {
    ParsedArgs none = parseArgs({});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.options.lightmapSize, 1024);
    EXPECT_EQ(none.options.outDir, "");  // the working directory only if a bake wrote there
    EXPECT_FALSE(none.options.force);
    EXPECT_TRUE(parseArgs({"--force"}).options.force);

    // Mixes the two spellings, "--name value" and "--name=value". The sun value begins with a
    // minus sign and must still be taken as a value, not as another option. The seed is 2^64 - 1,
    // the largest an unsigned 64-bit field can hold.
    ParsedArgs all = parseArgs({"--out", "/tmp", "--lightmap-size=2048", "--samples", "16", "--sun", "-30.5,60",
                                "--seed", "18446744073709551615", "--threads", "3", "--bounces", "0", "--scene=room",
                                "--light-data"});
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.options.outDir, "/tmp");
    EXPECT_EQ(all.options.lightmapSize, 2048);
    EXPECT_EQ(all.options.samples, 16);
    EXPECT_FLOAT_EQ(all.options.sunAzimuth, -30.5f);
    EXPECT_FLOAT_EQ(all.options.sunElevation, 60);
    EXPECT_EQ(all.options.seed, 18446744073709551615ull);
    EXPECT_EQ(all.options.threads, 3);
    EXPECT_EQ(all.options.bounces, 0);
    EXPECT_EQ(all.options.scene, "room");
    EXPECT_TRUE(all.options.lightData);
    // Zero means that no density was given. An explicit 0 is refused in the next test, so the two
    // can't be confused.
    EXPECT_EQ(none.options.texelsPerUnit, 0);
    EXPECT_FLOAT_EQ(parseArgs({"--texels-per-unit", "2.5"}).options.texelsPerUnit, 2.5f);
    // --density is a second name for --texels-per-unit and fills the same field.
    EXPECT_FLOAT_EQ(parseArgs({"--density=0.75"}).options.texelsPerUnit, 0.75f);
    EXPECT_EQ(none.options.bounces, 2);
    EXPECT_EQ(none.options.scene, "town");
    EXPECT_FALSE(none.options.lightData);

    ParsedArgs model = parseArgs({"--import", "house.glb", "--out", "house", "--up=z", "--scale", "25", "--no-ground"});
    ASSERT_TRUE(model.ok) << model.error;
    EXPECT_EQ(model.options.importPath, "house.glb");
    // An axis without a sign is stored as the positive one, so "z" becomes "+z" and later code
    // sees one form per axis.
    EXPECT_EQ(model.options.up, "+z");
    EXPECT_FLOAT_EQ(model.options.scale, 25);
    EXPECT_FALSE(model.options.ground);
    EXPECT_TRUE(none.options.importPath.empty());
    EXPECT_EQ(none.options.up, "");
    EXPECT_FALSE(none.options.turnGiven);
    // Emission has a third state: -1 means the option was absent, while an explicit "off" gives 0.
    EXPECT_EQ(none.options.emission, -1);
    for (const char* axis : {"+x", "-x", "+y", "-y", "+z", "-z"})
        EXPECT_EQ(parseArgs({"--import", "m.x", "--up", axis}).options.up, axis);
    // --import accompanies the model options here because --up or --scale without it is an error.
    ParsedArgs turned = parseArgs({"--import", "m.x", "--turn", "-90", "--emission=off"});
    ASSERT_TRUE(turned.ok) << turned.error;
    EXPECT_TRUE(turned.options.turnGiven);
    EXPECT_FLOAT_EQ(turned.options.turn, -90);
    EXPECT_EQ(turned.options.emission, 0);
    EXPECT_EQ(none.options.scale, 0);
    EXPECT_TRUE(none.options.ground);

    // Help counts as a successful parse with its own flag, even when other options come before it.
    ParsedArgs help = parseArgs({"--samples", "8", "--help"});
    EXPECT_TRUE(help.ok && help.help);
    for (const char* opt : {"--out", "--lightmap-size", "--texels-per-unit", "--density", "--samples", "--bounces", "--sun", "--seed", "--threads",
                            "--scene", "--light-data", "--import", "--up", "--turn", "--emission", "--scale", "--ground", "--no-ground",
                            "--help"})
        EXPECT_NE(usageText().find(opt), std::string::npos) << opt;
    // And it names every file a bake writes.
    for (const orsk::GeometryFile& file : orsk::GeometryFiles)
        EXPECT_NE(usageText().find(file.name), std::string::npos) << file.name;
    for (const orsk::TextureFile& file : orsk::TextureFiles)
        EXPECT_NE(usageText().find(file.name), std::string::npos) << file.name;
}

// Neighbouring rows separate the checks. 1000 lies within 256..8192 but is no power of two, while
// 128 and 16384 are powers of two outside the range. 4294967296 is 2^32, which would turn into 0
// if cut to 32 bits before the range check, so the message must show the number as typed. The
// refused seed 18446744073709551616 is one more than the largest accepted.
TEST(Options, BadArgumentsAreRefusedWithAMessageNamingTheProblem) {
    struct Case {
        std::vector<std::string> args;
        // Text that must occur somewhere in the error: the option, the offending value or a phrase
        // of the explanation.
        std::string mention;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--out"}, "--out"},
        {{"--lightmap-size"}, "--lightmap-size"},
        {{"--lightmap-size", "abc"}, "abc"},
        {{"--lightmap-size", "1000"}, "power of two"},
        {{"--lightmap-size", "128"}, "range"},
        {{"--lightmap-size", "16384"}, "range"},
        {{"--lightmap-size", "99999999999999999999999"}, "99999999999999999999999 is out of range 256..8192"},
        {{"--lightmap-size", "4294967296"}, "--lightmap-size: 4294967296 is out of range 256..8192"},
        {{"--lightmap-size", "-4096"}, "is not a positive whole number"},
        {{"--texels-per-unit", "0"}, "--texels-per-unit"},
        {{"--density", "-1"}, "--density"},
        {{"--density", "lots"}, "lots"},
        {{"--samples", "0"}, "--samples"},
        {{"--samples", "-3"}, "--samples"},
        {{"--samples", "1e3"}, "--samples"},
        {{"--samples", ""}, "--samples"},
        {{"--sun", "45"}, "AZIMUTH,ELEVATION"},
        {{"--sun", "x,30"}, "--sun"},
        {{"--sun", "45,95"}, "elevation"},
        {{"--sun", "45,0"}, "elevation"},
        {{"--sun", "400,30"}, "azimuth"},
        {{"--sun", "45,nan"}, "--sun"},
        {{"--seed", "-1"}, "--seed"},
        {{"--seed", "12a"}, "--seed"},
        {{"--seed", "18446744073709551616"}, "--seed"},
        {{"--threads", "0"}, "--threads"},
        {{"--threads", "two"}, "--threads"},
        {{"--help=yes"}, "--help"},
        {{"--import"}, "--import"},
        {{"--import", ""}, "--import"},
        {{"--up", "w"}, "+x -x +y -y +z -z"},
        {{"--up", "+yz"}, "+x -x +y -y +z -z"},
        {{"--turn", "400"}, "--turn"},
        {{"--turn", "left"}, "--turn"},
        {{"--emission", "yes"}, "on or off"},
        {{"--scale", "0"}, "--scale"},
        {{"--scale", "-2"}, "--scale"},
        {{"--scale", "nan"}, "--scale"},
        {{"--no-ground=1"}, "--no-ground"},
        {{"--bounces", "17"}, "--bounces"},
        {{"--bounces", "-1"}, "--bounces"},
        {{"--scene", "castle"}, "castle"},
        {{"--light-data=1"}, "--light-data"},
        {{"--import", "house.glb", "--scene", "room"}, "--scene"},
        {{"--force=yes"}, "--force"},
        // What shapes an imported model means nothing for the town.
        {{"--scale", "25"}, "--import"},
        {{"--up", "z"}, "--import"},
        {{"--no-ground"}, "--no-ground"},
        {{"--ground", "--scene", "room"}, "--ground"},
    };
    for (const Case& c : cases) {
        ParsedArgs r = parseArgs(c.args);
        // The arguments joined by spaces, used only to identify the row when a check fails.
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        EXPECT_FALSE(r.ok) << shown;
        EXPECT_NE(r.error.find(c.mention), std::string::npos) << shown << "-> " << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << "one line: " << r.error;
    }
}

namespace {

// The status is what pclose returns, a wait status and not the bare exit code, so compare it only
// with 0. It is -1 if the command could not be started.
struct RunResult {
    int status;
    std::string output;
};

// The arguments are pasted unquoted into a shell command, so "--sun 10" arrives as two arguments
// and shell characters would be interpreted. Error output is merged into the captured text.
RunResult runBaker(const std::string& args) {
    std::string cmd = std::string(ORSK_BAKE_BIN) + " " + args + " 2>&1";
    RunResult r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    // A line longer than 511 characters arrives in several pieces, which the appending joins
    // again.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.output += buf;
    // Comes after the output has been read to its end, so the program can finish writing. It then
    // waits for the program to exit.
    r.status = pclose(p);
    return r;
}

}  // namespace

// The first three rows fail on the options themselves. The others are well-formed options whose
// output path must make the run fail, such as one under /proc, where ordinary directories can't be
// created.
TEST(Binary, FailsCleanlyOnBadInput) {
    const char* cases[] = {
        "--bogus",
        "--lightmap-size 1000",
        "--sun 10",
        "--out /nonexistent-orsk-dir/sub",
        "--out /etc/hostname",
        "--out /proc/orsk-bake-test",
    };
    for (const char* args : cases) {
        RunResult r = runBaker(args);
        EXPECT_NE(r.status, 0) << args;
        // A crash also gives a non-zero status, so the prefix is needed to show that the program
        // reported the error itself.
        EXPECT_NE(r.output.find("orsk-bake: "), std::string::npos) << args << ": " << r.output;
    }
}

TEST(Binary, HelpExplainsTheOptions) {
    RunResult r = runBaker("--help");
    EXPECT_EQ(r.status, 0);
    // One option is enough here, since the parser test already looks up the option names in the
    // usage text.
    EXPECT_NE(r.output.find("--lightmap-size"), std::string::npos);
}
