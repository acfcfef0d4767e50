// The kernel's shared types, below all its other files: one octave's columns and rows as
// lattice.cpp prepares them and octave_sums-inl.h reads them, the per-pixel loop's value of a
// pixel and its addition of one octave, and the program-wide scratch space of a picture. Why no
// byte changes: the two steps of the loop here are the loop's own, and every file takes them
// wherever it leaves its vectors or its shared work.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "noise.h"
#include "synthesis.h"

namespace noisesynthesis {

// The most float lanes a target can have: SVE's 2048 bits. The column arrays are padded by
// this many entries, so that a block starting at any column can be loaded whole.
constexpr uint32_t maxLanes = 64;

// The octaves of one picture: frequencies 1 to 2^29 at most.
constexpr uint32_t maxOctaveCount = 30;

// The gradients at perm[j] and perm[j + 1]: one 128-bit load.
struct GradientPair {
    float x0;
    float y0;
    float x1;
    float y1;
};

static_assert(sizeof(GradientPair) == 4 * sizeof(float), "no padding");

// j = i + by0 reaches 255 + 255 = 510.
constexpr int32_t gradientPairCount = 2 * latticeSize - 1;

// Columns of one octave are taken a vector's width at a time from the start of each stretch
// inside the noise's domain. Blocks in one lattice cell share their gradients; blocks across
// cells look them up column by column; fewer columns than a vector at the end of a stretch are
// computed as one block, and only their own lanes are added.
enum class BlockKind { oneCell, manyCells, single };

// Columns [begin, end) of one kind; for oneCell, all in lattice cell `cell`.
struct ColumnSegment {
    uint32_t begin;
    uint32_t end;
    BlockKind kind;
    int32_t cell;
};

struct OctaveColumns {
    // Columns outside the domain and the padding keep hashes from 0 to 255, so that a block's
    // look-ups stay inside the table whatever its columns.
    float fraction[imageWidth + maxLanes];
    float fractionMinusOne[imageWidth + maxLanes];
    float ease[imageWidth + maxLanes];
    // perm[bx0] and perm[bx1] of each column: where its corner indices start.
    int32_t hash0[imageWidth + maxLanes];
    int32_t hash1[imageWidth + maxLanes];
    // The same in floats from the start of the pair table, as address offsets: a look-up is
    // then one load of the offset and one of the pair.
    ptrdiff_t pairOffset0[imageWidth + maxLanes];
    ptrdiff_t pairOffset1[imageWidth + maxLanes];
    int32_t cell[imageWidth + maxLanes];
    ColumnSegment segments[imageWidth];
    uint32_t segmentCount;
    // One past the last column inside the domain with a nonzero fraction: in a row whose y
    // fraction is 0, the columns from here on add nothing.
    uint32_t fractionalEnd;
};

// The y side of the rows of one lattice row in one octave that have one y fraction: the
// fraction, the fraction minus 1 and the ease weight; the offset in the sums of the first of
// those rows, and where the offsets of the others begin in OctaveRows::moreRows (they end
// where the next point's begin). Such rows have the same octave value in every column, so it
// is formed once for all of them. Most points have one row, and at low frequencies all.
struct RowPoint {
    float ry0;
    float ry1;
    float sy;
    uint32_t row;
    uint32_t moreBegin;
};

// The rows of one octave that lie in lattice row by0 (modulo the lattice size): they share
// every corner gradient of a column. Their points [begin, fractionalEnd) have a y fraction
// and take every column; the last one, where fractionalEnd < end, has none and takes only
// the blocks that begin before OctaveColumns::fractionalEnd, since the columns from there on
// add nothing to it. So a block knows from its first column how many of the group's points
// it adds to, and the loop over them has no test of its own: WebAssembly engines keep a
// block's column side out of that loop only where every pass runs it.
struct RowGroup {
    uint32_t begin;
    uint32_t fractionalEnd;
    uint32_t end;
    int32_t by0;
};

// One past the last of the columns [.., columnEnd) that adds anything to one of a group's rows.
inline uint32_t groupColumnEnd(const RowGroup& group, const OctaveColumns& columns,
                               uint32_t columnEnd) {
    return group.fractionalEnd > group.begin ? columnEnd : columns.fractionalEnd;
}

// How many of a group's points the block that begins at column x adds to.
inline uint32_t blockPointCount(const RowGroup& group, const OctaveColumns& columns, uint32_t x) {
    return (x < columns.fractionalEnd ? group.end : group.fractionalEnd) - group.begin;
}

// What one octave adds: the value times 1 / freq, in float, or in double where it is tiny.
struct OctaveStep {
    float inverseFrequency;
    double inverseFrequencyDouble;
};

// The most bands a picture is cut into (band_pool.cpp).
constexpr uint32_t maxBands = maxSynthesisBands;

// What one band works in.
struct BandScratch {
    OctaveColumns columns;
    // One image row's pixel values (the band's columns of it).
    float values[imageWidth];
};

// The rows inside the domain in one octave as points grouped by lattice row, and one past the
// last where the other rows of the last end; the offsets in the sums of the points' other
// rows, point by point. They depend on the frequency and the period alone, so every band
// reads the same, and they are kept for the next picture of the same period.
struct OctaveRows {
    RowPoint points[imageHeight + 1];
    uint32_t moreRows[imageHeight];
    RowGroup groups[latticeSize];
    uint32_t groupCount;
    // The bits of the reciprocal of the period they were made for, and whether they are made.
    uint64_t inversePeriodBits;
    bool made;
};

struct Scratch {
    GradientPair pairs[gradientPairCount];
    // Octave sums, row after row, as the image's pixels lie. On a cache line's boundary, so
    // that the bands' columns, 16 floats at a time, never share a line.
    alignas(64) float sums[imageWidth * imageHeight];
    // Pixels whose bytes are not settled yet, as offsets in the sums; each band's from the
    // offset of its first column times the image height.
    uint16_t unsettled[imageWidth * imageHeight];
    BandScratch bands[maxBands];
    OctaveRows rows[maxOctaveCount];
};

extern Scratch scratch;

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
    // Marble mode only: x / period of each column, whether its cosine is negative, and the
    // sign the octave sum takes in its phase: +1 where the cosine is negative, -1 elsewhere
    // (angle + (-1 * sum) is angle - sum exactly).
    double angle[imageWidth];
    bool cosineNegative[imageWidth];
    double phaseSign[imageWidth];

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
