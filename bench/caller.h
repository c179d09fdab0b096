// What the benchmark needs of a caller's connection, whatever carries its
// bytes: a relay's socket, telnet, SSH or a WebSocket. The load generator
// types and reads through Line alone; a Caller adds what logging on and
// walking into the chat door need (send whole, read into a record, expect).
//
// Nothing here blocks but Caller::send and Caller::expect: a Line takes what
// it can now and says what it holds, so that one loop of ppoll over all the
// benchmark's sockets drives every caller at once.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

class Line {
public:
    virtual ~Line() = default;
    // The socket underneath: readable when bytes may have come; worth waiting
    // on for writable while pending().
    virtual int fd() const = 0;
    // Takes what it can of `bytes` now, in order, and sends it; returns how
    // many it took (0 when it holds enough already).
    virtual std::size_t put(std::string_view bytes) = 0;
    // The caller's data that has come, without waiting (the carrier's own
    // bytes answered and removed). Throws std::runtime_error once the host
    // has closed the connection.
    virtual std::string take() = 0;
    // Bytes taken that the socket has not yet taken: flush() when writable.
    virtual bool pending() const { return false; }
    virtual void flush() {}
    // Data already read from the socket that take() gives without the socket
    // becoming readable again (what a carrier's library read while it sent).
    virtual bool ready() const { return false; }
};

// A caller at the board: logs on, answers its questions, chats.
class Caller : public Line {
public:
    // The whole of `bytes`, waiting for room as long as it takes (10 s at
    // most, then std::runtime_error).
    void send(std::string_view bytes);
    // take(), also kept in seen().
    std::string drain();
    // Waits until the text seen since the last mark() contains `text`.
    // Throws std::runtime_error on time-out or hang-up.
    void expect(std::string_view text, std::chrono::milliseconds within = std::chrono::seconds(10));
    void mark() { seen_.clear(); }
    const std::string& seen() const { return seen_; }
    // Whether the board asks this caller's name at "Name: " (false: it came
    // with the connection, as SSH's user name does).
    virtual bool asksname() const { return true; }
    // Waits for the socket to be readable (or writable, while pending()),
    // at most `ms`; returns at once when ready().
    void await(int ms) const;

private:
    std::string seen_;
};

}  // namespace bench
