#include "bbs/connection/listener.h"

#include <algorithm>
#include <stdexcept>

#include "bbs/connection/caller_socket.h"
#include "bbs/connection/connection_texts.h"
#include "bbs/connection/descriptors.h"
#include "bbs/log/log.h"

namespace bbs {

namespace {

constexpr std::chrono::milliseconds kFirstPause{50};
constexpr std::chrono::milliseconds kLongestPause{1000};
constexpr std::chrono::milliseconds kRoomCheck{500};   // how often a full listener looks for descriptors

}  // namespace

Listener::Listener(asio::io_context& io, Clock& clock, Setup setup)
    : setup_(std::move(setup)), acceptor_(io), wait_(clock)
{
}

asio::ip::tcp::endpoint Listener::listen(const std::string& address, unsigned short port)
{
    const std::string where = address + ":" + std::to_string(port) +
                              (setup_.option.empty() ? std::string() : " (" + setup_.option + ")");
    error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) throw ListenError("cannot listen on " + where + ": not an IP address", "not an IP address");
    asio::ip::tcp::endpoint ep(ip, port);
    // Each step runs only if the one before left no error, so the single check below reports the
    // first failure.
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor_.close(ignored);
        throw ListenError("cannot listen on " + where + ": " + ec.message(), ec.message());
    }
    accept();
    // For port 0 the system picks the port, and this endpoint tells which.
    return acceptor_.local_endpoint();
}

void Listener::close()
{
    error_code ec;
    acceptor_.close(ec);
    wait_.cancel();
}

void Listener::accept()
{
    if (injected_) {
        asio::post(acceptor_.get_executor(), [this, ec = std::exchange(injected_, {})] {
            if (acceptor_.is_open()) failed(ec);
        });
        return;
    }
    acceptor_.async_accept([this](const error_code& got, asio::ip::tcp::socket s) {
        if (got == asio::error::operation_aborted || !acceptor_.is_open()) return;
        const error_code& ec = got;
        if (ec) {
            failed(ec);
            return;
        }
        if (!descriptorroom(s.native_handle(), setup_.nodes)) {
            // Only the reserve is left: this caller is told, and the
            // listener waits until descriptors are free again.
            refuse(s, kBoardFull);
            if (!full_) {
                full_ = true;
                logline(setup_.what + ": descriptors nearly all in use (" + std::to_string(descriptorlimit()) +
                        " at most); not accepting callers until some are free");
            }
            waitforroom();
            return;
        }
        if (paused()) resumed();
        accepted(std::move(s));
        if (acceptor_.is_open()) accept();
    });
}

void Listener::accepted(asio::ip::tcp::socket s)
{
    error_code ec;
    auto ep = s.remote_endpoint(ec);
    if (ec) {  // gone already
        s.close(ec);
        return;
    }
    const std::string peer = peername(ep);
    if (setup_.banned && setup_.banned(ep.address())) {
        logline(setup_.what + " connect from " + peer + ": refused: banned address");
        s.close(ec);
        return;
    }
    AddressGate::Pass pass;
    if (setup_.gate) {
        auto admitted = setup_.gate->admit(ep.address());
        if (auto* refusal = std::get_if<std::string>(&admitted)) {
            logline(setup_.what + " connect from " + peer + ": refused: " + *refusal);
            refuse(s, *refusal);
            return;
        }
        pass = std::move(std::get<AddressGate::Pass>(admitted));
    }
    setup_.take(std::move(s), peer, std::move(pass));
}

void Listener::refuse(asio::ip::tcp::socket& s, const std::string& line)
{
    // The line has to go out before the shutdown, which ends sending.
    if (setup_.turnaway) setup_.turnaway(s, line);
    error_code ec;
    s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    s.close(ec);
}

void Listener::failed(const error_code& ec)
{
    // A zero backoff_ marks the first failure in a row, the only one logged. The pauses run 50,
    // 100, 200, 400, 800 and then 1000 ms until resumed() sets it back to zero.
    if (backoff_.count() == 0) {
        logline(setup_.what + ": cannot accept callers: " + ec.message() + "; trying again");
        backoff_ = kFirstPause;
    } else {
        backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, kLongestPause);
    }
    wait_.expires_after(backoff_);
    wait_.async_wait([this](const error_code& e) {
        if (!e && acceptor_.is_open()) accept();
    });
}

void Listener::waitforroom()
{
    wait_.expires_after(kRoomCheck);
    wait_.async_wait([this](const error_code& e) {
        if (e || !acceptor_.is_open()) return;
        if (descriptorroomagain(lowestfreedescriptor(acceptor_.native_handle()), setup_.nodes))
            accept();  // the next accepted caller says "again"
        else
            waitforroom();
    });
}

void Listener::resumed()
{
    backoff_ = {};
    full_ = false;
    logline(setup_.what + ": accepting callers again");
}

}  // namespace bbs
