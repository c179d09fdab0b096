// The host's wait for another program's lock on the user base (a sysop's
// tool, a backup), counted on the board's Clock: a test that moves the
// board's time on reaches the end of the wait without the real seconds.
//
// A call to the user base may wait `most` of the board's time from when the
// loop asked for it (as it is posted to the worker: the wait's end is set in
// the loop's order of events, however late the worker gets to it). The wait
// itself runs on the worker thread, inside SQLite's call, and reads the
// board's clock there; real time bounds each wait for a lock too (SQLite's
// own time-out, `most`: the board's time never runs slower than real time),
// so no wait is longer than SQLite's own. Between tries the worker pauses as
// SQLite's own wait does, a few milliseconds at first and at most 25.
#pragma once
#include <chrono>
#include <optional>

#include "bbs/clock.h"
#include "bbs/users/sqlite.h"

namespace bbs {

class BoardBusyWait {
public:
    explicit BoardBusyWait(Clock& clock, std::chrono::milliseconds most = sql::kBusyTimeout)
        : clock_(clock), most_(most)
    {
    }
    BoardBusyWait(const BoardBusyWait&) = delete;
    BoardBusyWait& operator=(const BoardBusyWait&) = delete;

    // On the loop, as it asks for a call: the board's time.
    Clock::time_point asked() const { return clock_.now(); }
    // On the worker, as that call begins: its waits end `most` after `asked`.
    // (Before any call, as when the base is opened, real time alone counts.)
    void begin(Clock::time_point asked);
    // The wait for the user base's connection, which uses it on the worker
    // only, while this object lives.
    sql::BusyWait wait();

private:
    bool pause(int tries);

    Clock& clock_;
    const std::chrono::milliseconds most_;
    // The call under way (the worker's alone).
    std::optional<Clock::time_point> end_;
    std::chrono::steady_clock::time_point realstart_{};
};

}  // namespace bbs
