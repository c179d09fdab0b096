/*
 * Runs a browser's call over a WebSocket: binary messages carry the caller's bytes, text messages
 * carry the page's resize. start() accepts the upgrade, and its handler then begins reading,
 * sending and pinging. A finished read starts the next while reading is on. Callbacks hold their
 * own copy of alive_ and test it before touching the object, which may be gone by then. The close
 * frame waits for the handshake and for a ping in flight.
 */
#include "bbs/web/web_connection.h"

#include <boost/beast/http/error.hpp>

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

// The base takes the executor before ws_ takes the socket; after that the parameter is moved from.
WebConnection::WebConnection(asio::ip::tcp::socket socket, WebUpgrade upgrade, std::string peer, Handlers handlers,
                             WebLimits limits, std::shared_ptr<void> keep)
    : StreamConnection(socket.get_executor(), std::move(peer), std::move(handlers)),
      ws_(std::move(socket)),
      upgrade_(std::move(upgrade)),
      limits_(limits),
      keep_(std::move(keep)),
      pinger_(ws_.get_executor())
{
    tunecallersocket(ws_.next_layer());
}

WebConnection::~WebConnection() { *alive_ = false; }

void WebConnection::start()
{
    // The WebSocket's own time-outs take the place of the web server's
    // request deadline (idle callers are the host's business).
    websocket::stream_base::timeout t{};
    t.handshake_timeout = limits_.handshake;
    t.idle_timeout = websocket::stream_base::none();
    // ping() sends pings on its own timer instead.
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
        // A setreading(true) during the handshake only set reading_, so the first read starts
        // here.
        read();
        sendnext();
        ping();
    });
}

void WebConnection::setreading(bool on)
{
    reading_ = on;
    if (on) read();
}

void WebConnection::read()
{
    // The stream allows one read at a time. setreading(false) does not cancel a read under way:
    // its message is still delivered, and then no new read starts.
    if (!reading_ || readpending_ || !accepted_ || !open()) return;
    readpending_ = true;
    auto alive = alive_;
    ws_.async_read(in_, [this, alive](const error_code& ec, std::size_t) {
        if (!*alive) return;
        readpending_ = false;
        if (!open()) return;
        if (ec) {
            // Once the host is closing, a failed read is the result of that, so the host's reason
            // is given and not a hang-up.
            if (closesent_ || closing())
                shut(closewhy_.empty() ? kClosedByHost : closewhy_);
            else if (ec == websocket::error::message_too_big)
                shut("cut off: a message of more than " + std::to_string(limits_.message) + " bytes");
            else
                shut(webendedwhy(ec));
            return;
        }
        received();
        // A handler called by received() may have destroyed this object, so the flag is tested
        // again.
        if (*alive) read();
    });
}

void WebConnection::received()
{
    auto data = in_.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (ws_.got_binary()) {
        std::string bytes(text);  // a handler may take the buffer's place
        in_.consume(in_.size());
        if (!bytes.empty() && h_.bytes) h_.bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return;
    }
    // `text` points into in_, so it is parsed before the buffer is consumed.
    auto resize = parsecontrol(text);
    in_.consume(in_.size());
    if (!resize) {
        fail(websocket::close_code::policy_error, "cut off: a text message that is no control of the page");
        return;
    }
    if (h_.size) h_.size(resize->cols, resize->rows);
}

void WebConnection::transmit(std::shared_ptr<std::string> piece)
{
    auto alive = alive_;
    // The callback holds `piece` because asio::buffer only refers to its bytes.
    ws_.async_write(asio::buffer(*piece), [this, alive, piece](const error_code& ec, std::size_t) {
        if (!*alive) return;
        if (ec) {
            shut(webendedwhy(ec));
            return;
        }
        sent(piece->size());
    });
}

void WebConnection::fail(websocket::close_code code, const std::string& why)
{
    // Code and reason are stored before close(), since sendclose() reads both.
    closewith_ = websocket::close_reason(code);
    closewhy_ = why;
    out_.dropwaiting();
    close();
}

void WebConnection::sendclose()
{
    // A ping in flight is waited for: one control frame at a time.
    if (closesent_ || !open() || !accepted_ || pinging_) return;
    closesent_ = true;
    auto alive = alive_;
    ws_.async_close(closewith_.value_or(websocket::close_reason(websocket::close_code::normal)),
                    [this, alive](const error_code&) {
                        // A read still pending may fail first; it reports the same reason.
                        if (*alive) shut(closewhy_.empty() ? kClosedByHost : closewhy_);
                    });
}

void WebConnection::ping()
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
                // sendclose() turns back while a ping is out, so it is tried again here.
                if (open() && closing() && allsent()) sendclose();
            });
        }
        // The timer goes on even if the last ping is unfinished; that round just sends none.
        ping();
    });
}

void WebConnection::teardown()
{
    pinger_.cancel();
    error_code ignored;
    ws_.next_layer().close(ignored);
}

}  // namespace bbs
