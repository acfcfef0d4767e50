// noisegen's image synthesis as one kernel on Google Highway: foreach_target.h compiles the
// per-target parts (the -inl.h files below, and the part of this file between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE) once for every vector target Highway has for
// this architecture (SSSE3, SSE4, AVX2, AVX-512 on x86; NEON, SVE, SVE2 on Arm; a portable one
// everywhere), and synthesizeNoiseImage calls the best one this processor runs.
//
// The kernel makes the plain loop's bytes by sharing, and leaving out, only work that cannot
// change one. Its files, each of which opens with why its part changes no byte, and each of
// which includes only files below it here:
//
//   fast_synthesis.cpp     this entry: a picture's steps, the dispatch and the public functions
//   settling-inl.h         the settling test on vectors of sums
//   byte_store-inl.h       a row's bytes from its values or straight from its sums
//   marble_sine-inl.h      marble mode's values by a vector sine
//   octave_sums-inl.h      one octave's values added to the sums, a block of columns at a time
//   lanes-inl.h            the vector types and lane test of every per-target part
//   band_pool.cpp          the threads that share a picture's bands of columns
//   settling.cpp           the bounds of the settling test, and the open pixels' last octaves
//   lattice.cpp            each octave's columns and rows, and the table of gradient pairs
//   scratch.h              the shared types and the picture's scratch space
//
// beside runtime/cores.cpp, which counts the cores the pool may use. The -inl.h parts are
// per-target and included here alone; the .cpp files are scalar code, compiled once.
//
// A picture passes through them in this order (synthesize, below):
//
// 1. The gradient pairs of the noise tables (lattice.cpp), the pixel rule of the settings
//    (scratch.h), the settling tests of the picture (settling.cpp), and the sorted rows of each
//    octave, kept from the last picture of the same period (lattice.cpp).
// 2. The bands of columns, one to each thread of the pool (band_pool.cpp), each in
//    synthesizeBand: its sums zeroed, then octave by octave its columns (lattice.cpp) and their
//    values added to the sums (octave_sums-inl.h).
// 3. After the octave that settling.cpp chose, the pixels whose bytes are still open
//    (settling-inl.h) take the octaves left alone, one by one (settling.cpp).
// 4. The band's bytes, row by row: marble values first in marble mode (marble_sine-inl.h), then
//    the bytes (byte_store-inl.h).

#ifndef NOISEGEN_FAST_SYNTHESIS_SHARED
#define NOISEGEN_FAST_SYNTHESIS_SHARED

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "noise.h"
#include "synthesis.h"
#include "synthesis/band_pool.h"
#include "synthesis/lattice.h"
#include "synthesis/scratch.h"
#include "synthesis/settling.h"

namespace noisesynthesis {

Scratch scratch;

// One image to make: what every band reads.
struct SynthesisJob {
    const NoiseSettings* settings;
    Image* image;
    int32_t octaveLimit;
    double inversePeriod;
    PixelRule rule;
    ByteSettling settling;
};

SynthesisJob synthesisJob;

}  // namespace noisesynthesis

#endif  // NOISEGEN_FAST_SYNTHESIS_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "synthesis/fast_synthesis.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target.h, once per target.
#include <hwy/highway.h>

#include "synthesis/byte_store-inl.h"
#include "synthesis/marble_sine-inl.h"
#include "synthesis/octave_sums-inl.h"
#include "synthesis/settling-inl.h"

HWY_BEFORE_NAMESPACE();
namespace noisesynthesis {
namespace HWY_NAMESPACE {

// Columns [columnBegin, columnEnd) of every row: the row's values from its sums, then its
// bytes. Outside marble mode each block's values go to its bytes at once.
void storePixels(const NoiseSettings& settings, const PixelRule& rule, float* values,
                 uint32_t columnBegin, uint32_t columnEnd, Image& image) {
#if NOISEGEN_DOUBLE_VECTORS
    if (rule.marbleMode) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            storeMarbleValues(rule, scratch.sums + y * imageWidth, columnBegin, columnEnd, values);
            storeRow(settings, values, y, columnBegin, columnEnd, image);
        }
        return;
    }
#endif
    if (rule.marbleMode) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            const float* sums = scratch.sums + y * imageWidth;
            for (uint32_t x = columnBegin; x < columnEnd; ++x) {
                values[x] = rule.value(x, sums[x]);
            }
            storeRow(settings, values, y, columnBegin, columnEnd, image);
        }
        return;
    }
    if (rule.turbulenceMode) {
        storeSummedRows<true>(settings, rule, columnBegin, columnEnd, image);
    } else {
        storeSummedRows<false>(settings, rule, columnBegin, columnEnd, image);
    }
}

