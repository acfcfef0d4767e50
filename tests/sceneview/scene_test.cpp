/*
 * Checks the scene's contents against a table of documented boxes, value for value, and pins the
 * argument order and field order of Box. expectTableBoxes does the comparing both for a scene the
 * test builds itself and for the program-wide one, so the two must match the same table.
 */
#include "scene.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "box_table.h"

namespace {

using testsupport::documentedBoxCount;
using testsupport::documentedBoxes;

// expectTableBoxes runs to Scene::boxCount and uses the same index in documentedBoxes, so the two
// counts must agree.
static_assert(Scene::boxCount == documentedBoxCount, "five boxes");

void expectVec(const Vec3& actual, const Vec3& expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

void expectTableBoxes(const Scene& s) {
    for (int i = 0; i < Scene::boxCount; ++i) {
        SCOPED_TRACE("box " + std::to_string(i + 1));
        // A null box ends this helper, though not the calling test, before the pointer is used
        // below.
        ASSERT_NE(s.boxes[i], nullptr);
        const testsupport::DocumentedBox& row = documentedBoxes[i];
        expectVec(s.boxes[i]->center, Vec3(row.cx, row.cy, row.cz));
        expectVec(s.boxes[i]->halfSize, Vec3(row.hx, row.hy, row.hz));
        EXPECT_EQ(s.boxes[i]->color.r, row.r);
        EXPECT_EQ(s.boxes[i]->color.g, row.g);
        EXPECT_EQ(s.boxes[i]->color.b, row.b);
    }
}

TEST(BoxTest, ConstructorTakesCentreThenColourThenHalfSize) {
    // All nine values differ, so swapped arguments cannot pass unnoticed.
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
        // Exact on purpose of the rule: a halfSize.y of 5 needs a center.y of 5.
        EXPECT_EQ(box->center.y - box->halfSize.y, 0.0f);
    }
}

TEST(SceneTest, ProgramWideSceneIsBuiltBeforeMain) {
    expectTableBoxes(scene);
    EXPECT_EQ(scene.cubeTexture, 0u);
    EXPECT_EQ(scene.groundTexture, 0u);
}

}  // namespace
