// noisegen's image synthesis as one kernel on Google Highway: foreach_target.h compiles the
// part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE once for every vector target
// Highway has for this architecture (SSSE3, SSE4, AVX2, AVX-512 on x86; NEON, SVE, SVE2 on
// Arm; a portable one everywhere), and synthesizeNoiseImage calls the best one this processor
// runs.
//
// What is shared, and why no byte can change:
//
// - The image is made one octave at a time. A sample point's x depends only on the column and
//   its y only on the row, so the lattice cell, fraction and ease weight of each column and of
//   each row are formed once per octave, with the very expressions of noise2D.
// - Within one column the two x-side hashes are fixed, and the corners (b00, b01) and
//   (b10, b11) are perm entries j and j + 1 for j = i0 + by0 and j = i1 + by0: by1 is by0 + 1,
//   and for by0 = 255 the entry i + 256 repeats entry i. The gradient tables indexed by j
//   therefore serve both corners of a column side. Where a block of rows stays in one lattice
//   cell, its four gradients are looked up once, and the rows cost only arithmetic.
// - A sample point outside noise2D's domain gives 0, and so does one whose x and y fractions
//   are both 0 (the corner (bx0, by0) is the point itself, and both ease weights vanish): the
//   result is +0 or -0, and adding it to a sum changes no byte. Such points are skipped, which
//   is most of the work at high octave limits, where the sample coordinates pass 2^23 and lose
//   their fractions.
// - The octave value divided by the frequency, a power of two no larger than 2^29, is the
//   value times the reciprocal exactly, in double and, unless the product is too small for a
//   normal float, in float too. Adding a float to the float sum in double and rounding the
//   result to float gives the float sum itself: double holds more than twice float's
//   precision plus two bits, so the double rounding cannot differ from a single one. Blocks
//   where some |value| lies below 2^-97 add lane by lane in double, as the loop does.
// - Each row of a block has a lane of its own, and the corner blend applies, lane by lane,
//   the single-precision operations of noise2D to the same operands in the same order: a
//   vector add, subtract or multiply rounds each lane as the scalar operation does, and
//   nothing is fused (Mul and Add, never MulAdd, and -ffp-contract=off keeps the compiler
//   from fusing them by itself). Which rows share a vector, and how wide it is, changes no bit.
// - A channel becomes a byte as setPixel makes it: the float times 255 in double, truncated
//   toward zero, the low 8 bits kept. Highway's conversion to 32-bit integers saturates, so it
//   is used only where every product lies strictly inside the 32-bit range, where truncating
//   to 32 bits keeps the low byte of the 64-bit truncation; other pixels, NaN among them, go
//   through setPixel itself.

#ifndef NOISEGEN_FAST_SYNTHESIS_SHARED
#define NOISEGEN_FAST_SYNTHESIS_SHARED

#include <cmath>
#include <cstdint>
#include <cstring>

#include "noise.h"
#include "synthesis.h"

