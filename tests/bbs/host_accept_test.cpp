// Accepting callers when the host has no descriptor left: the failure is
// logged once, the host pauses between tries instead of spinning, and the
// waiting caller is served once a descriptor is free again.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bbs/host.h"
#include "tests/bbs/host_fixture.h"

namespace {

using namespace bbs;

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// True once every other thread of this process sleeps. The host's worker
// threads start on their own time; one that first runs while no descriptor
// is left trips the sanitizers' own checks, which need a pipe.
bool otherthreadsasleep()
{
    const auto self = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
    }
    return true;
}

TEST(HostAccept, NoDescriptorLeftIsLoggedOncePausedAndTheCallerServedLater)
{
    unit::TempDir dir;
    asio::io_context io;
    Host host(io, unit::hostoptions(dir, 2));
    // A host without callers schedules no timer until the pause below; the
    // first timer a process schedules has the sanitizer build's type checks
    // read what they need from /proc, which takes a descriptor: done here.
    asio::steady_timer first(io, std::chrono::milliseconds(0));
    first.async_wait([](const error_code&) {});
    io.poll();
    io.restart();
    asio::ip::tcp::socket caller(io);
    caller.connect(host.listen());  // waits in the listen queue

    auto started = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!otherthreadsasleep() && std::chrono::steady_clock::now() < started) std::this_thread::yield();
    ASSERT_TRUE(otherthreadsasleep());

    testing::internal::CaptureStderr();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(0);  // every descriptor below it is in use
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);

    // A spinning accept runs thousands of handlers in this time; pausing
    // runs a few tries.
    const std::size_t handlers = io.run_for(std::chrono::milliseconds(800));
    const bool nodetaken = host.callers().node(0).conn != nullptr;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_LT(handlers, 100u);
    EXPECT_FALSE(nodetaken);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!host.callers().node(0).conn && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(50));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(host.callers().node(0).conn) << log;
    EXPECT_EQ(count(log, "cannot accept callers"), 1u) << log;
    EXPECT_EQ(count(log, "accepting callers again"), 1u) << log;
}

}  // namespace
