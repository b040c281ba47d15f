// The fly camera: damped motion from held keys over many frames, without GL.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/timer.h"

using namespace orsk;

namespace {

constexpr float any = NAN;  // an expected component that the scenario does not pin down

// One run from the start placement: the keys are down for heldFrames updates, then up for
// releasedFrames, and the final state is compared.
struct Scenario {
    std::string name;
    std::vector<int> keys;
    int32_t frameMs;
    int heldFrames;
    int releasedFrames;
    // The components of a velocity are pitch rate, yaw rate and forward speed, not a direction in
    // space. A rotation holds pitch and yaw, and its third component stays 0.
    Vec3 startVel, startRot;
    Vec3 pos, vel, rot;
    float eyeHeight = 40;
};

void expectNear(const Vec3& actual, const Vec3& expected, const std::string& what) {
    for (int i = 0; i < 3; ++i) {
        // A comparison with NaN always fails, so components left open have to be skipped. A NaN in
        // the actual value still fails against a real expected number.
        if (std::isnan(expected[i])) continue;
        // The tolerance covers expected values written with few digits, such as 12.2222 for 5.5 /
        // 0.45.
        EXPECT_NEAR(actual[i], expected[i], 1e-4) << what << "[" << i << "]";
    }
}

AppState startState() {
    AppState s;
    s.aspect = 312.0 / 213.0;
    placeCamera(s.camera);
    return s;
}

}  // namespace

TEST(Camera, StartsAtItsPlacementAtRest) {
    AppState s = startState();
    expectNear(s.camera.pos, {{-128, 40, 0}}, "pos");
    expectNear(s.camera.vel, {{0, 0, 0}}, "vel");
    expectNear(s.camera.rot, {{0, 0, 0}}, "rot");
    EXPECT_EQ(s.camera.eyeHeight, 40);
}

