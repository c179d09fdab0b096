// The sandbox's seccomp filter, built with libseccomp and exported as the
// kernel's program, so that the code between fork and exec only loads it.
//
// Everything a door may do is allowed; what no door needs is refused with
// EPERM: debugging or reading other processes (ptrace, process_vm_readv and
// _writev, kcmp, pidfd_getfd), mounting and namespaces (mount and the new
// mount calls, pivot_root, chroot, unshare, setns, and clone with any
// namespace flag), the kernel's own facilities (bpf, perf_event_open,
// keyctl, add_key, request_key, userfaultfd, io_uring, which would run
// system calls this filter does not see), and the machine's (module
// loading, kexec, reboot, swap, acct, quotactl, ioperm, iopl, time setting).
// clone3 answers ENOSYS: its flags sit in memory a filter cannot read, and
// on ENOSYS the C library falls back to clone, whose flags it can.
// A system call of another architecture (32-bit calls on x86-64) kills.
#include "bbs/tasks/sandbox_filter.h"

#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace bbs {

namespace {

struct Context {
    scmp_filter_ctx ctx;
    ~Context() { seccomp_release(ctx); }
};

void refuse(scmp_filter_ctx ctx, const char* name, int err = EPERM)
{
    const int nr = seccomp_syscall_resolve_name(name);
    if (nr == __NR_SCMP_ERROR) return;   // not on this architecture
    if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(err)), nr, 0) != 0)
        throw std::runtime_error(std::string("seccomp rule for ") + name);
}

}  // namespace

std::vector<std::uint8_t> buildfilter(bool allowptrace)
{
    Context c{seccomp_init(SCMP_ACT_ALLOW)};
    if (!c.ctx) throw std::runtime_error("seccomp_init");
    if (seccomp_attr_set(c.ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0)
        throw std::runtime_error("seccomp bad architecture action");
    // The leak checker of sanitizer builds stops the process's own threads
    // with ptrace; there the PID namespace alone keeps others out of reach.
    if (!allowptrace) refuse(c.ctx, "ptrace");
    for (const char* name :
         {"process_vm_readv", "process_vm_writev", "kcmp", "pidfd_getfd", "mount", "umount", "umount2", "fsopen",
          "fsconfig", "fsmount", "fspick", "move_mount", "open_tree", "mount_setattr", "pivot_root", "chroot",
          "unshare", "setns", "bpf", "perf_event_open", "keyctl", "add_key", "request_key", "userfaultfd",
          "io_uring_setup", "io_uring_enter", "io_uring_register", "init_module", "finit_module", "delete_module",
          "kexec_load", "kexec_file_load", "reboot", "swapon", "swapoff", "acct", "quotactl", "quotactl_fd",
          "ioperm", "iopl", "settimeofday", "clock_settime", "clock_adjtime", "adjtimex", "lookup_dcookie",
          "open_by_handle_at", "name_to_handle_at", "syslog", "vhangup", "nfsservctl"})
        refuse(c.ctx, name);
    refuse(c.ctx, "clone3", ENOSYS);
    const int clone = seccomp_syscall_resolve_name("clone");
    constexpr scmp_datum_t kNewTime = 0x00000080;   // CLONE_NEWTIME
    for (scmp_datum_t flag : {scmp_datum_t{CLONE_NEWNS}, scmp_datum_t{CLONE_NEWCGROUP}, scmp_datum_t{CLONE_NEWUTS},
                              scmp_datum_t{CLONE_NEWIPC}, scmp_datum_t{CLONE_NEWUSER}, scmp_datum_t{CLONE_NEWPID},
                              scmp_datum_t{CLONE_NEWNET}, kNewTime}) {
        if (seccomp_rule_add(c.ctx, SCMP_ACT_ERRNO(EPERM), clone, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) != 0)
            throw std::runtime_error("seccomp rule for clone");
    }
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
