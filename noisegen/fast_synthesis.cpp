#include <cmath>
#include <cstdint>
#include <cstring>

#include "synthesis.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// g++ and clang++ compile AVX2 functions into a build for any x86 processor; they run only
// where the processor reports AVX2.
#if defined(__GNUC__)
#include <immintrin.h>
#define FAST_SYNTHESIS_AVX2 1
#define AVX2_FUNCTION __attribute__((target("avx2")))
// The four-row loops also finish segments for the eight-row ones and must then be compiled
// into them as AVX code: called as SSE code while the upper halves of the AVX registers still
// hold values (g++ 12 leaves them so before a tail call), they and all SSE code after them pay
// the processor's penalty for mixing the two encodings (docs/performance.md).
#define FOUR_ROW_FUNCTION inline __attribute__((always_inline))
#else
#define FOUR_ROW_FUNCTION inline
#endif
#endif

#include "noise.h"

// What is shared, and why no byte can change:
//
// - The image is made one octave at a time. A sample point's x depends only on the column and
//   its y only on the row, so the lattice cell, fraction and ease weight of each column and of
//   each row are formed once per octave, with the very expressions of noise2D.
// - Within one column the two x-side hashes are fixed, and the corner pairs (b00, b01) and
//   (b10, b11) are perm entries j and j + 1 for j = i0 + by0 and j = i1 + by0: by1 is by0 + 1,
//   and for by0 = 255 the entry i + 256 repeats entry i. One table of gradient pairs indexed by
//   j therefore yields both gradients of a corner column in one look-up. Where rows stay in
//   one lattice cell, even that look-up is made once, and the rows cost only arithmetic.
// - A sample point outside noise2D's domain gives 0, and so does one whose x and y fractions
//   are both 0 (the corner (bx0, by0) is the point itself, and both ease weights vanish): the
//   result is +0 or -0 and adding either to a sum leaves the sum as it was. Such points are
//   skipped, which is most of the work at high octave limits, where the sample coordinates
//   pass 2^23 and lose their fractions.
// - The octave value divided by the frequency, a power of two no larger than 2^29, is the
//   value times the reciprocal exactly, in double and, unless the product is too small for a
//   normal float, in float too. Adding a float to the float sum in double and rounding the
//   result to float gives the float sum itself: double holds more than twice float's
//   precision plus two bits, so the double rounding cannot differ from a single one.
// - The vector loops (four rows at a time with SSE2, eight with AVX2) give each row a lane of
//   its own and apply, lane by lane, the single-precision operations of addRows to the same
//   operands in the same order. A vector add, subtract or multiply rounds each lane as the
//   scalar instruction does, under the same rounding and flush settings (MXCSR serves both
//   encodings), and nothing is fused: the AVX2 functions' target brings AVX and AVX2 but not
//   FMA, and -ffp-contract=off keeps the compiler from fusing by itself. Which rows share a vector
//   therefore changes no bit. The one choice made per vector, the float or the double sum in
//   addFour and addEight, gives the loop's sum in every lane either way.
//
// The parts of the loops (docs/performance.md has what each one saves, measured):
//
// - Blocks of four rows. Four floats are one SSE2 vector, which every x86-64 processor has.
//   Within a column the x side is fixed and the row data (cell, fraction, ease) lie one after
//   the other, so four rows fill the lanes with plain loads and a block costs about what one
//   row of the portable loop does.
// - One-cell blocks. At the start period a cell holds 100 rows in the first octave and still
//   six in the fifth, so most blocks of the first octaves lie in one cell: their two gradient
//   pairs are looked up once for the whole segment and the x halves of the corner
//   contributions formed once, and only the y halves and the blends are left per row.
// - Cross-cell blocks load each row's two pairs and transpose them into lanes. Fewer than four
//   rows left before the end of a stretch inside the domain go one by one through the
//   portable loop.
// - Blocks of eight rows with AVX2, where the processor has it (asked once). The pairs of rows
//   i and i + 4 share one register, so that the transposes work on each 128-bit half alone; a
//   segment's last four rows go through the SSE2 loops, compiled into the AVX2 ones (see
//   FOUR_ROW_FUNCTION).
// - Merged segments. Consecutive blocks of one kind (for one-cell blocks, of one cell) form
//   one segment, so that the column loop dispatches once per segment and a one-cell segment
//   looks its pairs up once for all its blocks.

