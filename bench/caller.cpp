/*
 * Builds sending whole and waiting for text on a line's non-blocking calls: both loops flush what
 * is held and drain input into one record, then sleep in await until the socket stirs.
 */
#include "caller.h"

#include <poll.h>

#include <stdexcept>

namespace bench {

using Clock = std::chrono::steady_clock;

void Caller::await(int ms) const
{
    if (ready()) return;
    // Writability is asked for only while bytes are held; an idle socket is nearly always
    // writable, so poll would return at once and the loops would spin.
    pollfd p{fd(), static_cast<short>(POLLIN | (pending() ? POLLOUT : 0)), 0};
    ::poll(&p, 1, ms);
}

void Caller::send(std::string_view bytes)
{
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (!bytes.empty()) bytes.remove_prefix(put(bytes));
        if (pending()) flush();
        if (bytes.empty() && !pending()) return;
        if (Clock::now() >= deadline) throw std::runtime_error("the host took no more of what a caller sent");
        // What the host shows meanwhile is kept: it may wait for us to read.
        drain();
        await(100);
    }
}

std::string Caller::drain()
{
    std::string got = take();
    seen_ += got;
    return got;
}

void Caller::expect(std::string_view text, std::chrono::milliseconds within)
{
    auto deadline = Clock::now() + within;
    for (;;) {
        drain();
        if (seen_.find(text) != std::string::npos) return;
        // Rounds down, so with 0.6 ms remaining left is 0 and the wait ends; text already there is
        // still found, since the search comes first.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("timed out waiting for \"" + std::string(text) +
                                     "\"; saw: " + seen_.substr(seen_.size() > 300 ? seen_.size() - 300 : 0));
        if (pending()) flush();
        await(static_cast<int>(left));
    }
}

}  // namespace bench
