#include "bbs/web/metrics_server.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <stdexcept>

#include "bbs/web/web_upgrade.h"

namespace bbs {

namespace http = beast::http;

namespace {

constexpr std::chrono::seconds kRequestTime{10};

class MetricsSession : public std::enable_shared_from_this<MetricsSession> {
public:
    MetricsSession(asio::ip::tcp::socket s, std::function<std::string()>& render, std::weak_ptr<bool> alive,
                   std::shared_ptr<int> open)
        : stream_(std::move(s)), render_(render), alive_(std::move(alive)), open_(std::move(open))
    {
        ++*open_;
    }
    ~MetricsSession() { --*open_; }

    void read()
    {
        parser_.header_limit(8192);
        parser_.body_limit(0);
        stream_.expires_after(kRequestTime);
        http::async_read(stream_, buf_, parser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
            if (!ec && !self->alive_.expired()) self->answer();
        });
    }

private:
    void answer()
    {
        const auto& req = parser_.get();
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
        std::string_view target(req.target().data(), req.target().size());
        target = target.substr(0, target.find('?'));
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            res->result(http::status::method_not_allowed);
            res->set(http::field::allow, "GET, HEAD");
            res->set(http::field::content_type, "text/plain; charset=utf-8");
            res->body() = "only GET\n";
        } else if (target != "/metrics") {
            res->result(http::status::not_found);
            res->set(http::field::content_type, "text/plain; charset=utf-8");
            res->body() = "the figures are at /metrics\n";
        } else {
            res->set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            res->set(http::field::cache_control, "no-store");
            if (req.method() == http::verb::get) res->body() = render_();
        }
        res->set(http::field::server, "orvane");
        res->keep_alive(false);
        res->prepare_payload();
        stream_.expires_after(kRequestTime);
        http::async_write(stream_, *res, [self = shared_from_this(), res](const error_code&, std::size_t) {
            error_code ignored;
            self->stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        });
    }

    beast::tcp_stream stream_;
    std::function<std::string()>& render_;
    std::weak_ptr<bool> alive_;
    std::shared_ptr<int> open_;
    beast::flat_buffer buf_;
    http::request_parser<http::empty_body> parser_;
};

}  // namespace

MetricsServer::MetricsServer(asio::io_context& io, std::function<std::string()> render)
    : render_(std::move(render)), acceptor_(io), pause_(io)
{
}

MetricsServer::~MetricsServer() { *alive_ = false; }

asio::ip::tcp::endpoint MetricsServer::listen(const std::string& address, unsigned short port)
{
    error_code ec;
    auto addr = asio::ip::make_address(address, ec);
    if (ec) throw std::runtime_error("'" + address + "' is not an IP address");
    asio::ip::tcp::endpoint ep(addr, port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error(ec.message());
    accept();
    return acceptor_.local_endpoint();
}

void MetricsServer::close()
{
    error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
}

void MetricsServer::accept()
{
    std::weak_ptr<bool> alive = alive_;
    acceptor_.async_accept([this, alive](const error_code& ec, asio::ip::tcp::socket s) {
        if (alive.expired() || !acceptor_.is_open()) return;
        if (ec) {
            // Out of descriptors, say: a pause, not a loop that spins.
            pause_.expires_after(std::chrono::seconds(1));
            pause_.async_wait([this, alive](const error_code& e) {
                if (!e && !alive.expired() && acceptor_.is_open()) accept();
            });
            return;
        }
        if (*open_ < kMetricsConnections)
            std::make_shared<MetricsSession>(std::move(s), render_, alive, open_)->read();
        accept();
    });
}

}  // namespace bbs
