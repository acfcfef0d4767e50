// noisegen's settings record and the fixed sizes and names around it, shared by the program
// state (generator.h) and the image synthesis (synthesis.h).
#pragma once

#include <cstdint>

constexpr uint32_t imageWidth = 256;
constexpr uint32_t imageHeight = 256;

// The octave limit never doubles past 2^29 (30 octaves): one more doubling would let the
// frequency in the octave loop pass the largest signed 32-bit value.
constexpr int32_t maxOctaveLimit = int32_t{1} << 29;

// The limit the octave loop runs to: a settings record may hold more than the keys allow,
// and every synthesis treats such a limit as maxOctaveLimit.
inline int32_t octaveLimitInUse(int32_t octaveLimit) {
    return octaveLimit < maxOctaveLimit ? octaveLimit : maxOctaveLimit;
}

// Where the key s saves, relative to the working directory.
constexpr const char* noiseFileName = "Noise.bmp";

struct NoiseSettings {
    // Lattice spacing of the first octave, in pixels.
    float period = 100.0f;
    // Highest octave frequency: octaves 1, 2, 4, ... up to and including this value, so the
    // start value 16 gives five octaves.
    int32_t octaveLimit = 16;
    float tintR = 1.0f;
    float tintG = 1.0f;
    float tintB = 1.0f;
    // Octave values are summed as absolute values, and the result is not mapped to 0..1.
    bool turbulenceMode = false;
    // Vertical sine bands whose phase the octave sum disturbs.
    bool marbleMode = false;
};
