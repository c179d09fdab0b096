// orvane-doorinit: the first process of a door's sandbox (pid 1 of its PID
// namespace). The host's sandbox set-up execs it; it starts the door and the
// door's child tasks as the host asks (bbs/sandbox/doorinit_protocol.h),
// reaps every process of the sandbox, and tells the host of each task's end.
// When the door ends, or the host goes, it kills whatever is left, so nothing
// a door forked outlives it; being pid 1, the kernel would kill the rest when
// it ends anyway. It is not dumpable, so a door running as the same user can
// neither open its memory nor its descriptors.
//
// `orvane-doorinit --probe` ends at once with status 0: the host's check
// that a sandbox with the layers it tries can start.
#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bbs/sandbox/doorinit_protocol.h"

extern char** environ;

namespace {

constexpr int kControl = 3;

std::map<pid_t, int> tasks;   // running task processes: pid -> task
int roottask = 0;             // the door: the first task started

void tell(const bbs::InitMessage& m)
{
    (void)::send(kControl, &m, sizeof m, MSG_NOSIGNAL);
}

void ended(pid_t pid, int status)
{
    auto it = tasks.find(pid);
    if (it == tasks.end()) return;   // a process a task forked: reaped, nothing to tell
    bbs::InitMessage m;
    m.kind = bbs::kInitEnded;
    m.task = static_cast<std::uint16_t>(it->second);
    m.value = status;
    m.pid = pid;
    tasks.erase(it);
    tell(m);
}

// Every process left: as pid 1, all of the namespace; without a PID
// namespace of its own, every descendant (it is their subreaper).
void killall()
{
    if (::getpid() == 1) {
        ::kill(-1, SIGKILL);
    } else {
        // Each round kills the children there are (orphans of the door's
        // forks come here) and reaps one; until none is left.
        for (int round = 0; round < 4096; ++round) {
            std::vector<pid_t> children;
            std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
            for (pid_t p; list >> p;) children.push_back(p);
            for (pid_t p : children) ::kill(p, SIGKILL);
            for (auto& [pid, task] : tasks) ::kill(pid, SIGKILL);
            int status;
            const pid_t p = ::waitpid(-1, &status, 0);
            if (p < 0) break;
            ended(p, status);
        }
    }
    int status;
    for (pid_t p; (p = ::waitpid(-1, &status, 0)) > 0;) ended(p, status);
}

// Without a PID namespace this process runs as the doors' uid, and a door
// could signal it (kill it, stop it) and so slip out of its tree: each task
// gets a seccomp filter of its own, over the sandbox's, that refuses a
// signal to this process, to its process group and to every process (-1),
// and the task a session of its own (so that 0, its own group, is not this
// one's). Only the low 32 bits of a pid count, as for the kernel.
void guard(pid_t init)
{
    const std::uint32_t self = static_cast<std::uint32_t>(init);
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) _exit(127);
    // Another architecture's calls (32-bit, x32) are refused, as the
    // sandbox's own filter refuses them, not killed.
    bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) == 0;
    auto refuse = [&](int nr, std::uint32_t pid) {
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, pid)) == 0;
    };
    for (int nr : {SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo),
                   SCMP_SYS(rt_tgsigqueueinfo), SCMP_SYS(pidfd_open)})
        refuse(nr, self);
    refuse(SCMP_SYS(kill), static_cast<std::uint32_t>(-static_cast<std::int32_t>(self)));
    refuse(SCMP_SYS(kill), 0xffffffffu);
    // Where the kernel has no seccomp (the sandbox went without it), there
    // is nothing to add to.
    if (!ok || (seccomp_load(ctx) != 0 && ::prctl(PR_GET_SECCOMP) >= 0)) _exit(127);
    seccomp_release(ctx);
}

void spawn(const bbs::InitMessage& m, int channel, int out)
{
    bbs::InitMessage answer;
    answer.kind = bbs::kInitStarted;
    answer.task = m.task;
    int report[2];
    if (channel < 0 || out < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        answer.value = channel < 0 || out < 0 ? EBADF : errno;
        tell(answer);
        return;
    }
    std::string path(m.path, strnlen(m.path, sizeof m.path));
    const pid_t init = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 0) != 0 || ::dup2(out, 1) != 1 || ::dup2(out, 2) != 2 || ::dup2(channel, 3) != 3 ||
            ::syscall(SYS_close_range, 4u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
            int e = errno;
            (void)::write(report[1], &e, sizeof e);
            _exit(127);
        }
        if (init != 1) {
            ::setsid();
            guard(init);
        }
        char* argv[] = {path.data(), nullptr};
        ::execve(path.c_str(), argv, environ);
        int e = errno;
        (void)::write(report[1], &e, sizeof e);
        _exit(127);
    }
    ::close(report[1]);
    int err = pid < 0 ? errno : 0;
    if (pid > 0) {
        ssize_t got;
        do {
            got = ::read(report[0], &err, sizeof err);
        } while (got < 0 && errno == EINTR);
        if (got != sizeof err) err = 0;
    }
    ::close(report[0]);
    if (pid > 0 && err != 0) {
        int status;
        ::waitpid(pid, &status, 0);
    } else if (pid > 0) {
        tasks[pid] = m.task;
        if (roottask == 0) roottask = m.task;
    }
    answer.value = err;
    answer.pid = pid;
    tell(answer);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) return 0;
    ::prctl(PR_SET_DUMPABLE, 0);
    // Without a PID namespace of its own it is the subreaper of the door's
    // tree, and ends it itself: when the host goes, its socket closes and
    // the loop below kills what is left. (Killed with the host instead, by
    // the parent-death signal, it would leave the tree running.)
    if (::getpid() != 1) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::prctl(PR_SET_PDEATHSIG, 0);
    }
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, nullptr);
    const int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0) return 1;
    for (;;) {
        pollfd fds[2] = {{kControl, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(sfd, &info, sizeof info) == sizeof info) {
            }
            int status;
            for (pid_t p; (p = ::waitpid(-1, &status, WNOHANG)) > 0;) {
                const auto it = tasks.find(p);
                const bool door = it != tasks.end() && it->second == roottask;
                ended(p, status);
                // The door's end is its sandbox's: what it forked, and its
                // child tasks, end with it.
                if (door) {
                    killall();
                    return 0;
                }
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            bbs::InitMessage m;
            int passed[2] = {-1, -1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
            iovec iov{&m, sizeof m};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(kControl, &msg, MSG_CMSG_CLOEXEC);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;   // the host is gone: so is the sandbox
            int count = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < n; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    if (count < 2) passed[count++] = fd;
                    else ::close(fd);
                }
            }
            if (got == sizeof m && m.kind == bbs::kInitSpawn && count == 2) {
                spawn(m, passed[0], passed[1]);
            } else if (got == sizeof m && m.kind == bbs::kInitKill) {
                for (auto& [pid, task] : tasks)
                    if (task == m.task) ::kill(pid, SIGKILL);
            }
            for (int fd : passed)
                if (fd >= 0) ::close(fd);
        }
    }
    killall();
    return 0;
}
