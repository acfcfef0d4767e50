// Writes the two textures that ship beside sceneview: make_textures DIRECTORY creates
// DIRECTORY/Noise.bmp, the image noisegen saves at its start settings, and
// DIRECTORY/Grass.bmp, a grass-like picture made from the same noise.
#include <cstdio>
#include <string>

#include "generator.h"
#include "image.h"
#include "noise.h"

namespace {

constexpr uint32_t grassSize = 256;

// Two layers of noise: broad light and dark patches, and short streaks along the rows'
// direction (the noise stretched eight to one) for blades. The shade is clamped to 0..1.
float grassShade(uint32_t x, uint32_t y) {
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    float patches = 0.0f;
    float weight = 1.0f;
    float scale = 1.0f / 64.0f;
    for (int octave = 0; octave < 3; ++octave) {
        patches += weight * static_cast<float>(noise2D(fx * scale, fy * scale));
        weight *= 0.5f;
        scale *= 2.0f;
    }
    // The octave weights add up to 1.75 and the noise stays within -1..1.
    const float patchShade = 0.5f + 0.5f * (patches / 1.75f);
    const float blades = static_cast<float>(noise2D(fx / 1.5f, fy / 12.0f));
    const float bladeShade = 0.5f + 0.5f * blades;
    // Noise sums rarely stray far from the middle; the contrast is stretched to show them.
    float shade = 0.5f + 1.6f * (0.55f * patchShade + 0.45f * bladeShade - 0.5f);
    if (shade < 0.0f) {
        shade = 0.0f;
    }
    if (shade > 1.0f) {
        shade = 1.0f;
    }
    return shade;
}

void paintGrass(Image& grass) {
    // From a dark, earthy green to a sunlit yellow-green.
    const float dark[3] = {0.08f, 0.25f, 0.04f};
    const float light[3] = {0.50f, 0.80f, 0.22f};
    for (uint32_t y = 0; y < grass.height; ++y) {
        for (uint32_t x = 0; x < grass.width; ++x) {
            const float s = grassShade(x, y);
            grass.setPixel(x, y, dark[0] + s * (light[0] - dark[0]),
                           dark[1] + s * (light[1] - dark[1]), dark[2] + s * (light[2] - dark[2]));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: make_textures DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];

    // The same steps as noisegen's start-up: one direct build, then the first noise2D call
    // builds the tables once more, and those are the ones the image shows.
    if (checkNoiseImage(noiseImage) == 0) {
        return 1;
    }
    buildNoiseTables();
    generateNoiseImage();
    if (noiseImage.saveBMP((directory + "/Noise.bmp").c_str()) == 0) {
        return 1;
    }

    Image grass(grassSize, grassSize);
    if (grass.pixels == nullptr) {
        std::printf("Could not allocate the grass texture\n");
        return 1;
    }
    paintGrass(grass);
    if (grass.saveBMP((directory + "/Grass.bmp").c_str()) == 0) {
        return 1;
    }
    return 0;
}
