// One caller's telnet connection: the socket and the telnet protocol
// (bbs/telnet/telnet_codec.h) over the stream connection's output queue and
// write pump (bbs/connection/stream_connection.h).
// (The abstract Connection, in bbs/connection/connection.h, is what the host holds.)
#pragma once
#include "bbs/net.h"
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "bbs/connection/connection_texts.h"
#include "bbs/connection/stream_connection.h"
#include "bbs/telnet/telnet_codec.h"

namespace bbs {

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
    void finish() override { shut(kClosedByHost); }
    void teardown() override;
    void read();

    asio::ip::tcp::socket socket_;
    TelnetCodec codec_;
    bool reading_ = true;     // the caller may be read (no back-pressure)
    bool readpending_ = false;
    std::array<char, 4096> buf_{};
};

}  // namespace bbs
