// The viewer's one state record and the plain types it is made of.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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
    Vec3 vel;   // [0] pitch rate, [1] yaw rate (radians per frame), [2] forward speed (units per frame)
    Vec3 rot;   // [0] pitch, [1] yaw (radians); [2] stays 0
    float eyeHeight;
};

struct TimerState {
    int32_t sampleFrames;
    int32_t frameCount;
    int64_t lastCounter;
    int64_t currentCounter;
    int64_t frequency;
    int16_t initialised;
};

// The pixel format asked of the platform; every field not listed stays 0.
struct PixelFormatRequest {
    uint16_t nSize;
    uint16_t nVersion;
    uint32_t dwFlags;
    uint8_t iPixelType;
    uint8_t cColorBits;
    uint8_t cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift;
    uint8_t cAlphaBits, cAlphaShift;
    uint8_t cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits;
    uint8_t cDepthBits;
    uint8_t cStencilBits;
    uint8_t cAuxBuffers;
    uint8_t iLayerType;
    uint8_t bReserved;
    uint32_t dwLayerMask;
    uint32_t dwVisibleMask;
    uint32_t dwDamageMask;
};

constexpr uint32_t PFD_DOUBLEBUFFER = 1;
constexpr uint32_t PFD_DRAW_TO_WINDOW = 4;
constexpr uint32_t PFD_SUPPORT_OPENGL = 32;
constexpr uint8_t PFD_TYPE_RGBA = 0;
constexpr uint8_t PFD_MAIN_PLANE = 0;

using ContextHandle = std::uintptr_t;

constexpr int BaseTextureSlots = 256;
constexpr int LightmapTextureSlots = 9;
constexpr int KeyCodes = 256;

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
    std::array<int32_t, KeyCodes> keys{};
    int16_t quitting = 0;
    ContextHandle renderContext = 0;
    double aspect = 0;
    PixelFormatRequest pixelFormatRequest{};
    int32_t pixelFormatIndex = 0;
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
