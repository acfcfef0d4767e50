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
#include <string>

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
// the build compiled (fast_synthesis.cpp, on Google Highway). The image's columns are shared
// out in bands among a few threads, one per core the process may use (allowedCores) up to
// maxSynthesisBands, started with the first image and kept; on one core the calling thread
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

// The cores this process may run on: the CPUs of its affinity mask (sched_getaffinity), no
// more than the CPU quota of its cgroup grants where one is set. 1 where there is no such
// mask and no threads (a browser build without them).
uint32_t allowedCores();

// The two sides of allowedCores, for tests with fixtures of their own.
//
// The cores a CPU quota grants: cpuMax is the text of a cgroup v2 cpu.max file, "QUOTA PERIOD"
// in microseconds (cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us, joined by a space, read
// the same way). The quotient rounded up, at least 1: "150000 100000" grants 2 cores. 0 when
// the text sets no quota ("max 100000", v1's "-1 100000") or is not of that form.
uint32_t cpuMaxCores(const char* cpuMax);
// The tightest quota on the way from a process's cgroups to their roots, 0 for none.
// selfCgroup is the text of /proc/self/cgroup ("0::/path" for v2, "N:cpu,cpuacct:/path" for
// v1), mountRoot where the hierarchies are mounted (/sys/fs/cgroup): the v2 one there, a v1
// controller list under it by its name.
uint32_t cgroupQuotaCores(const std::string& selfCgroup, const std::string& mountRoot);
// The affinity count within what the quota grants (0: no quota), at least 1.
uint32_t coresWithinQuota(uint32_t affinityCores, uint32_t quotaCores);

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
