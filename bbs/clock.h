// The board's time: what the callers' time-outs, the door's ready wait, the
// host's alarm for the kernel and the shutdown's grace count in, behind one
// seam, so that a test moves time on instead of waiting for it.
//
// A Clock tells the time (steady, never set back) and keeps the waits of
// the Timers made on it. The board runs on SteadyClock: the steady clock and
// Asio's steady timers on the event loop, nothing in between. A test runs a
// clock of its own (tests/bbs/manual_clock.h) whose time stands still until
// the test moves it; the waits that fall due are then answered in the loop
// in the order real timers would fire. Code on the board takes a Clock& and
// never reads std::chrono::steady_clock itself, so every time-out it arms
// can be reached in a test without the real seconds.
//
// Why an interface and not Asio's own timer on a clock type of ours
// (basic_waitable_timer<Clock>): that clock's now() would be static, one
// time for the whole process, and Asio's reactor would still sleep real
// time until a moved clock's deadline came. A test's clock here is an
// object of the test's, and moving it answers the waits at once.
//
// Timer is the part of asio::steady_timer the board uses, with its meaning:
// a handler runs in the loop, with success when the expiry is reached and
// with asio::error::operation_aborted when the wait is cancelled, the expiry
// set again, or the timer destroyed; a wait on a time already past is
// answered at once (posted, never from inside async_wait).
#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "bbs/asio.h"

namespace bbs {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;
    using Handler = std::function<void(const error_code&)>;

    // One timer's waits, as its clock keeps them.
    class Wait {
    public:
        virtual ~Wait() = default;
        virtual void expires_at(time_point at) = 0;   // cancels the pending waits
        virtual void async_wait(Handler h) = 0;
        virtual void cancel() = 0;
    };

    virtual ~Clock() = default;
    // May be read from any thread (the user base's worker reads it); the
    // waits are the loop's alone.
    virtual time_point now() const = 0;
    virtual std::unique_ptr<Wait> makewait() = 0;
};

class Timer {
public:
    explicit Timer(Clock& clock) : clock_(&clock), wait_(clock.makewait()) {}
    void expires_at(Clock::time_point at) { wait_->expires_at(at); }
    void expires_after(Clock::duration d) { wait_->expires_at(clock_->now() + d); }
    void async_wait(Clock::Handler h) { wait_->async_wait(std::move(h)); }
    void cancel() { wait_->cancel(); }

private:
    Clock* clock_;
    std::unique_ptr<Clock::Wait> wait_;
};

// The board's clock: real time, Asio's steady timers on `io`.
class SteadyClock final : public Clock {
public:
    explicit SteadyClock(asio::io_context& io) : io_(io) {}
    time_point now() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Wait> makewait() override;

private:
    asio::io_context& io_;
};

}  // namespace bbs
