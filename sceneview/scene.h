// The viewer's fixed world: five coloured boxes standing on a 1000 x 1000 ground square,
// drawn in immediate mode with one texture shared by the boxes and one for the ground.
#pragma once

#include <GL/gl.h>

#include "vec3.h"

struct BoxColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

class Box {
  public:
    Vec3 center;
    Vec3 halfSize;
    BoxColor color;

    // The colour comes second among the arguments but is stored last.
    Box(float centerX, float centerY, float centerZ, float red, float green, float blue,
        float halfX, float halfY, float halfZ);

    // Sets the current colour and sends the six faces as one GL_QUADS batch, each face with
    // the texture coordinates (0, 0), (0, 1), (1, 1), (1, 0). Binds no texture.
    void draw() const;
};

class Scene {
  public:
    static constexpr int boxCount = 5;

    // One allocation per box, created in the constructor and released in the destructor.
    Box* boxes[boxCount];
    // Texture names; 0 until a load succeeds. Never deleted by the scene's destructor.
    GLuint cubeTexture;
    GLuint groundTexture;

    // Builds the five boxes. If one cannot be allocated, prints one line and ends the process
    // with a non-zero status: the scene is never drawn with a box missing. No GL call.
    Scene();
    // Releases the boxes; no GL call.
    ~Scene();

    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Draws the boxes with cubeTexture in GL_BLEND mode, then the ground with groundTexture in
    // GL_REPLACE mode. Leaves polygon mode GL_LINE, texturing off, groundTexture bound.
    void draw() const;

    // Reads a 24-bit BMP file and makes it the level-0 image of a new texture whose name
    // replaces slot (the old name is deleted first). 1 on success. 0 on failure, after one
    // console line: the loader's, or one saying that a side exceeds GL_MAX_TEXTURE_SIZE;
    // slot, its texture and all GL state but that query are then untouched.
    static int loadTexture(const char* path, GLuint& slot);
    int loadCubeTexture(const char* path);
    int loadGroundTexture(const char* path);
};

// The program's one scene, built before main and released at exit.
extern Scene scene;
