#include "bbs/web/web_session.h"

#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>  // is_upgrade
#include <optional>

#include "bbs/log/log.h"
#include "bbs/web/web_calls.h"
#include "bbs/web/web_origin.h"
#include "bbs/web/web_server.h"
#include "bbs/web/web_stream.h"

namespace bbs {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Only the page, its files and our own WebSocket: no other site may load
// anything into it, nor frame it.
constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'";

// Cuts the query, so "/ws?x=1" gives "/ws". The view points into the request's own text and is
// good only while that request lives.
std::string_view path(beast::string_view t)
{
    std::string_view target(t.data(), t.size());
    auto q = target.find_first_of("?#");
    return q == std::string_view::npos ? target : target.substr(0, q);
}

// One HTTP connection: requests one after another (keep-alive), each within
// the deadline, until an upgrade hands the connection to a call. `Stream` is
// Beast's TCP stream, or TLS over it (web_stream.h). On a TLS port a client
// that speaks plain HTTP gets one answer that says so (`httpsonly`).
template <class Stream>
class WebSession : public std::enable_shared_from_this<WebSession<Stream>> {
public:
    WebSession(WebServer& server, std::weak_ptr<bool> serveralive, Stream stream, std::string peer,
               std::shared_ptr<void> keep, beast::flat_buffer buf = {}, bool httpsonly = false)
        : server_(server),
          serveralive_(std::move(serveralive)),
          stream_(std::move(stream)),
          peer_(std::move(peer)),
          keep_(std::move(keep)),
          buf_(std::move(buf)),
          httpsonly_(httpsonly)
    {
        error_code ec;
        local_ = socketof(stream_).local_endpoint(ec);
    }

    ~WebSession()
    {
        if (!serveralive_.expired()) server_.requestread(reading_);
    }

    // TLS: the handshake first, from the bytes already read (the hello),
    // within the headers' deadline and giving way as a request does.
    void handshake()
    {
        beast::get_lowest_layer(stream_).expires_after(server_.limits().headers);
        waiting();
        stream_.async_handshake(asio::ssl::stream_base::server, buf_.data(),
                                [self = this->shared_from_this()](const error_code& ec, std::size_t used) {
            if (self->serveralive_.expired()) return;
            self->server_.requestread(std::exchange(self->reading_, 0));
            // A client that does not trust the certificate, or offers
            // nothing this host takes, ends here: no answer is possible.
            if (ec) return;
            self->buf_.consume(used);
            self->read();
        });
    }

    void read()
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits().header));
        parser_->body_limit(0);
        // The request line and headers within their short deadline; until
        // they are in, this request is one that gives way when the server
        // is full.
        beast::get_lowest_layer(stream_).expires_after(server_.limits().headers);
        waiting();
        http::async_read(stream_, buf_, *parser_,
                         [self = this->shared_from_this()](const error_code& ec, std::size_t) { self->got(ec); });
    }

private:
    // Among those that give way when the server is full, until requestread.
    void waiting()
    {
        if (reading_ != 0) return;
        reading_ = server_.readingrequest([weak = this->weak_from_this()] {
            if (auto self = weak.lock()) self->giveway();
        });
    }

    // Dropped for a newer connection: its place goes at once, and the read
    // ends (aborted) without an answer.
    void giveway()
    {
        reading_ = 0;
        keep_.reset();
        beast::get_lowest_layer(stream_).close();
    }

    void got(const error_code& ec)
    {
        if (serveralive_.expired()) return;
        server_.requestread(std::exchange(reading_, 0));
        if (httpsonly_) {
            // Whatever came, as long as it was HTTP: the one answer.
            if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
                ec == asio::error::connection_reset || ec == asio::error::eof)
                return;
            answer(error(http::status::bad_request, "This port takes HTTPS only: open it with https://\n"), false);
            return;
        }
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
        // A name that is not this board's (DNS rebinding): no page, no call.
        if (!hostallowed(std::string_view(req[http::field::host].data(), req[http::field::host].size()), local_,
                         server_.origins())) {
            if (websocket::is_upgrade(req))
                logline("web: upgrade from " + peer_ + " refused: host '" +
                        logsafe(std::string(req[http::field::host].substr(0, 100))) + "' is not this board's");
            answer(error(http::status::forbidden, "this board is not served under that name\n"), false);
            return;
        }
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
        // The connection goes on as a call: the bytes already read after
        // the request would belong to the WebSocket, and a browser sends
        // none before the answer, so none are expected here.
        if constexpr (std::is_same_v<Stream, WebTlsStream>)
            server_.calls().call(std::move(stream_), parser_->release(), peer_, std::move(keep_));
        else
            server_.calls().call(stream_.release_socket(), parser_->release(), peer_, std::move(keep_));
    }

    http::response<http::string_body> error(http::status status, std::string text)
    {
        http::response<http::string_body> res{status, parser_ ? parser_->get().version() : 11};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::move(text);
        // Sets Content-Length from the body, so it must follow the line that fills it; a client on
        // a kept connection needs the length to find the answer's end.
        res.prepare_payload();
        return res;
    }

    void answer(http::response<http::string_body> res, bool keepalive)
    {
        res.set(http::field::server, "orvane");
        res.keep_alive(keepalive);
        auto msg = std::make_shared<http::response<http::string_body>>(std::move(res));
        beast::get_lowest_layer(stream_).expires_after(server_.limits().answer);
        http::async_write(stream_, *msg, [self = this->shared_from_this(), msg, keepalive](const error_code& ec, std::size_t) {
            if (self->serveralive_.expired()) return;
            if (ec || !keepalive) {
                // Over TLS too the TCP connection is just closed: the answer
                // has its length, so no close_notify is waited for.
                error_code ignored;
                socketof(self->stream_).shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                beast::get_lowest_layer(self->stream_).close();
                return;
            }
            self->read();
        });
    }

    WebServer& server_;
    std::weak_ptr<bool> serveralive_;
    Stream stream_;
    std::string peer_;
    asio::ip::tcp::endpoint local_;  // where the connection came in: the Host must name it
    std::shared_ptr<void> keep_;
    std::uint64_t reading_ = 0;      // while a request's headers are read: its place among those that give way
    beast::flat_buffer buf_;
    bool httpsonly_ = false;
    std::optional<http::request_parser<http::empty_body>> parser_;
};

