// The frame-rate overlay: the last measured rate as bitmap text near the lower right corner.
#include "render/overlay.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>

namespace orsk {

std::string decimalSeparator() {
    const char* point = std::localeconv()->decimal_point;
    // The bitmap font draws one 8-bit code per character; a separator that needs several bytes
    // in the locale's encoding would come out as unrelated glyphs.
    if (point == nullptr || std::strlen(point) != 1) return ".";
    return point;
}

std::string fpsText(double rate, const std::string& separator) {
    if (std::isnan(rate)) return "fps nan";
    if (std::isinf(rate)) return rate > 0 ? "fps inf" : "fps -inf";
    // to_chars ignores the locale, so the separator and the absence of grouping are ours alone.
    char digits[400];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, rate, std::chars_format::fixed, 1);
    if (error != std::errc()) return "fps ?";
    std::string number(digits, end);
    // A rate that rounds to nothing is 0.0, not -0.0.
    if (number == "-0.0") number = "0.0";
    number.replace(number.size() - 2, 1, separator);
    return "fps " + number;
}

std::string fpsText(double rate) { return fpsText(rate, decimalSeparator()); }

// The GL state the overlay changes, and how it leaves it:
//   modelview and projection matrices  pushed, replaced, popped (both as they were)
//   matrix mode                        modelview on return, as the frame has it
//   depth test                         off for the text, on again (the frame keeps it on)
//   current colour                     left white
//   raster position                    left after the text
// Texturing, blending, lighting and polygon mode stay as the frame left them: the renderer has
// turned texturing and blending off, and the menu's lighting tints the text.
void drawFps(const double& rate) {
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // x from 0 at the left edge to 1 at the right, y from 0 at the top to 1 at the bottom.
    glOrtho(0, 1, 1, 0, -1, 1);
    glDisable(GL_DEPTH_TEST);

    glColor3f(1, 1, 1);
    glRasterPos2f(1, 1);  // the lower right corner
    // An empty bitmap only moves the raster position: 50 pixels left, 10 up.
    const GLubyte nothing = 0;
    glBitmap(0, 0, 0, 0, -50, 10, &nothing);
    // Without glutInit (the fake toolkit of the tests has none) freeglut would end the process.
    if (glutGet(GLUT_INIT_STATE) != 0) {
        for (char ch : fpsText(rate)) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_10, static_cast<unsigned char>(ch));
    }

    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

}  // namespace orsk
