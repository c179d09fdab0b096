/*
 * Reads and raises the process's descriptor limit, and judges from a descriptor's number whether
 * enough are left for another connection. Both room checks read the limit afresh, so a change from
 * outside counts at the next call.
 */
#include "bbs/connection/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace bbs {

namespace {

constexpr std::size_t kReserveBase = 32;     // the host's own files, the log, the user base, a few probes
constexpr std::size_t kReservePerNode = 8;   // a door's channel, pipes and process, and a child task

}  // namespace

std::size_t raisedescriptorlimit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    return static_cast<std::size_t>(r.rlim_cur);
}

std::size_t descriptorlimit()
{
    rlimit r{};
    // A failed read counts as 1048576 here, while raisedescriptorlimit() answers 0 for it.
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 1u << 20;
    return static_cast<std::size_t>(r.rlim_cur);
}

std::size_t descriptorreserve(int nodes, std::size_t limit)
{
    // With 4 nodes and a limit of 1024 this is min(32 + 8 * 4, 512) = 64: descriptorroom() then
    // takes numbers up to 959, descriptorroomagain() up to 927.
    return std::min(kReserveBase + kReservePerNode * static_cast<std::size_t>(std::max(nodes, 0)), limit / 2);
}

bool descriptorroom(int lowest, int nodes)
{
    const std::size_t limit = descriptorlimit();
    return lowest >= 0 && static_cast<std::size_t>(lowest) + descriptorreserve(nodes, limit) < limit;
}

bool descriptorroomagain(int lowest, int nodes)
{
    const std::size_t limit = descriptorlimit();
    const std::size_t reserve = descriptorreserve(nodes, limit);
    return lowest >= 0 && static_cast<std::size_t>(lowest) + reserve + reserve / 2 < limit;
}

int lowestfreedescriptor(int open)
{
    int fd = fcntl(open, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    close(fd);
    return fd;
}

}  // namespace bbs
