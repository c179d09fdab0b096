// The streams a call of the web side runs on: the bare TCP socket, or TLS
// (web_tls.h) over Beast's TCP stream, whose deadline the HTTP session sets
// and the call turns off (the WebSocket keeps its own time-outs). The web
// folder's own header (it brings Beast and Asio's OpenSSL stream).
#pragma once
#include "bbs/asio.h"
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <type_traits>

namespace bbs {

using WebTlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// The TCP socket under any of them.
template <class Stream>
asio::ip::tcp::socket& socketof(Stream& s)
{
    auto& lowest = boost::beast::get_lowest_layer(s);
    if constexpr (std::is_same_v<std::decay_t<decltype(lowest)>, asio::ip::tcp::socket>)
        return lowest;
    else
        return lowest.socket();
}

}  // namespace bbs
