// A door's process as the host runs it: reaped whether or not a pidfd can be
// had, and a fault while serving one of its calls ends that door alone.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "bbs/clock.h"
#include "bbs/kernel/arena.h"
#include "bbs/tasks/taskprocess.h"
#include "tests/bbs/host_fixture.h"

namespace {

using namespace bbs;

struct Ended {
    bool done = false;
    int status = -1;
    std::string how;
};

class TaskProcessRun : public testing::Test {
protected:
    // Runs the loop until the process has been reaped.
    bool rununtilended(const Ended& e)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!e.done && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
        return e.done;
    }

    unit::TempDir dir;
    asio::io_context io;
    SteadyClock clock{io};
    Arena arena{2};
};

class TaskProcessReap : public TaskProcessRun, public testing::WithParamInterface<bool> {};

TEST_P(TaskProcessReap, AnEndedProcessIsReapedAndItsEndTold)
{
    TaskProcess p(io, clock, arena.fd(), arena.attachdata(1), Arena::dataseg(1));
    if (GetParam()) p.reapbysignal();
    Ended e;
    p.onexit([&e](int status, const std::string& how) { e = {true, status, how}; });
    std::string error;
    ASSERT_TRUE(p.start("/bin/false", dir.path(), error)) << error;
    ASSERT_TRUE(rununtilended(e)) << "never reaped";
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.how, "exit status 1");
}

INSTANTIATE_TEST_SUITE_P(Ways, TaskProcessReap, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "BySigchld" : "ByPidfd"; });

TEST_F(TaskProcessRun, AFaultWhileServingACallEndsThatDoorAloneAndIsTold)
{
    TaskProcess p(io, clock, arena.fd(), arena.attachdata(1), Arena::dataseg(1));
    p.oninterrupt([](std::uint8_t, std::uint8_t, const Registers&) -> bool { throw std::out_of_range("node 99"); });
    std::string broken;
    p.onbroken([&broken](const std::string& why) { broken = why; });
    Ended e;
    p.onexit([&e](int status, const std::string& how) { e = {true, status, how}; });
    std::string error;
    ASSERT_TRUE(p.start(std::string(ORVANE_BIN_DIR) + "/crashdoor", dir.path(), error)) << error;
    // The door's first call meets the fault; its channel closes and it ends.
    ASSERT_TRUE(rununtilended(e)) << "never reaped";
    EXPECT_EQ(broken, "fault while serving its call: node 99");
    EXPECT_EQ(e.how, "exit status 0");
}

}  // namespace
