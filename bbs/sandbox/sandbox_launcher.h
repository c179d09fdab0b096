// Door starts off the event loop. Starting a sandbox takes a few
// milliseconds: the clone with its namespaces, the id maps, the set-up of its
// root, Landlock and seccomp, and the exec of orvane-doorinit; the host waits
// for each step's report. Done on the event loop, that wait is every other
// caller's wait too. So the host keeps one launcher thread, for as long as
// it runs doors, which does the clone and waits for the set-up, and hands
// each sandbox back to the loop as an event (asio::post, which wakes the
// loop through its own eventfd); the loop then starts the door in it over
// the sandbox's control socket, whose answer it also reads as an event.
//
// A thread, not a launcher process of the host's: the sandbox's first process
// must be the host's child (the host reaps it, writes its id maps and is the
// parent whose end kills it), and the code between the clone and the exec
// already makes system calls only, with everything it needs worked out
// before the clone, as a threaded host requires (sandbox_launch.cpp). Other
// points weighed:
//   - descriptors: every descriptor of the host is close-on-exec, and the
//     child renumbers what it needs (standard ones, the control socket, its
//     report socket) and closes every other one (close_range) before any
//     step, so what the loop opens meanwhile never reaches a door;
//   - the parent-death signal a sandbox asks for follows the thread that
//     cloned it, so the thread lives as long as the Doors that own it, and
//     each sandbox dies with the host; the thread blocks every signal;
//   - a caller who leaves mid-start: the start goes on off the loop, and its
//     sandbox is ended as soon as it is back, before any door runs in it;
//   - a launch that fails is back on the loop as its error, and the start
//     ends as "could not be started" with the log line;
//   - the host's end: launches still queued are dropped, one under way is
//     finished and undone (its process killed and reaped, its descriptors
//     closed), a result the loop never ran is undone the same way.
// One thread serves every node: starts queue behind each other (some 2.5 ms
// each), which is ample for a board's logons.
//
// The test seam ORVANE_DOOR_START_GATE names a FIFO: each launch waits for
// one byte from it first, so a test can hold a start in progress and see
// what the loop does meanwhile, without a clock.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bbs/asio.h"
#include "bbs/sandbox/sandbox.h"
#include "bbs/sandbox/sandbox_launch.h"

namespace bbs {

// A descriptor, closed with its owner.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// What came of one launch. Until taken, the sandbox's first process and its
// control socket are the result's: undone (killed and reaped, closed) with it.
struct LaunchResult {
    LaunchedSandbox launched;
    std::string error;   // "" when it started
    LaunchResult() = default;
    LaunchResult(LaunchResult&& o) noexcept;
    LaunchResult& operator=(LaunchResult&&) = delete;
    ~LaunchResult();
    bool ok() const { return launched.pid > 0; }
};

class SandboxLauncher {
public:
    // Runs on the loop, once, unless the launcher or the loop ended first.
    using OnLaunched = std::function<void(LaunchResult& result)>;

    explicit SandboxLauncher(asio::io_context& io);
    ~SandboxLauncher();
    SandboxLauncher(const SandboxLauncher&) = delete;
    SandboxLauncher& operator=(const SandboxLauncher&) = delete;

    // Queues the launch of a sandbox per `plan` (which outlives the
    // launcher), its output on `out` and, with `cgroup` (open), born in that
    // cgroup; both descriptors are the launch's from now on.
    void launch(const SandboxPlan& plan, OwnedFd out, OwnedFd cgroup, OnLaunched onlaunched);

private:
    struct Job {
        const SandboxPlan* plan = nullptr;
        OwnedFd out, cgroup;
        OnLaunched onlaunched;
    };
    void run();
    bool passgate();   // the test seam: false when the launcher stops meanwhile

    asio::io_context& io_;
    std::string gate_;   // ORVANE_DOOR_START_GATE
    OwnedFd wake_;       // an eventfd: the launcher stops (ends a wait at the gate)
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;   // started with the first launch
};

}  // namespace bbs
