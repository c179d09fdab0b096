#include "bbs/web/web_server.h"

#include <stdexcept>
#include <variant>

#include "bbs/log/log.h"
#include "bbs/connection/connection_texts.h"
#include "bbs/connection/descriptors.h"
#include "bbs/web/web_origin.h"

namespace bbs {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Only the page, its files and our own WebSocket: no other site may load
// anything into it, nor frame it.
constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'";

std::string_view path(beast::string_view t)
{
    std::string_view target(t.data(), t.size());
    auto q = target.find_first_of("?#");
    return q == std::string_view::npos ? target : target.substr(0, q);
}

// One HTTP connection: requests one after another (keep-alive), each within
// the deadline, until an upgrade hands the connection to a call.
class WebSession : public std::enable_shared_from_this<WebSession> {
public:
    WebSession(WebServer& server, std::weak_ptr<bool> serveralive, asio::ip::tcp::socket socket, std::string peer,
               std::shared_ptr<void> keep)
        : server_(server),
          serveralive_(std::move(serveralive)),
          stream_(std::move(socket)),
          peer_(std::move(peer)),
          keep_(std::move(keep))
    {
    }

    void read()
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits().header));
        parser_->body_limit(0);
        stream_.expires_after(server_.limits().request);
        http::async_read(stream_, buf_, *parser_,
                         [self = shared_from_this()](const error_code& ec, std::size_t) { self->got(ec); });
    }

private:
    void got(const error_code& ec)
    {
        if (serveralive_.expired()) return;
        if (ec) {
            // A request that is malformed or too large gets its answer; a
            // silent or vanished client is simply let go.
            if (ec == http::error::header_limit)
                answer(error(http::status::request_header_fields_too_large, "request header too large\n"), false);
            else if (ec == http::error::body_limit || ec == http::error::unexpected_body)
                answer(error(http::status::payload_too_large, "no request here takes a body\n"), false);
            else if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                     ec != asio::error::operation_aborted && ec != asio::error::connection_reset &&
                     ec != asio::error::eof)
                answer(error(http::status::bad_request, "bad request\n"), false);
            return;
        }
        auto& req = parser_->get();
        if (websocket::is_upgrade(req)) {
            upgrade();
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            auto res = error(http::status::method_not_allowed, "only GET\n");
            res.set(http::field::allow, "GET, HEAD");
            answer(std::move(res), req.keep_alive());
            return;
        }
        const WebFile* file = server_.files().find(path(req.target()));
        if (!file) {
            answer(error(http::status::not_found, "not found\n"), req.keep_alive());
            return;
        }
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, file->type);
        res.set(http::field::cache_control, "no-cache");
        res.set("Content-Security-Policy", kPolicy);
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        if (req.method() == http::verb::get) res.body() = file->body;
        res.content_length(file->body.size());
        answer(std::move(res), req.keep_alive());
    }

    void upgrade()
    {
        auto& req = parser_->get();
        if (path(req.target()) != "/ws") {
            answer(error(http::status::not_found, "not found\n"), false);
            return;
        }
        std::string origin(req[http::field::origin]);
        std::string host(req[http::field::host]);
        if (!originallowed(origin, host, server_.origins())) {
            if (origin.empty())
                logline("web: upgrade from " + peer_ + " refused: no Origin (not a browser; --web-origin none lets such clients in)");
            else
                logline("web: upgrade from " + peer_ + " refused: origin '" + logsafe(origin.substr(0, 100)) +
                        "' is not this host's page");
            answer(error(http::status::forbidden, "this page may not call here\n"), false);
            return;
        }
        stream_.expires_never();
        // The connection goes on as a call: the bytes already read after
        // the request would belong to the WebSocket, and a browser sends
        // none before the answer, so none are expected here.
        server_.call(std::move(stream_), parser_->release(), peer_, std::move(keep_));
    }

    http::response<http::string_body> error(http::status status, std::string text)
    {
        http::response<http::string_body> res{status, parser_ ? parser_->get().version() : 11};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::move(text);
        res.prepare_payload();
        return res;
    }

    void answer(http::response<http::string_body> res, bool keepalive)
    {
        res.set(http::field::server, "orvane");
        res.keep_alive(keepalive);
        auto msg = std::make_shared<http::response<http::string_body>>(std::move(res));
        stream_.expires_after(server_.limits().request);
        http::async_write(stream_, *msg, [self = shared_from_this(), msg, keepalive](const error_code& ec, std::size_t) {
            if (self->serveralive_.expired()) return;
            if (ec || !keepalive) {
                error_code ignored;
                self->stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                self->stream_.close();
                return;
            }
            self->read();
        });
    }

    WebServer& server_;
    std::weak_ptr<bool> serveralive_;
    beast::tcp_stream stream_;
    std::string peer_;
    std::shared_ptr<void> keep_;
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace

