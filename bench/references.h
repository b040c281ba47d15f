// Reference renderers the viewer's frame is compared with: the floor, one pass on two texture
// units, and the viewer's own two passes, both from vertex buffer objects.
#pragma once

#include <cstdint>
#include <vector>

#include "core/AppState.h"
#include "platform/Toolkit.h"

namespace orsk::bench {

// The scene's arrays copied once into vertex buffer objects.
class SceneBuffers {
public:
    explicit SceneBuffers(const AppState& state);
    ~SceneBuffers();
    SceneBuffers(const SceneBuffers&) = delete;
    SceneBuffers& operator=(const SceneBuffers&) = delete;

    // The same picture as the viewer's scene in one pass: base on unit 0 (GL_REPLACE), the
    // lightmap on unit 1 (GL_MODULATE), one draw per batch. Leaves unit 0 active, unit 1 off.
    void drawSinglePass(const AppState& state) const;
    // The viewer's two passes, state change for state change, with the arrays in buffer objects.
    void drawTwoPasses(const AppState& state) const;

private:
    unsigned vertices_ = 0, normals_ = 0, colors_ = 0, texCoords_ = 0, texCoords2_ = 0;
};

// Reference A: clear and swap.
void floorFrame(Toolkit& toolkit);

// Clear and identity modelview, as the viewer's renderer starts a frame.
void beginReferenceFrame();

// The colour buffer as RGB bytes, bottom row first.
std::vector<uint8_t> readColourBuffer(int width, int height);

struct PictureDifference {
    int maxChannel = 0;
    double meanChannel = 0;
    double overTolerance = 0;  // share of pixels with a channel further apart than the tolerance
};
PictureDifference comparePictures(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance);

// Share of pixels that are not the clear colour (26, 51, 128), so a blank picture shows.
double coveredShare(const std::vector<uint8_t>& rgb);

}  // namespace orsk::bench
