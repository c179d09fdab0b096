// The host's web server in-process: the page's files and nothing else, the
// upgrade and its origin check, a caller on a node or "all nodes are busy",
// and the bounds on connections per address and on idle connections. The
// server is seen through its header, as the host sees it; the browser is
// played with Beast, the page's WebSocket with web_page.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bbs/asio.h"
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "bbs/host.h"
#include "bbs/sessions/node.h"
#include "bbs/web/web_server.h"
#include "tests/bbs/host_fixture.h"
#include "tests/bbs/web_page.h"

using ::testing::HasSubstr;

namespace bbs::unit {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

class WebServerTest : public ::testing::Test {
protected:
    // One node, so a single call fills the host.
    void SetUp() override { start(hostoptions(dir, 1)); }

    void start(const Options& options, std::vector<std::string> origins = {}, std::size_t total = 256,
               std::chrono::milliseconds headers = 300ms)
    {
        host.emplace(io, options);
        for (const char* f : {"index.html", "orvane.mjs", "orvane.css", "xterm.mjs", "xterm.css", "addon-fit.mjs"})
            std::ofstream(page.path() / f) << "file " << f << "\n";
        WebServerLimits limits;
        limits.peraddress = 3;
        limits.headers = headers;
        limits.total = total;
        server.emplace(io, host->callers(), WebFiles::load(page.path()), std::move(origins), limits);
        port = server->listen("127.0.0.1", 0).port();
    }

    bool until(const std::function<bool()>& done, std::chrono::seconds limit = 5s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
        return done();
    }

    // The port belongs in it: the origin check compares it with the page's origin, and the tests
    // build that origin from this same string.
    std::string hostheader() const { return "127.0.0.1:" + std::to_string(port); }

    // One request on a new connection; the answer, or nullopt when the
    // connection closed without one.
    std::optional<http::response<http::string_body>> fetch(http::verb verb, const std::string& target)
    {
        beast::tcp_stream s(io);
        s.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        http::request<http::empty_body> req{verb, target, 11};
        req.set(http::field::host, hostheader());
        http::write(s, req);
        beast::flat_buffer buf;
        http::response_parser<http::string_body> res;
        res.skip(verb == http::verb::head);  // an answer to HEAD has a length but no body
        bool done = false;
        error_code got;
        // Connecting and writing may block, since the system takes them in. The answer comes from
        // the server on this loop, so a blocking read here would wait forever.
        http::async_read(s, buf, res, [&](const error_code& ec, std::size_t) {
            got = ec;
            done = true;
        });
        EXPECT_TRUE(until([&] { return done; }));
        // A read that fails part way through an answer counts as no answer too.
        if (got) return std::nullopt;
        return res.release();
    }

    // A page's WebSocket: handshake with `origin`, answered.
    std::unique_ptr<WebPage> call(const std::string& origin)
    {
        auto p = std::make_unique<WebPage>(io);
        p->call(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), hostheader(), origin);
        EXPECT_TRUE(until([&] { return p->handshake.has_value(); }));
        return p;
    }

    // The order matters at the end of a test: members go in reverse, so the server goes before the
    // host whose callers it uses, and both before the loop.
    asio::io_context io;
    TempDir dir;
    TempDir page;
    std::optional<Host> host;
    std::optional<WebServer> server;
    unsigned short port = 0;
};

// The query is left out when the file is looked up, so `/xterm.mjs?v=1` gives xterm.mjs. A target
// without its leading slash is not found, and neither is one that climbs with dots, plain or
// percent-encoded.
TEST_F(WebServerTest, ServesThePageFilesAndNothingElse)
{
    struct Case {
        http::verb verb;
        const char* target;
        http::status status;
        // nullptr leaves the body unchecked; an empty string demands an empty one, as for HEAD.
        const char* body;
    };
    const Case cases[] = {
        {http::verb::get, "/", http::status::ok, "file index.html\n"},
        {http::verb::get, "/xterm.mjs?v=1", http::status::ok, "file xterm.mjs\n"},
        {http::verb::head, "/orvane.css", http::status::ok, ""},
        {http::verb::get, "/../index.html", http::status::not_found, nullptr},
        {http::verb::get, "/%2e%2e/etc/passwd", http::status::not_found, nullptr},
        {http::verb::get, "index.html", http::status::not_found, nullptr},
        {http::verb::get, "/ws", http::status::not_found, nullptr},  // only as an upgrade
        {http::verb::post, "/", http::status::method_not_allowed, nullptr},
    };
    for (const auto& c : cases) {
        auto res = fetch(c.verb, c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->result(), c.status) << c.target;
        if (c.body) {
            EXPECT_EQ(res->body(), c.body) << c.target;
        }
    }
    // Hides the fixture's `page` folder for the rest of this test.
    auto page = fetch(http::verb::get, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_THAT(std::string((*page)["Content-Security-Policy"]), HasSubstr("default-src 'self'"));
}

TEST_F(WebServerTest, OversizedRequestsAreAnsweredAndClosed)
{
    struct Case {
        std::string request;
        http::status status;
    };
    // Three ways to be refused before any file is looked up: 9000 bytes in one header field, a
    // body of just 5 bytes, and a line that is no HTTP request.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n",
         http::status::request_header_fields_too_large},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", http::status::payload_too_large},
        {"GARBAGE\r\n\r\n", http::status::bad_request},
    };
    for (const auto& c : cases) {
        beast::tcp_stream s(io);
        s.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // Written as raw bytes, since the last case could not be put together as a Beast request.
        asio::write(s.socket(), asio::buffer(c.request));
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        std::optional<error_code> got;
        http::async_read(s, buf, res, [&](const error_code& ec, std::size_t) { got = ec; });
        ASSERT_TRUE(until([&] { return got.has_value(); }));
        // The refusal must arrive as a whole answer; a connection merely cut would give an error
        // here.
        ASSERT_FALSE(*got) << got->message();
        EXPECT_EQ(res.result(), c.status) << c.request.substr(0, 20);
        // The answer itself must say that the connection ends with it.
        EXPECT_FALSE(res.keep_alive());
    }
}