namespace noisesynthesis {

// The most float lanes a target can have: SVE's 2048 bits. The row arrays are padded by this
// many entries, so that a block starting at any row can be loaded whole.
constexpr uint32_t maxLanes = 64;

// Rows of one octave are taken a vector's width at a time from the start of each stretch
// inside the noise's domain. Blocks in one lattice cell share their gradients; blocks across
// cells look them up row by row; fewer rows than a vector at the end of a stretch are computed
// as one block, and only their own lanes are added.
enum class BlockKind { oneCell, manyCells, single };

// Rows [begin, end) of one kind; for oneCell, all in lattice cell `cell`.
struct RowSegment {
    uint32_t begin;
    uint32_t end;
    BlockKind kind;
    int32_t cell;
};

struct OctaveRows {
    // Rows outside the domain and the padding keep cells from 0 to 255, so that a block's
    // look-ups stay inside the tables whatever its rows.
    int32_t cell[imageHeight + maxLanes];
    float fraction[imageHeight + maxLanes];
    float fractionMinusOne[imageHeight + maxLanes];
    float ease[imageHeight + maxLanes];
    RowSegment segments[imageHeight];
    uint32_t segmentCount;
    // One past the last row inside the domain with a nonzero fraction: in a column whose x
    // fraction is 0, the rows from here on add nothing.
    uint32_t fractionalEnd;
};

// The x side of one column in one octave.
struct ColumnPoint {
    float fraction;
    float fractionMinusOne;
    float ease;
    // perm[bx0] and perm[bx1]: where this column's corner indices start.
    int32_t hash0;
    int32_t hash1;
};

// j = i + by0 reaches 255 + 255 = 510, and its second corner 511.
constexpr int32_t gradientIndexCount = 2 * latticeSize;

struct Scratch {
    // grad2[perm[j]], split into its components so that a vector of indices loads them.
    float gradientX[gradientIndexCount];
    float gradientY[gradientIndexCount];
    OctaveRows rows;
    // Octave sums, column after column.
    float sums[imageWidth * imageHeight];
    // One image row's pixel values, column by column.
    float values[imageWidth];
};

Scratch scratch;

void buildGradientTables() {
    const int32_t* perm = noiseTables.perm;
    const Gradient2* grad2 = noiseTables.grad2;
    for (int32_t j = 0; j < gradientIndexCount; ++j) {
        scratch.gradientX[j] = grad2[perm[j]].x;
        scratch.gradientY[j] = grad2[perm[j]].y;
    }
}

void appendSegment(OctaveRows& rows, uint32_t begin, uint32_t end, BlockKind kind, int32_t cell) {
    if (rows.segmentCount > 0) {
        RowSegment& last = rows.segments[rows.segmentCount - 1];
        if (last.end == begin && last.kind == kind && last.cell == cell &&
            kind != BlockKind::single) {
            last.end = end;
            return;
        }
    }
    rows.segments[rows.segmentCount++] = RowSegment{begin, end, kind, cell};
}

// Cuts the rows [begin, end), all inside the domain, into segments of blocks of `lanes` rows.
void appendStretch(OctaveRows& rows, uint32_t begin, uint32_t end, uint32_t lanes) {
    uint32_t y = begin;
    for (; y + lanes <= end; y += lanes) {
        const int32_t cell = rows.cell[y];
        bool oneCell = true;
        for (uint32_t i = 1; i < lanes && oneCell; ++i) {
            oneCell = rows.cell[y + i] == cell;
        }
        if (oneCell) {
            appendSegment(rows, y, y + lanes, BlockKind::oneCell, cell);
        } else {
            appendSegment(rows, y, y + lanes, BlockKind::manyCells, -1);
        }
    }
    if (y < end) {
        appendSegment(rows, y, end, BlockKind::single, -1);
    }
}

void prepareRows(OctaveRows& rows, int32_t freq, double inversePeriod, uint32_t lanes) {
    rows.segmentCount = 0;
    rows.fractionalEnd = 0;
    uint32_t stretchBegin = 0;
    bool inStretch = false;
    for (uint32_t y = 0; y < imageHeight; ++y) {
        const float py = static_cast<float>((static_cast<double>(y) * freq) * inversePeriod);
        int32_t cell = 0;
        float fraction = 0.0f;
        if (!latticeCoordinate(py, cell, fraction)) {
            if (inStretch) {
                appendStretch(rows, stretchBegin, y, lanes);
            }
            inStretch = false;
            continue;
        }
        rows.cell[y] = cell;
        rows.fraction[y] = fraction;
        rows.fractionMinusOne[y] = fraction - 1.0f;
        rows.ease[y] = easeCurve(fraction);
        if (fraction != 0.0f) {
            rows.fractionalEnd = y + 1;
        }
        if (!inStretch) {
            stretchBegin = y;
            inStretch = true;
        }
    }
    if (inStretch) {
        appendStretch(rows, stretchBegin, imageHeight, lanes);
    }
}

// The loop's own step: the quotient in double, rounded once into the sum.
inline void addOctaveValue(float& sum, float nv, double inverseFrequency, bool turbulence) {
    double term = static_cast<double>(nv) * inverseFrequency;
    if (turbulence) {
        term = std::fabs(term);
    }
    sum = static_cast<float>(sum + term);
}

// The per-pixel loop's value of one pixel from its octave sum.
struct PixelRule {
    bool marbleMode;
    bool turbulenceMode;
    float amplitudeSum;
    // Marble mode only: x / period of each column, and whether its cosine is negative.
    double angle[imageWidth];
    bool cosineNegative[imageWidth];

