/*
 * Turns a caller's endpoint into text, sets the options of its socket and sorts the error that
 * ended it into a hang-up or a lost line. The functions keep no state and throw away system
 * errors: a far end that cannot be read becomes a plain word, and an option that cannot be set
 * leaves the call going.
 */
#include "bbs/connection/caller_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "bbs/connection/connection_texts.h"

namespace bbs {

std::string peername(const asio::ip::tcp::endpoint& ep)
{
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    std::string host = a.to_string();
    if (a.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(ep.port());
}

std::string peerof(const asio::ip::tcp::socket& socket)
{
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    return ec ? "unknown" : peername(ep);
}

void tunecallersocket(asio::ip::tcp::socket& socket)
{
    error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    int fd = socket.native_handle();
    int idle = 60, interval = 10, count = 6;
    // A silent line gets its first probe after 60 seconds, then is dropped after 6 unanswered ones
    // 10 seconds apart: 60 + 6 * 10 = 120 seconds.
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

std::string endedwhy(const error_code& ec)
{
    namespace error = asio::error;
    if (ec == error::eof || ec == error::connection_reset || ec == error::broken_pipe || ec == error::not_connected ||
        ec == error::shut_down || ec == error::connection_aborted)
        return kHungUp;
    return connectionlost(ec.message());
}

}  // namespace bbs
