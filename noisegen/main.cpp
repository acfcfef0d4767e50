// noisegen: shows fractal gradient noise in a window, changes it from the keyboard and saves
// it as Noise.bmp in the working directory.
#include <GL/glut.h>

#include "console.h"
#include "generator.h"
#include "heap.h"
#include "view.h"
#ifdef __EMSCRIPTEN__
#include "key_path.h"
#endif

static void displayNoiseImage() {
    drawNoiseImage();
    glutSwapBuffers();
}

static void handleNoiseKey(unsigned char key, int /*x*/, int /*y*/) {
    handleNoiseKey(key);
#ifdef __EMSCRIPTEN__
    // The page's address names the picture by the keys that made it.
    noteAddressKey(key);
#endif
    glutPostRedisplay();
}

int main(int argc, char** argv) {
    prepareConsole();
    keepHeapBetweenFrames();
    if (!checkNoiseImage(noiseImage)) {
        return 1;
    }
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowPosition(50, 100);
    glutInitWindowSize(imageWidth, imageHeight);
    glutCreateWindow("Perlin Noise Generator");
    setupNoiseView();
    glutDisplayFunc(displayNoiseImage);
    glutKeyboardFunc(handleNoiseKey);
    glutMainLoop();
    return 0;
}
