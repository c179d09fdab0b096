// The host's figures for a monitoring system (--metrics ADDR:PORT): GET
// /metrics answers in Prometheus' text format (version 0.0.4) what `render`
// returns at that moment; anything else is a 404 (or a 405). A scraper
// asks one request a connection at a time and a few at once: a connection
// is closed after its answer, one that sends no complete request within 10
// seconds is let go, and at most kMetricsConnections are open (more are
// closed at once), so the port cannot hold descriptors the callers need.
// Beast serves the HTTP here as for the page; this header brings none of it.
#pragma once
#include "bbs/asio.h"
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace bbs {

inline constexpr int kMetricsConnections = 8;

class MetricsServer {
public:
    MetricsServer(asio::io_context& io, std::function<std::string()> render);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds and starts accepting; returns the real endpoint. Throws
    // std::runtime_error with a one-line reason.
    asio::ip::tcp::endpoint listen(const std::string& address, unsigned short port);
    void close();

private:
    void accept();

    std::function<std::string()> render_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    std::shared_ptr<int> open_ = std::make_shared<int>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
