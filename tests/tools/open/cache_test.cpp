// orsk-open's cache on folders the tests make: what names a scene, the settings remembered for a
// file, work folders of launchers that are gone, and trimming to the size limit; and the file
// dialog's formats against what Assimp reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "cache.h"
#include "formats.h"

namespace fs = std::filesystem;
using namespace orsk::open;

namespace {

// Tries the cache on real files under the temporary directory, where each fixture test starts with
// an empty folder. Hashed bytes, settings and a baker's name make a key, the key names a scene's
// folder, and the tests follow such folders from a work folder through installing to trimming by
// age and size. Helpers write scenes by hand with a chosen size and age, so no bake is run. The
// tests without the fixture check keys, settings, the cache's place and the file formats, and need
// no folder.
struct CacheTest : ::testing::Test {
    // The test's name and the process id keep tests that run at the same time in separate
    // processes out of each other's folders.
    fs::path dir = fs::temp_directory_path() /
                   ("orsk-open-cache-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    "-" + std::to_string(getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // After a failure the folder stays, so the files that led to it can be looked at.
        if (!HasFailure()) fs::remove_all(dir);
    }
    void write(const fs::path& path, size_t bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    }
    // A whole scene of `bytes`, last used `ago` seconds back.
    std::string scene(const Cache& cache, int number, size_t bytes, int ago) {
        std::string key = sceneKey(std::to_string(number), {}, "baker");
        // This file alone carries the size; the two below are empty, so the scene weighs `bytes`.
        write(cache.sceneFolder(key) / "lightmap.tga", bytes);
        write(cache.sceneFolder(key) / "orsk-multipass", 0);
        write(cache.sceneFolder(key) / MarkerName, 0);
        // Set back only after the marker is written, as writing it would make its time now again.
        fs::last_write_time(cache.sceneFolder(key) / MarkerName,
                            fs::file_time_type::clock::now() - std::chrono::seconds(ago));
        return key;
    }
};

Settings settingsOf(std::initializer_list<std::pair<const char*, const char*>> given) {
    Settings settings;
    for (auto [name, value] : given) {
        // Any name but scale and up is taken as the lightmap's size. The setters answer with an
        // error text, empty when the value was taken.
        std::string said = std::string(name) == "scale" ? setScale(settings, value)
                           : std::string(name) == "up"  ? setUp(settings, value)
                                                        : setLightmapSize(settings, value);
        EXPECT_EQ(said, "") << name << " " << value;
    }
    return settings;
}

}  // namespace

TEST(SceneKey, ChangesWithTheBytesTheSettingsAndTheBakerAndNothingElse) {
    const std::string base = sceneKey("aa", settingsOf({{"scale", "25"}}), "1.0.0 100 5");
    EXPECT_EQ(base.size(), 64u);
    EXPECT_EQ(sceneKey("aa", settingsOf({{"scale", "25"}}), "1.0.0 100 5"), base);
    // Each of these differs from the base in one input: the bytes, the scale's value, a setting
    // added, the setting left out, and the end of the baker's text.
    for (const std::string& other : {sceneKey("ab", settingsOf({{"scale", "25"}}), "1.0.0 100 5"),
                                     sceneKey("aa", settingsOf({{"scale", "26"}}), "1.0.0 100 5"),
                                     sceneKey("aa", settingsOf({{"scale", "25"}, {"up", "z"}}), "1.0.0 100 5"),
                                     sceneKey("aa", settingsOf({}), "1.0.0 100 5"),
                                     sceneKey("aa", settingsOf({{"scale", "25"}}), "1.0.0 100 6")})
        EXPECT_NE(other, base);
}

TEST_F(CacheTest, AFilesBytesNameItsScene) {
    write(dir / "a.gltf", 100);
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before it is hashed.
    std::ofstream(dir / "b.gltf") << std::string(100, 'x');
    EXPECT_EQ(contentHash(dir / "a.gltf"), contentHash(dir / "b.gltf")) << "the same bytes, wherever they are";
    std::ofstream(dir / "b.gltf", std::ios::app) << "y";
    EXPECT_NE(contentHash(dir / "a.gltf"), contentHash(dir / "b.gltf"));
    EXPECT_THROW(contentHash(dir / "missing.gltf"), std::runtime_error);
    // Linux lets a folder be opened for reading and fails only at the read, so a check of the
    // opening alone would miss this.
    EXPECT_THROW(contentHash(dir), std::runtime_error) << "a folder";
}

