// One node port, FOSSIL-like: the caller's bytes in, the door's bytes out to
// the caller's connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/channel.h"
#include "protocol/codes.h"
#include "protocol/words.h"

namespace bbs {

// The caller's connection as a port sees it.
class PortSink {
public:
    virtual ~PortSink() = default;
    virtual void write(const std::uint8_t* bytes, std::size_t n) = 0;
    // Bytes handed to write() and not yet taken by the socket.
    virtual std::size_t queued() const = 0;
};

// Output beyond this many queued bytes has no room: a door that writes
// faster than the caller reads waits for the connection.
inline constexpr std::size_t kPortRoomBound = 4096;
inline constexpr std::size_t kPortInputBound = 4096;

// Every change a door could see in the status word is published at once into
// the port's mirror in the arena, which doors read instead of asking
// (platform/channel.h); drained output is published by the kernel's port
// event, since the connection drains outside the port. The mirror is written
// only when the word changes, and a change made of several steps (a key put
// in and handed straight to the waiting holder) is published once at its
// end, inside a Port::Change.
class Port {
public:
    // Holds the port's publishing back until the last open Change ends; then
    // what the port has come to, if anything, is published.
    class Change {
    public:
        explicit Change(Port& p) : port_(p) { ++port_.changing_; }
        ~Change()
        {
            if (--port_.changing_ == 0) port_.publish();
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        Port& port_;
    };

    void setmirror(platform::PortMirror* mirror)
    {
        mirror_ = mirror;
        published_.reset();
        publish();
    }
    void publish()
    {
        if (!mirror_ || changing_ > 0) return;
        const platform::PortState now{status(holder_), static_cast<std::uint16_t>(holder_)};
        if (published_ && published_->status == now.status && published_->holder == now.holder) return;
        published_ = now;
        platform::publishport(*mirror_, now);
    }
    void attach(PortSink* sink)
    {
        sink_ = sink;
        publish();
    }
    void detach()
    {
        sink_ = nullptr;
        input_.clear();
        full_ = false;
        publish();
    }
    bool carrier() const { return sink_ != nullptr; }

    // The task that holds the port (reads its input), 0 when the host does.
    int holder() const { return holder_; }
    void setholder(int task)
    {
        holder_ = task;
        publish();
    }

    // The status word as `task` sees it: only the holder sees input waiting.
    word status(int task) const;
    bool room() const { return !sink_ || sink_->queued() < kPortRoomBound; }
    bool outputempty() const { return !sink_ || sink_->queued() == 0; }

    // A byte the caller typed, for the holder. False when the queue is full:
    // the host then stops reading the caller, and `onroom` tells it when the
    // holder has taken half the queue (called from inside the taking call).
    bool input(std::uint8_t b);
    // As input() for each byte, until one is refused; the count taken. The
    // mirror is published once (a paste comes in thousands of bytes).
    std::size_t input(const std::uint8_t* bytes, std::size_t n);
    bool hasinput() const { return !input_.empty(); }
    std::uint8_t getc();
    // As getc() up to `most` times, into `out`; the count taken, published once.
    std::size_t take(std::vector<std::uint8_t>& out, std::size_t most);
    // A byte taken and not read goes back to the front; without a caller it is gone.
    void unget(std::uint8_t b)
    {
        if (!sink_) return;
        input_.push_front(b);
        publish();
    }
    void clearinput()
    {
        input_.clear();
        publish();
        roomagain();
    }
    void onroom(std::function<void()> f) { onroom_ = std::move(f); }

    // A byte from a door; without a caller it is discarded at once.
    bool putc(std::uint8_t b);
    void write(const std::uint8_t* bytes, std::size_t n)
    {
        Change change(*this);  // the connection tells of its queue's growth too
        if (sink_) sink_->write(bytes, n);
    }

private:
    platform::PortMirror* mirror_ = nullptr;
    std::optional<platform::PortState> published_;  // what the mirror holds
    int changing_ = 0;                              // open Changes
    PortSink* sink_ = nullptr;
    int holder_ = 0;
    void roomagain();

    std::deque<std::uint8_t> input_;
    bool full_ = false;          // an input was refused, and no room told since
    std::function<void()> onroom_;
};

}  // namespace bbs
