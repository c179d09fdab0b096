/*
 * Small helpers for a caller's TCP socket: they name its far end, tune it for interactive use, and
 * turn the error that ended it into a short reason.
 */
#include "bbs/callers/caller_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace bbs {

std::string peerof(const asio::ip::tcp::socket& socket)
{
    // With an error_code, a peer that has already gone gives "unknown" instead of an exception.
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    return ec ? "unknown" : ep.address().to_string() + ":" + std::to_string(ep.port());
}

void tunecallersocket(asio::ip::tcp::socket& socket)
{
    error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    int fd = socket.native_handle();
    // Probing starts after 60 idle seconds; six unanswered probes 10 seconds apart end a dead
    // connection after about 60 + 6 * 10 = 120 seconds.
    int idle = 60, interval = 10, count = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

std::string endedwhy(const error_code& ec)
{
    namespace error = asio::error;
    // Ordinary endings, whether from TCP, WebSocket or HTTP, read alike.
    if (ec == error::eof || ec == error::connection_reset || ec == error::broken_pipe || ec == error::not_connected ||
        ec == error::shut_down || ec == error::connection_aborted || ec == boost::beast::websocket::error::closed ||
        ec == boost::beast::http::error::end_of_stream)
        return "hung up";
    return "connection lost: " + ec.message();
}

}  // namespace bbs
