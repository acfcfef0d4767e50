// The noise image of noisegen: its settings, the one program-wide image, the synthesis from
// octaves of noise2D and the key commands. Nothing here needs a window.
#pragma once

#include <cstdint>

#include "image.h"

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

// Start values until a key changes them.
extern NoiseSettings noiseSettings;
// imageWidth x imageHeight, constructed before main and never released.
extern Image noiseImage;

// Recomputes every pixel of noiseImage from noiseSettings, with synthesizeNoiseImage
// (synthesis.h).
void generateNoiseImage();

// The command of one key on the settings; keys without a command change nothing. s saves
// and is left to applyNoiseKey, since it changes no setting.
//   1 turbulence on/off   2 marble on/off
//   r g b  raise the tint by 0.1 while it is below 1    R G B  lower it while above 0
//   o  double the octave limit (not past maxOctaveLimit)    O  halve it while above 1
//   P  double the period    p  halve the period
void changeNoiseSettings(NoiseSettings& settings, unsigned char key);

// One key press: s saves noiseImage as noiseFileName (a failed save prints its line and
// changes nothing), any other key changes noiseSettings; then, whatever the key, the image
// is generated anew.
void applyNoiseKey(unsigned char key);

// 1 when image has the size of the noise image and a buffer; otherwise prints one line and
// returns 0. noisegen checks its image with this before it opens the window.
int checkNoiseImage(const Image& image);
