// A benchmark caller over the web listener: Boost.Beast's WebSocket client on
// a real TCP connection to the host's `ws`, as the board's page opens it
// (the page's Origin, binary messages both ways, a resize message first),
// then driven without blocking: an io_context of its own, polled whenever
// the load generator reads or writes this caller.
//
// A caller may come from another loopback address than 127.0.0.1 (`from`):
// the web listener holds each address to a few connections at once, and a
// benchmark's callers would all come from one.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "caller.h"

namespace bench {

class WebClient : public Caller {
public:
    WebClient(const std::string& host, std::uint16_t port, const std::string& from, int width);
    ~WebClient() override;
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    int fd() const override { return fd_; }
    std::size_t put(std::string_view bytes) override;
    std::string take() override;
    bool pending() const override { return writing_ || !out_.empty(); }
    void flush() override { poll(); }
    bool ready() const override { return !in_.empty() || !failed_.empty(); }

private:
    void poll();
    void read();
    void write();
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
    int fd_ = -1;
    boost::beast::flat_buffer inbuf_;
    std::string in_;        // what the host's messages carried, not yet taken
    std::string out_;       // taken, for the next message
    std::string sending_;   // the message on its way
    bool writing_ = false;
    std::string failed_;    // why the connection ended, once it has
};

}  // namespace bench
