// A row's bytes from its pixel values, or straight from its sums outside marble mode, in float
// vectors wherever their form is the byte rule's. Why no byte changes:
//
// A channel becomes a byte as setPixel makes it: the float c times 255 in double (exact),
// truncated toward zero, the low 8 bits kept. The vectors take float operations alone, so
// that targets without double vectors (WebAssembly's) have them too. s = fl(c * 255), the
// float product, is the exact one rounded once, and rounding never decreases: an integer
// below or equal to the exact product is a float below or equal to s, and one above it is a
// float above or equal to s. So where |s| < 2^22, where every integer is a float, and s is
// not an integer, the exact product lies between the same two integers as s and truncates as
// s does. Where s is a nonzero integer the product may lie a little to either side; its
// error e = 255c - s is then formed exactly (256c is exact, so fl(256c - c) is s, and
// Fast2Sum with |256c| >= |c| gives e with no rounding) and is at most a quarter: the
// truncation is s, or one nearer zero where e points that way. s = 0 means c = 0. The
// truncated t, |t| <= 2^22, gives its low byte as that of the float t + 1.5 * 2^23, an exact
// sum between 2^23 and 2^24 whose low mantissa bits count from 2^23, a multiple of 256 as
// 1.5 * 2^23 is. The vectors take blocks whose values all lie below a bound, from the
// largest tint, that keeps every |s| under 2^22 (channelValueBound); the others, and those
// with a value not a number, go through setPixel itself.

#ifndef NOISEGEN_SYNTHESIS_BYTE_STORE_INL_H
#define NOISEGEN_SYNTHESIS_BYTE_STORE_INL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "image.h"
#include "noise_settings.h"
#include "synthesis/scratch.h"

namespace noisesynthesis {

// A channel's float product c * 255 below this magnitude is formed in float vectors (the head
// of this file says why).
constexpr float channelLimit = 0x1p22f;

// The pixel values whose channels the vector store forms: |v| below this bound. With every
// |tint| at most the largest t, |v * tint| < bound * t <= 2^14 exactly, so the float product
// c has |c| <= 2^14 (rounding never passes a float), and s = fl(c * 255) <= 255 * 2^14, below
// channelLimit. Where a tint is not a finite number it is 0, and every pixel takes setPixel.
inline float channelValueBound(const NoiseSettings& settings) {
    const float largest =
        std::max({std::fabs(settings.tintR), std::fabs(settings.tintG), std::fabs(settings.tintB)});
    if (std::isnan(settings.tintR) || std::isnan(settings.tintG) || std::isnan(settings.tintB) ||
        !(largest <= std::numeric_limits<float>::max())) {
        return 0.0f;
    }
    if (largest == 0.0f) {
        return std::numeric_limits<float>::infinity();
    }
    constexpr float productBound = 0x1p14f;
    static_assert(255.0 * productBound < channelLimit, "s stays below the limit");
    float bound = productBound / largest;
    while (static_cast<double>(bound) * largest > productBound) {
        bound = std::nextafter(bound, 0.0f);
    }
    return bound;
}

// One pixel from its value by setPixel itself: each channel the value times its tint in float.
inline void storePixelValue(const NoiseSettings& settings, float v, uint32_t x, uint32_t y,
                            Image& image) {
    image.setPixel(x, y, v * settings.tintR, v * settings.tintG, v * settings.tintB);
}

}  // namespace noisesynthesis

#endif  // NOISEGEN_SYNTHESIS_BYTE_STORE_INL_H

// Per-target include guard (lanes-inl.h).
#if defined(NOISEGEN_SYNTHESIS_BYTE_STORE_TOGGLE) == defined(HWY_TARGET_TOGGLE)
#ifdef NOISEGEN_SYNTHESIS_BYTE_STORE_TOGGLE
#undef NOISEGEN_SYNTHESIS_BYTE_STORE_TOGGLE
#else
#define NOISEGEN_SYNTHESIS_BYTE_STORE_TOGGLE
#endif

#include "synthesis/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace noisesynthesis {
namespace HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR

// The offset that puts a truncated product's low byte into a float's low bits (the head of
// this file says why).
constexpr float lowByteOffset = 0x1.8p23f;

