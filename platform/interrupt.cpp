// The process's one transport. A door started by the host finds its channel
// on the first interrupt; tests install theirs before.
#include "platform/interrupt.h"

#include <utility>

#include "platform/channel_transport.h"

namespace platform {

namespace {
std::unique_ptr<Transport>& currenttransport()
{
    static std::unique_ptr<Transport> transport;
    return transport;
}
}  // namespace

void interrupt(std::uint8_t vector, Registers& regs)
{
    auto& transport = currenttransport();
    if (!transport)
        transport = openchannel();
    transport->interrupt(vector, regs);
}

void flushtransport()
{
    if (auto& transport = currenttransport())
        transport->flush();
}

void installtransport(std::unique_ptr<Transport> transport) { currenttransport() = std::move(transport); }

void removetransport() { currenttransport().reset(); }

}  // namespace platform