    float value(uint32_t x, float octaveSum) const {
        if (marbleMode) {
            const double phase = cosineNegative[x] ? angle[x] + octaveSum : angle[x] - octaveSum;
            return static_cast<float>((std::sin(phase) + 1.0) * 0.5);
        }
        const float v = octaveSum / amplitudeSum;
        return turbulenceMode ? v : (v + 1.0f) * 0.5f;
    }
};

}  // namespace noisesynthesis

#endif  // NOISEGEN_FAST_SYNTHESIS_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_synthesis.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target.h, once per target.
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace noisesynthesis {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using FloatVector = hn::VFromD<FloatTag>;

// noise2D's blend of the four corner contributions of each lane's cell, for lanes of rows in
// one column: rx0, rx1 and sx are the column's, ry0, ry1 and sy the rows', and the gradients
// those of the corners (bx0, by0), (bx0, by1) on the left and (bx1, by0), (bx1, by1) on the
// right.
HWY_INLINE FloatVector cornerBlend(FloatVector rx0, FloatVector rx1, FloatVector sx,
                                   FloatVector ry0, FloatVector ry1, FloatVector sy,
                                   FloatVector leftX0, FloatVector leftY0, FloatVector leftX1,
                                   FloatVector leftY1, FloatVector rightX0, FloatVector rightY0,
                                   FloatVector rightX1, FloatVector rightY1) {
    const FloatVector u = hn::Add(hn::Mul(rx0, leftX0), hn::Mul(ry0, leftY0));
    const FloatVector v = hn::Add(hn::Mul(rx1, rightX0), hn::Mul(ry0, rightY0));
    const FloatVector a = hn::Add(u, hn::Mul(sx, hn::Sub(v, u)));
    const FloatVector u1 = hn::Add(hn::Mul(rx0, leftX1), hn::Mul(ry1, leftY1));
    const FloatVector v1 = hn::Add(hn::Mul(rx1, rightX1), hn::Mul(ry1, rightY1));
    const FloatVector b = hn::Add(u1, hn::Mul(sx, hn::Sub(v1, u1)));
    return hn::Add(a, hn::Mul(sy, hn::Sub(b, a)));
}

// The column's side of the blend, in every lane.
struct ColumnLanes {
    float rx0;
    float rx1;
    float sx;
    float inverseFrequency;
    double inverseFrequencyDouble;
};

// The sums of one block's rows plus nv / freq (its magnitude in turbulence mode), rounded as
// the loop rounds: in float when no lane is tiny, lane by lane in double otherwise. noisegen's
// unit gradients are not known to give tiny values; the tests make them with tables of tiny
// gradients, where the float sum alone changes bytes of turbulence mode.
template <bool turbulence>
HWY_INLINE void addToSums(float* sums, FloatVector nv, const ColumnLanes& column, size_t count) {
    const FloatTag d;
    const FloatVector magnitude = hn::Abs(nv);
    const auto tiny =
        hn::And(hn::Lt(magnitude, hn::Set(d, 0x1p-97f)), hn::Gt(magnitude, hn::Zero(d)));
    if (count == hn::Lanes(d) && hn::AllFalse(d, tiny)) {
        const FloatVector sum = hn::LoadU(d, sums);
        const FloatVector value = turbulence ? magnitude : nv;
        hn::StoreU(hn::Add(sum, hn::Mul(value, hn::Set(d, column.inverseFrequency))), d, sums);
        return;
    }
    HWY_ALIGN float lanes[maxLanes];
    hn::Store(nv, d, lanes);
    for (size_t i = 0; i < count; ++i) {
        addOctaveValue(sums[i], lanes[i], column.inverseFrequencyDouble, turbulence);
    }
}

// Rows [begin, end) of one cell, a whole number of blocks: the four gradients are the same
// for every row.
template <bool turbulence>
HWY_INLINE void addOneCellBlocks(float* sums, const OctaveRows& rows, uint32_t begin, uint32_t end,
                                 const ColumnLanes& column, int32_t left, int32_t right) {
    const FloatTag d;
    const size_t lanes = hn::Lanes(d);
    const float* gx = scratch.gradientX;
    const float* gy = scratch.gradientY;
    const FloatVector leftX0 = hn::Set(d, gx[left]);
    const FloatVector leftY0 = hn::Set(d, gy[left]);
    const FloatVector leftX1 = hn::Set(d, gx[left + 1]);
    const FloatVector leftY1 = hn::Set(d, gy[left + 1]);
    const FloatVector rightX0 = hn::Set(d, gx[right]);
    const FloatVector rightY0 = hn::Set(d, gy[right]);
    const FloatVector rightX1 = hn::Set(d, gx[right + 1]);
    const FloatVector rightY1 = hn::Set(d, gy[right + 1]);
    const FloatVector rx0 = hn::Set(d, column.rx0);
    const FloatVector rx1 = hn::Set(d, column.rx1);
    const FloatVector sx = hn::Set(d, column.sx);
    for (uint32_t y = begin; y < end; y += lanes) {
        const FloatVector nv =
            cornerBlend(rx0, rx1, sx, hn::LoadU(d, rows.fraction + y),
                        hn::LoadU(d, rows.fractionMinusOne + y), hn::LoadU(d, rows.ease + y),
                        leftX0, leftY0, leftX1, leftY1, rightX0, rightY0, rightX1, rightY1);
        addToSums<turbulence>(sums + y, nv, column, lanes);
    }
}

// Rows [begin, end) in any cells, each row's gradients looked up by its own index; the last
// block may be shorter than a vector.
template <bool turbulence>
HWY_INLINE void addManyCellBlocks(float* sums, const OctaveRows& rows, uint32_t begin, uint32_t end,
                                  const ColumnLanes& column, int32_t left, int32_t right) {
    const FloatTag d;
    const hn::RebindToSigned<FloatTag> di;
    const size_t lanes = hn::Lanes(d);
    const float* gx = scratch.gradientX;
    const float* gy = scratch.gradientY;
    const FloatVector rx0 = hn::Set(d, column.rx0);
    const FloatVector rx1 = hn::Set(d, column.rx1);
    const FloatVector sx = hn::Set(d, column.sx);
    for (uint32_t y = begin; y < end; y += lanes) {
        const auto cell = hn::LoadU(di, rows.cell + y);
        const FloatVector nv = cornerBlend(
            rx0, rx1, sx, hn::LoadU(d, rows.fraction + y), hn::LoadU(d, rows.fractionMinusOne + y),
            hn::LoadU(d, rows.ease + y), hn::GatherIndex(d, gx + left, cell),
            hn::GatherIndex(d, gy + left, cell), hn::GatherIndex(d, gx + left + 1, cell),
            hn::GatherIndex(d, gy + left + 1, cell), hn::GatherIndex(d, gx + right, cell),
            hn::GatherIndex(d, gy + right, cell), hn::GatherIndex(d, gx + right + 1, cell),
            hn::GatherIndex(d, gy + right + 1, cell));
        const size_t count = end - y < lanes ? end - y : lanes;
        addToSums<turbulence>(sums + y, nv, column, count);
    }
}

template <bool turbulence>
void addOctaveToImage(int32_t freq, double inversePeriod) {
    const FloatTag d;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d));
    OctaveRows& rows = scratch.rows;
    prepareRows(rows, freq, inversePeriod, lanes);
    if (rows.segmentCount == 0) {
        return;
    }
    const int32_t* perm = noiseTables.perm;
    const double columnStep = freq * inversePeriod;
    const double inverseFrequency = 1.0 / freq;
    for (uint32_t x = 0; x < imageWidth; ++x) {
        const float px = static_cast<float>(x * columnStep);
        int32_t bx0 = 0;
        float fraction = 0.0f;
        if (!latticeCoordinate(px, bx0, fraction)) {
            continue;
        }
        const ColumnLanes column{fraction, fraction - 1.0f, easeCurve(fraction),
                                 static_cast<float>(inverseFrequency), inverseFrequency};
        const int32_t hash0 = perm[bx0];
        const int32_t hash1 = perm[(bx0 + 1) & (latticeSize - 1)];
        // With no x fraction, only rows with a y fraction can add anything. Rows past that
        // which share a block with such a row are computed all the same: they add 0.
        const uint32_t rowEnd = fraction == 0.0f ? rows.fractionalEnd : imageHeight;

        float* sums = scratch.sums + x * imageHeight;
        for (uint32_t s = 0; s < rows.segmentCount && rows.segments[s].begin < rowEnd; ++s) {
            const RowSegment& segment = rows.segments[s];
            uint32_t end = segment.end;
            if (segment.kind != BlockKind::single && end > rowEnd) {
                end = segment.begin + (rowEnd - segment.begin + lanes - 1) / lanes * lanes;
            }
            if (segment.kind == BlockKind::oneCell) {
                addOneCellBlocks<turbulence>(sums, rows, segment.begin, end, column,
                                             hash0 + segment.cell, hash1 + segment.cell);
            } else {
                addManyCellBlocks<turbulence>(sums, rows, segment.begin, end, column, hash0, hash1);
            }
        }
    }
}

