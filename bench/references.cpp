// Reference renderers for the frame figures, drawn from vertex buffer objects.
#define GL_GLEXT_PROTOTYPES 1
#include "references.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>

namespace orsk::bench {

namespace {

// Returns a new buffer name that the caller must delete. glBufferData copies the bytes, so later
// changes to the source do not reach the buffer. Binding 0 at the end matters because a buffer
// left bound would turn client array pointers into offsets.
unsigned upload(const void* data, size_t bytes) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return name;
}

// Slots outside the tables bind texture name 0, as the viewer's renderer does.
GLuint baseTexture(const AppState& s, int32_t slot) {
    return slot >= 0 && slot < BaseTextureSlots ? static_cast<GLuint>(s.baseTextures[slot]) : 0;
}
GLuint lightmapTexture(const AppState& s, int32_t slot) {
    return slot >= 0 && slot < LightmapTextureSlots ? static_cast<GLuint>(s.lightmapTextures[slot]) : 0;
}

// While a buffer is bound, the pointer argument of the gl*Pointer calls is a byte offset into it,
// so null means its start.
const void* offset0() { return nullptr; }

}  // namespace

SceneBuffers::SceneBuffers(const AppState& s) {
    // A negative count would become a huge size_t, so it is taken as zero and the buffers are
    // empty.
    size_t n = s.vertexCount > 0 ? static_cast<size_t>(s.vertexCount) : 0;
    // Positions and normals are three floats, 12 bytes a vertex; colours are four floats, 16
    // bytes.
    vertices_ = upload(s.vertices.data(), n * 12);
    normals_ = upload(s.normals.data(), n * 12);
    colors_ = upload(s.colors.data(), n * 16);
    // The coordinate buffers are read as packed (u, v) pairs: their first 8 bytes a vertex.
    texCoords_ = upload(s.texCoords.data(), n * 8);
    texCoords2_ = upload(s.texCoords2.data(), n * 8);
}

// The GL context that holds the buffers must still be current here.
SceneBuffers::~SceneBuffers() {
    GLuint names[] = {vertices_, normals_, colors_, texCoords_, texCoords2_};
    glDeleteBuffers(5, names);
}

// Draws each batch once, with the base texture on unit 0 and the lightmap on unit 1. Batches must
// refer to the vertices that were uploaded, as the state passed in supplies only the ranges and
// textures.
void SceneBuffers::drawSinglePass(const AppState& s) const {
    if (s.vertexCount <= 0) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    glVertexPointer(3, GL_FLOAT, 0, offset0());

    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, texCoords_);
    glTexCoordPointer(2, GL_FLOAT, 8, offset0());
    glClientActiveTexture(GL_TEXTURE1);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, texCoords2_);
    glTexCoordPointer(2, GL_FLOAT, 8, offset0());
    // Each gl*Pointer call has recorded the buffer bound at that moment, so unbinding here does
    // not detach the arrays.
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    // REPLACE passes the base texel on and ignores the vertex colour; unit 1 then multiplies it by
    // the lightmap, so 0.8 and 0.5 give 0.4.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_BLEND);

    // The viewer's vertex colour is white, so MODULATE on unit 1 gives base x lightmap exactly.
    glColor4f(1, 1, 1, 1);
    // Batches are numbered from 1 to batchCount, so element 0 is not drawn and the array needs
    // batchCount + 1 elements.
    for (int32_t i = 1; i <= s.batchCount; ++i) {
        const Batch& b = s.batches[static_cast<size_t>(i)];
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, baseTexture(s, b.textureSlot));
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, lightmapTexture(s, b.lightmapSlot));
        glDrawArrays(GL_TRIANGLES, b.start, b.count);
    }

    // Unit 1 is still active here, so this turns off its texturing. Unit 0 follows and stays the
    // active unit for whatever is drawn next.
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_2D);
    glClientActiveTexture(GL_TEXTURE1);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Gets the same product in the framebuffer: each batch is drawn with its base texture, then again
