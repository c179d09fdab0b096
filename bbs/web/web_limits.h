// The web side's bounds, so that a browser or a script cannot hold the board:
//   - connections from one address (pages, keep-alive and calls together),
//     and from all addresses (WebServerLimits::total, and at most half of
//     the descriptors the host has for connections, so a flood of pages
//     leaves telnet and SSH callers theirs);
//   - a request's line and headers must be complete within a short
//     deadline, from the connect or from the answer before (so a keep-alive
//     connection with no next request is closed after it too), apart from a
//     call's own time limits; and when all connections are open, the oldest
//     request whose headers are not complete gives way to a newcomer, so that
//     slow requests (slowloris) cannot hold the web side;
//   - request headers and WebSocket messages are bounded in size.
#pragma once
#include <chrono>
#include <cstddef>

namespace bbs {

// One call's WebSocket.
struct WebLimits {
    std::size_t message = 8192;                       // bytes in one message from the page
    std::chrono::milliseconds handshake{10000};       // upgrade answered and close handshakes, at most
    std::chrono::milliseconds ping{30000};            // between pings to the browser
};

struct WebServerLimits {
    int peraddress = 16;                          // open connections from one address
    std::size_t total = 256;                      // open connections from all (and at most half the free descriptors)
    std::chrono::milliseconds headers{5000};      // to send a request's line and headers, or the next request's
    std::chrono::milliseconds answer{10000};      // to take an answer
    std::size_t header = 8192;                    // bytes of a request's header
    WebLimits call;                               // the WebSocket of a call
};

}  // namespace bbs
