// Writes the image that noisegen shows and saves at start-up to the path given, by the
// program's own steps: the set-up's table build, one generation, saveBMP.
#include <cstdio>

#include "generator.h"
#include "noise.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: write_default_bmp PATH\n");
        return 2;
    }
    buildNoiseTables();
    generateNoiseImage();
    return noiseImage.saveBMP(argv[1]) == 1 ? 0 : 1;
}
