// Each octave's columns and rows, prepared once before its sums. Why no byte changes:
//
// - The image is made one octave at a time. A sample point's x depends only on the column and
//   its y only on the row, so the lattice cell, fraction and ease weight of each column and of
//   each row are formed once per octave, by sampleColumn and sampleRow and with the very
//   expressions of noise2D (latticeCoordinate, easeCurve).
// - Within one row, by0 is fixed, and the corners (b00, b01) and (b10, b11) are perm entries
//   j and j + 1 for j = i0 + by0 and j = i1 + by0: by1 is by0 + 1, and for by0 = 255 the
//   entry i + 256 repeats entry i. One table of gradient pairs indexed by j therefore yields
//   both gradients of a corner column in one look-up. Where a block of columns stays in one
//   lattice cell, even that look-up is made once (a oneCell segment).
// - Rows with the same by0 (the lattice row modulo 256) have the same four corner gradients in
//   every column, whatever their fractions: the gradients depend on the column and on by0
//   alone. So each octave's rows are sorted by by0 into groups, which octave_sums-inl.h takes
//   one at a time. The sorted rows depend on the frequency and the period alone, so they are
//   made once for all bands and kept for the next picture of the same period. At high
//   frequencies there are few distinct by0: at the start period every 25 rows repeat them from
//   frequency 1024 on (25 x 10.24 = 256).
// - Rows of one lattice row whose y fractions are the same float have the same ry0, ry1 and
//   sy, so the same octave value in every column: they become one point, whose value is
//   formed once and added to the sum of each of them, which is what each row's own value would
//   add. At high frequencies a float keeps few fraction bits, and such rows are many: at the
//   start period the 256 rows have 78 distinct pairs of by0 and y fraction at every frequency
//   from 1024 to 2^25.
// - A sample point outside noise2D's domain gives 0, and so does one whose x and y fractions
//   are both 0 (the corner (bx0, by0) is the point itself, and both ease weights vanish): the
//   result is +0 or -0, and adding it to a sum changes no byte. Columns and rows outside the
//   domain are left out of the segments and groups, and a group's point without a y fraction
//   takes only the columns up to the last with an x fraction. That is most of the work at high
//   octave limits, where the sample coordinates pass 2^23 and lose their fractions.

#include "synthesis/lattice.h"

#include <cstring>

