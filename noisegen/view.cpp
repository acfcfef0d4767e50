#include "view.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "generator.h"
#include "noise.h"

void setupNoiseView() {
    glClearColor(0.25f, 0.25f, 0.25f, 0.0f);
    glMatrixMode(GL_PROJECTION);
    gluOrtho2D(0, imageWidth, imageHeight, 0);
    glMatrixMode(GL_MODELVIEW);
    // The first noise2D call of the image builds the tables once more, from the random
    // state this build has left: that second set is the one every image uses.
    buildNoiseTables();
    generateNoiseImage();
}

void drawNoiseImage() {
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_POINTS);
    for (uint32_t x = 0; x < imageWidth; ++x) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            float r = 0.0f;
            float g = 0.0f;
            float b = 0.0f;
            noiseImage.getPixel(x, y, r, g, b);
            glColor3f(r, g, b);
            // At the integer corner a point falls between two pixel rows, and Mesa picks
            // the one above, which shifts the whole image up by a row.
            glVertex2f(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        }
    }
    glEnd();
}
