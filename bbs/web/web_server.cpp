#include "bbs/web/web_server.h"

#include <algorithm>

#include "bbs/connection/connection_texts.h"
#include "bbs/connection/descriptors.h"
#include "bbs/log/log.h"
#include "bbs/web/web_calls.h"
#include "bbs/web/web_session.h"
#include "bbs/web/web_tls.h"

namespace bbs {

WebServer::WebServer(asio::io_context& io, Reception& reception, std::shared_ptr<const WebFiles> files,
                     std::vector<std::string> origins, WebServerLimits limits)
    : reception_(reception),
      files_(std::move(files)),
      origins_(std::move(origins)),
      limits_(limits),
      calls_(std::make_unique<WebCalls>(io, reception, limits.call)),
      listener_(io, reception.clock(), Listener::Setup{
                               .what = "web",
                               .option = "--web",
                               .nodes = reception.nodecount(),
                               .gate = nullptr,  // asked at a call's upgrade: a page load is no caller
                               .banned = [&reception](const asio::ip::address& a) { return reception.banned(a); },
                               .take = [this](asio::ip::tcp::socket s, const std::string& peer, AddressGate::Pass) {
                                   take(std::move(s), peer);
                               },
                               .turnaway = webturnaway,
                           })
{
}

WebServer::~WebServer() { *alive_ = false; }

asio::ip::tcp::endpoint WebServer::listen(const std::string& address, unsigned short port)
{
    return listener_.listen(address, port);
}

void WebServer::close() { listener_.close(); }

void WebServer::usetls(std::unique_ptr<WebTls> tls) { tls_ = std::move(tls); }

std::string WebServer::tlsabout() const { return tls_ ? tls_->about() : std::string(); }

void WebServer::reloadtls()
{
    if (!tls_) return;
    if (auto why = tls_->reload())
        logline("web: certificate not read again: " + *why + "; the one in use stays");
    else
        logline("web: certificate read again (SIGHUP): " + tls_->about());
}

std::size_t WebServer::most() const
{
    // Never more than half of what the descriptors leave for connections, so
    // that pages and calls cannot take the telnet and SSH callers' share.
    const std::size_t limit = descriptorlimit();
    const std::size_t free = limit - std::min(limit, descriptorreserve(reception_.nodecount(), limit));
    return std::max<std::size_t>(1, std::min<std::size_t>(limits_.total, free / 2));
}

std::uint64_t WebServer::readingrequest(std::function<void()> giveway)
{
    const std::uint64_t id = nextreading_++;
    reading_.push_back({id, std::move(giveway)});
    return id;
}

void WebServer::requestread(std::uint64_t reading)
{
    std::erase_if(reading_, [reading](const Reading& r) { return r.id == reading; });
}

void WebServer::take(asio::ip::tcp::socket s, const std::string& peer)
{
    error_code e;
    auto ep = s.remote_endpoint(e);
    if (e) return;
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    std::string address = a.to_string();
    if (auto it = peraddress_->find(address); it != peraddress_->end() && it->second >= limits_.peraddress) {
        if (it->second == limits_.peraddress) logline("web: " + address + " has too many connections; refused");
        ++refusedaddress_;
        webturnaway(s, kTooManyFromAddress);
        s.close(e);
        return;
    }
    const std::size_t bound = most();
    if (*open_ >= bound) {
        if (!full_)
            logline("web: " + std::to_string(*open_) +
                    " connections open, the most the host takes; the oldest unfinished request gives way to a new one, "
                    "or it is refused");
        full_ = true;
        if (reading_.empty()) {
            ++refusedfull_;
            webturnaway(s, kBoardFull);
            s.close(e);
            return;
        }
        // Slow requests cannot hold the web side: the oldest one whose
        // headers are not in yet goes (its place counted off at once).
        auto giveway = std::move(reading_.front().giveway);
        reading_.pop_front();
        giveway();
    }
    // Said again only once a quarter of the bound is free, so that a flood
    // at the bound does not log every connection that comes and goes.
    if (full_ && *open_ < bound - bound / 4) {
        logline("web: taking connections again");
        full_ = false;
    }
    int& count = (*peraddress_)[address];
    ++count;
    ++*open_;
    std::weak_ptr<std::map<std::string, int>> counts = peraddress_;
    std::weak_ptr<std::size_t> open = open_;
    std::shared_ptr<void> keep(nullptr, [counts, open, address](void*) {
        if (auto o = open.lock()) --*o;
        if (auto c = counts.lock()) {
            auto it = c->find(address);
            if (it != c->end() && --it->second <= 0) c->erase(it);
        }
    });
    servewebsession(*this, alive_, std::move(s), peer, std::move(keep), tls_ ? tls_->context() : nullptr);
}

}  // namespace bbs
