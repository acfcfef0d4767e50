#include "camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "vec3.h"
#include "viewer.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// The documented figures are given to five places.
constexpr float figureTolerance = 1e-5f;

void expectNear(const Vec3& actual, float x, float y, float z, float tolerance) {
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.z, z, tolerance);
}

// The start pose as the viewer sets it (viewer_test checks it against the documented table).
Camera startPose() {
    Camera c;
    setStartPose(c);
    return c;
}

TEST(Vec3Test, DefaultIsZero) {
    const Vec3 v;
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
}

TEST(Vec3Test, SumScaleAndInPlaceArithmeticLeaveOperandsAlone) {
    const Vec3 a(1.0f, 2.0f, 3.0f);
    const Vec3 b(0.5f, -4.0f, 8.0f);
    expectNear(a + b, 1.5f, -2.0f, 11.0f, 0.0f);
    expectNear(a * 2.0f, 2.0f, 4.0f, 6.0f, 0.0f);
    expectNear(a, 1.0f, 2.0f, 3.0f, 0.0f);
    Vec3 c = a;
    Vec3& added = (c += b);
    EXPECT_EQ(&added, &c);
    expectNear(c, 1.5f, -2.0f, 11.0f, 0.0f);
    Vec3& subtracted = (c -= b);
    EXPECT_EQ(&subtracted, &c);
    expectNear(c, 1.0f, 2.0f, 3.0f, 0.0f);
}

struct CrossCase {
    const char* name;
    Vec3 a;
    Vec3 b;
    Vec3 expected;
};

void PrintTo(const CrossCase& c, std::ostream* out) {
    *out << c.name;
}

class CrossTest : public testing::TestWithParam<CrossCase> {};

TEST_P(CrossTest, MatchesFigure) {
    const CrossCase& c = GetParam();
    expectNear(c.a.cross(c.b), c.expected.x, c.expected.y, c.expected.z, figureTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, CrossTest,
    testing::Values(CrossCase{"XCrossY", Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},
                    CrossCase{"YCrossX", Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, -1)},
                    CrossCase{"Parallel", Vec3(1, 2, 3), Vec3(2, 4, 6), Vec3(0, 0, 0)},
                    CrossCase{"StartRight", Vec3(0.0f, -0.7071f, -0.7071f),
                              Vec3(0.0f, 0.7071f, -0.7071f), Vec3(0.99998f, 0, 0)}),
    [](const testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });

struct RotateCase {
    const char* name;
    Vec3 v;
    double angle;
    Vec3 axis;
    Vec3 expected;
};

void PrintTo(const RotateCase& c, std::ostream* out) {
    *out << c.name;
}

class RotateTest : public testing::TestWithParam<RotateCase> {};

