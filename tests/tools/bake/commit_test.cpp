// The output folder: nothing of the user's replaced unless asked, one bake at a time, and the old
// scene or the new one whole after a failure or a signal at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "output/commit.h"

using namespace orsk::bake;
namespace fs = std::filesystem;

namespace {

// The process id keeps two test runs going at once out of each other's folder, and clearing first
// removes what a run that died under the same id left. The caller removes the folder when done.
fs::path freshDirectory(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("orsk-commit-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Reads bytes as they are. A file that cannot be opened reads as an empty string, so a missing
// file and an empty one look the same here.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each file's text is its tag and its own name, so a check can tell both which bake wrote it and
// that it landed in the right place: `set("old")` puts "old a.sng" in a.sng.
std::vector<FileBlob> set(const std::string& tag, std::vector<std::string> names = {"a.sng", "b.tga", "c.tga"}) {
    std::vector<FileBlob> files;
    for (const std::string& name : names) {
        const std::string text = tag + " " + name;
        files.push_back({name, std::vector<uint8_t>(text.begin(), text.end())});
    }
    return files;
}

std::vector<std::string> namesOf(const std::vector<FileBlob>& files) {
    std::vector<std::string> names;
    for (const FileBlob& file : files) names.push_back(file.first);
    return names;
}

// Every entry of the folder with its contents (folders as "<folder>").
std::map<std::string, std::string> contents(const fs::path& dir) {
    // Sorted by name, so two snapshots compare equal whatever order the folder is listed in.
    // Folders are not entered: a change inside one does not show, and must be checked by reading
    // the file itself.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir))
        out[entry.path().filename().string()] = entry.is_directory() ? "<folder>" : readText(entry.path());
    return out;
}

// The lock goes with `folder` at the end of the call, which is what lets a test bake into the same
// place twice in a row.
void bake(const fs::path& dir, const std::vector<FileBlob>& files, const OutputRules& rules = {}) {
    OutputFolder folder(dir.string(), namesOf(files), rules);
    folder.commit(files, "");
}

// Only constructs the folder and never commits, so a message returned here came before any output
// was written. An empty result means the bake would have been allowed.
std::string refusal(const fs::path& dir, const std::vector<std::string>& names, const OutputRules& rules = {}) {
    try {
        OutputFolder folder(dir.string(), names, rules);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

}  // namespace

TEST(OutputFolder, ABakeReplacesOnlyWhatAnEarlierBakeWroteAndLeavesNothingOfItsOwnBehind) {
    const fs::path dir = freshDirectory("replace");
    writeText(dir / "notes.txt", "mine");
    // One name more than the next set has: light.json is listed as this bake's own, so the second
    // bake has to remove it.
    bake(dir, set("old", {"a.sng", "b.tga", "c.tga", "light.json"}));
    bake(dir, set("new"));
    const auto now = contents(dir);
    EXPECT_EQ(now.at("a.sng"), "new a.sng");
    EXPECT_EQ(now.at("c.tga"), "new c.tga");
    EXPECT_EQ(now.at("notes.txt"), "mine");
    EXPECT_EQ(now.count("light.json"), 0u) << "an earlier bake's file the new set has no more";
    EXPECT_EQ(now.size(), 5u) << "the set, the manifest and the user's file; no staging folder";
    const auto listed = parseManifest(now.at(ManifestFile));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].name, "b.tga");
    EXPECT_EQ(listed[1].size, std::string("new b.tga").size());
    fs::remove_all(dir);
}

TEST(OutputFolder, WhatStandsInTheWayStopsTheBakeBeforeAnyWork) {
    const fs::path dir = freshDirectory("way");
    // The names are a.sng, b.tga and c.tga; each case below puts its obstacle at one of them.
    const std::vector<std::string> names = namesOf(set("x"));
    struct Case {
        const char* what;
        std::function<void()> arrange;
        OutputRules rules;
        const char* said;  // empty: allowed
    };
    const fs::path model = dir / "b.tga";
    const Case cases[] = {
        {"a file of the user's", [&] { writeText(dir / "b.tga", "the user's texture"); }, {}, "--force"},
        {"the same with --force", [&] { writeText(dir / "b.tga", "the user's texture"); }, {true, {}}, ""},
        {"a bake's file edited since", [&] {
             bake(dir, set("old"));
             // The edit changes the bytes and also the size, from the 9 of "old b.tga" to 14, so
             // the file no longer matches what the bake before it wrote.
             writeText(dir / "b.tga", "edited by hand");
         }, {}, "b.tga"},
        {"a folder", [&] { fs::create_directories(dir / "c.tga"); }, {true, {}}, "c.tga' is a folder"},
        {"the model itself, even with --force", [&] { writeText(model, "model"); }, {true, {model.string()}},
         "model's own file"},
        {"a link of the user's", [&] { fs::create_symlink("/etc/hostname", dir / "a.sng"); }, {}, "--force"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, or one case's obstacle would stop the next.
        // Removing the link case's folder takes the link and not the file it points to.
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.arrange();
        // Taken after the arranging, so the comparison below covers the constructor and destructor
        // alone. The allowed case must leave everything as it was too, since nothing is committed.
        const auto before = contents(dir);
        const std::string said = refusal(dir, names, c.rules);
        // An allowed case needs its own equality check: searching for an empty string succeeds in
        // any message, so it would pass on a refusal.
        if (*c.said)
            EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
        else
            EXPECT_EQ(said, "") << c.what;
        EXPECT_EQ(said.find('\n'), std::string::npos) << c.what;
        EXPECT_EQ(contents(dir), before) << c.what << ": nothing touched";
    }
    fs::remove_all(dir);
}

TEST(OutputFolder, ANewFolderIsMadeAndGoesAgainIfTheBakeEndsWithoutWritingIt) {
    const fs::path parent = freshDirectory("made");
    { OutputFolder folder((parent / "scene/").string(), namesOf(set("x")), {}); }
    EXPECT_FALSE(fs::exists(parent / "scene")) << "an empty folder this bake made";
    bake(parent / "scene", set("x"));
    EXPECT_TRUE(fs::exists(parent / "scene" / "a.sng"));
    // Only the last part of the path is made. With its parent absent too, the bake is refused, and
    // the message names the parent.
    EXPECT_NE(refusal(parent / "missing" / "scene", {"a.sng"}).find("'" + (parent / "missing").string() + "' is not a folder"),
              std::string::npos);
    fs::remove_all(parent);
}

TEST(OutputFolder, ASecondBakeIntoTheSameFolderIsRefusedWhileTheFirstHoldsIt) {
    const fs::path dir = freshDirectory("lock");
    // Both holders live in this one process, so a lock owned by the process, as `fcntl` record
    // locks are, would not be enough to refuse the second.
    OutputFolder first(dir.string(), namesOf(set("x")), {});
    EXPECT_NE(refusal(dir, namesOf(set("y"))).find("another orsk-bake"), std::string::npos);
    // The refused attempt must not have disturbed the first holder, which still commits as usual.
    first.commit(set("x"), "");
    EXPECT_EQ(readText(dir / "a.sng"), "x a.sng");
    fs::remove_all(dir);
}

TEST(OutputFolder, AFailedCommitLeavesTheOldSceneWholeAndNoStagingFolder) {
    const fs::path dir = freshDirectory("fail");
    bake(dir, set("old"));
    const auto old = contents(dir);
    // Something takes a file's place after the check: its rename fails half-way through the set.
    {
        OutputFolder folder(dir.string(), namesOf(set("new")), {});
        // Done between the constructor's check and the commit, so only the commit can run into it.
        // A file cannot be renamed over a folder, and the one inside keeps this one from being
        // removed as empty.
        fs::remove(dir / "c.tga");
        fs::create_directories(dir / "c.tga" / "inside");
        EXPECT_THROW(folder.commit(set("new"), ""), std::runtime_error);
    }
    auto after = contents(dir);
    EXPECT_EQ(after.at("a.sng"), "old a.sng");
    EXPECT_EQ(after.at("b.tga"), "old b.tga");
    EXPECT_EQ(after.at(ManifestFile), old.at(ManifestFile));
    EXPECT_EQ(after.size(), old.size()) << "no staging folder left";
    fs::remove_all(dir / "c.tga");

    // A file-size limit (a full disk, a quota) while the new files are written.
    writeText(dir / "c.tga", "old c.tga");
    // The limit is set in a child because it holds for a whole process, and the hard limit could
    // not be raised again for the tests that follow.
    const pid_t child = fork();
    if (child == 0) {
        // Left at its default, this signal would kill the child at the limit. Ignored, the write
        // fails with an error that the bake can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<FileBlob> big = set("new");
        // b.tga is now 4096 bytes against a limit of 64, while a.sng at 9 bytes still fits.
        big[1].second.assign(4096, 7);
        try {
            bake(dir, big);
        } catch (const std::runtime_error&) {
            // By now unwinding has destroyed the bake's `OutputFolder`, so its tidying has run.
            // `_exit` then leaves without running the test program's own exit handlers or flushing
            // its copied buffers a second time.
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the bake reports the failure";
    after = contents(dir);
    EXPECT_EQ(after.at("a.sng"), "old a.sng");
    EXPECT_EQ(after.at("b.tga"), "old b.tga");
    EXPECT_EQ(after.at("c.tga"), "old c.tga");
    EXPECT_EQ(after.size(), old.size());
    fs::remove_all(dir);
}

TEST(OutputFolder, ABakeKilledOutrightIsTidiedByTheNextOneItsSetPutBackWhole) {
    const fs::path dir = freshDirectory("killed");
    bake(dir, set("old"));
    const auto old = contents(dir);
    // What a bake killed half-way through putting its set in place leaves: a.sng replaced (its old
    // one kept aside), b.tga and the manifest still staged.
    const fs::path staging = dir / ".orsk-bake-Ab12Cd";
    fs::create_directories(staging / "old");
    fs::create_hard_link(dir / "a.sng", staging / "old" / "a.sng");
    // Written beside a.sng and renamed over it because a.sng and the copy kept aside are one file
    // under two names: writing to a.sng directly would change the old contents in both.
    writeText(dir / "a.sng.new", "new a.sng");
    fs::rename(dir / "a.sng.new", dir / "a.sng");
    writeText(staging / "b.tga", "new b.tga");
    writeText(staging / ManifestFile, "orsk-bake manifest 1\n");
    // A folder of the same shape holding a file no bake writes is somebody else's.
    const fs::path theirs = dir / ".orsk-bake-Zz99Yy";
    fs::create_directories(theirs);
    writeText(theirs / "diary.txt", "mine");
    { OutputFolder folder(dir.string(), namesOf(set("new")), {}); }
    // Constructing the folder was enough to put things right; nothing was committed, so the old
    // set is expected here and not the new.
    auto now = contents(dir);
    EXPECT_EQ(now.count(staging.filename().string()), 0u) << "the killed bake's staging folder is gone";
    EXPECT_EQ(readText(theirs / "diary.txt"), "mine");
    now.erase(theirs.filename().string());
    EXPECT_EQ(now, old) << "the old set whole again";
    fs::remove_all(dir);
}

// The real baker, signalled at points spread over its whole run (before, during and after the
// writes): each time the folder holds the old scene or the new one, and nothing else.
TEST(Binary, ASignalAtAnyMomentLeavesTheOldSceneOrTheNewOneWhole) {
    const fs::path dir = freshDirectory("kill");
    const std::string baker = ORSK_BAKE_BIN;
    auto run = [&](const fs::path& out, const std::string& seed, int signal, std::chrono::microseconds after) {
        const pid_t child = fork();
        if (child == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(baker.c_str(), baker.c_str(), "--out", out.c_str(), "--lightmap-size", "512", "--samples", "2",
                  "--threads", "2", "--seed", seed.c_str(), static_cast<char*>(nullptr));
            // Reached only if the baker could not be started; the status is then not 0, and the
            // first unsignalled run stops the test.
            _exit(127);
        }
        if (signal) {
            std::this_thread::sleep_for(after);
            // The child has not been waited for yet, so even if it has ended its id cannot belong
            // to another process, and the signal does no harm.
            kill(child, signal);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    };
    // The two scenes, and how long a bake takes.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(dir / "old", "1", 0, {}), 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(run(dir / "new", "2", 0, {}), 0);
    const auto oldScene = contents(dir / "old"), newScene = contents(dir / "new");
    // With equal lightmaps the sweep could not tell the old scene from the new.
    ASSERT_NE(oldScene.at("lightmap.tga"), newScene.at("lightmap.tga"));

    // Ten points over the whole run, then thirty close together round its end, where the writes are.
    std::vector<std::chrono::microseconds> points;
    for (int i = 0; i < 10; ++i) points.push_back(took * i / 10);
    // From 80% to 109% of the measured time: for a bake of 500,000 us, from 400,000 to 545,000 in
    // steps of 5,000.
    for (int i = 0; i < 30; ++i) points.push_back(took * (80 + i) / 100);
    // And well past it, where a bake slowed by a busy machine has ended too.
    for (int times : {2, 4, 10}) points.push_back(took * times);
    int sawOld = 0, sawNew = 0;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (size_t i = 0; i < points.size(); ++i) {
        // Starts again from the old scene with its manifest, so the bake may replace the files.
        // The copy would fail on files already there, hence the removal.
        fs::remove_all(dir / "out");
        fs::copy(dir / "old", dir / "out");
        run(dir / "out", "2", signals[i % 3], points[i]);
        const auto now = contents(dir / "out");
        // Whole folders are compared, so a leftover staging folder matches neither. A finished
        // bake matches only because the same seed gives the same bytes, on two threads and in
        // another folder.
        const bool isOld = now == oldScene, isNew = now == newScene;
        std::string names;
        for (const auto& [name, bytes] : now) names += name + " ";
        EXPECT_TRUE(isOld || isNew) << "signal " << signals[i % 3] << " after " << points[i].count()
                                    << " us: a mixed or littered folder: " << names;
        sawOld += isOld;
        sawNew += isNew;
    }
    // Guards the sweep itself: if every signal came too early or too late, the checks above would
    // pass without having tried both outcomes.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
    fs::remove_all(dir);
}
