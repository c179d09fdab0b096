// Accepting callers when the host has no descriptor left: the failure is
// logged once, the host pauses between tries instead of spinning, and the
// waiting caller is served once a descriptor is free again; the same for a
// failed accept on each kind of listener. The pauses run on a clock the
// tests move: the loop running out of ready work between the tries is what
// shows that the listener does not spin.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "bbs/host.h"
#include "bbs/connection/connection_texts.h"
#include "bbs/connection/listener.h"
#include "bbs/ssh/ssh_listener.h"
#include "bbs/web/web_server.h"
#include "tests/bbs/host_fixture.h"
#include "tests/bbs/manual_clock.h"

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

// Runs the loop's ready work and returns how many handlers ran: at most
// `most`, past which the loop is taken to spin.
std::size_t runready(asio::io_context& io, std::size_t most = 1000)
{
    if (io.stopped()) io.restart();
    std::size_t n = 0;
    while (n < most && io.poll_one()) ++n;
    return n;
}

// Moves the clock on a step at a time until `done` holds (real time bounds
// the wait for the sockets); true when it does.
template <class F>
bool advanceuntil(asio::io_context& io, unit::ManualClock& clock, F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        clock.advance(std::chrono::milliseconds(50));
        if (!done()) io.run_one_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(HostAccept, NoDescriptorLeftIsLoggedOncePausedAndTheCallerServedLater)
{
    unit::TempDir dir;
    asio::io_context io;
    unit::ManualClock clock(io);
    Host host(io, unit::hostoptions(dir, 2), clock);
    // A host without callers arms no timer until the pause below; the first
    // timer armed, and the first wait a clock keeps, have the sanitizer
    // build's type checks read what they need from /proc, which takes a
    // descriptor: done here.
    asio::steady_timer first(io, std::chrono::milliseconds(0));
    first.async_wait([](const error_code&) {});
    Timer armed(clock);
    armed.expires_after(std::chrono::milliseconds(1));
    armed.async_wait([](const error_code&) {});
    clock.advance(std::chrono::milliseconds(1));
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

    // A spinning accept never lets the loop run out of ready work; pausing
    // runs a few tries, each a few handlers, then waits for its timer.
    std::size_t handlers = runready(io);
    for (int step = 0; step < 16; ++step) {
        clock.advance(std::chrono::milliseconds(50));
        handlers += runready(io);
    }
    const bool nodetaken = host.callers().connected(0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_LT(handlers, 100u);
    EXPECT_FALSE(nodetaken);

    EXPECT_TRUE(advanceuntil(io, clock, [&] { return host.callers().connected(0); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(host.callers().connected(0)) << log;
    EXPECT_EQ(count(log, "cannot accept callers"), 1u) << log;
    EXPECT_EQ(count(log, "accepting callers again"), 1u) << log;
}

// With only the descriptor reserve left, a caller is told so and closed, the
// listener stops accepting (logged once) and takes callers again once
// descriptors are free.
TEST(HostAccept, OnlyTheReserveLeftTurnsCallersAwayUntilDescriptorsAreFree)
{
    unit::TempDir dir;
    asio::io_context io;
    unit::ManualClock clock(io);
    Host host(io, unit::hostoptions(dir, 2), clock);
    const auto ep = host.listen();
    auto started = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!otherthreadsasleep() && std::chrono::steady_clock::now() < started) std::this_thread::yield();
    ASSERT_TRUE(otherthreadsasleep());

    testing::internal::CaptureStderr();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for the test's own sockets and the one accepted, not the reserve.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit few = saved;
    few.rlim_cur = static_cast<rlim_t>(lowest + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);

    asio::ip::tcp::socket first(io);
    first.connect(ep);
    std::array<char, 128> buf{};
    std::string told;
    bool ended = false;
    std::function<void()> readon = [&] {
        first.async_read_some(asio::buffer(buf), [&](const error_code& ec, std::size_t n) {
            if (ec) {
                ended = true;
                return;
            }
            told.append(buf.data(), n);
            readon();
        });
    };
    readon();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    const bool nodetaken = host.callers().connected(0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(told, std::string(kBoardFull) + "\r\n");
    EXPECT_FALSE(nodetaken);

    asio::ip::tcp::socket second(io);
    second.connect(ep);
    EXPECT_TRUE(advanceuntil(io, clock, [&] { return host.callers().connected(0); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(host.callers().connected(0)) << log;
    EXPECT_EQ(count(log, "telnet: descriptors nearly all in use"), 1u) << log;
    EXPECT_EQ(count(log, "telnet: accepting callers again"), 1u) << log;
    EXPECT_EQ(count(log, "cannot accept callers"), 0u) << log;
}

}  // namespace

namespace listeners {

using namespace bbs;

// Each kind of listener, with a caller's first bytes and what the host's
// first answer starts with.
struct Kind {
    const char* what;
    const char* hello;    // sent by the caller at once
    const char* answer;   // the start of what comes back
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.what; }

class ListenerAccept : public ::testing::TestWithParam<Kind> {};

TEST_P(ListenerAccept, AFailedAcceptIsLoggedOncePausedAndTheCallerServedAfter)
{
    unit::TempDir dir;
    asio::io_context io;
    Host host(io, unit::hostoptions(dir, 2));
    std::unique_ptr<SshListener> ssh;
    std::unique_ptr<WebServer> web;
    Listener* listener = nullptr;
    asio::ip::tcp::endpoint ep;
    const std::string what = GetParam().what;
    if (what == "telnet") {
        ep = host.listen();
        listener = &host.telnetlistener();
    } else if (what == "ssh") {
        ssh = std::make_unique<SshListener>(io, host.callers(), SshListener::Setup{.datadir = host.options().datadir});
        ep = ssh->listen("127.0.0.1", 0);
        listener = &ssh->listener();
    } else {
        std::filesystem::create_directories(dir.path() / "web");
        for (const char* f : {"index.html", "orvane.mjs", "orvane.css", "xterm.mjs", "xterm.css", "addon-fit.mjs"})
            std::ofstream(dir.path() / "web" / f) << f;
        web = std::make_unique<WebServer>(io, host.callers(), WebFiles::load(dir.path() / "web"), std::vector<std::string>{});
        ep = web->listen("127.0.0.1", 0);
        listener = &web->listener();
    }
    testing::internal::CaptureStderr();
    listener->failnextaccept(asio::error::no_descriptors);

    // The first caller is taken; the accept after it fails; the second
    // caller waits in the listen queue and is served after the pause.
    struct Client {
        asio::ip::tcp::socket socket;
        std::array<char, 64> buf{};
        std::string got;
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 2; ++i) {
        auto c = std::make_unique<Client>(Client{asio::ip::tcp::socket(io)});
        c->socket.connect(ep);
        asio::write(c->socket, asio::buffer(std::string(GetParam().hello)));
        c->socket.async_read_some(asio::buffer(c->buf), [p = c.get()](const error_code& ec, std::size_t n) {
            if (!ec) p->got.assign(p->buf.data(), n);
        });
        clients.push_back(std::move(c));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((clients[0]->got.empty() || clients[1]->got.empty()) && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(50));
    const std::string log = testing::internal::GetCapturedStderr();
    for (auto& c : clients) EXPECT_TRUE(c->got.starts_with(GetParam().answer)) << what << ": " << c->got << "\n" << log;
    EXPECT_EQ(count(log, what + ": cannot accept callers: Too many open files; trying again"), 1u) << log;
    EXPECT_EQ(count(log, what + ": accepting callers again"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListenerAccept,
                         ::testing::Values(Kind{"telnet", "", "\xff"}, Kind{"ssh", "SSH-2.0-test\r\n", "SSH-2.0-"},
                                           Kind{"web", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace listeners
