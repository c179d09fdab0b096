#include "bbs/sandbox/door_sandbox.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fdpassing.h"

namespace bbs {

std::shared_ptr<DoorSandbox> DoorSandbox::adopt(asio::io_context& io, const SandboxPlan& plan, LaunchedSandbox& launched,
                                                int cgroup)
{
    auto sandbox = std::make_shared<DoorSandbox>(io, launched.pid, launched.control, (plan.layers & kLayerPid) != 0);
    launched.pid = -1;
    launched.control = -1;
    if (cgroup >= 0) sandbox->incgroup(plan.cgroups, cgroup);
    sandbox->watch();
    return sandbox;
}

DoorSandbox::DoorSandbox(asio::io_context& io, pid_t pid, int control, bool pidns)
    : io_(io), pid_(pid), pidns_(pidns), control_(io, control)
{
    control_.non_blocking(true);
}

namespace {

// How long a sandbox with neither a PID namespace nor a cgroup has to kill
// its own tree, at its end, before its init is killed.
constexpr std::chrono::milliseconds kTreeGrace{2000};

// An ended cgroup whose processes the kernel still counts (killed, not yet
// reaped) is removed a moment later, from the event loop, for a while.
void sweeplater(asio::io_context& io, std::shared_ptr<DoorCgroups> cgroups, int tries)
{
    if (tries == 0 || !cgroups->sweep()) return;
    auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(20));
    timer->async_wait([&io, cgroups, timer, tries](const error_code& ec) {
        if (!ec) sweeplater(io, cgroups, tries - 1);
    });
}

}  // namespace

// The end of a sandbox's first process, waited for on the loop: its pidfd
// turns readable once it has ended, and only then is it reaped, so the loop
// never waits for an exit (the init of a PID namespace ends only after every
// process in it). It is the one reaper of its process, which therefore keeps
// its pid until reaped here: a kill by pid cannot reach another process.
class InitEnd : public std::enable_shared_from_this<InitEnd> {
public:
    using Then = std::function<void(int status, bool reaped)>;
    InitEnd(asio::io_context& io, pid_t pid) : pid_(pid), pidfd_(io), timer_(io) {}
    // A wait the loop never finished (the host is ending): the process is
    // killed and reaped here and now.
    ~InitEnd()
    {
        if (done_) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    InitEnd(const InitEnd&) = delete;
    InitEnd& operator=(const InitEnd&) = delete;

    // Killed now (`grace` 0), after `grace` (it ends its own tree first), or
    // never (`grace` negative: it is ending by itself); `then` once reaped.
    // False where no pidfd can be had: the caller waits as it can.
    bool start(std::chrono::milliseconds grace, Then then)
    {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (fd < 0) return false;
        pidfd_.assign(fd);
        then_ = std::move(then);
        if (grace == std::chrono::milliseconds(0)) {
            ::kill(pid_, SIGKILL);
        } else if (grace > std::chrono::milliseconds(0)) {
            timer_.expires_after(grace);
            timer_.async_wait([self = shared_from_this()](const error_code& ec) {
                if (!ec && !self->done_) ::kill(self->pid_, SIGKILL);
            });
        }
        wait();
        return true;
    }

private:
    void wait()
    {
        pidfd_.async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](const error_code& ec) {
            if (ec) return;   // the loop is ending: the destructor reaps it
            int status = 0;
            const pid_t r = ::waitpid(self->pid_, &status, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) {
                self->wait();
                return;
            }
            self->done_ = true;
            error_code ignore;
            self->timer_.cancel();
            self->pidfd_.close(ignore);
            if (auto then = std::move(self->then_)) then(status, r > 0);
        });
    }

    pid_t pid_;
    asio::posix::stream_descriptor pidfd_;
    asio::steady_timer timer_;
    Then then_;
    bool done_ = false;
};

void DoorSandbox::incgroup(std::shared_ptr<DoorCgroups> cgroups, int id)
{
    cgroups_ = std::move(cgroups);
    cgroup_ = id;
}