TEST_F(WebServerTest, ACallFromTheOwnPageTakesANode)
{
    auto p = call("http://" + hostheader());
    ASSERT_FALSE(*p->handshake) << p->handshake->message();
    ASSERT_TRUE(until([&] { return p->shown.find("Name: ") != std::string::npos; }));
    // The prompt has been shown but no name given, so the node is taken and still at the logon.
    EXPECT_EQ(host->arena().status(0), kNodeLogon);
    ASSERT_TRUE(host->callers().node(0).conn);
    EXPECT_TRUE(host->callers().node(0).conn->knownutf8());

    // The tab closes: the node is free again.
    p->close(websocket::close_code::going_away);
    // The node's status and its connection are cleared separately, so both are waited for.
    ASSERT_TRUE(until([&] { return host->arena().status(0) == kNodeFree && !host->callers().node(0).conn; }));
}

// A refused upgrade is still an HTTP answer: the handshake reports an error while `answer` holds
// its status, 403 here. No node may be taken on the way.
TEST_F(WebServerTest, ACallFromAnotherSiteIsRefused)
{
    auto p = call("http://elsewhere.example");
    ASSERT_TRUE(*p->handshake);
    EXPECT_EQ(p->answer, http::status::forbidden);
    EXPECT_FALSE(host->callers().node(0).conn);
}

TEST_F(WebServerTest, ACallWithoutAnOriginIsRefusedUnlessTheSysopLetsSuchClientsIn)
{
    // Capturing starts before the call, because the refusal is logged while call() runs the loop.
    testing::internal::CaptureStderr();
    auto p = call("");
    ASSERT_TRUE(*p->handshake);
    EXPECT_EQ(p->answer, http::status::forbidden);
    EXPECT_FALSE(host->callers().node(0).conn);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("refused: no Origin"));

    // --web-origin none: clients that are no browser page are let in, and
    // the host's own page still is.
    server.reset();
    // After the server, which holds on to this host's callers.
    host.reset();
    // Two nodes, because the script's call and the page's call stay open together.
    start(hostoptions(dir, 2), {"none"});
    auto script = call("");
    // call() has waited already, but its EXPECT does not stop the test; this ASSERT does, before
    // the optional is dereferenced.
    ASSERT_TRUE(until([&] { return script->handshake.has_value(); }));
    EXPECT_FALSE(*script->handshake) << script->handshake->message();
    auto own = call("http://" + hostheader());
    ASSERT_TRUE(until([&] { return own->handshake.has_value(); }));
    EXPECT_FALSE(*own->handshake);
    // The handshake can be answered before the call has its node, hence one more wait.
    EXPECT_TRUE(until([&] { return host->callers().node(0).conn && host->callers().node(1).conn; }));
}

TEST_F(WebServerTest, WhenAllNodesAreBusyThePageIsTold)
{
    auto first = call("http://" + hostheader());
    ASSERT_FALSE(*first->handshake);
    // The page tells its size at once, as the board's page does: a caller
    // there, who does not give way to a newer call as a silent one would.
    first->send("resize 80 24", false);
    ASSERT_TRUE(until([&] { return host->arena().screenheight(0) == 24; }));
    auto second = call("http://" + hostheader());
    ASSERT_FALSE(*second->handshake);
    ASSERT_TRUE(until([&] { return second->ended.has_value(); }));
    EXPECT_EQ(second->shown, "All nodes are busy.\r\n");
    EXPECT_EQ(*second->ended, websocket::error::closed);
    EXPECT_EQ(second->closecode(), websocket::close_code::normal);
    EXPECT_FALSE(first->ended);
}

