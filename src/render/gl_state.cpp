// The GL state outside the frame's passes and overlay.
#include "render/gl_state.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

namespace orsk {

void setFixedGlState() {
    glClearColor(0.1f, 0.2f, 0.5f, 0.0f);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    // The lightmap pass redraws the same triangles at equal depth; GL_LESS would reject its
    // fragments.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    // glFrontFace is not set here, and GL's default takes counter-clockwise as front, so clockwise
    // triangles count as back faces and are kept.
    glCullFace(GL_FRONT);
    setTextureUploadState();
}

void setTextureUploadState() {
    glPixelTransferf(GL_RED_SCALE, 1.0f);
    glPixelTransferf(GL_GREEN_SCALE, 1.0f);
    glPixelTransferf(GL_BLUE_SCALE, 1.0f);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

void setLighting(bool on) {
    if (on)
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
}

void setWireframe(bool on) { glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL); }

void setViewport(int width, int height) { glViewport(0, 0, width, height); }

void applyProjection(double aspect, const CameraState* camera) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, aspect, 0.1, 10000);
    if (camera) {
        const Vec3& eye = camera->pos;
        const double yaw = camera->rot[Yaw], pitch = camera->rot[Pitch];
        // Angles are in radians: yaw 0 with pitch 0 looks along +x, yaw pi/2 along +z. The
        // horizontal offset has length 1 at every pitch, so the view direction never lines up with
        // the up vector.
        gluLookAt(eye[0], eye[1], eye[2], eye[0] + std::cos(yaw), eye[1] + std::sin(pitch), eye[2] + std::sin(yaw), 0,
                  1, 0);
    }
    glMatrixMode(GL_MODELVIEW);
    if (!camera) glLoadIdentity();
}

}  // namespace orsk
