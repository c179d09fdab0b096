// The physical floor: pairs of loopback sockets joined by a minimal relay in
// a process of its own (its own session, like the host), which copies each
// side's bytes to the other as they come. The benchmark types into it at the
// same time and rate as into the host, so both see the same machine.
#pragma once
#include <sys/types.h>

#include <memory>
#include <vector>

#include "caller.h"

namespace bench {

// One outer end: the bytes as they are, no carrier around them.
class RelayEnd : public Line {
public:
    explicit RelayEnd(int fd) : fd_(fd) {}
    ~RelayEnd() override;
    RelayEnd(const RelayEnd&) = delete;
    RelayEnd& operator=(const RelayEnd&) = delete;
    int fd() const override { return fd_; }
    std::size_t put(std::string_view bytes) override;
    std::string take() override;

private:
    int fd_;
};

class Relay {
public:
    // Makes `pairs` joined pairs; a() and b() are the two outer ends of pair i.
    explicit Relay(int pairs);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    Line& a(int pair) const { return *outer_[2 * static_cast<std::size_t>(pair)]; }
    Line& b(int pair) const { return *outer_[2 * static_cast<std::size_t>(pair) + 1]; }
    pid_t pid() const { return pid_; }

private:
    std::vector<std::unique_ptr<RelayEnd>> outer_;   // what the benchmark writes and reads
    pid_t pid_ = -1;
};

}  // namespace bench
