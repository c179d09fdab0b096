// One listening socket of the host (telnet, SSH or the web): it accepts, asks
// the address gate, and hands each connection it keeps to its transport; one
// it cannot keep is turned away in the transport's own words. Two things stop
// accepting for a while, each logged once with one line when accepting goes
// on again:
//   - an accept that fails (descriptors or memory short) fails again at once
//     while the cause lasts: the listener pauses, 50 ms growing to a second,
//     while the callers wait in the listen queue;
//   - only the descriptor reserve is left (bbs/connection/descriptors.h): the
//     connection just accepted is turned away and the listener looks again
//     every so often, so that accepting stops well before the last
//     descriptor; it accepts again once half a reserve more is free.
#pragma once
#include "bbs/clock.h"
#include "bbs/asio.h"
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "bbs/connection/address_gate.h"

namespace bbs {

// An address the host cannot listen on: what() is the whole line, reason()
// the system's word for it.
class ListenError : public std::runtime_error {
public:
    ListenError(const std::string& line, std::string reason) : std::runtime_error(line), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

class Listener {
public:
    struct Setup {
        std::string what;   // "telnet", "ssh", "web": in the log lines
        std::string option; // the option that names the address, for the error ("--web"); may be empty
        int nodes = 1;      // for the descriptor reserve
        // The address gate, or null when the transport asks it later (the
        // web, at a call's upgrade: a page load is no caller).
        AddressGate* gate = nullptr;
        // Whether an address is banned: such a connection is logged and
        // closed at once, before the gate and before any byte is sent.
        std::function<bool(const asio::ip::address&)> banned;
        // A connection kept: its peer name (peername()) and its pass.
        std::function<void(asio::ip::tcp::socket, const std::string& peer, AddressGate::Pass)> take;
        // A connection not kept, with the line that says why (no line end;
        // empty when there is nothing to say); the socket is closed after.
        std::function<void(asio::ip::tcp::socket&, const std::string& line)> turnaway;
    };

    // The pauses run on `clock`.
    Listener(asio::io_context& io, Clock& clock, Setup setup);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and starts accepting; returns the real endpoint. Throws
    // ListenError "cannot listen on ADDR:PORT (OPTION): why".
    asio::ip::tcp::endpoint listen(const std::string& address, unsigned short port);
    void close();
    bool paused() const { return backoff_.count() != 0 || full_; }

    // Test seam: the accept after the one now waiting fails with `ec`, as if
    // the system had said so (the callers wait in the listen queue).
    void failnextaccept(error_code ec) { injected_ = ec; }

private:
    void accept();
    void accepted(asio::ip::tcp::socket s);
    void failed(const error_code& ec);
    void resumed();
    void waitforroom();
    void refuse(asio::ip::tcp::socket& s, const std::string& line);

    Setup setup_;
    asio::ip::tcp::acceptor acceptor_;
    Timer wait_;                              // the pause after a failed accept, or for descriptors
    std::chrono::milliseconds backoff_{};     // 0 while accepting works
    bool full_ = false;                       // paused while only the reserve is left
    error_code injected_;
};

}  // namespace bbs
