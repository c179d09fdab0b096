// One caller's telnet connection: the socket and the telnet protocol
// (bbs/telnet/telnet_codec.h) over the stream connection's output queue and
// write pump (bbs/connection/stream_connection.h).
// (The abstract Connection, in bbs/connection/connection.h, is what the host holds.)
#pragma once
#include "bbs/asio.h"
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bbs/connection/connection_texts.h"
#include "bbs/connection/stream_connection.h"
#include "bbs/telnet/telnet_codec.h"

namespace bbs {

// How long the socket of a call the host ended is read on for the caller's
// own end. A socket closed with bytes of the caller's still unread is reset,
// and a reset throws away whatever the host's side had not yet got across
// (the goodbye of a caller who typed on); a half-close lets it arrive. The
// node is free at once; the socket alone lingers, bounded, so a caller who
// never stops sending holds nothing but it.
inline constexpr std::chrono::seconds kLingerTime{2};

// Half-closes `socket` (what was sent goes out, then the end), then reads
// and drops what the caller still sends until the caller's end, an error or
// kLingerTime, and closes it. The socket is its own from here on.
void lingerclose(asio::ip::tcp::socket socket);

class TelnetConnection final : public StreamConnection {
public:
    TelnetConnection(asio::ip::tcp::socket socket, Handlers handlers);
    ~TelnetConnection() override;

    void start() override;
    void setreading(bool on) override;

private:
    // Data bytes go out with IAC doubled.
    void encode(const std::uint8_t* bytes, std::size_t n) override;
    void transmit(std::shared_ptr<std::string> piece) override;
    // Everything is sent: the socket goes to a close of its own
    // (lingerclose), and the call is over for the board at once.
    void finish() override;
    void teardown() override;
    void read();

    asio::ip::tcp::socket socket_;
    TelnetCodec codec_;
    bool reading_ = true;     // the caller may be read (no back-pressure)
    bool readpending_ = false;
    std::array<char, 4096> buf_{};
};

}  // namespace bbs