namespace {

// The gradients at perm[j] and perm[j + 1].
struct GradientPair {
    float x0;
    float y0;
    float x1;
    float y1;
};

// Loaded as one vector of four floats.
static_assert(sizeof(GradientPair) == 4 * sizeof(float), "no padding");

// j = i + by0 reaches 255 + 255 = 510.
constexpr int32_t gradientPairCount = 2 * latticeSize - 1;

// Rows of one octave are taken four at a time from the start of each stretch inside the
// noise's domain. Blocks of four rows in one lattice cell share their gradients; blocks across
// cells look them up row by row; fewer than four rows at the end of a stretch go one by one.
enum class BlockKind { oneCell, manyCells, single };

// Rows [begin, end) of one kind; for oneCell, all in lattice cell `cell`.
struct RowSegment {
    uint32_t begin;
    uint32_t end;
    BlockKind kind;
    int32_t cell;
};

struct OctaveRows {
    int32_t cell[imageHeight];
    float fraction[imageHeight];
    float fractionMinusOne[imageHeight];
    float ease[imageHeight];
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
    // perm[bx0] and perm[bx1]: the starts of this column's corner pairs.
    int32_t hash0;
    int32_t hash1;
};

struct Scratch {
    GradientPair pairs[gradientPairCount];
    OctaveRows rows;
    // Octave sums, column after column.
    float sums[imageWidth * imageHeight];
};

Scratch scratch;

void buildGradientPairs(GradientPair* pairs) {
    const int32_t* perm = noiseTables.perm;
    const Gradient2* grad2 = noiseTables.grad2;
    for (int32_t j = 0; j < gradientPairCount; ++j) {
        const Gradient2& first = grad2[perm[j]];
        const Gradient2& second = grad2[perm[j + 1]];
        pairs[j] = GradientPair{first.x, first.y, second.x, second.y};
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

// Cuts the rows [begin, end), all inside the domain, into segments.
void appendStretch(OctaveRows& rows, uint32_t begin, uint32_t end) {
    uint32_t y = begin;
    for (; y + 4 <= end; y += 4) {
        const int32_t cell = rows.cell[y];
        if (rows.cell[y + 1] == cell && rows.cell[y + 2] == cell && rows.cell[y + 3] == cell) {
            appendSegment(rows, y, y + 4, BlockKind::oneCell, cell);
        } else {
            appendSegment(rows, y, y + 4, BlockKind::manyCells, -1);
        }
    }
    if (y < end) {
        appendSegment(rows, y, end, BlockKind::single, -1);
    }
}

void prepareRows(OctaveRows& rows, int32_t freq, double inversePeriod) {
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
                appendStretch(rows, stretchBegin, y);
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
        appendStretch(rows, stretchBegin, imageHeight);
    }
}

template <bool turbulence>
inline void addOctave(float& sum, float nv, double inverseFrequency) {
    double term = static_cast<double>(nv) * inverseFrequency;
    if (turbulence) {
        term = std::fabs(term);
    }
    sum = static_cast<float>(sum + term);
}

// Adds this octave's value of one column to the sums of rows [begin, end), row by row.
template <bool turbulence>
void addRows(float* sums, const OctaveRows& rows, uint32_t begin, uint32_t end,
             const ColumnPoint& column, const GradientPair* pairs, double inverseFrequency) {
    const float rx0 = column.fraction;
    const float rx1 = column.fractionMinusOne;
    const float sx = column.ease;
    const GradientPair* leftPairs = pairs + column.hash0;
    const GradientPair* rightPairs = pairs + column.hash1;
    for (uint32_t y = begin; y < end; ++y) {
        const GradientPair& left = leftPairs[rows.cell[y]];
        const GradientPair& right = rightPairs[rows.cell[y]];
        const float ry0 = rows.fraction[y];
        const float ry1 = rows.fractionMinusOne[y];
        const float u = rx0 * left.x0 + ry0 * left.y0;
        const float v = rx1 * right.x0 + ry0 * right.y0;
        const float a = u + sx * (v - u);
        const float u1 = rx0 * left.x1 + ry1 * left.y1;
        const float v1 = rx1 * right.x1 + ry1 * right.y1;
        const float b = u1 + sx * (v1 - u1);
        const float nv = a + rows.ease[y] * (b - a);
        addOctave<turbulence>(sums[y], nv, inverseFrequency);
    }
}

#if defined(__SSE2__)

// Four rows at a time with SSE2, the baseline of every x86-64 processor: lane by lane the same
// single operations as addRows.

struct ColumnLanes {
    __m128 rx0;
    __m128 rx1;
    __m128 sx;
    __m128 inverseFrequency;
    __m128d inverseFrequencyDouble;
};

template <int lane>
FOUR_ROW_FUNCTION __m128 broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(lane, lane, lane, lane));
}

FOUR_ROW_FUNCTION __m128 magnitudeOf(__m128 v) {
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(INT32_MAX)));
}

