// The real host, started as a child process in a session of its own for a
// benchmark run, and the CPU time and memory of it and of its door processes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proc.h"

namespace bench {

struct Usage {
    Cpu host;
    Cpu doors;         // all live door processes together
    int doorcount = 0;
};

class HostProcess {
public:
    HostProcess(const std::string& bindir, int nodes, const std::vector<std::string>& extra);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    std::uint16_t port() const { return port_; }
    // The SSH and web listeners' ports, when `extra` has --ssh or --web (0 otherwise).
    std::uint16_t sshport() const { return sshport_; }
    std::uint16_t webport() const { return webport_; }
    // The host key the SSH listener made at its start.
    std::string sshhostkey() const { return datadir() + "/ssh_host_ed25519_key"; }
    std::string datadir() const { return dir_ + "/data"; }
    pid_t pid() const { return pid_; }
    Usage usage() const;
    Memory hostmemory() const;
    Memory doormemory(int& count) const;  // all doors together
    // The host's start line about its doors' sandbox ("doors sandboxed: …"
    // or a warning that they are not), from its log.
    const std::string& sandboxline() const { return sandboxline_; }
    bool sandboxed() const { return sandboxline_.rfind("doors sandboxed: ", 0) == 0; }

private:
    pid_t pid_ = -1;
    std::string sandboxline_;
    std::uint16_t port_ = 0, sshport_ = 0, webport_ = 0;
    std::string dir_;
};

}  // namespace bench
