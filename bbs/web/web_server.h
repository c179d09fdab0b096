// The host's web side: an HTTP server (on the host's loop) that serves the
// page with the browser terminal and turns a WebSocket upgrade on /ws into a
// caller on the lowest free node. Its bounds (web_limits.h) keep a browser or
// a script from holding the board, and an upgrade must come from this host's
// own page (web_origin.h).
//
// This header is the web side as the rest of the host sees it: the HTTP and
// the WebSocket (Boost.Beast) stay inside bbs/web/, in the sessions
// (web_session.h), the calls (web_calls.h) and their connections.
#pragma once
#include "bbs/asio.h"
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bbs/connection/listener.h"
#include "bbs/connection/reception.h"
#include "bbs/web/web_files.h"
#include "bbs/web/web_limits.h"

namespace bbs {

class WebCalls;
class WebTls;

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

    // TLS on this port from now on (web_tls.h): the page over HTTPS, its
    // calls over wss:; a plain HTTP request is answered that it must not be.
    void usetls(std::unique_ptr<WebTls> tls);
    bool tls() const { return tls_ != nullptr; }
    std::string tlsabout() const;   // the certificate in use, for the log
    // Reads the certificate files again (SIGHUP) and logs what came of it:
    // new connections take the new pair, open ones keep theirs. Nothing
    // without TLS.
    void reloadtls();

    // Internal, for the HTTP sessions: what they serve and check, and the
    // calls that an upgrade, origin checked, becomes.
    const WebFiles& files() const { return *files_; }
    const std::vector<std::string>& origins() const { return origins_; }
    const WebServerLimits& limits() const { return limits_; }
    WebCalls& calls() { return *calls_; }
    // A request being read, whose headers are not complete: `giveway` drops
    // it (at once, its place in the counts with it) when the oldest such
    // must make room. The number it returns is handed to requestread() once
    // the headers are in, or the connection goes.
    std::uint64_t readingrequest(std::function<void()> giveway);
    void requestread(std::uint64_t reading);

    Listener& listener() { return listener_; }
    // For the host's figures: connections turned away at this server's own
    // bounds (from one address, and of all).
    std::uint64_t refusedaddress() const { return refusedaddress_; }
    std::uint64_t refusedfull() const { return refusedfull_; }

private:
    void take(asio::ip::tcp::socket s, const std::string& peer);
    std::size_t most() const;

    Reception& reception_;
    std::shared_ptr<const WebFiles> files_;
    std::vector<std::string> origins_;
    WebServerLimits limits_;
    std::unique_ptr<WebCalls> calls_;
    std::unique_ptr<WebTls> tls_;
    Listener listener_;
    std::shared_ptr<std::size_t> open_ = std::make_shared<std::size_t>(0);  // open connections, calls too
    std::uint64_t refusedaddress_ = 0;
    std::uint64_t refusedfull_ = 0;
    bool full_ = false;                          // at the bound of all: logged once, until a quarter is free
    struct Reading {
        std::uint64_t id;
        std::function<void()> giveway;
    };
    std::list<Reading> reading_;                 // requests whose headers are not complete, oldest first
    std::uint64_t nextreading_ = 1;
    // Open connections per address; shared with the tokens that count them,
    // which may outlive the server inside the host's nodes.
    std::shared_ptr<std::map<std::string, int>> peraddress_ = std::make_shared<std::map<std::string, int>>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
