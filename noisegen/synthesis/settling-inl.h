// The settling test of settling.cpp on whole vectors of a row's sums. Why no byte changes: the
// vector test takes pixelSettled's float operations lane by lane, so a block whose lanes all
// pass is one whose pixels pixelSettled passes too, and a block where a lane fails is tested
// again pixel by pixel by pixelSettled itself: the list of open pixels is the one it alone
// would make.

#include <cstdint>

#include "synthesis/scratch.h"
#include "synthesis/settling.h"

// Per-target include guard (lanes-inl.h).
#if defined(NOISEGEN_SYNTHESIS_SETTLING_TOGGLE) == defined(HWY_TARGET_TOGGLE)
#ifdef NOISEGEN_SYNTHESIS_SETTLING_TOGGLE
#undef NOISEGEN_SYNTHESIS_SETTLING_TOGGLE
#else
#define NOISEGEN_SYNTHESIS_SETTLING_TOGGLE
#endif

#include "synthesis/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace noisesynthesis {
namespace HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR

// The lanes of sum where one channel's byte is settled: pixelSettled's test for that channel.
HWY_INLINE hn::Mask<FloatTag> channelSettled(FloatVector sum, FloatVector scale, FloatVector offset,
                                             FloatVector margin) {
    const FloatVector u = hn::Add(hn::Mul(sum, scale), offset);
    const FloatVector nearest = hn::Round(u);
    return hn::Or(hn::Gt(hn::Abs(hn::Sub(u, nearest)), margin),
                  hn::Eq(nearest, hn::Zero(FloatTag())));
}

// listUnsettledPixels for the blocks of a row, with the tests of `channels` channels held in
// registers across the rows; one past the last block's columns comes back.
template <uint32_t channels>
HWY_INLINE uint32_t listUnsettledBlocks(const ByteSettling& settling, uint32_t octave,
                                        uint32_t columnBegin, uint32_t columnEnd, uint16_t* pixels,
                                        uint32_t& count) {
    const FloatTag d;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d));
    const uint32_t blocksEnd = columnBegin + (columnEnd - columnBegin) / lanes * lanes;
    const ChannelSettling& first = settling.channels[0];
    const ChannelSettling& second = settling.channels[channels > 1 ? 1 : 0];
    const ChannelSettling& third = settling.channels[channels > 2 ? 2 : 0];
    const FloatVector scale0 = hn::Set(d, first.scale);
    const FloatVector offset0 = hn::Set(d, first.offset[octave]);
    const FloatVector margin0 = hn::Set(d, first.margin[octave]);
    const FloatVector scale1 = hn::Set(d, second.scale);
    const FloatVector offset1 = hn::Set(d, second.offset[octave]);
    const FloatVector margin1 = hn::Set(d, second.margin[octave]);
    const FloatVector scale2 = hn::Set(d, third.scale);
    const FloatVector offset2 = hn::Set(d, third.offset[octave]);
    const FloatVector margin2 = hn::Set(d, third.margin[octave]);
    for (uint32_t y = 0; y < imageHeight; ++y) {
        const float* sums = scratch.sums + y * imageWidth;
        for (uint32_t x = columnBegin; x < blocksEnd; x += lanes) {
            const FloatVector sum = hn::LoadU(d, sums + x);
            auto settled = channelSettled(sum, scale0, offset0, margin0);
            if constexpr (channels > 1) {
                settled = hn::And(settled, channelSettled(sum, scale1, offset1, margin1));
            }
            if constexpr (channels > 2) {
                settled = hn::And(settled, channelSettled(sum, scale2, offset2, margin2));
            }
            if (allLanes(settled)) {
                continue;
            }
            for (uint32_t i = x; i < x + lanes; ++i) {
                if (!pixelSettled(settling, octave, sums[i])) {
                    pixels[count++] = static_cast<uint16_t>(y * imageWidth + i);
                }
            }
        }
    }
    return blocksEnd;
}

#endif

// The pixels of columns [columnBegin, columnEnd) whose bytes the octaves after octave i may
// still change, as offsets in the sums, into pixels; their count comes back.
uint32_t listUnsettledPixels(const ByteSettling& settling, uint32_t octave, uint32_t columnBegin,
                             uint32_t columnEnd, uint16_t* pixels) {
    uint32_t count = 0;
    uint32_t blocksEnd = columnBegin;
#if HWY_TARGET != HWY_SCALAR
    if (settling.channelCount == 1) {
        blocksEnd = listUnsettledBlocks<1>(settling, octave, columnBegin, columnEnd, pixels, count);
    } else if (settling.channelCount == 2) {
        blocksEnd = listUnsettledBlocks<2>(settling, octave, columnBegin, columnEnd, pixels, count);
    } else {
        blocksEnd = listUnsettledBlocks<3>(settling, octave, columnBegin, columnEnd, pixels, count);
    }
#endif
    for (uint32_t y = 0; y < imageHeight; ++y) {
        for (uint32_t x = blocksEnd; x < columnEnd; ++x) {
            if (!pixelSettled(settling, octave, scratch.sums[y * imageWidth + x])) {
                pixels[count++] = static_cast<uint16_t>(y * imageWidth + x);
            }
        }
    }
    return count;
}

}  // namespace HWY_NAMESPACE
}  // namespace noisesynthesis
HWY_AFTER_NAMESPACE();

#endif  // NOISEGEN_SYNTHESIS_SETTLING_TOGGLE