TEST(Settings, BadValuesAreRefusedInOneLine) {
    // "inf" parses as a float above zero, so a test of the sign would let it through. 1000 is no
    // power of two; 128 and 16384 are, and are refused all the same.
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {{"scale", "0"}, {"scale", "-1"}, {"scale", "abc"}, {"scale", ""},  {"scale", "inf"},
                 {"up", "w"},    {"up", ""},      {"lightmap", "1000"}, {"lightmap", "128"}, {"lightmap", "16384"},
                 {"lightmap", "1e3"}};
    for (const Case& c : cases) {
        Settings settings;
        std::string said = std::string(c.name) == "scale" ? setScale(settings, c.value)
                           : std::string(c.name) == "up"  ? setUp(settings, c.value)
                                                          : setLightmapSize(settings, c.value);
        EXPECT_NE(said, "") << c.name << " " << c.value;
        EXPECT_EQ(said.find('\n'), std::string::npos);
        // A refused value must leave nothing behind in the settings.
        EXPECT_TRUE(settings.empty()) << c.name << " " << c.value;
    }
}

TEST_F(CacheTest, SettingsAreRememberedForTheFileAndNewOnesReplaceOnlyThemselves) {
    Cache cache(dir / "cache");
    const fs::path file = dir / "house.glb", other = dir / "other.glb";
    EXPECT_TRUE(cache.remembered(file).empty());
    cache.remember(file, settingsOf({{"scale", "25"}, {"up", "z"}}));
    EXPECT_EQ(cache.remembered(file).bakeArguments(), (std::vector<std::string>{"--scale", "25", "--up", "z"}));
    EXPECT_TRUE(cache.remembered(other).empty()) << "another file's";

    // The new settings name only the lightmap's size, so scale and up come through from the
    // remembered ones.
    Settings next = settingsOf({{"lightmap", "2048"}}).over(cache.remembered(file));
    EXPECT_EQ(next.bakeArguments(), (std::vector<std::string>{"--lightmap-size", "2048", "--scale", "25", "--up", "z"}));
    cache.forget(file);
    EXPECT_TRUE(cache.remembered(file).empty());
}

TEST_F(CacheTest, AFinishedBakeMovesIntoPlaceWholeAndASecondOneKeepsTheFirst) {
    Cache cache(dir / "cache");
    const std::string key = sceneKey("aa", {}, "baker");
    for (int round = 0; round < 2; ++round) {
        fs::path work = cache.makeWorkFolder();
        // Inside the scenes' own folder the work is on the same filesystem, so it can be moved
        // into place by a rename.
        EXPECT_EQ(work.parent_path(), cache.scenes());
        // 10 bytes in the first round and 11 in the second, so the size below tells whose bake is
        // in place.
        write(work / "scene/orsk-multipass", 10 + round);
        EXPECT_EQ(cache.ready(key), round == 1) << "ready only once a bake is in place";
        EXPECT_EQ(cache.install(work, work / "scene", key, dir / "a.gltf"), round == 0);
        // The work folder goes in both rounds, also when its bake was not taken.
        EXPECT_FALSE(fs::exists(work));
        EXPECT_TRUE(cache.ready(key));
        EXPECT_EQ(fs::file_size(cache.sceneFolder(key) / "orsk-multipass"), 10u) << "the first stays";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(cache.scenes()), fs::directory_iterator()), 1);
}

TEST_F(CacheTest, WorkFoldersOfLaunchersThatAreGoneAreRemovedAndNoOthers) {
    Cache cache(dir / "cache");
    // A process that has ended: its id is free (for a while, on a machine this size).
    pid_t gone = fork();
    // _exit leaves at once, without running the test program's exit handlers or flushing its
    // copied output a second time.
    if (gone == 0) _exit(0);
    // Until it is waited for, an ended child still holds its id and would look alive.
    waitpid(gone, nullptr, 0);
    const fs::path dead = cache.scenes() / (WorkPrefix + std::to_string(gone) + "-1");
    // This one carries the id of the running test, so its owner is alive.
    const fs::path alive = cache.makeWorkFolder();
    const fs::path stranger = cache.scenes() / "notes";
    write(dead / "scene/lightmap.tga", 10);
    write(alive / "scene/lightmap.tga", 10);
    write(stranger / "a.txt", 10);
    cache.removeAbandonedWork();
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive / "scene/lightmap.tga"));
    EXPECT_TRUE(fs::exists(stranger / "a.txt"));
}

