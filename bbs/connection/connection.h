// A caller's connection as the host sees it, whatever carries it (telnet,
// SSH, a browser's WebSocket). Each kind decodes its own protocol and hands
// the host plain data bytes; the host writes plain data bytes back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bbs/kernel/port.h"

namespace bbs {

// A caller whose queued output passes this is cut off instead of holding memory.
inline constexpr std::size_t kOutputBound = 256 * 1024;

class Connection : public PortSink {
public:
    struct Handlers {
        std::function<void(const std::uint8_t*, std::size_t)> bytes;  // decoded data
        // The screen size the client reports, at the start and at every
        // resize (columns, rows; 0 for what it does not know).
        std::function<void(int width, int height)> size;
        std::function<void(const std::string&)> ttype;                 // the terminal type the client reports
        std::function<void()> drained;       // output queue emptied or below the port's bound
        std::function<void()> grew;          // output queued, by whoever wrote it
        std::function<void(const std::string& why)> closed;  // once, posted (never from inside a call)
    };

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() override = default;

    // Starts the protocol and the reading; handlers are set before.
    virtual void start() = 0;
    // Where the caller comes from, "ADDR:PORT".
    virtual std::string peer() const = 0;
    // Sends data bytes, escaped as the protocol needs.
    void write(const std::uint8_t* bytes, std::size_t n) override = 0;
    void write(std::string_view text) { write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    std::size_t queued() const override = 0;
    // Closes once the queued output is sent (or at once when `now`).
    virtual void close(bool now = false) = 0;
    virtual bool open() const = 0;
    // The last data byte sent ended a line (or nothing was sent yet).
    virtual bool atlinestart() const = 0;
    // Back-pressure: while off, the connection reads nothing more from the
    // caller (the transport's own flow control holds the caller back).
    virtual void setreading(bool on) = 0;
    // The transport already knows the caller's terminal speaks UTF-8 (a
    // browser's terminal): no character-set probe is needed.
    virtual bool knownutf8() const { return false; }
    // The transport knows the caller's terminal takes ANSI screen codes (a
    // browser's terminal): the colour question is not asked.
    virtual bool knownansi() const { return false; }
    // The registered user the transport has already signed in against the
    // user base (SSH), who is logged on without the Name and Password
    // questions; empty when the caller still has to say who they are.
    virtual std::string signedin() const { return {}; }
    // A name the transport was given that is not registered (an SSH user
    // name): the logon offers to register it instead of asking for a name.
    virtual std::string offeredname() const { return {}; }
    // What carries the call, as the sysop's list of nodes names it.
    virtual std::string transport() const { return "telnet"; }
};

}  // namespace bbs