// The four sums at sums plus nv / freq (its magnitude in turbulence mode), rounded as
// addOctave rounds. The float product is exact unless some |nv| lies below 2^-97, where the
// quotient by up to 2^29 would leave the normal floats; such rare blocks take the double sum.
// noisegen's unit gradients are not known to give such values; the tests make them with tables
// of tiny gradients, where the float sum alone changes bytes of turbulence mode.
template <bool turbulence>
FOUR_ROW_FUNCTION void addFour(float* sums, __m128 nv, const ColumnLanes& lanes) {
    const __m128 magnitude = magnitudeOf(nv);
    const __m128 tiny = _mm_and_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(0x1p-97f)),
                                   _mm_cmpgt_ps(magnitude, _mm_setzero_ps()));
    const __m128 sum = _mm_loadu_ps(sums);
    if (_mm_movemask_ps(tiny) == 0) {
        const __m128 term = _mm_mul_ps(turbulence ? magnitude : nv, lanes.inverseFrequency);
        _mm_storeu_ps(sums, _mm_add_ps(sum, term));
        return;
    }
    const __m128 value = turbulence ? magnitude : nv;
    const __m128d termLow = _mm_mul_pd(_mm_cvtps_pd(value), lanes.inverseFrequencyDouble);
    const __m128d termHigh =
        _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(value, value)), lanes.inverseFrequencyDouble);
    const __m128d sumLow = _mm_add_pd(_mm_cvtps_pd(sum), termLow);
    const __m128d sumHigh = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(sum, sum)), termHigh);
    _mm_storeu_ps(sums, _mm_movelh_ps(_mm_cvtpd_ps(sumLow), _mm_cvtpd_ps(sumHigh)));
}

// Rows [begin, end), a multiple of four, all in one cell: one look-up for the whole segment,
// and the x halves of the four corner contributions are fixed too.
template <bool turbulence>
FOUR_ROW_FUNCTION void addOneCellBlocks(float* sums, const OctaveRows& rows, uint32_t begin,
                                        uint32_t end, const ColumnLanes& lanes,
                                        const GradientPair& leftPair,
                                        const GradientPair& rightPair) {
    const __m128 left = _mm_loadu_ps(&leftPair.x0);
    const __m128 right = _mm_loadu_ps(&rightPair.x0);
    const __m128 x00 = _mm_mul_ps(lanes.rx0, broadcast<0>(left));
    const __m128 leftY0 = broadcast<1>(left);
    const __m128 x01 = _mm_mul_ps(lanes.rx0, broadcast<2>(left));
    const __m128 leftY1 = broadcast<3>(left);
    const __m128 x10 = _mm_mul_ps(lanes.rx1, broadcast<0>(right));
    const __m128 rightY0 = broadcast<1>(right);
    const __m128 x11 = _mm_mul_ps(lanes.rx1, broadcast<2>(right));
    const __m128 rightY1 = broadcast<3>(right);
    for (uint32_t y = begin; y < end; y += 4) {
        const __m128 ry0 = _mm_loadu_ps(rows.fraction + y);
        const __m128 ry1 = _mm_loadu_ps(rows.fractionMinusOne + y);
        const __m128 u = _mm_add_ps(x00, _mm_mul_ps(ry0, leftY0));
        const __m128 v = _mm_add_ps(x10, _mm_mul_ps(ry0, rightY0));
        const __m128 a = _mm_add_ps(u, _mm_mul_ps(lanes.sx, _mm_sub_ps(v, u)));
        const __m128 u1 = _mm_add_ps(x01, _mm_mul_ps(ry1, leftY1));
        const __m128 v1 = _mm_add_ps(x11, _mm_mul_ps(ry1, rightY1));
        const __m128 b = _mm_add_ps(u1, _mm_mul_ps(lanes.sx, _mm_sub_ps(v1, u1)));
        const __m128 sy = _mm_loadu_ps(rows.ease + y);
        addFour<turbulence>(sums + y, _mm_add_ps(a, _mm_mul_ps(sy, _mm_sub_ps(b, a))), lanes);
    }
}

