// The icon maker (dist/make_icons.cpp) at the sizes it is given, as the web app's 192 and 512
// pixel icons are made: each picture at its size, the larger ones from the same drawing as
// the menu icons, and a size it cannot draw refused with its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "test_support.h"
#include "xsession.h"

using testsupport::ScratchDir;
namespace fs = std::filesystem;

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

Picture loadPng(const std::string& path) {
    Picture picture;
    int channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
    if (pixels != nullptr) {
        picture.rgba.assign(pixels, pixels + size_t(picture.width) * picture.height * 4);
        stbi_image_free(pixels);
    }
    return picture;
}

e2e::CommandResult makeIcons(const std::string& dir, const std::vector<std::string>& sizes) {
    std::vector<std::string> argv = {MAKE_ICONS_PATH, SHIPPED_DIR "/Textures/Noise.bmp",
                                     SHIPPED_DIR "/Textures/Grass.bmp", dir};
    for (const std::string& size : sizes) {
        fs::create_directories(fs::path(dir) / (size + "x" + size));
        argv.push_back(size);
    }
    return e2e::runCommand(argv, "", 60.0);
}

// The largest difference of one channel between picture a and picture b.
int largestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    }
    return largest;
}

TEST(IconsTest, WebSizesComeFromTheMenuIconsDrawing) {
    ScratchDir dir;
    const e2e::CommandResult made = makeIcons(dir.path().string(), {"192", "256", "512"});
    ASSERT_EQ(made.status, 0) << made.output;
    for (const int size : {192, 256, 512}) {
        for (const char* program : {"noisegen", "sceneview"}) {
            const std::string name =
                std::to_string(size) + "x" + std::to_string(size) + "/" + program + ".png";
            const Picture icon = loadPng(dir.file(name));
            EXPECT_EQ(icon.width, size) << name;
            EXPECT_EQ(icon.height, size) << name;
        }
    }
    // noisegen's at 512 pixels is its start picture with each pixel twice in each direction.
    const Picture noise256 = loadPng(dir.file("256x256/noisegen.png"));
    const Picture noise512 = loadPng(dir.file("512x512/noisegen.png"));
    ASSERT_EQ(noise512.rgba.size(), noise256.rgba.size() * 4);
    std::vector<unsigned char> repeated(noise512.rgba.size());
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            for (int c = 0; c < 4; ++c) {
                repeated[(size_t(y) * 512 + x) * 4 + c] =
                    noise256.rgba[(size_t(y / 2) * 256 + x / 2) * 4 + c];
            }
        }
    }
    EXPECT_TRUE(noise512.rgba == repeated);

    // sceneview's at 512 pixels is finer than the 256 pixel one, which it averages down to
    // within the rounding of two averages.
    const Picture scene256 = loadPng(dir.file("256x256/sceneview.png"));
    const Picture scene512 = loadPng(dir.file("512x512/sceneview.png"));
    ASSERT_EQ(scene512.rgba.size(), scene256.rgba.size() * 4);
    std::vector<unsigned char> averaged(scene256.rgba.size());
    std::vector<unsigned char> opaqueAveraged;
    std::vector<unsigned char> opaqueExpected;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const unsigned char* p =
                        &scene512.rgba[(size_t(y * 2 + dy) * 512 + size_t(x * 2 + dx)) * 4];
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += p[c] * (p[3] / 255.0);
                    }
                    sum[3] += p[3];
                }
            }
            const unsigned char* expected = &scene256.rgba[(size_t(y) * 256 + x) * 4];
            averaged[(size_t(y) * 256 + x) * 4 + 3] = static_cast<unsigned char>(sum[3] / 4 + 0.5);
            // Colour is compared where the pixel is fully covered: at the edges a pixel's
            // colour is that of the few samples it has, which the PNG's rounding moves further.
            if (expected[3] == 255 && sum[3] == 4 * 255) {
                for (int c = 0; c < 3; ++c) {
                    opaqueAveraged.push_back(static_cast<unsigned char>(sum[c] / 4 + 0.5));
                    opaqueExpected.push_back(expected[c]);
                }
            }
        }
    }
    std::vector<unsigned char> alpha256;
    std::vector<unsigned char> alphaAveraged;
    for (size_t i = 3; i < averaged.size(); i += 4) {
        alpha256.push_back(scene256.rgba[i]);
        alphaAveraged.push_back(averaged[i]);
    }
    EXPECT_LE(largestDifference(alphaAveraged, alpha256), 1);
    EXPECT_GT(opaqueExpected.size(), size_t(256) * 256 * 3 / 4);
    EXPECT_LE(largestDifference(opaqueAveraged, opaqueExpected), 1);
    // Not merely the 256 pixel picture with each pixel repeated.
    size_t unlikeNeighbour = 0;
    for (size_t i = 0; i + 4 < scene512.rgba.size(); i += 8) {
        unlikeNeighbour += scene512.rgba[i] != scene512.rgba[i + 4];
    }
    EXPECT_GT(unlikeNeighbour, size_t(512) * 512 / 8);
}

TEST(IconsTest, RefusesSizesItCannotDraw) {
    const struct { const char* size; } cases[] = {{"0"}, {"300"}, {"2048"}, {"12px"}, {""}};
    for (const auto& c : cases) {
        ScratchDir dir;
        const e2e::CommandResult made =
            e2e::runCommand({MAKE_ICONS_PATH, SHIPPED_DIR "/Textures/Noise.bmp",
                             SHIPPED_DIR "/Textures/Grass.bmp", dir.path().string(), c.size},
                            "", 60.0);
        EXPECT_EQ(made.status, 2) << c.size;
        EXPECT_EQ(made.output, std::string("not an icon size: ") + c.size + "\n");
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.size;
    }
}

}  // namespace
