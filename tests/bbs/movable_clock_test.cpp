// The clock a test of the whole program moves on: a move answers the waits
// it passes in the order of their expiry and no others, a wait cut short
// (cancelled, set again, destroyed) is told so once and never answered, and
// the descriptor the host reads takes "advance MS" and nothing else.
#include "bbs/movable_clock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bbs::MovableClock;
using bbs::Timer;

// Runs the loop until `done`, or until 5 s of real time have gone by (a
// move that was not made shows as the waits not answered).
template <class Done>
void rununtil(asio::io_context& io, Done done)
{
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_one_for(100ms);
}

struct Fired {
    std::vector<std::string> order;
    auto note(std::string name)
    {
        return [this, name = std::move(name)](const bbs::error_code& ec) {
            order.push_back(name + (ec ? " aborted" : ""));
        };
    }
};

TEST(MovableClock, AMoveAnswersTheWaitsItPassesInOrderAndNoOthers)
{
    asio::io_context io;
    MovableClock clock(io);
    Fired f;
    Timer late(clock), early(clock), far(clock);
    late.expires_after(30s);
    late.async_wait(f.note("late"));
    early.expires_after(20s);
    early.async_wait(f.note("early"));
    far.expires_after(1h);
    far.async_wait(f.note("far"));
    const auto before = clock.now();
    clock.advance(30s);
    EXPECT_GE(clock.now() - before, 30s);
    rununtil(io, [&] { return f.order.size() >= 2; });
    io.poll();
    EXPECT_EQ(f.order, (std::vector<std::string>{"early", "late"}));
    clock.advance(-5s);   // never back
    EXPECT_EQ(clock.moved(), 30s);
    far.cancel();
    io.poll();
    EXPECT_EQ(f.order.back(), "far aborted");
}

TEST(MovableClock, AWaitCutShortIsToldSoOnceAndNeverAnswered)
{
    asio::io_context io;
    MovableClock clock(io);
    Fired f;
    Timer reset(clock), ended(clock);
    {
        Timer gone(clock);
        gone.expires_after(20s);
        gone.async_wait(f.note("gone"));
        clock.advance(10s);   // given to Asio again, then destroyed
    }
    reset.expires_after(30s);
    reset.async_wait(f.note("reset"));
    clock.advance(10s);
    reset.expires_after(1h);
    ended.expires_after(10s);
    ended.async_wait(f.note("ended"));
    clock.advance(10s);
    rununtil(io, [&] { return f.order.size() >= 3; });
    clock.advance(2h);
    io.poll();
    EXPECT_EQ(f.order, (std::vector<std::string>{"gone aborted", "reset aborted", "ended"}));
}

// A handler that holds its own timer, still given to Asio when the clock and
// then the loop end (a sign-in's pause at a shutdown): the loop lets it go,
// and the timer it frees outlives its clock harmlessly.
TEST(MovableClock, AWaitStillGivenWhenTheClockAndTheLoopEndIsLetGo)
{
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    {
        asio::io_context io;
        {
            MovableClock clock(io);
            auto timer = std::make_shared<Timer>(clock);
            timer->expires_after(1h);
            timer->async_wait([timer, held](const bbs::error_code&) {});
            held.reset();
            clock.advance(1s);   // given to Asio again
        }
        EXPECT_FALSE(watch.expired()) << "Asio still holds the wait";
    }
    EXPECT_TRUE(watch.expired());
}

class ClockControlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
    void TearDown() override { ::close(fds_[0]); }

    // Sends `line` and runs the loop until the host's end answers or closes.
    std::string say(const std::string& line)
    {
        EXPECT_EQ(::write(fds_[0], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string answer;
        for (;;) {
            char c;
            const ssize_t n = ::recv(fds_[0], &c, 1, MSG_DONTWAIT);
            if (n == 1) {
                answer += c;
                if (c == '\n') return answer;
                continue;
            }
            if (n == 0) return answer + "<closed>";
            if (io.stopped()) io.restart();   // each control's loop runs on
            io.run_one_for(100ms);
        }
    }

    asio::io_context io;
    MovableClock clock{io};
    int fds_[2] = {-1, -1};
};

TEST_F(ClockControlTest, EachMoveIsAnsweredWithTheTotalAndAWaitItPassesIsAnswered)
{
    bbs::ClockControl control(io, clock, fds_[1]);
    Fired f;
    Timer t(clock);
    t.expires_after(15s);
    t.async_wait(f.note("due"));
    EXPECT_EQ(say("advance 10000\n"), "moved 10000\n");
    EXPECT_EQ(say("advance 5000\n"), "moved 15000\n");
    rununtil(io, [&] { return !f.order.empty(); });
    EXPECT_EQ(f.order, std::vector<std::string>{"due"});
}

TEST_F(ClockControlTest, AnythingButAMoveEndsTheControl)
{
    for (const std::string bad : {"advance -5\n", "advance 5s\n", "back 5\n", "advance \n"}) {
        SCOPED_TRACE(bad);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ::close(fds_[0]);
        fds_[0] = pair[0];
        bbs::ClockControl control(io, clock, pair[1]);
        EXPECT_EQ(say(bad), "<closed>");
        EXPECT_EQ(clock.moved(), 0s);
    }
}

}  // namespace
