// noisegen's image synthesis and the BMP module, timed in one run beside peer libraries that
// make the same kind of picture: stb_perlin, libnoise and glm for the fractal noise image,
// stb_image and stb_image_write for the files. After the usual table the program prints, for each
// of ours, its time as a multiple of the fastest peer doing the same job (medians when the run has
// repetitions).
#include <benchmark/benchmark.h>
#include <libnoise/noise.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stb/stb_perlin.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <glm/gtc/noise.hpp>
#include <glm/vec2.hpp>
#include <map>
#include <string>
#include <vector>

#include "cores.h"
#include "generator.h"
#include "image.h"
#include "noise.h"
#include "synthesis.h"

namespace {

// The peers' picture: the same size as noisegen's, five octaves from frequency 1/100 with
// lacunarity 2 and gain 0.5, the sum divided by the five weights 1 + 1/2 + ... + 1/16 and
// mapped from -1..1 to 0..1 as noisegen's plain mode does.
constexpr int peerOctaves = 5;
constexpr float peerFrequency = 0.01f;
constexpr float peerAmplitudeSum = 1.9375f;

void storePeerValue(Image& image, uint32_t x, uint32_t y, float sum) {
    const float v = (sum / peerAmplitudeSum + 1.0f) * 0.5f;
    image.setPixel(x, y, v, v, v);
}

Image& peerImage() {
    static Image image(imageWidth, imageHeight);
    return image;
}

void stbPerlinImage(benchmark::State& state) {
    Image& image = peerImage();
    for (auto _ : state) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            for (uint32_t x = 0; x < imageWidth; ++x) {
                const float sum = stb_perlin_fbm_noise3(static_cast<float>(x) * peerFrequency,
                                                        static_cast<float>(y) * peerFrequency, 0.0f,
                                                        2.0f, 0.5f, peerOctaves);
                storePeerValue(image, x, y, sum);
            }
        }
        benchmark::DoNotOptimize(image.pixels);
        benchmark::ClobberMemory();
    }
}

void libnoisePerlinImage(benchmark::State& state) {
    noise::module::Perlin perlin;
    perlin.SetFrequency(peerFrequency);
    perlin.SetLacunarity(2.0);
    perlin.SetPersistence(0.5);
    perlin.SetOctaveCount(peerOctaves);
    // The cubic ease curve, as in noisegen.
    perlin.SetNoiseQuality(noise::QUALITY_STD);
    Image& image = peerImage();
    for (auto _ : state) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            for (uint32_t x = 0; x < imageWidth; ++x) {
                const double sum = perlin.GetValue(x, y, 0.0);
                storePeerValue(image, x, y, static_cast<float>(sum));
            }
        }
        benchmark::DoNotOptimize(image.pixels);
        benchmark::ClobberMemory();
    }
}

// stb_perlin and libnoise are 3-D noises, sampled here at z = 0: eight lattice corners per
// sample. glm's perlin on a vec2 is 2-D like noisegen's own, four corners per sample; its
// octaves are summed the way stb_perlin_fbm_noise3 sums its own.
void glmPerlinImage(benchmark::State& state) {
    Image& image = peerImage();
    for (auto _ : state) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            for (uint32_t x = 0; x < imageWidth; ++x) {
                const glm::vec2 point(static_cast<float>(x) * peerFrequency,
                                      static_cast<float>(y) * peerFrequency);
                float frequency = 1.0f;
                float amplitude = 1.0f;
                float sum = 0.0f;
                for (int octave = 0; octave < peerOctaves; ++octave) {
                    sum += glm::perlin(point * frequency) * amplitude;
                    frequency *= 2.0f;
                    amplitude *= 0.5f;
                }
                storePeerValue(image, x, y, sum);
            }
        }
        benchmark::DoNotOptimize(image.pixels);
        benchmark::ClobberMemory();
    }
}

void synthesis(benchmark::State& state, NoiseSettings settings,
               void (*synthesize)(const NoiseSettings&, Image&)) {
    Image image(imageWidth, imageHeight);
    for (auto _ : state) {
        synthesize(settings, image);
        benchmark::DoNotOptimize(image.pixels);
        benchmark::ClobberMemory();
    }
}

