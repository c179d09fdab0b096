#include "bbs/sandbox/sandbox_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace bbs {

void OwnedFd::reset()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LaunchResult::LaunchResult(LaunchResult&& o) noexcept : launched(o.launched), error(std::move(o.error))
{
    o.launched.pid = -1;
    o.launched.control = -1;
}

LaunchResult::~LaunchResult()
{
    if (launched.control >= 0) ::close(launched.control);
    if (launched.pid > 0) {
        // Its first process, with a PID namespace, takes every process of the
        // sandbox with it; without one it has started nothing yet.
        ::kill(launched.pid, SIGKILL);
        while (::waitpid(launched.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

SandboxLauncher::SandboxLauncher(asio::io_context& io)
    : io_(io), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (const char* gate = std::getenv("ORVANE_DOOR_START_GATE")) gate_ = gate;
}

SandboxLauncher::~SandboxLauncher()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    ready_.notify_all();
    const std::uint64_t one = 1;
    if (wake_.get() >= 0) (void)!::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void SandboxLauncher::launch(const SandboxPlan& plan, OwnedFd out, OwnedFd cgroup, OnLaunched onlaunched)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{&plan, std::move(out), std::move(cgroup), std::move(onlaunched)});
    }
    if (!thread_.joinable()) {
        // No signal is the launcher's: the host's own are handled on the loop.
        sigset_t all, was;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &was);
        thread_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
    }
    ready_.notify_one();
}

void SandboxLauncher::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!gate_.empty() && !passgate()) return;
        LaunchResult result;
        if (!launchsandbox(*job.plan, job.plan->layers, job.out.get(), nullptr, result.launched, result.error,
                           job.cgroup.get())) {
            result.launched.pid = -1;
            result.launched.control = -1;
            if (result.error.empty()) result.error = "the sandbox did not start";
        }
        job.out.reset();
        job.cgroup.reset();
        // Handed to the loop; undone with the handler if the loop never runs it.
        asio::post(io_, [result = std::make_shared<LaunchResult>(std::move(result)),
                         onlaunched = std::move(job.onlaunched)] { onlaunched(*result); });
    }
}

bool SandboxLauncher::passgate()
{
    OwnedFd gate(::open(gate_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (gate.get() < 0) return true;
    for (;;) {
        pollfd p[2] = {{gate.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (p[1].revents) return false;
        char byte;
        const ssize_t got = ::read(gate.get(), &byte, 1);
        if (got == 1) return true;
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            // A writer came and went without a byte: wait for the next one.
            gate = OwnedFd(::open(gate_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (gate.get() < 0) return true;
        }
    }
}

}  // namespace bbs