// Rows [begin, end), a multiple of four, in any cells: each row's two pairs are loaded and
// transposed into lanes.
template <bool turbulence>
FOUR_ROW_FUNCTION void addManyCellBlocks(float* sums, const OctaveRows& rows, uint32_t begin,
                                         uint32_t end, const ColumnLanes& lanes,
                                         const GradientPair* leftPairs,
                                         const GradientPair* rightPairs) {
    for (uint32_t y = begin; y < end; y += 4) {
        const int32_t* cell = rows.cell + y;
        __m128 leftX0 = _mm_loadu_ps(&leftPairs[cell[0]].x0);
        __m128 leftY0 = _mm_loadu_ps(&leftPairs[cell[1]].x0);
        __m128 leftX1 = _mm_loadu_ps(&leftPairs[cell[2]].x0);
        __m128 leftY1 = _mm_loadu_ps(&leftPairs[cell[3]].x0);
        _MM_TRANSPOSE4_PS(leftX0, leftY0, leftX1, leftY1);
        __m128 rightX0 = _mm_loadu_ps(&rightPairs[cell[0]].x0);
        __m128 rightY0 = _mm_loadu_ps(&rightPairs[cell[1]].x0);
        __m128 rightX1 = _mm_loadu_ps(&rightPairs[cell[2]].x0);
        __m128 rightY1 = _mm_loadu_ps(&rightPairs[cell[3]].x0);
        _MM_TRANSPOSE4_PS(rightX0, rightY0, rightX1, rightY1);

        const __m128 ry0 = _mm_loadu_ps(rows.fraction + y);
        const __m128 ry1 = _mm_loadu_ps(rows.fractionMinusOne + y);
        const __m128 u = _mm_add_ps(_mm_mul_ps(lanes.rx0, leftX0), _mm_mul_ps(ry0, leftY0));
        const __m128 v = _mm_add_ps(_mm_mul_ps(lanes.rx1, rightX0), _mm_mul_ps(ry0, rightY0));
        const __m128 a = _mm_add_ps(u, _mm_mul_ps(lanes.sx, _mm_sub_ps(v, u)));
        const __m128 u1 = _mm_add_ps(_mm_mul_ps(lanes.rx0, leftX1), _mm_mul_ps(ry1, leftY1));
        const __m128 v1 = _mm_add_ps(_mm_mul_ps(lanes.rx1, rightX1), _mm_mul_ps(ry1, rightY1));
        const __m128 b = _mm_add_ps(u1, _mm_mul_ps(lanes.sx, _mm_sub_ps(v1, u1)));
        const __m128 sy = _mm_loadu_ps(rows.ease + y);
        addFour<turbulence>(sums + y, _mm_add_ps(a, _mm_mul_ps(sy, _mm_sub_ps(b, a))), lanes);
    }
}

#if defined(FAST_SYNTHESIS_AVX2)

// Eight rows at a time with AVX2, on processors that have it. The target adds AVX and AVX2 and
// not FMA, so every operation stays a single rounding; lane by lane these are the operations
// of the SSE2 loops, and a segment's last four rows go through those.

struct WideColumnLanes {
    __m256 rx0;
    __m256 rx1;
    __m256 sx;
    __m256 inverseFrequency;
    __m256d inverseFrequencyDouble;
};

AVX2_FUNCTION inline __m256 bothHalves(__m128 v) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(v), v, 1);
}

AVX2_FUNCTION inline WideColumnLanes widened(const ColumnLanes& lanes) {
    return WideColumnLanes{bothHalves(lanes.rx0), bothHalves(lanes.rx1), bothHalves(lanes.sx),
                           bothHalves(lanes.inverseFrequency),
                           _mm256_set1_pd(_mm_cvtsd_f64(lanes.inverseFrequencyDouble))};
}

template <int lane>
AVX2_FUNCTION inline __m256 broadcastWide(__m256 v) {
    return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(lane, lane, lane, lane));
}

// addFour for eight sums: when any lane is tiny, all eight take the double sum, which gives
// every lane the loop's sum.
template <bool turbulence>
AVX2_FUNCTION inline void addEight(float* sums, __m256 nv, const WideColumnLanes& lanes) {
    const __m256 magnitude = _mm256_and_ps(nv, _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MAX)));
    const __m256 tiny =
        _mm256_and_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(0x1p-97f), _CMP_LT_OQ),
                      _mm256_cmp_ps(magnitude, _mm256_setzero_ps(), _CMP_GT_OQ));
    const __m256 sum = _mm256_loadu_ps(sums);
    const __m256 value = turbulence ? magnitude : nv;
    if (_mm256_movemask_ps(tiny) == 0) {
        _mm256_storeu_ps(sums, _mm256_add_ps(sum, _mm256_mul_ps(value, lanes.inverseFrequency)));
        return;
    }
    const __m256d low = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(sum)),
                                      _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(value)),
                                                    lanes.inverseFrequencyDouble));
    const __m256d high =
        _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(sum, 1)),
                      _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(value, 1)),
                                    lanes.inverseFrequencyDouble));
    _mm256_storeu_ps(sums, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                                _mm256_cvtpd_ps(high), 1));
}

