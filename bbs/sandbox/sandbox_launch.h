// Starting one sandbox per a plan (sandbox_launch.cpp): the clone with the
// namespace flags, the child's set-up and the exec of orvane-doorinit.
#pragma once
#include <sys/types.h>

#include <string>

#include "bbs/sandbox/sandbox.h"

namespace bbs {

// A sandbox started: pid 1 of its namespace (or, without a PID namespace,
// orvane-doorinit as a plain child of the host), and the host's end of its
// control socket.
struct LaunchedSandbox {
    pid_t pid = -1;
    int control = -1;
    unsigned failedlayer = 0;   // when the launch failed: the layer of the step that did
    SandboxFault fault = SandboxFault::none;
};

// Starts orvane-doorinit in a new sandbox per `plan`, with standard output
// and error on `out`. `argv1` is its one argument ("--probe" or nothing).
// False, with `error` set, when a step failed (the step and the errno, as
// "step: text (ENAME)").
// With `cgroup` (a cgroup v2 directory, open) the sandbox's first process
// starts in that cgroup (clone3 with CLONE_INTO_CGROUP: no migration).
bool launchsandbox(const SandboxPlan& plan, unsigned layers, int out, const char* argv1, LaunchedSandbox& launched,
                   std::string& error, int cgroup = -1);

}  // namespace bbs