TEST(Camera, HeldKeysGiveDampedFrameScaledMotion) {
    // With a factor of 2, a held Up key adds 10 to the speed, damping multiplies it by 0.55, and
    // the eye then moves by the result: 5.5 in the first frame, so x goes from -128 to -122.5. The
    // speed settles where v = (v + 10) x 0.55, at about 12.2222. Turning rates are halved each
    // frame, so a yaw gain of 0.1 gives 0.05 at first and settles at 0.1. Pitch is limited to 1.5
    // before its settled rate of 0.125 is added, which gives 1.625.
    const Vec3 zero{{0, 0, 0}};
    // A quarter turn of yaw: forward travel, along x at yaw 0, then goes along z.
    const float quarter = static_cast<float>(std::numbers::pi / 2);
    // frameMs 16 gives a frame factor of 2, 4 gives 0.
    const std::vector<Scenario> scenarios = {
        {"Up: speed settles at 5.5 / 0.45", {38}, 16, 200, 0, zero, zero, {{any, 40, 0}}, {{0, 0, 12.2222f}}, zero},
        {"W as Up", {87}, 16, 200, 0, zero, zero, {{any, 40, 0}}, {{0, 0, 12.2222f}}, zero},
        {"Down: backwards", {40}, 16, 200, 0, zero, zero, {{any, 40, 0}}, {{0, 0, -12.2222f}}, zero},
        {"S as Down", {83}, 16, 200, 0, zero, zero, {{any, 40, 0}}, {{0, 0, -12.2222f}}, zero},
        {"Right: yaw rate settles at 0.1", {39}, 16, 200, 0, zero, zero, {{-128, 40, 0}}, {{0, 0.1f, 0}}, {{0, any, 0}}},
        {"D as Right", {68}, 16, 200, 0, zero, zero, {{-128, 40, 0}}, {{0, 0.1f, 0}}, {{0, any, 0}}},
        {"Left", {37}, 16, 200, 0, zero, zero, {{-128, 40, 0}}, {{0, -0.1f, 0}}, {{0, any, 0}}},
        {"A as Left", {65}, 16, 200, 0, zero, zero, {{-128, 40, 0}}, {{0, -0.1f, 0}}, {{0, any, 0}}},
        {"Q: pitch settles at 1.625", {81}, 16, 200, 0, zero, zero, {{-128, 40, 0}}, {{0.125f, 0, 0}}, {{1.625f, 0, 0}}},
        {"Q released: pitch drifts on to 1.75", {81}, 16, 200, 100, zero, zero, {{-128, 40, 0}}, zero, {{1.75f, 0, 0}}},
        {"Z: pitch settles at -1.625", {90}, 16, 200, 0, zero, zero, {{-128, 40, 0}}, {{-0.125f, 0, 0}}, {{-1.625f, 0, 0}}},
        {"Z released: pitch drifts on to -1.75", {90}, 16, 200, 100, zero, zero, {{-128, 40, 0}}, zero, {{-1.75f, 0, 0}}},
        {"Frame factor 0: damping only", {38, 39, 81, 109}, 4, 1, 0, {{1, 1, 10}}, zero, {{-122.5f, 40, 0}},
         {{0.5f, 0.5f, 5.5f}}, {{0.5f, 0.5f, 0}}},
        {"Up and Down together: the speed only decays", {38, 40}, 16, 1, 0, {{0, 0, 10}}, zero, {{-122.5f, 40, 0}},
         {{0, 0, 5.5f}}, zero},
        {"Keypad minus: up by 1.5 f a frame, undamped", {109}, 16, 10, 5, zero, zero, {{-128, 70, 0}}, zero, zero},
        {"Keypad plus: down", {107}, 16, 10, 5, zero, zero, {{-128, 10, 0}}, zero, zero},
        {"Both keypad keys: the eye moves down", {109, 107}, 16, 10, 0, zero, zero, {{-128, 10, 0}}, zero, zero},
        {"A long frame: the speed is limited to 50 before damping", {38}, 1000, 1, 0, zero, zero,
         {{-100.5f, 40, 0}}, {{0, 0, 27.5f}}, zero},
        {"A long frame backwards", {40}, 1000, 1, 0, zero, zero, {{-155.5f, 40, 0}}, {{0, 0, -27.5f}}, zero},
        {"Very long frames: the yaw rate is limited to 20, the angle never", {39}, 10000, 5, 0, zero, zero,
         {{-128, 40, 0}}, {{0, 10, 0}}, {{0, 50, 0}}},
        {"A very long frame leftwards", {37}, 10000, 1, 0, zero, zero, {{-128, 40, 0}}, {{0, -10, 0}}, {{0, -10, 0}}},
        {"No key: the pitch angle is not limited", {}, 16, 1, 0, zero, {{3, 0, 0}}, {{-128, 40, 0}}, zero,
         {{3, 0, 0}}},
        {"Q: limited to 1.5 before the rate is added", {81}, 16, 1, 0, zero, {{3, 0, 0}}, {{-128, 40, 0}},
         {{0.0625f, 0, 0}}, {{1.5625f, 0, 0}}},
        {"Z: limited to -1.5", {90}, 16, 1, 0, zero, {{-3, 0, 0}}, {{-128, 40, 0}}, {{-0.0625f, 0, 0}},
         {{-1.5625f, 0, 0}}},
        {"Z does not apply the upper limit", {90}, 16, 1, 0, zero, {{3, 0, 0}}, {{-128, 40, 0}}, {{-0.0625f, 0, 0}},
         {{2.9375f, 0, 0}}},
        {"The first frame travels along the previous yaw", {38, 39}, 16, 1, 0, zero, zero, {{-122.5f, 40, 0}},
         {{0, 0.05f, 5.5f}}, {{0, 0.05f, 0}}},
        {"Travel is horizontal along the yaw whatever the pitch", {38}, 16, 1, 0, zero, {{1, quarter, 0}},
         {{-128, 40, 5.5f}}, {{0, 0, 5.5f}}, {{1, quarter, 0}}},
        {"X: eye height 20 while held, the eye stays", {88}, 16, 3, 0, zero, zero, {{-128, 40, 0}}, zero, zero, 20},
        {"X released: 40 again", {88}, 16, 3, 1, zero, zero, {{-128, 40, 0}}, zero, zero, 40},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        AppState s = startState();
        s.camera.vel = sc.startVel;
        s.camera.rot = sc.startRot;
        // Set directly, without the timer, so the frame factor is the same in all updates of a
        // scenario.
        s.frameMs = sc.frameMs;
        for (int k : sc.keys) s.keys[k] = 1;
        for (int i = 0; i < sc.heldFrames; ++i) updateCamera(s.camera, s.keys, frameFactor(s));
        for (int k : sc.keys) s.keys[k] = 0;
        // With the keys up only damping acts. A pitch rate of 0.125 still adds 0.0625 + 0.03125 +
        // ..., in total 0.125, which takes 1.625 on to 1.75.
        for (int i = 0; i < sc.releasedFrames; ++i) updateCamera(s.camera, s.keys, frameFactor(s));
        expectNear(s.camera.pos, sc.pos, "pos");
        expectNear(s.camera.vel, sc.vel, "vel");
        expectNear(s.camera.rot, sc.rot, "rot");
        EXPECT_EQ(s.camera.eyeHeight, sc.eyeHeight);
        // Checked exactly, unlike the comparison above with its tolerance: no key may bring in
        // even a trace of roll.
        EXPECT_EQ(s.camera.rot[2], 0);
    }
}