// One image row from its pixel values in scratch.values: each channel the value times its
// tint in float, then times 255 in double and truncated, a vector of doubles at a time.
void storeRow(const NoiseSettings& settings, uint32_t y, Image& image) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const hn::Rebind<int32_t, decltype(dd)> di;
    const hn::Rebind<uint8_t, decltype(dd)> du8;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(dd));
    const auto tintR = hn::Set(df, settings.tintR);
    const auto tintG = hn::Set(df, settings.tintG);
    const auto tintB = hn::Set(df, settings.tintB);
    const auto byteScale = hn::Set(dd, 255.0);
    const auto int32Range = hn::Set(dd, 0x1p31);
    const auto lowByte = hn::Set(di, 0xFF);
    const float* values = scratch.values;
    // The layout of Image::pixels that setPixel writes: rows of width pixels, three bytes each.
    unsigned char* row = image.pixels + static_cast<size_t>(y) * image.width * 3;
    uint32_t x = 0;
    for (; x + lanes <= imageWidth; x += lanes) {
        const auto v = hn::LoadU(df, values + x);
        const auto red = hn::Mul(hn::PromoteTo(dd, hn::Mul(v, tintR)), byteScale);
        const auto green = hn::Mul(hn::PromoteTo(dd, hn::Mul(v, tintG)), byteScale);
        const auto blue = hn::Mul(hn::PromoteTo(dd, hn::Mul(v, tintB)), byteScale);
        const auto inRange =
            hn::And(hn::Lt(hn::Abs(red), int32Range),
                    hn::And(hn::Lt(hn::Abs(green), int32Range), hn::Lt(hn::Abs(blue), int32Range)));
        if (!hn::AllTrue(dd, inRange)) {
            for (uint32_t i = x; i < x + lanes; ++i) {
                image.setPixel(i, y, values[i] * settings.tintR, values[i] * settings.tintG,
                               values[i] * settings.tintB);
            }
            continue;
        }
        hn::StoreInterleaved3(hn::DemoteTo(du8, hn::And(hn::DemoteTo(di, red), lowByte)),
                              hn::DemoteTo(du8, hn::And(hn::DemoteTo(di, green), lowByte)),
                              hn::DemoteTo(du8, hn::And(hn::DemoteTo(di, blue), lowByte)), du8,
                              row + x * 3);
    }
    for (; x < imageWidth; ++x) {
        image.setPixel(x, y, values[x] * settings.tintR, values[x] * settings.tintG,
                       values[x] * settings.tintB);
    }
}

