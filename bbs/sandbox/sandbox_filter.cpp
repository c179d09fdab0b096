// The sandbox's seccomp filter, built with libseccomp and exported as the
// kernel's program, so that the code between fork and exec only loads it.
//
// An allow list: a door may make the system calls of the table below, each
// group with the reason a door of this kind needs it; every other call is
// answered with an error and not made. A call a later C library may try
// before the one it falls back to answers ENOSYS (so the library falls back,
// as on an older kernel); every other call, those a newer kernel adds among
// them, answers EPERM. A system call through another architecture's entry
// point (the 32-bit `int 0x80` and the x32 calls on x86-64) answers EPERM
// too: the table is of this architecture's calls, and no door needs those.
// A call refused outright by name (tracing, mounting, keyrings, BPF, ...) is
// simply not in the table.
#include "bbs/sandbox/sandbox_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace bbs {

namespace {

struct Group {
    const char* why;
    std::initializer_list<const char*> calls;
};

// What a door may call, group by group.
const Group kAllowed[] = {
    {"files in its directory, its data area and the system's (the program, its libraries)",
     {"read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "preadv2", "pwritev2", "open",
      "openat", "close", "close_range", "lseek", "stat", "fstat", "lstat", "newfstatat", "statx", "statfs", "fstatfs",
      "access", "faccessat", "faccessat2", "readlink", "readlinkat", "getdents", "getdents64", "getcwd", "chdir",
      "fchdir", "fcntl", "dup", "dup2", "dup3", "flock", "fsync", "fdatasync", "ftruncate", "truncate", "fallocate",
      "fadvise64", "readahead", "mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "rename", "renameat", "renameat2", "link",
      "linkat", "symlink", "symlinkat", "chmod", "fchmod", "fchmodat", "utimensat", "umask", "sendfile",
      "copy_file_range", "splice", "tee"}},
    {"its channel to the host, its output pipe, and waiting on them",
     {"sendmsg", "recvmsg", "sendto", "recvfrom", "sendmmsg", "recvmmsg", "shutdown", "getsockopt", "setsockopt",
      "getsockname", "getpeername", "pipe", "pipe2", "poll", "ppoll", "select", "pselect6", "epoll_create",
      "epoll_create1", "epoll_ctl", "epoll_wait", "epoll_pwait", "epoll_pwait2", "eventfd", "eventfd2"}},
    {"memory: its own, and the shared tables' and its data area's memfds the host passes",
     {"brk", "mmap", "munmap", "mremap", "mprotect", "madvise", "msync", "mincore"}},
    {"time, and timers",
     {"clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time", "times", "getitimer",
      "setitimer", "alarm", "timer_create", "timer_settime", "timer_gettime", "timer_getoverrun", "timer_delete",
      "timerfd_create", "timerfd_settime", "timerfd_gettime"}},
    {"its own processes and child tasks (clone without a namespace flag, below), and its threads",
     {"fork", "vfork", "execve", "execveat", "exit", "exit_group", "wait4", "waitid", "getpid", "getppid", "gettid",
      "getpgid", "getpgrp", "setpgid", "getsid", "setsid", "getuid", "geteuid", "getgid", "getegid", "getresuid",
      "getresgid", "getgroups", "set_tid_address", "set_robust_list", "get_robust_list", "rseq", "futex",
      "futex_waitv", "sched_yield", "sched_getaffinity", "sched_setaffinity", "sched_getparam", "sched_getscheduler",
      "sched_get_priority_max", "sched_get_priority_min", "getpriority", "setpriority", "prctl", "arch_prctl",
      "getrlimit", "setrlimit", "prlimit64", "getrusage", "sysinfo", "uname", "capget", "getrandom", "pidfd_open",
      "membarrier", "getcpu", "sched_getattr", "restart_syscall"}},
    {"signals to its own processes (the PID namespace, its uid and Landlock keep others out of reach)",
     {"kill", "tkill", "tgkill", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigpending", "rt_sigtimedwait",
      "rt_sigsuspend", "rt_sigqueueinfo", "rt_tgsigqueueinfo", "sigaltstack", "pause", "pidfd_send_signal",
      "signalfd", "signalfd4"}},
};

// Calls a later C library may try first, falling back on ENOSYS to one the
// table allows. clone3 is among them for a reason of its own: its flags sit
// in memory a filter cannot read, and the fallback, clone, has them in a
// register the filter checks.
const char* const kLaterLibrary[] = {"clone3", "openat2", "fchmodat2", "map_shadow_stack", "mseal",
                                     "cachestat", "futex_wake", "futex_wait", "futex_requeue", "statmount",
                                     "listmount"};

// The sanitizers' builds: the leak checker stops the process's own threads
// with ptrace (the PID namespace, the uid and Landlock keep others out).
const Group kSanitizers = {"the sanitizers' leak checker", {"ptrace"}};

// The terminal and descriptor questions a C library asks (isatty, the
// bytes waiting, non-blocking and close-on-exec by ioctl); no other ioctl.
const unsigned long kIoctls[] = {TCGETS, TIOCGWINSZ, TIOCGPGRP, FIONREAD, FIONBIO, FIOCLEX, FIONCLEX};

struct Context {
    scmp_filter_ctx ctx;
    ~Context() { seccomp_release(ctx); }
};

int resolve(const char* name) { return seccomp_syscall_resolve_name(name); }

void add(scmp_filter_ctx ctx, std::uint32_t action, const char* name)
{
    const int nr = resolve(name);
    if (nr == __NR_SCMP_ERROR) return;   // not on this architecture (or too new for this libseccomp)
    if (seccomp_rule_add(ctx, action, nr, 0) != 0) throw std::runtime_error(std::string("seccomp rule for ") + name);
}

template <typename... Args>
void addif(scmp_filter_ctx ctx, const char* name, unsigned count, Args... conditions)
{
    const int nr = resolve(name);
    if (nr == __NR_SCMP_ERROR) return;
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, count, conditions...) != 0)
        throw std::runtime_error(std::string("seccomp rule for ") + name);
}

}  // namespace

