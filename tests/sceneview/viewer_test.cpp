/*
 * Pins the viewer's fixed values, namely the start pose, both projections and their titles, and
 * what the texture loader prints when its files are missing. Comparisons are exact, so a value
 * rounded differently fails. The loading test changes the working directory of the whole process
 * and must put it back for later tests.
 */
#include "viewer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

void expectSame(const Vec3& actual, const Vec3& expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

// 0.7071 as a float is 0.70709997.
TEST(StartPoseTest, IsTheDocumentedOne) {
    Camera c;
    setStartPose(c);
    expectSame(c.position, Vec3(0.0f, 500.0f, 250.0f));
    expectSame(c.direction, Vec3(0.0f, -0.70709997f, -0.70709997f));
    expectSame(c.up, Vec3(0.0f, 0.70709997f, -0.70709997f));
}

TEST(ProjectionTest, OrthoIsHalfTheWindowEachWay) {
    const OrthoProjection p = orthoProjection();
    // A 640 by 480 window centred on the origin: 640 / 2 = 320 and 480 / 2 = 240.
    EXPECT_EQ(p.left, -320.0);
    EXPECT_EQ(p.right, 320.0);
    EXPECT_EQ(p.bottom, -240.0);
    EXPECT_EQ(p.top, 240.0);
    EXPECT_EQ(p.zNear, 1.0);
    EXPECT_EQ(p.zFar, 1000.0);
}

TEST(ProjectionTest, PerspectiveHasThirtyDegreesAndFloatAspect) {
    const PerspectiveProjection p = perspectiveProjection();
    EXPECT_EQ(p.fovy, 30.0);
    // 4 / 3 rounded to float; the same quotient kept as a double would not compare equal.
    EXPECT_EQ(p.aspect, 1.3333334f);
    EXPECT_EQ(p.zNear, 1.0);
    EXPECT_EQ(p.zFar, 1000.0);
}

TEST(ProjectionTest, Titles) {
    EXPECT_STREQ(orthoTitle, "Ortho Projection");
    EXPECT_STREQ(perspectiveTitle, "Perspective Projection");
}

// Without the files nothing reaches GL: each loader's message follows its progress text on
// the same line, and no "Success" is printed.
TEST(TextureLoadingTest, MissingFilesLeaveTheLoaderMessages) {
    testsupport::ScratchDir dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The loaders' paths are relative, so the working directory decides where they look.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string text = testsupport::captureStdout([] { loadSceneTextures(); });
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(text,
              "Loading cube texture... File Not Found : Textures/Noise.bmp\n"
              "Loading ground texture... File Not Found : Textures/Grass.bmp\n");
}

}  // namespace
