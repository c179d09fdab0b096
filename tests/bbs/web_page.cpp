/*
 * Plays the browser's end of a WebSocket call. call() connects and posts the handshake; a good
 * answer starts read(), which posts itself again after each message until an error ends it. The
 * callbacks fill the public results, so a test must run the loop to see them change, and the page
 * must outlive its pending callbacks.
 */
#include "tests/bbs/web_page.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace bbs::unit {

namespace websocket = boost::beast::websocket;

struct WebPage::Socket {
    explicit Socket(asio::io_context& io) : ws(io) {}
    websocket::stream<asio::ip::tcp::socket> ws;
    websocket::response_type answer;
    boost::beast::flat_buffer buf;
};

WebPage::WebPage(asio::io_context& io) : s_(std::make_unique<Socket>(io)) {}

// Defined here because unique_ptr needs the complete Socket to delete it.
WebPage::~WebPage() = default;

void WebPage::call(const asio::ip::tcp::endpoint& to, const std::string& host, const std::string& origin)
{
    // Blocks, but needs no running loop: the system completes the connection for the listening
    // socket.
    s_->ws.next_layer().connect(to);
    s_->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
        if (!origin.empty()) r.set(boost::beast::http::field::origin, origin);
    }));
    s_->ws.async_handshake(s_->answer, host, "/ws", [this](const error_code& ec) {
        answer = s_->answer.result();
        handshake = ec;
        if (!ec) read();
    });
}

void WebPage::read()
{
    s_->ws.async_read(s_->buf, [this](const error_code& ec, std::size_t) {
        if (ec) {
            ended = ec;
            return;
        }
        shown += boost::beast::buffers_to_string(s_->buf.data());
        s_->buf.consume(s_->buf.size());
        read();
    });
}

void WebPage::send(const std::string& bytes, bool binary)
{
    s_->ws.binary(binary);
    s_->ws.write(asio::buffer(bytes));
}

void WebPage::close(websocket::close_code code) { s_->ws.async_close(code, [](const error_code&) {}); }

void WebPage::drop() { s_->ws.next_layer().close(); }

websocket::close_code WebPage::closecode() const { return static_cast<websocket::close_code>(s_->ws.reason().code); }

}  // namespace bbs::unit