std::vector<std::uint8_t> buildfilter(bool allowptrace)
{
    Context c{seccomp_init(SCMP_ACT_ERRNO(EPERM))};
    if (!c.ctx) throw std::runtime_error("seccomp_init");
    if (seccomp_attr_set(c.ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) != 0)
        throw std::runtime_error("seccomp bad architecture action");
    // A binary tree of the calls: each call the door makes is looked up in
    // a few comparisons, not run past the whole list.
    (void)seccomp_attr_set(c.ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    for (const Group& g : kAllowed)
        for (const char* name : g.calls) add(c.ctx, SCMP_ACT_ALLOW, name);
    if (allowptrace)
        for (const char* name : kSanitizers.calls) add(c.ctx, SCMP_ACT_ALLOW, name);
    for (const char* name : kLaterLibrary) add(c.ctx, SCMP_ACT_ERRNO(ENOSYS), name);
    // clone: its own processes and threads, never a namespace.
    constexpr scmp_datum_t kNewTime = 0x00000080;   // CLONE_NEWTIME
    constexpr scmp_datum_t kNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                         CLONE_NEWPID | CLONE_NEWNET | kNewTime;
    addif(c.ctx, "clone", 1, SCMP_A0(SCMP_CMP_MASKED_EQ, kNamespaces, 0));
    // Unix socket pairs (a door's own child tasks may talk over one); no
    // other socket: the host passes the door every channel it has.
    addif(c.ctx, "socketpair", 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX));
    for (unsigned long request : kIoctls) addif(c.ctx, "ioctl", 1, SCMP_A1(SCMP_CMP_EQ, request));
    // libseccomp writes the program to a descriptor; a memfd holds it.
    int fd = memfd_create("orvane-seccomp", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd for the seccomp program");
    std::vector<std::uint8_t> program;
    const int rc = seccomp_export_bpf(c.ctx, fd);
    if (rc == 0) {
        const off_t size = lseek(fd, 0, SEEK_END);
        program.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        if (size <= 0 || pread(fd, program.data(), program.size(), 0) != size) program.clear();
    }
    close(fd);
    if (program.empty()) throw std::runtime_error("exporting the seccomp program");
    return program;
}

}  // namespace bbs
