#include "bbs/tasks/taskprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bbs/log/log.h"
#include "platform/fdpassing.h"

extern char** environ;

namespace bbs {

TaskProcess::TaskProcess(asio::io_context& io, Clock& clock, int arenafd, int datafd, std::uint16_t dataseg)
    : io_(io), arenafd_(arenafd), datafd_(datafd), dataseg_(dataseg), channel_(io), pidfd_(io), reaper_(clock)
{
}

TaskProcess::~TaskProcess()
{
    *alive_ = false;
    if (sandbox_) {
        if (!exited_) sandbox_->kill(task_);
        return;
    }
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool TaskProcess::start(const std::filesystem::path& program, const std::filesystem::path& dir, std::string& error)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // The child's end must not already be fd 3: dup2 onto itself would keep
    // its close-on-exec flag. It blocks: the door waits for every reply.
    int child = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    int flags = child < 0 ? -1 : fcntl(child, F_GETFL);
    if (flags < 0 || fcntl(child, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::string("channel: ") + std::strerror(errno);
        if (child >= 0) close(child);
        close(sv[0]);
        return false;
    }

    // The door's standard output and error come to the host, which logs
    // them line by line; never straight into the host's own standard error.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("output pipe: ") + std::strerror(errno);
        close(child);
        close(sv[0]);
        return false;
    }
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);

    if (plan_ || sandbox_) return startsandboxed(program, child, out, sv[0], error);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_adddup2(&fa, child, platform::kChannelFd);
    posix_spawn_file_actions_addclosefrom_np(&fa, platform::kChannelFd + 1);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A process group of its own: Ctrl-C at the sysop's terminal reaches the
    // host alone, which then orders each door to leave.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    int rc = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(child);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        close(sv[0]);
        pid_ = -1;
        error = std::strerror(rc);
        return false;
    }
    channel_.assign(sv[0]);
    output_ = std::make_unique<DoorOutput>(io_, out[0], onoutput_ ? onoutput_ : [](const std::string& line) {
        logline("door: " + line);
    });
    // A pidfd (close-on-exec by itself) tells of this child's end alone;
    // without one, every SIGCHLD is a cue to try this child.
    int pfd = bysignal_ ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pfd >= 0) {
        pidfd_.assign(pfd);
    } else {
        sigchld_ = std::make_unique<asio::signal_set>(io_, SIGCHLD);
    }
    readframes();
    waitexit();
    return true;
}

bool TaskProcess::startsandboxed(const std::filesystem::path& program, int child, int out[2], int channel,
                                 std::string& error)
{
    // The sandbox sees the door's files at their own paths, symbolic links resolved.
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(program, ec);
    inpath_ = ec ? program.string() : canonical.string();
    childchannel_ = OwnedFd(child);
    childout_ = OwnedFd(out[1]);
    // The host's ends are read from now on: nothing comes before the
    // process is there, and the ends held above keep them from closing.
    channel_.assign(channel);
    output_ = std::make_unique<DoorOutput>(io_, out[0], onoutput_ ? onoutput_ : [](const std::string& line) {
        logline("door: " + line);
    });
    auto undo = [&](const std::string& why) {
        childchannel_.reset();
        childout_.reset();
        output_.reset();
        error_code ignore;
        channel_.close(ignore);
        error = why;
        return false;
    };
    if (sandbox_) {
        // A child task, in its door's sandbox.
        starting_ = true;
        if (!spawninsandbox(error)) {
            starting_ = false;
            return undo(error);
        }
        return true;
    }
    // A door: its sandbox is made off the loop (sandbox_launcher.h).
    int procs = -1, cgroup = -1;
    if (plan_->cgroups && (cgroup = plan_->cgroups->create(procs, error)) < 0) return undo("sandbox: " + error);
    OwnedFd launchout(::fcntl(childout_.get(), F_DUPFD_CLOEXEC, 0));
    if (launchout.get() < 0) {
        const int err = errno;
        if (procs >= 0) ::close(procs);
        if (cgroup >= 0) plan_->cgroups->end(cgroup);
        return undo(std::string("sandbox: output: ") + std::strerror(err));
    }
    starting_ = true;
    auto alive = alive_;
    launcher_->launch(*plan_, std::move(launchout), OwnedFd(procs),
                      [this, alive, cgroup, cgroups = plan_->cgroups](LaunchResult& result) {
                          if (*alive) {
                              launched(result, cgroup);
                          } else if (cgroup >= 0) {
                              cgroups->end(cgroup);   // the process went meanwhile; the result is undone with it
                          }
                      });
    return true;
}

