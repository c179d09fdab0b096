#include "web_client.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The host cuts off a message over 8 KiB; the page's keys come a few at a
// message, a paste in pieces.
constexpr std::size_t kMessageMost = 4096;
// Most held for sending at once: a paste waits for the socket in pieces.
constexpr std::size_t kHeldMost = 65536;

}  // namespace

WebClient::WebClient(const std::string& host, std::uint16_t port, const std::string& from, int width)
{
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address(host), port});
    socket.set_option(tcp::no_delay(true));
    const std::string where = host + ":" + std::to_string(port);
    ws_.set_option(websocket::stream_base::decorator([origin = "http://" + where](websocket::request_type& req) {
        req.set(beast::http::field::origin, origin);
    }));
    ws_.handshake(where, "/ws");
    // The page's first message: its terminal's size.
    ws_.text(true);
    ws_.write(asio::buffer("resize " + std::to_string(width) + " 24"));
    ws_.binary(true);
    fd_ = socket.native_handle();
    read();
}

WebClient::~WebClient()
{
    boost::system::error_code ignored;
    ws_.next_layer().close(ignored);
}

void WebClient::poll()
{
    if (io_.stopped()) io_.restart();
    io_.poll();
}

void WebClient::read()
{
    ws_.async_read(inbuf_, [this](const boost::system::error_code& ec, std::size_t) {
        if (ec) {
            failed_ = ec == websocket::error::closed ? "host hung up" : "web read: " + ec.message();
            return;
        }
        in_ += beast::buffers_to_string(inbuf_.data());
        inbuf_.consume(inbuf_.size());
        read();
    });
}

void WebClient::write()
{
    std::size_t n = std::min(out_.size(), kMessageMost);
    sending_.assign(out_, 0, n);
    out_.erase(0, n);
    writing_ = true;
    // The bytes go to the socket here, within the call; the completion runs
    // at a later poll.
    ws_.async_write(asio::buffer(sending_), [this](const boost::system::error_code& ec, std::size_t) {
        writing_ = false;
        if (ec) {
            failed_ = "web write: " + ec.message();
            return;
        }
        if (!out_.empty()) write();
    });
}

std::size_t WebClient::put(std::string_view bytes)
{
    if (!failed_.empty()) throw std::runtime_error(failed_);
    if (writing_) poll();   // the last message's completion, most often long done
    std::size_t n = std::min(bytes.size(), kHeldMost - std::min(kHeldMost, out_.size()));
    out_.append(bytes.substr(0, n));
    if (!writing_ && !out_.empty()) write();
    return n;
}

std::string WebClient::take()
{
    poll();
    if (in_.empty() && !failed_.empty()) throw std::runtime_error(failed_);
    return std::exchange(in_, {});
}

}  // namespace bench
