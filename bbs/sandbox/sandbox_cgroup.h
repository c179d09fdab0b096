// Each door's sandbox in a cgroup v2 of its own, where the machine lets the
// host make one: every process of the door's tree is in it from the start
// (the host moves the sandbox's first process in before it execs), so the
// door's end kills the whole tree at once (cgroup.kill), whether or not the
// sandbox has a PID namespace, and a process cannot leave it (the cgroup
// files are the host's, out of the door's reach). Where the controllers are
// delegated to the host's cgroup, each door cgroup also gets
//
//   memory.max   the door's memory (--door-memory), counting what a door
//                holds in memfds and shared memory, which no rlimit counts;
//                memory.swap.max 0, so it cannot swap its way past that;
//   pids.max     16, the processes of the sandbox;
//   cpu.weight   50, half the host's 100: a busy door slows only doors.
//
// The cgroups live under the host's own cgroup, in `orvane-doors-PID`
// (PID the host's), whose cpu.weight is 50 too; one left by a host that was
// killed outright is killed and removed by the next host's start. Where the
// host's cgroup has controllers it has not yet given on to its children
// (systemd's Delegate=yes gives a service's cgroup them so), the host
// moves itself into a leaf of its own, `host`, first: the kernel enables a
// controller for children only of a cgroup that holds no process itself.
// The start line names the leaf. (The leaf stays at the host's end: a
// process cannot remove the cgroup it is in, and the next start uses it.)
#pragma once
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

namespace bbs {

class DoorCgroups {
public:
    // nullptr, with `why` set, where no cgroup can be made here.
    // `hostcgroup` stands for the host's own cgroup (the tests' directory
    // that mimics one); empty: the host's, in the mounted hierarchy.
    static std::shared_ptr<DoorCgroups> make(unsigned long memory, std::string& why,
                                             const std::string& hostcgroup = {});
    ~DoorCgroups();
    DoorCgroups(const DoorCgroups&) = delete;
    DoorCgroups& operator=(const DoorCgroups&) = delete;

    // For the start line: "memory.max 256 MiB, pids.max 16, cpu.weight 50",
    // or which controllers the machine does not delegate.
    const std::string& describe() const { return described_; }

    // A new door cgroup: its number, and `procs` its directory, open (the
    // sandbox is cloned into it, CLONE_INTO_CGROUP; the caller closes it);
    // -1 with `error` set when it cannot be made.
    int create(int& procs, std::string& error);
    // Kills every process in it and removes it (later, when its processes
    // have not all ended yet: the kernel counts a killed process in it until
    // it is reaped).
    void end(int id);
    // Removes the ended cgroups whose processes are all gone now; true
    // while some are still waited for.
    bool sweep();

    DoorCgroups(std::string dir, unsigned long memory);

private:
    std::string dir_;
    unsigned long memory_;
    bool memoryctl_ = false, pidsctl_ = false, cpuctl_ = false;
    std::string described_;
    int next_ = 0;
    std::map<int, std::string> ending_;   // killed, not yet removed
};

}  // namespace bbs
