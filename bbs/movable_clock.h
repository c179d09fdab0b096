// Real time that a test can move on: what a test of the whole program uses
// to reach a time-out of seconds without waiting for it.
//
// The program on the board runs on SteadyClock. When a test starts it with
// ORVANE_TEST_CLOCK_FD naming a descriptor it handed down (one end of a
// socket pair), main runs the host on a MovableClock instead and reads that
// descriptor (ClockControl): each line "advance MS" moves the board's time
// on by MS milliseconds, and the host answers "moved MS" with the clock's
// total as soon as the move is made: the waits it made due run in the loop
// right after, so a test looks for what they do (a text, a log line), never
// for the answer alone.
//
// Time still flows as it does for SteadyClock: the doors' ticks, the
// callers' time-outs and every other wait end when real time reaches them,
// unless a move reaches them first. A move is a jump: every armed wait whose
// expiry now lies behind the clock is answered at once, in order of its
// expiry, the rest are set that much sooner. The calendar is not moved: a
// door reads the system's time itself, and the kernel's calendar (the second
// at which it answers a door's plain yield) must turn when the door's does.
//
// Why a descriptor and not a signal or a file: the test and the host speak
// in order, a move is answered once it is made, and nobody but the process
// that started the host holds the other end. A host started without the
// variable has no such descriptor and no way to move its time.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <set>

#include "bbs/clock.h"

namespace bbs {

class MovableClock final : public Clock {
public:
    explicit MovableClock(asio::io_context& io) : io_(io) {}
    ~MovableClock() override;
    MovableClock(const MovableClock&) = delete;
    MovableClock& operator=(const MovableClock&) = delete;

    time_point now() const override { return std::chrono::steady_clock::now() + offset_.load(); }
    std::unique_ptr<Wait> makewait() override;

    // Moves the time on by `d` (not back: a negative `d` does nothing).
    void advance(duration d);
    duration moved() const { return offset_.load(); }

private:
    class MovableWait;
    asio::io_context& io_;
    std::atomic<duration> offset_{duration::zero()};   // moved on the loop, read anywhere
    std::set<MovableWait*> waits_;   // the live ones, each re-armed at a move
};

// Reads the moves of a MovableClock from the descriptor `fd` on the loop
// (lines "advance MS"), answers each with "moved MS", and closes the
// descriptor when the other end goes away or sends anything else.
class ClockControl {
public:
    ClockControl(asio::io_context& io, MovableClock& clock, int fd);
    ~ClockControl();
    ClockControl(const ClockControl&) = delete;
    ClockControl& operator=(const ClockControl&) = delete;

    // The descriptor ORVANE_TEST_CLOCK_FD names, -1 when it is unset; throws
    // std::runtime_error when it is set to anything but an open socket.
    static int fromenvironment();

private:
    struct Reader;
    std::shared_ptr<Reader> reader_;
};

}  // namespace bbs
