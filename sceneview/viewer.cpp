#include "viewer.h"

#include <GL/glut.h>

#include <cstdio>

#include "scene.h"

const char* const orthoTitle = "Ortho Projection";
const char* const perspectiveTitle = "Perspective Projection";

OrthoProjection orthoProjection() {
    // The halves come from integer division of the int constants, negated afterwards.
    return OrthoProjection{
        -(windowWidth / 2), windowWidth / 2, -(windowHeight / 2), windowHeight / 2, 1.0, 1000.0};
}

PerspectiveProjection perspectiveProjection() {
    const float aspect = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);
    return PerspectiveProjection{30.0, aspect, 1.0, 1000.0};
}

void setStartPose(Camera& target) {
    // 0.7071 as a float is 0.70709997, not the square root of one half: direction and up
    // start a little shorter than 1, and the step of moveForward with them.
    target.position.x = 0.0f;
    target.position.y = 500.0f;
    target.position.z = 250.0f;
    target.direction.x = 0.0f;
    target.direction.y = -0.7071f;
    target.direction.z = -0.7071f;
    target.up.x = 0.0f;
    target.up.y = 0.7071f;
    target.up.z = -0.7071f;
}

void loadSceneTextures() {
    std::printf("Loading cube texture... ");
    if (scene.loadCubeTexture("Textures/Noise.bmp") != 0) {
        std::printf("Success\n");
    }
    std::printf("Loading ground texture... ");
    if (scene.loadGroundTexture("Textures/Grass.bmp") != 0) {
        std::printf("Success\n");
    }
    // The console is line-buffered, but the loader's allocation message has no line end and
    // may be the last thing printed; the viewer is normally ended by closing its window.
    std::fflush(stdout);
}

void init() {
    glClearColor(0.25f, 0.25f, 0.25f, 0.0f);
    glEnable(GL_DEPTH_TEST);
    setPerspectiveProjection();
    // Texture rows are handed over tightly packed, three bytes a pixel.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    setStartPose(camera);
    loadSceneTextures();
}

void setOrthoProjection() {
    const OrthoProjection p = orthoProjection();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(p.left, p.right, p.bottom, p.top, p.zNear, p.zFar);
    glMatrixMode(GL_MODELVIEW);
    glutSetWindowTitle(orthoTitle);
}

void setPerspectiveProjection() {
    const PerspectiveProjection p = perspectiveProjection();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(p.fovy, p.aspect, p.zNear, p.zFar);
    glMatrixMode(GL_MODELVIEW);
    glutSetWindowTitle(perspectiveTitle);
}

void display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const Vec3 target = camera.position + camera.direction;
    // The modelview matrix is GL's initial identity; the push and pop give every frame's view
    // that same base.
    glPushMatrix();
    gluLookAt(camera.position.x, camera.position.y, camera.position.z, target.x, target.y, target.z,
              camera.up.x, camera.up.y, camera.up.z);
    scene.draw();
    glPopMatrix();
    glutSwapBuffers();
}
