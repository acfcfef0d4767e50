// noisegen's program state: the one settings record and the one image, the image made from
// the settings, and the key commands. Nothing here needs a window.
#pragma once

#include "image.h"
#include "noise_settings.h"

// Start values until a key changes them.
extern NoiseSettings noiseSettings;
// imageWidth x imageHeight, constructed before main and never released.
extern Image noiseImage;

// Recomputes every pixel of noiseImage from noiseSettings, with synthesizeNoiseImage
// (synthesis.h).
void generateNoiseImage();

// The command of one key on a settings record; keys without a command change nothing. s
// saves and is left to handleNoiseKey, since it changes no setting.
//   1 turbulence on/off   2 marble on/off
//   r g b  raise the tint by 0.1 while it is below 1    R G B  lower it while above 0
//   o  double the octave limit (not past maxOctaveLimit)    O  halve it while above 1
//   P  double the period    p  halve the period
void applyNoiseKey(NoiseSettings& settings, unsigned char key);

// One key press on the program state, all that noisegen's keyboard callback of the same name
// does but the redisplay: s saves noiseImage as noiseFileName (a failed save prints its line
// and changes nothing), any other key goes to applyNoiseKey on noiseSettings; then, whatever
// the key, the image is generated anew.
void handleNoiseKey(unsigned char key);

// 1 when image has the size of the noise image and a buffer; otherwise prints one line and
// returns 0. noisegen checks its image with this before it opens the window.
int checkNoiseImage(const Image& image);
