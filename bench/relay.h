// The physical floor: pairs of loopback sockets joined by a minimal relay in
// a process of its own (its own session, like the host), which copies each
// side's bytes to the other as they come. The benchmark types into it at the
// same time and rate as into the host, so both see the same machine.
#pragma once
#include <sys/types.h>

#include <vector>

namespace bench {

class Relay {
public:
    // Makes `pairs` joined pairs; a() and b() are the two outer ends of pair i.
    explicit Relay(int pairs);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int a(int pair) const { return outer_[2 * static_cast<std::size_t>(pair)]; }
    int b(int pair) const { return outer_[2 * static_cast<std::size_t>(pair) + 1]; }
    pid_t pid() const { return pid_; }

private:
    std::vector<int> outer_;   // what the benchmark writes and reads
    pid_t pid_ = -1;
};

}  // namespace bench
