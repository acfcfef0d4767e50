#include "scene.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

struct BoxRow {
    Vec3 center;
    Vec3 halfSize;
    float r, g, b;
};

// The five boxes as the scene's description lists them, in creation order.
const BoxRow kTable[Scene::boxCount] = {
    {{0, 25, -250}, {25, 25, 25}, 1, 0, 0},    {{100, 25, -250}, {50, 25, 25}, 0, 1, 0},
    {{-100, 50, -150}, {25, 50, 25}, 0, 0, 1}, {{250, 25, -250}, {25, 25, 50}, 1, 1, 0},
    {{50, 50, -150}, {50, 50, 50}, 1, 0, 1},
};

void expectVec(const Vec3& actual, const Vec3& expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

void expectTableBoxes(const Scene& s) {
    for (int i = 0; i < Scene::boxCount; ++i) {
        SCOPED_TRACE("box " + std::to_string(i + 1));
        ASSERT_NE(s.boxes[i], nullptr);
        expectVec(s.boxes[i]->center, kTable[i].center);
        expectVec(s.boxes[i]->halfSize, kTable[i].halfSize);
        EXPECT_EQ(s.boxes[i]->color.r, kTable[i].r);
        EXPECT_EQ(s.boxes[i]->color.g, kTable[i].g);
        EXPECT_EQ(s.boxes[i]->color.b, kTable[i].b);
    }
}

TEST(BoxTest, ConstructorTakesCentreThenColourThenHalfSize) {
    const Box box(1.5f, 2.5f, 3.5f, 0.25f, 0.5f, 0.75f, 4.0f, 5.0f, 6.0f);
    expectVec(box.center, Vec3(1.5f, 2.5f, 3.5f));
    expectVec(box.halfSize, Vec3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(box.color.r, 0.25f);
    EXPECT_EQ(box.color.g, 0.5f);
    EXPECT_EQ(box.color.b, 0.75f);
}

TEST(BoxTest, FieldsAreStoredCentreHalfSizeColour) {
    EXPECT_LT(offsetof(Box, center), offsetof(Box, halfSize));
    EXPECT_LT(offsetof(Box, halfSize), offsetof(Box, color));
    EXPECT_LT(offsetof(BoxColor, r), offsetof(BoxColor, g));
    EXPECT_LT(offsetof(BoxColor, g), offsetof(BoxColor, b));
}

TEST(SceneTest, NewSceneHoldsTheFiveTableBoxesAndNoTextures) {
    const Scene s;
    expectTableBoxes(s);
    EXPECT_EQ(s.cubeTexture, 0u);
    EXPECT_EQ(s.groundTexture, 0u);
}

TEST(SceneTest, EveryBoxRestsOnTheGround) {
    const Scene s;
    for (const Box* box : s.boxes) {
        EXPECT_EQ(box->center.y - box->halfSize.y, 0.0f);
    }
}

TEST(SceneTest, ProgramWideSceneIsBuiltBeforeMain) {
    expectTableBoxes(scene);
    EXPECT_EQ(scene.cubeTexture, 0u);
    EXPECT_EQ(scene.groundTexture, 0u);
}

}  // namespace
