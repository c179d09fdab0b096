// One browser caller's connection: a WebSocket (Boost.Beast) on the host's
// loop, after the upgrade request the web server has read. This header is
// the web folder's own (it brings Beast): the rest of the host sees the web
// side through web_server.h.
//
// Binary messages carry the caller's bytes both ways, exactly as typed and as
// written: a web caller's terminal is the page's own, which speaks UTF-8, so
// no character-set probe is needed. Text messages from the page are controls
// (web_control.h), and a resize's width becomes the caller's screen width, as
// NAWS does for telnet. Anything else in a text message is a client that is
// not our page: it is cut off (close code 1008), as is a message above the
// bound (close code 1009). Output is gathered into messages of at most 16 KiB;
// a caller whose queued output passes kOutputBound is cut off. A ping goes out
// every `ping` interval so that a reverse proxy does not drop a quiet call,
// and TCP keepalive notices a browser that vanished without a word.
//
// The WebSocket runs on the bare TCP socket (WebConnection): the web
// server's request deadline is over once the upgrade is read, and the
// WebSocket keeps its own time-outs (Beast's timed stream would only add code
// to every operation). Over TLS (WebTlsConnection) it runs on the TLS stream
// the HTTP session shook hands on, whose timed TCP stream is set never to
// expire.
#pragma once
#include "bbs/asio.h"
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <optional>
#include <string>

#include "bbs/connection/stream_connection.h"
#include "bbs/web/web_control.h"
#include "bbs/web/web_limits.h"
#include "bbs/web/web_stream.h"
#include "bbs/web/web_upgrade.h"

namespace bbs {

template <class Next>
class WebConnectionOn final : public StreamConnection {
public:
    // `upgrade` is answered at start(); `keep` lives as long as the connection
    // (the web server's count of connections from the caller's address).
    WebConnectionOn(Next next, WebUpgrade upgrade, std::string peer, Handlers handlers, WebLimits limits = {},
                    std::shared_ptr<void> keep = {});
    ~WebConnectionOn() override;

    void start() override;
    // close(): sends what is queued, then a close frame (code 1000): the page
    // tells the caller that the call has ended.
    void setreading(bool on) override;
    bool knownutf8() const override { return true; }
    bool knownansi() const override { return true; }
    std::string transport() const override { return "web"; }

private:
    void read();
    void received();
    bool ready() const override { return accepted_; }
    void transmit(std::shared_ptr<std::string> piece) override;
    void finish() override { sendclose(); }
    void teardown() override;
    void sendclose();
    void ping();
    void fail(beast::websocket::close_code code, const std::string& why);

    beast::websocket::stream<Next> ws_;
    WebUpgrade upgrade_;
    WebLimits limits_;
    std::shared_ptr<void> keep_;
    asio::steady_timer pinger_;
    beast::flat_buffer in_;
    bool accepted_ = false;
    bool pinging_ = false;
    bool closesent_ = false;    // our close frame is on its way: the call ends
    std::optional<beast::websocket::close_reason> closewith_;
    std::string closewhy_;
    bool reading_ = true;
    bool readpending_ = false;
};

using WebConnection = WebConnectionOn<asio::ip::tcp::socket>;
using WebTlsConnection = WebConnectionOn<WebTlsStream>;
extern template class WebConnectionOn<asio::ip::tcp::socket>;
extern template class WebConnectionOn<WebTlsStream>;

}  // namespace bbs
