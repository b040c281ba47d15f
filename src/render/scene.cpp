// The two-pass scene renderer.
#include "render/scene.h"

#include <GL/gl.h>

void renderScene(const AppState&) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
}
