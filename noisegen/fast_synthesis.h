// The noise image, computed octave by octave over whole columns instead of pixel by pixel.
//
// The bytes are those of generateNoiseImageReference for every setting: each sample point,
// lattice cell, fraction, ease weight and corner contribution is formed by the same float and
// double operations in the same order; only work that cannot change a byte is shared or left
// out (see fast_synthesis.cpp).
#pragma once

#include "generator.h"

// Fills image, which must be imageWidth x imageHeight with a buffer, from settings. Like the
// per-pixel loop it builds the noise tables first when noise2D has not built them yet, and
// only then: with an octave limit below 1 no octave is sampled and the tables stay as they
// are. Single-threaded; uses fixed program-wide scratch space and allocates nothing.
void synthesizeNoiseImage(const NoiseSettings& settings, Image& image);
