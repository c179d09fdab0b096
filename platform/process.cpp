// The end of a door process. A door ends from deep inside a wait, with the
// channel possibly gone, so it leaves at once: output flushed, no unwinding.
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/interrupt.h"

namespace platform {

namespace {
std::function<void(int)>& endhandler()
{
    static std::function<void(int)> handler;
    return handler;
}
}  // namespace

void endprocess(int status)
{
    // Port bytes the transport answered "done" for reach the host first.
    flushtransport();
    std::fflush(stdout);
    if (const auto& handler = endhandler())
        handler(status);  // a test's handler throws instead of returning
    _exit(status);
}

void setendhandler(std::function<void(int)> handler) { endhandler() = std::move(handler); }

}  // namespace platform
