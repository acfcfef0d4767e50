// Makes noisegen's images in a fresh process and says how the synthesis shared them out: the
// bands, the threads the process has then, and whether the bytes are the plain loop's. The
// synthesis starts its pool with the first image, once per process, so a test that wants it
// started under an affinity mask runs this program under that mask.
//
// Prints one line: "bands B threads T allowed A same S" (S 1 when every image matched).
#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "cores.h"
#include "noise.h"
#include "synthesis.h"

namespace {

// The threads of this process, from its task folder.
unsigned threadCount() {
    unsigned count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(tasks);
    }
    return count;
}

}  // namespace

int main() {
    buildNoiseTables();
    // A few settings whose bands differ in work: the start, many octaves, marble.
    NoiseSettings settings[3];
    settings[1].octaveLimit = maxOctaveLimit;
    settings[1].turbulenceMode = true;
    settings[2].marbleMode = true;
    settings[2].period = 77.7f;
    Image fast(imageWidth, imageHeight);
    Image reference(imageWidth, imageHeight);
    bool same = true;
    for (const NoiseSettings& s : settings) {
        synthesizeNoiseImage(s, fast);
        synthesizeNoiseImageReference(s, reference);
        same = same && std::memcmp(fast.pixels, reference.pixels,
                                   size_t{imageWidth} * imageHeight * 3) == 0;
    }
    printf("bands %u threads %u allowed %u same %d\n", synthesisBandCount(), threadCount(),
           allowedCores(), same ? 1 : 0);
    return 0;
}
