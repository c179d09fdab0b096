// End-to-end test support: an SSH caller, on paramiko (tests/support/ssh_client.py).
//
//   testsupport::HostProcess host({.ssh = true});
//   testsupport::SshCaller a(host.sshport(), {.user = "Alice", .passwords = {"secret-pass"}});
//   ASSERT_TRUE(a.status("shell"));        // signed in, shell granted
//   a.expect("Main> ");                    // then as a TelnetCaller
//   a.resize(60, 24);                      // window-change
//
// The client runs as a child process; its channel is relayed byte for byte
// over a socket pair, so everything TelnetCaller offers for reading the
// screen (expect, beforemarker, ...) works on it, without telnet. Its status
// lines (host key, sign-in, refusals) are read by status().
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/caller.h"

namespace testsupport {

struct SshOptions {
    std::string user;
    std::vector<std::string> passwords;  // tried in order, after the keys; none of either: the "none" method
    std::vector<std::string> keys;       // private key files, offered in order before the passwords
    std::string impostor;                // a private key that signs for the first of `keys`
                                         // (whose public half is offered): a forged signature
    bool kbdint = false;                 // keyboard-interactive instead of password
    int width = 80;
    int height = 24;
    std::string term = "xterm";
    std::string mode = "shell";          // shell, noshell (a pty, never a shell), exec,
                                         // forward (tcpip-forward), tcpip (direct-tcpip)
    Terminal terminal = Terminal::Cp437; // how it answers the cursor position question
    std::string source;                  // a loopback address to connect from; empty: the system's
    // After the key exchange the client says "held" and waits for go()
    // before it signs in: a caller who pauses there, as a person does.
    bool hold = false;
};

class SshCaller : public TelnetCaller {
public:
    SshCaller(std::uint16_t port, SshOptions options);
    ~SshCaller();

    // Waits for a status line containing `text`; false at the deadline or
    // once the client has ended without it.
    bool status(std::string_view text, std::chrono::milliseconds timeout = 10s);
    const std::string& statuses() const { return status_; }
    // The host key's fingerprint the client saw ("SHA256:..."), once known.
    std::string hostkey();
    // Lets a client that holds (SshOptions::hold) sign in.
    void go();
    // A window-change to `width` x `height`.
    void resize(int width, int height);
    // The client dies without a goodbye: the TCP connection is just lost.
    void kill();
    // Waits for the client to end; its exit status.
    int wait();

private:
    struct Spawned {
        int fd;
        pid_t pid;
        int statusfd;
        int controlfd;
    };
    static Spawned spawn(std::uint16_t port, const SshOptions& o);
    SshCaller(Spawned s, const SshOptions& o);
    bool readstatus(std::chrono::steady_clock::time_point deadline);
    pid_t pid_ = -1;
    int statusfd_ = -1;
    int controlfd_ = -1;
    std::string status_;
    bool statuseof_ = false;
    int exit_ = -1;
};

}  // namespace testsupport
