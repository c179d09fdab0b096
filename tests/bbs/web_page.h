// A browser page's end of a call, for the web folder's tests: a real Beast
// WebSocket client over a loopback socket, on the test's loop. Its Beast code
// is compiled once, here, for the tests of the connection and of the server
// (Beast is the web folder's own; these tests play the browser with it).
#pragma once
#include "bbs/asio.h"
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <memory>
#include <optional>
#include <string>

namespace bbs::unit {

class WebPage {
public:
    explicit WebPage(asio::io_context& io);
    ~WebPage();
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    // Connects to `to` and asks for the upgrade of /ws, with `host` as the
    // Host header and `origin` as the Origin (none when empty). `handshake`
    // is set once the answer is in; after a good one the page reads.
    void call(const asio::ip::tcp::endpoint& to, const std::string& host, const std::string& origin = {});
    // A message from the page (small ones: the socket takes them at once).
    void send(const std::string& bytes, bool binary);
    // The tab closes the WebSocket with `code`.
    void close(boost::beast::websocket::close_code code);
    // The tab goes without a WebSocket close: only the TCP connection ends.
    void drop();
    // The close code the host sent, once `ended`.
    boost::beast::websocket::close_code closecode() const;

    std::optional<error_code> handshake;
    boost::beast::http::status answer{};   // the status of the handshake's answer
    std::string shown;                     // what the host sent, all messages together
    std::optional<error_code> ended;       // how reading ended

private:
    struct Socket;
    void read();

    std::unique_ptr<Socket> s_;
};

}  // namespace bbs::unit