// A TLS port's first bytes: a TLS hello goes on to the handshake, anything
// else is a plain HTTP client (or none) and gets the answer that says so.
void detect(WebServer& server, std::weak_ptr<bool> serveralive, asio::ip::tcp::socket socket, std::string peer,
            std::shared_ptr<void> keep, std::shared_ptr<asio::ssl::context> tls)
{
    struct First {
        beast::tcp_stream stream;
        beast::flat_buffer buf;
        std::shared_ptr<void> keep;
        std::uint64_t reading = 0;
        bool gaveway = false;
    };
    auto first = std::make_shared<First>(First{beast::tcp_stream(std::move(socket)), {}, std::move(keep)});
    // Silent to its first bytes: it gives way as a slow request does.
    first->stream.expires_after(server.limits().headers);
    first->reading = server.readingrequest([weak = std::weak_ptr<First>(first)] {
        if (auto f = weak.lock()) {
            f->reading = 0;
            f->gaveway = true;
            f->keep.reset();
            f->stream.close();
        }
    });
    beast::async_detect_ssl(first->stream, first->buf,
                            [&server, serveralive, first, peer = std::move(peer),
                             tls = std::move(tls)](const error_code& ec, bool hello) mutable {
        if (serveralive.expired()) return;
        server.requestread(std::exchange(first->reading, 0));
        if (ec || first->gaveway) return;  // gone, silent to the deadline, or given way: let go
        auto keep = std::move(first->keep);
        if (!hello) {
            std::make_shared<WebSession<beast::tcp_stream>>(server, std::move(serveralive), std::move(first->stream),
                                                            std::move(peer), std::move(keep), std::move(first->buf),
                                                            true)
                ->read();
            return;
        }
        // The connection holds the context it began with, a call too, while
        // a renewal puts a new one in the server's hands.
        auto& context = *tls;
        std::shared_ptr<void> holds(nullptr, [keep = std::move(keep), tls = std::move(tls)](void*) {});
        std::make_shared<WebSession<WebTlsStream>>(server, std::move(serveralive),
                                                   WebTlsStream(std::move(first->stream), context), std::move(peer),
                                                   std::move(holds), std::move(first->buf))
            ->handshake();
    });
}

}  // namespace

void servewebsession(WebServer& server, std::weak_ptr<bool> serveralive, asio::ip::tcp::socket socket,
                     std::string peer, std::shared_ptr<void> keep, std::shared_ptr<asio::ssl::context> tls)
{
    if (tls) {
        detect(server, std::move(serveralive), std::move(socket), std::move(peer), std::move(keep), std::move(tls));
        return;
    }
    std::make_shared<WebSession<beast::tcp_stream>>(server, std::move(serveralive), beast::tcp_stream(std::move(socket)),
                                                    std::move(peer), std::move(keep))
        ->read();
}

// Leaves the socket open for the code that called it to close. An empty line sends nothing, and a
// failed write is ignored, as the connection is being dropped either way.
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
    // With this set, a full send buffer ends the write with an error in ec instead of stalling the
    // loop that serves the other connections.
    s.non_blocking(true, ec);
    http::write(s, res, ec);
}

}  // namespace bbs
