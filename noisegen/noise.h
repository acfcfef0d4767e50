// Two-dimensional lattice gradient noise with its own deterministic random tables.
//
// The lattice repeats every 256 units along each axis. Every lattice point carries a unit
// gradient chosen through a shuffled permutation; a point's value blends the four corner
// contributions of its cell with the cubic ease curve 3r^2 - 2r^3. The random source is a
// fixed linear congruential generator that starts at state 1 and is never reseeded, so every
// run builds the same tables.
#pragma once

#include <cstdint>

// Cell indices are taken modulo the lattice size.
constexpr int32_t latticeSize = 256;
// 256 entries plus 258 repeats, so that perm[i] == perm[i % 256] for every index a lookup
// can form (up to 510) and the gradient index never needs a second mask.
constexpr int32_t noiseTableLength = 514;
// Added to each coordinate before its integer part is taken, so that truncation toward zero
// rounds down for every coordinate above -4096.
constexpr double coordinateOffset = 4096.0;

struct Gradient2 {
    float x;
    float y;
};

struct NoiseTables {
    int32_t perm[noiseTableLength];
    Gradient2 grad2[noiseTableLength];
};

// All zero until the first build.
extern NoiseTables noiseTables;
// Set at program start; the first noise2D call clears it and builds the tables, even when
// buildNoiseTables was already called directly.
extern int32_t needsInit;
// State of nextRandom, 1 at program start. Every draw of the run advances it.
extern uint32_t randomState;

// state = state * 214013 + 2531011 (mod 2^32); returns bits 16..30 of the new state, 0..32767.
// From state 1 the sequence begins 41, 18467, 6334, 26500, 19169.
int nextRandom();

// Refills both tables from exactly 1791 further results of nextRandom (six per lattice
// index, then 255 for the shuffle). Leaves needsInit alone.
void buildNoiseTables();

// The first step of every noise2D call: while needsInit is set, clear it and build the tables.
// Code that reads the tables in noise2D's place runs this where noise2D would first have been
// called, so that it builds the same tables at the same moment.
inline void buildNoiseTablesIfNeeded() {
    if (needsInit) {
        needsInit = 0;
        buildNoiseTables();
    }
}

// The blend weight of a fraction r, 3r^2 - 2r^3, grouped as noise2D forms it; any other
// grouping can move the last bit.
inline float easeCurve(float r) {
    return r * r * (3.0f - 2.0f * r);
}

// 2^31 - 4096: the first coordinate whose offset sum no longer fits a signed 32-bit integer.
// Exact in single precision (a multiple of 128, the float spacing there).
constexpr float domainEnd = 2147479552.0f;

// Splits one coordinate into its masked lattice cell and the fraction within that cell.
// The offset is added in double precision, so the fraction is the exact fractional part of
// the coordinate rather than a multiple of the 1/2048 steps a float has at 4096. Returns
// false, leaving cell and fraction untouched, outside the domain: at or below -4096, at or
// above 2^31 - 4096 (the offset sum would not fit a signed 32-bit integer), or not finite.
// Inline, since the synthesis kernel calls it for every column and row of every octave.
inline bool latticeCoordinate(float value, int32_t& cell, float& fraction) {
    // Written so that NaN fails as well.
    if (!(value > -static_cast<float>(coordinateOffset) && value < domainEnd)) {
        return false;
    }
    const double t = static_cast<double>(value) + coordinateOffset;
    const int32_t n = static_cast<int32_t>(t);
    cell = n & (latticeSize - 1);
    fraction = static_cast<float>(t - n);
    return true;
}

// The noise at (x, y), in -1..1 and 0 at every integer point. Builds the tables on its
// first call. Points outside the domain of latticeCoordinate along either axis give 0.
// Apart from the offset sum, every step is single precision; the result is widened.
double noise2D(float x, float y);
