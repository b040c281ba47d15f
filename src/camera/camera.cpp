// The fly camera: keys to damped rates, rates to motion, and the frame's view in the projection.
#include "camera/camera.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

#include "camera/timer.h"

namespace orsk {

void placeCamera(AppState& state) {
    CameraState& c = state.camera;
    c.eyeHeight = 40;
    c.pos = {{-128.0f, static_cast<float>(0.0 + c.eyeHeight), 0.0f}};
    c.vel = {{0, 0, 0}};
    c.rot = {{0, 0, 0}};
}

namespace {

bool held(const AppState& s, int a, int b = -1) { return s.keys[a] != 0 || (b >= 0 && s.keys[b] != 0); }

// Every sum and product is taken in double and stored back into the float field.
void set(float& field, double value) { field = static_cast<float>(value); }

}  // namespace

void updateCamera(AppState& s) {
    CameraState& c = s.camera;
    Vec3 old = c.pos;
    Vec3 next = old;

    // Forward speed, damped; limited to +-50 units a frame.
    if (held(s, VK_UP, 'W')) {
        set(c.vel[2], c.vel[2] + 50.0 * frameFactor(s) / 10.0);
        if (c.vel[2] > 50) c.vel[2] = 50;
    }
    if (held(s, VK_DOWN, 'S')) {
        set(c.vel[2], c.vel[2] - 50.0 * frameFactor(s) / 10.0);
        if (c.vel[2] < -50) c.vel[2] = -50;
    }
    set(c.vel[2], c.vel[2] * 0.55);
    // Horizontal travel along the previous frame's yaw.
    set(next[0], old[0] + std::cos(static_cast<double>(c.rot[1])) * c.vel[2]);
    set(next[2], old[2] + std::sin(static_cast<double>(c.rot[1])) * c.vel[2]);

    // Yaw rate, damped; it is the rate that is limited, never the angle.
    if (held(s, VK_LEFT, 'A')) {
        set(c.vel[1], c.vel[1] - frameFactor(s) / 20.0);
        if (c.vel[1] < -20) c.vel[1] = -20;
    }
    if (held(s, VK_RIGHT, 'D')) {
        set(c.vel[1], c.vel[1] + frameFactor(s) / 20.0);
        if (c.vel[1] > 20) c.vel[1] = 20;
    }
    set(c.vel[1], c.vel[1] * 0.5);
    set(c.rot[1], static_cast<double>(c.rot[1]) + c.vel[1]);

    // Pitch: the angle is limited, only in frames with Q or Z held, before the rate is added.
    if (held(s, 'Q')) {
        set(c.vel[0], c.vel[0] + 0.75 * frameFactor(s) / 12.0);
        if (c.rot[0] > 1.5) c.rot[0] = 1.5f;
    }
    if (held(s, 'Z')) {
        set(c.vel[0], c.vel[0] - 0.75 * frameFactor(s) / 12.0);
        if (c.rot[0] < -1.5) c.rot[0] = -1.5f;
    }
    set(c.vel[0], c.vel[0] * 0.5);
    set(c.rot[0], static_cast<double>(c.rot[0]) + c.vel[0]);

    // Height, undamped and unlimited; with both keys held the second wins.
    if (held(s, VK_SUBTRACT)) set(next[1], old[1] + frameFactor(s) * 1.5);
    if (held(s, VK_ADD)) set(next[1], old[1] - frameFactor(s) * 1.5);

    // Stored and never read afterwards.
    c.eyeHeight = held(s, 'X') ? 20.0f : 40.0f;

    c.pos = next;

    // The whole view lives in the projection; the scene's modelview stays identity.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, s.aspect, 0.1, 10000);
    double yaw = c.rot[1], pitch = c.rot[0];
    gluLookAt(c.pos[0], c.pos[1], c.pos[2], c.pos[0] + std::cos(yaw), c.pos[1] + std::sin(pitch),
              c.pos[2] + std::sin(yaw), 0, 1, 0);
    glMatrixMode(GL_MODELVIEW);
}

}  // namespace orsk
