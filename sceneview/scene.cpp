#include "scene.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "image.h"

namespace {

struct BoxLayout {
    float centerX, centerY, centerZ;
    float red, green, blue;
    float halfX, halfY, halfZ;
};

// Every centre's y equals its half height, so each box stands on the ground plane y = 0.
constexpr BoxLayout boxLayouts[Scene::boxCount] = {
    {0.0f, 25.0f, -250.0f, 1.0f, 0.0f, 0.0f, 25.0f, 25.0f, 25.0f},
    {100.0f, 25.0f, -250.0f, 0.0f, 1.0f, 0.0f, 50.0f, 25.0f, 25.0f},
    {-100.0f, 50.0f, -150.0f, 0.0f, 0.0f, 1.0f, 25.0f, 50.0f, 25.0f},
    {250.0f, 25.0f, -250.0f, 1.0f, 1.0f, 0.0f, 25.0f, 25.0f, 50.0f},
    {50.0f, 50.0f, -150.0f, 1.0f, 0.0f, 1.0f, 50.0f, 50.0f, 50.0f},
};

void texturedVertex(float s, float t, float x, float y, float z) {
    glTexCoord2f(s, t);
    glVertex3f(x, y, z);
}

}  // namespace

Scene scene;

Box::Box(float centerX, float centerY, float centerZ, float red, float green, float blue,
         float halfX, float halfY, float halfZ)
    : center(centerX, centerY, centerZ), halfSize(halfX, halfY, halfZ) {
    color.r = red;
    color.g = green;
    color.b = blue;
}

void Box::draw() const {
    const float xHigh = center.x + halfSize.x;
    const float xLow = center.x - halfSize.x;
    const float yHigh = center.y + halfSize.y;
    const float yLow = center.y - halfSize.y;
    const float zHigh = center.z + halfSize.z;
    const float zLow = center.z - halfSize.z;

    glColor3f(color.r, color.g, color.b);
    glBegin(GL_QUADS);
    // Faces +y, -x and +z wind counter-clockwise seen from outside, the other three
    // clockwise: the boxes are whole only while face culling stays off.
    texturedVertex(0.0f, 0.0f, xHigh, yHigh, zHigh);  // top
    texturedVertex(0.0f, 1.0f, xHigh, yHigh, zLow);
    texturedVertex(1.0f, 1.0f, xLow, yHigh, zLow);
    texturedVertex(1.0f, 0.0f, xLow, yHigh, zHigh);

    texturedVertex(0.0f, 0.0f, xHigh, yLow, zHigh);  // bottom
    texturedVertex(0.0f, 1.0f, xHigh, yLow, zLow);
    texturedVertex(1.0f, 1.0f, xLow, yLow, zLow);
    texturedVertex(1.0f, 0.0f, xLow, yLow, zHigh);

    texturedVertex(0.0f, 0.0f, xHigh, yHigh, zHigh);  // +x
    texturedVertex(0.0f, 1.0f, xHigh, yHigh, zLow);
    texturedVertex(1.0f, 1.0f, xHigh, yLow, zLow);
    texturedVertex(1.0f, 0.0f, xHigh, yLow, zHigh);

    texturedVertex(0.0f, 0.0f, xLow, yHigh, zHigh);  // -x
    texturedVertex(0.0f, 1.0f, xLow, yHigh, zLow);
    texturedVertex(1.0f, 1.0f, xLow, yLow, zLow);
    texturedVertex(1.0f, 0.0f, xLow, yLow, zHigh);

    texturedVertex(0.0f, 0.0f, xHigh, yHigh, zHigh);  // +z
    texturedVertex(0.0f, 1.0f, xLow, yHigh, zHigh);
    texturedVertex(1.0f, 1.0f, xLow, yLow, zHigh);
    texturedVertex(1.0f, 0.0f, xHigh, yLow, zHigh);

    texturedVertex(0.0f, 0.0f, xHigh, yHigh, zLow);  // -z
    texturedVertex(0.0f, 1.0f, xLow, yHigh, zLow);
    texturedVertex(1.0f, 1.0f, xLow, yLow, zLow);
    texturedVertex(1.0f, 0.0f, xHigh, yLow, zLow);
    glEnd();
}

Scene::Scene() : boxes{}, cubeTexture(0), groundTexture(0) {
    for (int i = 0; i < boxCount; ++i) {
        const BoxLayout& layout = boxLayouts[i];
        boxes[i] = new (std::nothrow)
            Box(layout.centerX, layout.centerY, layout.centerZ, layout.red, layout.green,
                layout.blue, layout.halfX, layout.halfY, layout.halfZ);
        if (boxes[i] == nullptr) {
            for (int j = 0; j < i; ++j) {
                delete boxes[j];
                boxes[j] = nullptr;
            }
            std::printf("Not enough memory for box %d of the scene\n", i + 1);
            std::fflush(stdout);
            std::exit(EXIT_FAILURE);
        }
    }
}

Scene::~Scene() {
    for (Box*& box : boxes) {
        delete box;
        box = nullptr;
    }
}

void Scene::draw() const {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, cubeTexture);
    // The texture environment colour is never set and stays (0, 0, 0, 0), so GL_BLEND shows
    // each box's colour times one minus the texel.
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_BLEND));
    for (const Box* box : boxes) {
        box->draw();
    }

    glBindTexture(GL_TEXTURE_2D, groundTexture);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
    // No colour of its own: untextured, the ground takes the last box's colour.
    glBegin(GL_QUADS);
    texturedVertex(0.0f, 0.0f, 500.0f, 0.0f, 500.0f);
    texturedVertex(0.0f, 1.0f, 500.0f, 0.0f, -500.0f);
    texturedVertex(1.0f, 1.0f, -500.0f, 0.0f, -500.0f);
    texturedVertex(1.0f, 0.0f, -500.0f, 0.0f, 500.0f);
    glEnd();

    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glDisable(GL_TEXTURE_2D);
}

int Scene::loadTexture(const char* path, GLuint& slot) {
    Image image;
    const int loaded = image.loadBMP(path);
    if (loaded != 1) {
        return loaded;
    }
    // OpenGL refuses a larger image without a word, which would leave a name without an
    // image that draws as no texture at all: such a load is a failure, and the slot keeps
    // what it had.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (image.width > static_cast<uint32_t>(largest) ||
        image.height > static_cast<uint32_t>(largest)) {
        std::printf("Texture size from %s is above OpenGL's limit of %d: %u x %u\n", path,
                    static_cast<int>(largest), image.width, image.height);
        return 0;
    }
    glDeleteTextures(1, &slot);
    glGenTextures(1, &slot);
    glBindTexture(GL_TEXTURE_2D, slot);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Rows go up tightly packed (width * 3 bytes); the caller has set GL_UNPACK_ALIGNMENT 1.
    // Sides that are not powers of two are passed through as they are.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(image.width),
                 static_cast<GLsizei>(image.height), 0, GL_RGB, GL_UNSIGNED_BYTE, image.pixels);
    return 1;
}

int Scene::loadCubeTexture(const char* path) {
    return loadTexture(path, cubeTexture);
}

int Scene::loadGroundTexture(const char* path) {
    return loadTexture(path, groundTexture);
}
