// The physical floor: two loopback sockets joined by a minimal relay thread
// that copies each side's bytes to the other as they come.
#pragma once
#include <atomic>
#include <thread>
#include <vector>

namespace bench {

class Relay {
public:
    // Makes `pairs` joined pairs; a() and b() are the two outer ends of pair i.
    explicit Relay(int pairs);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int a(int pair) const { return outer_[2 * pair]; }
    int b(int pair) const { return outer_[2 * pair + 1]; }

private:
    void run();
    std::vector<int> outer_;   // what the benchmark writes and reads
    std::vector<int> inner_;   // what the relay reads and writes, same order
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace bench
