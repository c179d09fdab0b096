// Where a transport hands the callers it accepts: the board's nodes. A
// transport knows this, the connection interface and the terminal layer;
// the nodes and the host behind it are not its business.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "bbs/clock.h"
#include "bbs/connection/address_gate.h"
#include "bbs/connection/connection.h"

namespace bbs {

class Reception {
public:
    using ConnectionFactory = std::function<std::unique_ptr<Connection>(Connection::Handlers)>;

    // A new caller: takes the lowest free node and attaches the connection
    // `make` builds with the node's handlers (`admission` is the address
    // gate's pass, kept while the connection lives). false, logged, when no
    // node is free or the board is stopping: `make` was not called, and the
    // transport says so in its own way.
    virtual bool take(const std::string& peer, const ConnectionFactory& make, AddressGate::Pass admission) = 0;
    // Every kind of connection asks the gate first; before it, whether the
    // address is banned (then it is closed without a word).
    virtual AddressGate& gate() = 0;
    virtual bool banned(const asio::ip::address& address) const = 0;
    virtual int nodecount() const = 0;
    virtual bool stopping() const = 0;
    // The board's clock (bbs/clock.h): a transport's pauses and time-outs run on it.
    virtual Clock& clock() = 0;

protected:
    ~Reception() = default;
};

}  // namespace bbs
