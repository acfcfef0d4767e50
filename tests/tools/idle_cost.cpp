// What an untouched program costs the machine, run by scripts/idle-cpu:
//   idle_cost noisegen|sceneview SECONDS
// Starts the program under a private virtual X server, waits for its window and a few seconds
// of warm-up, then counts the CPU time (user plus system, all threads, from /proc/PID/stat)
// that the program and the X server use in SECONDS. CPU time over a fixed interval is less
// disturbed by other work on the machine than a snapshot of %CPU. For sceneview it also
// reports the frame rate, which sets its glide speed, from Mesa's own counter (an invisible
// GALLIUM_HUD that writes its readings to a file).
// The environment is passed on to the program, LP_NUM_THREADS included.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "xsession.h"

namespace {

// The signal that asked for the end, or 0.
volatile sig_atomic_t stopRequested = 0;

void requestStop(int signalNumber) {
    stopRequested = signalNumber;
}

// Sleeps in small steps so that Ctrl-C or SIGTERM ends the run at once; false if it did.
bool pause(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (stopRequested) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !stopRequested;
}

// Clock ticks of user plus system time of a process and all its threads; -1 if unreadable.
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in field 2 is in parentheses and may hold spaces; fields 14 and 15 are the
    // 12th and 13th after it.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::vector<long long> fields;
    size_t at = close + 2;
    while (at < stat.size() && fields.size() < 13) {
        fields.push_back(std::strtoll(stat.c_str() + at, nullptr, 10));
        at = stat.find(' ', at);
        at = at == std::string::npos ? stat.size() : at + 1;
    }
    return fields.size() < 13 ? -1 : fields[11] + fields[12];
}

// The frame rates the counter has written so far, one a line, about two a second.
std::vector<double> frameRates(const std::string& path) {
    std::ifstream in(path);
    std::vector<double> rates;
    for (double rate = 0; in >> rate;) {
        rates.push_back(rate);
    }
    return rates;
}

int usage() {
    std::fprintf(stderr, "usage: idle_cost noisegen|sceneview SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return usage();
    }
    const std::string name = argv[1];
    const int seconds = std::atoi(argv[2]);
    if ((name != "noisegen" && name != "sceneview") || seconds <= 0) {
        return usage();
    }
    const std::string path = name == "noisegen" ? NOISEGEN_PATH : SCENEVIEW_PATH;
    const std::string workDir = path.substr(0, path.rfind('/'));

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    testsupport::ScratchDir scratch;
    const std::string hudFile = scratch.file("fps");
    setenv("GALLIUM_HUD", "fps", 1);
    setenv("GALLIUM_HUD_VISIBLE", "false", 1);
    setenv("GALLIUM_HUD_DUMP_DIR", scratch.path().c_str(), 1);

    // Declared before the program, so that the program is stopped first.
    e2e::XSession x;
    if (!x.start()) {
        std::fprintf(stderr, "%s\n", x.error().c_str());
        return 1;
    }
    e2e::ChildProcess program;
    if (!x.launch({path}, workDir, scratch.file("console.txt"), program)) {
        std::fprintf(stderr, "%s could not be started\n", name.c_str());
        return 1;
    }
    if (x.findWindow(".", 30.0).empty()) {
        std::fprintf(stderr, "no window of %s appeared\n", name.c_str());
        return 1;
    }
    if (!pause(3.0)) {
        return 128 + stopRequested;
    }

    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    loadavg >> load;
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("%s: measuring %d s on %ld cores (load average %s)%s%s\n", name.c_str(), seconds,
                sysconf(_SC_NPROCESSORS_ONLN), load.c_str(), threads ? ", LP_NUM_THREADS=" : "",
                threads ? threads : "");
    std::fflush(stdout);

    const size_t ratesBefore = frameRates(hudFile).size();
    const long long programStart = cpuTicks(program.pid());
    const long long serverStart = cpuTicks(x.serverPid());
    const auto start = std::chrono::steady_clock::now();
    for (int done = 0; done < seconds; done += 5) {
        if (!pause(std::min(5, seconds - done))) {
            return 128 + stopRequested;
        }
        if (done + 5 < seconds) {
            std::printf("  %d s\n", done + 5);
            std::fflush(stdout);
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long programTicks = cpuTicks(program.pid()) - programStart;
    const long long serverTicks = cpuTicks(x.serverPid()) - serverStart;
    if (programStart < 0 || serverStart < 0 || programTicks < 0 || serverTicks < 0) {
        std::fprintf(stderr, "%s or the X server ended during the measurement\n", name.c_str());
        return 1;
    }

    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("%s: %.1f s of CPU in %.1f s, %.2f cores\n", name.c_str(), programTicks / hz,
                elapsed, programTicks / hz / elapsed);
    std::printf("X server: %.1f s of CPU, %.2f cores\n", serverTicks / hz,
                serverTicks / hz / elapsed);
    // noisegen draws too rarely for the counter to write anything.
    std::vector<double> rates = frameRates(hudFile);
    if (name == "sceneview" && rates.size() > ratesBefore) {
        rates.erase(rates.begin(), rates.begin() + static_cast<long>(ratesBefore));
        std::sort(rates.begin(), rates.end());
        std::printf("frames: %.0f per second (median of %zu readings)\n", rates[rates.size() / 2],
                    rates.size());
    }
    return 0;
}