// The truncation of c * 255 from s = fl(c * 255) and t = trunc(s) in lanes where s is a
// nonzero integer, from the exact error e = c * 255 - s: one nearer zero where e points that
// way; t elsewhere, where it is already the truncation.
HWY_INLINE FloatVector exactChannelTruncation(FloatVector c, FloatVector s, FloatVector t) {
    const FloatTag d;
    const FloatVector c256 = hn::Mul(c, hn::Set(d, 256.0f));
    const FloatVector e = hn::Sub(hn::Neg(c), hn::Sub(hn::Sub(c256, c), c256));
    const FloatVector zero = hn::Zero(d);
    const FloatVector one = hn::Set(d, 1.0f);
    const auto integral = hn::Eq(t, s);
    const auto down = hn::And(integral, hn::And(hn::Gt(s, zero), hn::Lt(e, zero)));
    const auto up = hn::And(integral, hn::And(hn::Lt(s, zero), hn::Gt(e, zero)));
    return hn::Add(hn::Sub(t, hn::IfThenElseZero(down, one)), hn::IfThenElseZero(up, one));
}

// A block's bytes, red, green and blue of each lane in 0..255, stored as three bytes a pixel
// at out, where room bytes belong to this row's columns. With four lanes, the three bytes go
// into one 32-bit lane and one byte shuffle packs them: its 16 bytes are stored whole where
// the 4 past the block's 12 are still the row's (the next block writes them again).
HWY_INLINE void storePixelBytes(hn::VFromD<IndexTag> red, hn::VFromD<IndexTag> green,
                                hn::VFromD<IndexTag> blue, unsigned char* out, uint32_t room) {
    const IndexTag di;
    if constexpr (hn::MaxLanes(di) == 4) {
        const hn::Repartition<uint8_t, IndexTag> d8;
#if HWY_TARGET == HWY_WASM
        // Two narrowings put the channels' bytes side by side (red 0..3, green 0..3, blue
        // 0..3 twice), a constant shuffle in pixel order: one instruction each in V8, where
        // Highway 1.0.3 looks bytes up one at a time through memory. The last four are any.
        const v128_t redGreen = wasm_u16x8_narrow_i32x4(red.raw, green.raw);
        const v128_t blueBlue = wasm_u16x8_narrow_i32x4(blue.raw, blue.raw);
        const v128_t grouped = wasm_u8x16_narrow_i16x8(redGreen, blueBlue);
        const hn::VFromD<decltype(d8)> bytes{
            wasm_i8x16_shuffle(grouped, grouped, 0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 0, 0, 0, 0)};
#else
        // The shuffle takes bytes in memory order, and a lane's low byte (red) is its first
        // on a little-endian machine but its last on a big-endian one (s390x).
        const auto words = hn::Or(red, hn::Or(hn::ShiftLeft<8>(green), hn::ShiftLeft<16>(blue)));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        alignas(16) static constexpr uint8_t packed[16] = {3, 2,  1,  7,  6,    5,    11,   10,
                                                           9, 15, 14, 13, 0x80, 0x80, 0x80, 0x80};
#else
        alignas(16) static constexpr uint8_t packed[16] = {0,  1,  2,  4,  5,    6,    8,    9,
                                                           10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};
#endif
        const auto bytes = hn::TableLookupBytesOr0(hn::BitCast(d8, words), hn::Load(d8, packed));
#endif
        if (room >= 16) {
            hn::StoreU(bytes, d8, out);
        } else {
            alignas(16) uint8_t whole[16];
            hn::Store(bytes, d8, whole);
            memcpy(out, whole, 12);
        }
    } else {
        const hn::Rebind<uint8_t, IndexTag> d8;
        hn::StoreInterleaved3(hn::DemoteTo(d8, red), hn::DemoteTo(d8, green),
                              hn::DemoteTo(d8, blue), d8, out);
    }
}

// A block's bytes from the truncated products of its channels, each at most 2^22 in magnitude.
HWY_INLINE void storeTruncatedBlock(FloatVector tr, FloatVector tg, FloatVector tb,
                                    unsigned char* out, uint32_t room) {
    const FloatTag d;
    const IndexTag di;
    const FloatVector offset = hn::Set(d, lowByteOffset);
    const auto low = hn::Set(di, 0xFF);
    storePixelBytes(hn::And(hn::BitCast(di, hn::Add(tr, offset)), low),
                    hn::And(hn::BitCast(di, hn::Add(tg, offset)), low),
                    hn::And(hn::BitCast(di, hn::Add(tb, offset)), low), out, room);
}

