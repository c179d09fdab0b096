// A telnet caller's output as the host sends it: what the socket takes at
// once is gone at once, what it cannot take yet follows in order once the
// caller reads, and a caller gone ends the call with the reason for the log.
// The caller is a plain loopback socket on the same loop.
#include <gtest/gtest.h>

#include "bbs/net.h"
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bbs/callers/telnet.h"

namespace bbs::unit {
namespace {

using namespace std::chrono_literals;

class TelnetOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        // Small buffers both ways, so that a write of a few hundred KiB
        // is more than the socket takes at once.
        caller.open(asio::ip::tcp::v4());
        caller.set_option(asio::socket_base::receive_buffer_size(4096));
        caller.connect(acceptor.local_endpoint());
        asio::ip::tcp::socket host(io);
        acceptor.accept(host);
        host.set_option(asio::socket_base::send_buffer_size(4096));
        Connection::Handlers h;
        h.drained = [this] { drained++; };
        h.closed = [this](const std::string& why) { closed = why; };
        conn = std::make_unique<TelnetConnection>(std::move(host), std::move(h));
    }

    // Runs the loop until `done` or 10 s.
    template <class F>
    bool rununtil(F done)
    {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            io.restart();
            io.run_for(10ms);
        }
        return done();
    }

    asio::io_context io;
    asio::ip::tcp::socket caller{io};
    std::unique_ptr<TelnetConnection> conn;
    int drained = 0;
    std::optional<std::string> closed;
};

TEST_F(TelnetOutput, WhatTheSocketTakesIsSentWithinTheWrite)
{
    conn->write("Hello\r\n");
    EXPECT_EQ(conn->queued(), 0u);
    EXPECT_EQ(drained, 1);
    std::string got(7, '\0');
    asio::read(caller, asio::buffer(got));
    EXPECT_EQ(got, "Hello\r\n");
}

TEST_F(TelnetOutput, WhatItCannotTakeFollowsInOrderOnceTheCallerReads)
{
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + "\r\n";
    conn->write(text);
    ASSERT_GT(conn->queued(), 0u);  // the socket took part of it
    EXPECT_EQ(drained, 0);
    ASSERT_FALSE(closed);

    std::string got;
    std::vector<char> buf(65536);
    std::function<void()> readmore = [&] {
        caller.async_read_some(asio::buffer(buf), [&](const error_code& ec, std::size_t n) {
            if (ec) return;
            got.append(buf.data(), n);
            if (got.size() < text.size()) readmore();
        });
    };
    readmore();
    ASSERT_TRUE(rununtil([&] { return got.size() >= text.size(); }));
    EXPECT_TRUE(got == text);
    EXPECT_EQ(conn->queued(), 0u);
    EXPECT_GE(drained, 1);
    EXPECT_FALSE(closed);
}

TEST_F(TelnetOutput, ACallerGoneEndsTheCallWithItsReason)
{
    // The caller resets its end: a write after that fails at once.
    caller.set_option(asio::socket_base::linger(true, 0));
    caller.close();
    for (int i = 0; i < 100 && !closed && conn->open(); ++i) {
        conn->write("x");
        io.restart();
        io.poll();
    }
    ASSERT_TRUE(rununtil([&] { return closed.has_value(); }));
    EXPECT_EQ(*closed, "hung up");
    EXPECT_FALSE(conn->open());
    EXPECT_EQ(conn->queued(), 0u);
}

}  // namespace
}  // namespace bbs::unit
