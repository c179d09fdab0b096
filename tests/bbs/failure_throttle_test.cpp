// The failure throttle on a hand-wound clock: doubling waits, the ceiling,
// keys by address and by name, and what a success or a long quiet clears.
#include "bbs/users/failure_throttle.h"

#include <gtest/gtest.h>

namespace {

using bbs::FailureThrottle;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

class Throttle : public ::testing::Test {
protected:
    FailureThrottle::Clock::time_point now{};
    FailureThrottle throttle{1000ms, 30000ms, [this] { return now; }};
};

TEST_F(Throttle, EachFailureDoublesTheWaitUpToTheCeiling)
{
    const ms expected[] = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms};
    for (ms want : expected) {
        EXPECT_EQ(throttle.failed("10.0.0.1", "Alice"), want);
        EXPECT_EQ(throttle.wait("10.0.0.1", "Alice"), want);
        now += want;  // the caller waits it out, then tries again
        EXPECT_EQ(throttle.wait("10.0.0.1", "Alice"), 0ms);
    }
}

TEST_F(Throttle, AnAddressAndANameAreHeldApart)
{
    throttle.failed("10.0.0.1", "Alice");
    throttle.failed("10.0.0.1", "Alice");  // 1 s + 2 s from now
    // Another name from the same address waits; the same name from another
    // address too; neither from elsewhere does not.
    EXPECT_EQ(throttle.wait("10.0.0.1", "Bob"), 3000ms);
    EXPECT_EQ(throttle.wait("10.0.0.2", "alice"), 3000ms);
    EXPECT_EQ(throttle.wait("10.0.0.2", "Bob"), 0ms);
}

TEST_F(Throttle, PiledUpFailuresNeverHoldTheRealUserLongerThanTheCeiling)
{
    // Many connections failing at the same moment.
    for (int i = 0; i < 100; ++i) throttle.failed("10.0.0." + std::to_string(i), "Alice");
    EXPECT_EQ(throttle.wait("192.168.1.1", "Alice"), 30000ms);
}

TEST_F(Throttle, ASuccessClearsTheNameButNotTheAddress)
{
    throttle.failed("10.0.0.1", "Alice");
    now += 1000ms;
    throttle.failed("10.0.0.1", "Alice");
    throttle.succeeded("ALICE");
    EXPECT_EQ(throttle.wait("10.0.0.2", "Alice"), 0ms);
    EXPECT_EQ(throttle.wait("10.0.0.1", "Bob"), 2000ms);
    // The name starts afresh at the first wait.
    now += 2000ms;
    EXPECT_EQ(throttle.failed("10.0.0.3", "Alice"), 1000ms);
}

TEST_F(Throttle, AKeyQuietForLongStartsAfresh)
{
    for (int i = 0; i < 5; ++i) throttle.failed("10.0.0.1", "Alice");
    now += 30000ms + bbs::kForgetAfter;  // the piled-up waits end 30 s from now
    EXPECT_EQ(throttle.failed("10.0.0.1", "Alice"), 1000ms);
}

TEST(ThrottleOff, NoFirstWaitMeansNoWaits)
{
    FailureThrottle off(0ms, 30000ms);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(off.failed("10.0.0.1", "Alice"), 0ms);
}

}  // namespace
