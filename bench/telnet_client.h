// A benchmark caller over telnet: one real TCP socket to the host, speaking
// telnet as the tests' callers do (hostdriver/telnet_peer.h), reading
// without blocking. Its terminal answers the host's cursor position question
// as a CP437 terminal (hostdriver/terminal_answer.h), so a logon does not
// wait out the host's probe.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "caller.h"
#include "hostdriver/telnet_peer.h"
#include "hostdriver/terminal_answer.h"

namespace bench {

class TelnetClient : public Caller {
public:
    TelnetClient(const std::string& host, std::uint16_t port, std::uint16_t width);
    ~TelnetClient() override;
    TelnetClient(const TelnetClient&) = delete;
    TelnetClient& operator=(const TelnetClient&) = delete;

    int fd() const override { return fd_; }
    std::size_t put(std::string_view bytes) override;  // IAC doubled
    std::string take() override;
    bool pending() const override { return !out_.empty(); }
    void flush() override;

private:
    int fd_ = -1;
    std::string out_;   // encoded bytes the socket has not taken yet
    hostdriver::TelnetPeer telnet_;
    hostdriver::TerminalAnswer terminal_{hostdriver::Terminal::Cp437};
};

}  // namespace bench