// addOneCellBlocks, eight rows at a time.
template <bool turbulence>
AVX2_FUNCTION void addOneCellBlocksByEight(float* sums, const OctaveRows& rows, uint32_t begin,
                                           uint32_t end, const ColumnLanes& narrowLanes,
                                           const GradientPair& leftPair,
                                           const GradientPair& rightPair) {
    const WideColumnLanes lanes = widened(narrowLanes);
    const __m256 left = bothHalves(_mm_loadu_ps(&leftPair.x0));
    const __m256 right = bothHalves(_mm_loadu_ps(&rightPair.x0));
    const __m256 x00 = _mm256_mul_ps(lanes.rx0, broadcastWide<0>(left));
    const __m256 leftY0 = broadcastWide<1>(left);
    const __m256 x01 = _mm256_mul_ps(lanes.rx0, broadcastWide<2>(left));
    const __m256 leftY1 = broadcastWide<3>(left);
    const __m256 x10 = _mm256_mul_ps(lanes.rx1, broadcastWide<0>(right));
    const __m256 rightY0 = broadcastWide<1>(right);
    const __m256 x11 = _mm256_mul_ps(lanes.rx1, broadcastWide<2>(right));
    const __m256 rightY1 = broadcastWide<3>(right);
    uint32_t y = begin;
    for (; y + 8 <= end; y += 8) {
        const __m256 ry0 = _mm256_loadu_ps(rows.fraction + y);
        const __m256 ry1 = _mm256_loadu_ps(rows.fractionMinusOne + y);
        const __m256 u = _mm256_add_ps(x00, _mm256_mul_ps(ry0, leftY0));
        const __m256 v = _mm256_add_ps(x10, _mm256_mul_ps(ry0, rightY0));
        const __m256 a = _mm256_add_ps(u, _mm256_mul_ps(lanes.sx, _mm256_sub_ps(v, u)));
        const __m256 u1 = _mm256_add_ps(x01, _mm256_mul_ps(ry1, leftY1));
        const __m256 v1 = _mm256_add_ps(x11, _mm256_mul_ps(ry1, rightY1));
        const __m256 b = _mm256_add_ps(u1, _mm256_mul_ps(lanes.sx, _mm256_sub_ps(v1, u1)));
        const __m256 sy = _mm256_loadu_ps(rows.ease + y);
        addEight<turbulence>(sums + y, _mm256_add_ps(a, _mm256_mul_ps(sy, _mm256_sub_ps(b, a))),
                             lanes);
    }
    if (y < end) {
        addOneCellBlocks<turbulence>(sums, rows, y, end, narrowLanes, leftPair, rightPair);
    }
}

// The pairs of eight rows, of cells cell[0] to cell[7], as their x0, y0, x1 and y1 components
// in row order. Each 256-bit vector holds the pair of row i in its low half and that of row
// i + 4 in its high half, and the shuffles work on each half alone: a 4 x 4 transpose per half.
AVX2_FUNCTION inline void loadEightPairs(const GradientPair* pairs, const int32_t* cell, __m256& x0,
                                         __m256& y0, __m256& x1, __m256& y1) {
    __m256 r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&pairs[cell[i]].x0)),
                                    _mm_loadu_ps(&pairs[cell[i + 4]].x0), 1);
    }
    const __m256 first01 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 first23 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 second01 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 second23 = _mm256_unpackhi_ps(r[2], r[3]);
    x0 = _mm256_shuffle_ps(first01, first23, _MM_SHUFFLE(1, 0, 1, 0));
    y0 = _mm256_shuffle_ps(first01, first23, _MM_SHUFFLE(3, 2, 3, 2));
    x1 = _mm256_shuffle_ps(second01, second23, _MM_SHUFFLE(1, 0, 1, 0));
    y1 = _mm256_shuffle_ps(second01, second23, _MM_SHUFFLE(3, 2, 3, 2));
}

// addManyCellBlocks, eight rows at a time.
template <bool turbulence>
AVX2_FUNCTION void addManyCellBlocksByEight(float* sums, const OctaveRows& rows, uint32_t begin,
                                            uint32_t end, const ColumnLanes& narrowLanes,
                                            const GradientPair* leftPairs,
                                            const GradientPair* rightPairs) {
    const WideColumnLanes lanes = widened(narrowLanes);
    uint32_t y = begin;
    for (; y + 8 <= end; y += 8) {
        __m256 leftX0, leftY0, leftX1, leftY1;
        loadEightPairs(leftPairs, rows.cell + y, leftX0, leftY0, leftX1, leftY1);
        __m256 rightX0, rightY0, rightX1, rightY1;
        loadEightPairs(rightPairs, rows.cell + y, rightX0, rightY0, rightX1, rightY1);

        const __m256 ry0 = _mm256_loadu_ps(rows.fraction + y);
        const __m256 ry1 = _mm256_loadu_ps(rows.fractionMinusOne + y);
        const __m256 u =
            _mm256_add_ps(_mm256_mul_ps(lanes.rx0, leftX0), _mm256_mul_ps(ry0, leftY0));
        const __m256 v =
            _mm256_add_ps(_mm256_mul_ps(lanes.rx1, rightX0), _mm256_mul_ps(ry0, rightY0));
        const __m256 a = _mm256_add_ps(u, _mm256_mul_ps(lanes.sx, _mm256_sub_ps(v, u)));
        const __m256 u1 =
            _mm256_add_ps(_mm256_mul_ps(lanes.rx0, leftX1), _mm256_mul_ps(ry1, leftY1));
        const __m256 v1 =
            _mm256_add_ps(_mm256_mul_ps(lanes.rx1, rightX1), _mm256_mul_ps(ry1, rightY1));
        const __m256 b = _mm256_add_ps(u1, _mm256_mul_ps(lanes.sx, _mm256_sub_ps(v1, u1)));
        const __m256 sy = _mm256_loadu_ps(rows.ease + y);
        addEight<turbulence>(sums + y, _mm256_add_ps(a, _mm256_mul_ps(sy, _mm256_sub_ps(b, a))),
                             lanes);
    }
    if (y < end) {
        addManyCellBlocks<turbulence>(sums, rows, y, end, narrowLanes, leftPairs, rightPairs);
    }
}

