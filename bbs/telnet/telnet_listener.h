// The telnet listener (--listen ADDR:PORT): each connection the listener
// (bbs/connection/listener.h) keeps takes the lowest free node
// (Reception::take); one the board cannot take is told why in a line and
// closed.
#pragma once
#include "bbs/asio.h"
#include <string>

#include "bbs/connection/listener.h"
#include "bbs/connection/reception.h"

namespace bbs {

class TelnetListener {
public:
    TelnetListener(asio::io_context& io, Reception& reception);

    // Binds and starts accepting; returns the real endpoint. Throws
    // std::runtime_error naming the address when it cannot be bound.
    asio::ip::tcp::endpoint listen(const std::string& address, unsigned short port)
    {
        return listener_.listen(address, port);
    }
    void close() { listener_.close(); }
    Listener& listener() { return listener_; }

private:
    void take(asio::ip::tcp::socket s, const std::string& peer, AddressGate::Pass pass);

    Reception& reception_;
    Listener listener_;
};

// Tells a telnet caller `line` and lets the listener close the socket.
void telnetturnaway(asio::ip::tcp::socket& s, const std::string& line);

}  // namespace bbs
