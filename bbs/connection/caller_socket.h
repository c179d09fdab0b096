// What every kind of caller connection does with its TCP socket, and the one
// rule for telling the host that output drained.
#pragma once
#include <cstddef>
#include <string>

#include "bbs/kernel/port.h"
#include "bbs/asio.h"

namespace bbs {

// The one spelling of where a caller comes from, in the log and to the
// address gate: "ADDR:PORT", an IPv6 address in brackets ("[::1]:23"), an
// IPv4 address mapped into IPv6 as plain IPv4.
std::string peername(const asio::ip::tcp::endpoint& ep);
// peername() of the socket's far end ("unknown" once it is gone).
std::string peerof(const asio::ip::tcp::socket& socket);

// Keys go out at once (no Nagle delay), and a caller whose line went dead
// without a word is found by TCP keep-alive within about two minutes.
void tunecallersocket(asio::ip::tcp::socket& socket);

// Why a connection ended, for the log, from the error its read or write saw:
// kHungUp when the caller's side closed or dropped it (an end of stream, a
// reset, a socket no longer connected, a WebSocket closed), else
// connectionlost() in the system's words (bbs/connection/connection_texts.h).
std::string endedwhy(const error_code& ec);

// A write that took the queue from `before` to `after` bytes drained it when
// the queue is empty, or when it fell below the port's room from above it.
inline bool outputdrained(std::size_t before, std::size_t after)
{
    return after == 0 || (before >= kPortRoomBound && after < kPortRoomBound);
}

}  // namespace bbs
