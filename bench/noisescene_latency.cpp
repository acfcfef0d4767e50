// What a user waits for: the real noisegen from a key press to the new picture on the screen,
// beside its floor (noisegen_floor: a window that on every key only draws a picture it already
// has, the same points in the same way) and the same program built with glibc's own heap
// settings (noisegen_glibc_heap: runtime/heap.cpp says what it leaves out), and the real
// sceneview's frames per second.
//
// Every program runs under its own Xvfb. Keys and buttons go in through XTest, as a keyboard
// and a mouse would send them; a redraw is seen when the X Damage extension reports the first
// change to the window's contents, which is when the swap has put the new frame there.
//
// noisegen: the keys of keyCycle, which change the picture and leave it as it was in turn, at
// five octaves (the start) and at thirty (after 25 presses of o); and between them the redraw
// alone, without synthesis, by telling the window that it was uncovered (Expose). The
// programs take turns redraw by redraw, so a change in the machine's load reaches all alike.
//
// sceneview: frames counted over a stretch of seconds with no button held, with the left
// button held and the pointer dragged to and fro (gliding forward and turning), and with both
// buttons held (turning only); the pointer stays near the middle, so the scene stays in view.
// Each round starts sceneview afresh, so every round begins from the start pose.
//
// noisegen is measured twice: with the CPUs this program was given, then with the whole run
// (the X servers and the programs, which inherit the mask) confined to two of them, as on a
// small laptop; --two-cores=A,B names them, otherwise they are the last two it may use.
//
//     noisescene_latency [--keys=N] [--exposes=N] [--seconds=S] [--rounds=N]
//                        [--two-cores=A,B] [--only=noisegen|--only=sceneview]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generator.h"
#include "viewer.h"
#include "xprobe.h"
#include "xsession.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds that only a hung program or server reaches.
constexpr double startSeconds = 30.0;
constexpr double redrawSeconds = 10.0;
// A redraw is over once no more of it has been reported for this long.
constexpr double settleSeconds = 0.03;

// The programs' own window sizes.
constexpr int noiseWindowSide = static_cast<int>(imageWidth);
static_assert(imageWidth == imageHeight, "noisegen's window is square");
constexpr int sceneWidth = windowWidth;
constexpr int sceneHeight = windowHeight;

struct TimedKey {
    char key;
    bool changesPicture;
};

// Starting from noisegen's start settings and ending there again. Lower-case tint keys at
// full tint and keys without a command still regenerate and redraw the same picture.
const TimedKey keyCycle[] = {
    {'1', true},  {'x', false}, {'1', true},  {'r', false}, {'2', true},  {'g', false}, {'2', true},
    {'b', false}, {'R', true},  {'9', false}, {'r', true},  {'G', true},  {' ', false}, {'g', true},
    {'B', true},  {'x', false}, {'b', true},  {'p', true},  {'9', false}, {'P', true},
};

struct Options {
    int keys = 160;
    int exposes = 80;
    double seconds = 5.0;
    int rounds = 3;
    bool noisegen = true;
    bool sceneview = true;
    // The two CPUs of the confined run; -1: the last two of this program's mask.
    int firstCore = -1;
    int secondCore = -1;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        char* end = nullptr;
        if (std::strncmp(arg, "--keys=", 7) == 0) {
            options.keys = static_cast<int>(std::strtol(arg + 7, &end, 10));
        } else if (std::strncmp(arg, "--exposes=", 10) == 0) {
            options.exposes = static_cast<int>(std::strtol(arg + 10, &end, 10));
        } else if (std::strncmp(arg, "--seconds=", 10) == 0) {
            options.seconds = std::strtod(arg + 10, &end);
        } else if (std::strncmp(arg, "--rounds=", 9) == 0) {
            options.rounds = static_cast<int>(std::strtol(arg + 9, &end, 10));
        } else if (std::strncmp(arg, "--two-cores=", 12) == 0) {
            options.firstCore = static_cast<int>(std::strtol(arg + 12, &end, 10));
            if (end == arg + 12 || *end != ',' || options.firstCore < 0) {
                return false;
            }
            const char* second = end + 1;
            options.secondCore = static_cast<int>(std::strtol(second, &end, 10));
            if (end == second || options.secondCore < 0 || options.secondCore >= CPU_SETSIZE ||
                options.firstCore >= CPU_SETSIZE || options.secondCore == options.firstCore) {
                return false;
            }
        } else if (std::strcmp(arg, "--only=noisegen") == 0) {
            options.sceneview = false;
            continue;
        } else if (std::strcmp(arg, "--only=sceneview") == 0) {
            options.noisegen = false;
            continue;
        } else {
            return false;
        }
        if (end == nullptr || *end != '\0') {
            return false;
        }
    }
    return options.keys > 0 && options.exposes > 0 && options.seconds > 0.0 && options.rounds > 0;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median and the 10th and 90th percentiles (nearest rank) of a set of times.
