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

#include <cstdint>

#include "image.h"
#include "noise_settings.h"

// Columns in the outer loop, rows in the inner one, octaves of noise2D per pixel.
void synthesizeNoiseImageReference(const NoiseSettings& settings, Image& image);

// Octave by octave over whole columns, with the widest vector target of this processor that
// the build compiled (fast_synthesis.cpp, on Google Highway). The image's rows are shared out
// in bands among a few threads, one per core up to eight, started with the first image and
// kept; the call returns when every band is done. Uses fixed program-wide scratch space and
// allocates nothing after the first call. Not for two threads at once.
void synthesizeNoiseImage(const NoiseSettings& settings, Image& image);

// The Highway targets compiled into this build, as a mask of HWY_* bits.
int64_t synthesisTargets();
// The target synthesizeNoiseImage runs on now, and its name as Highway gives it ("AVX2",
// "NEON", "EMU128", ...). Highway can restrict the targets at run time
// (hwy::SetSupportedTargetsForTest), and the next synthesis then takes the best one left.
int64_t synthesisTarget();
const char* synthesisTargetName();
