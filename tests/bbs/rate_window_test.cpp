// The sender's rate window on given times: full at the count, room again once
// the oldest event leaves the window, and no limit at a count of 0.
#include "bbs/connection/rate_window.h"

#include <gtest/gtest.h>

namespace {

using bbs::RateWindow;
using namespace std::chrono_literals;

TEST(RateWindow, FullAtTheCountUntilTheOldestLeaves)
{
    RateWindow w(3, 10s);
    RateWindow::Clock::time_point t{};
    EXPECT_TRUE(w.take(t));
    EXPECT_TRUE(w.take(t + 4s));
    EXPECT_TRUE(w.take(t + 5s));
    EXPECT_FALSE(w.take(t + 9s));     // a refused one is not counted
    EXPECT_TRUE(w.take(t + 10s));     // the first has left
    EXPECT_FALSE(w.take(t + 13s));
    EXPECT_TRUE(w.take(t + 14s));
}

TEST(RateWindow, NoLimitAtZero)
{
    RateWindow w(0, 10s);
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(w.take(RateWindow::Clock::time_point{}));
}

}  // namespace
