// The host's web side: an HTTP server (Boost.Beast, on the host's loop) that
// serves the page with the browser terminal and turns a WebSocket upgrade on
// /ws into a caller on the lowest free node.
//
// Bounds, so that a browser or a script cannot hold the board:
//   - connections from one address (pages, keep-alive and calls together),
//     and from all addresses (WebServerLimits::total, and at most half of
//     the descriptors the host has for connections, so a flood of pages
//     leaves telnet and SSH callers theirs);
//   - a request must be complete within a deadline, and a keep-alive
//     connection with no next request is closed after it (idle upgrades);
//   - request headers and WebSocket messages are bounded in size;
//   - an upgrade must come from this host's own page (bbs/web/web_origin.h).
#pragma once
#include "bbs/net.h"
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bbs/web/web_connection.h"
#include "bbs/connection/listener.h"
#include "bbs/connection/reception.h"
#include "bbs/web/web_files.h"

namespace bbs {

struct WebServerLimits {
    int peraddress = 16;                          // open connections from one address
    std::size_t total = 256;                      // open connections from all (and at most half the free descriptors)
    std::chrono::milliseconds request{10000};     // to send one complete request, or the next one
    std::size_t header = 8192;                    // bytes of a request's header
    WebLimits call;                               // the WebSocket of a call
};

class WebServer {
public:
    WebServer(asio::io_context& io, Reception& reception, std::shared_ptr<const WebFiles> files,
              std::vector<std::string> origins, WebServerLimits limits = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts accepting; returns the real endpoint. Throws
    // std::runtime_error with a one-line reason (bad address, port in use).
    asio::ip::tcp::endpoint listen(const std::string& address, unsigned short port);
    // Stops taking new connections (host shutdown); calls go on until the
    // host hangs them up.
    void close();

    // Internal: a session has a WebSocket upgrade for /ws, origin checked.
    void call(beast::tcp_stream stream, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep);
    const WebFiles& files() const { return *files_; }
    const std::vector<std::string>& origins() const { return origins_; }
    const WebServerLimits& limits() const { return limits_; }

    Listener& listener() { return listener_; }

private:
    void take(asio::ip::tcp::socket s, const std::string& peer);
    std::size_t most() const;
    void turnaway(beast::tcp_stream stream, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep,
                  const std::string& line);

    asio::io_context& io_;
    Reception& reception_;
    std::shared_ptr<const WebFiles> files_;
    std::vector<std::string> origins_;
    WebServerLimits limits_;
    Listener listener_;
    std::shared_ptr<std::size_t> open_ = std::make_shared<std::size_t>(0);  // open connections, calls too
    bool full_ = false;                          // at the bound of all: logged once, until a quarter is free
    // Open connections per address; shared with the tokens that count them,
    // which may outlive the server inside the host's nodes.
    std::shared_ptr<std::map<std::string, int>> peraddress_ = std::make_shared<std::map<std::string, int>>();
    // Callers told that all nodes are busy, until their close is done.
    std::map<WebConnection*, std::unique_ptr<WebConnection>> turnedaway_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Tells a client whose connection is not kept `line`, as an HTTP answer
// (503), before the listener closes the socket.
void webturnaway(asio::ip::tcp::socket& s, const std::string& line);

}  // namespace bbs
