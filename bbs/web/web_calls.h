// A WebSocket upgrade that passed the web server's checks becomes a call: the
// host's bound on callers from one address, then a node through the
// reception, or the page told why not ("All nodes are busy.") in its own
// terminal before the call ends. A call runs on the bare TCP socket or, on
// a TLS port, on the TLS stream its page's request came by. The web folder's
// own header (it brings Beast's HTTP message and the streams, not its
// WebSocket: the connection is web_connection.h's).
#pragma once
#include "bbs/asio.h"
#include <map>
#include <memory>
#include <string>

#include "bbs/connection/reception.h"
#include "bbs/connection/stream_connection.h"
#include "bbs/web/web_limits.h"
#include "bbs/web/web_stream.h"
#include "bbs/web/web_upgrade.h"

namespace bbs {

class WebCalls {
public:
    WebCalls(asio::io_context& io, Reception& reception, WebLimits limits);
    ~WebCalls();
    WebCalls(const WebCalls&) = delete;
    WebCalls& operator=(const WebCalls&) = delete;

    // `upgrade` is a request for /ws, its origin checked; `keep` lives as
    // long as the connection (the web server's count of connections).
    void call(asio::ip::tcp::socket socket, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep);
    void call(WebTlsStream stream, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep);

private:
    template <class Next>
    void take(Next next, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep);
    template <class Next>
    void turnaway(Next next, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep,
                  const std::string& line);

    asio::io_context& io_;
    Reception& reception_;
    WebLimits limits_;
    // Callers told that all nodes are busy, until their close is done.
    std::map<Connection*, std::unique_ptr<Connection>> turnedaway_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
