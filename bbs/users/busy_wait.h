// The host's wait for another program's lock on the user base (a sysop's
// tool, a backup), counted on the board's Clock: a test that moves the
// board's time on reaches the end of the wait without the real seconds.
//
// The wait runs on the user base's worker thread, inside SQLite's call, and
// the Clock is the loop's alone. So the worker asks the loop: when SQLite
// first meets the lock, the loop sets the wait's end (its clock's now plus
// `most`); at each pause after, the loop notes its clock's now for the
// worker, which gives up once that is past the end. Real time bounds the
// wait too (the board's time never runs slower than real time, and a loop
// that has stopped answers nothing), so the wait is never longer than with
// SQLite's own time-out. The worker pauses between tries as SQLite's own wait
// does, a few milliseconds at first and at most 25.
#pragma once
#include <chrono>

#include "bbs/asio.h"
#include "bbs/clock.h"
#include "bbs/users/sqlite.h"

namespace bbs {

// `clock` and `io` outlive every user base call that uses the wait.
sql::BusyWait boardbusywait(asio::io_context& io, Clock& clock, std::chrono::milliseconds most = sql::kBusyTimeout);

}  // namespace bbs
