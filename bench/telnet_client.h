// A benchmark caller: one real TCP socket to the host, speaking just enough
// telnet (it agrees to the host's echo, SGA and binary, reports a window
// width, refuses the rest) and keeping what arrives with its arrival times.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bench {

using Clock = std::chrono::steady_clock;

class TelnetClient {
public:
    TelnetClient(const std::string& host, std::uint16_t port, std::uint16_t width);
    ~TelnetClient();
    TelnetClient(const TelnetClient&) = delete;
    TelnetClient& operator=(const TelnetClient&) = delete;

    int fd() const { return fd_; }
    void send(std::string_view bytes);  // IAC doubled
    // Reads what is there (non-blocking); returns the data bytes, telnet
    // commands answered and removed.
    std::string drain();
    // Waits until the text seen since the last mark() contains `text`.
    // Throws std::runtime_error on time-out or hang-up.
    void expect(std::string_view text, std::chrono::milliseconds within = std::chrono::seconds(10));
    void mark() { seen_.clear(); }
    const std::string& seen() const { return seen_; }

private:
    std::string decode(const std::uint8_t* data, std::size_t n);
    void reply(std::uint8_t verb, std::uint8_t option);
    int fd_ = -1;
    std::uint16_t width_;
    std::string seen_;
    int state_ = 0;
    std::uint8_t verb_ = 0;
};

}  // namespace bench
