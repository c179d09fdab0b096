// The transport of a door process: the kernel channel on fd 3 (channel.h).
#pragma once
#include <chrono>
#include <memory>

#include "platform/interrupt.h"

namespace platform {

// Attaches to the host over fd 3: hello, welcome with the shared arena, which
// it maps and installs as memory() with the task's data segment. When fd 3 is
// not a SOCK_SEQPACKET socket (a door started from a shell), the result is a
// transport with no host behind it: every interrupt answers AX = 0. A host
// that closes the channel or answers with no usable welcome ends the process
// with status 0; so does a host that says nothing within `welcomewait` (as
// long as a door's attach waits for its start message), without a word.
inline constexpr std::chrono::milliseconds kWelcomeWait{20000};
std::unique_ptr<Transport> openchannel(int fd = 3, std::chrono::milliseconds welcomewait = kWelcomeWait);

}  // namespace platform
