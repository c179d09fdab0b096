// The bound on registrations, on a hand-wound clock: so many an hour from
// one network, another network apart, the hour sliding on, loopback free
// unless asked, and no bound at 0.
#include "bbs/logon/registration_bound.h"

#include <gtest/gtest.h>

namespace {

using bbs::RegistrationBound;
using namespace std::chrono_literals;

class Registrations : public ::testing::Test {
protected:
    RegistrationBound::Clock::time_point now{};
    RegistrationBound::Now clock = [this] { return now; };
};

TEST_F(Registrations, SoManyAnHourFromOneNetwork)
{
    RegistrationBound bound(2, false, {}, clock);
    EXPECT_TRUE(bound.take("10.0.0.1"));
    now += 10min;
    EXPECT_TRUE(bound.open("10.0.0.2"));
    EXPECT_TRUE(bound.take("10.0.0.2"));
    // The /24 has had its two: another address of it too is told no.
    EXPECT_FALSE(bound.open("10.0.0.3"));
    EXPECT_FALSE(bound.take("10.0.0.1"));
    EXPECT_FALSE(bound.take("::ffff:10.0.0.9"));
    EXPECT_TRUE(bound.take("10.0.1.1"));  // another network
    // An hour after the first, one place is free again, and taken.
    now += 50min;
    EXPECT_TRUE(bound.take("10.0.0.3"));
    EXPECT_FALSE(bound.open("10.0.0.3"));
    now += 10min;
    EXPECT_TRUE(bound.open("10.0.0.3"));
}

TEST_F(Registrations, LoopbackOnlyWhenAskedAndNoBoundAtZero)
{
    RegistrationBound free(1, false, {}, clock);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(free.take(i % 2 ? "127.0.0.1" : "::1"));
    RegistrationBound held(1, true, {}, clock);
    EXPECT_TRUE(held.take("127.0.0.1"));
    EXPECT_FALSE(held.take("127.0.0.2"));
    RegistrationBound none(0, true, {}, clock);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(none.take("10.0.0.1"));
    // IPv6 by its /64 unless told otherwise.
    RegistrationBound v6(1, false, {24, 64}, clock);
    EXPECT_TRUE(v6.take("2001:db8:0:1::1"));
    EXPECT_FALSE(v6.take("2001:db8:0:1:ffff::2"));
    EXPECT_TRUE(v6.take("2001:db8:0:2::1"));
}

}  // namespace
