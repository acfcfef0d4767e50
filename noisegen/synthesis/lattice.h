// Each octave's columns and rows, prepared before its sums (lattice.cpp).
#pragma once

#include <cstdint>

#include "synthesis/scratch.h"

namespace noisesynthesis {

// The gradient pairs of the current noise tables into scratch.pairs.
void buildGradientPairs();

// The columns [columnBegin, columnEnd) of the octave whose columns are columnStep apart, cut
// into blocks of `lanes`.
void prepareColumns(OctaveColumns& columns, double columnStep, uint32_t lanes, uint32_t columnBegin,
                    uint32_t columnEnd);

// The rows of every octave up to octaveLimit into scratch.rows, for the period whose
// reciprocal is inversePeriod, where those kept from an earlier picture are for another period.
void prepareOctaveRows(int32_t octaveLimit, double inversePeriod);

}  // namespace noisesynthesis
