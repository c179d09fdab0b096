// A benchmark caller over SSH: libssh's client on a real TCP connection,
// signed in, with a pty of the given width and a shell, then driven without
// blocking. It takes the host only with the public key of the host key file
// the host made in its data directory. Its terminal answers the host's
// cursor position question as a CP437 terminal, as the telnet caller's does.
#pragma once
#include <libssh/libssh.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "caller.h"
#include "hostdriver/terminal_answer.h"

namespace bench {

struct SshLogin {
    std::string user;        // the board's name, or one to register at the terminal
    std::string password;    // tried once the "none" method is refused (a registered name)
    std::string hostkeyfile; // the host's private key file: its public half is what the host must show
};

class SshClient : public Caller {
public:
    SshClient(const std::string& host, std::uint16_t port, const SshLogin& login, int width);
    ~SshClient() override;
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    int fd() const override { return fd_; }
    std::size_t put(std::string_view bytes) override;
    std::string take() override;
    bool pending() const override;
    void flush() override;
    bool ready() const override { return !in_.empty(); }
    bool asksname() const override { return false; }
    // The cipher the two ends agreed on, client to host.
    std::string cipher() const;

private:
    void pull();   // what libssh holds of the channel's data, into in_
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    int fd_ = -1;
    std::string in_;
    hostdriver::TerminalAnswer terminal_{hostdriver::Terminal::Cp437};
};

}  // namespace bench