#endif

// Rows [begin, end) of one oneCell or manyCells segment, a multiple of four, in the vector
// loops.
template <bool turbulence, SynthesisLoops loops>
inline void addBlocks(float* sums, const OctaveRows& rows, const RowSegment& segment, uint32_t end,
                      const ColumnLanes& lanes, const ColumnPoint& column) {
    const GradientPair* leftPairs = scratch.pairs + column.hash0;
    const GradientPair* rightPairs = scratch.pairs + column.hash1;
    const bool oneCell = segment.kind == BlockKind::oneCell;
#if defined(FAST_SYNTHESIS_AVX2)
    if (loops == SynthesisLoops::avx2) {
        if (oneCell) {
            addOneCellBlocksByEight<turbulence>(sums, rows, segment.begin, end, lanes,
                                                leftPairs[segment.cell], rightPairs[segment.cell]);
        } else {
            addManyCellBlocksByEight<turbulence>(sums, rows, segment.begin, end, lanes, leftPairs,
                                                 rightPairs);
        }
        return;
    }
#endif
    if (oneCell) {
        addOneCellBlocks<turbulence>(sums, rows, segment.begin, end, lanes, leftPairs[segment.cell],
                                     rightPairs[segment.cell]);
    } else {
        addManyCellBlocks<turbulence>(sums, rows, segment.begin, end, lanes, leftPairs, rightPairs);
    }
}

#endif

template <bool turbulence, SynthesisLoops loops>
void addOctaveToImage(int32_t freq, double inversePeriod) {
    OctaveRows& rows = scratch.rows;
    prepareRows(rows, freq, inversePeriod);
    if (rows.segmentCount == 0) {
        return;
    }
    const int32_t* perm = noiseTables.perm;
    const double columnStep = freq * inversePeriod;
    const double inverseFrequency = 1.0 / freq;
    for (uint32_t x = 0; x < imageWidth; ++x) {
        const float px = static_cast<float>(x * columnStep);
        int32_t bx0 = 0;
        ColumnPoint column{};
        if (!latticeCoordinate(px, bx0, column.fraction)) {
            continue;
        }
        column.fractionMinusOne = column.fraction - 1.0f;
        column.ease = easeCurve(column.fraction);
        column.hash0 = perm[bx0];
        column.hash1 = perm[(bx0 + 1) & (latticeSize - 1)];
        // With no x fraction, only rows with a y fraction can add anything. Rows past that
        // which share a block with such a row are computed all the same: they add 0.
        const uint32_t rowEnd = column.fraction == 0.0f ? rows.fractionalEnd : imageHeight;

        float* sums = scratch.sums + x * imageHeight;
#if defined(__SSE2__)
        const ColumnLanes lanes{_mm_set1_ps(column.fraction), _mm_set1_ps(column.fractionMinusOne),
                                _mm_set1_ps(column.ease),
                                _mm_set1_ps(static_cast<float>(inverseFrequency)),
                                _mm_set1_pd(inverseFrequency)};
#endif
        for (uint32_t s = 0; s < rows.segmentCount && rows.segments[s].begin < rowEnd; ++s) {
            const RowSegment& segment = rows.segments[s];
            uint32_t end = segment.end;
            if (segment.kind != BlockKind::single && end > rowEnd) {
                end = segment.begin + ((rowEnd - segment.begin + 3) & ~3u);
            }
#if defined(__SSE2__)
            if (loops != SynthesisLoops::portable && segment.kind != BlockKind::single) {
                addBlocks<turbulence, loops>(sums, rows, segment, end, lanes, column);
                continue;
            }
#endif
            addRows<turbulence>(sums, rows, segment.begin, end, column, scratch.pairs,
                                inverseFrequency);
        }
    }
}

// The per-pixel loop's value of one pixel from its octave sum.
struct PixelRule {
    bool marbleMode;
    bool turbulenceMode;
    float amplitudeSum;
    // Marble mode only: x / period of the column, and whether its cosine is negative.
    const double* angle;
    const bool* cosineNegative;

