/*
 * Works out by ray casting what sceneview's picture should show from a given pose, and compares a
 * rendered picture with that. castRay finds the nearest surface at a window point, and
 * interiorHits uses it to pass over pixels close to an edge. judgePicture and ownerMismatch then
 * walk a grid of pixels, the first collecting a Verdict for verdictPasses, the second giving the
 * share of wrong flat colours. fitGlide searches for a travelled distance by scoring poses from
 * turnedAndMoved. Throughout, owner 0 is the ground, 1 to 5 are the boxes in table order, and a
 * negative owner is the background.
 */
#include "sceneview_picture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "box_table.h"
#include "image.h"

namespace sceneview_e2e {

namespace {

constexpr double pi = 3.14159265358979323846;

V3 operator+(V3 a, V3 b) {
    return V3{a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator*(V3 a, double k) {
    return V3{a.x * k, a.y * k, a.z * k};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The vector must not be zero: the factor would be infinite and the components NaN.
V3 normalised(V3 a) {
    return a * (1.0 / std::sqrt(dot(a, a)));
}

// One row of the documented box table: centre, half size, colour in bytes.
struct BoxSpec {
    V3 centre;
    V3 half;
    Colour colour;
};

// The cast comes before the multiplication, so 1 becomes 255 but a fraction such as 0.5 would
// become 0.
BoxSpec boxSpec(const testsupport::DocumentedBox& b) {
    return BoxSpec{
        {b.cx, b.cy, b.cz},
        {b.hx, b.hy, b.hz},
        {static_cast<int>(b.r) * 255, static_cast<int>(b.g) * 255, static_cast<int>(b.b) * 255}};
}

// Index i holds the box of owner i + 1.
const BoxSpec boxes[testsupport::documentedBoxCount] = {
    boxSpec(testsupport::documentedBoxes[0]), boxSpec(testsupport::documentedBoxes[1]),
    boxSpec(testsupport::documentedBoxes[2]), boxSpec(testsupport::documentedBoxes[3]),
    boxSpec(testsupport::documentedBoxes[4]),
};

constexpr double zNear = 1.0;
constexpr double zFar = 1000.0;
constexpr double fovyDegrees = 30.0;
// Divided as float and then widened, so it carries float rounding: about 1.33333337, not the
// double nearest 4/3.
constexpr double aspect = static_cast<double>(640.0f / 480.0f);

struct Ray {
    V3 origin;
    V3 direction;  // its component along the view axis is 1, so t is the eye-space depth
};

// Window coordinates start at the top left corner with y downwards, so windowY 0 gives ndcY 1. In
// perspective the rays share an origin and fan out; otherwise they are parallel and their origins
// differ.
Ray rayFor(const Pose& pose, Projection projection, double windowX, double windowY) {
    // The camera frame as gluLookAt builds it.
    const V3 f = normalised(pose.direction);
    // The cross product is shorter than 1 unless up is perpendicular to f, so it is normalised; u
    // then has unit length by itself. An up vector parallel to the direction leaves no sideways
    // axis and gives NaN.
    const V3 s = normalised(cross(f, pose.up));
    const V3 u = cross(s, f);
    const double ndcX = 2.0 * windowX / pictureWidth - 1.0;
    const double ndcY = 1.0 - 2.0 * windowY / pictureHeight;
    if (projection == Projection::perspective) {
        // Dividing by 360 instead of 180 halves the angle as it converts to radians: 30 degrees
        // give tan 15, about 0.268.
        const double tanHalf = std::tan(fovyDegrees * pi / 360.0);
        return Ray{pose.position, f + s * (ndcX * tanHalf * aspect) + u * (ndcY * tanHalf)};
    }
    // One pixel is one world unit here: a step of 1 in windowX changes ndcX by 2 / pictureWidth,
    // which the factor pictureWidth / 2 turns back into 1.
    return Ray{pose.position + s * (ndcX * pictureWidth / 2) + u * (ndcY * pictureHeight / 2), f};
}

// Slab test against an axis-aligned box; on a hit gives the entry depth and the face.
bool hitBox(const Ray& ray, const BoxSpec& box, double& depth, int& face) {
    const double origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double dir[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double lo[3] = {box.centre.x - box.half.x, box.centre.y - box.half.y,
                          box.centre.z - box.half.z};
    const double hi[3] = {box.centre.x + box.half.x, box.centre.y + box.half.y,
                          box.centre.z + box.half.z};
    // Faces by axis and side, numbered as in the box face table.
    const int faceLow[3] = {4, 2, 6};
    const int faceHigh[3] = {3, 1, 5};
    // The ray is inside the box from its latest entry into a slab to its earliest exit from one;
    // the axis with the latest entry names the face.
    double enter = -std::numeric_limits<double>::infinity();
    double leave = std::numeric_limits<double>::infinity();
    int enterFace = 0;
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this slab would divide by zero. It is either outside for its whole
        // length or not limited by this axis.
        if (dir[axis] == 0.0) {
            if (origin[axis] < lo[axis] || origin[axis] > hi[axis]) {
                return false;
            }
            continue;
        }
        double t0 = (lo[axis] - origin[axis]) / dir[axis];
        double t1 = (hi[axis] - origin[axis]) / dir[axis];
        int f0 = faceLow[axis];
        // A ray running towards lower coordinates enters through the high side. From y = 500 with
        // direction y -0.7071, a box from y 0 to 50 gives t0 = 707.1 and t1 = 636.4; after the
        // swap it is entered at 636.4 through face 1, its top.
        if (t0 > t1) {
            std::swap(t0, t1);
            f0 = faceHigh[axis];
        }
        if (t0 > enter) {
            enter = t0;
            enterFace = f0;
        }
        leave = std::min(leave, t1);
    }
    // An eye inside the box makes enter negative, so that box counts as missed, as does one
    // entered nearer than zNear.
    if (enter > leave || enter < zNear || enter > zFar) {
        return false;
    }
    depth = enter;
    face = enterFace;
    return true;
}

// Texture coordinates on each face follow from its four vertices' (0,0), (0,1), (1,1),
// (1,0) in the documented vertex order.
void faceCoordinates(const BoxSpec& box, int face, V3 p, double& s, double& t) {
    const V3& c = box.centre;
    const V3& h = box.half;
    // Each coordinate falls from 1 at the low side of the box to 0 at the high side. On face 1 of
    // the first box, x from -25 to 25, a point at x = 10 has s = (25 - 10) / 50 = 0.3.
    switch (face) {
        case 1:
        case 2:
            s = (c.x + h.x - p.x) / (2 * h.x);
            t = (c.z + h.z - p.z) / (2 * h.z);
            break;
        case 3:
        case 4:
            s = (c.y + h.y - p.y) / (2 * h.y);
            t = (c.z + h.z - p.z) / (2 * h.z);
            break;
        default:
            s = (c.y + h.y - p.y) / (2 * h.y);
            t = (c.x + h.x - p.x) / (2 * h.x);
            break;
    }
}

// Starts inside out, so the first texel sets both ends.
struct Range {
    std::array<int, 3> low{255, 255, 255};
    std::array<int, 3> high{0, 0, 0};
};

// Every texel that linear filtering may blend for coordinates inside the bounding box of
// the given ones: the two texels around each end, wrapping as GL_REPEAT does.
Range texelRange(const Texture& texture, const Hit* hits, int count) {
    double sLow = hits[0].s, sHigh = hits[0].s, tLow = hits[0].t, tHigh = hits[0].t;
    for (int i = 1; i < count; ++i) {
        sLow = std::min(sLow, hits[i].s);
        sHigh = std::max(sHigh, hits[i].s);
        tLow = std::min(tLow, hits[i].t);
        tHigh = std::max(tHigh, hits[i].t);
    }
    // Texel centres lie at half units, hence the 0.5. With s = 0.5 and width 64, the floor of 31.5
    // is 31 and filtering blends columns 31 and 32; c0 = 30 and c1 = 33 add one column of margin
    // on each side.
    const int c0 = static_cast<int>(std::floor(sLow * texture.width - 0.5)) - 1;
    const int c1 = static_cast<int>(std::floor(sHigh * texture.width - 0.5)) + 2;
    const int r0 = static_cast<int>(std::floor(tLow * texture.height - 0.5)) - 1;
    const int r1 = static_cast<int>(std::floor(tHigh * texture.height - 0.5)) + 2;
    Range range;
    for (int row = r0; row <= r1; ++row) {
        // The remainder of a negative number is not positive in C++: with height 64, row -1 gives
        // -1, and adding the height makes it 63.
        const int wrappedRow = ((row % texture.height) + texture.height) % texture.height;
        for (int column = c0; column <= c1; ++column) {
            const int wrappedColumn = ((column % texture.width) + texture.width) % texture.width;
            const unsigned char* texel =
                &texture.rgb[(static_cast<size_t>(wrappedRow) * texture.width + wrappedColumn) * 3];
            for (int k = 0; k < 3; ++k) {
                range.low[k] = std::min(range.low[k], static_cast<int>(texel[k]));
                range.high[k] = std::max(range.high[k], static_cast<int>(texel[k]));
            }
        }
    }
    return range;
}

// Hits at a pixel centre and 1.5 pixels to each side; true when all five are on one face.
bool interiorHits(const Pose& pose, Projection projection, int px, int py, Hit hits[5]) {
    const double cx = px + 0.5;
    const double cy = py + 0.5;
    const double offsets[5][2] = {{0, 0}, {-1.5, 0}, {1.5, 0}, {0, -1.5}, {0, 1.5}};
    for (int i = 0; i < 5; ++i) {
        hits[i] = castRay(pose, projection, cx + offsets[i][0], cy + offsets[i][1]);
        // Close to an edge, the ray and the rasteriser may pick different surfaces, so such pixels
        // are given up. On false, the later entries of hits are not filled in.
        if (hits[i].owner != hits[0].owner || hits[i].face != hits[0].face) {
            return false;
        }
    }
    return true;
}

constexpr int colourSlack = 2;

// The slack applies at both ends: an expected 100..120 accepts 98 to 122.
bool within(int value, int low, int high) {
    return value >= low - colourSlack && value <= high + colourSlack;
}

}  // namespace

Pose startPose() {
    // Direction and up are perpendicular but slightly shorter than 1, because 0.7071 is rounded;
    // code that needs unit length normalises them.
    const double a = static_cast<double>(0.7071f);
    return Pose{{0, 500, 250}, {0, -a, -a}, {0, a, -a}};
}

// The owner must be 1 to 5. Callers replace the ground's 0 by 5 and handle the background
// themselves.
Colour boxColour(int owner) {
    return boxes[owner - 1].colour;
}

Hit castRay(const Pose& pose, Projection projection, double windowX, double windowY) {
    const Ray ray = rayFor(pose, projection, windowX, windowY);
    Hit best;
    double bestDepth = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 5; ++i) {
        double depth = 0.0;
        int face = 0;
        // Boxes are tried in table order and the nearest entry wins; on equal depth the earlier
        // box stays.
        if (hitBox(ray, boxes[i], depth, face) && depth < bestDepth) {
            bestDepth = depth;
            best.owner = i + 1;
            best.face = face;
            faceCoordinates(boxes[i], face, ray.origin + ray.direction * depth, best.s, best.t);
        }
    }
    // The ground is the square from -500 to 500 in x and z at y = 0. A level ray has no crossing
    // to compute, a crossing behind the eye has a negative depth and fails the zNear test, and a
    // tie with a box goes to the box.
    if (ray.direction.y != 0.0) {
        const double depth = -ray.origin.y / ray.direction.y;
        const V3 p = ray.origin + ray.direction * depth;
        if (depth >= zNear && depth <= zFar && depth < bestDepth && std::fabs(p.x) <= 500 &&
            std::fabs(p.z) <= 500) {
            best.owner = 0;
            best.face = 0;
            best.s = (500 - p.x) / 1000;
            best.t = (500 - p.z) / 1000;
        }
    }
    return best;
}

// The picture holds pictureWidth x pictureHeight RGB pixels, top row first, unlike
// EglContext::readRgb, which starts at the bottom. A null texture means that surface is expected
// in a flat colour. The step must be positive, or the loops do not advance.
Verdict judgePicture(const std::vector<unsigned char>& picture, const Pose& pose,
                     Projection projection, const Texture* cubeTexture,
                     const Texture* groundTexture, int step) {
    Verdict verdict;
    for (int py = 0; py < pictureHeight; py += step) {
        for (int px = 0; px < pictureWidth; px += step) {
            Hit hits[5];
            if (!interiorHits(pose, projection, px, py, hits)) {
                continue;
            }
            const Hit& hit = hits[0];
            const unsigned char* actual =
                &picture[(static_cast<size_t>(py) * pictureWidth + px) * 3];
            std::array<int, 3> low{};
            std::array<int, 3> high{};
            const Texture* texture = hit.owner > 0 ? cubeTexture : groundTexture;
            if (hit.owner < 0) {
                low = high = {backgroundColour.r, backgroundColour.g, backgroundColour.b};
            } else if (texture == nullptr) {
                // Without a texture the ground is expected in the colour of box 5, the last in the
                // table.
                const Colour c = boxColour(hit.owner > 0 ? hit.owner : 5);
                low = high = {c.r, c.g, c.b};
            } else {
                // All five hits go in, so the range covers the texture around the pixel and not
                // just at its centre.
                const Range texels = texelRange(*texture, hits, 5);
                if (hit.owner == 0) {
                    low = texels.low;
                    high = texels.high;
                } else {
                    // colour x (1 - texel), channel by channel; the colours are 0 or 1.
                    const Colour c = boxColour(hit.owner);
                    const int channel[3] = {c.r, c.g, c.b};
                    for (int k = 0; k < 3; ++k) {
                        // The inversion swaps the ends: texels from 40 to 100 on a full channel
                        // give 155 to 215.
                        low[k] = channel[k] == 0 ? 0 : 255 - texels.high[k];
                        high[k] = channel[k] == 0 ? 0 : 255 - texels.low[k];
                    }
                }
            }
            ++verdict.judged;
            // Shifted by one so that the background, owner -1, lands at index 0.
            ++verdict.judgedPerOwner[static_cast<size_t>(hit.owner + 1)];
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                ok = ok && within(actual[k], low[k], high[k]);
            }
            if (ok) {
                ++verdict.matched;
            } else if (verdict.firstMismatches.size() < 10) {
                char line[160];
                std::snprintf(line, sizeof line,
                              "pixel (%d, %d) owner %d face %d: (%d, %d, %d), expected "
                              "(%d..%d, %d..%d, %d..%d)",
                              px, py, hit.owner, hit.face, actual[0], actual[1], actual[2], low[0],
                              high[0], low[1], high[1], low[2], high[2]);
                verdict.firstMismatches.push_back(line);
            }
        }
    }
    return verdict;
}

// With everythingInView, the ground and each box need more than 100 judged pixels; the loop starts
// at 1 because the background may be absent. A coarser step in judgePicture lowers these counts.
bool verdictPasses(const Verdict& v, bool everythingInView) {
    for (size_t owner = 1; everythingInView && owner < v.judgedPerOwner.size(); ++owner) {
        if (v.judgedPerOwner[owner] <= 100) {
            return false;
        }
    }
    // The integer division lets one pixel in a thousand be wrong: 2500 judged allow 2 mismatches,
    // 999 allow none. A verdict with nothing judged fails.
    return v.judged > 0 && v.matched >= v.judged - v.judged / 1000;
}

// Compares flat colours, so it suits pictures without textures. The ground and box 5 share a
// colour here, and mistaking one for the other goes unnoticed.
double ownerMismatch(const std::vector<unsigned char>& picture, const Pose& pose,
                     Projection projection, int step) {
    int judged = 0;
    int wrong = 0;
    for (int py = 0; py < pictureHeight; py += step) {
        for (int px = 0; px < pictureWidth; px += step) {
            Hit hits[5];
            if (!interiorHits(pose, projection, px, py, hits)) {
                continue;
            }
            const int owner = hits[0].owner;
            const Colour c = owner < 0 ? backgroundColour : boxColour(owner > 0 ? owner : 5);
            const unsigned char* actual =
                &picture[(static_cast<size_t>(py) * pictureWidth + px) * 3];
            ++judged;
            if (std::abs(actual[0] - c.r) > colourSlack ||
                std::abs(actual[1] - c.g) > colourSlack ||
                std::abs(actual[2] - c.b) > colourSlack) {
                ++wrong;
            }
        }
    }
    // With nothing judged the result is the worst score, so a search does not favour such a pose.
    return judged == 0 ? 1.0 : static_cast<double>(wrong) / judged;
}

Pose turnedAndMoved(const Pose& start, double yaw, double distance) {
    // Rodrigues' rotation of direction about the unit up; up itself is not turned by a yaw.
    const V3 k = normalised(start.up);
    const V3 d = start.direction;
    const V3 turned =
        d * std::cos(yaw) + cross(k, d) * std::sin(yaw) + k * (dot(k, d) * (1 - std::cos(yaw)));
    Pose pose = start;
    pose.direction = turned;
    // Normalised so that distance is in world units whatever the length of direction; a negative
    // distance moves backwards.
    pose.position = start.position + normalised(turned) * distance;
    return pose;
}

GlideFit fitGlide(const std::function<double(const Pose&, int step)>& mismatch, double yaw,
                  double limit) {
    const Pose start = startPose();
    GlideFit best;
    auto consider = [&](double distance, int step) {
        const double m = mismatch(turnedAndMoved(start, yaw, distance), step);
        // On equal scores the first distance tried stays, which is the smallest, since both passes
        // run upwards.
        if (m < best.mismatch) {
            best.mismatch = m;
            best.distance = distance;
        }
    };
    for (double d = -limit; d <= limit; d += 2.0) {
        consider(d, 8);
    }
    const double centre = best.distance;
    // The coarse pass scored every 8th pixel and the fine one every 3rd, so their scores are not
    // comparable. Without the reset, a lucky coarse score could shut out all the finer distances.
    best.mismatch = 1.0;
    // Reaches past the coarse neighbours 2 units away: around 40 it tries 37 to 43 in quarters.
    // The result may therefore lie up to 3 beyond limit.
    for (double d = centre - 3.0; d <= centre + 3.0; d += 0.25) {
        consider(d, 3);
    }
    return best;
}

Texture loadTexture(const std::string& path) {
    Image image;
    Texture texture;
    // On any other result the texture is returned just as it was constructed, with no error
    // reported.
    if (image.loadBMP(path.c_str()) == 1) {
        texture.width = static_cast<int>(image.width);
        texture.height = static_cast<int>(image.height);
        // Copied, so the texture does not depend on image, which ends with this function. Rows
        // follow each other without padding, and texelRange takes the first one as t = 0.
        texture.rgb.assign(image.pixels, image.pixels + size_t{image.width} * image.height * 3);
    }
    return texture;
}

}  // namespace sceneview_e2e
