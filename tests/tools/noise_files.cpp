// Writes noisegen's picture for each key sequence of a fixed table as BMP files, once from
// the fast synthesis and once from the plain per-pixel loop, and reads every file back with
// loadBMP. Given the folder of another build's files, it also reads those and checks that
// they hold its own pictures, so a reader that agrees only with its own writer is caught.
//
// Usage: noise_files [--target NAME] OUT_DIR [OTHER_DIR]
//        noise_files --targets    (the Highway targets the build compiled, best first)
// --target runs the fast synthesis on the compiled target NAME alone, for a processor that
// has it where Highway's library does not report it (Debian 12's, for 32-bit NEON).
// Files: OUT_DIR/<name>.fast.bmp and OUT_DIR/<name>.plain.bmp. Prints the Highway target the
// fast synthesis runs on; exit status 0 when every check passed, otherwise one line per
// failed check and status 1.
#include <hwy/targets.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "generator.h"
#include "noise_replay.h"
#include "synthesis.h"

namespace {

struct KeyedSetting {
    const char* name;
    std::string keys;
};

std::string repeated(size_t count, char key) {
    return std::string(count, key);
}

// Each sequence starts from noisegen's start-up, as the program's keys would.
const KeyedSetting settings[] = {
    {"start", ""},
    {"turbulence", "1"},
    {"marble", "2"},
    {"turbulence-marble", "12"},
    // The 26th press would reach 2^30; the limit stays at 2^29, 30 octaves.
    {"27-o", repeated(27, 'o')},
    {"turbulence-marble-30-octaves", "12" + repeated(25, 'o')},
    {"turbulence-30-octaves", "1" + repeated(25, 'o')},
    {"one-octave", "OOOOO"},
    {"pp", "pp"},
    {"PPP", "PPP"},
    {"marble-pp", "2pp"},
    // Tints down to the floor of 1 - 10 * 0.1 in float, and partway back.
    {"tints", "RRR" + repeated(11, 'G') + repeated(10, 'B') + "bbbbb"},
    {"marble-tints", "2rRRgGGGGbB"},
    // The largest samples leave the noise's domain at the 26th halving.
    {"26-p", repeated(26, 'p')},
    {"period-0", repeated(157, 'p')},
    {"marble-period-0", "2" + repeated(157, 'p')},
    {"period-infinite", repeated(122, 'P')},
    {"turbulence-period-infinite", "1" + repeated(122, 'P')},
};

using Bytes = std::vector<unsigned char>;

int failures = 0;

void fail(const std::string& file, const char* what) {
    printf("%s: %s\n", file.c_str(), what);
    ++failures;
}

// The file must load as the 256 x 256 picture in pixels.
void expectFileHolds(const std::string& file, const Bytes& pixels) {
    Image loaded;
    if (loaded.loadBMP(file.c_str()) != 1) {
        fail(file, "loadBMP failed");
        return;
    }
    if (loaded.width != imageWidth || loaded.height != imageHeight) {
        fail(file, "loads with another size");
        return;
    }
    if (std::memcmp(loaded.pixels, pixels.data(), pixels.size()) != 0) {
        fail(file, "loads with other pixels");
    }
}

void writeAndCheck(const char* outDir, const char* otherDir, const std::string& name,
                   const Bytes& pixels) {
    const std::string file = std::string(outDir) + "/" + name;
    if (noiseImage.saveBMP(file.c_str()) != 1) {
        fail(file, "saveBMP failed");
        return;
    }
    expectFileHolds(file, pixels);
    if (otherDir != nullptr) {
        expectFileHolds(std::string(otherDir) + "/" + name, pixels);
    }
}

Bytes noiseImageBytes() {
    return Bytes(noiseImage.pixels, noiseImage.pixels + size_t{imageWidth} * imageHeight * 3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--targets") == 0) {
        // Highway's target bits grow as the targets get worse, so the lowest bit is the best.
        for (int64_t targets = synthesisTargets(); targets != 0; targets &= targets - 1) {
            printf("%s%s", hwy::TargetName(targets & -targets),
                   (targets & (targets - 1)) ? " " : "\n");
        }
        return 0;
    }
    int64_t onlyTarget = 0;
    if (argc >= 3 && std::strcmp(argv[1], "--target") == 0) {
        for (int64_t targets = synthesisTargets(); targets != 0; targets &= targets - 1) {
            if (std::strcmp(hwy::TargetName(targets & -targets), argv[2]) == 0) {
                onlyTarget = targets & -targets;
            }
        }
        if (onlyTarget == 0) {
            printf("noise_files: the build has no target %s\n", argv[2]);
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc != 2 && argc != 3) {
        printf(
            "usage: noise_files [--target NAME] OUT_DIR [OTHER_DIR]\n"
            "       noise_files --targets\n");
        return 2;
    }
    if (onlyTarget != 0) {
        hwy::SetSupportedTargetsForTest(onlyTarget);
    }
    // The run's log names the Highway target, so that each architecture's stage says what it
    // covered.
    printf("synthesis target: %s\n", synthesisTargetName());
    const char* outDir = argv[1];
    const char* otherDir = argc == 3 ? argv[2] : nullptr;

    for (const KeyedSetting& setting : settings) {
        testsupport::NoiseReplay replay;
        replay.keysThenImage(setting.keys);
        const std::string name = setting.name;
        writeAndCheck(outDir, otherDir, name + ".fast.bmp", replay.image());

        // The plain loop, on the same settings and the tables the replay left.
        synthesizeNoiseImageReference(noiseSettings, noiseImage);
        writeAndCheck(outDir, otherDir, name + ".plain.bmp", noiseImageBytes());
    }
    return failures == 0 ? 0 : 1;
}
