// The pixel format asked of the platform and the handle of a rendering context.
#pragma once

#include <cstdint>

namespace orsk {

// Every field not listed by the asker stays 0.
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

}  // namespace orsk