TEST_F(WebServerTest, IdleAndSurplusConnectionsAreClosed)
{
    // Connections that send nothing; the bound from one address is 3.
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> quiet;
    // Sized before the reads are posted, so the callbacks can write to their own place by index
    // without the vector moving.
    std::vector<std::optional<error_code>> ended(4);
    // One buffer serves all four reads, as no data is expected on any of them.
    std::array<char, 16> buf{};
    for (int i = 0; i < 4; ++i) {
        quiet.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        quiet.back()->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        quiet.back()->async_read_some(asio::buffer(buf), [&ended, i](const error_code& ec, std::size_t) { ended[i] = ec; });
    }
    // The fourth is closed at once, the first three at the request deadline.
    ASSERT_TRUE(until([&] { return ended[3].has_value(); }));
    // Looked at as soon as the fourth has ended, which must come before the 300 ms of the others
    // are over.
    EXPECT_FALSE(ended[0] || ended[1] || ended[2]);
    ASSERT_TRUE(until([&] { return ended[0] && ended[1] && ended[2]; }));
    // End of file means the server closed in good order instead of resetting the connection.
    EXPECT_EQ(*ended[0], asio::error::eof);
    // Their places are free again.
    auto res = fetch(http::verb::get, "/");
    // Had the closed connections kept their places, this one would be over the bound of 3 and get
    // no answer.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), http::status::ok);
}

TEST_F(WebServerTest, AtTheBoundTheOldestUnfinishedRequestGivesWay)
{
    server.reset();
    host.reset();
    start(hostoptions(dir, 1), {}, 2, 60s);  // no deadline ends them meanwhile
    // Two slow requests hold the bound of two; the page load still gets in,
    // and the older of them goes for it.
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> slow;
    std::vector<std::optional<error_code>> ended(2);
    std::array<char, 16> buf{};
    for (int i = 0; i < 2; ++i) {
        slow.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        slow.back()->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        asio::write(*slow.back(), asio::buffer(std::string("GET / HTTP/1.1\r\n")));
        slow.back()->async_read_some(asio::buffer(buf), [&ended, i](const error_code& ec, std::size_t) { ended[i] = ec; });
    }
    // Accepted in the order they came: both before the page load.
    auto res = fetch(http::verb::get, "/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), http::status::ok);
    ASSERT_TRUE(until([&] { return ended[0].has_value(); }));
    EXPECT_FALSE(ended[1]);
}

// Does not call the base SetUp: start() runs once, with these options in place of the one-node
// host.
class WebServerGated : public WebServerTest {
protected:
    void SetUp() override
    {
        // Two nodes, so that a second call is refused for its address and not for want of a node.
        Options o = hostoptions(dir, 2);
        o.maxperaddress = 1;
        // Set along with the limit because the test's calls all come from 127.0.0.1.
        o.limitloopback = true;
        start(o);
    }
};

// The web server's own bound is 3 connections, so both calls pass it and it is the host's limit of
// 1 that answers. Like the busy message, the refusal is sent over an open WebSocket, and the
// second node stays empty.
TEST_F(WebServerGated, CallsFromOneAddressAreHeldToTheHostsLimit)
{
    auto first = call("http://" + hostheader());
    auto second = call("http://" + hostheader());
    ASSERT_TRUE(until([&] { return second->ended.has_value(); }));
    EXPECT_EQ(second->shown, "Too many connections from your address; please close one first.\r\n");
    EXPECT_FALSE(first->ended);
    EXPECT_TRUE(host->callers().node(0).conn);
    EXPECT_FALSE(host->callers().node(1).conn);
}

// Two servers share one host and differ just in who listens first. The error must name the
// address, the port, the option and the system's reason, since it is compared word for word.
TEST(WebServerListen, ClearErrorWhenThePortIsTaken)
{
    asio::io_context io;
    TempDir dir;
    Host host{io, hostoptions(dir, 1)};
    std::filesystem::create_directories(dir.path() / "web");
    for (const char* f : {"index.html", "orvane.mjs", "orvane.css", "xterm.mjs", "xterm.css", "addon-fit.mjs"})
        std::ofstream(dir.path() / "web" / f) << f;
    WebServer a(io, host.callers(), WebFiles::load(dir.path() / "web"), {});
    WebServer b(io, host.callers(), WebFiles::load(dir.path() / "web"), {});
    auto port = a.listen("127.0.0.1", 0).port();
    try {
        b.listen("127.0.0.1", port);
        // Reached when listen() did not throw. FAIL records the failure and returns, so the catch
        // below does not take it for the expected error.
        FAIL() << "a second server bound the same port";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot listen on 127.0.0.1:" + std::to_string(port) + " (--web): Address already in use");
    }
}

// index.html is there and the other files are not, so the error has to get past the file that
// exists and name orvane.mjs.
TEST(WebFilesLoad, AMissingFileIsNamed)
{
    TempDir dir;
    std::ofstream(dir.path() / "index.html") << "page";
    try {
        WebFiles::load(dir.path());
        FAIL() << "an incomplete page was loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(std::string(e.what()), HasSubstr("has no orvane.mjs")) << e.what();
    }
}

}  // namespace
}  // namespace bbs::unit