TEST_F(CacheTest, TrimmingRemovesTheScenesUsedLongestAgoAndNothingThatIsNotAWholeSceneOfOurs) {
    Cache cache(dir / "cache");
    const std::string oldest = scene(cache, 1, 1000, 300), older = scene(cache, 2, 1000, 200),
                      newer = scene(cache, 3, 1000, 100), opened = scene(cache, 4, 1000, 400);
    // Beside them: a folder of someone else's, a half-written scene (no marker) and a link to a
    // folder outside the cache.
    write(cache.scenes() / "notes/a.txt", 5000);
    const std::string half = sceneKey("half", {}, "baker");
    write(cache.sceneFolder(half) / "lightmap.tga", 5000);
    write(dir / "outside/keep.txt", 5000);
    // The link is named by a proper key, so its name alone does not rule it out.
    fs::create_directory_symlink(dir / "outside", cache.sceneFolder(sceneKey("link", {}, "baker")));

    // Four scenes of about 1000 bytes, at most 2500: the two used longest ago go, but not the one
    // just opened, however old its mark.
    cache.trim(2500, opened);
    // 4000 bytes less this scene are 3000, still over 2500; less the next they are 2000, and
    // trimming stops there.
    EXPECT_FALSE(fs::exists(cache.sceneFolder(oldest)));
    EXPECT_FALSE(fs::exists(cache.sceneFolder(older)));
    // The 5000 byte folders must not count towards the limit: with either in the sum this scene
    // would have to go too.
    EXPECT_TRUE(cache.ready(newer));
    EXPECT_TRUE(cache.ready(opened));
    EXPECT_TRUE(fs::exists(cache.scenes() / "notes/a.txt"));
    EXPECT_TRUE(fs::exists(cache.sceneFolder(half) / "lightmap.tga"));
    EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));

    // Even a scene marked as used just now goes when the limit is 0 and none is named as opened.
    cache.touch(newer);
    cache.trim(0, "");
    EXPECT_FALSE(fs::exists(cache.sceneFolder(newer)));
    EXPECT_FALSE(fs::exists(cache.sceneFolder(opened)));
    EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
}

TEST(CacheRoot, IsXdgCacheHomeOrTheHomesCache) {
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        const char* expected;  // nullptr: refused
    } cases[] = {{"/x/cache", "/home/u", "/x/cache/orsk-multipass"},
                 {nullptr, "/home/u", "/home/u/.cache/orsk-multipass"},
                 {"relative", "/home/u", "/home/u/.cache/orsk-multipass"},
                 {nullptr, nullptr, nullptr}};
    // Copied into strings, because setenv and unsetenv may invalidate what getenv returned.
    const std::string savedXdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        // Both variables are set or unset for every case, so none sees the values of the case
        // before.
        c.xdg ? setenv("XDG_CACHE_HOME", c.xdg, 1) : unsetenv("XDG_CACHE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        if (c.expected)
            EXPECT_EQ(cacheRoot(), fs::path(c.expected));
        else
            EXPECT_THROW(cacheRoot(), std::runtime_error);
    }
    savedXdg.empty() ? unsetenv("XDG_CACHE_HOME") : setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    savedHome.empty() ? unsetenv("HOME") : setenv("HOME", savedHome.c_str(), 1);
}

TEST(Formats, TheFileDialogOffersWhatAssimpReadsHere) {
    Assimp::Importer importer;
    std::string list;
    importer.GetExtensionList(list);
    std::set<std::string> assimp, ours;
    std::istringstream in(list);
    // Assimp gives its patterns in one string, parted by semicolons.
    for (std::string pattern; std::getline(in, pattern, ';');) assimp.insert(pattern);
    for (std::string_view pattern : ModelPatterns) ours.insert(std::string(pattern));
    for (std::string_view pattern : LeftOutPatterns) ours.insert(std::string(pattern));
    // Equal sets fail both ways: on a format Assimp reads that neither list names, and on a listed
    // one it does not read.
    EXPECT_EQ(ours, assimp);
}
