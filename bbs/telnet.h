// One caller's telnet connection: the socket, libtelnet, and the output queue.
//
// The host negotiates echo and suppress-go-ahead (it echoes), binary both
// ways, NAWS and TTYPE. Data bytes reach onbytes() decoded, with Enter (CR LF,
// CR NUL) as one CR; output is IAC-escaped. A caller whose output queue passes
// kOutputBound is cut off instead of holding memory.
#pragma once
#include <stddef.h>  // libtelnet.h uses size_t without including it
#include <libtelnet.h>

#include <asio.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bbs/port.h"

namespace bbs {

inline constexpr std::size_t kOutputBound = 256 * 1024;
inline constexpr int kMaxScreenWidth = 255;

class Connection : public PortSink {
public:
    struct Handlers {
        std::function<void(const std::uint8_t*, std::size_t)> bytes;  // decoded data
        std::function<void(int width)> width;                         // NAWS
        std::function<void(const std::string&)> ttype;
        std::function<void()> drained;       // output queue emptied or below the port's bound
        std::function<void()> grew;          // output queued, by whoever wrote it
        std::function<void(const std::string& why)> closed;  // once
    };

    Connection(asio::ip::tcp::socket socket, Handlers handlers);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    std::string peer() const { return peer_; }

    // Sends data bytes (IAC doubled).
    void write(const std::uint8_t* bytes, std::size_t n) override;
    void write(std::string_view text) { write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    std::size_t queued() const override { return queued_; }
    // Closes once the queued output is sent (or at once when `now`).
    void close(bool now = false);
    bool open() const { return open_; }
    // The last data byte sent ended a line (or nothing was sent yet).
    bool atlinestart() const { return linestart_; }

private:
    static void event(telnet_t* t, telnet_event_t* ev, void* self);
    void handle(telnet_event_t* ev);
    void data(const char* p, std::size_t n);
    void sendraw(const char* p, std::size_t n);
    void pump();
    void read();
    void shut(const std::string& why);

    asio::ip::tcp::socket socket_;
    Handlers h_;
    telnet_t* telnet_ = nullptr;
    std::string peer_;
    std::deque<std::string> out_;
    std::size_t queued_ = 0;
    bool writing_ = false;
    bool open_ = true;
    bool closing_ = false;
    bool lastcr_ = false;
    bool skipping_ = false;   // inside an overflowed subnegotiation
    bool linestart_ = true;
    std::array<char, 4096> buf_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
