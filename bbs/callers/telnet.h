// One caller's telnet connection: the socket, the telnet protocol
// (bbs/callers/telnet_codec.h), and the output queue. A caller whose output queue
// passes kOutputBound is cut off instead of holding memory.
// (The abstract Connection, in bbs/callers/connection.h, is what the host holds.)
#pragma once
#include "bbs/net.h"
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bbs/callers/connection.h"
#include "bbs/callers/output_queue.h"
#include "bbs/callers/telnet_codec.h"

namespace bbs {

class TelnetConnection final : public Connection {
public:
    TelnetConnection(asio::ip::tcp::socket socket, Handlers handlers);
    ~TelnetConnection() override;

    void start() override;
    std::string peer() const override { return peer_; }
    using Connection::write;
    // Sends data bytes (IAC doubled).
    void write(const std::uint8_t* bytes, std::size_t n) override;
    std::size_t queued() const override { return out_.queued(); }
    void close(bool now = false) override;
    bool open() const override { return open_; }
    bool atlinestart() const override { return linestart_; }
    void setreading(bool on) override;

private:
    void sendraw(const char* p, std::size_t n);
    void pump();
    void read();
    void shut(const std::string& why);

    asio::ip::tcp::socket socket_;
    Handlers h_;
    TelnetCodec codec_;
    std::string peer_;
    OutputQueue out_;
    bool writing_ = false;
    bool open_ = true;
    bool closing_ = false;
    bool linestart_ = true;
    bool reading_ = true;     // the caller may be read (no back-pressure)
    bool readpending_ = false;
    std::array<char, 4096> buf_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
