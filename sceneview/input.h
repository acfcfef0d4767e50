// The viewer's mouse and keyboard state and the decisions taken on each event. The GLUT
// callbacks hand their arguments here and post the redisplays; nothing here calls GLUT or GL,
// so every decision can be checked without a window.
#pragma once

extern bool leftButtonDown;
extern bool rightButtonDown;
// Pointer position at the last button event or look step, in GLUT window coordinates
// (origin at the top left, y growing downwards).
extern int lastMouseX;
extern int lastMouseY;

// button and state take GLUT's values (GLUT_LEFT_BUTTON, GLUT_DOWN, ...). Every event
// records the position; only the left and right buttons change a flag. A redisplay is due
// after every event.
void handleMouseButton(int button, int state, int x, int y);

// Pointer motion with a button held: turns the camera by the movement since the last
// position. With neither the left nor the right button held nothing changes and no
// redisplay is due.
bool handleMouseMotion(int x, int y);

// One step forward while only the left button is held, one back while only the right one
// is. A redisplay is due after every call: the window redraws continuously.
void handleIdle();

enum class ProjectionChoice { unchanged, ortho, perspective };

// Only lower-case o and p choose a projection; every other key, O and P included, does
// nothing.
ProjectionChoice projectionForKey(unsigned char key);
