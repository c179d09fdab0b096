// The sandbox every door process runs in, set up by the host between the
// fork and the exec of the sandbox's first process:
//
//   - its own user namespace (as the host's own uid, or, when the host runs
//     as root, as an unprivileged uid: the door directory's owner, else
//     nobody), its own PID namespace (the sandbox's first process, pid 1,
//     is orvane-doorinit, which starts the door and its child tasks and
//     reaps them; when it ends the kernel ends every process left in the
//     namespace), its own mount namespace, an empty network namespace, and
//     its own IPC and UTS namespaces;
//   - a root of its own: an empty read-only tmpfs holding the door directory
//     (read-write), the door program, orvane-doorinit, /usr, /bin, /lib,
//     /lib64, a few files of /etc and each --door-path (read-only), a /dev of
//     null, zero, full, random and urandom, and a /proc of its own PID
//     namespace (the sanitizers read /proc/self/maps); nothing else of the
//     host's files, the data directory least of all;
//   - PR_SET_NO_NEW_PRIVS, Landlock (where the kernel has it) over the same
//     paths, a seccomp filter built with libseccomp (sandbox_filter.cpp), and
//     limits: 16 processes, 256 MiB of address space (not in sanitizer
//     builds, whose shadow memory alone is terabytes of address space), 64
//     open files, no core file. The process limit counts per user in each
//     user namespace, so it is the sandbox's own and not the host user's.
//     Without a user namespace a root host's doors run as a uid of their
//     own (the door directory's owner, or nobody), counted all together:
//     there the limit is 16 for each node, for all doors at once. A host
//     that is not root runs doors as its own uid, and sets none (it would
//     count the host's own processes); a cgroup's pids.max, where there is
//     one, bounds each door all the same.
//
// At start the host probes which layers the kernel allows (a sandbox that
// runs `orvane-doorinit --probe`), and from then on every door gets exactly
// those. `--door-sandbox on` uses what there is and says what is missing,
// `require` refuses to start without every layer, `off` runs doors as plain
// processes, with a warning.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bbs {

class DoorCgroups;
class DoorDataAreas;

enum class SandboxMode { on, require, off };

// What made a sandbox fail to start: a layer the kernel refused (the probe
// goes on without it), a path the sandbox cannot use (the doors' user cannot
// reach it), or a fault of the sandbox's own set-up or program.
enum class SandboxFault { none, kernel, path, program };

// Sanitizer builds: no address-space limit (their shadow memory alone is
// terabytes of address space) and ptrace allowed (the leak checker stops the
// process's own threads with it).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The limits every sandbox runs under, whatever the kernel refuses: open
// files, the size of a file it writes, no core file, and its address space
// (SandboxPlan::memory, --door-memory); the process count where it has a
// user namespace of its own (RLIMIT_NPROC counts per user in one).
inline constexpr unsigned kSandboxFiles = 64;
inline constexpr unsigned kSandboxProcesses = 16;
inline constexpr unsigned long kSandboxFileSize = 16ul << 20;
inline constexpr unsigned long kSandboxMemory = 256ul << 20;
// Each door program's data area, a file system of this many MiB where the
// host can make one (sandbox_data.h, --door-data-size).
inline constexpr unsigned long kDoorDataSize = 64;

// The layers, as bits.
enum SandboxLayer : unsigned {
    kLayerUser = 1u << 0,      // user namespace
    kLayerPid = 1u << 1,       // PID namespace
    kLayerMount = 1u << 2,     // mount namespace and a root of its own
    kLayerNet = 1u << 3,       // network namespace
    kLayerProc = 1u << 4,      // a /proc of its own PID namespace
    kLayerSeccomp = 1u << 5,
    kLayerLandlock = 1u << 6,
    kLayerLimits = 1u << 7,    // the process limit (it needs the user namespace); the others always apply
};
inline constexpr unsigned kLayersAll = 0xFFu;

// "pid, mount, net and user namespaces, ..., seccomp, Landlock ABI 4,
// limits of 256 MiB, 64 files, 16 MiB a file and 16 processes".
// `processes`: the process limit where it is not the sandbox's own (a bound
// on all doors together), 0 for none.
std::string describelayers(unsigned layers, int landlockabi, unsigned long memory = kSandboxMemory,
                           unsigned long processes = 0);
// The names of the layers in `layers`, for what is missing.
std::string layernames(unsigned layers);
// A layer by its name in the test seam (ORVANE_SANDBOX_REFUSE): user, pid,
// mount, net, proc, seccomp, landlock, limits; 0 when it names none.
unsigned layerbyname(const std::string& name);

// The environment variable that names the door's data area to it (set only
// where there is one).
inline constexpr const char* kDoorDataVariable = "ORVANE_DOOR_DATA";