// A private directory for the files, removed with everything in it at exit.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        const char* base = getenv("TMPDIR");
        path_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                "/noisescene_bench.XXXXXX";
        if (mkdtemp(&path_[0]) == nullptr) {
            path_.clear();
        }
    }
    ~TemporaryDirectory() {
        for (const std::string& file : files_) {
            unlink(file.c_str());
        }
        if (!path_.empty()) {
            rmdir(path_.c_str());
        }
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    bool ok() const { return !path_.empty(); }
    std::string file(const char* name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

TemporaryDirectory& temporaryDirectory() {
    static TemporaryDirectory directory;
    return directory;
}

// Every file benchmark works on the noise image of the start settings.
void fillStartImage() {
    noiseSettings = NoiseSettings{};
    generateNoiseImage();
}

void saveBMPFile(benchmark::State& state) {
    const std::string path = temporaryDirectory().file("save.bmp");
    fillStartImage();
    for (auto _ : state) {
        if (noiseImage.saveBMP(path.c_str()) != 1) {
            state.SkipWithError("saveBMP failed");
            break;
        }
    }
}

void stbiWriteBMPFile(benchmark::State& state) {
    const std::string path = temporaryDirectory().file("stbi_write.bmp");
    fillStartImage();
    for (auto _ : state) {
        if (stbi_write_bmp(path.c_str(), static_cast<int>(imageWidth),
                           static_cast<int>(imageHeight), 3, noiseImage.pixels) == 0) {
            state.SkipWithError("stbi_write_bmp failed");
            break;
        }
    }
}

// Both readers load the same file, the one saveBMP writes: 256 columns need no row padding,
// so it is an ordinary BMP to stb_image as well.
std::string loadSource() {
    const std::string path = temporaryDirectory().file("load.bmp");
    fillStartImage();
    if (noiseImage.saveBMP(path.c_str()) != 1) {
        return std::string();
    }
    return path;
}

void loadBMPFile(benchmark::State& state) {
    const std::string path = loadSource();
    Image image;
    for (auto _ : state) {
        if (path.empty() || image.loadBMP(path.c_str()) != 1) {
            state.SkipWithError("loadBMP failed");
            break;
        }
        benchmark::DoNotOptimize(image.pixels);
    }
}

void stbiLoadFile(benchmark::State& state) {
    const std::string path = loadSource();
    for (auto _ : state) {
        int width = 0;
        int height = 0;
        int channels = 0;
        unsigned char* pixels =
            path.empty() ? nullptr : stbi_load(path.c_str(), &width, &height, &channels, 3);
        if (pixels == nullptr) {
            state.SkipWithError("stbi_load failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// Whether a run gave no time: Google Benchmark 1.8 replaced a run's error_occurred by skipped
// (Debian 12 has 1.7, Debian 13 has 1.9), so the member that is there is the one asked.
template <typename R>
auto runGaveNoTime(const R& run, int) -> decltype(run.skipped, bool()) {
    return run.skipped != decltype(run.skipped)();
}
template <typename R>
bool runGaveNoTime(const R& run, long) {
    return run.error_occurred;
}

// Prints the usual console table and keeps each benchmark's real time per iteration in
// seconds: the median aggregate where the run has one, otherwise the median of its runs.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (runGaveNoTime(run, 0)) {
                continue;
            }
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    medians_[name] = seconds;
                }
            } else {
                samples_[name].push_back(seconds);
            }
        }
    }

    // 0 when the benchmark did not run (filtered out or failed).
    double seconds(const std::string& name) const {
        const auto median = medians_.find(name);
        if (median != medians_.end()) {
            return median->second;
        }
        const auto found = samples_.find(name);
        if (found == samples_.end() || found->second.empty()) {
            return 0.0;
        }
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle]
                                      : (values[middle - 1] + values[middle]) / 2.0;
    }

  private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> samples_;
};

struct SynthesisCase {
    const char* name;
    int32_t octaveLimit;
    bool turbulenceMode;
    bool marbleMode;
};

const SynthesisCase synthesisCases[] = {
    {"plain/5 octaves", 16, false, false},
    {"turbulence/5 octaves", 16, true, false},
    {"marble/5 octaves", 16, false, true},
    {"plain/30 octaves", maxOctaveLimit, false, false},
    {"turbulence/30 octaves", maxOctaveLimit, true, false},
    {"marble/30 octaves", maxOctaveLimit, false, true},
};

const char* const noisePeers[] = {"peer/stb_perlin_fbm_noise3/5 octaves",
                                  "peer/libnoise Perlin/5 octaves",
                                  "peer/glm::perlin vec2/5 octaves"};

void printRatio(const RatioReporter& reporter, const std::string& ours,
                const std::vector<std::string>& peers) {
    const double ourSeconds = reporter.seconds(ours);
    std::string fastest;
    double fastestSeconds = 0.0;
    for (const std::string& peer : peers) {
        const double peerSeconds = reporter.seconds(peer);
        if (peerSeconds > 0.0 && (fastest.empty() || peerSeconds < fastestSeconds)) {
            fastest = peer;
            fastestSeconds = peerSeconds;
        }
    }
    if (ourSeconds <= 0.0 || fastest.empty()) {
        return;
    }
    printf("%-36s %10.1f us  %-38s %10.1f us  %7.3fx\n", ours.c_str(), ourSeconds * 1e6,
           fastest.c_str(), fastestSeconds * 1e6, ourSeconds / fastestSeconds);
}

// Whether any of the peers ran: a run filtered to our own benchmarks leaves out the tables
// against them.
bool anyPeerRan(const RatioReporter& reporter) {
    for (const char* name :
         {noisePeers[0], noisePeers[1], noisePeers[2], "bmp/stbi_write_bmp", "bmp/stbi_load"}) {
        if (reporter.seconds(name) > 0.0) {
            return true;
        }
    }
    return false;
}

