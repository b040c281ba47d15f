// The viewer's one state record and the plain types it is made of; every layer above reads it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/PixelFormat.h"

namespace orsk {

struct Vec3 {
    float v[3];
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

struct Color4 {
    float c[4];
    float& operator[](int i) { return c[i]; }
    float operator[](int i) const { return c[i]; }
};

// One run of consecutive vertices drawn with one base texture.
struct Batch {
    int32_t start;
    int32_t count;
    int32_t textureSlot;
    int32_t lightmapSlot;
};

struct CameraState {
    Vec3 pos;   // eye position
    Vec3 vel;   // damped rates, indexed by CameraRate
    Vec3 rot;   // angles in radians, indexed by CameraAngle; [2] stays 0
    float eyeHeight;
};

// What each entry of CameraState::vel holds: radians a frame for the two turns, units a frame
// for the speed along the view.
enum CameraRate : int { PitchRate = 0, YawRate = 1, ForwardSpeed = 2 };
// What each entry of CameraState::rot holds.
enum CameraAngle : int { Pitch = 0, Yaw = 1 };

struct TimerState {
    int32_t sampleFrames;
    int32_t frameCount;
    int64_t lastCounter;
    int64_t currentCounter;
    int64_t frequency;
    int16_t initialised;
};

constexpr int BaseTextureSlots = 256;
constexpr int LightmapTextureSlots = 9;
constexpr int KeyCodes = 256;

// Key state by virtual-key code: 1 down, 0 up.
using KeyTable = std::array<int32_t, KeyCodes>;

struct AppState {
    int32_t vertexCount = 0;
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    std::vector<Color4> colors;
    std::vector<Vec3> texCoords;   // room for 12 bytes a vertex, read as packed (u, v) pairs
    std::vector<Vec3> texCoords2;
    std::vector<int32_t> textureIds;
    std::vector<int32_t> texture2Ids;
    std::vector<Batch> batches;    // entry 0 is a sentinel
    std::array<int32_t, BaseTextureSlots> baseTextures{};
    std::array<int32_t, LightmapTextureSlots> lightmapTextures{};
    int32_t batchCount = 0;
    CameraState camera{};
    double fps = 0;
    int32_t lastTick = 0;
    int32_t frameMs = 0;
    KeyTable keys{};
    int16_t quitting = 0;
    ContextHandle renderContext = 0;
    double aspect = 0;
    PixelFormatRequest pixelFormatRequest{};
    int32_t pixelFormatIndex = 0;
    // The frame timer's own record, kept with the frame time and rate it writes above.
    TimerState timer{};
};

// Virtual-key codes the viewer reads.
enum VirtualKey : int {
    VK_ESCAPE = 27,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_ADD = 107,
    VK_SUBTRACT = 109,
};

}  // namespace orsk