void TaskProcess::launched(LaunchResult& result, int cgroup)
{
    if (!result.ok()) {
        if (cgroup >= 0) plan_->cgroups->end(cgroup);
        startfailed("sandbox: " + result.error);
        return;
    }
    sandbox_ = DoorSandbox::adopt(io_, *plan_, result.launched, cgroup);
    // Called off meanwhile: no door runs in it; the sandbox ends with this process.
    if (calledoff_) {
        startfailed({});
        return;
    }
    std::string error;
    if (!spawninsandbox(error)) startfailed(error);
}

bool TaskProcess::spawninsandbox(std::string& error)
{
    auto alive = alive_;
    const bool asked = sandbox_->spawn(
        task_, inpath_, childchannel_.get(), childout_.get(), error,
        [this, alive](pid_t pid, const std::string& why) {
            if (*alive) started(pid, why);
        },
        [this, alive](int status, bool lost) {
            if (*alive) finished(status, lost);
        });
    // They went with the request (or it failed): the sandbox has its own.
    childchannel_.reset();
    childout_.reset();
    return asked;
}

void TaskProcess::started(pid_t pid, const std::string& error)
{
    if (!error.empty()) {
        startfailed(error);
        return;
    }
    starting_ = false;
    pid_ = pid;
    readframes();
    if (onstarted_) onstarted_({});
}

void TaskProcess::startfailed(const std::string& error)
{
    starting_ = false;
    exited_ = true;   // nothing of it runs: nothing to kill or wait for
    childchannel_.reset();
    childout_.reset();
    error_code ignore;
    channel_.close(ignore);
    if (output_) output_->drain();
    output_.reset();
    sandbox_.reset();
    const std::string why = calledoff_ ? "its start was called off" : error;
    if (onstarted_) onstarted_(why.empty() ? "its start was called off" : why);
}

void TaskProcess::readframes()
{
    auto alive = alive_;
    // A read, not a wait for readiness: the reactor tries it at once and
    // keeps the descriptor armed, so a frame costs no re-arm. Each read takes
    // one frame; the byte beyond the longest frame shows one that is too long.
    channel_.async_read_some(asio::buffer(inbuf_), [this, alive](const error_code& ec, std::size_t n) {
        if (!*alive || !channel_.is_open()) return;
        if (ec) {
            closechannel();
            return;
        }
        if (serveframe(n)) readframes();
    });
}

bool TaskProcess::serveframe(std::size_t n)
{
    auto alive = alive_;
    DoorFrame frame = parseframe({inbuf_.data(), n}, n > platform::kFrameLimit, welcomed_);
    if (frame.kind == DoorFrame::Kind::Broken) {
        broken(frame.why);
        return false;
    }
    if (frame.kind == DoorFrame::Kind::Hello) {
        if (welcome()) return true;
        closechannel();
        return false;
    }
    // A fault while serving this task ends this task alone.
    bool served = false;
    try {
        joinruns(frame.runs, joined_);
        for (const auto& run : frame.runs)
            if (onportwrite_) onportwrite_(run.port, run.bytes.data(), run.bytes.size());
        if (frame.kind == DoorFrame::Kind::Store) {
            // The port bytes kept before the store went out first, since the door wrote them first.
            auto ax = onstore_ ? onstore_(frame.address, frame.stored.data(), frame.stored.size()) : std::nullopt;
            if (ax) {
                Registers regs;
                regs.ax = *ax;
                reply(regs);
            }
            served = ax.has_value();
        } else {
            served = oninterrupt_ && oninterrupt_(frame.interrupt.vector, frame.interrupt.flags, frame.interrupt.regs);
        }
    } catch (const std::exception& e) {
        if (!*alive) return false;
        broken(std::string("fault while serving its call: ") + e.what());
        return false;
    }
    if (!*alive || !channel_.is_open()) return false;
    if (!served) {
        closechannel();
        return false;
    }
    return true;
}