// Row by row: the row's values from the column-wise sums, then its bytes.
void storePixels(const NoiseSettings& settings, const PixelRule& rule, Image& image) {
    const FloatTag d;
    const hn::RebindToSigned<FloatTag> di;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d));
    const auto amplitudeSum = hn::Set(d, rule.amplitudeSum);
    const auto one = hn::Set(d, 1.0f);
    const auto half = hn::Set(d, 0.5f);
    const auto columnStride = hn::Set(di, static_cast<int32_t>(imageHeight));
    for (uint32_t y = 0; y < imageHeight; ++y) {
        const float* sums = scratch.sums + y;
        uint32_t x = 0;
        if (!rule.marbleMode) {
            for (; x + lanes <= imageWidth; x += lanes) {
                const auto columns = hn::Iota(di, static_cast<int32_t>(x));
                auto v =
                    hn::Div(hn::GatherIndex(d, sums, hn::Mul(columns, columnStride)), amplitudeSum);
                if (!rule.turbulenceMode) {
                    v = hn::Mul(hn::Add(v, one), half);
                }
                hn::StoreU(v, d, scratch.values + x);
            }
        }
        for (; x < imageWidth; ++x) {
            scratch.values[x] = rule.value(x, sums[x * imageHeight]);
        }
        storeRow(settings, y, image);
    }
}

