// The messages between the host and orvane-doorinit, the first process of
// each door's sandbox, over a SOCK_SEQPACKET socket (the init's fd 3). The
// host asks it to start the door, and later the door's child tasks, inside
// the sandbox, and to kill one of them; it answers each start and tells of
// each end. When the door ends, or the host closes the socket, it kills every
// process left in the sandbox, tells of the tasks among them, and ends.
#pragma once
#include <cstdint>

namespace bbs {

inline constexpr std::uint16_t kInitSpawn = 1;     // host -> init: start `path` as `task`; fds: channel, output
inline constexpr std::uint16_t kInitKill = 2;      // host -> init: SIGKILL `task`
inline constexpr std::uint16_t kInitStarted = 3;   // init -> host: `value` 0, or the errno of the exec; `pid` its own
inline constexpr std::uint16_t kInitEnded = 4;     // init -> host: `task` ended, `value` its wait status

struct InitMessage {
    std::uint16_t kind = 0;
    std::uint16_t task = 0;
    std::int32_t value = 0;
    std::int32_t pid = 0;          // in the sandbox's PID namespace
    char path[1024] = {};          // kInitSpawn: the program, NUL-terminated
};

}  // namespace bbs
