// The real host, started as a child process for a benchmark run, and the
// CPU time and memory of it and of its door processes, read from /proc.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Usage {
    double hostcpu = 0;    // seconds, user + system
    double doorcpu = 0;    // seconds, all live door processes together
    long hostrss = 0;      // KiB
    long doorrss = 0;      // KiB, all doors together
    int doors = 0;
};

class HostProcess {
public:
    HostProcess(const std::string& bindir, int nodes, const std::vector<std::string>& extra);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    Usage usage() const;

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string dir_;
};

}  // namespace bench
