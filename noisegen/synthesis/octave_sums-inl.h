// One octave's values added to the sums, a vector of columns at a time, for one lattice row
// (a group of lattice.cpp) after another. Why no byte changes:
//
// - The rows of a group have the same four corner gradients in every column, and so the same
//   products rx0 * g.x and rx1 * g.x, which noise2D forms from the column's fractions and those
//   gradients before it adds the row's ry * g.y. Every block of columns looks up its gradients
//   and forms those products once for all points of the group; each point then adds its own
//   products and blends, in noise2D's order, and its value goes to the sums of all its rows.
// - The octave value divided by the frequency, a power of two no larger than 2^29, is the
//   value times the reciprocal exactly, in double and, unless the product is too small for a
//   normal float, in float too. Adding a float to the float sum in double and rounding the
//   result to float gives the float sum itself: double holds more than twice float's
//   precision plus two bits, so the double rounding cannot differ from a single one. Blocks
//   where some |value| lies below 2^-97 (the test takes in every nonzero one up to 2^-63)
//   add lane by lane in double, as the loop does.
// - Each column of a block has a lane of its own, and the corner blend applies, lane by lane,
//   the single-precision operations of noise2D to the same operands in the same order: a
//   vector add, subtract or multiply rounds each lane as the scalar operation does, and
//   nothing is fused (Mul and Add, never MulAdd, and -ffp-contract=off keeps the compiler
//   from fusing them by itself). Which columns share a vector, and how wide it is, changes no
//   bit.

#include <cstddef>
#include <cstdint>

#include "synthesis/lattice.h"
#include "synthesis/scratch.h"

// Per-target include guard (lanes-inl.h).
#if defined(NOISEGEN_SYNTHESIS_OCTAVE_SUMS_TOGGLE) == defined(HWY_TARGET_TOGGLE)
#ifdef NOISEGEN_SYNTHESIS_OCTAVE_SUMS_TOGGLE
#undef NOISEGEN_SYNTHESIS_OCTAVE_SUMS_TOGGLE
#else
#define NOISEGEN_SYNTHESIS_OCTAVE_SUMS_TOGGLE
#endif

