// The one way a door reaches its host: "issue interrupt N with these registers".
//
// In a door process the call goes over the kernel channel (channel_transport.h);
// in a unit test it goes to a handler the test installs (test_transport.h).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/registers.h"

namespace platform {

// Whatever answers the interrupts of this process.
class Transport {
public:
    virtual ~Transport() = default;
    // Answers interrupt `vector` in place: `regs` go in loaded, come out as the
    // interrupt leaves them.
    virtual void interrupt(std::uint8_t vector, Registers& regs) = 0;
    // Sends whatever the transport still keeps (port bytes it answered for
    // itself) and returns once the host has it.
    virtual void flush() {}
};

// Issues interrupt `vector`. Without an installed transport the process is a
// door started from a shell: the kernel channel on fd 3 is tried once, and
// with no channel every interrupt answers AX = 0 (so the presence query says
// the host is absent).
void interrupt(std::uint8_t vector, Registers& regs);

// Flushes the process's transport, if it has one; every way a door process
// ends goes through it (endprocess, and exit() once a channel is open).
void flushtransport();

// Replaces the process's transport (tests; the door's channel installs itself).
void installtransport(std::unique_ptr<Transport> transport);
void removetransport();

}  // namespace platform