    float value(uint32_t x, float octaveSum) const {
        if (marbleMode) {
            const double phase = cosineNegative[x] ? angle[x] + octaveSum : angle[x] - octaveSum;
            return static_cast<float>((std::sin(phase) + 1.0) * 0.5);
        }
        const float v = octaveSum / amplitudeSum;
        return turbulenceMode ? v : (v + 1.0f) * 0.5f;
    }
};

#if defined(__SSE2__)

// The red byte of pixel (x, y), by the layout of Image::pixels that setPixel writes: rows of
// width pixels one after the other, three bytes a pixel.
inline unsigned char* pixelBytes(Image& image, uint32_t x, uint32_t y) {
    return image.pixels + (static_cast<size_t>(y) * image.width + x) * 3;
}

// channelToByte of four channels: the float times 255 in double, truncated toward zero. For
// products inside the 32-bit range the 32-bit truncation has the low byte of the 64-bit one;
// outside it, and for NaN, the conversion gives INT32_MIN, and so does a product within one of
// -2^31. Lanes holding INT32_MIN are the caller's to redo.
inline __m128i truncatedChannels(__m128 channels) {
    const __m128d byteScale = _mm_set1_pd(255.0);
    const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(channels), byteScale));
    const __m128i high =
        _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(channels, channels)), byteScale));
    return _mm_unpacklo_epi64(low, high);
}

inline bool anyOutOfRange(__m128i truncated) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(truncated, _mm_set1_epi32(INT32_MIN))) != 0;
}

// Four pixels of one row from their values: red, green and blue bytes in the low three bytes
// of each lane, or false when a lane needs the scalar conversion.
template <bool oneTint>
inline bool pixelWords(__m128 v, const NoiseSettings& settings, __m128i& words) {
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i red = truncatedChannels(_mm_mul_ps(v, _mm_set1_ps(settings.tintR)));
    if (oneTint) {
        if (anyOutOfRange(red)) {
            return false;
        }
        const __m128i byte = _mm_and_si128(red, byteMask);
        words = _mm_or_si128(byte, _mm_or_si128(_mm_slli_epi32(byte, 8), _mm_slli_epi32(byte, 16)));
        return true;
    }
    const __m128i green = truncatedChannels(_mm_mul_ps(v, _mm_set1_ps(settings.tintG)));
    const __m128i blue = truncatedChannels(_mm_mul_ps(v, _mm_set1_ps(settings.tintB)));
    if (anyOutOfRange(red) || anyOutOfRange(green) || anyOutOfRange(blue)) {
        return false;
    }
    words = _mm_or_si128(_mm_and_si128(red, byteMask),
                         _mm_or_si128(_mm_slli_epi32(_mm_and_si128(green, byteMask), 8),
                                      _mm_slli_epi32(_mm_and_si128(blue, byteMask), 16)));
    return true;
}

// Four by four pixels at a time: the column-wise sums are transposed into rows, so that each
// row of four pixels is twelve consecutive bytes of the image.
template <bool marbleMode, bool turbulenceMode, bool oneTint>
void storePixelsByTiles(const NoiseSettings& settings, const PixelRule& rule, Image& image) {
    static_assert(imageWidth % 4 == 0 && imageHeight % 4 == 0, "whole tiles");
    const __m128 amplitudeSum = _mm_set1_ps(rule.amplitudeSum);
    for (uint32_t y0 = 0; y0 < imageHeight; y0 += 4) {
        for (uint32_t x0 = 0; x0 < imageWidth; x0 += 4) {
            __m128 rows[4];
            for (uint32_t i = 0; i < 4; ++i) {
                rows[i] = _mm_loadu_ps(scratch.sums + (x0 + i) * imageHeight + y0);
            }
            _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
            for (uint32_t j = 0; j < 4; ++j) {
                const uint32_t y = y0 + j;
                __m128 v;
                if (marbleMode) {
                    alignas(16) float lanes[4];
                    _mm_store_ps(lanes, rows[j]);
                    for (uint32_t i = 0; i < 4; ++i) {
                        lanes[i] = rule.value(x0 + i, lanes[i]);
                    }
                    v = _mm_load_ps(lanes);
                } else {
                    v = _mm_div_ps(rows[j], amplitudeSum);
                    if (!turbulenceMode) {
                        v = _mm_mul_ps(_mm_add_ps(v, _mm_set1_ps(1.0f)), _mm_set1_ps(0.5f));
                    }
                }
                __m128i words;
                if (!pixelWords<oneTint>(v, settings, words)) {
                    alignas(16) float lanes[4];
                    _mm_store_ps(lanes, v);
                    for (uint32_t i = 0; i < 4; ++i) {
                        image.setPixel(x0 + i, y, lanes[i] * settings.tintR,
                                       lanes[i] * settings.tintG, lanes[i] * settings.tintB);
                    }
                    continue;
                }
                alignas(16) uint32_t packed[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(packed), words);
                unsigned char* out = pixelBytes(image, x0, y);
                // Each four-byte store runs one byte into the next pixel, which the next
                // store overwrites; the last pixel of the four gets exactly three bytes.
                for (uint32_t i = 0; i < 3; ++i) {
                    std::memcpy(out + i * 3, &packed[i], 4);
                }
                out[9] = static_cast<unsigned char>(packed[3]);
                out[10] = static_cast<unsigned char>(packed[3] >> 8);
                out[11] = static_cast<unsigned char>(packed[3] >> 16);
            }
        }
    }
}

