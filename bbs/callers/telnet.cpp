#include "bbs/callers/telnet.h"

#include "bbs/callers/caller_socket.h"

namespace bbs {

TelnetConnection::TelnetConnection(asio::ip::tcp::socket socket, Handlers handlers)
    : StreamConnection(socket.get_executor(), peerof(socket), std::move(handlers)),
      socket_(std::move(socket)),
      codec_(TelnetCodec::Handlers{
          .bytes = [this](const std::uint8_t* p, std::size_t n) {
              if (h_.bytes) h_.bytes(p, n);
          },
          .size = [this](int w, int rows) {
              if (h_.size) h_.size(w, rows);
          },
          .ttype = [this](const std::string& t) {
              if (h_.ttype) h_.ttype(t);
          },
          .send = [this](const char* p, std::size_t n) { enqueue({p, n}); },
      })
{
    tunecallersocket(socket_);
    // transmit() tries the socket directly: a send it cannot take at once
    // must return, not block the host.
    error_code ec;
    socket_.non_blocking(true, ec);
    direct_ = !ec;
}

TelnetConnection::~TelnetConnection() { *alive_ = false; }

void TelnetConnection::start()
{
    codec_.negotiate();
    read();
}

void TelnetConnection::setreading(bool on)
{
    reading_ = on;
    if (on && open() && !readpending_) read();
}

void TelnetConnection::read()
{
    if (!reading_ || readpending_) return;
    readpending_ = true;
    auto alive = alive_;
    socket_.async_read_some(asio::buffer(buf_), [this, alive](const error_code& ec, std::size_t n) {
        if (!*alive) return;
        readpending_ = false;
        if (ec) {
            shut(endedwhy(ec));
            return;
        }
        codec_.receive(buf_.data(), n);
        if (*alive && open()) read();
    });
}

void TelnetConnection::encode(const std::uint8_t* bytes, std::size_t n) { codec_.send(bytes, n); }

void TelnetConnection::transmit(std::shared_ptr<std::string> piece)
{
    // The socket is tried at once: a piece it takes whole is sent without a
    // trip through the event loop (an asynchronous write that completes at
    // once still has its completion posted, and the loop polls the system
    // for events before it runs it). Only what the socket cannot take now
    // waits for it to have room.
    error_code ec;
    std::size_t n = direct_ ? socket_.send(asio::buffer(*piece), 0, ec) : 0;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        n = 0;
        ec = {};
    }
    if (ec) {
        shut(endedwhy(ec));
        return;
    }
    if (n == piece->size()) {
        sent(n);
        return;
    }
    auto alive = alive_;
    asio::async_write(socket_, asio::buffer(*piece) + n, [this, alive, piece](const error_code& ec, std::size_t) {
        if (!*alive) return;
        if (ec) {
            shut(endedwhy(ec));
            return;
        }
        sent(piece->size());
    });
}

void TelnetConnection::teardown()
{
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
}

}  // namespace bbs