// A path seen in the sandbox, at the same absolute path as outside; a
// writable one (the data area) is never executable.
struct SandboxBind {
    std::string path;
    bool writable = false;
    bool directory = true;
    std::string linkto;   // a symbolic link of the system's (/bin -> usr/bin): made again, not bound
};

// Everything a launch needs, worked out once in the host (the code between
// fork and exec may not allocate).
struct SandboxPlan {
    unsigned layers = 0;          // what each sandbox gets
    int landlockabi = 0;
    uid_t uid = 0;                // the door's uid and gid, inside and out
    gid_t gid = 0;
    bool dropgroups = false;      // the host may call setgroups (it runs as root)
    std::filesystem::path doordir;
    std::filesystem::path dataarea;   // the door program's data area (--door-data DIR/NAME); empty: none
    std::filesystem::path init;   // orvane-doorinit
    unsigned long memory = kSandboxMemory;   // RLIMIT_AS (and memory.max), in bytes
    std::vector<SandboxBind> binds;
    std::vector<std::uint8_t> filter;   // the seccomp program, as libseccomp exported it
    unsigned refuse = 0;          // layers the test seam makes the kernel refuse
    std::string why;              // what the probe's steps the kernel refused said
    SandboxFault fault = SandboxFault::none;   // what stopped the probe, other than the kernel
    std::string faulttext;        // its step and errno
    std::shared_ptr<DoorCgroups> cgroups;   // each sandbox's cgroup, where the machine allows (sandbox_cgroup.h)
    std::shared_ptr<DoorDataAreas> dataareas;   // the programs' data areas, mounted (sandbox_data.h)
    // RLIMIT_NPROC, 0 for none: kSandboxProcesses in a user namespace of its
    // own (it counts there); without one, where the doors run as a uid of
    // their own (the host is root), a bound on all doors' processes
    // together, as that uid's are counted all together.
    unsigned long processes = 0;
    // Each further door program's plan (its own data area), by the
    // program's file name (its area's name); this plan is the chat door's.
    std::map<std::string, std::shared_ptr<const SandboxPlan>> programs;
};

// The plan a door of `program` starts with: its own, or `plan`.
const SandboxPlan& planfor(const SandboxPlan& plan, const std::filesystem::path& program);

// The plan for doors in `doordir` started from `door`, with `extras` seen
// read-only; `init` is orvane-doorinit. The layers are not yet probed.
// With `doordata`, the door program's data area is `doordata`/NAME (NAME
// the program's file name): the one path doors may write, without exec
// (preparesandbox makes it and binds it).
SandboxPlan makeplan(const std::filesystem::path& doordir, const std::filesystem::path& door,
                     const std::vector<std::filesystem::path>& extras, const std::filesystem::path& init,
                     const std::filesystem::path& doordata = {});

// Finds which layers the kernel allows, sets plan.layers to them, and
// returns them. Runs a probe sandbox for each combination it tries, and
// leaves out only a layer whose step the kernel refused; a path the sandbox
// cannot use or a fault of its own stops it (plan.fault, plan.faulttext,
// and 0).
unsigned probelayers(SandboxPlan& plan);

// The one-line start error when the doors' user (plan.uid) cannot enter or
// read the door directory, run the door or orvane-doorinit, or read a
// --door-path, or a directory on the way to one: the path, its owner and
// mode, the user, and the mend; "" when each is in reach.
std::string unreachable(const SandboxPlan& plan, const std::vector<std::filesystem::path>& extras,
                        const std::filesystem::path& door);

// The plan the host runs doors with, probed and logged ("doors sandboxed:
// ..."); nullptr for plain processes (off, or a kernel that allows nothing;
// logged as a warning). Throws std::runtime_error, one line naming what is
// missing, when `require` finds a layer missing; warns when `datadir` lies
// in a directory the doors see. The environment's
// ORVANE_SANDBOX_REFUSE (layer names, comma-separated) makes the probe take
// those layers as refused: the tests' way to a kernel that refuses one.
// `programs` are the further doors' programs (each has a data area of its
// own), `datasize` each area's file system in MiB (sandbox_data.h), and
// `doors` the most doors that run at once (the nodes).
std::unique_ptr<SandboxPlan> preparesandbox(SandboxMode mode, const std::filesystem::path& doordir,
                                            const std::filesystem::path& door,
                                            const std::vector<std::filesystem::path>& extras,
                                            const std::filesystem::path& init, const std::filesystem::path& datadir,
                                            unsigned long memory = kSandboxMemory,
                                            const std::filesystem::path& doordata = {},
                                            const std::vector<std::filesystem::path>& programs = {},
                                            unsigned long datasize = kDoorDataSize, int doors = 1);

}  // namespace bbs
