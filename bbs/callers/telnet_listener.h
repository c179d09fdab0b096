// The telnet listener (--listen ADDR:PORT): each accepted connection passes
// the address gate and takes the lowest free node (Callers::attach); one the
// board cannot take is told why in a line and closed.
#pragma once
#include "bbs/net.h"
#include <chrono>
#include <string>

namespace bbs {

class Callers;

class TelnetListener {
public:
    TelnetListener(asio::io_context& io, Callers& callers);

    // Binds and starts accepting; returns the real endpoint. Throws
    // std::runtime_error naming the address when it cannot be bound.
    asio::ip::tcp::endpoint listen(const std::string& address, unsigned short port);
    void close();

private:
    void accept();
    void acceptfailed(const error_code& ec);
    void connect(asio::ip::tcp::socket s);

    Callers& callers_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptwait_;              // the pause after a failed accept
    std::chrono::milliseconds acceptbackoff_{};  // 0 while accepting works
};

}  // namespace bbs
