// One node port, FOSSIL-like: the caller's bytes in, the door's bytes out to
// the caller's connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

#include "host/kernel.h"
#include "host/types.h"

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

class Port {
public:
    void attach(PortSink* sink) { sink_ = sink; }
    void detach()
    {
        sink_ = nullptr;
        input_.clear();
    }
    bool carrier() const { return sink_ != nullptr; }

    // The task that holds the port (reads its input), 0 when the host does.
    int holder() const { return holder_; }
    void setholder(int task) { holder_ = task; }

    // The status word as `task` sees it: only the holder sees input waiting.
    word status(int task) const;
    bool room() const { return !sink_ || sink_->queued() < kPortRoomBound; }
    bool outputempty() const { return !sink_ || sink_->queued() == 0; }

    // A byte the caller typed, for the holder. False when the queue is full.
    bool input(std::uint8_t b);
    bool hasinput() const { return !input_.empty(); }
    std::uint8_t getc();
    void clearinput() { input_.clear(); }

    // A byte from a door; without a caller it is discarded at once.
    bool putc(std::uint8_t b);
    void write(const std::uint8_t* bytes, std::size_t n)
    {
        if (sink_) sink_->write(bytes, n);
    }

private:
    PortSink* sink_ = nullptr;
    int holder_ = 0;
    std::deque<std::uint8_t> input_;
};

}  // namespace bbs
