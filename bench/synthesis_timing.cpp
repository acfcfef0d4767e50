// noisegen's synthesis timed in the browser and natively, by one source: generateNoiseImage,
// the call noisegen makes on every key, for a fixed table of settings reached by keys from
// the start settings, and the plain per-pixel loop once for comparison. bench/web/browser_bench.js
// runs both builds in one run, in turns.
//
// Natively it is linked so that the kernel's pool can start no thread (see
// bench/CMakeLists.txt): the kernel then computes every band on the calling thread, as it
// does in the browser, and the run is pinned to one core.
//
//     noisegen_synthesis_timing CASE REPETITIONS   (native: prints one JSON object)
//     Module._timeSynthesis(CASE, REPETITIONS)     (browser: microseconds per picture)
//     Module._synthesisCaseCount(), Module.UTF8ToString(Module._synthesisCaseName(CASE)),
//     Module.UTF8ToString(Module._timedSynthesisTarget())
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "generator.h"
#include "noise.h"
#include "synthesis.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#define EXPORTED extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define EXPORTED extern "C"
#endif

namespace {

struct TimedCase {
    const char* name;
    std::string keys;
    // The plain per-pixel loop that the kernel must match, instead of the kernel.
    bool plainLoop;
};

const TimedCase timedCases[] = {
    {"plain/5 octaves", "", false},
    {"turbulence/5 octaves", "1", false},
    {"marble/5 octaves", "2", false},
    {"plain/30 octaves", std::string(25, 'o'), false},
    {"turbulence/30 octaves", "1" + std::string(25, 'o'), false},
    {"marble/30 octaves", "2" + std::string(25, 'o'), false},
    {"the plain per-pixel loop, 5 octaves", "", true},
};
constexpr int timedCaseCount = sizeof timedCases / sizeof timedCases[0];

// noisegen's start-up once (a direct table build, then the first image builds the tables
// again), then the case's settings from the start settings.
void setUp(const TimedCase& c) {
    static bool started = false;
    if (!started) {
        buildNoiseTables();
        generateNoiseImage();
        started = true;
    }
    noiseSettings = NoiseSettings{};
    for (const char k : c.keys) {
        applyNoiseKey(noiseSettings, static_cast<unsigned char>(k));
    }
}

}  // namespace

EXPORTED int synthesisCaseCount() {
    return timedCaseCount;
}

EXPORTED const char* synthesisCaseName(int index) {
    return index >= 0 && index < timedCaseCount ? timedCases[index].name : "";
}

EXPORTED const char* timedSynthesisTarget() {
    return synthesisTargetName();
}

// Microseconds per picture over repetitions pictures, after one untimed picture; a negative
// result for a case that does not exist.
EXPORTED double timeSynthesis(int index, int repetitions) {
    if (index < 0 || index >= timedCaseCount || repetitions < 1) {
        return -1.0;
    }
    const TimedCase& c = timedCases[index];
    setUp(c);
    const auto picture = [&c] {
        if (c.plainLoop) {
            synthesizeNoiseImageReference(noiseSettings, noiseImage);
        } else {
            generateNoiseImage();
        }
    };
    picture();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repetitions; ++i) {
        picture();
    }
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / repetitions;
}

#ifndef __EMSCRIPTEN__
// The kernel's pool asks for its threads here; refused, it keeps every band on the calling
// thread.
extern "C" int __wrap_pthread_create(void*, const void*, void* (*)(void*), void*) {
    return 11;  // EAGAIN
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: noisegen_synthesis_timing CASE REPETITIONS\n");
        return 2;
    }
    const int index = std::atoi(argv[1]);
    const int repetitions = std::atoi(argv[2]);
    const double micros = timeSynthesis(index, repetitions);
    if (micros < 0) {
        std::printf("usage: noisegen_synthesis_timing CASE REPETITIONS (CASE 0 to %d)\n",
                    timedCaseCount - 1);
        return 2;
    }
    std::printf("{\"case\": \"%s\", \"target\": \"%s\", \"microseconds\": %.2f}\n",
                synthesisCaseName(index), timedSynthesisTarget(), micros);
    return 0;
}
#else
int main() {
    return 0;
}
#endif
