/*
 * Written bytes pass through encode() and enqueue() into the queue, and wake() starts the pump.
 * sendnext() hands one piece to transmit(); the transport's sent() frees the pump and calls
 * sendnext() again until nothing waits, when a requested close ends in finish(). The flag behind
 * alive_ can outlive the object, so code that runs after a handler can tell whether it was
 * destroyed.
 */
#include "bbs/connection/stream_connection.h"

#include "bbs/connection/connection_texts.h"
#include "bbs/log/log.h"

namespace bbs {

StreamConnection::StreamConnection(asio::any_io_executor executor, std::string peer, Handlers handlers)
    : executor_(std::move(executor)), peer_(std::move(peer)), h_(std::move(handlers))
{
}

StreamConnection::~StreamConnection() { *alive_ = false; }

void StreamConnection::write(const std::uint8_t* bytes, std::size_t n)
{
    if (!open_ || closing_ || n == 0) return;
    linestart_ = bytes[n - 1] == '\n';
    encode(bytes, n);
}

void StreamConnection::encode(const std::uint8_t* bytes, std::size_t n)
{
    enqueue({reinterpret_cast<const char*>(bytes), n});
}

void StreamConnection::enqueue(std::string_view wire)
{
    if (!open_) return;
    if (!out_.push(wire)) {
        shut("cut off: output not read");
        return;
    }
    if (h_.grew) h_.grew();
    // The grew handler may have closed the connection.
    if (open_) wake();
}

void StreamConnection::sendnext()
{
    if (writing_ || !open_) return;
    if (!out_.waiting()) {
        if (closing_) finish();
        return;
    }
    if (!ready()) return;
    writing_ = true;
    transmit(std::make_shared<std::string>(out_.take(piecemost())));
}

void StreamConnection::sent(std::size_t n)
{
    writing_ = false;
    if (!open_) return;
    // The copy is needed because drained may destroy this object, and alive_ with it.
    auto alive = alive_;
    if (out_.done(n) && h_.drained) h_.drained();
    if (*alive && open_) sendnext();
}

void StreamConnection::close(bool now)
{
    if (!open_) return;
    if (now) {
        shut(kClosedByHost);
        return;
    }
    closing_ = true;
    sendnext();
}

void StreamConnection::shut(const std::string& why)
{
    if (!open_) return;
    // Cleared before teardown(), so that a call back into shut() or sent() stops at its open_
    // check.
    open_ = false;
    teardown();
    out_.clear();
    auto alive = alive_;
    asio::post(executor_, [this, alive, why] {
        if (*alive && h_.closed) h_.closed(why);
    });
}

std::shared_ptr<StreamConnection*> tellwhendropped(AddressGate::Pass& pass, const std::string& what,
                                                   const std::string& peer)
{
    auto made = std::make_shared<StreamConnection*>(nullptr);
    // The slot is read when the drop comes, so the transport can fill it later; the plain close()
    // lets the notice go out first.
    pass.onevict([made, what, peer] {
        if (!*made) return;
        logline(what + " " + peer + ": " + kDroppedForNewerWhy);
        (*made)->write("\r\n" + std::string(kDroppedForNewer) + "\r\n");
        (*made)->close();
    });
    return made;
}

}  // namespace bbs