void printRatios(const RatioReporter& reporter) {
    if (!anyPeerRan(reporter)) {
        return;
    }
    printf("\nTime as a multiple of the fastest peer (median real time per image or file)\n");
    printf("%-36s %13s  %-38s %13s  %8s\n", "ours", "", "fastest peer", "", "ratio");
    const std::vector<std::string> peers(std::begin(noisePeers), std::end(noisePeers));
    for (const SynthesisCase& c : synthesisCases) {
        printRatio(reporter, std::string("noisegen/") + c.name, peers);
    }
    for (const SynthesisCase& c : synthesisCases) {
        printRatio(reporter, std::string("reference/") + c.name, peers);
    }
    printRatio(reporter, "bmp/saveBMP", {"bmp/stbi_write_bmp"});
    printRatio(reporter, "bmp/loadBMP", {"bmp/stbi_load"});
}

// Each synthesis of ours against every noise peer, not only the fastest: the peers differ in
// kind (3-D at z = 0 or 2-D), and a reader should see the one that is like for like.
void printPeerRatios(const RatioReporter& reporter) {
    if (!anyPeerRan(reporter)) {
        return;
    }
    printf(
        "\nTime as a multiple of each noise peer's five octaves (median real time per "
        "image)\n");
    printf("%-36s", "ours");
    for (const char* peer : noisePeers) {
        // The library's part of the name, between "peer/" and "/5 octaves".
        const std::string name(peer);
        const size_t begin = name.find('/') + 1;
        printf(" %22s", name.substr(begin, name.rfind('/') - begin).c_str());
    }
    printf("\n");
    for (const SynthesisCase& c : synthesisCases) {
        const double ourSeconds = reporter.seconds(std::string("noisegen/") + c.name);
        if (ourSeconds <= 0.0) {
            continue;
        }
        printf("%-36s", (std::string("noisegen/") + c.name).c_str());
        for (const char* peer : noisePeers) {
            const double peerSeconds = reporter.seconds(peer);
            if (peerSeconds > 0.0) {
                printf(" %21.3fx", ourSeconds / peerSeconds);
            } else {
                printf(" %22s", "-");
            }
        }
        printf("\n");
    }
}

// The kernel against the plain per-pixel loop on every settings row, from the same run. On one
// allowed core (taskset -c N, as scripts/bench runs it a second time) the kernel has one band
// and no thread: the figures are then its speed per core.
void printKernelRatios(const RatioReporter& reporter) {
    printf(
        "\nThe kernel beside the plain per-pixel loop (median real time per image): %u band%s, "
        "%u core%s allowed\n",
        synthesisBandCount(), synthesisBandCount() == 1 ? "" : "s", allowedCores(),
        allowedCores() == 1 ? "" : "s");
    printf("%-36s %13s  %13s  %8s\n", "settings", "kernel", "plain loop", "ratio");
    for (const SynthesisCase& c : synthesisCases) {
        const double kernel = reporter.seconds(std::string("noisegen/") + c.name);
        const double loop = reporter.seconds(std::string("reference/") + c.name);
        if (kernel > 0.0 && loop > 0.0) {
            printf("%-36s %10.1f us  %10.1f us  %7.3fx\n", c.name, kernel * 1e6, loop * 1e6,
                   kernel / loop);
        }
    }
}

void registerBenchmarks() {
    for (const SynthesisCase& c : synthesisCases) {
        NoiseSettings settings;
        settings.octaveLimit = c.octaveLimit;
        settings.turbulenceMode = c.turbulenceMode;
        settings.marbleMode = c.marbleMode;
        benchmark::RegisterBenchmark((std::string("noisegen/") + c.name).c_str(), synthesis,
                                     settings, synthesizeNoiseImage)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("reference/") + c.name).c_str(), synthesis,
                                     settings, synthesizeNoiseImageReference)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(noisePeers[0], stbPerlinImage)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(noisePeers[1], libnoisePerlinImage)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(noisePeers[2], glmPerlinImage)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bmp/saveBMP", saveBMPFile)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bmp/stbi_write_bmp", stbiWriteBMPFile)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bmp/loadBMP", loadBMPFile)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bmp/stbi_load", stbiLoadFile)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // As at noisegen's start: one direct build, then the first image builds the tables again.
    buildNoiseTables();
    generateNoiseImage();

    if (!temporaryDirectory().ok()) {
        printf("Could not make a temporary directory for the file benchmarks\n");
        return 1;
    }
    registerBenchmarks();
    // The library's --benchmark_color does not reach a reporter made here, and its "auto"
    // looks only at TERM: the table is coloured on a terminal unless that option says no.
    bool color = isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") {
            color = false;
        } else if (arg == "--benchmark_color=true" || arg == "--benchmark_color=yes") {
            color = true;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios(reporter);
    printPeerRatios(reporter);
    printKernelRatios(reporter);
    return 0;
}
