// noisegen's program-wide state put back to where a run of the program starts, so that every
// test begins from the tables, flag and generator state that the program begins with.
#pragma once

#include "generator.h"
#include "noise.h"

namespace testsupport {

// Tables all zero, needsInit set, the random generator at state 1: the noise before main.
inline void resetNoiseState() {
    noiseTables = NoiseTables{};
    needsInit = 1;
    randomState = 1;
}

// noisegen once its set-up has run: start settings, the direct table build, and the first
// image, whose first sample builds the tables a second time.
inline void runNoisegenSetUp() {
    resetNoiseState();
    noiseSettings = NoiseSettings{};
    buildNoiseTables();
    generateNoiseImage();
}

}  // namespace testsupport
