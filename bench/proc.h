// What the kernel knows of a process, read from /proc: CPU time and the
// number of times it was put on a CPU (schedstat, exact to the nanosecond,
// unlike the tick-sampled utime and stime), proportional and private memory
// (smaps_rollup, so a shared mapping is not counted in every process that
// maps it), its children, and the machine's load.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Cpu {
    double seconds = 0;          // on a CPU, all threads together
    std::uint64_t runs = 0;      // times put on a CPU: the process's wake-ups
    Cpu& operator+=(const Cpu& o)
    {
        seconds += o.seconds;
        runs += o.runs;
        return *this;
    }
    friend Cpu operator-(Cpu a, const Cpu& b)
    {
        a.seconds -= b.seconds;
        a.runs -= b.runs;
        return a;
    }
};

struct Memory {
    long pss = 0;        // KiB: private pages plus a fair share of the shared ones
    long privatekb = 0;  // KiB: pages only this process maps
    Memory& operator+=(const Memory& o)
    {
        pss += o.pss;
        privatekb += o.privatekb;
        return *this;
    }
};

Cpu cpuof(pid_t pid);
Memory memoryof(pid_t pid);
// Each child of `parent` with all its descendants: a sandboxed door is its
// sandbox's init, the door and whatever the door started.
std::vector<std::vector<pid_t>> treesof(pid_t parent);
// The 1-, 5- and 15-minute load averages, as /proc/loadavg has them.
std::string loadavg();

}  // namespace bench
