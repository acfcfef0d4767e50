// sceneview: five boxes on a grass square, seen through a free-look camera.
#include <GL/glut.h>

#include "console.h"
#include "input.h"
#include "viewer.h"

namespace {

// No redisplay is posted for a new projection; it shows in the next frame, which idle keeps
// requesting.
void keyboard(unsigned char key, int /*x*/, int /*y*/) {
    switch (projectionForKey(key)) {
        case ProjectionChoice::ortho:
            setOrthoProjection();
            break;
        case ProjectionChoice::perspective:
            setPerspectiveProjection();
            break;
        case ProjectionChoice::unchanged:
            break;
    }
}

void mouse(int button, int state, int x, int y) {
    handleMouseButton(button, state, x, y);
    glutPostRedisplay();
}

void motion(int x, int y) {
    if (handleMouseMotion(x, y)) {
        glutPostRedisplay();
    }
}

void idle() {
    handleIdle();
    glutPostRedisplay();
}

}  // namespace

int main(int argc, char** argv) {
    prepareConsole();
    glutInit(&argc, argv);
    // init enables the depth test and display swaps buffers, so the window needs both a depth and
    // a back buffer.
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutInitWindowPosition(50, 100);
    glutInitWindowSize(windowWidth, windowHeight);
    glutCreateWindow("Animation and Textures");
    // Needs the window's GL context, so it follows glutCreateWindow; its projection set-up also
    // replaces the title given there.
    init();
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutIdleFunc(idle);
    glutMainLoop();
    return 0;
}