void synthesize(const NoiseSettings& settings, Image& image) {
    const int32_t octaveLimit = octaveLimitInUse(settings.octaveLimit);
    const double inversePeriod = 1.0 / static_cast<double>(settings.period);

    for (float& sum : scratch.sums) {
        sum = 0.0f;
    }
    float amplitudeSum = 0.0f;
    if (octaveLimit >= 1) {
        // The first sample of the per-pixel loop would build the tables here, wherever its
        // point lies.
        buildNoiseTablesIfNeeded();
        buildGradientTables();
    }
    for (int32_t freq = 1; freq <= octaveLimit; freq *= 2) {
        if (settings.turbulenceMode) {
            addOctaveToImage<true>(freq, inversePeriod);
        } else {
            addOctaveToImage<false>(freq, inversePeriod);
        }
        amplitudeSum = amplitudeSum * 0.5f + 1.0f;
    }

    static PixelRule rule;
    rule.marbleMode = settings.marbleMode;
    rule.turbulenceMode = settings.turbulenceMode;
    rule.amplitudeSum = amplitudeSum;
    if (settings.marbleMode) {
        for (uint32_t x = 0; x < imageWidth; ++x) {
            rule.angle[x] = x / static_cast<double>(settings.period);
            rule.cosineNegative[x] = std::cos(rule.angle[x]) < 0.0;
        }
    }
    storePixels(settings, rule, image);
}

int64_t target() {
    return HWY_TARGET;
}

}  // namespace HWY_NAMESPACE
}  // namespace noisesynthesis
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace noisesynthesis {

HWY_EXPORT(synthesize);
HWY_EXPORT(target);

}  // namespace noisesynthesis

void synthesizeNoiseImage(const NoiseSettings& settings, Image& image) {
    HWY_DYNAMIC_DISPATCH(noisesynthesis::synthesize)(settings, image);
}

int64_t synthesisTargets() {
    return HWY_TARGETS;
}

int64_t synthesisTarget() {
    return HWY_DYNAMIC_DISPATCH(noisesynthesis::target)();
}

const char* synthesisTargetName() {
    return hwy::TargetName(synthesisTarget());
}

#endif  // HWY_ONCE
