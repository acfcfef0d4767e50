// The settling test's bounds, and the octaves left of the pixels it leaves open. Why no byte
// changes:
//
// Outside marble mode, the octaves that can no longer move a pixel's byte are not made for
// it. Every octave value is at most N = G(1 + 2^-16), G the largest |g.x| + |g.y| in the
// table: a corner's rx * g.x + ry * g.y, |rx| and |ry| at most 1, rounds to at most
// fl(|g.x| + |g.y|), and each blend, its weight in [0, 1 + 2^-22], passes its larger corner
// by at most eight roundings of 2^-24. Every sum and every exact sum before its rounding is
// then below U = 2N(1 + 2^-16) + 2^-140, and each addition rounds by at most
// 2^-23 U + 2^-149. So after the octave of frequency 2^i, the sum at the end, and every sum on
// the way, lies within W = N(2^-(i+1) + ... + 2^-last) + R(2^-23 U + 2^-149) of the sum s
// now, R the octaves left; in turbulence mode, whose terms are never negative, at or above
// it. A byte is the low bits of trunc(255c), c the float the pixel rule forms from the sum,
// and every step of that rule never decreases as the sum grows (never increases, for a
// negative tint): where 255c for every sum of that interval lies in one stretch between two
// integers, or in (-1, 1), every one of them gives the same byte. 255c lies within
// E1 = 255|t|(U/A + 1)2^-22 (plus 2^-148 for subnormal steps) of the line k * sum + b,
// k = 255t / (2A) and b = 255t / 2 (255t / A and 0 in turbulence mode), and u = fl(fl(s * k)
// + b), k and b rounded to floats, within E2 = 2^-21(U|k| + |b|) of the line at s. So every
// such 255c lies within m = |k|W + E1 + E2 of u (in turbulence mode b moves by kW / 2, to
// the middle of the interval, and m takes |k|W / 2), and where the integer nearest u is 0 or
// farther than m, the byte is settled; u less that integer is exact. All pixels are tested
// after the first octave whose m is at most 2^-7 with two or more octaves left, where about
// one in a hundred stays open at the start period; those then take the octaves left one by
// one, by noise2D and the loop's own addition, each leaving the list once the test with the
// margin of the octaves after the new one holds. Their sums stop where they leave, inside the
// interval, and give the byte the full sum gives.

#include "synthesis/settling.h"

#include <algorithm>
#include <limits>

namespace noisesynthesis {

namespace {

// The smallest float at or above a non-negative double: infinity past the largest float.
inline float floatAbove(double value) {
    if (!(value <= std::numeric_limits<float>::max())) {
        return std::numeric_limits<float>::infinity();
    }
    float f = static_cast<float>(value);
    if (static_cast<double>(f) < value) {
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    }
    return f;
}

// Pixels are tested once every margin is at most this: a pixel stays unsettled where u lies
// within m of an integer, for about 2m of them.
constexpr double settlingMargin = 0x1p-7;

}  // namespace

ByteSettling prepareByteSettling(const NoiseSettings& settings, const PixelRule& rule,
                                 uint32_t octaveCount) {
    ByteSettling settling{};
    settling.checkOctave = -1;
    if (rule.marbleMode) {
        return settling;
    }
    double largestGradient = 0.0;
    for (uint32_t i = 0; i < latticeSize; ++i) {
        const Gradient2& g = noiseTables.grad2[i];
        const double size =
            std::fabs(static_cast<double>(g.x)) + std::fabs(static_cast<double>(g.y));
        if (!(size <= std::numeric_limits<float>::max())) {
            return settling;
        }
        largestGradient = std::max(largestGradient, size);
    }
    const double valueBound = largestGradient * (1.0 + 0x1p-16);
    const double sumBound = 2.0 * valueBound * (1.0 + 0x1p-16) + 0x1p-140;
    const double addError = 0x1p-23 * sumBound + 0x1p-149;
    // How far the octaves after octave i can move a sum (W).
    double reach[maxOctaveCount] = {};
    double tail = 0.0;
    for (uint32_t i = octaveCount; i-- > 0;) {
        reach[i] = valueBound * tail + (octaveCount - 1 - i) * addError;
        tail += std::ldexp(1.0, -static_cast<int>(i));
    }
    const double amplitude = rule.amplitudeSum;
    const float tints[3] = {settings.tintR, settings.tintG, settings.tintB};
    for (const float& tint : tints) {
        if (!(std::fabs(tint) <= std::numeric_limits<float>::max())) {
            settling.channelCount = 0;
            return settling;
        }
        const double t = tint;
        const double scale =
            rule.turbulenceMode ? 255.0 * t / amplitude : 255.0 * t / (2.0 * amplitude);
        if (std::find(tints, &tint, tint) != &tint) {
            continue;  // the same test as an earlier channel's
        }
        const double offset = rule.turbulenceMode ? 0.0 : 255.0 * t / 2.0;
        // No test where u could pass 2^22: below that its distance to an integer is exact.
        if (!(std::fabs(scale) * sumBound + std::fabs(offset) <= 0x1p22)) {
            settling.channelCount = 0;
            return settling;
        }
        ChannelSettling& channel = settling.channels[settling.channelCount++];
        channel.scale = static_cast<float>(scale);
        const double pipelineError = 255.0 * std::fabs(t) * (sumBound / amplitude + 1.0) * 0x1p-22 +
                                     255.0 * (1.0 + std::fabs(t)) * 0x1p-148;
        for (uint32_t i = 0; i < octaveCount; ++i) {
            const double shifted = rule.turbulenceMode ? offset + scale * reach[i] / 2.0 : offset;
            const double width = rule.turbulenceMode ? reach[i] / 2.0 : reach[i];
            const double formError =
                0x1p-21 * (sumBound * std::fabs(scale) * (1.0 + 0x1p-20) + std::fabs(shifted));
            channel.offset[i] = static_cast<float>(shifted);
            channel.margin[i] = floatAbove((std::fabs(scale) * width + pipelineError + formError) *
                                           (1.0 + 0x1p-40));
        }
    }
    // Tested where at least two octaves remain and the margins are small enough that few pixels
    // stay unsettled.
    for (uint32_t i = 0; i + 2 < octaveCount; ++i) {
        bool small = true;
        for (uint32_t c = 0; c < settling.channelCount; ++c) {
            small = small && settling.channels[c].margin[i] <= settlingMargin;
        }
        if (small) {
            settling.checkOctave = static_cast<int32_t>(i);
            break;
        }
    }
    return settling;
}

void addOctavesToPixels(const ByteSettling& settling, bool turbulence, int32_t octaveLimit,
                        double inversePeriod, uint16_t* pixels, uint32_t count, uint32_t first) {
    uint32_t octave = first;
    for (int32_t freq = int32_t{1} << first; freq <= octaveLimit && count > 0;
         freq *= 2, ++octave) {
        const double columnStep = freq * inversePeriod;
        const double inverseFrequency = 1.0 / static_cast<double>(freq);
        uint32_t kept = 0;
        for (uint32_t n = 0; n < count; ++n) {
            const uint32_t offset = pixels[n];
            const uint32_t x = offset % imageWidth;
            const uint32_t y = offset / imageWidth;
            const double nv =
                noise2D(sampleColumn(x, columnStep), sampleRow(y, freq, inversePeriod));
            float& sum = scratch.sums[offset];
            addOctaveValue(sum, static_cast<float>(nv), inverseFrequency, turbulence);
            if (!pixelSettled(settling, octave, sum)) {
                pixels[kept++] = static_cast<uint16_t>(offset);
            }
        }
        count = kept;
    }
}

}  // namespace noisesynthesis
