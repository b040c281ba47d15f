// The fly camera: damped motion from held keys over many frames, and the view it leaves in GL.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "gl_window.h"

using namespace orsk;

namespace {

constexpr float any = NAN;  // an expected component that the scenario does not pin down

struct Scenario {
    std::string name;
    std::vector<int> keys;
    int32_t frameMs;
    int heldFrames;
    int releasedFrames;
    Vec3 startVel, startRot;
    Vec3 pos, vel, rot;
    float eyeHeight = 40;
};

void expectNear(const Vec3& actual, const Vec3& expected, const std::string& what) {
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(expected[i])) continue;
        EXPECT_NEAR(actual[i], expected[i], 1e-4) << what << "[" << i << "]";
    }
}

AppState startState() {
    AppState s;
    s.aspect = 312.0 / 213.0;
    placeCamera(s);
    return s;
}

using Mat4 = std::array<double, 16>;  // column-major, as GL keeps it

Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 m{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) m[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
    return m;
}

Mat4 perspective(double fovyDegrees, double aspect, double zNear, double zFar) {
    double f = 1 / std::tan(fovyDegrees * std::numbers::pi / 360);
    Mat4 m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1;
    m[14] = 2 * zFar * zNear / (zNear - zFar);
    return m;
}

using D3 = std::array<double, 3>;
D3 cross(D3 a, D3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 normalised(D3 a) {
    double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}

Mat4 lookAt(D3 eye, D3 centre, D3 up) {
    D3 f = normalised({centre[0] - eye[0], centre[1] - eye[1], centre[2] - eye[2]});
    D3 s = normalised(cross(f, up));
    D3 u = cross(s, f);
    Mat4 m{};
    for (int i = 0; i < 3; ++i) {
        m[i * 4 + 0] = s[i];
        m[i * 4 + 1] = u[i];
        m[i * 4 + 2] = -f[i];
    }
    m[12] = -dot(s, eye);
    m[13] = -dot(u, eye);
    m[14] = dot(f, eye);
    m[15] = 1;
    return m;
}

Mat4 glMatrix(GLenum which) {
    GLdouble m[16];
    glGetDoublev(which, m);
    Mat4 out;
    for (int i = 0; i < 16; ++i) out[i] = m[i];
    return out;
}

// Normalised device coordinates of a world point under the matrix.
D3 project(const Mat4& m, D3 p) {
    double clip[4];
    for (int row = 0; row < 4; ++row)
        clip[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
    return {clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3]};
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
    glWindow(312, 213);
    const Vec3 zero{{0, 0, 0}};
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
        s.frameMs = sc.frameMs;
        for (int k : sc.keys) s.keys[k] = 1;
        for (int i = 0; i < sc.heldFrames; ++i) updateCamera(s);
        for (int k : sc.keys) s.keys[k] = 0;
        for (int i = 0; i < sc.releasedFrames; ++i) updateCamera(s);
        expectNear(s.camera.pos, sc.pos, "pos");
        expectNear(s.camera.vel, sc.vel, "vel");
        expectNear(s.camera.rot, sc.rot, "rot");
        EXPECT_EQ(s.camera.eyeHeight, sc.eyeHeight);
        EXPECT_EQ(s.camera.rot[2], 0);
    }
}

TEST(Camera, TheFirstFrameLooksAlongPlusXWithPlusZToTheRight) {
    glWindow(312, 213);
    AppState s = startState();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    updateCamera(s);
    Mat4 m = glMatrix(GL_PROJECTION_MATRIX);

    D3 ahead = project(m, {-100, 40, 0});
    EXPECT_NEAR(ahead[0], 0, 1e-6);
    EXPECT_NEAR(ahead[1], 0, 1e-6);
    EXPECT_GT(project(m, {-100, 40, 10})[0], 0.05) << "+z is to the right";
    EXPECT_GT(project(m, {-100, 50, 0})[1], 0.05) << "+y is up";
}

TEST(Camera, LeavesPerspectiveTimesLookAtInTheProjectionAndTheModelviewCurrent) {
    glWindow(312, 213);
    struct Pose {
        Vec3 pos, rot;
        double aspect;
    };
    for (Pose p : std::vector<Pose>{{{{-128, 40, 0}}, {{0, 0, 0}}, 312.0 / 213.0},
                                    {{{10, -5, 300}}, {{0.4f, 2.0f, 0}}, 2.0},
                                    {{{-3000, 700, -42}}, {{-1.7f, -20.5f, 0}}, 0.5}}) {
        AppState s = startState();
        s.camera.pos = p.pos;
        s.camera.rot = p.rot;
        s.aspect = p.aspect;
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        updateCamera(s);  // at rest: the pose is unchanged

        D3 eye{p.pos[0], p.pos[1], p.pos[2]};
        double yaw = p.rot[1], pitch = p.rot[0];
        D3 centre{eye[0] + std::cos(yaw), eye[1] + std::sin(pitch), eye[2] + std::sin(yaw)};
        Mat4 expected = multiply(perspective(60, p.aspect, 0.1, 10000), lookAt(eye, centre, {0, 1, 0}));
        Mat4 actual = glMatrix(GL_PROJECTION_MATRIX);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-5 * std::max(1.0, std::abs(expected[i]))) << "element " << i;

        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        Mat4 modelview = glMatrix(GL_MODELVIEW_MATRIX);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(modelview[i], i % 5 == 0 ? 1.0 : 0.0);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