#include "synthesis/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace noisesynthesis {
namespace HWY_NAMESPACE {

// Targets whose vectors are whole 128-bit blocks of known count build a block's gradients from
// one 128-bit load per column and a transpose within each block; the others (one lane, or
// vectors of a length known only at run time) gather them component by component.
#ifdef NOISEGEN_PAIR_TRANSPOSE
#undef NOISEGEN_PAIR_TRANSPOSE
#endif
#if HWY_TARGET == HWY_SCALAR || HWY_HAVE_SCALABLE
#define NOISEGEN_PAIR_TRANSPOSE 0
#else
#define NOISEGEN_PAIR_TRANSPOSE 1
#endif

// Whether no lane of v is tiny, 0 < |v| <= 2^-63. That takes in every value below 2^-97,
// whose quotient by a frequency up to 2^29 may be no normal float, and more, so that the test
// is formed by shifts from v's bits with no constant but all ones: WebAssembly engines load
// the constants of a comparison anew in every pass of the row loop. x, the bits shifted left
// once, drops the sign and keeps the order of magnitudes; tiny is 0 < x <= 2^30, where x - 1
// has its top two bits clear and so (x - 1) | ((x - 1) << 1) its top bit. NaNs and
// infinities are not tiny.
HWY_INLINE bool noTinyLane(FloatVector v) {
    const hn::RebindToUnsigned<FloatTag> du;
    const IndexTag di;
    const auto below = hn::Add(hn::ShiftLeft<1>(hn::BitCast(du, v)), hn::Set(du, ~0u));
    const auto top = hn::BitCast(di, hn::Or(below, hn::ShiftLeft<1>(below)));
#if HWY_TARGET == HWY_WASM
    // One movmskps in V8, where Highway 1.0.3's AllTrue takes four instructions.
    return wasm_i32x4_bitmask(top.raw) == 0xF;
#else
    return hn::AllTrue(di, hn::Lt(top, hn::Zero(di)));
#endif
}

// noise2D's blend of the four corner contributions of each lane's cell from the column side,
// which rows of one lattice row (the same by0) share (sx; x00 ... x11, the products rx0 * g00.x,
// rx1 * g10.x, rx0 * g01.x and rx1 * g11.x; y00 ... y11, the y components of the same
// gradients), and the row's own side: the operations of noise2D on the same operands in the
// same order. Vectors are passed one by one, since SVE's cannot be members of a struct.
HWY_INLINE FloatVector cornerBlend(FloatVector sx, FloatVector x00, FloatVector x10,
                                   FloatVector x01, FloatVector x11, FloatVector y00,
                                   FloatVector y10, FloatVector y01, FloatVector y11,
                                   FloatVector ry0, FloatVector ry1, FloatVector sy) {
    const FloatVector u = hn::Add(x00, hn::Mul(ry0, y00));
    const FloatVector v = hn::Add(x10, hn::Mul(ry0, y10));
    const FloatVector a = hn::Add(u, hn::Mul(sx, hn::Sub(v, u)));
    const FloatVector u1 = hn::Add(x01, hn::Mul(ry1, y01));
    const FloatVector v1 = hn::Add(x11, hn::Mul(ry1, y11));
    const FloatVector b = hn::Add(u1, hn::Mul(sx, hn::Sub(v1, u1)));
    return hn::Add(a, hn::Mul(sy, hn::Sub(b, a)));
}

// The sums of one block's columns in the row at offset row from blockSums and in those at
// the offsets [more, moreEnd) plus nv / freq (its magnitude in turbulence mode), rounded as
// the loop rounds: in float when no lane is tiny, lane by lane in double otherwise.
// noisegen's unit gradients are not known to give tiny values; the tests make them with tables
// of tiny gradients, where the float sum alone changes bytes of turbulence mode.
template <bool turbulence>
HWY_INLINE void addToSums(float* blockSums, uint32_t row, const uint32_t* more,
                          const uint32_t* moreEnd, FloatVector nv, const OctaveStep& step,
                          size_t count) {
    const FloatTag d;
    if (count == hn::Lanes(d) && noTinyLane(nv)) {
        const FloatVector value = turbulence ? hn::Abs(nv) : nv;
        const FloatVector term = hn::Mul(value, hn::Set(d, step.inverseFrequency));
        float* const sums = blockSums + row;
        hn::StoreU(hn::Add(hn::LoadU(d, sums), term), d, sums);
        for (; more != moreEnd; ++more) {
            float* const moreSums = blockSums + *more;
            hn::StoreU(hn::Add(hn::LoadU(d, moreSums), term), d, moreSums);
        }
        return;
    }
    HWY_ALIGN float lanes[maxLanes];
    hn::Store(nv, d, lanes);
    for (;;) {
        float* const sums = blockSums + row;
        for (size_t i = 0; i < count; ++i) {
            addOctaveValue(sums[i], lanes[i], step.inverseFrequencyDouble, turbulence);
        }
        if (more == moreEnd) {
            return;
        }
        row = *more++;
    }
}

// One block of columns starting at x, count of them, for pointCount points of one lattice row:
// the column side once (rx0, rx1 and sx the lanes' fractions and ease weight, leftX0 ... the
// gradients of the corners (bx0, by0) and (bx0, by1) on the left, (bx1, by0) and (bx1, by1)
// on the right), then each point's side, and its value added to the sums of its rows.
template <bool turbulence>
HWY_INLINE void addBlockToRows(FloatVector rx0, FloatVector rx1, FloatVector sx, FloatVector leftX0,
                               FloatVector leftY0, FloatVector leftX1, FloatVector leftY1,
                               FloatVector rightX0, FloatVector rightY0, FloatVector rightX1,
                               FloatVector rightY1, uint32_t x, size_t count,
                               const RowPoint* points, uint32_t pointCount,
                               const uint32_t* moreRows, const OctaveStep& step) {
    const FloatTag d;
    const FloatVector x00 = hn::Mul(rx0, leftX0);
    const FloatVector x10 = hn::Mul(rx1, rightX0);
    const FloatVector x01 = hn::Mul(rx0, leftX1);
    const FloatVector x11 = hn::Mul(rx1, rightX1);
    float* const blockSums = scratch.sums + x;
    for (const RowPoint* point = points; point != points + pointCount; ++point) {
        const FloatVector nv =
            cornerBlend(sx, x00, x10, x01, x11, leftY0, rightY0, leftY1, rightY1,
                        hn::Set(d, point->ry0), hn::Set(d, point->ry1), hn::Set(d, point->sy));
        addToSums<turbulence>(blockSums, point->row, moreRows + point->moreBegin,
                              moreRows + point[1].moreBegin, nv, step, count);
    }
}

// Columns [begin, end) of one cell, a whole number of blocks: the columns share their hashes,
// so the four gradients are the same for every column.
template <bool turbulence>
HWY_INLINE void addOneCellBlocks(const OctaveColumns& columns, uint32_t begin, uint32_t end,
                                 const RowGroup& group, const OctaveRows& rows,
                                 const OctaveStep& step) {
    const FloatTag d;
    const size_t lanes = hn::Lanes(d);
    const GradientPair& left = scratch.pairs[columns.hash0[begin] + group.by0];
    const GradientPair& right = scratch.pairs[columns.hash1[begin] + group.by0];
    const FloatVector leftX0 = hn::Set(d, left.x0);
    const FloatVector leftY0 = hn::Set(d, left.y0);
    const FloatVector leftX1 = hn::Set(d, left.x1);
    const FloatVector leftY1 = hn::Set(d, left.y1);
    const FloatVector rightX0 = hn::Set(d, right.x0);
    const FloatVector rightY0 = hn::Set(d, right.y0);
    const FloatVector rightX1 = hn::Set(d, right.x1);
    const FloatVector rightY1 = hn::Set(d, right.y1);
    for (uint32_t x = begin; x < end; x += lanes) {
        addBlockToRows<turbulence>(
            hn::LoadU(d, columns.fraction + x), hn::LoadU(d, columns.fractionMinusOne + x),
            hn::LoadU(d, columns.ease + x), leftX0, leftY0, leftX1, leftY1, rightX0, rightY0,
            rightX1, rightY1, x, lanes, rows.points + group.begin,
            blockPointCount(group, columns, x), rows.moreRows, step);
    }
}

#if NOISEGEN_PAIR_TRANSPOSE

// The pairs at offset[i] from base of the lanes i as 128-bit blocks: block b of the result
// holds the pair of lane 4b + k, so that a 4 x 4 transpose within each block puts every
// component in lane order.
template <class D>
HWY_INLINE hn::VFromD<D> loadPairBlocks(D d, const float* base, const ptrdiff_t* offset,
                                        uint32_t k) {
    if constexpr (hn::MaxLanes(d) <= 4) {
        return hn::LoadU(d, base + offset[k]);
    } else {
        const hn::Half<D> dh;
        constexpr uint32_t halfLanes = static_cast<uint32_t>(hn::MaxLanes(d) / 2);
        return hn::Combine(d, loadPairBlocks(dh, base, offset + halfLanes, k),
                           loadPairBlocks(dh, base, offset, k));
    }
}

// The transpose's 64-bit lanes: doubles where the target has them, which keeps x86's shuffles
// among its floating-point instructions, and unsigned integers where it has none (32-bit
// NEON). The lanes only move bits, so either gives the same floats.
#if HWY_HAVE_FLOAT64
using PairHalfTag = hn::RepartitionToWide<FloatTag>;
#else
using PairHalfTag = hn::RepartitionToWide<hn::RebindToUnsigned<FloatTag> >;
#endif

// The four components of the pairs at offset[i] from base (the pair of index by0) in lane
// order.
HWY_INLINE void loadPairs(const float* base, const ptrdiff_t* offset, FloatVector& x0,
                          FloatVector& y0, FloatVector& x1, FloatVector& y1) {
    const FloatTag d;
    const PairHalfTag dw;
    const FloatVector r0 = loadPairBlocks(d, base, offset, 0);
    const FloatVector r1 = loadPairBlocks(d, base, offset, 1);
    const FloatVector r2 = loadPairBlocks(d, base, offset, 2);
    const FloatVector r3 = loadPairBlocks(d, base, offset, 3);
    // Per block: (x0 y0 x1 y1) of lanes 0..3 into x0 of lanes 0..3, and so on.
    const auto first01 = hn::BitCast(dw, hn::InterleaveLower(d, r0, r1));
    const auto first23 = hn::BitCast(dw, hn::InterleaveLower(d, r2, r3));
    const auto second01 = hn::BitCast(dw, hn::InterleaveUpper(d, r0, r1));
    const auto second23 = hn::BitCast(dw, hn::InterleaveUpper(d, r2, r3));
    x0 = hn::BitCast(d, hn::InterleaveLower(dw, first01, first23));
    y0 = hn::BitCast(d, hn::InterleaveUpper(dw, first01, first23));
    x1 = hn::BitCast(d, hn::InterleaveLower(dw, second01, second23));
    y1 = hn::BitCast(d, hn::InterleaveUpper(dw, second01, second23));
}

#endif

// The block of count columns from x in any cells, each column's gradients looked up by its
// own index.
template <bool turbulence>
HWY_INLINE void addManyCellBlock(const OctaveColumns& columns, uint32_t x, size_t count,
                                 const RowGroup& group, const OctaveRows& rows,
                                 const OctaveStep& step) {
    const FloatTag d;
    FloatVector leftX0, leftY0, leftX1, leftY1, rightX0, rightY0, rightX1, rightY1;
#if NOISEGEN_PAIR_TRANSPOSE
    const float* base = &scratch.pairs[group.by0].x0;
    loadPairs(base, columns.pairOffset0 + x, leftX0, leftY0, leftX1, leftY1);
    loadPairs(base, columns.pairOffset1 + x, rightX0, rightY0, rightX1, rightY1);
#else
    const IndexTag di;
    const auto by0Lanes = hn::Set(di, group.by0);
    const auto leftIndex = hn::Add(hn::LoadU(di, columns.hash0 + x), by0Lanes);
    const auto rightIndex = hn::Add(hn::LoadU(di, columns.hash1 + x), by0Lanes);
    const float* base = &scratch.pairs[0].x0;
    const auto left4 = hn::ShiftLeft<2>(leftIndex);
    const auto right4 = hn::ShiftLeft<2>(rightIndex);
    leftX0 = hn::GatherIndex(d, base, left4);
    leftY0 = hn::GatherIndex(d, base + 1, left4);
    leftX1 = hn::GatherIndex(d, base + 2, left4);
    leftY1 = hn::GatherIndex(d, base + 3, left4);
    rightX0 = hn::GatherIndex(d, base, right4);
    rightY0 = hn::GatherIndex(d, base + 1, right4);
    rightX1 = hn::GatherIndex(d, base + 2, right4);
    rightY1 = hn::GatherIndex(d, base + 3, right4);
#endif
    addBlockToRows<turbulence>(
        hn::LoadU(d, columns.fraction + x), hn::LoadU(d, columns.fractionMinusOne + x),
        hn::LoadU(d, columns.ease + x), leftX0, leftY0, leftX1, leftY1, rightX0, rightY0, rightX1,
        rightY1, x, count, rows.points + group.begin, blockPointCount(group, columns, x),
        rows.moreRows, step);
}

// Columns [begin, end) in any cells: whole blocks, then the last one, which may be shorter than
// a vector. Apart, each block's count is known where it is inlined.
template <bool turbulence>
HWY_INLINE void addManyCellBlocks(const OctaveColumns& columns, uint32_t begin, uint32_t end,
                                  const RowGroup& group, const OctaveRows& rows,
                                  const OctaveStep& step) {
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(FloatTag()));
    uint32_t x = begin;
    for (; end - x >= lanes; x += lanes) {
        addManyCellBlock<turbulence>(columns, x, lanes, group, rows, step);
    }
    if (x < end) {
        addManyCellBlock<turbulence>(columns, x, end - x, group, rows, step);
    }
}

