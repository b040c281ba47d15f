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

}  // namespace

void renderScene(const AppState& state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    if (state.vertexCount <= 0) return;

    for (int32_t i = 1; i <= state.batchCount; ++i) {
        const Batch& batch = state.batches[static_cast<std::size_t>(i)];
        for (int pass = 0; pass < 2; ++pass) {
            glEnable(GL_TEXTURE_2D);
            if (pass == 0) {
                glDisable(GL_BLEND);
                glBindTexture(GL_TEXTURE_2D, textureIn(state.baseTextures, batch.textureSlot));
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            } else {
                // The lightmap multiplies what pass 0 wrote: destination x source.
                glEnable(GL_BLEND);
                glBlendFunc(GL_ZERO, GL_SRC_COLOR);
                glBindTexture(GL_TEXTURE_2D, textureIn(state.lightmapTextures, batch.lightmapSlot));
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            }
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            glEnableClientState(GL_COLOR_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);

            glVertexPointer(3, GL_FLOAT, 0, state.vertices.data());
            glNormalPointer(GL_FLOAT, 0, state.normals.data());
            glColorPointer(3, GL_FLOAT, sizeof(Color4), state.colors.data());  // alpha is not read
            // The coordinate buffers have room for 12 bytes a vertex but hold packed (u, v) pairs.
            glTexCoordPointer(2, GL_FLOAT, 2 * sizeof(float),
                              pass == 0 ? state.texCoords.data() : state.texCoords2.data());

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
