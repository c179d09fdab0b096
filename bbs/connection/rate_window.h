// At most `count` events in any `window`: what a caller may page or send to
// other callers, so that one caller cannot flood another's screen.
#pragma once
#include <chrono>
#include <deque>

namespace bbs {

class RateWindow {
public:
    using Clock = std::chrono::steady_clock;

    RateWindow(int count, Clock::duration window) : count_(count), window_(window) {}

    // Takes one event at `now`; false (and not counted) when the window is full.
    // A count of 0 or less means no limit.
    bool take(Clock::time_point now = Clock::now())
    {
        if (count_ <= 0) return true;
        while (!times_.empty() && now - times_.front() >= window_) times_.pop_front();
        if (static_cast<int>(times_.size()) >= count_) return false;
        times_.push_back(now);
        return true;
    }
    void clear() { times_.clear(); }

private:
    int count_;
    Clock::duration window_;
    std::deque<Clock::time_point> times_;
};

}  // namespace bbs
