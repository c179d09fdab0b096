#include "bbs/callers/telnet.h"

#include "bbs/callers/caller_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>

namespace bbs {

namespace {

// Queued pieces go out gathered into writes of at most this: few system calls
// for many small pieces, and never a copy of the whole queue at once.
constexpr std::size_t kWriteMost = 16384;

}  // namespace

TelnetConnection::TelnetConnection(asio::ip::tcp::socket socket, Handlers handlers)
    : socket_(std::move(socket)),
      h_(std::move(handlers)),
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
          .send = [this](const char* p, std::size_t n) { sendraw(p, n); },
      })
{
    peer_ = peerof(socket_);
    tunecallersocket(socket_);
}

TelnetConnection::~TelnetConnection()
{
    *alive_ = false;
}

void TelnetConnection::start()
{
    codec_.negotiate();
    read();
}

void TelnetConnection::setreading(bool on)
{
    reading_ = on;
    if (on && open_ && !readpending_) read();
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
        if (*alive && open_) read();
    });
}

void TelnetConnection::write(const std::uint8_t* bytes, std::size_t n)
{
    if (!open_ || closing_ || n == 0) return;
    linestart_ = bytes[n - 1] == '\n';
    codec_.send(bytes, n);
}

void TelnetConnection::sendraw(const char* p, std::size_t n)
{
    if (!open_) return;
    if (!out_.push({p, n})) {
        shut("cut off: output not read");
        return;
    }
    if (h_.grew) h_.grew();
    pump();
}

void TelnetConnection::pump()
{
    if (writing_ || !open_) return;
    if (!out_.waiting()) {
        if (closing_) shut("closed by the host");
        return;
    }
    writing_ = true;
    auto data = std::make_shared<std::string>(out_.take(kWriteMost));
    auto alive = alive_;
    asio::async_write(socket_, asio::buffer(*data), [this, alive, data](const error_code& ec, std::size_t) {
        if (!*alive) return;
        writing_ = false;
        if (!open_) return;
        if (ec) {
            shut(endedwhy(ec));
            return;
        }
        if (out_.done(data->size()) && h_.drained) h_.drained();
        if (*alive) pump();
    });
}

void TelnetConnection::close(bool now)
{
    if (!open_) return;
    if (now) {
        shut("closed by the host");
        return;
    }
    closing_ = true;
    pump();
}

void TelnetConnection::shut(const std::string& why)
{
    if (!open_) return;
    open_ = false;
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    out_.clear();
    auto alive = alive_;
    // Tell the owner later: it may destroy this connection, and we may be
    // inside one of its own calls.
    asio::post(socket_.get_executor(), [this, alive, why] {
        if (*alive && h_.closed) h_.closed(why);
    });
}

}  // namespace bbs
