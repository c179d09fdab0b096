// A board clock that stands still until the test moves it (bbs/clock.h), so
// that a test reaches a time-out of seconds or minutes without waiting.
//
// advance(d) moves the time on by d. Each wait that falls due on the way is
// answered in order of its due time (waits due at the same time in the
// order they were armed), with the time standing at that due time, and the
// loop's ready work is run after each, so what one timer starts (a further
// timer, a write to a socket, a posted step) happens before the next one
// fires, as it would in real time. A wait armed on the way that falls due
// before the end fires on the way too. advance() runs the loop itself: call
// it from the test, never from a handler in the loop. A loop that never runs
// out of ready work (a busy loop) is left after kMostHandlers handlers at a
// step, so that the test's own checks see it rather than hang.
#pragma once
#include <atomic>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "bbs/clock.h"

namespace bbs::unit {

class ManualClock final : public Clock {
public:
    explicit ManualClock(asio::io_context& io) : io_(io) {}
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    time_point now() const override { return now_.load(); }
    std::unique_ptr<Wait> makewait() override { return std::make_unique<ManualWait>(*this); }

    void advance(duration d)
    {
        const time_point end = now_.load() + d;
        runready();
        while (!due_.empty() && due_.begin()->first.first <= end) {
            auto it = due_.begin();
            now_ = std::max(now_.load(), it->first.first);
            Handler h = std::move(it->second.second);
            it->second.first->armed_.erase(it->first.second);
            due_.erase(it);
            asio::post(io_, [h = std::move(h)] { h(error_code()); });
            runready();
        }
        now_ = end;
        runready();
    }

    // How many waits are armed (not yet due, not cancelled).
    std::size_t armed() const { return due_.size(); }

private:
    // (due time, arming order) -> (its timer's wait, the handler)
    using Key = std::pair<time_point, std::uint64_t>;

    class ManualWait final : public Wait {
    public:
        explicit ManualWait(ManualClock& clock) : clock_(clock) {}
        ~ManualWait() override { cancel(); }
        void expires_at(time_point at) override
        {
            cancel();
            at_ = at;
        }
        void async_wait(Handler h) override
        {
            if (at_ <= clock_.now_.load()) {
                asio::post(clock_.io_, [h = std::move(h)] { h(error_code()); });
                return;
            }
            const Key key{at_, ++clock_.armings_};
            clock_.due_.emplace(key, std::make_pair(this, std::move(h)));
            armed_.emplace(key.second, key);
        }
        void cancel() override
        {
            for (const auto& [order, key] : armed_) {
                auto it = clock_.due_.find(key);
                asio::post(clock_.io_, [h = std::move(it->second.second)] { h(asio::error::operation_aborted); });
                clock_.due_.erase(it);
            }
            armed_.clear();
        }

    private:
        friend class ManualClock;
        ManualClock& clock_;
        time_point at_{};
        std::map<std::uint64_t, Key> armed_;   // this timer's waits in the clock's queue, by arming order
    };

    static constexpr std::size_t kMostHandlers = 100000;
    void runready()
    {
        if (io_.stopped()) io_.restart();
        for (std::size_t n = 0; n < kMostHandlers && io_.poll_one(); ++n) {
        }
    }

    asio::io_context& io_;
    std::atomic<time_point> now_{time_point(std::chrono::hours(1))};   // any start serves; not zero, so a default time point is past
    std::uint64_t armings_ = 0;
    std::map<Key, std::pair<ManualWait*, Handler>> due_;
};

}  // namespace bbs::unit
