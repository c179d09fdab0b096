#include "bbs/web/web_calls.h"

#include <variant>

#include "bbs/connection/connection_texts.h"
#include "bbs/log/log.h"
#include "bbs/web/web_connection.h"

namespace bbs {

WebCalls::WebCalls(asio::io_context& io, Reception& reception, WebLimits limits)
    : io_(io), reception_(reception), limits_(limits)
{
}

WebCalls::~WebCalls() { *alive_ = false; }

void WebCalls::call(asio::ip::tcp::socket socket, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep)
{
    take(std::move(socket), std::move(upgrade), peer, std::move(keep));
}

void WebCalls::call(WebTlsStream stream, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep)
{
    take(std::move(stream), std::move(upgrade), peer, std::move(keep));
}

template <class Next>
void WebCalls::take(Next socket, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep)
{
    // The host's own bound on calls from one address, as for every kind of
    // connection (the server's bound counts page loads too).
    logline("web: call from " + peer);
    error_code ec;
    auto address = socketof(socket).remote_endpoint(ec).address();
    std::string refusal = kAllNodesBusy;
    // Banned since its page was loaded (the listener turned it away before).
    if (!ec && reception_.banned(address)) {
        logline("web connect from " + peer + ": refused: banned address");
        socketof(socket).close(ec);
        return;
    }
    if (!ec) {
        auto admitted = reception_.gate().admit(address);
        if (auto* why = std::get_if<std::string>(&admitted)) {
            logline("connect from " + peer + ": refused: " + *why);
            refusal = *why;
        } else {
            auto* s = &socket;
            auto* u = &upgrade;
            auto* k = &keep;
            auto& pass = std::get<AddressGate::Pass>(admitted);
            // Dropped by the pending pool for a newer caller: the page is told.
            auto made = tellwhendropped(pass, "web", peer);
            bool taken = reception_.take(peer, [this, s, u, k, &peer, made](Connection::Handlers h) {
                auto c = std::make_unique<WebConnectionOn<Next>>(std::move(*s), std::move(*u), peer, std::move(h), limits_,
                                                         std::move(*k));
                *made = c.get();
                return c;
            }, std::move(pass));
            if (taken) return;
            *made = nullptr;
        }
    }
    turnaway(std::move(socket), std::move(upgrade), peer, std::move(keep), refusal);
}

template <class Next>
void WebCalls::turnaway(Next socket, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep,
                        const std::string& line)
{
    // The caller's page is told why in its terminal, and the call ends.
    auto key = std::make_shared<Connection*>(nullptr);
    std::weak_ptr<bool> alive = alive_;
    Connection::Handlers h;
    h.closed = [this, alive, key](const std::string&) {
        if (alive.expired()) return;
        auto it = turnedaway_.find(*key);
        if (it == turnedaway_.end()) return;
        // Destroyed later: this may run inside one of its own callbacks.
        auto gone = std::shared_ptr<Connection>(std::move(it->second));
        turnedaway_.erase(it);
        asio::post(io_, [gone] {});
    };
    auto conn = std::make_unique<WebConnectionOn<Next>>(std::move(socket), std::move(upgrade), peer, std::move(h),
                                                        limits_, std::move(keep));
    *key = conn.get();
    conn->start();
    conn->write(line + "\r\n");
    conn->close();
    turnedaway_[*key] = std::move(conn);
}

}  // namespace bbs
