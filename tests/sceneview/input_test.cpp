/*
 * Checks how mouse and key events become camera movement and a projection choice by calling the
 * input handlers directly. A button event sets the held flags and the last position, a motion
 * event turns the global camera by the distance from that position, and an idle call moves it.
 * These globals outlive a test, so the fixture resets them first. Expected cameras come from
 * applying the same Camera calls to a copy of the start pose.
 */
#include "input.h"

#include <GL/glut.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "camera.h"
#include "viewer.h"

namespace {

// Exact equality holds because both sides go through the same float operations in the same order;
// an expected value worked out another way would need a tolerance.
void expectSame(const Vec3& actual, const Vec3& expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

void expectSameCamera(const Camera& actual, const Camera& expected) {
    expectSame(actual.position, expected.position);
    expectSame(actual.direction, expected.direction);
    expectSame(actual.up, expected.up);
}

// Every test starts from the program's start: no button held, last position (0, 0), the
// camera in its start pose.
class InputTest : public testing::Test {
  protected:
    void SetUp() override {
        leftButtonDown = false;
        rightButtonDown = false;
        lastMouseX = 0;
        lastMouseY = 0;
        setStartPose(camera);
        setStartPose(start);
    }

    // Untouched baseline: tests copy it before applying the expected calls.
    Camera start;
};

TEST_F(InputTest, LeftDragRightTurnsViewRight) {
    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
    EXPECT_TRUE(leftButtonDown);
    EXPECT_TRUE(handleMouseMotion(110, 100));
    Camera expected = start;
    // The argument is last position minus new one: 100 - 110 = -10.
    expected.look(-10, 0);
    expectSameCamera(camera, expected);
    EXPECT_EQ(lastMouseX, 110);
    EXPECT_EQ(lastMouseY, 100);
}

// Window y grows downwards, so going from 100 to 90 is an upward drag and gives 100 - 90 = +10.
TEST_F(InputTest, LeftDragUpTiltsViewUp) {
    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
    EXPECT_TRUE(handleMouseMotion(100, 90));
    Camera expected = start;
    expected.look(0, 10);
    expectSameCamera(camera, expected);
}

TEST_F(InputTest, RightDragTurnsToo) {
    handleMouseButton(GLUT_RIGHT_BUTTON, GLUT_DOWN, 20, 30);
    EXPECT_TRUE(handleMouseMotion(25, 33));
    Camera expected = start;
    expected.look(-5, -3);
    expectSameCamera(camera, expected);
}

TEST_F(InputTest, SuccessiveMotionsLookFromTheLastPosition) {
    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
    handleMouseMotion(110, 100);
    handleMouseMotion(110, 120);
    Camera expected = start;
    expected.look(-10, 0);
    // Measured from (110, 100), where the first motion ended: 100 - 120 = -20 and no x part. Had
    // the last position stayed at the press, x would count twice.
    expected.look(0, -20);
    expectSameCamera(camera, expected);
}

TEST_F(InputTest, ReleaseUpdatesLastPositionAndStopsLooking) {
    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_UP, 140, 60);
    EXPECT_FALSE(leftButtonDown);
    EXPECT_EQ(lastMouseX, 140);
    EXPECT_EQ(lastMouseY, 60);
    EXPECT_FALSE(handleMouseMotion(200, 200));
    // The release jumped from (100, 100) to (140, 60) without turning the view; only motion events
    // turn it.
    expectSameCamera(camera, start);
}

TEST_F(InputTest, MiddleButtonOnlyRecordsThePosition) {
    handleMouseButton(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 70, 80);
    EXPECT_FALSE(leftButtonDown);
    EXPECT_FALSE(rightButtonDown);
    EXPECT_EQ(lastMouseX, 70);
    EXPECT_EQ(lastMouseY, 80);
    // A drag with only the middle button held changes nothing, not even the last position.
    EXPECT_FALSE(handleMouseMotion(90, 95));
    EXPECT_EQ(lastMouseX, 70);
    EXPECT_EQ(lastMouseY, 80);
    handleIdle();
    expectSameCamera(camera, start);
}

TEST_F(InputTest, MotionWithNoButtonChangesNothing) {
    // Non-zero values, so that a reset to zero would show as well as an overwrite.
    lastMouseX = 5;
    lastMouseY = 6;
    EXPECT_FALSE(handleMouseMotion(300, 200));
    EXPECT_EQ(lastMouseX, 5);
    EXPECT_EQ(lastMouseY, 6);
    expectSameCamera(camera, start);
}

// An unknown state keeps the flag as it was, whether set or clear, but the position is still
// recorded.
TEST_F(InputTest, StateOtherThanDownOrUpLeavesTheFlag) {
    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, 1, 2);
    handleMouseButton(GLUT_LEFT_BUTTON, 7, 3, 4);
    EXPECT_TRUE(leftButtonDown);
    EXPECT_EQ(lastMouseX, 3);
    EXPECT_EQ(lastMouseY, 4);
    handleMouseButton(GLUT_RIGHT_BUTTON, -1, 5, 6);
    EXPECT_FALSE(rightButtonDown);
}

