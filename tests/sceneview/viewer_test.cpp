#include "viewer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

TEST(ProjectionTest, OrthoIsHalfTheWindowEachWay) {
    const OrthoProjection p = orthoProjection();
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
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string text = testsupport::captureStdout([] { loadSceneTextures(); });
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(text,
              "Loading cube texture... File Not Found : Textures/Noise.bmp\n"
              "Loading ground texture... File Not Found : Textures/Grass.bmp\n");
}

}  // namespace
