// One running sandbox, as the host sees it: the sandbox's first process
// (orvane-doorinit, reaped once its socket closes) and the control socket over which
// it starts the door and its child tasks inside, kills them, and tells of
// their ends (doorinit_protocol.h). Every task process of the sandbox holds
// it; when the last lets go, the control socket closes and the sandbox ends.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bbs/asio.h"
#include "bbs/sandbox/doorinit_protocol.h"
#include "bbs/sandbox/sandbox.h"
#include "bbs/sandbox/sandbox_cgroup.h"
#include "bbs/sandbox/sandbox_launch.h"

namespace bbs {

class InitEnd;   // the wait for its first process's end (door_sandbox.cpp)

class DoorSandbox : public std::enable_shared_from_this<DoorSandbox> {
public:
    // A task's end: its wait status; `lost` when the sandbox ended without
    // saying how the task did.
    using OnEnd = std::function<void(int status, bool lost)>;

    // A task started: its pid as the host sees it, or -1 with why not.
    using OnStarted = std::function<void(pid_t pid, const std::string& error)>;

    // The sandbox a launch started (sandbox_launcher.h), its first process
    // and control socket taken from `launched`; in `cgroup` of the plan's
    // cgroups, or -1.
    static std::shared_ptr<DoorSandbox> adopt(asio::io_context& io, const SandboxPlan& plan, LaunchedSandbox& launched,
                                              int cgroup);
    ~DoorSandbox();
    DoorSandbox(const DoorSandbox&) = delete;
    DoorSandbox& operator=(const DoorSandbox&) = delete;

    // Starts `program` as `task` in the sandbox, with the channel's and the
    // output's ends given to it as fd 3 and 1, 2 (sent with the request, so
    // the caller may close its own at once). False with `error` set when the
    // request cannot go out; else `onstarted` is called once, from the loop,
    // when the sandbox's init has answered (or ended), and, once it started,
    // `onend` once at its end. The answer is read as any other message of
    // the control socket, so the loop never waits for it.
    bool spawn(int task, const std::string& program, int channel, int out, std::string& error, OnStarted onstarted,
               OnEnd onend);
    void kill(int task);
    pid_t initpid() const { return pid_; }

    DoorSandbox(asio::io_context& io, pid_t pid, int control, bool pidns);
    // Its processes are in a cgroup of their own: the door's end is the cgroup's.
    void incgroup(std::shared_ptr<DoorCgroups> cgroups, int id);

private:
    void watch();
    void drain();
    void dispatch(const InitMessage& m);
    void initended();   // its control socket closed: its end is awaited
    void initreaped(int status, bool reaped);
    pid_t outerpid(pid_t inner) const;

    asio::io_context& io_;
    pid_t pid_;
    bool pidns_;
    bool reaped_ = false;
    asio::posix::stream_descriptor control_;
    int roottask_ = 0;
    std::map<int, OnEnd> tasks_;
    struct Starting {
        OnStarted onstarted;
        OnEnd onend;
    };
    std::map<int, Starting> starting_;   // asked to start, not yet answered
    std::shared_ptr<DoorCgroups> cgroups_;
    int cgroup_ = -1;
    std::shared_ptr<InitEnd> end_;   // its end, awaited from the loop
};

}  // namespace bbs
