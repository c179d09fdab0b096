// Starting a sandbox: clone with the namespace flags, the child's set-up
// (its root, its identity, its limits, Landlock, seccomp) and the exec of
// orvane-doorinit.
//
// The host has threads (the user base's worker), so the child of the clone
// may only make system calls until it execs: everything it uses is worked
// out here before the clone, and it calls the kernel directly for what the C
// library would do for all threads (setresuid and its kin). It tells the
// host of a failed step over a socket that closes by itself at the exec.
#include "bbs/sandbox/sandbox_launch.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bbs {

namespace {

constexpr bool kSanitized = kSanitizedBuild;

// Landlock's interface (linux/landlock.h of this Debian lacks the newer ABIs).
constexpr long kLandlockCreateRuleset = 444;
constexpr long kLandlockAddRule = 445;
constexpr long kLandlockRestrictSelf = 446;
constexpr std::uint64_t kFsExecute = 1ull << 0, kFsWriteFile = 1ull << 1, kFsReadFile = 1ull << 2,
                        kFsReadDir = 1ull << 3, kFsRefer = 1ull << 13, kFsTruncate = 1ull << 14,
                        kFsIoctlDev = 1ull << 15;
struct LandlockRulesetAttr {
    std::uint64_t fs = 0;
    std::uint64_t net = 0;
    std::uint64_t scoped = 0;
};
struct __attribute__((packed)) LandlockPathBeneath {
    std::uint64_t allowed = 0;
    std::int32_t fd = -1;
};

std::uint64_t landlockfs(int abi)
{
    std::uint64_t all = (1ull << 13) - 1;   // ABI 1: execute .. make_sym
    if (abi >= 2) all |= kFsRefer;
    if (abi >= 3) all |= kFsTruncate;
    if (abi >= 5) all |= kFsIoctlDev;
    return all;
}

// clone3's arguments (linux/sched.h's struct clone_args, up to the cgroup).
struct CloneArgs {
    std::uint64_t flags = 0, pidfd = 0, childtid = 0, parenttid = 0, exitsignal = 0, stack = 0, stacksize = 0, tls = 0,
                  settid = 0, settidsize = 0, cgroup = 0;
};
constexpr std::uint64_t kCloneIntoCgroup = 0x200000000ull;

// The child's sync socket, after its standard descriptors and the control socket.
constexpr int kSyncFd = 4;

// One step of the child's set-up of its root.
struct Step {
    enum Kind { makedir, makefile, makelink, bind, tmpfs, proc } kind;
    std::string a, b;   // the path; for bind the source, for makelink the link's text
    bool writable = false;
};

// What the child reports: a failed step (with the layer it belongs to), or
// that it waits for its id maps.
struct Report {
    unsigned layer = 0;
    SandboxFault fault = SandboxFault::none;
    int err = 0;
    char step[96] = {};
};

struct ChildArgs {
    const SandboxPlan* plan;
    unsigned layers;
    mutable int sync;   // renumbered low in the child (kSyncFd) before any limit applies
    int control, null, out;
    std::vector<Step> steps;
    bool rootreadonly;
    std::vector<std::string> landlockpaths;   // paths in the new root
    std::vector<std::uint64_t> landlockaccess;
    const char* argv1;
    std::vector<char*> env;   // the host's environment, and the data area's name
};

[[noreturn]] void fail(const ChildArgs& c, unsigned layer, const char* step, int err, SandboxFault fault)
{
    Report r;
    r.layer = layer;
    r.fault = fault;
    r.err = err;
    std::strncpy(r.step, step, sizeof r.step - 1);
    (void)::send(c.sync, &r, sizeof r, MSG_NOSIGNAL);
    _exit(127);
}

// A step of a layer fails as the kernel's refusal of it; a step of no layer
// as the set-up's own fault.
void require(const ChildArgs& c, bool ok, unsigned layer, const char* step)
{
    if (!ok) fail(c, layer, step, errno, layer != 0 ? SandboxFault::kernel : SandboxFault::program);
}

// A path the doors' user cannot reach (or that is not there) is the path's
// fault, whichever step came upon it.
bool pathfault(int err) { return err == EACCES || err == ENOENT || err == ENOTDIR || err == ELOOP; }

void requirepath(const ChildArgs& c, bool ok, unsigned layer, const char* step)
{
    if (ok) return;
    const int err = errno;
    fail(c, layer, step, err, pathfault(err) ? SandboxFault::path : layer != 0 ? SandboxFault::kernel : SandboxFault::program);
}

// A mount's flags that a bind remount must keep (the kernel locks them in a
// user namespace), read with statfs: its ST_ flags are the MS_ flags.
unsigned long keptflags(const char* path)
{
    struct statfs st {};
    if (::statfs(path, &st) != 0) return 0;
    return static_cast<unsigned long>(st.f_flags) &
           (MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME | MS_NODIRATIME | MS_RELATIME | MS_RDONLY);
}

void makeroot(const ChildArgs& c)
{
    require(c, ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, kLayerMount, "mount / private");
    // A tmpfs to stand on; the host's tree stays reachable under /oldroot
    // while the new root is filled, then goes.
    require(c, ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64k") == 0, kLayerMount,
            "mount tmpfs");
    require(c, ::mkdir("/tmp/oldroot", 0700) == 0 && ::mkdir("/tmp/newroot", 0755) == 0, kLayerMount, "mkdir");
    require(c, ::mount("tmpfs", "/tmp/newroot", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64k") == 0,
            kLayerMount, "mount the new root");
    require(c, ::syscall(SYS_pivot_root, "/tmp", "/tmp/oldroot") == 0 && ::chdir("/") == 0, kLayerMount,
            "pivot_root");
    for (const Step& s : c.steps) {
        switch (s.kind) {
        case Step::makedir:
            require(c, ::mkdir(s.a.c_str(), 0755) == 0 || errno == EEXIST, kLayerMount, s.a.c_str());
            break;
        case Step::makefile: {
            int fd = ::open(s.a.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            require(c, fd >= 0 || errno == EEXIST, kLayerMount, s.a.c_str());
            if (fd >= 0) ::close(fd);
            break;
        }
        case Step::makelink:
            require(c, ::symlink(s.b.c_str(), s.a.c_str()) == 0 || errno == EEXIST, kLayerMount, s.a.c_str());
            break;
        case Step::bind: {
            requirepath(c, ::mount(s.b.c_str(), s.a.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, kLayerMount,
                        s.a.c_str() + std::strlen("/newroot"));
            unsigned long flags = keptflags(s.a.c_str()) | MS_NOSUID | MS_NODEV;
            // Nothing a door can write is a program it can run.
            flags |= s.writable ? MS_NOEXEC : MS_RDONLY;
            if (s.a.rfind("/newroot/dev/", 0) == 0) flags &= ~static_cast<unsigned long>(MS_NODEV);
            require(c, ::mount(nullptr, s.a.c_str(), nullptr, MS_BIND | MS_REMOUNT | flags, nullptr) == 0,
                    kLayerMount, s.a.c_str());
            break;
        }
        case Step::tmpfs:
            require(c, ::mount("tmpfs", s.a.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") == 0,
                    kLayerMount, s.a.c_str());
            break;
        case Step::proc:
            // Only a process of the new PID namespace mounts its /proc, and
            // only while the host's /proc is still in this namespace.
            require(c, ::mount("proc", s.a.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0,
                    kLayerProc, "mount /proc");
            break;
        }
    }
    require(c, ::umount2("/oldroot", MNT_DETACH) == 0, kLayerMount, "unmount the host's tree");
    require(c, ::chdir("/newroot") == 0 && ::syscall(SYS_pivot_root, ".", ".") == 0 &&
                   ::umount2(".", MNT_DETACH) == 0 && ::chdir("/") == 0,
            kLayerMount, "pivot_root into the new root");
    if (c.rootreadonly)
        require(c, ::mount(nullptr, "/", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0,
                kLayerMount, "read-only root");
}

// The door's ids (never root), and no supplementary groups where the host
// may drop them (it runs as root).
void become(const ChildArgs& c, const SandboxPlan& plan)
{
    if (plan.dropgroups) require(c, ::syscall(SYS_setgroups, 0, nullptr) == 0, kLayerUser, "setgroups");
    require(c, ::syscall(SYS_setresgid, plan.gid, plan.gid, plan.gid) == 0, kLayerUser, "setresgid");
    require(c, ::syscall(SYS_setresuid, plan.uid, plan.uid, plan.uid) == 0, kLayerUser, "setresuid");
}

void limit(const ChildArgs& c, int resource, rlim_t most, const char* step)
{
    struct rlimit r {most, most};
    require(c, ::setrlimit(resource, &r) == 0, kLayerLimits, step);
}

void landlock(const ChildArgs& c)
{
    const int abi = c.plan->landlockabi;
    LandlockRulesetAttr attr;
    attr.fs = landlockfs(abi);
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        attr.net = 3;   // bind and connect TCP: no rule allows either
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attr.scoped = 3;   // abstract unix sockets and signals stay inside the sandbox
        size = sizeof attr;
    }
    const int ruleset = static_cast<int>(::syscall(kLandlockCreateRuleset, &attr, size, 0));
    require(c, ruleset >= 0, kLayerLandlock, "landlock_create_ruleset");
    for (std::size_t i = 0; i < c.landlockpaths.size(); ++i) {
        LandlockPathBeneath rule;
        rule.fd = ::open(c.landlockpaths[i].c_str(), O_PATH | O_CLOEXEC);
        if (rule.fd < 0 && errno == ENOENT) continue;   // not there: nothing to allow
        requirepath(c, rule.fd >= 0, kLayerLandlock, c.landlockpaths[i].c_str());
        struct stat st {};
        const bool dir = ::fstat(rule.fd, &st) == 0 && S_ISDIR(st.st_mode);
        rule.allowed = c.landlockaccess[i] & attr.fs;
        if (!dir) rule.allowed &= kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;
        const long rc = ::syscall(kLandlockAddRule, ruleset, 1 /* path beneath */, &rule, 0);
        ::close(rule.fd);
        require(c, rc == 0, kLayerLandlock, c.landlockpaths[i].c_str());
    }
    require(c, ::syscall(kLandlockRestrictSelf, ruleset, 0) == 0, kLayerLandlock, "landlock_restrict_self");
    ::close(ruleset);
}

[[noreturn]] void childmain(const ChildArgs& c)
{
    const SandboxPlan& plan = *c.plan;
    // The sandbox does not outlive the host; it has a session of its own,
    // so the signals of the sysop's terminal (Ctrl-C) reach the host alone,
    // and no terminal.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setsid();
    // The descriptors it needs, renumbered low (each source is above them,
    // highfd), and every other of the host's closed here and now: the limit
    // on open files applies below, and a descriptor it counts, or one the
    // set-up makes (Landlock's), must fit under it however many the host
    // holds. The sync socket closes by itself at the exec.
    require(c, ::dup2(c.null, 0) == 0 && ::dup2(c.out, 1) == 1 && ::dup2(c.out, 2) == 2 &&
                   ::dup2(c.control, 3) == 3 && ::dup3(c.sync, kSyncFd, O_CLOEXEC) == kSyncFd,
            0, "descriptors");
    c.sync = kSyncFd;
    require(c, ::syscall(SYS_close_range, kSyncFd + 1u, ~0u, 0u) == 0, 0, "close_range");
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);

    if (c.layers & kLayerUser) {
        // The host writes this process's id maps; its /proc files must be
        // its own for that (the host itself is not dumpable).
        ::prctl(PR_SET_DUMPABLE, 1);
        Report ready;
        require(c, ::send(c.sync, &ready, sizeof ready, MSG_NOSIGNAL) == sizeof ready, kLayerUser, "ready");
        char go = 0;
        if (::recv(c.sync, &go, 1, 0) != 1) _exit(127);
        ::prctl(PR_SET_DUMPABLE, 0);
        // A host that runs as root is not in the map: this process takes its
        // unprivileged ids now (files it makes must have an owner the user
        // namespace knows), keeping its capabilities in the namespace until
        // the exec, which ends them.
        // (An id outside the map reads as the overflow id, nobody's: whether
        // to change is the plan's, not what geteuid says.)
        if (plan.dropgroups) {
            ::prctl(PR_SET_KEEPCAPS, 1);
            become(c, plan);
            __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[2] = {};
            require(c, ::syscall(SYS_capget, &head, caps) == 0, kLayerUser, "capget");
            caps[0].effective = caps[0].permitted;
            caps[1].effective = caps[1].permitted;
            require(c, ::syscall(SYS_capset, &head, caps) == 0, kLayerUser, "capset");
        }
    }
    if (c.layers & kLayerMount) makeroot(c);
    requirepath(c, ::chdir(plan.doordir.c_str()) == 0, 0, plan.doordir.c_str());
    if (plan.dropgroups && !(c.layers & kLayerUser)) become(c, plan);
    ::prctl(PR_SET_KEEPCAPS, 0);
    // Counted per user in this user namespace: this sandbox's processes.
    // Without one, the doors' uid's all together, where the doors have a
    // uid of their own (plan.processes); never the host user's.
    if (c.layers & kLayerLimits) limit(c, RLIMIT_NPROC, kSandboxProcesses, "RLIMIT_NPROC");
    else if (plan.processes != 0) limit(c, RLIMIT_NPROC, plan.processes, "RLIMIT_NPROC");
    limit(c, RLIMIT_NOFILE, kSandboxFiles, "RLIMIT_NOFILE");
    limit(c, RLIMIT_CORE, 0, "RLIMIT_CORE");
    limit(c, RLIMIT_FSIZE, kSandboxFileSize, "RLIMIT_FSIZE");
    if (!kSanitized) limit(c, RLIMIT_AS, plan.memory, "RLIMIT_AS");
    require(c, ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, kLayerSeccomp, "no_new_privs");
    if (c.layers & kLayerLandlock) landlock(c);
    if (c.layers & kLayerSeccomp) {
        sock_fprog prog{};
        prog.len = static_cast<unsigned short>(plan.filter.size() / sizeof(sock_filter));
        prog.filter = reinterpret_cast<sock_filter*>(const_cast<std::uint8_t*>(plan.filter.data()));
        require(c, ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0, kLayerSeccomp, "seccomp");
    }
    // A change of ids clears the parent-death signal: set it again, and if
    // the host ended before that, end too (its end of the socket is gone).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd host{c.sync, POLLOUT, 0};
    if (::poll(&host, 1, 0) < 0 || (host.revents & (POLLHUP | POLLERR))) _exit(127);
    const char* argv[] = {plan.init.c_str(), c.argv1, nullptr};
    ::execve(plan.init.c_str(), const_cast<char* const*>(argv), c.env.data());
    const int err = errno;
    fail(c, 0, "exec orvane-doorinit", err, pathfault(err) ? SandboxFault::path : SandboxFault::program);
}

// Each path component from the root down: "/a", "/a/b", ...
void prefixes(const std::string& path, std::vector<Step>& steps)
{
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        steps.push_back({Step::makedir, "/newroot" + path.substr(0, at), {}, false});
}

std::vector<Step> rootsteps(const SandboxPlan& plan, unsigned layers)
{
    std::vector<Step> steps;
    for (const SandboxBind& b : plan.binds) {
        if (b.path == "/") {
            steps.push_back({Step::bind, "/newroot", "/oldroot", b.writable});
            continue;
        }
        prefixes(b.path, steps);
        const std::string at = "/newroot" + b.path;
        if (!b.linkto.empty()) {
            steps.push_back({Step::makelink, at, b.linkto, false});
            continue;
        }
        steps.push_back({b.directory ? Step::makedir : Step::makefile, at, {}, false});
        steps.push_back({Step::bind, at, "/oldroot" + b.path, b.writable});
    }
    steps.push_back({Step::makedir, "/newroot/dev", {}, false});
    steps.push_back({Step::tmpfs, "/newroot/dev", {}, false});
    for (const char* dev : {"null", "zero", "full", "random", "urandom"}) {
        const std::string at = std::string("/newroot/dev/") + dev;
        steps.push_back({Step::makefile, at, {}, false});
        steps.push_back({Step::bind, at, std::string("/oldroot/dev/") + dev, true});
    }
    if (layers & kLayerProc) {
        steps.push_back({Step::makedir, "/newroot/proc", {}, false});
        steps.push_back({Step::proc, "/newroot/proc", {}, false});
    }
    return steps;
}

bool writefile(const std::string& path, const std::string& text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Waits for one report, or the socket's close (-1 on time-out).
int await(int fd, Report& r)
{
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, 5000);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return -1;
    ssize_t got;
    do {
        got = ::recv(fd, &r, sizeof r, 0);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof r) ? 1 : 0;
}

// "Permission denied (EACCES)": the text, and the name to look up.
std::string errtext(int err)
{
    const char* name = ::strerrorname_np(err);
    return std::string(std::strerror(err)) + " (" + (name ? name : std::to_string(err)) + ")";
}

// Above every number the child renumbers to (0 to kSyncFd).
int highfd(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, kSyncFd + 1);
}

}  // namespace

bool launchsandbox(const SandboxPlan& plan, unsigned layers, int out, const char* argv1, LaunchedSandbox& launched,
                   std::string& error, int cgroup)
{
    int sync[2], control[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sync) != 0) {
        error = "socketpair: " + errtext(errno);
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
        error = "socketpair: " + errtext(errno);
        ::close(sync[0]);
        ::close(sync[1]);
        return false;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ChildArgs c{&plan, layers, highfd(sync[1]), highfd(control[1]), highfd(null), highfd(out), {}, false, {}, {}, argv1, {}};
    ::close(sync[1]);
    ::close(control[1]);
    if (null >= 0) ::close(null);
    auto closechild = [&] {
        for (int fd : {c.sync, c.control, c.null, c.out})
            if (fd >= 0) ::close(fd);
    };
    if (c.sync < 0 || c.control < 0 || c.null < 0 || c.out < 0) {
        error = "descriptors: " + errtext(errno);
        closechild();
        ::close(sync[0]);
        ::close(control[0]);
        return false;
    }
    std::string dataarea;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kDoorDataVariable, std::strlen(kDoorDataVariable)) != 0 ||
            (*e)[std::strlen(kDoorDataVariable)] != '=')
            c.env.push_back(*e);
    if (!plan.dataarea.empty()) {
        dataarea.assign(kDoorDataVariable).append(1, '=').append(plan.dataarea.native());
        c.env.push_back(dataarea.data());
    }
    c.env.push_back(nullptr);
    if (layers & kLayerMount) {
        c.steps = rootsteps(plan, layers);
        c.rootreadonly = plan.doordir != "/";
    }
    if (layers & kLayerLandlock) {
        const std::uint64_t readexec = kFsExecute | kFsReadFile | kFsReadDir;
        for (const SandboxBind& b : plan.binds) {
            if (!b.linkto.empty()) continue;   // what it leads to has its own rule
            c.landlockpaths.push_back(b.path);
            c.landlockaccess.push_back(b.writable ? ~kFsExecute : readexec);
        }
        c.landlockpaths.push_back("/dev");
        c.landlockaccess.push_back(kFsReadFile | kFsWriteFile | kFsIoctlDev);
        c.landlockpaths.push_back("/proc");
        c.landlockaccess.push_back(kFsReadFile | kFsReadDir);
    }
    unsigned long flags = SIGCHLD;
    if (layers & kLayerUser) flags |= CLONE_NEWUSER;
    if (layers & kLayerPid) flags |= CLONE_NEWPID;
    if (layers & kLayerMount) flags |= CLONE_NEWNS;
    if (layers & kLayerNet) flags |= CLONE_NEWNET;
    if (layers & (kLayerPid | kLayerMount | kLayerNet)) flags |= CLONE_NEWIPC | CLONE_NEWUTS;

    long pid;
    if (cgroup >= 0) {
        // Born in its cgroup: nothing of the sandbox ever runs outside it.
        CloneArgs args;
        args.flags = (flags & ~0xFFul) | kCloneIntoCgroup;
        args.exitsignal = SIGCHLD;
        args.cgroup = static_cast<std::uint64_t>(cgroup);
        pid = ::syscall(SYS_clone3, &args, sizeof args);
    } else {
        pid = ::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr);
    }
    if (pid == 0) childmain(c);
    const int cloneerr = errno;
    closechild();
    if (pid < 0) {
        ::close(sync[0]);
        ::close(control[0]);
        error = "clone: " + errtext(cloneerr);
        launched.pid = -1;
        launched.control = -1;
        // Which layer: the user namespace first, then the others it brings.
        launched.failedlayer = (layers & kLayerUser) ? kLayerUser : (layers & (kLayerPid | kLayerMount | kLayerNet | kLayerProc));
        launched.fault = launched.failedlayer != 0 ? SandboxFault::kernel : SandboxFault::program;
        return false;
    }
    auto failed = [&](const std::string& why) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        ::close(sync[0]);
        ::close(control[0]);
        error = why;
        return false;
    };
    Report r;
    if (layers & kLayerUser) {
        const int got = await(sync[0], r);
        if (got != 1 || r.err != 0 || r.step[0] != 0) {
            launched.failedlayer = got == 1 ? r.layer : 0;
            launched.fault = got == 1 ? r.fault : SandboxFault::program;
            return failed(got == 1 ? std::string(r.step) + ": " + errtext(r.err) : "the sandbox did not start");
        }
        const std::string proc = "/proc/" + std::to_string(pid);
        const bool root = ::geteuid() == 0;
        launched.failedlayer = kLayerUser;
        launched.fault = SandboxFault::kernel;
        if (!(root || writefile(proc + "/setgroups", "deny")) ||
            !writefile(proc + "/uid_map", std::to_string(plan.uid) + " " + std::to_string(root ? plan.uid : ::geteuid()) + " 1\n") ||
            !writefile(proc + "/gid_map", std::to_string(plan.gid) + " " + std::to_string(root ? plan.gid : ::getegid()) + " 1\n"))
            return failed("user namespace id maps: " + errtext(errno));
        launched.failedlayer = 0;
        launched.fault = SandboxFault::program;
        const char go = 1;
        if (::send(sync[0], &go, 1, MSG_NOSIGNAL) != 1) return failed("the sandbox did not start");
    }
    // The socket closes at the exec; a report before that is a failed step.
    const int got = await(sync[0], r);
    if (got != 0) {
        launched.fault = SandboxFault::program;
        if (got == 1) {
            launched.failedlayer = r.layer;
            launched.fault = r.fault;
            return failed(std::string(r.step) + ": " + errtext(r.err));
        }
        return failed("the sandbox did not start in time");
    }
    ::close(sync[0]);
    launched.pid = static_cast<pid_t>(pid);
    launched.control = control[0];
    return true;
}

}  // namespace bbs
