// The viewer's window size, start-up, projections and frame under their documented names:
// main.cpp only registers them, and the input handlers, with GLUT.
#pragma once

#include "camera.h"

// The window's size at creation. Both projections are computed from these, never from the
// window's current size, so resizing the window stretches the picture.
constexpr int windowWidth = 640;
constexpr int windowHeight = 480;

// glOrtho's six bounds: half the window each way, so at the start size one world unit is
// one pixel.
struct OrthoProjection {
    double left;
    double right;
    double bottom;
    double top;
    double zNear;
    double zFar;
};

// gluPerspective's arguments: a vertical field of view in degrees and the window's aspect.
struct PerspectiveProjection {
    double fovy;
    // The width over the height, divided as floats and kept as a float (640 / 480 gives
    // 1.3333334) before gluPerspective widens it: the projection is that of the rounded value.
    float aspect;
    double zNear;
    double zFar;
};

OrthoProjection orthoProjection();
PerspectiveProjection perspectiveProjection();

extern const char* const orthoTitle;
extern const char* const perspectiveTitle;

// The start pose: 500 units above the ground, looking down at 45 degrees towards -z.
void setStartPose(Camera& target);

// Loads the box and ground textures into the scene, each announced on the console. A load
// that fails leaves its slot empty and its loader's message on the same line; start-up goes
// on without it. Needs a current GL context once a file is found.
void loadSceneTextures();

// These need a GL context; the two projections also retitle the current GLUT window.
// The one-time set-up once the window exists: GL state, the perspective projection, the
// pixel unpack alignment, the start pose and the two textures.
void init();
void setOrthoProjection();
void setPerspectiveProjection();
// Clears, views the scene from the camera, draws it and swaps the buffers.
void display();
