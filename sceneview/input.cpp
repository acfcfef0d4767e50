/*
 * Turns mouse events into camera changes through shared state: button events set the flags and the
 * last position, motion turns the camera by the distance from that position, and idle calls read
 * the flags to move it.
 */
#include "input.h"

#include <GL/glut.h>

#include "camera.h"

bool leftButtonDown = false;
bool rightButtonDown = false;
int lastMouseX = 0;
int lastMouseY = 0;

namespace {
// A state that is neither GLUT_DOWN nor GLUT_UP leaves the flag as it was.
void applyButtonState(bool& flag, int state) {
    if (state == GLUT_DOWN) {
        flag = true;
    } else if (state == GLUT_UP) {
        flag = false;
    }
}
}  // namespace

void handleMouseButton(int button, int state, int x, int y) {
    // Recorded on a press too, so a drag's first step is measured from where it began.
    lastMouseX = x;
    lastMouseY = y;
    if (button == GLUT_LEFT_BUTTON) {
        applyButtonState(leftButtonDown, state);
    } else if (button == GLUT_RIGHT_BUTTON) {
        applyButtonState(rightButtonDown, state);
    }
}

bool handleMouseMotion(int x, int y) {
    if (!leftButtonDown && !rightButtonDown) {
        return false;
    }
    // Must precede the update below: going from x 100 to 90 gives dx 10, a yaw of 0.1 radian.
    const int dx = lastMouseX - x;
    const int dy = lastMouseY - y;
    lastMouseX = x;
    lastMouseY = y;
    camera.look(dx, dy);
    return true;
}

void handleIdle() {
    // With both buttons held neither branch runs, yet dragging still turns the camera.
    if (leftButtonDown && !rightButtonDown) {
        camera.moveForward();
    } else if (rightButtonDown && !leftButtonDown) {
        camera.moveBackward();
    }
}

ProjectionChoice projectionForKey(unsigned char key) {
    switch (key) {
        case 'o':
            return ProjectionChoice::ortho;
        case 'p':
            return ProjectionChoice::perspective;
        default:
            return ProjectionChoice::unchanged;
    }
}
