// The two-pass scene renderer.
#include "render/scene.h"

#include <GL/gl.h>

#include <array>
#include <cstddef>

namespace orsk {

namespace {

// A slot outside its table draws like an unloaded one: with texture name 0.
template <std::size_t N>
GLuint textureIn(const std::array<int32_t, N>& table, int32_t slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= N) return 0;
    return static_cast<GLuint>(table[static_cast<std::size_t>(slot)]);
}

// What differs between a batch's two passes.
struct Pass {
    bool multiply;  // blend destination x source over what the first pass wrote
    GLint textureEnvMode;
    GLuint (*texture)(const AppState&, const Batch&);
    const Vec3* (*texCoords)(const AppState&);
};

constexpr Pass Passes[2] = {
    // Base texture, replacing whatever the vertex colour says.
    {false, GL_REPLACE, [](const AppState& s, const Batch& b) { return textureIn(s.baseTextures, b.textureSlot); },
     [](const AppState& s) { return s.texCoords.data(); }},
    // Lightmap, multiplied over it.
    {true, GL_MODULATE, [](const AppState& s, const Batch& b) { return textureIn(s.lightmapTextures, b.lightmapSlot); },
     [](const AppState& s) { return s.texCoords2.data(); }},
};

}  // namespace

void renderScene(const AppState& state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    if (state.vertexCount <= 0) return;

    for (int32_t i = 1; i <= state.batchCount; ++i) {
        const Batch& batch = state.batches[static_cast<std::size_t>(i)];
        for (const Pass& pass : Passes) {
            glEnable(GL_TEXTURE_2D);
            if (pass.multiply) {
                glEnable(GL_BLEND);
                glBlendFunc(GL_ZERO, GL_SRC_COLOR);
            } else {
                glDisable(GL_BLEND);
            }
            glBindTexture(GL_TEXTURE_2D, pass.texture(state, batch));
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, pass.textureEnvMode);

            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            glEnableClientState(GL_COLOR_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);

            glVertexPointer(3, GL_FLOAT, 0, state.vertices.data());
            glNormalPointer(GL_FLOAT, 0, state.normals.data());
            glColorPointer(3, GL_FLOAT, sizeof(Color4), state.colors.data());  // alpha is not read
            // The coordinate buffers have room for 12 bytes a vertex but hold packed (u, v) pairs.
            glTexCoordPointer(2, GL_FLOAT, 2 * sizeof(float), pass.texCoords(state));

            glDrawArrays(GL_TRIANGLES, batch.start, batch.count);

            glDisableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_NORMAL_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisable(GL_TEXTURE_2D);
        }
    }
    glDisable(GL_BLEND);
}

}  // namespace orsk