// Lanes where s = fl(c * 255) is no nonzero integer (t is its truncation): there t is the
// byte rule's truncation.
HWY_INLINE hn::Mask<FloatTag> truncationHolds(FloatVector s, FloatVector t) {
    return hn::Or(hn::Ne(t, s), hn::Eq(s, hn::Zero(FloatTag())));
}

// One block of pixel values v at out (room bytes of the row from there) in the float form
// alone, with no test; the lanes where that form is the byte rule's come back set: |v| below
// bound (channelValueBound), and no channel product a nonzero integer.
HWY_INLINE hn::Mask<FloatTag> storeFloatFormBlock(FloatVector v, FloatVector tintR,
                                                  FloatVector tintG, FloatVector tintB,
                                                  FloatVector bound, unsigned char* out,
                                                  uint32_t room) {
    const FloatTag d;
    const FloatVector f255 = hn::Set(d, 255.0f);
    const FloatVector sr = hn::Mul(hn::Mul(v, tintR), f255);
    const FloatVector sg = hn::Mul(hn::Mul(v, tintG), f255);
    const FloatVector sb = hn::Mul(hn::Mul(v, tintB), f255);
    const FloatVector tr = hn::Trunc(sr);
    const FloatVector tg = hn::Trunc(sg);
    const FloatVector tb = hn::Trunc(sb);
    storeTruncatedBlock(tr, tg, tb, out, room);
    return hn::And(hn::And(hn::Lt(hn::Abs(v), bound), truncationHolds(sr, tr)),
                   hn::And(truncationHolds(sg, tg), truncationHolds(sb, tb)));
}

// One block of pixel values v of columns x.. of row y, with every lane as the byte rule has it:
// the float form where it holds, the exact truncation where a product is a nonzero integer,
// and setPixel for blocks with a value at or past bound.
HWY_INLINE void storePixelBlock(const NoiseSettings& settings, FloatVector v, FloatVector tintR,
                                FloatVector tintG, FloatVector tintB, FloatVector bound, uint32_t x,
                                uint32_t y, uint32_t room, Image& image) {
    const FloatTag d;
    if (!allLanes(hn::Lt(hn::Abs(v), bound))) {
        HWY_ALIGN float lanes[maxLanes];
        hn::Store(v, d, lanes);
        for (size_t i = 0; i < hn::Lanes(d); ++i) {
            storePixelValue(settings, lanes[i], x + static_cast<uint32_t>(i), y, image);
        }
        return;
    }
    const FloatVector f255 = hn::Set(d, 255.0f);
    const FloatVector cr = hn::Mul(v, tintR);
    const FloatVector cg = hn::Mul(v, tintG);
    const FloatVector cb = hn::Mul(v, tintB);
    const FloatVector sr = hn::Mul(cr, f255);
    const FloatVector sg = hn::Mul(cg, f255);
    const FloatVector sb = hn::Mul(cb, f255);
    storeTruncatedBlock(exactChannelTruncation(cr, sr, hn::Trunc(sr)),
                        exactChannelTruncation(cg, sg, hn::Trunc(sg)),
                        exactChannelTruncation(cb, sb, hn::Trunc(sb)),
                        image.pixels + (static_cast<size_t>(y) * image.width + x) * 3, room);
}

