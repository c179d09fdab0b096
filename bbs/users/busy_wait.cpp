#include "bbs/users/busy_wait.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace bbs {

namespace {

// One wait for a lock: what the loop tells the worker, in the clock's ticks
// since its epoch (0: not told yet).
struct LockWait {
    std::atomic<Clock::duration::rep> end{0};
    std::atomic<Clock::duration::rep> seen{0};
    std::chrono::steady_clock::time_point realstart = std::chrono::steady_clock::now();
};

Clock::duration::rep ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

std::chrono::milliseconds pausefor(int tries)
{
    constexpr std::array<int, 8> kPauses{1, 2, 5, 10, 15, 20, 25, 25};
    return std::chrono::milliseconds(kPauses[static_cast<std::size_t>(std::clamp(tries, 0, 7))]);
}

}  // namespace

sql::BusyWait boardbusywait(asio::io_context& io, Clock& clock, std::chrono::milliseconds most)
{
    sql::BusyWait wait;
    wait.most = most;
    // SQLite calls it on the worker only, one lock at a time.
    wait.pause = [&io, &clock, most, current = std::shared_ptr<LockWait>()](int tries) mutable {
        if (tries == 0 || !current) {
            current = std::make_shared<LockWait>();
            asio::post(io, [&clock, most, w = current] { w->end = ticks(clock.now() + most); });
        }
        const auto end = current->end.load();
        if (end != 0 && current->seen.load() >= end) return false;
        if (std::chrono::steady_clock::now() - current->realstart >= most) return false;
        asio::post(io, [&clock, w = current] { w->seen = ticks(clock.now()); });
        std::this_thread::sleep_for(pausefor(tries));
        return true;
    };
    return wait;
}

}  // namespace bbs