DoorSandbox::~DoorSandbox()
{
    error_code ec;
    // The init kills what is left when its socket closes. A sandbox of its
    // own PID namespace or cgroup is killed whole at once; without either,
    // the init (their subreaper) is given a moment to kill its tree, which
    // a kill of the init itself would leave to run on.
    control_.close(ec);
    if (cgroups_) {
        cgroups_->end(cgroup_);
        sweeplater(io_, cgroups_, 250);
    }
    // Its end already waited for (initended) goes on by itself.
    if (reaped_ || end_) return;
    // Waited for from the loop, which goes on meanwhile.
    const bool whole = pidns_ || cgroups_;
    auto end = std::make_shared<InitEnd>(io_, pid_);
    if (end->start(whole ? std::chrono::milliseconds(0) : kTreeGrace, {})) return;
    if (!whole) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0) {
            while (::poll(&p, 1, static_cast<int>(kTreeGrace.count())) < 0 && errno == EINTR) {
            }
            ::close(fd);
        }
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool DoorSandbox::spawn(int task, const std::string& program, int channel, int out, std::string& error,
                        OnStarted onstarted, OnEnd onend)
{
    if (reaped_ || !control_.is_open()) {
        error = "the door's sandbox has ended";
        return false;
    }
    InitMessage m;
    m.kind = kInitSpawn;
    m.task = static_cast<std::uint16_t>(task);
    if (program.size() >= sizeof m.path) {
        error = "program path too long";
        return false;
    }
    std::memcpy(m.path, program.data(), program.size());
    const int fds[2] = {channel, out};
    if (platform::sendwithfds(control_.native_handle(), &m, sizeof m, fds) != static_cast<ssize_t>(sizeof m)) {
        error = std::string("the door's sandbox: ") + std::strerror(errno);
        return false;
    }
    // The first task asked of a sandbox is its door: a kill of it before its
    // answer still ends the whole sandbox (the init reads the requests in
    // their order, so the start comes first).
    if (roottask_ == 0) roottask_ = task;
    starting_[task] = Starting{std::move(onstarted), std::move(onend)};
    return true;
}

void DoorSandbox::kill(int task)
{
    if (reaped_) return;
    // The door's end is the whole sandbox's: its pid 1 killed, the kernel
    // kills every process of the namespace.
    if (task == roottask_ && pidns_) {
        ::kill(pid_, SIGKILL);
        return;
    }
    if (task == roottask_ && cgroups_) {
        cgroups_->end(cgroup_);
        return;
    }
    InitMessage m;
    m.kind = kInitKill;
    m.task = static_cast<std::uint16_t>(task);
    if (control_.is_open()) (void)::send(control_.native_handle(), &m, sizeof m, MSG_NOSIGNAL);
}

void DoorSandbox::watch()
{
    std::weak_ptr<DoorSandbox> weak = weak_from_this();
    control_.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const error_code& ec) {
        auto self = weak.lock();
        if (!self || ec) return;
        self->drain();
        if (self->control_.is_open()) self->watch();
    });
}

void DoorSandbox::drain()
{
    while (control_.is_open()) {
        InitMessage m;
        const ssize_t got = ::recv(control_.native_handle(), &m, sizeof m, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got != static_cast<ssize_t>(sizeof m)) {
            // The init has ended: its own end says how the rest did.
            error_code ec;
            control_.close(ec);
            initended();
            return;
        }
        dispatch(m);
    }
}

void DoorSandbox::dispatch(const InitMessage& m)
{
    if (m.kind == kInitStarted) {
        auto it = starting_.find(m.task);
        if (it == starting_.end()) return;
        Starting s = std::move(it->second);
        starting_.erase(it);
        if (m.value != 0) {
            if (s.onstarted) s.onstarted(-1, std::strerror(m.value));
            return;
        }
        tasks_[m.task] = std::move(s.onend);
        if (s.onstarted) s.onstarted(outerpid(m.pid), {});
        return;
    }
    if (m.kind != kInitEnded) return;
    auto it = tasks_.find(m.task);
    if (it == tasks_.end()) return;
    auto f = std::move(it->second);
    tasks_.erase(it);
    if (f) f(m.value, false);
}

void DoorSandbox::initended()
{
    // Its socket closes when it ends (no other process holds it), so it is
    // reaped once it has gone, after whatever it told; the loop does not
    // wait for that.
    std::weak_ptr<DoorSandbox> weak = weak_from_this();
    end_ = std::make_shared<InitEnd>(io_, pid_);
    if (end_->start(std::chrono::milliseconds(-1), [weak](int status, bool reaped) {
            if (auto self = weak.lock()) self->initreaped(status, reaped);
        }))
        return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    end_.reset();
    initreaped(status, r > 0);
}

void DoorSandbox::initreaped(int status, bool reaped)
{
    reaped_ = true;
    // Its cgroup goes with it (and whatever might be left in it).
    if (cgroups_) {
        cgroups_->end(cgroup_);
        sweeplater(io_, std::move(cgroups_), 250);
    }
    // Starts it did not answer did not happen; tasks it did not tell of
    // ended with it: killed with it, or lost.
    auto starting = std::move(starting_);
    starting_.clear();
    for (auto& [task, s] : starting)
        if (s.onstarted) s.onstarted(-1, "the door's sandbox has ended");
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& [task, f] : tasks)
        if (f) f(status, !(reaped && WIFSIGNALED(status)));
}

pid_t DoorSandbox::outerpid(pid_t inner) const
{
    if (!pidns_) return inner;
    // The init's children, by the host's numbers; the one whose number in
    // the sandbox is `inner`.
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    for (pid_t p; children >> p;) {
        std::ifstream status("/proc/" + std::to_string(p) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("NSpid:", 0) != 0) continue;
            std::istringstream ids(line.substr(6));
            pid_t last = -1;
            for (pid_t id; ids >> id;) last = id;
            if (last == inner) return p;
            break;
        }
    }
    return -1;
}

}  // namespace bbs
