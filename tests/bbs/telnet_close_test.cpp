// How a telnet call ends when the host ends it: the last words go out
// whole, even to a caller who is still typing. A socket closed with bytes
// of the caller's still unread is reset, and the reset throws away what the
// host's side had not yet sent; the call is half-closed instead, and what
// the caller sends after is read and dropped until the caller closes too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "bbs/telnet/telnet.h"

namespace {

struct Call {
    asio::io_context io;
    // The loop never runs out of work between the test's steps.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    int caller = -1;
    std::unique_ptr<bbs::TelnetConnection> conn;
    std::string closedwhy;
    std::size_t typed = 0;

    Call()
    {
        caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(acceptor.local_endpoint().port());
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        EXPECT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        conn = std::make_unique<bbs::TelnetConnection>(
            acceptor.accept(), bbs::Connection::Handlers{.bytes = [this](const std::uint8_t*, std::size_t n) { typed += n; },
                                      .closed = [this](const std::string& why) { closedwhy = why; }});
        conn->start();
        io.poll();
    }
    ~Call()
    {
        if (caller >= 0) ::close(caller);
    }

    // Everything the caller reads until the host's side ends; `reset` when
    // that end was a reset, not a close.
    std::string readtoend(bool& reset)
    {
        std::string got;
        reset = false;
        for (;;) {
            pollfd p{caller, POLLIN, 0};
            while (::poll(&p, 1, 0) == 0) io.run_one_for(std::chrono::milliseconds(50));
            char buf[4096];
            const ssize_t n = ::recv(caller, buf, sizeof buf, 0);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            reset = n < 0 && errno == ECONNRESET;
            return got;
        }
    }
};

TEST(TelnetClose, TheLastWordsReachACallerWhoseKeysAreUnreadAndTheCallEndsWithoutAReset)
{
    Call call;
    // The caller's keys wait unread (the node has no room for them) when
    // the host says goodbye and closes.
    call.conn->setreading(false);
    ASSERT_EQ(::send(call.caller, "a", 1, 0), 1);  // taken by the read already under way
    while (call.typed == 0) call.io.run_one();
    const std::string keys(1000, 'x');
    ASSERT_EQ(::send(call.caller, keys.data(), keys.size(), 0), static_cast<ssize_t>(keys.size()));
    call.conn->write("Goodbye.\r\n");
    call.conn->close();
    bool reset = false;
    const std::string got = call.readtoend(reset);
    EXPECT_NE(got.find("Goodbye.\r\n"), std::string::npos) << got;
    EXPECT_FALSE(reset) << "the call ended with a reset";
    // The host's side was half-closed, not reset (a reset here is what,
    // on a real network, throws away the goodbye still on its way).
    int error = 0;
    socklen_t len = sizeof error;
    ASSERT_EQ(::getsockopt(call.caller, SOL_SOCKET, SO_ERROR, &error, &len), 0);
    EXPECT_EQ(error, 0) << std::strerror(error);
    // The board is told at once (the node is free for the next caller);
    // what the caller types after is still read and dropped, not reset.
    while (call.closedwhy.empty()) call.io.run_one();
    EXPECT_EQ(call.closedwhy, bbs::kClosedByHost);
    ASSERT_EQ(::send(call.caller, "more", 4, MSG_NOSIGNAL), 4) << std::strerror(errno);
    call.io.poll();
    ASSERT_EQ(::getsockopt(call.caller, SOL_SOCKET, SO_ERROR, &error, &len), 0);
    EXPECT_EQ(error, 0) << std::strerror(error);
}

}  // namespace
