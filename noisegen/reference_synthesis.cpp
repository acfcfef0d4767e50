// The noise image as the settings describe it, one pixel and one noise2D call at a time.
#include <cmath>

#include "noise.h"
#include "synthesis.h"

void synthesizeNoiseImageReference(const NoiseSettings& settings, Image& image) {
    const int32_t octaveLimit = octaveLimitInUse(settings.octaveLimit);
    // Kept in double: the sample points are formed from the unrounded reciprocal.
    const double inversePeriod = 1.0 / static_cast<double>(settings.period);

    for (uint32_t x = 0; x < imageWidth; ++x) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            float octaveSum = 0.0f;
            float amplitudeSum = 0.0f;
            for (int32_t freq = 1; freq <= octaveLimit; freq *= 2) {
                const double nv = noise2D(sampleColumn(x, freq * inversePeriod),
                                          sampleRow(y, freq, inversePeriod));
                // The quotient stays in double and is rounded once, into the sum.
                const double term = settings.turbulenceMode ? std::fabs(nv / freq) : nv / freq;
                octaveSum = static_cast<float>(octaveSum + term);
                amplitudeSum = amplitudeSum * 0.5f + 1.0f;
            }

            float v = 0.0f;
            if (settings.marbleMode) {
                const double angle = x / static_cast<double>(settings.period);
                if (std::cos(angle) < 0.0) {
                    v = static_cast<float>((std::sin(angle + octaveSum) + 1.0) * 0.5);
                } else {
                    v = static_cast<float>((std::sin(angle - octaveSum) + 1.0) * 0.5);
                }
            } else {
                v = octaveSum / amplitudeSum;
                if (!settings.turbulenceMode) {
                    v = (v + 1.0f) * 0.5f;
                }
            }
            image.setPixel(x, y, v * settings.tintR, v * settings.tintG, v * settings.tintB);
        }
    }
}
