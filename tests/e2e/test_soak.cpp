// Soak: the viewer on the bundled scene under random key holds, menu toggles, resizes, minimise and
// restore. It must keep drawing, end cleanly on Escape, and not grow in memory once it has settled.
// ORSK_SOAK_SECONDS (default 60) and ORSK_SOAK_SEED (default 1) replay a run exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "viewer_process.h"

namespace {

long envOr(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// Resident set size in kilobytes.
long residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

// The viewer draws continuously while exposed, so it keeps using processor time.
bool keepsDrawing(ViewerProcess& viewer) {
    double before = viewer.cpuSeconds();
    sleepMs(500);
    return viewer.cpuSeconds() - before > 0.05;
}

}  // namespace

TEST(Soak, SurvivesRandomUseWithoutGrowing) {
    const long seconds = envOr("ORSK_SOAK_SECONDS", 60);
    const unsigned seed = static_cast<unsigned>(envOr("ORSK_SOAK_SEED", 1));
    std::string dir = makeRunDirectory("soak");
    copyBundledScene(dir);
    ViewerProcess viewer(dir);
    ASSERT_NE(viewer.display(), nullptr);
    ASSERT_TRUE(viewer.start());
    ASSERT_TRUE(viewer.waitForWindow()) << viewer.stderrText();

    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* keys[] = {"Up", "Down", "Left", "Right", "w", "a", "s", "d", "q", "z", "KP_Add", "KP_Subtract", "x"};
    const bool haveWindowManager = viewer.windowManagerRunning();

    // Memory is compared at one window size, after a settling period. The GL driver keeps what it
    // once needed (shader variants per state, bins for as many triangles as a view ever held), so
    // first a tour: every menu state, looking all round, up and down, from the ground and from
    // above, at the largest window size; then a sixth of the run (at most a minute) of random use.
    const long settleSeconds = std::min(60L, seconds / 6);
    auto menuChoice = [&](bool lighting) {
        viewer.chooseFromMenu(lighting ? PickLighting : PickWireframe, 20 + pick(200), 20 + pick(150));
    };
    auto lookAllRound = [&] {
        viewer.focus();
        viewer.holdKey("Left", 1200);  // more than a full turn
        viewer.holdKey("q", 400);
        viewer.holdKey("Right", 1200);
        viewer.holdKey("z", 800);
        viewer.holdKey("Left", 1200);
        viewer.holdKey("q", 400);
    };
    viewer.resize(1000, 700);
    sleepMs(300);
    for (bool lighting : {false, true, false, true}) {  // wireframe, both, lighting, neither
        menuChoice(lighting);
        lookAllRound();
    }
    viewer.focus();
    viewer.holdKey("KP_Subtract", 1500);  // up above the roofs
    lookAllRound();
    viewer.holdKey("KP_Add", 1500);
    for (auto [w, h] : {std::pair{200, 100}, std::pair{1000, 700}, std::pair{800, 600}}) {
        viewer.resize(w, h);
        sleepMs(300);
    }
    if (haveWindowManager) {
        viewer.minimise();
        sleepMs(300);
        viewer.restore();
        sleepMs(300);
    }
    // After settling, resident memory is sampled after every action. Resizes make it swing by a few
    // megabytes (the driver's back buffers come and go through malloc), but a leak lifts the floor:
    // so the lowest sample of the last third is compared with the lowest of the first third.
    std::vector<long> samples;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    };
    int actions = 0;
    while (elapsed() < seconds) {
        int action = pick(20);
        viewer.focus();
        if (action < 14) {  // hold one or two keys
            const char* a = keys[pick(13)];
            const char* b = pick(3) == 0 ? keys[pick(13)] : nullptr;
            viewer.keyDown(a);
            if (b) viewer.keyDown(b);
            sleepMs(50 + pick(450));
            if (b) viewer.keyUp(b);
            viewer.keyUp(a);
        } else if (action < 16) {  // a menu choice, by access key or by arrows
            menuChoice(pick(2) == 0);
        } else if (action < 18) {
            viewer.resize(100 + pick(900), 1 + pick(700));
            sleepMs(200);
        } else if (haveWindowManager) {
            viewer.minimise();
            sleepMs(300 + pick(700));
            viewer.restore();
            sleepMs(300);
        }
        ++actions;
        if (elapsed() >= settleSeconds) samples.push_back(residentKb(viewer.pid()));
        ASSERT_TRUE(viewer.running()) << "after " << actions << " actions (seed " << seed << ")\n"
                                      << viewer.stderrText();
        if (actions % 25 == 0) {
            EXPECT_TRUE(keepsDrawing(viewer)) << "after " << actions << " actions";
            std::printf("soak: %ld s, %d actions, resident %ld kB\n", static_cast<long>(elapsed()), actions,
                        residentKb(viewer.pid()));
            std::fflush(stdout);
        }
    }
    EXPECT_TRUE(keepsDrawing(viewer));
    ASSERT_GE(samples.size(), 6u);
    const size_t third = samples.size() / 3;
    const long firstKb = *std::min_element(samples.begin(), samples.begin() + third);
    const long lastKb = *std::min_element(samples.end() - third, samples.end());
    std::printf("soak: %d actions in %ld s, seed %u; resident after settling %ld..%ld kB, floor %ld kB first, %ld kB last\n",
                actions, seconds, seed, *std::min_element(samples.begin(), samples.end()),
                *std::max_element(samples.begin(), samples.end()), firstKb, lastKb);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in quarantine, so resident memory climbs by design there;
    // its leak checks stand in for this one.
#else
    EXPECT_LT(lastKb - firstKb, 1024) << "resident memory grew after settling";
#endif

    viewer.focus();
    viewer.holdKey("Escape");
    EXPECT_EQ(viewer.waitForExit(5000), 0) << viewer.stderrText();
}
