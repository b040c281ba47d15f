// The view the renderer builds from the camera: perspective times look-at, read back from GL.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "camera/camera.h"
#include "gl_window.h"
#include "render/gl_state.h"

using namespace orsk;

namespace {

// The aspect matches the 312 by 213 window that the tests open; a test that needs another pose or
// aspect overwrites the fields afterwards.
AppState startState() {
    AppState s;
    s.aspect = 312.0 / 213.0;
    placeCamera(s.camera);
    return s;
}

using Mat4 = std::array<double, 16>;  // column-major, as GL keeps it

// Gives a times b, so b acts on a point first. Element (row, col) sits at col * 4 + row, and the
// sums rely on m starting at zero.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 m{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) m[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
    return m;
}

Mat4 perspective(double fovyDegrees, double aspect, double zNear, double zFar) {
    // Dividing by 360 turns the full angle in degrees into half of it in radians: 60 gives tan 30°
    // and f = 1.732.
    double f = 1 / std::tan(fovyDegrees * std::numbers::pi / 360);
    Mat4 m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    // Puts minus the eye-space z into clip w, which project later divides by.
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
    // The view direction must not be parallel to up, or the cross product is zero and normalising
    // it gives NaN. u needs no normalising, since s and f are perpendicular unit vectors.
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

TEST(View, TheFirstFrameLooksAlongPlusXWithPlusZToTheRight) {
    glWindow(312, 213);
    AppState s = startState();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    applyProjection(s.aspect, &s.camera);
    Mat4 m = glMatrix(GL_PROJECTION_MATRIX);

    D3 ahead = project(m, {-100, 40, 0});
    EXPECT_NEAR(ahead[0], 0, 1e-6);
    EXPECT_NEAR(ahead[1], 0, 1e-6);
    // With the eye at (-128, 40, 0), as in the first pose below, 10 units sideways at a distance
    // of 28 give x = 1.182 * 10 / 28, about 0.42.
    EXPECT_GT(project(m, {-100, 40, 10})[0], 0.05) << "+z is to the right";
    EXPECT_GT(project(m, {-100, 50, 0})[1], 0.05) << "+y is up";
}

TEST(View, LeavesPerspectiveTimesLookAtInTheProjectionAndTheModelviewCurrent) {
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
        applyProjection(s.aspect, &s.camera);

        D3 eye{p.pos[0], p.pos[1], p.pos[2]};
        double yaw = p.rot[1], pitch = p.rot[0];
        // Pitch adds its sine to y without shortening the horizontal part, so a pitch of 0.4
        // raises the view by atan(0.389) = 0.371 radians. The horizontal part has length 1, so the
        // direction is never vertical and lookAt stays defined.
        D3 centre{eye[0] + std::cos(yaw), eye[1] + std::sin(pitch), eye[2] + std::sin(yaw)};
        Mat4 expected = multiply(perspective(60, p.aspect, 0.1, 10000), lookAt(eye, centre, {0, 1, 0}));
        Mat4 actual = glMatrix(GL_PROJECTION_MATRIX);
        // The tolerance is relative above 1 and absolute below, because the translation elements
        // grow with the eye's distance: one of 3000 may be off by 0.03.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-5 * std::max(1.0, std::abs(expected[i]))) << "element " << i;

        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        Mat4 modelview = glMatrix(GL_MODELVIEW_MATRIX);
        // Exact comparison, since the identity was loaded just before the call and must come
        // through untouched; i % 5 == 0 picks the diagonal 0, 5, 10, 15.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(modelview[i], i % 5 == 0 ? 1.0 : 0.0);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