// This octave's values added to the sums of columns [columnBegin, columnEnd) in every row, one
// lattice row at a time: the rows come sorted by by0, and each column block's gradients and
// column side are formed once for all rows that share it.
template <bool turbulence>
void addOctaveToColumns(int32_t freq, double inversePeriod, const OctaveRows& rows,
                        BandScratch& own, uint32_t columnBegin, uint32_t columnEnd) {
    const FloatTag d;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d));
    OctaveColumns& columns = own.columns;
    prepareColumns(columns, freq * inversePeriod, lanes, columnBegin, columnEnd);
    if (columns.segmentCount == 0) {
        return;
    }
    const double inverseFrequency = 1.0 / freq;
    const OctaveStep step{static_cast<float>(inverseFrequency), inverseFrequency};
    for (uint32_t g = 0; g < rows.groupCount; ++g) {
        const RowGroup& group = rows.groups[g];
        const uint32_t addingEnd = groupColumnEnd(group, columns, columnEnd);
        for (uint32_t s = 0; s < columns.segmentCount && columns.segments[s].begin < addingEnd;
             ++s) {
            const ColumnSegment& segment = columns.segments[s];
            uint32_t end = segment.end;
            // Blocks that begin at or after the group's addingEnd add nothing.
            if (segment.kind != BlockKind::single && end > addingEnd) {
                end = segment.begin + (addingEnd - segment.begin + lanes - 1) / lanes * lanes;
            }
            if (segment.kind == BlockKind::oneCell) {
                addOneCellBlocks<turbulence>(columns, segment.begin, end, group, rows, step);
            } else {
                addManyCellBlocks<turbulence>(columns, segment.begin, end, group, rows, step);
            }
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace noisesynthesis
HWY_AFTER_NAMESPACE();

#endif  // NOISEGEN_SYNTHESIS_OCTAVE_SUMS_TOGGLE
