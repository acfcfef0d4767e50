// What the sceneview window should show, worked out by casting one ray per pixel through the
// documented world (five boxes on a 1000 x 1000 ground) from a camera pose, with the
// projections and view that the viewer hands to GL. The end-to-end tests compare real
// screenshots with it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace sceneview_e2e {

struct V3 {
    double x;
    double y;
    double z;
};

struct Pose {
    V3 position;
    V3 direction;
    V3 up;
};

// The start pose, from the documented start values (0.7071 rounded to float as the program
// stores it).
Pose startPose();

enum class Projection { perspective, ortho };

constexpr int pictureWidth = 640;
constexpr int pictureHeight = 480;

// What a pixel shows. owner: -1 the background, 0 the ground, 1 to 5 the boxes in their
// documented order. face: 1 to 6 as in the box face table (top, bottom, +x, -x, +z, -z),
// 0 for the ground. (s, t): the texture coordinate at the hit point.
struct Hit {
    int owner = -1;
    int face = 0;
    double s = 0.0;
    double t = 0.0;
};

// The hit for a point of the window, (0, 0) being its top left corner and pixel centres at
// half-integers.
Hit castRay(const Pose& pose, Projection projection, double windowX, double windowY);

struct Colour {
    int r;
    int g;
    int b;
};

// Box colours as bytes, index 1 to 5; the ground drawn untextured shows box 5's.
Colour boxColour(int owner);
constexpr Colour backgroundColour{64, 64, 64};

// An RGB texture as loaded: row 0 is t = 0, column 0 is s = 0.
struct Texture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// The texture sceneview makes of a BMP file: what loadBMP reads, rows as they come. Empty
// (0 x 0) where loadBMP fails.
Texture loadTexture(const std::string& path);

// Checks one picture against the model, at every step-th pixel in each direction that lies
// well inside one surface (points 1.5 pixels to each side hit the same face). A slot
// without a texture is a null pointer. Without a box texture each box shows its plain
// colour; with one, its colour times (1 - texel), so a zero channel stays zero. Without a
// ground texture the ground shows box 5's colour; with one, the texel itself.
struct Verdict {
    int judged = 0;
    int matched = 0;
    // Judged pixels by owner: index 0 the background, 1 the ground, 2 to 6 boxes 1 to 5.
    std::array<int, 7> judgedPerOwner{};
    std::vector<std::string> firstMismatches;
};

// picture: pictureWidth x pictureHeight RGB bytes, top row first.
Verdict judgePicture(const std::vector<unsigned char>& picture, const Pose& pose,
                     Projection projection, const Texture* cubeTexture,
                     const Texture* groundTexture, int step);

// The tests' judgement of a verdict: all but one in a thousand of the judged pixels match;
// with everythingInView, every box and the ground were in view and judged too.
bool verdictPasses(const Verdict& v, bool everythingInView);

// The share of sampled pixels (every step-th in each direction, interior ones only) whose
// colour says they belong to another surface than the model puts there. Works on pictures
// without textures, where every surface has its own plain colour (box 5 and the ground
// share theirs and count as one).
double ownerMismatch(const std::vector<unsigned char>& picture, const Pose& pose,
                     Projection projection, int step);

// The pose after turning by yaw radians about up and moving distance along the turned,
// normalised direction.
Pose turnedAndMoved(const Pose& start, double yaw, double distance);

// How far a glide went, which depends on how often the program ran its idle step: the
// distance along the start pose turned by yaw, within [-limit, limit], whose picture best
// explains the one taken, searched coarse then fine. mismatch(pose, step) is the share of
// sampled pixels (every step-th) that the pose does not explain.
struct GlideFit {
    double distance = 0.0;
    double mismatch = 1.0;
};
GlideFit fitGlide(const std::function<double(const Pose&, int step)>& mismatch, double yaw,
                  double limit);

// The largest mismatch of the best fit for a picture taken after a glide.
constexpr double glideFitTolerance = 0.005;

}  // namespace sceneview_e2e
