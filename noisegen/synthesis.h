// The noise image from a settings record, two ways with the same bytes for every setting:
// the plain loop, pixel by pixel through noise2D, kept as the reference; and the fast
// synthesis that noisegen runs. The fast one forms each sample point, lattice cell, fraction,
// ease weight and corner contribution by the same float and double operations in the same
// order, and only shares or leaves out work that cannot change a byte (fast_synthesis.cpp
// says why).
//
// Both fill image, which must be imageWidth x imageHeight with a buffer, from settings.
// Octave limits above maxOctaveLimit act as it. Both build the noise tables first when
// noise2D has not built them yet, and only then: with an octave limit below 1 no octave is
// sampled and the tables stay as they are.
#pragma once

#include "image.h"
#include "noise_settings.h"

// Columns in the outer loop, rows in the inner one, octaves of noise2D per pixel.
void synthesizeNoiseImageReference(const NoiseSettings& settings, Image& image);

// The loops the fast synthesis can run on: its portable ones, rows four at a time with SSE2,
// or eight at a time with AVX2, in order of width.
enum class SynthesisLoops { portable, sse2, avx2 };

// Whether this build and this processor can run them: the portable loops always, SSE2 in
// builds for x86 with SSE2, AVX2 in those on a processor that has it.
bool synthesisLoopsAvailable(SynthesisLoops loops);

// Octave by octave over whole columns, with the widest loops available. Single-threaded; uses
// fixed program-wide scratch space and allocates nothing.
void synthesizeNoiseImage(const NoiseSettings& settings, Image& image);

// The same with the given loops, or with the widest available ones where those are not.
void synthesizeNoiseImageWith(SynthesisLoops loops, const NoiseSettings& settings, Image& image);
