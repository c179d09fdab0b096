// What every kind of caller connection shares, whatever carries its bytes
// (telnet on TCP, a WebSocket, an SSH channel): the output queue with its
// bound, the write pump that sends one piece at a time, and the close state
// (open, closing once the output is out, shut) with the one posted "closed".
//
// A transport says how to send a piece (transmit, then sent() when it is
// gone), how to end once everything is sent (finish), and what to let go of
// when the connection shuts (teardown).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bbs/connection/address_gate.h"
#include "bbs/connection/connection.h"
#include "bbs/connection/output_queue.h"
#include "bbs/asio.h"

namespace bbs {

class StreamConnection : public Connection {
public:
    std::string peer() const override { return peer_; }
    using Connection::write;
    // Data bytes: encode() turns them into what goes on the wire.
    void write(const std::uint8_t* bytes, std::size_t n) override;
    std::size_t queued() const override { return out_.queued(); }
    // Closes once the queued output is sent (or at once when `now`).
    void close(bool now = false) override;
    bool open() const override { return open_; }
    bool atlinestart() const override { return linestart_; }
    // Shuts at once, with `why` for the log (the host drops the connection).
    void cutoff(const std::string& why) { shut(why); }

protected:
    StreamConnection(asio::any_io_executor executor, std::string peer, Handlers handlers);
    ~StreamConnection() override;

    // Turns data bytes into wire bytes and hands them to enqueue(); as they
    // are by default.
    virtual void encode(const std::uint8_t* bytes, std::size_t n);
    // Queues wire bytes: a caller past kOutputBound is cut off.
    void enqueue(std::string_view wire);
    // Something was queued: send it (now, by default; a transport that
    // gathers output sends it later).
    virtual void wake() { sendnext(); }
    // Sends the next piece when none is on its way and the transport is
    // ready; with nothing on its way or waiting and a close asked for, finish().
    void sendnext();
    virtual bool ready() const { return true; }
    virtual std::size_t piecemost() const { return 16384; }
    // Sends `piece`; the transport calls sent() once it is gone (or lost()).
    virtual void transmit(std::shared_ptr<std::string> piece) = 0;
    void sent(std::size_t n);
    // Everything is sent and a close was asked for: the transport's goodbye.
    virtual void finish() = 0;
    // The connection shuts: close the socket and stop the timers.
    virtual void teardown() = 0;
    // Shuts once: teardown, the output forgotten, and "closed" posted (the
    // owner may destroy this connection, and we may be inside its call).
    void shut(const std::string& why);

    bool writing() const { return writing_; }
    bool closing() const { return closing_; }
    // Everything queued is out (nothing waits, nothing on its way).
    bool allsent() const { return !writing_ && !out_.waiting(); }

    asio::any_io_executor executor_;
    std::string peer_;
    Handlers h_;
    OutputQueue out_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

private:
    bool writing_ = false;
    bool open_ = true;
    bool closing_ = false;
    bool linestart_ = true;
};

// A caller whom the pending pool may drop for a newer one (the pass's
// onevict): the transport puts the connection it makes in the slot this
// returns (and nullptr when no node took it), and a drop then tells the
// caller why and closes. `what` names the transport in the log.
std::shared_ptr<StreamConnection*> tellwhendropped(AddressGate::Pass& pass, const std::string& what,
                                                   const std::string& peer);

}  // namespace bbs