bool TaskProcess::welcome()
{
    platform::ChannelWelcome welcome;
    welcome.dataseg = dataseg_;
    welcome.datasize = kDataAreaSize;
    welcome.arenasize = static_cast<std::uint32_t>(platform::kArenaSize);
    welcome.portmirror = portmirror_;
    welcome.ports = ports_;
    welcome.task = task_;
    welcome.taskmirror = taskmirror_;
    // The sealed arena, and the task's own data area when it has one.
    const int fds[2] = {arenafd_, datafd_};
    const std::span<const int> sent(fds, datafd_ >= 0 ? 2 : 1);
    if (platform::sendwithfds(channel_.native_handle(), &welcome, sizeof welcome, sent) != sizeof welcome) return false;
    welcomed_ = true;
    return true;
}

void TaskProcess::broken(const std::string& why)
{
    if (onbroken_) onbroken_(why);
    closechannel();
}

void TaskProcess::reply(const Registers& regs)
{
    if (!channel_.is_open()) return;
    platform::ReplyFrame frame{regs};
    // One reply per call and the door waits for it, so the socket's buffer
    // always has room; a failed send means the door is gone.
    if (send(channel_.native_handle(), &frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) closechannel();
}

void TaskProcess::replywithkeys(const Registers& regs, word port, const std::uint8_t* keys, std::size_t n)
{
    if (!channel_.is_open()) return;
    struct {
        platform::ReplyFrame reply;
        platform::KeyHandover head;
        std::uint8_t keys[platform::kHandoverMost];
    } frame{{regs}, {port, static_cast<std::uint16_t>(n)}, {}};
    n = std::min(n, platform::kHandoverMost);
    std::memcpy(frame.keys, keys, n);
    const std::size_t size = sizeof frame.reply + sizeof frame.head + n;
    if (send(channel_.native_handle(), &frame, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) closechannel();
}

void TaskProcess::closechannel()
{
    if (!channel_.is_open()) return;
    error_code ec;
    channel_.close(ec);
    if (exited_) return;
    // Without its channel a door can do nothing more; it ends at once on its
    // own, and one that does not is not left behind.
    auto alive = alive_;
    reaper_.expires_after(grace_);
    reaper_.async_wait([this, alive](const error_code& e) {
        if (!e && *alive) kill();
    });
}

void TaskProcess::waitexit()
{
    auto alive = alive_;
    if (pidfd_.is_open()) {
        pidfd_.async_wait(asio::posix::stream_descriptor::wait_read, [this, alive](const error_code& ec) {
            if (!*alive || ec) return;
            if (!reap()) waitexit();
        });
        return;
    }
    if (!sigchld_) return;
    // The child may have ended before the signal set was there: try first.
    if (reap()) return;
    sigchld_->async_wait([this, alive](const error_code& ec, int) {
        if (!*alive || ec) return;
        waitexit();
    });
}

bool TaskProcess::reap()
{
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    error_code ignore;
    pidfd_.close(ignore);
    if (sigchld_) sigchld_->cancel(ignore);
    finished(status, r < 0);
    return true;
}

void TaskProcess::finished(int status, bool lost)
{
    if (exited_) return;
    exited_ = true;
    closechannel();
    // What it wrote comes before its end in the log.
    if (output_) output_->drain();
    std::string how;
    int code = 0;
    if (lost) {
        how = "lost";
    } else if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        how = "exit status " + std::to_string(code);
    } else if (WIFSIGNALED(status)) {
        code = 128 + WTERMSIG(status);
        how = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
        // The shared tables are read-only in a door: a raw write there ends it so.
        if (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGBUS)
            how += ": a memory access outside what the door may touch, such as a write into the shared tables";
    }
    if (onexit_) onexit_(code, how);
}

void TaskProcess::kill()
{
    if (exited_) return;
    if (starting_) calledoff_ = true;
    if (starting_ && !sandbox_) return;   // still at the launcher: undone when it is back
    if (sandbox_) {
        sandbox_->kill(task_);
    } else if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
    }
}

}  // namespace bbs
