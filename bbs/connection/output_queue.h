// A caller connection's output on its way to the socket: the pieces written,
// in order, and the count of bytes queued, the write in flight included. That
// count is what the port's room and the output bound look at: a caller's
// output is not gone until the socket has taken it. The connection takes one
// write at a time and reports its completion.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace bbs {

class OutputQueue {
public:
    // Queues a copy of `bytes`; false when the queue, with the write in
    // flight, now holds more than kOutputBound: the caller is to be cut off.
    [[nodiscard]] bool push(std::string_view bytes);
    // Something waits for the next write.
    bool waiting() const { return waiting_ > 0; }
    // Bytes waiting and in flight.
    std::size_t queued() const { return queued_; }
    // The next write, at most `most` bytes: whole pieces while they fit, or
    // the first `most` bytes of a first piece larger than that. A write of
    // the host's thus stays whole in one WebSocket message unless it is too
    // large for one. The bytes are in flight until done().
    std::string take(std::size_t most);
    // A write of `n` bytes completed; true when that drained the output, as
    // outputdrained() tells it. Counts nothing after clear(), when no write
    // is in flight.
    [[nodiscard]] bool done(std::size_t n);
    // The write in flight was taken only in part: its untaken end `rest`
    // waits again, first, and counts as waiting, not in flight.
    void untake(std::string_view rest);
    // Forgets what waits; the write in flight still counts until done().
    void dropwaiting();
    void clear();

private:
    std::deque<std::string> pieces_;
    std::size_t head_ = 0;     // bytes of the first piece already taken
    std::size_t waiting_ = 0;  // bytes not yet taken
    std::size_t queued_ = 0;   // waiting_ and the bytes in flight
};

}  // namespace bbs