TEST_P(RotateTest, MatchesFigure) {
    const RotateCase& c = GetParam();
    Vec3 v = c.v;
    const Vec3 axis = c.axis;
    v.rotate(static_cast<float>(c.angle), axis);
    expectNear(v, c.expected.x, c.expected.y, c.expected.z, figureTolerance);
    // The axis is only read.
    expectNear(axis, c.axis.x, c.axis.y, c.axis.z, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, RotateTest,
    testing::Values(
        RotateCase{"QuarterTurnAboutZ", Vec3(1, 0, 0), pi / 2, Vec3(0, 0, 1), Vec3(0, 1, 0)},
        // A long axis is normalised first: the same turn.
        RotateCase{"QuarterTurnAboutLongZ", Vec3(1, 0, 0), pi / 2, Vec3(0, 0, 5), Vec3(0, 1, 0)},
        // Right-handed about x: y goes to z.
        RotateCase{"QuarterTurnAboutX", Vec3(0, 1, 0), pi / 2, Vec3(1, 0, 0), Vec3(0, 0, 1)},
        RotateCase{"AngleZero", Vec3(3, -4, 5), 0.0, Vec3(1, 2, 3), Vec3(3, -4, 5)},
        RotateCase{"AngleZeroZeroAxis", Vec3(3, -4, 5), 0.0, Vec3(0, 0, 0), Vec3(3, -4, 5)},
        // A zero axis is used unchanged, which only scales by cos(angle).
        RotateCase{"ZeroAxisThirdTurn", Vec3(2, 4, 6), pi / 3, Vec3(0, 0, 0), Vec3(1, 2, 3)},
        RotateCase{"ZeroAxisHalfTurn", Vec3(2, 4, 6), pi, Vec3(0, 0, 0), Vec3(-2, -4, -6)}),
    [](const testing::TestParamInfo<RotateCase>& info) { return std::string(info.param.name); });

// A rotation that let its first new component feed the other two would bend this vector
// off the circle it turns on.
TEST(Vec3Test, RotateUsesComponentsAsTheyWereOnEntry) {
    Vec3 v(1.0f, 1.0f, 0.0f);
    v.rotate(static_cast<float>(pi / 2), Vec3(0, 0, 1));
    expectNear(v, -1.0f, 1.0f, 0.0f, figureTolerance);
}

TEST(CameraTest, StartValuesAreTheFloatNearestDecimal) {
    const Camera c = startPose();
    EXPECT_EQ(c.direction.y, 0.70709997f * -1.0f);
    EXPECT_NEAR(std::sqrt(c.direction.y * c.direction.y + c.direction.z * c.direction.z),
                0.9999904f, 1e-7f);
}

TEST(CameraTest, LookZeroChangesNothing) {
    Camera c = startPose();
    c.look(0, 0);
    const Camera start = startPose();
    expectNear(c.direction, start.direction.x, start.direction.y, start.direction.z, 0.0f);
    expectNear(c.up, start.up.x, start.up.y, start.up.z, 0.0f);
}

TEST(CameraTest, DragRightHundredPixelsTurnsOneRadianAboutUp) {
    Camera c = startPose();
    c.look(-100, 0);
    expectNear(c.direction, 0.84146f, -0.38205f, -0.38205f, figureTolerance);
    expectNear(c.up, 0.0f, 0.7071f, -0.7071f, 0.0f);
    expectNear(c.position, 0.0f, 500.0f, 250.0f, 0.0f);
}

TEST(CameraTest, DragDownHundredPixelsTiltsPastTheVertical) {
    Camera c = startPose();
    c.look(0, -100);
    expectNear(c.direction, 0.0f, -0.97705f, 0.21296f, figureTolerance);
    expectNear(c.up, 0.0f, -0.21296f, -0.97705f, figureTolerance);
}

TEST(CameraTest, MoveForwardThenBackward) {
    Camera c = startPose();
    c.moveForward();
    EXPECT_EQ(c.position.x, 0.0f);
    EXPECT_FLOAT_EQ(c.position.y, 499.96463f);
    EXPECT_FLOAT_EQ(c.position.z, 249.96465f);
    c.moveBackward();
    EXPECT_EQ(c.position.x, 0.0f);
    EXPECT_FLOAT_EQ(c.position.y, 500.0f);
    EXPECT_FLOAT_EQ(c.position.z, 250.0f);
    // Moving touches neither direction nor up.
    expectNear(c.direction, 0.0f, -0.7071f, -0.7071f, 0.0f);
    expectNear(c.up, 0.0f, 0.7071f, -0.7071f, 0.0f);
}

TEST(CameraTest, StepScalesWithTheLengthOfDirection) {
    Camera c;
    c.direction = Vec3(0.0f, 0.0f, -20.0f);
    c.moveForward();
    expectNear(c.position, 0.0f, 0.0f, -1.0f, 1e-6f);
    c.moveBackward();
    c.moveBackward();
    expectNear(c.position, 0.0f, 0.0f, 1.0f, 1e-6f);
}

// One look with both movements yaws first and then pitches about the right vector of the
// yawed view. For an orthonormal view (d, u, r = d x u) a yaw w and a pitch p give
// direction (d cos w - r sin w) cos p + u sin p and up u cos p - (d cos w - r sin w) sin p;
// the start pose is orthonormal to within 1e-5.
TEST(CameraTest, DiagonalDragYawsThenPitches) {
    Camera c = startPose();
    c.look(-100, -50);
    const double w = -1.0;
    const double p = -0.5;
    const double a = std::sqrt(0.5);
    const double d[3] = {0.0, -a, -a};
    const double u[3] = {0.0, a, -a};
    const double r[3] = {1.0, 0.0, 0.0};
    double yawed[3];
    double direction[3];
    double up[3];
    for (int i = 0; i < 3; ++i) {
        yawed[i] = d[i] * std::cos(w) - r[i] * std::sin(w);
        direction[i] = yawed[i] * std::cos(p) + u[i] * std::sin(p);
        up[i] = u[i] * std::cos(p) - yawed[i] * std::sin(p);
    }
    const float tolerance = 1e-4f;
    expectNear(c.direction, static_cast<float>(direction[0]), static_cast<float>(direction[1]),
               static_cast<float>(direction[2]), tolerance);
    expectNear(c.up, static_cast<float>(up[0]), static_cast<float>(up[1]),
               static_cast<float>(up[2]), tolerance);
}

// Yaw turns about the camera's own up, so pitching first and yawing afterwards tilts the
// horizon. Through look the angles are whole hundredths of a radian; the expected vectors
// are the closed form of a pitch p and then a yaw w from a view along -z with up +y:
// direction (-sin w, sin p cos w, -cos p cos w), up (0, cos p, sin p).
TEST(CameraTest, PitchThenYawTiltsTheHorizon) {
    Camera c;
    c.direction = Vec3(0.0f, 0.0f, -1.0f);
    c.up = Vec3(0.0f, 1.0f, 0.0f);
    c.look(0, 79);   // pitch 0.79, close to 45 degrees up
    c.look(157, 0);  // yaw 1.57, close to 90 degrees left
    const double p = 0.79;
    const double w = 1.57;
    expectNear(c.direction, static_cast<float>(-std::sin(w)),
               static_cast<float>(std::sin(p) * std::cos(w)),
               static_cast<float>(-std::cos(p) * std::cos(w)), figureTolerance);
    expectNear(c.up, 0.0f, static_cast<float>(std::cos(p)), static_cast<float>(std::sin(p)),
               figureTolerance);
    // At exactly 45 and 90 degrees: looking along -x with up (0, sqrt 1/2, sqrt 1/2).
    expectNear(c.direction, -1.0f, 0.0f, 0.0f, 0.01f);
    expectNear(c.up, 0.0f, 0.70711f, 0.70711f, 0.01f);
}

}  // namespace
