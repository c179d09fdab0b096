/*
 * Runs one caller's telnet session: bytes read from the socket go through libtelnet, which calls
 * back into handle() with data, negotiation results and bytes to send. Typed data then passes
 * data(), which folds line ends, and reaches the owner's handlers. Output goes the other way:
 * write() has libtelnet escape it, the send event brings it to sendraw(), and pump() empties the
 * queue one asynchronous write at a time. Hang-ups, socket errors, an overfull queue and close()
 * all end in shut(). Completions hold a copy of alive_, so one that runs after destruction returns
 * before touching the object.
 */
#include "bbs/telnet.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>

namespace bbs {

namespace {

// Per option: what the host answers for its own side, then for the caller's. The host echoes, so
// it refuses the caller's echo; the -1 row ends libtelnet's scan.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetConnection::TelnetConnection(asio::ip::tcp::socket socket, Handlers handlers)
    : socket_(std::move(socket)), h_(std::move(handlers))
{
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    peer_ = ec ? "unknown" : ep.address().to_string() + ":" + std::to_string(ep.port());
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    socket_.set_option(asio::socket_base::keep_alive(true), ec);
    int fd = socket_.native_handle();
    // A silent peer is given up after about 60 + 6 * 10 = 120 seconds without an answer.
    int idle = 60, interval = 10, count = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    telnet_ = telnet_init(kOptions, &TelnetConnection::event, 0, this);
}

TelnetConnection::~TelnetConnection()
{
    *alive_ = false;
    if (telnet_) telnet_free(telnet_);
}

void TelnetConnection::start()
{
    // Each offer comes back as a send event, so it joins the output queue like any other bytes.
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    read();
}

void TelnetConnection::event(telnet_t*, telnet_event_t* ev, void* self) { static_cast<TelnetConnection*>(self)->handle(ev); }

void TelnetConnection::handle(telnet_event_t* ev)
{
    switch (ev->type) {
    case TELNET_EV_DATA:
        if (!skipping_) data(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_IAC:
        if (ev->iac.cmd == TELNET_SE) skipping_ = false;  // the end of an overflowed subnegotiation
        break;
    case TELNET_EV_SEND:
        sendraw(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_WILL:
        // The caller has only agreed to tell its terminal type; this asks for it, and the answer
        // arrives as TELNET_EV_TTYPE.
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4 && h_.width) {
            // Width comes first, high byte first: 0, 80 gives 80 and 1, 44 gives 300. The casts
            // keep bytes above 127 from turning negative; the height is ignored.
            int w = (static_cast<unsigned char>(ev->sub.buffer[0]) << 8) | static_cast<unsigned char>(ev->sub.buffer[1]);
            h_.width(w);
        }
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name && h_.ttype) h_.ttype(ev->ttype.name);
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        // A subnegotiation that overflows libtelnet's buffer: the parser goes
        // back to data, so the rest of it, up to IAC SE, is dropped here
        // rather than taken as typed keys. The caller stays.
        // (Debian's libtelnet leaves errcode unset here; the message tells.)
        if (ev->error.errcode == TELNET_EOVERFLOW || (ev->error.msg && std::strstr(ev->error.msg, "size limit")))
            skipping_ = true;
        break;
    default:
        break;
    }
}

void TelnetConnection::data(const char* p, std::size_t n)
{
    std::string clean;
    clean.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        char c = p[i];
        // lastcr_ outlives the call, so a pair split between two reads still folds. Only one byte
        // is dropped per CR: CR LF LF becomes CR LF.
        if (lastcr_ && (c == '\n' || c == '\0')) {
            lastcr_ = false;
            continue;  // CR LF and CR NUL are one Enter
        }
        lastcr_ = c == '\r';
        clean += c;
    }
    if (!clean.empty() && h_.bytes) h_.bytes(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size());
}

// Turning reading off leaves a pending read in place: what it brings is still delivered, but no
// further read follows.
void TelnetConnection::setreading(bool on)
{
    reading_ = on;
    if (on && open_ && !readpending_) read();
}

void TelnetConnection::read()
{
    // One read at a time, since all of them fill the same buf_.
    if (!reading_ || readpending_) return;
    readpending_ = true;
    auto alive = alive_;
    socket_.async_read_some(asio::buffer(buf_), [this, alive](const error_code& ec, std::size_t n) {
        if (!*alive) return;
        readpending_ = false;
        if (ec) {
            shut(ec == asio::error::eof ? "hung up" : "connection lost: " + ec.message());
            return;
        }
        telnet_recv(telnet_, buf_.data(), n);
        if (*alive && open_) read();
    });
}

void TelnetConnection::write(const std::uint8_t* bytes, std::size_t n)
{
    if (!open_ || closing_ || n == 0) return;
    linestart_ = bytes[n - 1] == '\n';
    telnet_send(telnet_, reinterpret_cast<const char*>(bytes), n);
}

void TelnetConnection::sendraw(const char* p, std::size_t n)
{
    // closing_ is not tested here, so libtelnet's own replies still go out while a close waits for
    // the queue.
    if (!open_) return;
    out_.emplace_back(p, n);
    queued_ += n;
    if (queued_ > kOutputBound) {
        shut("cut off: output not read");
        return;
    }
    if (h_.grew) h_.grew();
    pump();
}

void TelnetConnection::pump()
{
    if (writing_ || !open_) return;
    // Nothing queued and nothing being written: a close that waited for the output can now finish.
    if (out_.empty()) {
        if (closing_) shut("closed by the host");
        return;
    }
    // Gather what is queued into one write.
    std::string chunk;
    // Pieces are taken whole, so a chunk may pass the mark: 16000 bytes plus a piece of 5000 go
    // out as 21000.
    while (!out_.empty() && chunk.size() < 16384) {
        chunk += out_.front();
        out_.pop_front();
    }
    writing_ = true;
    // The completion handler shares ownership of the bytes, which must stay valid until the write
    // ends, even if the connection is destroyed first.
    auto data = std::make_shared<std::string>(std::move(chunk));
    auto alive = alive_;
    asio::async_write(socket_, asio::buffer(*data), [this, alive, data](const error_code& ec, std::size_t) {
        if (!*alive) return;
        writing_ = false;
        if (ec) {
            shut("connection lost: " + ec.message());
            return;
        }
        std::size_t before = queued_;
        queued_ -= data->size();
        // Comparing with the size before this write reports the crossing below the bound once, not
        // after every write beneath it.
        if (h_.drained && (queued_ == 0 || (before >= kPortRoomBound && queued_ < kPortRoomBound))) h_.drained();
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
    // Cleared first, so that later calls, such as from the operations this close aborts, return
    // early and the owner is told once.
    open_ = false;
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    out_.clear();
    queued_ = 0;
    auto alive = alive_;
    // Tell the owner later: it may destroy this connection, and we may be
    // inside one of its own calls.
    asio::post(socket_.get_executor(), [this, alive, why] {
        if (*alive && h_.closed) h_.closed(why);
    });
}

}  // namespace bbs
