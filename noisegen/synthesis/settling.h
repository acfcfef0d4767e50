// The settling test: which pixels' bytes the octaves left can no longer move (settling.cpp).
#pragma once

#include <cmath>
#include <cstdint>

#include "noise_settings.h"
#include "synthesis/scratch.h"

namespace noisesynthesis {

// One channel's test for pixels whose byte the octaves after the one of frequency 2^i can no
// longer change: u = sum * scale + offset[i] lying farther than margin[i] from every integer
// but 0 (settling.cpp says why).
struct ChannelSettling {
    float scale;
    float offset[maxOctaveCount];
    float margin[maxOctaveCount];
};

// The channels to test (one for each distinct tint; none in marble mode or where the bounds
// are not finite), and the octave after which every pixel is tested and the remaining octaves
// are made for the unsettled pixels alone: -1 for none.
struct ByteSettling {
    uint32_t channelCount;
    ChannelSettling channels[3];
    int32_t checkOctave;
};

// Whether the byte of a pixel whose octave sum is sum after octave i is settled.
inline bool pixelSettled(const ByteSettling& settling, uint32_t octave, float sum) {
    for (uint32_t c = 0; c < settling.channelCount; ++c) {
        const ChannelSettling& channel = settling.channels[c];
        const float u = sum * channel.scale + channel.offset[octave];
        const float nearest = std::rint(u);
        if (!(std::fabs(u - nearest) > channel.margin[octave] || nearest == 0.0f)) {
            return false;
        }
    }
    return true;
}

// The settling tests of one picture, from its settings, its pixel rule and the gradient table.
ByteSettling prepareByteSettling(const NoiseSettings& settings, const PixelRule& rule,
                                 uint32_t octaveCount);

// The octaves from octave first on for the pixels at the offsets pixels[0 .. count) in
// scratch.sums alone, by the per-pixel loop's own steps (octaveLimit and inversePeriod those of
// the picture); a pixel leaves the list once its byte is settled.
void addOctavesToPixels(const ByteSettling& settling, bool turbulence, int32_t octaveLimit,
                        double inversePeriod, uint16_t* pixels, uint32_t count, uint32_t first);

}  // namespace noisesynthesis
