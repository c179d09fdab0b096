#include "bbs/web/web_connection.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/ssl.hpp>  // the close of a WebSocket over TLS

#include "bbs/connection/caller_socket.h"
#include "bbs/connection/connection_texts.h"

namespace bbs {

namespace websocket = beast::websocket;

namespace {

// The page closing its WebSocket, or the browser its connection, is a
// hang-up as a telnet caller's is.
std::string webendedwhy(const error_code& ec)
{
    if (ec == websocket::error::closed || ec == beast::http::error::end_of_stream) return kHungUp;
    return endedwhy(ec);
}

}  // namespace

template <class Next>
WebConnectionOn<Next>::WebConnectionOn(Next next, WebUpgrade upgrade, std::string peer, Handlers handlers,
                                       WebLimits limits, std::shared_ptr<void> keep)
    : StreamConnection(next.get_executor(), std::move(peer), std::move(handlers)),
      ws_(std::move(next)),
      upgrade_(std::move(upgrade)),
      limits_(limits),
      keep_(std::move(keep)),
      pinger_(ws_.get_executor())
{
    tunecallersocket(socketof(ws_));
    // The HTTP session's deadline is over; the WebSocket's own take its place.
    if constexpr (!std::is_same_v<Next, asio::ip::tcp::socket>) beast::get_lowest_layer(ws_).expires_never();
}

template <class Next>
WebConnectionOn<Next>::~WebConnectionOn()
{
    *alive_ = false;
}

template <class Next>
void WebConnectionOn<Next>::start()
{
    // The WebSocket's own time-outs take the place of the web server's
    // request deadline (idle callers are the host's business).
    websocket::stream_base::timeout t{};
    t.handshake_timeout = limits_.handshake;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(limits_.message);
    ws_.auto_fragment(false);
    ws_.binary(true);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "orvane"); }));
    auto alive = alive_;
    ws_.async_accept(upgrade_, [this, alive](const error_code& ec) {
        if (!*alive || !open()) return;
        if (ec) {
            shut("the upgrade failed: " + ec.message());
            return;
        }
        accepted_ = true;
        upgrade_ = {};
        read();
        sendnext();
        ping();
    });
}

template <class Next>
void WebConnectionOn<Next>::setreading(bool on)
{
    reading_ = on;
    if (on) read();
}

template <class Next>
void WebConnectionOn<Next>::read()
{
    if (!reading_ || readpending_ || !accepted_ || !open()) return;
    readpending_ = true;
    auto alive = alive_;
    ws_.async_read(in_, [this, alive](const error_code& ec, std::size_t) {
        if (!*alive) return;
        readpending_ = false;
        if (!open()) return;
        if (ec) {
            if (closesent_ || closing())
                shut(closewhy_.empty() ? kClosedByHost : closewhy_);
            else if (ec == websocket::error::message_too_big)
                shut("cut off: a message of more than " + std::to_string(limits_.message) + " bytes");
            else
                shut(webendedwhy(ec));
            return;
        }
        received();
        if (*alive) read();
    });
}

template <class Next>
void WebConnectionOn<Next>::received()
{
    auto data = in_.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (ws_.got_binary()) {
        std::string bytes(text);  // a handler may take the buffer's place
        in_.consume(in_.size());
        if (!bytes.empty() && h_.bytes) h_.bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return;
    }
    auto resize = parsecontrol(text);
    in_.consume(in_.size());
    if (!resize) {
        fail(websocket::close_code::policy_error, "cut off: a text message that is no control of the page");
        return;
    }
    if (h_.size) h_.size(resize->cols, resize->rows);
}

template <class Next>
void WebConnectionOn<Next>::transmit(std::shared_ptr<std::string> piece)
{
    auto alive = alive_;
    ws_.async_write(asio::buffer(*piece), [this, alive, piece](const error_code& ec, std::size_t) {
        if (!*alive) return;
        if (ec) {
            shut(webendedwhy(ec));
            return;
        }
        sent(piece->size());
    });
}

template <class Next>
void WebConnectionOn<Next>::fail(websocket::close_code code, const std::string& why)
{
    closewith_ = websocket::close_reason(code);
    closewhy_ = why;
    out_.dropwaiting();
    close();
}

template <class Next>
void WebConnectionOn<Next>::sendclose()
{
    // A ping in flight is waited for: one control frame at a time.
    if (closesent_ || !open() || !accepted_ || pinging_) return;
    closesent_ = true;
    auto alive = alive_;
    ws_.async_close(closewith_.value_or(websocket::close_reason(websocket::close_code::normal)),
                    [this, alive](const error_code&) {
                        if (*alive) shut(closewhy_.empty() ? kClosedByHost : closewhy_);
                    });
}

template <class Next>
void WebConnectionOn<Next>::ping()
{
    pinger_.expires_after(limits_.ping);
    auto alive = alive_;
    pinger_.async_wait([this, alive](const error_code& ec) {
        if (ec || !*alive || !open()) return;
        if (!pinging_ && !closesent_) {
            pinging_ = true;
            ws_.async_ping({}, [this, alive](const error_code&) {
                if (!*alive) return;
                pinging_ = false;
                if (open() && closing() && allsent()) sendclose();
            });
        }
        ping();
    });
}

template <class Next>
void WebConnectionOn<Next>::teardown()
{
    pinger_.cancel();
    error_code ignored;
    socketof(ws_).close(ignored);
}

template class WebConnectionOn<asio::ip::tcp::socket>;
template class WebConnectionOn<WebTlsStream>;

}  // namespace bbs
