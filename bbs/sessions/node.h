// A node as the host keeps it: the caller on it (connection, line editor,
// what is shown and asked), its door, and the timers of its visit.
#pragma once
#include "bbs/net.h"
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbs/connection/address_gate.h"
#include "bbs/sessions/lineeditor.h"
#include "bbs/connection/rate_window.h"
#include "bbs/terminal/terminal.h"
#include "bbs/terminal/terminal_prefs.h"

namespace bbs {

inline constexpr const char* kActivityLogon = "Logging on";
inline constexpr const char* kActivityPrompt = "Main menu";
inline constexpr const char* kActivityDoor = "a door";  // reads "Bob in a door" in a list

// Pages and messages a caller may send: --message-rate in this window.
inline constexpr std::chrono::seconds kMessageWindow{10};

struct Node {
    explicit Node(asio::io_context& io, int n) : number(n), idle(io), logon(io) {}
    int number;
    std::unique_ptr<Terminal> conn;     // the caller's connection, through its terminal layer
    LineEditor editor;
    std::string prompt;                 // the question or prompt now shown
    std::function<void(const std::string&)> online;  // what a finished line does, when no door runs
    std::function<void(char)> onekey;   // a question answered by one key (Callers::askyesno), taken before lines
    bool swallowenter = false;          // an Enter right after a one-key answer goes with it
    std::function<void()> whengone;     // once, when this caller's connection has gone (hangup)
    std::vector<int> readyfrom;         // nodes whose ready signal this caller was told of, in this door
    bool signalled = false;             // this node's door sent a ready signal itself
    bool atprompt = false;              // at the main prompt: notices show at once
    bool loggedon = false;
    int door = 0;                       // task number of the running door
    bool noticesallowed = false;        // the running door let notices through
    std::deque<std::string> notices;    // kept while in a door
    std::string ttype;
    TerminalPrefs terminal;             // what is known of the user's terminal
    TerminalPrefs recalled;             // what the user base holds of it
    std::uint64_t readywait = 0;        // counts ready-wait requests, so a stale answer is dropped
    std::vector<std::uint8_t> held;     // keys read from the caller with no room yet (not reading meanwhile)
    asio::steady_timer idle;
    // One of each wait a door can ask for: a repeated request replaces the earlier.
    asio::steady_timer resignal{idle.get_executor()};   // the ready wait's re-signal
    asio::steady_timer drainwait{idle.get_executor()};  // a wide call's wait for the output to drain
    asio::steady_timer logon;           // hangs up a logon that takes too long
    std::chrono::steady_clock::time_point lastkey;  // the caller's last byte
    bool idlewarned = false;
    std::size_t dropped = 0;            // notices dropped while the caller did not read
    RateWindow messages{0, kMessageWindow};  // the pages and messages this caller sent
    std::uint64_t visit = 0;            // counts connections, so a stale timer is passed over
    AddressGate::Pass admission;        // the connection's place in its address's count
    std::string address;                // where the caller comes from (no port)
    std::string peer;                   // the same with the port, for the log
    std::chrono::steady_clock::time_point connected;  // the visit's start
    std::string closing;                // why the host closes the connection, for the log
};

}  // namespace bbs
