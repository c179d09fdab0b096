// The host's event loop and sockets: Boost.Asio, under the short name `asio`.
// Boost (rather than standalone Asio) so that Boost.Beast can serve browser
// callers on the same single-threaded loop as telnet and the doors.
#pragma once
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>

namespace asio = boost::asio;

namespace bbs {
using error_code = boost::system::error_code;
}
