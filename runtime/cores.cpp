// The cores this process may use: the CPUs of its affinity mask, no more than its cgroup's
// CPU quota grants. The count only decides how many threads share a task; it never reaches
// what they compute (noisegen's bands give the same bytes whatever their number).

#include "cores.h"

#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The cores a process may use, from what the kernel shows it. Each piece that reads a file
// answers 0 ("no limit seen") when the file is missing or says nothing it understands, so
// that a machine without cgroups, or with a layout not foreseen here, keeps its affinity count.

// The whole of a small file, or "" when it cannot be read.
std::string smallFileText(const std::string& path) {
    std::string text;
    if (FILE* file = fopen(path.c_str(), "r")) {
        char buffer[512];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536) {
            text.append(buffer, count);
        }
        fclose(file);
    }
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A decimal number at text, blanks before it skipped; false (and text unmoved) when there is
// none, it is negative or it does not fit.
bool readCount(const char*& text, unsigned long long& value) {
    const char* p = text;
    while (isBlank(*p)) {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    value = strtoull(p, &end, 10);
    if (errno == ERANGE) {
        return false;
    }
    text = end;
    return true;
}

uint32_t lesserLimit(uint32_t a, uint32_t b) {
    if (a == 0) {
        return b;
    }
    return b == 0 || a < b ? a : b;
}

// The quota of one cgroup directory and of each one above it up to the mount root: a quota
// on a parent holds for its children too. v1 names its two values in two files.
uint32_t quotaOnTheWayUp(const std::string& root, std::string path, bool v1) {
    uint32_t cores = 0;
    for (;;) {
        const std::string dir = root + path;
        if (v1) {
            std::string quota = smallFileText(dir + "/cpu.cfs_quota_us");
            std::string period = smallFileText(dir + "/cpu.cfs_period_us");
            cores = lesserLimit(cores, cpuMaxCores((quota + " " + period).c_str()));
        } else {
            cores = lesserLimit(cores, cpuMaxCores(smallFileText(dir + "/cpu.max").c_str()));
        }
        const size_t slash = path.find_last_of('/');
        if (path.empty() || slash == std::string::npos) {
            return cores;
        }
        path.erase(slash);
    }
}

// Whether the comma-separated controller list names "cpu".
bool namesCpuController(const std::string& controllers) {
    size_t begin = 0;
    for (;;) {
        const size_t comma = controllers.find(',', begin);
        const std::string name = controllers.substr(begin, comma - begin);
        if (name == "cpu") {
            return true;
        }
        if (comma == std::string::npos) {
            return false;
        }
        begin = comma + 1;
    }
}

// The CPUs of the affinity mask, in a set as large as the kernel's own: a fixed cpu_set_t
// holds 1024 CPUs, and sched_getaffinity refuses a set smaller than the kernel's mask.
uint32_t affinityCores() {
#if defined(__linux__)
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) {
            break;
        }
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count < 1 ? 1 : static_cast<uint32_t>(count);
        }
        CPU_FREE(set);
        if (errno != EINVAL) {
            break;
        }
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : static_cast<uint32_t>(online < 65536 ? online : 65536);
}

}  // namespace

uint32_t cpuMaxCores(const char* cpuMax) {
    unsigned long long quota = 0;
    unsigned long long period = 0;
    const char* p = cpuMax;
    if (!readCount(p, quota) || !readCount(p, period) || period == 0) {
        return 0;
    }
    while (isBlank(*p)) {
        ++p;
    }
    if (*p != '\0') {
        return 0;
    }
    const unsigned long long cores = quota / period + (quota % period != 0 ? 1 : 0);
    if (cores == 0) {
        return 1;
    }
    return cores < 65536 ? static_cast<uint32_t>(cores) : 65536;
}

uint32_t cgroupQuotaCores(const std::string& selfCgroup, const std::string& mountRoot) {
    uint32_t cores = 0;
    size_t begin = 0;
    while (begin < selfCgroup.size()) {
        size_t end = selfCgroup.find('\n', begin);
        if (end == std::string::npos) {
            end = selfCgroup.size();
        }
        const std::string line = selfCgroup.substr(begin, end - begin);
        begin = end + 1;
        // "id:controllers:path"; the path itself may hold colons.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos || line.size() <= second + 1 || line[second + 1] != '/') {
            continue;
        }
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path == "/") {
            path.clear();
        }
        if (id == "0" && controllers.empty()) {
            cores = lesserLimit(cores, quotaOnTheWayUp(mountRoot, path, false));
        } else if (namesCpuController(controllers)) {
            cores = lesserLimit(cores, quotaOnTheWayUp(mountRoot + "/" + controllers, path, true));
        }
    }
    return cores;
}

uint32_t coresWithinQuota(uint32_t affinityCores, uint32_t quotaCores) {
    const uint32_t cores =
        quotaCores != 0 && quotaCores < affinityCores ? quotaCores : affinityCores;
    return cores < 1 ? 1 : cores;
}

uint32_t allowedCores() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;
#else
    return coresWithinQuota(affinityCores(),
                            cgroupQuotaCores(smallFileText("/proc/self/cgroup"), "/sys/fs/cgroup"));
#endif
}
