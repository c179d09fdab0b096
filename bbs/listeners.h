// The board's listeners for callers, built in one place from the options:
// telnet always (--listen), SSH with --ssh, the web page with --web (TLS on
// it with --web-cert). Each hands its connections to the callers' reception;
// Host owns them, opens them together before anything says the board runs,
// and closes them together when it shuts down.
#pragma once
#include "bbs/asio.h"
#include <memory>
#include <optional>

#include "bbs/connection/listener.h"
#include "bbs/connection/reception.h"
#include "bbs/options.h"

namespace bbs {

class TelnetListener;
class SshListener;
class SignIn;
class WebServer;
class WebFiles;

class Listeners {
public:
    struct Bound {
        asio::ip::tcp::endpoint telnet;
        std::optional<asio::ip::tcp::endpoint> ssh, web;   // when the options ask for them
    };

    Listeners(asio::io_context& io, Reception& reception, const Options& options);
    ~Listeners();
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Builds SSH and the web page as the options ask (SSH checks passwords
    // with `signin`, the web page serves `page`) and opens all of them,
    // telnet first. Throws std::runtime_error naming the address (and for
    // SSH its option) when one cannot listen: then none is left accepting.
    const Bound& listen(std::shared_ptr<const WebFiles> page, SignIn* signin);
    // No new connection from here; the callers already on a node stay.
    void close();

    const Bound& bound() const { return bound_; }
    Listener& telnet();
    SshListener* ssh() { return ssh_.get(); }
    WebServer* web() { return web_.get(); }

private:
    asio::io_context& io_;
    Reception& reception_;
    const Options& options_;
    std::unique_ptr<TelnetListener> telnet_;
    std::unique_ptr<SshListener> ssh_;
    std::unique_ptr<WebServer> web_;
    Bound bound_;
};

}  // namespace bbs
