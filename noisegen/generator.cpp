#include "generator.h"

#include <cstdio>

#include "synthesis.h"

NoiseSettings noiseSettings;
Image noiseImage(imageWidth, imageHeight);

void generateNoiseImage() {
    synthesizeNoiseImage(noiseSettings, noiseImage);
}

namespace {

// 0.1 and the bounds are single precision: ten steps down from 1 end just below 0, at
// 1 - 10 * 0.1 in float, and ten steps up from there come back to exactly 1.
void raiseTint(float& tint) {
    if (tint < 1.0f) {
        tint += 0.1f;
    }
}

void lowerTint(float& tint) {
    if (tint > 0.0f) {
        tint -= 0.1f;
    }
}

}  // namespace

void applyNoiseKey(NoiseSettings& settings, unsigned char key) {
    switch (key) {
        case '1':
            settings.turbulenceMode = !settings.turbulenceMode;
            break;
        case '2':
            settings.marbleMode = !settings.marbleMode;
            break;
        case 'r':
            raiseTint(settings.tintR);
            break;
        case 'R':
            lowerTint(settings.tintR);
            break;
        case 'g':
            raiseTint(settings.tintG);
            break;
        case 'G':
            lowerTint(settings.tintG);
            break;
        case 'b':
            raiseTint(settings.tintB);
            break;
        case 'B':
            lowerTint(settings.tintB);
            break;
        case 'o':
            if (settings.octaveLimit > 0 && settings.octaveLimit <= maxOctaveLimit / 2) {
                settings.octaveLimit *= 2;
            }
            break;
        case 'O':
            if (settings.octaveLimit > 1) {
                settings.octaveLimit /= 2;
            }
            break;
        // The period has no bounds: halving reaches 0 on the 157th press from 100 and
        // doubling reaches infinity on the 122nd. Both give sample points outside the
        // noise's domain, where it is 0, so the image turns uniform.
        case 'P':
            settings.period *= 2.0f;
            break;
        case 'p':
            settings.period /= 2.0f;
            break;
        default:
            break;
    }
}

void handleNoiseKey(unsigned char key) {
    if (key == 's') {
        // A failed save has printed its line; the image and the settings stay as they are.
        noiseImage.saveBMP(noiseFileName);
    } else {
        applyNoiseKey(noiseSettings, key);
    }
    generateNoiseImage();
}

int checkNoiseImage(const Image& image) {
    if (image.pixels == nullptr || image.width != imageWidth || image.height != imageHeight) {
        printf("Could not allocate the %u x %u noise image\n", imageWidth, imageHeight);
        return 0;
    }
    return 1;
}