WebServer::WebServer(asio::io_context& io, Reception& reception, std::shared_ptr<const WebFiles> files,
                     std::vector<std::string> origins, WebServerLimits limits)
    : io_(io),
      reception_(reception),
      files_(std::move(files)),
      origins_(std::move(origins)),
      limits_(limits),
      listener_(io, Listener::Setup{
                               .what = "web",
                               .option = "--web",
                               .nodes = reception.nodecount(),
                               .gate = nullptr,  // asked at a call's upgrade: a page load is no caller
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

std::size_t WebServer::most() const
{
    // Never more than half of what the descriptors leave for connections, so
    // that pages and calls cannot take the telnet and SSH callers' share.
    const std::size_t limit = descriptorlimit();
    const std::size_t free = limit - std::min(limit, descriptorreserve(reception_.nodecount(), limit));
    return std::max<std::size_t>(1, std::min<std::size_t>(limits_.total, free / 2));
}

void WebServer::take(asio::ip::tcp::socket s, const std::string& peer)
{
    error_code e;
    auto ep = s.remote_endpoint(e);
    if (e) return;
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    std::string address = a.to_string();
    int& count = (*peraddress_)[address];
    if (count >= limits_.peraddress) {
        if (count == limits_.peraddress) logline("web: " + address + " has too many connections; refused");
        webturnaway(s, kTooManyFromAddress);
        s.close(e);
        return;
    }
    const std::size_t bound = most();
    if (*open_ >= bound) {
        if (!full_) logline("web: " + std::to_string(*open_) + " connections open, the most the host takes; refusing more");
        full_ = true;
        if (count == 0) peraddress_->erase(address);
        webturnaway(s, kBoardFull);
        s.close(e);
        return;
    }
    // Said again only once a quarter of the bound is free, so that a flood
    // at the bound does not log every connection that comes and goes.
    if (full_ && *open_ < bound - bound / 4) {
        logline("web: taking connections again");
        full_ = false;
    }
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
    std::make_shared<WebSession>(*this, alive_, std::move(s), peer, std::move(keep))->read();
}

void WebServer::call(beast::tcp_stream stream, WebUpgrade upgrade, const std::string& peer, std::shared_ptr<void> keep)
{
    // The host's own bound on calls from one address, as for every kind of
    // connection (the server's bound above counts page loads too).
    logline("web: call from " + peer);
    error_code ec;
    auto address = beast::get_lowest_layer(stream).socket().remote_endpoint(ec).address();
    std::string refusal = kAllNodesBusy;
    if (!ec) {
        auto admitted = reception_.gate().admit(address);
        if (auto* why = std::get_if<std::string>(&admitted)) {
            logline("connect from " + peer + ": refused: " + *why);
            refusal = *why;
        } else {
            auto* s = &stream;
            auto* u = &upgrade;
            auto* k = &keep;
            auto& pass = std::get<AddressGate::Pass>(admitted);
            // Dropped by the pending pool for a newer caller: the page is told.
            auto made = std::make_shared<WebConnection*>(nullptr);
            pass.onevict([made, peer] {
                if (!*made) return;
                logline("web " + peer + ": " + kDroppedForNewerWhy);
                (*made)->write("\r\n" + std::string(kDroppedForNewer) + "\r\n");
                (*made)->close();
            });
            bool taken = reception_.take(peer, [this, s, u, k, &peer, made](Connection::Handlers h) {
                auto c = std::make_unique<WebConnection>(std::move(*s), std::move(*u), peer, std::move(h), limits_.call,
                                                         std::move(*k));
                *made = c.get();
                return c;
            }, std::move(pass));
            if (taken) return;
            *made = nullptr;
        }
    }
    turnaway(std::move(stream), std::move(upgrade), peer, std::move(keep), refusal);
}

void webturnaway(asio::ip::tcp::socket& s, const std::string& line)
{
    if (line.empty()) return;
    // Before any request: the answer a browser shows, in one short write
    // into an empty send buffer, so it does not block.
    http::response<http::string_body> res{http::status::service_unavailable, 11};
    res.set(http::field::server, "orvane");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::retry_after, "60");
    res.keep_alive(false);
    res.body() = line + "\n";
    res.prepare_payload();
    error_code ec;
    s.non_blocking(true, ec);
    http::write(s, res, ec);
}

void WebServer::turnaway(beast::tcp_stream stream, WebUpgrade upgrade, const std::string& peer,
                         std::shared_ptr<void> keep, const std::string& line)
{
    // The caller's page is told why in its terminal, and the call ends.
    auto key = std::make_shared<WebConnection*>(nullptr);
    std::weak_ptr<bool> alive = alive_;
    Connection::Handlers h;
    h.closed = [this, alive, key](const std::string&) {
        if (alive.expired()) return;
        auto it = turnedaway_.find(*key);
        if (it == turnedaway_.end()) return;
        // Destroyed later: this may run inside one of its own callbacks.
        auto gone = std::shared_ptr<WebConnection>(std::move(it->second));
        turnedaway_.erase(it);
        asio::post(io_, [gone] {});
    };
    auto conn = std::make_unique<WebConnection>(std::move(stream), std::move(upgrade), peer, std::move(h),
                                                limits_.call, std::move(keep));
    *key = conn.get();
    conn->start();
    conn->write(line + "\r\n");
    conn->close();
    turnedaway_[*key] = std::move(conn);
}

}  // namespace bbs