template <bool marbleMode, bool turbulenceMode>
void storePixelsByTiles(const NoiseSettings& settings, const PixelRule& rule, Image& image) {
    if (settings.tintR == settings.tintG && settings.tintR == settings.tintB) {
        storePixelsByTiles<marbleMode, turbulenceMode, true>(settings, rule, image);
    } else {
        storePixelsByTiles<marbleMode, turbulenceMode, false>(settings, rule, image);
    }
}

#endif

// The SSE2 tiles serve the AVX2 loops too.
void storePixels(SynthesisLoops loops, const NoiseSettings& settings, float amplitudeSum,
                 Image& image) {
    double angle[imageWidth];
    bool cosineNegative[imageWidth];
    if (settings.marbleMode) {
        for (uint32_t x = 0; x < imageWidth; ++x) {
            angle[x] = x / static_cast<double>(settings.period);
            cosineNegative[x] = std::cos(angle[x]) < 0.0;
        }
    }
    const PixelRule rule{settings.marbleMode, settings.turbulenceMode, amplitudeSum, angle,
                         cosineNegative};
#if defined(__SSE2__)
    if (loops != SynthesisLoops::portable) {
        if (settings.marbleMode) {
            storePixelsByTiles<true, false>(settings, rule, image);
        } else if (settings.turbulenceMode) {
            storePixelsByTiles<false, true>(settings, rule, image);
        } else {
            storePixelsByTiles<false, false>(settings, rule, image);
        }
        return;
    }
#else
    (void)loops;
#endif
    for (uint32_t x = 0; x < imageWidth; ++x) {
        const float* sums = scratch.sums + x * imageHeight;
        for (uint32_t y = 0; y < imageHeight; ++y) {
            const float v = rule.value(x, sums[y]);
            image.setPixel(x, y, v * settings.tintR, v * settings.tintG, v * settings.tintB);
        }
    }
}

template <SynthesisLoops loops>
void addOctaveInMode(bool turbulence, int32_t freq, double inversePeriod) {
    if (turbulence) {
        addOctaveToImage<true, loops>(freq, inversePeriod);
    } else {
        addOctaveToImage<false, loops>(freq, inversePeriod);
    }
}

bool processorHasAvx2() {
#if defined(FAST_SYNTHESIS_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

SynthesisLoops widestLoops() {
    // Asked once: the answer cannot change while the program runs.
    static const bool avx2 = processorHasAvx2();
    if (avx2) {
        return SynthesisLoops::avx2;
    }
#if defined(__SSE2__)
    return SynthesisLoops::sse2;
#else
    return SynthesisLoops::portable;
#endif
}

}  // namespace

// Each set of loops runs where the widest one does: the AVX2 loops end their segments with the
// SSE2 ones, and an x86 build with SSE2 has them all.
bool synthesisLoopsAvailable(SynthesisLoops loops) {
    return loops <= widestLoops();
}

void synthesizeNoiseImage(const NoiseSettings& settings, Image& image) {
    synthesizeNoiseImageWith(widestLoops(), settings, image);
}

void synthesizeNoiseImageWith(SynthesisLoops loops, const NoiseSettings& settings, Image& image) {
    if (!synthesisLoopsAvailable(loops)) {
        loops = widestLoops();
    }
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
        buildGradientPairs(scratch.pairs);
    }
    for (int32_t freq = 1; freq <= octaveLimit; freq *= 2) {
        switch (loops) {
            case SynthesisLoops::portable:
                addOctaveInMode<SynthesisLoops::portable>(settings.turbulenceMode, freq,
                                                          inversePeriod);
                break;
            case SynthesisLoops::sse2:
                addOctaveInMode<SynthesisLoops::sse2>(settings.turbulenceMode, freq, inversePeriod);
                break;
            case SynthesisLoops::avx2:
                addOctaveInMode<SynthesisLoops::avx2>(settings.turbulenceMode, freq, inversePeriod);
                break;
        }
        amplitudeSum = amplitudeSum * 0.5f + 1.0f;
    }
    storePixels(loops, settings, amplitudeSum, image);
}