// The blocks of columns [columnBegin, columnEnd) of row y from their pixel values, valuesAt(x)
// those of the block at x, with the settings' channelValueBound; one past the last block's
// columns comes back. First every block in the float form alone, which holds for nearly all;
// where it does not hold for some lane, the row once more block by block as the rule has it.
template <class ValuesAt>
HWY_INLINE uint32_t storeRowBlocks(const ValuesAt& valuesAt, const NoiseSettings& settings,
                                   float valueBound, uint32_t columnBegin, uint32_t columnEnd,
                                   uint32_t y, Image& image) {
    const FloatTag d;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d));
    const uint32_t blocksEnd = columnBegin + (columnEnd - columnBegin) / lanes * lanes;
    const FloatVector tintR = hn::Set(d, settings.tintR);
    const FloatVector tintG = hn::Set(d, settings.tintG);
    const FloatVector tintB = hn::Set(d, settings.tintB);
    const FloatVector bound = hn::Set(d, valueBound);
    unsigned char* const row = image.pixels + static_cast<size_t>(y) * image.width * 3;
    auto holds = hn::MaskFromVec(hn::BitCast(d, hn::Set(IndexTag(), -1)));
    if (settings.tintR == settings.tintG && settings.tintG == settings.tintB) {
        // One tint, or tints that differ in the sign of 0 alone: the three channels are one
        // channel's work (only a zero's sign can differ, and it truncates to the same byte).
        for (uint32_t x = columnBegin; x < blocksEnd; x += lanes) {
            holds = hn::And(holds, storeFloatFormBlock(valuesAt(x), tintR, tintR, tintR, bound,
                                                       row + x * 3, (columnEnd - x) * 3));
        }
    } else {
        for (uint32_t x = columnBegin; x < blocksEnd; x += lanes) {
            holds = hn::And(holds, storeFloatFormBlock(valuesAt(x), tintR, tintG, tintB, bound,
                                                       row + x * 3, (columnEnd - x) * 3));
        }
    }
    if (!allLanes(holds)) {
        for (uint32_t x = columnBegin; x < blocksEnd; x += lanes) {
            storePixelBlock(settings, valuesAt(x), tintR, tintG, tintB, bound, x, y,
                            (columnEnd - x) * 3, image);
        }
    }
    return blocksEnd;
}

// A row's pixel values a block at a time, from the values themselves.
struct StoredValues {
    const float* values;

    HWY_INLINE FloatVector operator()(uint32_t x) const {
        return hn::LoadU(FloatTag(), values + x);
    }
};

// The same straight from the octave sums, outside marble mode.
template <bool turbulence>
struct SummedValues {
    const float* sums;
    float amplitudeSum;

    HWY_INLINE FloatVector operator()(uint32_t x) const {
        const FloatTag d;
        const FloatVector v = hn::Div(hn::LoadU(d, sums + x), hn::Set(d, amplitudeSum));
        return turbulence ? v : hn::Mul(hn::Add(v, hn::Set(d, 1.0f)), hn::Set(d, 0.5f));
    }
};

#endif

// Columns [columnBegin, columnEnd) of one image row from their pixel values: each channel the
// value times its tint in float, then times 255 in double and truncated.
void storeRow(const NoiseSettings& settings, const float* values, uint32_t y, uint32_t columnBegin,
              uint32_t columnEnd, Image& image) {
    uint32_t x = columnBegin;
#if HWY_TARGET != HWY_SCALAR
    x = storeRowBlocks(StoredValues{values}, settings, channelValueBound(settings), columnBegin,
                       columnEnd, y, image);
#endif
    for (; x < columnEnd; ++x) {
        storePixelValue(settings, values[x], x, y, image);
    }
}

// Columns [columnBegin, columnEnd) of every row outside marble mode, each block's pixel values
// from its sums and at once into its bytes.
template <bool turbulence>
void storeSummedRows(const NoiseSettings& settings, const PixelRule& rule, uint32_t columnBegin,
                     uint32_t columnEnd, Image& image) {
#if HWY_TARGET != HWY_SCALAR
    const float valueBound = channelValueBound(settings);
#endif
    for (uint32_t y = 0; y < imageHeight; ++y) {
        const float* sums = scratch.sums + y * imageWidth;
        uint32_t x = columnBegin;
#if HWY_TARGET != HWY_SCALAR
        x = storeRowBlocks(SummedValues<turbulence>{sums, rule.amplitudeSum}, settings, valueBound,
                           columnBegin, columnEnd, y, image);
#endif
        for (; x < columnEnd; ++x) {
            storePixelValue(settings, rule.value(x, sums[x]), x, y, image);
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace noisesynthesis
HWY_AFTER_NAMESPACE();

#endif  // NOISEGEN_SYNTHESIS_BYTE_STORE_TOGGLE
