// The noise image from a settings record, two ways with the same bytes for every setting:
// the plain loop, pixel by pixel through noise2D, kept as the reference; and the fast
// synthesis that noisegen runs. The fast one forms each sample point, lattice cell, fraction,
// ease weight and corner contribution by the same float and double operations in the same
// order, and only shares or leaves out work that cannot change a byte (synthesis/ says why:
// each file of the kernel for its own part).
//
// Both fill image, which must be imageWidth x imageHeight with a buffer, from settings.
// Octave limits above maxOctaveLimit act as it. Both build the noise tables first when
// noise2D has not built them yet, and only then: with an octave limit below 1 no octave is
// sampled and the tables stay as they are.
#pragma once

#include <cstdint>

#include "image.h"
#include "noise_settings.h"

// The sample point of column x and of row y in the octave of frequency freq, each formed in
// double from the unrounded reciprocal of the period and rounded once to float. The two axes
// group their products differently, and every synthesis keeps both groupings, since the last
// bit of a sample point can move the noise. columnStep is freq * inversePeriod.
inline float sampleColumn(uint32_t x, double columnStep) {
    return static_cast<float>(x * columnStep);
}

inline float sampleRow(uint32_t y, int32_t freq, double inversePeriod) {
    return static_cast<float>((static_cast<double>(y) * freq) * inversePeriod);
}

// Columns in the outer loop, rows in the inner one, octaves of noise2D per pixel.
void synthesizeNoiseImageReference(const NoiseSettings& settings, Image& image);

// Octave by octave over whole columns, with the widest vector target of this processor that
// the build compiled (synthesis/fast_synthesis.cpp, on Google Highway). The image's columns
// are shared out in bands among a few threads, one per core the process may use
// (allowedCores, runtime/cores.h) up to maxSynthesisBands, started with the first image and
// kept; on one core the calling thread
// makes the whole image and no thread is started. The call returns when every band is done.
// Uses fixed program-wide scratch space and allocates nothing after the first call. Not for
// two threads at once.
void synthesizeNoiseImage(const NoiseSettings& settings, Image& image);

constexpr uint32_t maxSynthesisBands = 8;

// The bands the synthesis cuts every image into: the calling thread takes one and a thread of
// the pool each of the others. 0 until the first image has started the pool; fixed after.
uint32_t synthesisBandCount();

// The bands for a number of allowed cores: one each, at least 1, at most maxSynthesisBands.
uint32_t synthesisBandsFor(uint32_t cores);

// Row y of image from one value per column, as the fast synthesis stores its pixels: each
// channel the value times its tint, then setPixel's rule, on the target synthesizeNoiseImage
// takes. For tests of that step alone, with values no octave sum need give.
void storeSynthesisRow(const NoiseSettings& settings, const float* values, uint32_t y,
                       Image& image);

// The Highway targets compiled into this build, as a mask of HWY_* bits.
int64_t synthesisTargets();
// The target synthesizeNoiseImage runs on now, and its name as Highway gives it ("AVX2",
// "NEON", "EMU128", ...). Highway can restrict the targets at run time
// (hwy::SetSupportedTargetsForTest), and the next synthesis then takes the best one left.
int64_t synthesisTarget();
const char* synthesisTargetName();
