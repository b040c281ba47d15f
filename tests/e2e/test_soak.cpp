// Soak: the viewer on the bundled scene under random key holds, menu toggles, resizes, minimise and
// restore. It must keep drawing, end cleanly on Escape, and not grow in memory once it has settled.
// ORSK_SOAK_SECONDS (default 60) and ORSK_SOAK_SEED (default 1) replay a run exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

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

    // Memory is compared at one window size, after a settling period: a tour through every menu state,
    // window size class and minimise first, so that caches of the GL driver and the toolkit are filled,
    // then a sixth of the run (at most a minute) of random use.
    const long settleSeconds = std::min(60L, seconds / 6);
    auto menuChoice = [&](bool lighting) {
        viewer.click(3, 40, 40);
        sleepMs(150);
        if (lighting)
            viewer.pressKey("l");
        else {
            viewer.pressKey("Down");
            viewer.pressKey("Down");
            viewer.pressKey("Return");
        }
        sleepMs(150);
    };
    for (int round = 0; round < 2; ++round) {
        for (bool lighting : {false, true, false, true}) {
            menuChoice(lighting);
            viewer.focus();
            viewer.holdKey(keys[pick(13)], 200);
        }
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
    }
    auto measure = [&] {
        viewer.resize(800, 600);
        sleepMs(1000);
        return residentKb(viewer.pid());
    };
    long baselineKb = -1;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    };
    int actions = 0;
    while (elapsed() < seconds) {
        if (baselineKb < 0 && elapsed() >= settleSeconds) baselineKb = measure();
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
        ASSERT_TRUE(viewer.running()) << "after " << actions << " actions (seed " << seed << ")\n"
                                      << viewer.stderrText();
        if (actions % 25 == 0) {
            EXPECT_TRUE(keepsDrawing(viewer)) << "after " << actions << " actions";
            std::printf("soak: %ld s, %d actions, resident %ld kB\n", static_cast<long>(elapsed()), actions,
                        residentKb(viewer.pid()));
            std::fflush(stdout);
        }
    }
    long finalKb = measure();
    EXPECT_TRUE(keepsDrawing(viewer));
    std::printf("soak: %d actions in %ld s, seed %u, resident %ld kB after settling, %ld kB at the end\n", actions,
                seconds, seed, baselineKb, finalKb);
    EXPECT_LT(finalKb - baselineKb, 1024) << "resident memory grew after settling";

    viewer.focus();
    viewer.holdKey("Escape");
    EXPECT_EQ(viewer.waitForExit(5000), 0) << viewer.stderrText();
}
