// One task's process: spawned with fd 3 on its end of a SOCK_SEQPACKET
// socketpair (the kernel channel), working directory the door directory,
// every other descriptor closed. Sandboxed (sandbox.h), a door is started
// in a sandbox of its own and a child task in its door's, by the sandbox's
// init, which tells of its end; without, it is a plain child of the host in
// a process group of its own, reaped through a pidfd (or, where none can be
// had, on SIGCHLD). Speaks the channel's frames (hello, welcome with the
// arena's and the data area's memfds, interrupt and reply), and can kill it.
#pragma once
#include <chrono>
#include <sys/types.h>

#include "bbs/asio.h"
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bbs/clock.h"
#include "bbs/tasks/door_output.h"
#include "bbs/sandbox/door_sandbox.h"
#include "bbs/tasks/frames.h"
#include "bbs/sandbox/sandbox_launcher.h"
#include "bbs/kernel/kernel.h"
#include "platform/channel.h"

namespace bbs {

class TaskProcess : public TaskLink {
public:
    using OnInterrupt = std::function<bool(std::uint8_t vector, std::uint8_t flags, const Registers& regs)>;
    using OnExit = std::function<void(int status, const std::string& how)>;
    using OnPortWrite = std::function<void(word port, const std::uint8_t* bytes, std::size_t n)>;
    // A checked store: AX of the answer (1 stored, 0 refused), or nullopt
    // when the door broke the protocol (the channel closes).
    using OnStore = std::function<std::optional<word>(std::uint32_t at, const std::uint8_t* bytes, std::size_t n)>;

    // `datafd` is the task's own data area (Arena::attachdata), -1 for none;
    // the grace after a closed channel runs on `clock` (the host's).
    TaskProcess(asio::io_context& io, Clock& clock, int arenafd, int datafd, std::uint16_t dataseg);
    ~TaskProcess() override;
    TaskProcess(const TaskProcess&) = delete;
    TaskProcess& operator=(const TaskProcess&) = delete;

    // Starts `program` in `dir`. False (with `error` set) when it cannot
    // start. A plain process has started on return; a sandboxed one may
    // still be starting (starting()): its start goes on off the loop, and
    // onstarted() tells how it went.
    bool start(const std::filesystem::path& program, const std::filesystem::path& dir, std::string& error);
    // Called once when a start that was still going on after start() has
    // ended: "" when the process runs, else why it could not start (the
    // process then never ran, and no onexit follows); before start().
    void onstarted(std::function<void(const std::string& error)> f) { onstarted_ = std::move(f); }
    bool starting() const { return starting_; }

    // Called for every interrupt frame; false closes the channel.
    void oninterrupt(OnInterrupt f) { oninterrupt_ = std::move(f); }
    // Port bytes that ride behind an interrupt frame; called before its interrupt.
    void onportwrite(OnPortWrite f) { onportwrite_ = std::move(f); }
    // A write outside the door's own data area (platform/channel.h).
    void onstore(OnStore f) { onstore_ = std::move(f); }
    // Where the welcome tells the door the mirrors are (0: none), and its task.
    void setmirrors(std::uint32_t portmirror, std::uint16_t ports, std::uint16_t task, std::uint32_t taskmirror)
    {
        portmirror_ = portmirror;
        ports_ = ports;
        task_ = task;
        taskmirror_ = taskmirror;
    }
    // Called once, when the process has been reaped.
    void onexit(OnExit f) { onexit_ = std::move(f); }
    // Each line the process writes on its standard output or error,
    // escaped and bounded (door_output.h); before start().
    void onoutput(OutputLines::Sink f) { onoutput_ = std::move(f); }
    // How long the process may outlive its channel before it is killed.
    void setgrace(std::chrono::milliseconds grace) { grace_ = grace; }
    // Called when the door broke its channel (a frame that is not one, or a
    // fault while serving its call), just before the channel is closed.
    void onbroken(std::function<void(const std::string& why)> f) { onbroken_ = std::move(f); }

    // Reaps by SIGCHLD instead of a pidfd (as where pidfd_open fails); before start().
    void reapbysignal() { bysignal_ = true; }
    // Starts the process in a new sandbox made per `plan` by `launcher` (a
    // door); before start().
    void sandboxwith(const SandboxPlan* plan, SandboxLauncher* launcher)
    {
        plan_ = plan;
        launcher_ = launcher;
    }
    // Starts the process in this sandbox (a child task: its door's); before start().
    void setsandbox(std::shared_ptr<DoorSandbox> sandbox) { sandbox_ = std::move(sandbox); }
    const std::shared_ptr<DoorSandbox>& sandbox() const { return sandbox_; }

    void reply(const Registers& regs) override;
    bool carrieskeys() const override { return true; }
    void replywithkeys(const Registers& regs, word port, const std::uint8_t* keys, std::size_t n) override;
    // Kills the process; one still starting is called off (its start ends
    // as one that could not start, and no process of it is left).
    void kill();
    pid_t pid() const { return pid_; }

private:
    void readframes();
    bool serveframe(std::size_t n);   // false when the channel is closed or broken
    bool welcome();
    void broken(const std::string& why);
    void waitexit();
    bool reap();   // true once the process is reaped (onexit has run)
    bool startsandboxed(const std::filesystem::path& program, int child, int out[2], int channel, std::string& error);
    void launched(LaunchResult& result, int cgroup);   // the door's sandbox is back from the launcher
    bool spawninsandbox(std::string& error);           // asks the sandbox's init to start the program
    void started(pid_t pid, const std::string& error);
    void startfailed(const std::string& error);
    void finished(int status, bool lost);   // the process has ended: onexit
    void closechannel();

    asio::io_context& io_;
    int arenafd_;
    int datafd_;
    std::uint16_t dataseg_;
    const SandboxPlan* plan_ = nullptr;
    SandboxLauncher* launcher_ = nullptr;
    // While a sandboxed start goes on: the program's path as the sandbox
    // sees it, and the ends of its channel and output that go to it.
    std::string inpath_;
    OwnedFd childchannel_, childout_;
    bool starting_ = false;
    bool calledoff_ = false;   // killed while starting
    std::function<void(const std::string&)> onstarted_;
    std::shared_ptr<DoorSandbox> sandbox_;
    pid_t pid_ = -1;
    bool welcomed_ = false;
    bool exited_ = false;
    asio::posix::stream_descriptor channel_;
    std::array<std::uint8_t, platform::kFrameLimit + 1> inbuf_{};
    std::vector<std::uint8_t> joined_;   // a frame's port runs joined a port each (joinruns)
    asio::posix::stream_descriptor pidfd_;
    std::unique_ptr<asio::signal_set> sigchld_;   // reaping without a pidfd
    bool bysignal_ = false;
    Timer reaper_;                  // kills a process that outlives its channel
    std::chrono::milliseconds grace_{5000};
    OnInterrupt oninterrupt_;
    OnPortWrite onportwrite_;
    OnStore onstore_;
    std::uint32_t portmirror_ = 0;
    std::uint16_t ports_ = 0;
    std::uint16_t task_ = 0;
    std::uint32_t taskmirror_ = 0;
    OnExit onexit_;
    OutputLines::Sink onoutput_;
    std::unique_ptr<DoorOutput> output_;
    std::function<void(const std::string&)> onbroken_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