TEST_F(InputTest, IdleMovesForwardWithLeftAndBackwardWithRight) {
    handleIdle();
    expectSameCamera(camera, start);

    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, 0, 0);
    handleIdle();
    EXPECT_EQ(camera.position.x, 0.0f);
    EXPECT_FLOAT_EQ(camera.position.y, 499.96463f);
    EXPECT_FLOAT_EQ(camera.position.z, 249.96465f);

    // Left must go up before right goes down, since with both held the idle call leaves the camera
    // in place.
    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_UP, 0, 0);
    handleMouseButton(GLUT_RIGHT_BUTTON, GLUT_DOWN, 0, 0);
    handleIdle();
    EXPECT_FLOAT_EQ(camera.position.y, 500.0f);
    EXPECT_FLOAT_EQ(camera.position.z, 250.0f);
}

TEST_F(InputTest, LeftThenRightThenReleaseLeftStopsThenGoesBack) {
    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 10);
    handleMouseButton(GLUT_RIGHT_BUTTON, GLUT_DOWN, 10, 10);
    handleIdle();
    handleIdle();
    expectSameCamera(camera, start);
    // With both held a drag still turns.
    EXPECT_TRUE(handleMouseMotion(12, 10));

    handleMouseButton(GLUT_LEFT_BUTTON, GLUT_UP, 12, 10);
    Camera expected = start;
    // The turn made while both buttons were held, 10 - 12 = -2, comes before the step, so the step
    // follows the turned direction.
    expected.look(-2, 0);
    expected.moveBackward();
    handleIdle();
    expectSameCamera(camera, expected);
    // The view points down, so a backward step raises y.
    EXPECT_GT(camera.position.y, 500.0f);
}

struct KeyCase {
    const char* name;
    unsigned char key;
    ProjectionChoice choice;
};

// Without this, GoogleTest would print the struct's raw bytes, pointer value included.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class ProjectionKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(ProjectionKeyTest, OnlyLowerCaseOAndPChoose) {
    EXPECT_EQ(projectionForKey(GetParam().key), GetParam().choice);
}

INSTANTIATE_TEST_SUITE_P(Keys, ProjectionKeyTest,
                         testing::Values(KeyCase{"o", 'o', ProjectionChoice::ortho},
                                         KeyCase{"p", 'p', ProjectionChoice::perspective},
                                         KeyCase{"capitalO", 'O', ProjectionChoice::unchanged},
                                         KeyCase{"capitalP", 'P', ProjectionChoice::unchanged},
                                         KeyCase{"s", 's', ProjectionChoice::unchanged},
                                         KeyCase{"space", ' ', ProjectionChoice::unchanged},
                                         KeyCase{"nul", 0, ProjectionChoice::unchanged},
                                         KeyCase{"byte255", 255, ProjectionChoice::unchanged}),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, hence
                             // names such as "space" and "nul" for the keys.
                             return std::string(info.param.name);
                         });

}  // namespace
