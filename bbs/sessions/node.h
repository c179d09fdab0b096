// A node as the host keeps it: the caller on it (connection, line editor,
// what is shown and asked), its door, and the timers of its visit.
#pragma once
#include "bbs/clock.h"
#include "bbs/asio.h"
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

// The logon, the prompt's commands and Host read and set the public part;
// the rest is the sessions' own (Callers), changed only through its verbs.
class Node {
public:
    explicit Node(Clock& clock, int n) : number(n), idle_(clock), resignal_(clock), drainwait_(clock), logontimer_(clock) {}
    int number;
    std::unique_ptr<Terminal> conn;     // the caller's connection, through its terminal layer
    std::function<void(const std::string&)> online;  // what a finished line does, when no door runs
    std::function<void()> whengone;     // once, when this caller's connection has gone (hangup)
    bool atprompt = false;              // at the main prompt: notices show at once
    bool loggedon = false;
    std::string ttype;
    TerminalPrefs terminal;             // what is known of the user's terminal
    TerminalPrefs recalled;             // what the user base holds of it
    RateWindow messages{0, kMessageWindow};  // the pages and messages this caller sent
    std::uint64_t visit = 0;            // counts connections, so a stale timer is passed over
    std::string address;                // where the caller comes from (no port)
    std::chrono::system_clock::time_point since;  // when the call came, by the clock on the wall
    bool sysop = false;                 // a sysop, as the user base said at the logon or the last sysop command

    // The task number of the running door, 0 when none (Callers::doorstarted
    // and taskended set it).
    int door() const { return door_; }
    bool noticesallowed() const { return noticesallowed_; }  // the running door let notices through
    std::size_t noticeskept() const { return notices_.size(); }
    std::size_t keysheld() const { return held_.size(); }

private:
    friend class Callers;
    int door_ = 0;
    bool noticesallowed_ = false;
    LineEditor editor_;
    std::string prompt_;                // the question or prompt now shown
    std::function<void(char)> onekey_;  // a question answered by one key (Callers::askyesno), taken before lines
    bool swallowenter_ = false;         // an Enter right after a one-key answer goes with it
    std::vector<int> readyfrom_;        // nodes whose ready signal this caller was told of, in this door
    bool signalled_ = false;            // this node's door sent a ready signal itself
    // The chat two doors hold, as the log tells it: the node this node's door
    // last sent its ready signal to, and once the other door signalled back,
    // the partner, the partner's name, whether the meeting is logged under
    // this node (the one that chose first) and since when.
    int signalledto_ = -1;
    int chatwith_ = -1;
    std::string chatname_;
    bool chatlead_ = false;
    Clock::time_point chatsince_;
    std::deque<std::string> notices_;   // kept while in a door
    std::deque<std::string> typedahead_;  // lines typed at the prompt while a command waited (Callers::holdlines)
    std::uint64_t readywait_ = 0;       // counts ready-wait requests, so a stale answer is dropped
    std::vector<std::uint8_t> held_;    // keys read from the caller with no room yet (not reading meanwhile)
    Timer idle_;
    // One of each wait a door can ask for: a repeated request replaces the earlier.
    Timer resignal_;                    // the ready wait's re-signal
    Timer drainwait_;                   // a wide call's wait for the output to drain
    Timer logontimer_;                  // hangs up a logon that takes too long
    Clock::time_point lastkey_;         // the caller's last byte
    bool idlewarned_ = false;
    std::size_t dropped_ = 0;           // notices dropped while the caller did not read
    AddressGate::Pass admission_;       // the connection's place in its address's count
    bool spoke_ = false;                // the client reported its window or sent a key (progress, once)
    std::string peer_;                  // the caller's address with the port, for the log
    Clock::time_point connected_;       // the visit's start
    std::string closing_;               // why the host closes the connection, for the log
};

}  // namespace bbs
