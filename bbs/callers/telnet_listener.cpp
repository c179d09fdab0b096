/*
 * Accepts telnet callers on the host's event loop and hands each to a node. One accept is
 * outstanding at a time: its completion deals with the caller and starts the next, or after an
 * error leaves the restart to a timer. A new caller must pass the address gate before a node is
 * sought, and one who gets neither is told why and closed.
 */
#include "bbs/callers/telnet_listener.h"

#include <algorithm>
#include <stdexcept>

#include "bbs/callers/callers.h"
#include "bbs/callers/telnet.h"
#include "bbs/log/log.h"

namespace bbs {

TelnetListener::TelnetListener(asio::io_context& io, Callers& callers)
    : callers_(callers), acceptor_(io), acceptwait_(io)
{
}

asio::ip::tcp::endpoint TelnetListener::listen(const std::string& address, unsigned short port)
{
    asio::ip::tcp::endpoint ep(asio::ip::make_address(address), port);
    try {
        acceptor_.open(ep.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen();
    } catch (const boost::system::system_error& e) {
        // Rethrown with the address and port, which the system's message lacks.
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 e.code().message());
    }
    accept();
    // Asked of the socket, so port 0 comes back as the port the system chose.
    return acceptor_.local_endpoint();
}

void TelnetListener::close()
{
    error_code ec;
    acceptor_.close(ec);
    // A retry may be waiting instead of an accept, so both are cancelled.
    acceptwait_.cancel();
}

void TelnetListener::accept()
{
    acceptor_.async_accept([this](const error_code& ec, asio::ip::tcp::socket s) {
        // The is_open() test catches a completion that was already queued when close() ran.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
            acceptfailed(ec);
            return;
        }
        if (acceptbackoff_.count() != 0) logline("accepting callers again");
        // Back to zero, so the next failure is logged again and starts from the shortest pause.
        acceptbackoff_ = {};
        connect(std::move(s));
        if (acceptor_.is_open()) accept();
    });
}

// An accept that fails (descriptors exhausted, memory short) fails again at
// once while the cause lasts: the caller waits in the listen queue while the
// host tries again after a pause that grows to a second, logged once.
void TelnetListener::acceptfailed(const error_code& ec)
{
    if (acceptbackoff_.count() == 0) {
        logline("cannot accept callers: " + ec.message() + "; trying again");
        acceptbackoff_ = std::chrono::milliseconds(50);
    } else {
        // The pauses run 50, 100, 200, 400, 800 and then 1000 ms, as 1600 is capped.
        acceptbackoff_ = std::min<std::chrono::milliseconds>(acceptbackoff_ * 2, std::chrono::seconds(1));
    }
    acceptwait_.expires_after(acceptbackoff_);
    acceptwait_.async_wait([this](const error_code& e) {
        if (!e && acceptor_.is_open()) accept();
    });
}

void TelnetListener::connect(asio::ip::tcp::socket s)
{
    error_code ec;
    auto ep = s.remote_endpoint(ec);
    std::string peer = ec ? "unknown" : ep.address().to_string() + ":" + std::to_string(ep.port());
    auto turnaway = [&s](const std::string& line) {
        // One short line into an empty send buffer: the write does not block.
        error_code e;
        std::string text = line + "\r\n";
        s.non_blocking(false, e);
        asio::write(s, asio::buffer(text), e);
        s.shutdown(asio::ip::tcp::socket::shutdown_both, e);
        s.close(e);
    };
    if (ec) {
        turnaway("");
        return;
    }
    // The Pass inside `admitted` holds this caller's place in the address's count; it moves on
    // with the connection.
    auto admitted = callers_.gate().admit(ep.address());
    if (auto* refusal = std::get_if<std::string>(&admitted)) {
        logline("connect from " + peer + ": refused: " + *refusal);
        turnaway(*refusal);
        return;
    }
    auto* socket = &s;
    // The socket is moved only when this factory runs. The busy message below still writes to `s`,
    // so it relies on attach() returning null without having called the factory.
    Node* n = callers_.attach(peer, [socket](Connection::Handlers h) {
        return std::make_unique<TelnetConnection>(std::move(*socket), std::move(h));
    }, std::move(std::get<AddressGate::Pass>(admitted)));
    if (!n) turnaway("All nodes are busy.");
}

}  // namespace bbs
