// A benchmark caller: one real TCP socket to the host, speaking telnet as the
// tests' callers do (tests/support/telnet_peer.h), reading without blocking.
// Its terminal answers the host's cursor position question as a CP437
// terminal (tests/support/terminal_answer.h), so a logon does not wait out
// the host's probe.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/telnet_peer.h"
#include "tests/support/terminal_answer.h"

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
    void sendall(const std::string& bytes);
    int fd_ = -1;
    testsupport::TelnetPeer telnet_;
    testsupport::TerminalAnswer terminal_{testsupport::Terminal::Cp437};
    std::string seen_;
};

}  // namespace bench
