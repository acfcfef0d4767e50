// The drawing of noiseImage, in an offscreen context of the window's size.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "egl_context.h"
#include "generator.h"
#include "noise_state.h"
#include "view.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The framebuffer comes back bottom row first; the window's row 0 is its top row.
Bytes topRowFirst(const Bytes& bottomRowFirst) {
    const size_t row = size_t{imageWidth} * 3;
    Bytes flipped(bottomRowFirst.size());
    for (size_t y = 0; y < imageHeight; ++y) {
        std::memcpy(&flipped[y * row], &bottomRowFirst[(imageHeight - 1 - y) * row], row);
    }
    return flipped;
}

class NoiseViewGl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(context_.ok()) << context_.error();
        // The program's state before main, then its set-up as main runs it.
        testsupport::resetNoiseState();
        noiseSettings = NoiseSettings{};
        setupNoiseView();
    }
    void TearDown() override { noiseSettings = NoiseSettings{}; }

    gltest::EglContext context_{static_cast<int>(imageWidth), static_cast<int>(imageHeight)};
};

TEST_F(NoiseViewGl, ClearsToGrey) {
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    for (const auto& p : {context_.pixel(0, 0), context_.pixel(255, 255), context_.pixel(100, 7)}) {
        // 0.25 of 255 is 63.75; a rasteriser may round either way.
        EXPECT_NEAR(p.r, 63.75, 0.75);
        EXPECT_EQ(p.g, p.r);
        EXPECT_EQ(p.b, p.r);
    }
}

// Each point lands on its own pixel: window pixel (x, y) shows image pixel (x, y), row 0 at
// the top, and no pixel keeps the clear colour.
TEST_F(NoiseViewGl, WindowPixelsAreImagePixels) {
    for (unsigned char key : {'\0', '2', '1', 'R', 'b'}) {
        if (key != '\0') {
            applyNoiseKey(noiseSettings, key);
            generateNoiseImage();
        }
        drawNoiseImage();
        glFinish();
        const Bytes shown = topRowFirst(context_.readRgb());
        const Bytes expected(noiseImage.pixels,
                             noiseImage.pixels + size_t{imageWidth} * imageHeight * 3);
        ASSERT_EQ(shown.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            differing += shown[i] != expected[i];
        }
        EXPECT_EQ(differing, 0u) << "after key " << static_cast<int>(key);
    }
}

}  // namespace