struct Spread {
    size_t count = 0;
    double median = 0.0;
    double p10 = 0.0;
    double p90 = 0.0;
};

double nearestRank(const std::vector<double>& sorted, double fraction) {
    const size_t rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size()) + 0.5);
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

Spread spreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.count = values.size();
    const size_t middle = values.size() / 2;
    s.median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    s.p10 = nearestRank(values, 0.1);
    s.p90 = nearestRank(values, 0.9);
    return s;
}

// One program in its own X server, watched and driven through the probe.
class Watched {
  public:
    Watched(const char* label, const char* path) : label_(label), path_(path) {}
    ~Watched() {
        program_.stop();
        // The server's ChildProcess stops it when x_ goes.
        if (!work_.empty()) {
            rmdir(work_.c_str());
        }
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    const char* label() const { return label_; }
    reliability::XProbe& probe() { return probe_; }

    // Starts the program in workDir (empty: a fresh empty folder of its own), waits for its
    // window and its first picture, and puts the pointer in the middle of the window. A
    // program that draws only when asked is then left to finish drawing.
    bool start(const std::string& titleRegex, int width, int height, const std::string& workDir,
               bool drawsAllTheTime, std::string& why) {
        std::string dir = workDir;
        if (dir.empty()) {
            char pattern[] = "/tmp/noisescene_latency.XXXXXX";
            if (mkdtemp(pattern) == nullptr) {
                why = "cannot make a working folder";
                return false;
            }
            work_ = dir = pattern;
        }
        if (!x_.start()) {
            why = x_.error();
            return false;
        }
        if (!x_.launch({path_}, dir, "", program_)) {
            why = std::string("cannot start ") + path_;
            return false;
        }
        if (reliability::watchWindow(x_, probe_, titleRegex, startSeconds, why).empty()) {
            return false;
        }
        if (!probe_.waitForDrawing(0, startSeconds)) {
            why = std::string(path_) + " drew nothing";
            return false;
        }
        if (!probe_.movePointer(width / 2, height / 2)) {
            why = "cannot move the pointer into the window";
            return false;
        }
        if (!drawsAllTheTime) {
            settle();
        }
        return true;
    }

    // Waits until no drawing has been reported for settleSeconds; returns how many were.
    uint64_t settle() {
        const uint64_t before = probe_.drawings();
        uint64_t seen = before;
        while (probe_.waitForDrawing(seen, settleSeconds)) {
            seen = probe_.drawings();
        }
        return seen - before;
    }

    // After the first report of a redraw: waits for the rest of it and keeps their number.
    void finishRedraw() { reportsPerRedraw_.push_back(static_cast<double>(1 + settle())); }

    const std::vector<double>& reportsPerRedraw() const { return reportsPerRedraw_; }

  private:
    const char* label_;
    const char* path_;
    std::string work_;
    e2e::XSession x_;
    e2e::ChildProcess program_;
    reliability::XProbe probe_;
    std::vector<double> reportsPerRedraw_;
};

bool typeKey(reliability::XProbe& probe, char key) {
    return probe.typeKey(key);
}

bool exposeWindow(reliability::XProbe& probe, char /*unused*/) {
    return probe.sendExpose(noiseWindowSide, noiseWindowSide);
}

// Times of one program for one kind of redraw, in seconds.
struct Series {
    std::vector<double> changing;
    std::vector<double> unchanging;
    std::vector<double> exposed;
    std::vector<double> allKeys() const {
        std::vector<double> all = changing;
        all.insert(all.end(), unchanging.begin(), unchanging.end());
        return all;
    }
};

using Sender = bool (*)(reliability::XProbe&, char);

// noisegen, its floor and its copy with glibc's heap defaults, in this order.
constexpr size_t programCount = 3;

// One redraw of each program, taking turns which goes first. False if one did not redraw.
bool timeEach(Watched* programs[programCount], Sender send, char key, size_t turn,
              std::vector<double>* times[programCount]) {
    for (size_t k = 0; k < programCount; ++k) {
        const size_t i = (turn + k) % programCount;
        Watched& w = *programs[i];
        const uint64_t seen = w.probe().drawings();
        const Clock::time_point start = Clock::now();
        if (!send(w.probe(), key) || !w.probe().waitForDrawing(seen, redrawSeconds)) {
            std::fprintf(stderr, "%s did not redraw within %.0f s\n", w.label(), redrawSeconds);
            return false;
        }
        times[i]->push_back(secondsSince(start));
        w.finishRedraw();
    }
    return true;
}

// The keys, with the redraws alone spread evenly among them, so that both kinds of redraw
// meet the same load.
bool timeNoisegen(Watched* programs[programCount], const Options& options,
                  Series series[programCount]) {
    size_t turn = 0;
    int exposed = 0;
    const auto expose = [&] {
        std::vector<double>* times[programCount];
        for (size_t i = 0; i < programCount; ++i) {
            times[i] = &series[i].exposed;
        }
        ++exposed;
        return timeEach(programs, exposeWindow, 0, turn++, times);
    };
    for (int k = 0; k < options.keys; ++k) {
        const TimedKey& key = keyCycle[static_cast<size_t>(k) % std::size(keyCycle)];
        std::vector<double>* times[programCount];
        for (size_t i = 0; i < programCount; ++i) {
            times[i] = key.changesPicture ? &series[i].changing : &series[i].unchanging;
        }
        if (!timeEach(programs, typeKey, key.key, turn++, times)) {
            return false;
        }
        while (static_cast<long>(exposed) * options.keys <
               static_cast<long>(k + 1) * options.exposes) {
            if (!expose()) {
                return false;
            }
        }
    }
    // Keys left mid-cycle would change the settings for what follows.
    for (size_t k = static_cast<size_t>(options.keys) % std::size(keyCycle);
         k != 0 && k < std::size(keyCycle); ++k) {
        std::vector<double> ignored[programCount];
        std::vector<double>* times[programCount] = {&ignored[0], &ignored[1], &ignored[2]};
        if (!timeEach(programs, typeKey, keyCycle[k].key, turn++, times)) {
            return false;
        }
    }
    return true;
}

void printSpreadRow(const char* octaves, const char* program, const char* what,
                    const std::vector<double>& seconds) {
    const Spread s = spreadOf(seconds);
    std::printf("  %-10s %-22s %-26s %5zu %8.2f %8.2f %8.2f\n", octaves, program, what, s.count,
                s.median * 1e3, s.p10 * 1e3, s.p90 * 1e3);
}

// Returns noisegen's median key time over its floor's.
double printNoisegen(const char* octaves, Watched* programs[programCount],
                     const Series series[programCount]) {
    for (size_t i = 0; i < programCount; ++i) {
        printSpreadRow(octaves, programs[i]->label(), "any key", series[i].allKeys());
        printSpreadRow(octaves, programs[i]->label(), "key that changes it", series[i].changing);
        printSpreadRow(octaves, programs[i]->label(), "key that changes nothing",
                       series[i].unchanging);
        printSpreadRow(octaves, programs[i]->label(), "redraw alone (Expose)", series[i].exposed);
    }
    // noisegen against each of the others.
    const double key0 = spreadOf(series[0].allKeys()).median;
    const double expose0 = spreadOf(series[0].exposed).median;
    for (size_t i = 1; i < programCount; ++i) {
        const double key = spreadOf(series[i].allKeys()).median;
        const double expose = spreadOf(series[i].exposed).median;
        std::printf(
            "  %-10s %s / %s: key %.2fx, redraw alone %.2fx; key minus redraw alone "
            "%.2f ms / %.2f ms\n",
            octaves, programs[0]->label(), programs[i]->label(), key0 / key, expose0 / expose,
            (key0 - expose0) * 1e3, (key - expose) * 1e3);
    }
    return key0 / spreadOf(series[1].allKeys()).median;
}

// noisegen over its floor, any key, at five and at thirty octaves.
struct FloorRatios {
    double five = 0.0;
    double thirty = 0.0;
};

bool measureNoisegen(const Options& options, FloorRatios& ratios) {
    Watched shipped("noisegen", NOISEGEN_PATH);
    Watched floor("noisegen_floor", NOISEGEN_FLOOR_PATH);
    Watched untuned("noisegen_glibc_heap", NOISEGEN_GLIBC_HEAP_PATH);
    Watched* programs[programCount] = {&shipped, &floor, &untuned};
    for (Watched* w : programs) {
        std::string why;
        const char* title = w == &floor ? "^Noise Drawing Floor$" : "^Perlin Noise Generator$";
        if (!w->start(title, noiseWindowSide, noiseWindowSide, "", false, why)) {
            std::fprintf(stderr, "%s: %s\n", w->label(), why.c_str());
            return false;
        }
    }
    std::printf(
        "noisegen: from the key press (XTest) to the first Damage report of its redraw, "
        "in ms\n");
    std::printf("  %-10s %-22s %-26s %5s %8s %8s %8s\n", "", "program", "", "n", "median", "p10",
                "p90");

    Series five[programCount];
    if (!timeNoisegen(programs, options, five)) {
        return false;
    }
    ratios.five = printNoisegen("5 octaves", programs, five);

    // Up from the start limit 16 (2^4) to 2^29, the most o allows.
    for (int press = 0; press < 25; ++press) {
        std::vector<double> ignored[programCount];
        std::vector<double>* times[programCount] = {&ignored[0], &ignored[1], &ignored[2]};
        if (!timeEach(programs, typeKey, 'o', 0, times)) {
            return false;
        }
    }
    Series thirty[programCount];
    if (!timeNoisegen(programs, options, thirty)) {
        return false;
    }
    ratios.thirty = printNoisegen("30 octaves", programs, thirty);

    const Spread reports = spreadOf(shipped.reportsPerRedraw());
    std::printf("  (Damage reports per redraw: median %.0f, 90th percentile %.0f)\n",
                reports.median, reports.p90);
    return true;
}

// sceneview's frames, counted as Damage reports, over options.seconds.
enum class Hold { nothing, leftButton, bothButtons };

const char* holdName(Hold hold) {
    switch (hold) {
        case Hold::nothing:
            return "no button";
        case Hold::leftButton:
            return "one-button drag";
        case Hold::bothButtons:
            return "both buttons, drag";
    }
    return "";
}

bool countFrames(Watched& w, Hold hold, double seconds, double& framesPerSecond) {
    reliability::XProbe& probe = w.probe();
    const bool left = hold != Hold::nothing;
    const bool right = hold == Hold::bothButtons;
    if ((left && !probe.setButton(1, true)) || (right && !probe.setButton(3, true))) {
        return false;
    }
    // A drag to and fro, 40 pixels either side of the middle: about 0.4 radian each way.
    int offset = 0;
    int step = 4;
    const auto drag = [&] {
        if (left) {
            offset += step;
            if (offset == 40 || offset == -40) {
                step = -step;
            }
            probe.movePointer(sceneWidth / 2 + offset, sceneHeight / 2);
        }
    };
    bool ok = true;
    for (int phase = 0; phase < 2 && ok; ++phase) {
        // Phase 0 warms up for half a second; phase 1 counts.
        const double length = phase == 0 ? 0.5 : seconds;
        const uint64_t before = probe.drawings();
        const Clock::time_point start = Clock::now();
        while (secondsSince(start) < length) {
            drag();
            probe.waitForDrawing(probe.drawings(), 0.01);
        }
        framesPerSecond = static_cast<double>(probe.drawings() - before) / secondsSince(start);
        ok = probe.drawings() > before;
    }
    if ((right && !probe.setButton(3, false)) || (left && !probe.setButton(1, false))) {
        return false;
    }
    probe.movePointer(sceneWidth / 2, sceneHeight / 2);
    return ok;
}

bool measureSceneview(const Options& options) {
    const Hold holds[] = {Hold::nothing, Hold::leftButton, Hold::bothButtons};
    std::vector<double> fps[std::size(holds)];
    for (int round = 0; round < options.rounds; ++round) {
        Watched w("sceneview", SCENEVIEW_PATH);
        std::string why;
        if (!w.start("^Perspective Projection$", sceneWidth, sceneHeight, SCENEVIEW_DIR, true,
                     why)) {
            std::fprintf(stderr, "sceneview: %s\n", why.c_str());
            return false;
        }
        for (size_t h = 0; h < std::size(holds); ++h) {
            double value = 0.0;
            if (!countFrames(w, holds[h], options.seconds, value)) {
                std::fprintf(stderr, "sceneview drew nothing (%s)\n", holdName(holds[h]));
                return false;
            }
            fps[h].push_back(value);
        }
    }
    std::printf("\nsceneview: frames per second over %.0f s, median of %d runs (lowest, highest)\n",
                options.seconds, options.rounds);
    for (size_t h = 0; h < std::size(holds); ++h) {
        std::printf("  %-20s %6.0f (%.0f, %.0f)\n", holdName(holds[h]), spreadOf(fps[h]).median,
                    *std::min_element(fps[h].begin(), fps[h].end()),
                    *std::max_element(fps[h].begin(), fps[h].end()));
    }
    return true;
}

// The CPUs of this thread's mask, which the programs it starts inherit.
std::vector<int> allowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

std::string cpuList(const std::vector<int>& cpus) {
    std::string list;
    for (const int cpu : cpus) {
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
    }
    return list;
}

// noisegen with this program's CPUs, then with the whole run confined to two of them; the
// mask is given back afterwards.
bool measureNoisegenTwice(const Options& options) {
    const std::vector<int> own = allowedCpus();
    std::printf("With the CPUs this program may use (%s):\n", cpuList(own).c_str());
    FloorRatios unconfined;
    if (!measureNoisegen(options, unconfined)) {
        return false;
    }
    std::vector<int> two;
    if (options.firstCore >= 0) {
        two = {options.firstCore, options.secondCore};
    } else if (own.size() > 2) {
        two = {own[own.size() - 2], own[own.size() - 1]};
    }
    FloorRatios confined;
    if (!two.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : two) {
            CPU_SET(cpu, &set);
        }
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::fprintf(stderr, "cannot confine the run to CPUs %s\n", cpuList(two).c_str());
            return false;
        }
        std::printf("\nThe whole run confined to two CPUs (%s):\n", cpuList(two).c_str());
        const bool measured = measureNoisegen(options, confined);
        cpu_set_t back;
        CPU_ZERO(&back);
        for (const int cpu : own) {
            CPU_SET(cpu, &back);
        }
        sched_setaffinity(0, sizeof back, &back);
        if (!measured) {
            return false;
        }
    }
    std::printf("\nnoisegen / noisegen_floor, any key (median):   5 octaves  30 octaves\n");
    std::printf("  %-44s %9.2fx %10.2fx\n", ("CPUs " + cpuList(own)).c_str(), unconfined.five,
                unconfined.thirty);
    if (!two.empty()) {
        std::printf("  %-44s %9.2fx %10.2fx\n", ("two CPUs " + cpuList(two)).c_str(), confined.five,
                    confined.thirty);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The figures come a section at a time, and a reader watching should see each at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--keys=N] [--exposes=N] [--seconds=S] [--rounds=N]"
                     " [--two-cores=A,B] [--only=noisegen|--only=sceneview]\n",
                     argv[0]);
        return 2;
    }
    if ((options.noisegen && !measureNoisegenTwice(options)) ||
        (options.sceneview && !measureSceneview(options))) {
        return 1;
    }
    return 0;
}
