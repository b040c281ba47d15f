// The fly camera: keys to damped rates, rates to motion.
#include "camera/camera.h"

#include <cmath>

namespace orsk {

void placeCamera(CameraState& camera) {
    camera.eyeHeight = 40;
    camera.pos = {{-128.0f, static_cast<float>(0.0 + camera.eyeHeight), 0.0f}};
    camera.vel = {{0, 0, 0}};
    camera.rot = {{0, 0, 0}};
}

namespace {

// The key, or its second key when it has one, is down.
bool held(const KeyTable& keys, int key, int alternative = -1) {
    return keys[key] != 0 || (alternative >= 0 && keys[alternative] != 0);
}

// Every sum and product is taken in double and stored back into the float field.
void set(float& field, double value) { field = static_cast<float>(value); }

}  // namespace

void updateCamera(CameraState& camera, const KeyTable& keys, int32_t frameFactor) {
    const double factor = frameFactor;
    float& speed = camera.vel[ForwardSpeed];
    float& yawRate = camera.vel[YawRate];
    float& pitchRate = camera.vel[PitchRate];
    const Vec3 old = camera.pos;
    Vec3 next = old;

    // Forward speed, damped; limited to +-50 units a frame.
    if (held(keys, VK_UP, 'W')) {
        set(speed, speed + 50.0 * factor / 10.0);
        if (speed > 50) speed = 50;
    }
    if (held(keys, VK_DOWN, 'S')) {
        set(speed, speed - 50.0 * factor / 10.0);
        if (speed < -50) speed = -50;
    }
    set(speed, speed * 0.55);
    // Horizontal travel along the previous frame's yaw.
    set(next[0], old[0] + std::cos(static_cast<double>(camera.rot[Yaw])) * speed);
    set(next[2], old[2] + std::sin(static_cast<double>(camera.rot[Yaw])) * speed);

    // Yaw rate, damped; it is the rate that is limited, never the angle.
    if (held(keys, VK_LEFT, 'A')) {
        set(yawRate, yawRate - factor / 20.0);
        if (yawRate < -20) yawRate = -20;
    }
    if (held(keys, VK_RIGHT, 'D')) {
        set(yawRate, yawRate + factor / 20.0);
        if (yawRate > 20) yawRate = 20;
    }
    set(yawRate, yawRate * 0.5);
    set(camera.rot[Yaw], static_cast<double>(camera.rot[Yaw]) + yawRate);

    // Pitch: the angle is limited, only in frames with Q or Z held, before the rate is added.
    if (held(keys, 'Q')) {
        set(pitchRate, pitchRate + 0.75 * factor / 12.0);
        if (camera.rot[Pitch] > 1.5) camera.rot[Pitch] = 1.5f;
    }
    if (held(keys, 'Z')) {
        set(pitchRate, pitchRate - 0.75 * factor / 12.0);
        if (camera.rot[Pitch] < -1.5) camera.rot[Pitch] = -1.5f;
    }
    set(pitchRate, pitchRate * 0.5);
    set(camera.rot[Pitch], static_cast<double>(camera.rot[Pitch]) + pitchRate);

    // Height, undamped and unlimited; with both keys held the second wins.
    if (held(keys, VK_SUBTRACT)) set(next[1], old[1] + factor * 1.5);
    if (held(keys, VK_ADD)) set(next[1], old[1] - factor * 1.5);

    // Stored and never read afterwards.
    camera.eyeHeight = held(keys, 'X') ? 20.0f : 40.0f;

    camera.pos = next;
}

}  // namespace orsk