// One band of the image: the sums of its columns in every row octave by octave, then their
// pixels. Bands begin and end on multiples of 16 columns, so that no two share a cache line
// of the sums.
void synthesizeBand(const void* jobAddress, uint32_t band, uint32_t bandCount) {
    const SynthesisJob& job = *static_cast<const SynthesisJob*>(jobAddress);
    const uint32_t columnBegin = imageWidth / 16 * band / bandCount * 16;
    const uint32_t columnEnd = imageWidth / 16 * (band + 1) / bandCount * 16;
    BandScratch& own = scratch.bands[band];
    for (uint32_t y = 0; y < imageHeight; ++y) {
        float* row = scratch.sums + y * imageWidth;
        std::fill(row + columnBegin, row + columnEnd, 0.0f);
    }
    uint32_t octave = 0;
    for (int32_t freq = 1; freq <= job.octaveLimit; freq *= 2, ++octave) {
        const OctaveRows& rows = scratch.rows[octave];
        if (job.settings->turbulenceMode) {
            addOctaveToColumns<true>(freq, job.inversePeriod, rows, own, columnBegin, columnEnd);
        } else {
            addOctaveToColumns<false>(freq, job.inversePeriod, rows, own, columnBegin, columnEnd);
        }
        if (static_cast<int32_t>(octave) == job.settling.checkOctave) {
            // From here on the unsettled pixels alone, where they are few.
            uint16_t* const pixels = scratch.unsettled + columnBegin * imageHeight;
            const uint32_t count =
                listUnsettledPixels(job.settling, octave, columnBegin, columnEnd, pixels);
            if (count <= (columnEnd - columnBegin) * imageHeight / 8) {
                addOctavesToPixels(job.settling, job.settings->turbulenceMode, job.octaveLimit,
                                   job.inversePeriod, pixels, count, octave + 1);
                break;
            }
        }
    }
    storePixels(*job.settings, job.rule, own.values, columnBegin, columnEnd, *job.image);
}

void synthesize(const NoiseSettings& settings, Image& image) {
    SynthesisJob& job = synthesisJob;
    job.settings = &settings;
    job.image = &image;
    job.octaveLimit = octaveLimitInUse(settings.octaveLimit);
    job.inversePeriod = 1.0 / static_cast<double>(settings.period);
    if (job.octaveLimit >= 1) {
        // The first sample of the per-pixel loop would build the tables here, wherever its
        // point lies.
        buildNoiseTablesIfNeeded();
        buildGradientPairs();
    }
    float amplitudeSum = 0.0f;
    uint32_t octaveCount = 0;
    for (int32_t freq = 1; freq <= job.octaveLimit; freq *= 2) {
        amplitudeSum = amplitudeSum * 0.5f + 1.0f;
        ++octaveCount;
    }
    PixelRule& rule = job.rule;
    rule.marbleMode = settings.marbleMode;
    rule.turbulenceMode = settings.turbulenceMode;
    rule.amplitudeSum = amplitudeSum;
    if (settings.marbleMode) {
        for (uint32_t x = 0; x < imageWidth; ++x) {
            rule.angle[x] = x / static_cast<double>(settings.period);
            rule.cosineNegative[x] = std::cos(rule.angle[x]) < 0.0;
            rule.phaseSign[x] = rule.cosineNegative[x] ? 1.0 : -1.0;
        }
    }
    job.settling = prepareByteSettling(settings, rule, octaveCount);
    prepareOctaveRows(job.octaveLimit, job.inversePeriod);
    runOnBands(synthesizeBand, &job);
}

int64_t target() {
    return HWY_TARGET;
}

void storeImageRow(const NoiseSettings& settings, const float* values, uint32_t y, Image& image) {
    storeRow(settings, values, y, 0, image.width, image);
}

}  // namespace HWY_NAMESPACE
}  // namespace noisesynthesis
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

// Dispatched from inside the namespace: with a single target, HWY_DYNAMIC_DISPATCH names that
// target's function relative to it.
namespace noisesynthesis {

HWY_EXPORT(synthesize);
HWY_EXPORT(target);
HWY_EXPORT(storeImageRow);

void synthesizeWithBestTarget(const NoiseSettings& settings, Image& image) {
    HWY_DYNAMIC_DISPATCH(synthesize)(settings, image);
}

void storeRowWithBestTarget(const NoiseSettings& settings, const float* values, uint32_t y,
                            Image& image) {
    HWY_DYNAMIC_DISPATCH(storeImageRow)(settings, values, y, image);
}

int64_t bestTarget() {
    return HWY_DYNAMIC_DISPATCH(target)();
}

}  // namespace noisesynthesis

void synthesizeNoiseImage(const NoiseSettings& settings, Image& image) {
    noisesynthesis::synthesizeWithBestTarget(settings, image);
}

void storeSynthesisRow(const NoiseSettings& settings, const float* values, uint32_t y,
                       Image& image) {
    noisesynthesis::storeRowWithBestTarget(settings, values, y, image);
}

int64_t synthesisTargets() {
    return HWY_TARGETS;
}

int64_t synthesisTarget() {
    return noisesynthesis::bestTarget();
}

const char* synthesisTargetName() {
    return hwy::TargetName(synthesisTarget());
}

#endif  // HWY_ONCE