namespace noisesynthesis {

void buildGradientPairs() {
    const int32_t* perm = noiseTables.perm;
    const Gradient2* grad2 = noiseTables.grad2;
    for (int32_t j = 0; j < gradientPairCount; ++j) {
        const Gradient2& first = grad2[perm[j]];
        const Gradient2& second = grad2[perm[j + 1]];
        scratch.pairs[j] = GradientPair{first.x, first.y, second.x, second.y};
    }
}

namespace {

void appendSegment(OctaveColumns& columns, uint32_t begin, uint32_t end, BlockKind kind,
                   int32_t cell) {
    if (columns.segmentCount > 0) {
        ColumnSegment& last = columns.segments[columns.segmentCount - 1];
        if (last.end == begin && last.kind == kind && last.cell == cell &&
            kind != BlockKind::single) {
            last.end = end;
            return;
        }
    }
    columns.segments[columns.segmentCount++] = ColumnSegment{begin, end, kind, cell};
}

// Cuts the columns [begin, end), all inside the domain, into segments of blocks of `lanes`.
void appendStretch(OctaveColumns& columns, uint32_t begin, uint32_t end, uint32_t lanes) {
    uint32_t x = begin;
    for (; x + lanes <= end; x += lanes) {
        const int32_t cell = columns.cell[x];
        bool oneCell = true;
        for (uint32_t i = 1; i < lanes && oneCell; ++i) {
            oneCell = columns.cell[x + i] == cell;
        }
        appendSegment(columns, x, x + lanes, oneCell ? BlockKind::oneCell : BlockKind::manyCells,
                      oneCell ? cell : -1);
    }
    if (x < end) {
        appendSegment(columns, x, end, BlockKind::single, -1);
    }
}

}  // namespace

void prepareColumns(OctaveColumns& columns, double columnStep, uint32_t lanes, uint32_t columnBegin,
                    uint32_t columnEnd) {
    const int32_t* perm = noiseTables.perm;
    columns.segmentCount = 0;
    columns.fractionalEnd = columnBegin;
    uint32_t stretchBegin = columnBegin;
    bool inStretch = false;
    for (uint32_t x = columnBegin; x < columnEnd; ++x) {
        const float px = sampleColumn(x, columnStep);
        int32_t cell = 0;
        float fraction = 0.0f;
        if (!latticeCoordinate(px, cell, fraction)) {
            if (inStretch) {
                appendStretch(columns, stretchBegin, x, lanes);
            }
            inStretch = false;
            continue;
        }
        columns.cell[x] = cell;
        columns.fraction[x] = fraction;
        columns.fractionMinusOne[x] = fraction - 1.0f;
        columns.ease[x] = easeCurve(fraction);
        columns.hash0[x] = perm[cell];
        columns.hash1[x] = perm[(cell + 1) & (latticeSize - 1)];
        columns.pairOffset0[x] = ptrdiff_t{columns.hash0[x]} * 4;
        columns.pairOffset1[x] = ptrdiff_t{columns.hash1[x]} * 4;
        if (fraction != 0.0f) {
            columns.fractionalEnd = x + 1;
        }
        if (!inStretch) {
            stretchBegin = x;
            inStretch = true;
        }
    }
    if (inStretch) {
        appendStretch(columns, stretchBegin, columnEnd, lanes);
    }
}

namespace {

// The rows inside the domain at this octave as own.points and own.groups: grouped by lattice
// row (a counting sort), and within a group one point for each y fraction, those with a
// fraction in increasing order and then the one without.
void prepareRows(OctaveRows& own, int32_t freq, double inversePeriod) {
    // A row's fraction as its bits less one, unsigned: fractions lie in [0, 1), where the bits
    // of floats grow as they do, and 0 comes last.
    uint32_t keys[imageHeight];
    uint32_t rows[imageHeight];
    int32_t cells[imageHeight];
    uint32_t perCell[latticeSize] = {};
    uint32_t count = 0;
    for (uint32_t y = 0; y < imageHeight; ++y) {
        const float py = sampleRow(y, freq, inversePeriod);
        int32_t by0 = 0;
        float fraction = 0.0f;
        if (!latticeCoordinate(py, by0, fraction)) {
            continue;
        }
        uint32_t bits = 0;
        memcpy(&bits, &fraction, sizeof bits);
        keys[count] = bits - 1;
        rows[count] = y;
        cells[count] = by0;
        ++perCell[by0];
        ++count;
    }
    uint32_t start[latticeSize];
    uint32_t next = 0;
    for (int32_t cell = 0; cell < latticeSize; ++cell) {
        start[cell] = next;
        next += perCell[cell];
    }
    uint32_t sortedKeys[imageHeight];
    uint32_t sortedRows[imageHeight];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t to = start[cells[i]]++;
        sortedKeys[to] = keys[i];
        sortedRows[to] = rows[i];
    }
    own.groupCount = 0;
    uint32_t pointCount = 0;
    uint32_t moreCount = 0;
    uint32_t groupBegin = 0;
    for (int32_t cell = 0; cell < latticeSize; ++cell) {
        const uint32_t groupEnd = groupBegin + perCell[cell];
        if (groupBegin == groupEnd) {
            continue;
        }
        // By key within the group: few rows, or rows already in order at low frequencies.
        for (uint32_t i = groupBegin + 1; i < groupEnd; ++i) {
            const uint32_t key = sortedKeys[i];
            const uint32_t row = sortedRows[i];
            uint32_t j = i;
            for (; j > groupBegin && sortedKeys[j - 1] > key; --j) {
                sortedKeys[j] = sortedKeys[j - 1];
                sortedRows[j] = sortedRows[j - 1];
            }
            sortedKeys[j] = key;
            sortedRows[j] = row;
        }
        // With no y fraction, only columns with an x fraction can add anything (groupColumnEnd).
        // Columns past that which share a block with such a column are computed all the same:
        // they add 0.
        RowGroup group{pointCount, pointCount, pointCount, cell};
        for (uint32_t i = groupBegin; i < groupEnd; ++i) {
            const uint32_t offset = sortedRows[i] * imageWidth;
            if (i > groupBegin && sortedKeys[i] == sortedKeys[i - 1]) {
                own.moreRows[moreCount++] = offset;
                continue;
            }
            const uint32_t bits = sortedKeys[i] + 1;
            float fraction = 0.0f;
            memcpy(&fraction, &bits, sizeof fraction);
            own.points[pointCount++] =
                RowPoint{fraction, fraction - 1.0f, easeCurve(fraction), offset, moreCount};
            if (fraction != 0.0f) {
                group.fractionalEnd = pointCount;
            }
        }
        group.end = pointCount;
        own.groups[own.groupCount++] = group;
        groupBegin = groupEnd;
    }
    own.points[pointCount].moreBegin = moreCount;
}

}  // namespace

void prepareOctaveRows(int32_t octaveLimit, double inversePeriod) {
    uint64_t bits = 0;
    memcpy(&bits, &inversePeriod, sizeof bits);
    uint32_t octave = 0;
    for (int32_t freq = 1; freq <= octaveLimit; freq *= 2, ++octave) {
        OctaveRows& rows = scratch.rows[octave];
        if (!rows.made || rows.inversePeriodBits != bits) {
            prepareRows(rows, freq, inversePeriod);
            rows.inversePeriodBits = bits;
            rows.made = true;
        }
    }
}

}  // namespace noisesynthesis