// with its lightmap blended over it. Both passes use the same vertices and so the same depths, and
// a depth test that refuses equal depth would drop the second.
void SceneBuffers::drawTwoPasses(const AppState& s) const {
    if (s.vertexCount <= 0) return;
    for (int32_t i = 1; i <= s.batchCount; ++i) {
        const Batch& b = s.batches[static_cast<size_t>(i)];
        for (int pass = 0; pass < 2; ++pass) {
            glEnable(GL_TEXTURE_2D);
            if (pass == 0) {
                glDisable(GL_BLEND);
                glBindTexture(GL_TEXTURE_2D, baseTexture(s, b.textureSlot));
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            } else {
                glEnable(GL_BLEND);
                // The result is the stored colour times the incoming one: a base of 0.8 under a
                // lightmap of 0.5 becomes 0.4.
                glBlendFunc(GL_ZERO, GL_SRC_COLOR);
                glBindTexture(GL_TEXTURE_2D, lightmapTexture(s, b.lightmapSlot));
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            }
            // The arrays are enabled, bound and disabled again in each pass, so the cost of these
            // state changes is part of the frame.
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            glEnableClientState(GL_COLOR_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glBindBuffer(GL_ARRAY_BUFFER, vertices_);
            glVertexPointer(3, GL_FLOAT, 0, offset0());
            glBindBuffer(GL_ARRAY_BUFFER, normals_);
            glNormalPointer(GL_FLOAT, 0, offset0());
            glBindBuffer(GL_ARRAY_BUFFER, colors_);
            // Reads three of the four floats; the stride of 16 steps over the fourth.
            glColorPointer(3, GL_FLOAT, 16, offset0());
            glBindBuffer(GL_ARRAY_BUFFER, pass == 0 ? texCoords_ : texCoords2_);
            glTexCoordPointer(2, GL_FLOAT, 8, offset0());
            glDrawArrays(GL_TRIANGLES, b.start, b.count);
            glDisableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_NORMAL_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisable(GL_TEXTURE_2D);
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_BLEND);
}

// Clears and swaps without drawing, which gives the least a frame can cost on this window.
void floorFrame(Toolkit& toolkit) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    toolkit.swapBuffers();
}

// Resets the current matrix, so that a camera transform applied afterwards does not pile up on the
// last frame's. The caller draws and swaps.
void beginReferenceFrame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
}

std::vector<uint8_t> readColourBuffer(int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // The back buffer's contents are undefined after a swap, so the picture must be read before
    // it.
    glReadBuffer(GL_BACK);
    // The default alignment of 4 pads rows: at a width of 801 a row of 2403 bytes would take 2404,
    // and the read would run past the end of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

// Compares the pixels both pictures have, position by position, so pictures of different widths
// give no meaningful result. If either is empty the default result is returned.
PictureDifference comparePictures(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    PictureDifference d;
    size_t pixels = std::min(a.size(), b.size()) / 3;
    if (pixels == 0) return d;
    double sum = 0;
    size_t over = 0;
    for (size_t p = 0; p < pixels; ++p) {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c) {
            int diff = std::abs(int(a[p * 3 + c]) - int(b[p * 3 + c]));
            sum += diff;
            worst = std::max(worst, diff);
        }
        d.maxChannel = std::max(d.maxChannel, worst);
        // A pixel counts once, by its worst channel: differences of 1, 5 and 0 at a tolerance of 4
        // make one pixel over, and add 6 to the sum, a mean of 2 a channel.
        if (worst > tolerance) ++over;
    }
    d.meanChannel = sum / static_cast<double>(pixels * 3);
    d.overTolerance = static_cast<double>(over) / static_cast<double>(pixels);
    return d;
}

double coveredShare(const std::vector<uint8_t>& rgb) {
    size_t pixels = rgb.size() / 3, covered = 0;
    for (size_t p = 0; p < pixels; ++p) {
        // 26, 51 and 128 are the bytes of the clear colour 0x1a3380. A channel may be off by 2
        // before the pixel counts as covered, which allows for rounding.
        int dr = std::abs(rgb[p * 3] - 26), dg = std::abs(rgb[p * 3 + 1] - 51), db = std::abs(rgb[p * 3 + 2] - 128);
        if (std::max({dr, dg, db}) > 2) ++covered;
    }
    // An empty picture gives 0 instead of a division by zero.
    return pixels ? static_cast<double>(covered) / static_cast<double>(pixels) : 0;
}

}  // namespace orsk::bench
