#include "bbs/users/busy_wait.h"

#include <algorithm>
#include <array>
#include <thread>

namespace bbs {

namespace {

std::chrono::milliseconds pausefor(int tries)
{
    constexpr std::array<int, 8> kPauses{1, 2, 5, 10, 15, 20, 25, 25};
    return std::chrono::milliseconds(kPauses[static_cast<std::size_t>(std::clamp(tries, 0, 7))]);
}

}  // namespace

void BoardBusyWait::begin(Clock::time_point asked)
{
    end_ = asked + most_;
}

sql::BusyWait BoardBusyWait::wait()
{
    sql::BusyWait w;
    w.most = most_;
    w.pause = [this](int tries) { return pause(tries); };
    return w;
}

bool BoardBusyWait::pause(int tries)
{
    const auto realnow = std::chrono::steady_clock::now();
    if (tries == 0) realstart_ = realnow;
    if (realnow - realstart_ >= most_) return false;
    if (end_ && clock_.now() >= *end_) return false;
    std::this_thread::sleep_for(pausefor(tries));
    return true;
}

}  // namespace bbs
