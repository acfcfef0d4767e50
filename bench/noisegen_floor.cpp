// The floor under noisegen's key-to-screen time: a window of noisegen's size that, on every
// key, redraws a picture as noisegen draws it (drawNoiseImage: the same 65,536 immediate-mode
// points) but computes nothing. Its picture is noisegen's start picture, made once before the
// main loop, and its heap is kept between frames as noisegen keeps it. The latency benchmark
// times noisegen against it.
#include <GL/glut.h>

#include "console.h"
#include "generator.h"
#include "heap.h"
#include "view.h"

namespace {

void displayPicture() {
    drawNoiseImage();
    glutSwapBuffers();
}

void redrawOnKey(unsigned char /*key*/, int /*x*/, int /*y*/) {
    glutPostRedisplay();
}

}  // namespace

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
    glutCreateWindow("Noise Drawing Floor");
    setupNoiseView();
    glutDisplayFunc(displayPicture);
    glutKeyboardFunc(redrawOnKey);
    glutMainLoop();
    return 0;
}
