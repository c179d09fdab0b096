// How a door process ends, behind one seam: a door ends with exit status 0 from
// deep inside a wait, and a unit test must see that end without losing its
// own process.
#pragma once
#include <functional>

namespace platform {

// Ends the process with `status` (the transport and standard output flushed). A test may install
// a handler that throws instead; the handler must not return.
[[noreturn]] void endprocess(int status);
void setendhandler(std::function<void(int)> handler);

}  // namespace platform
