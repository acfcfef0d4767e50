// The cores a process may use, for work it shares among threads.
#pragma once

#include <cstdint>
#include <string>

// The cores this process may run on: the CPUs of its affinity mask (sched_getaffinity), no
// more than the CPU quota of its cgroup grants where one is set. 1 where there is no such
// mask and no threads (a browser build without them).
uint32_t allowedCores();

// The two sides of allowedCores, for tests with fixtures of their own.
//
// The cores a CPU quota grants: cpuMax is the text of a cgroup v2 cpu.max file, "QUOTA PERIOD"
// in microseconds (cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us, joined by a space, read
// the same way). The quotient rounded up, at least 1: "150000 100000" grants 2 cores. 0 when
// the text sets no quota ("max 100000", v1's "-1 100000") or is not of that form.
uint32_t cpuMaxCores(const char* cpuMax);
// The tightest quota on the way from a process's cgroups to their roots, 0 for none.
// selfCgroup is the text of /proc/self/cgroup ("0::/path" for v2, "N:cpu,cpuacct:/path" for
// v1), mountRoot where the hierarchies are mounted (/sys/fs/cgroup): the v2 one there, a v1
// controller list under it by its name.
uint32_t cgroupQuotaCores(const std::string& selfCgroup, const std::string& mountRoot);
// The affinity count within what the quota grants (0: no quota), at least 1.
uint32_t coresWithinQuota(uint32_t affinityCores, uint32_t quotaCores);
