#include "bbs/telnet/telnet.h"

#include "bbs/connection/caller_socket.h"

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
        if (!open()) return;  // ended meanwhile: what came is not the board's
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
    auto alive = alive_;
    // Capturing piece keeps its bytes valid until the write completes.
    asio::async_write(socket_, asio::buffer(*piece), [this, alive, piece](const error_code& ec, std::size_t) {
        if (!*alive) return;
        if (ec) {
            shut(endedwhy(ec));
            return;
        }
        sent(piece->size());
    });
}

void TelnetConnection::finish()
{
    // A read under way ends (aborted) before the socket changes hands.
    error_code ec;
    socket_.cancel(ec);
    lingerclose(std::move(socket_));
    shut(kClosedByHost);
}

namespace {

struct Linger : std::enable_shared_from_this<Linger> {
    explicit Linger(asio::ip::tcp::socket s) : socket(std::move(s)), cutoff(socket.get_executor()) {}
    void read()
    {
        socket.async_read_some(asio::buffer(buf), [self = shared_from_this()](const error_code& ec, std::size_t) {
            if (ec) {
                self->end();
                return;
            }
            self->read();
        });
    }
    void end()
    {
        error_code ec;
        cutoff.cancel();
        socket.close(ec);
    }
    asio::ip::tcp::socket socket;
    asio::steady_timer cutoff;
    std::array<char, 4096> buf{};
};

}  // namespace

void lingerclose(asio::ip::tcp::socket socket)
{
    error_code ec;
    if (!socket.is_open()) return;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) {
        socket.close(ec);
        return;
    }
    auto linger = std::make_shared<Linger>(std::move(socket));
    linger->cutoff.expires_after(kLingerTime);
    linger->cutoff.async_wait([linger](const error_code& e) {
        if (!e) linger->end();
    });
    linger->read();
}

void TelnetConnection::teardown()
{
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
}

}  // namespace bbs
