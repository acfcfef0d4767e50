// The viewer's start-up, projections and frame, as plain functions: main.cpp's GLUT
// callbacks forward to these.
#pragma once

#include "camera.h"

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
void initViewer();
void applyOrthoProjection();
void applyPerspectiveProjection();
void drawFrame();
