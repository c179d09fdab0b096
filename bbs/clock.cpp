#include "bbs/clock.h"

namespace bbs {

namespace {

class SteadyWait final : public Clock::Wait {
public:
    explicit SteadyWait(asio::io_context& io) : timer_(io) {}
    void expires_at(Clock::time_point at) override { timer_.expires_at(at); }
    void async_wait(Clock::Handler h) override { timer_.async_wait(std::move(h)); }
    void cancel() override { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

}  // namespace

std::unique_ptr<Clock::Wait> SteadyClock::makewait() { return std::make_unique<SteadyWait>(io_); }

}  // namespace bbs
