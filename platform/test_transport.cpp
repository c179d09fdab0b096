/*
 * Puts a test in the host's place: interrupts go to its handler, while memory and data segment
 * point at a local arena until the destructor puts the earlier ones back.
 */
#include "platform/test_transport.h"

#include <stdexcept>

namespace platform {

namespace {
// Forwards to the test's handler; shares it so the handler can be replaced.
class Forward final : public Transport {
public:
    explicit Forward(std::shared_ptr<TestTransport::Handler> handler) : handler_(std::move(handler)) {}
    void interrupt(std::uint8_t vector, Registers& regs) override
    {
        if (!*handler_)
            throw std::logic_error("interrupt with no test handler installed");
        (*handler_)(vector, regs);
    }

private:
    std::shared_ptr<TestTransport::Handler> handler_;
};
}  // namespace

// The previous memory and segment are read in the initializers, before the body replaces them.
TestTransport::TestTransport(Handler handler, std::uint16_t dataseg)
    : bytes_(kArenaSize, 0),
      arena_(bytes_),
      dataseg_(dataseg),
      handler_(std::make_shared<Handler>(std::move(handler))),
      previousmemory_(memory()),
      previousdataseg_(platform::dataseg())
{
    setmemory(arena_);
    setdataseg(dataseg_);
    installtransport(std::make_unique<Forward>(handler_));
}

TestTransport::~TestTransport()
{
    removetransport();
    // Must come before bytes_ is freed, or memory() would still refer to it.
    setmemory(previousmemory_);
    setdataseg(previousdataseg_);
}

}  // namespace platform
