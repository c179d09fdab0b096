// A browser caller's WebSocket as the host sees it: bytes both ways, the
// resize control, the bounds, and every way a call ends. The page is a real
// Beast WebSocket client over a loopback socket, on the same loop
// (web_page.h). Beast is the web folder's own; this test of its insides
// builds the connection itself (web_connection.h) from an upgrade it reads
// with Beast.
#include <gtest/gtest.h>

#include "bbs/asio.h"
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bbs/web/web_connection.h"
#include "bbs/web/web_control.h"
#include "bbs/web/web_origin.h"
#include "tests/bbs/web_page.h"

namespace bbs::unit {
namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// A control is exactly `resize`, one blank, a width, one blank and a height. A second blank, a
// third number, a sign, a letter after a digit or capitals make parsecontrol return nothing. A
// width of 99999 is refused too, but `resize 0 0` is accepted and gives 0. The height is not
// compared here; the WebCall tests look at it.
TEST(WebControl, ResizeMessages)
{
    struct Case {
        const char* text;
        // Empty when the text must be refused.
        std::optional<int> cols;
    };
    const Case cases[] = {
        {"resize 132 50", 132}, {"resize 0 0", 0},     {"resize 80", {}},        {"resize -1 24", {}},
        {"resize 80 24 1", {}}, {"resize 8x 24", {}},  {"size 80 24", {}},       {"resize 99999 24", {}},
        {"", {}},               {"resize  80 24", {}}, {"RESIZE 80 24", {}},
    };
    for (const auto& c : cases) {
        auto r = parsecontrol(c.text);
        EXPECT_EQ(r.has_value(), c.cols.has_value()) << c.text;
        // EXPECT_EQ lets the loop go on after a mismatch, so both optionals are checked before
        // either is dereferenced.
        if (r && c.cols) {
            EXPECT_EQ(r->cols, *c.cols) << c.text;
        }
    }
}

TEST(WebOrigin, OwnPageOrTheGivenList)
{
    struct Case {
        const char* origin;
        const char* host;
        std::vector<std::string> allowed;
        bool ok;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8023", "127.0.0.1:8023", {}, true},
        {"HTTP://LocalHost:8023", "localhost:8023", {}, true},
        {"http://127.0.0.1:8023", "127.0.0.1:8024", {}, false},      // another port: another site
        {"http://evil.example:8023", "127.0.0.1:8023", {}, false},
        {"https://bbs.example.org", "bbs.example.org", {}, true},     // behind a proxy, default ports
        {"https://bbs.example.org", "bbs.example.org:443", {}, true},
        {"http://bbs.example.org", "bbs.example.org:443", {}, false},
        {"null", "127.0.0.1:8023", {}, false},                        // a sandboxed or file page
        {"http://[::1]:8023", "[::1]:8023", {}, true},
        {"http://a.example@127.0.0.1:8023", "127.0.0.1:8023", {}, false},
        {"", "127.0.0.1:8023", {}, false},                            // no browser: only when let in
        {"", "127.0.0.1:8023", {"none"}, true},
        {"http://127.0.0.1:8023", "127.0.0.1:8023", {"none"}, true},  // "none" alone keeps the own page
        {"http://evil.example", "127.0.0.1:8023", {"none"}, false},
        {"", "127.0.0.1:8023", {"https://bbs.example.org"}, false},
        {"https://bbs.example.org", "127.0.0.1:8023", {"https://bbs.example.org/"}, true},
        {"https://other.example.org", "127.0.0.1:8023", {"https://bbs.example.org"}, false},
        {"http://127.0.0.1:8023", "127.0.0.1:8023", {"https://bbs.example.org"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(originallowed(c.origin, c.host, c.allowed), c.ok) << c.origin << " to " << c.host;
}

TEST(WebHost, TheBoardsOwnAddressLocalhostOnLoopbackOrAGivenOriginsName)
{
    struct Case {
        const char* host;
        const char* local;  // the address the connection came in at
        std::vector<std::string> allowed;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1:8023", "127.0.0.1", {}, true},
        {"127.0.0.1", "127.0.0.1", {}, true},                        // the port is not compared
        {"LOCALHOST:8023", "127.0.0.1", {}, true},
        {"localhost:8023", "192.0.2.7", {}, false},                   // localhost names loopback only
        {"[::1]:8023", "::1", {}, true},
        {"127.0.0.1:8023", "::ffff:127.0.0.1", {}, true},             // IPv4 in IPv6 is the IPv4 address
        {"192.0.2.7", "192.0.2.7", {}, true},
        {"192.0.2.8", "192.0.2.7", {}, false},                        // another address of some other machine
        {"evil.example:8023", "127.0.0.1", {}, false},                // DNS rebinding
        {"evil.example", "127.0.0.1", {"none"}, false},
        {"bbs.example.org", "127.0.0.1", {"https://bbs.example.org"}, true},
        {"BBS.example.org:8443", "127.0.0.1", {"https://bbs.example.org"}, true},
        {"evil.example", "127.0.0.1", {"https://bbs.example.org"}, false},
        {"", "127.0.0.1", {}, false},                                  // none given
        {"127.0.0.1:8023/x", "127.0.0.1", {}, false},
        {"127.0.0.1@evil.example", "127.0.0.1", {}, false},
        {"::1", "::1", {}, false},                                    // IPv6 only in brackets
    };
    for (const auto& c : cases) {
        const asio::ip::tcp::endpoint local(asio::ip::make_address(c.local), 8023);
        EXPECT_EQ(bbs::hostallowed(c.host, local, c.allowed), c.ok) << c.host << " at " << c.local;
    }
}

// The host's end of one call and the page's end of it.
class WebCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        acceptor.async_accept([this](const error_code& ec, asio::ip::tcp::socket s) {
            ASSERT_FALSE(ec) << ec.message();
            server.emplace(std::move(s));
            http::async_read(*server, serverbuf, upgrade, [this](const error_code& e, std::size_t) {
                ASSERT_FALSE(e) << e.message();
                Connection::Handlers h;
                h.bytes = [this](const std::uint8_t* p, std::size_t n) { typed.append(reinterpret_cast<const char*>(p), n); };
                h.size = [this](int w, int rows) {
                    widths.push_back(w);
                    heights.push_back(rows);
                };
                h.drained = [this] { ++drained; };
                h.closed = [this](const std::string& why) { closed = why; };
                conn = std::make_unique<WebConnection>(std::move(*server), std::move(upgrade), "page", std::move(h), limits);
                conn->start();
            });
        });
        page.call(acceptor.local_endpoint(), "127.0.0.1");
        ASSERT_TRUE(until([&] { return page.handshake && conn != nullptr; }));
        ASSERT_FALSE(*page.handshake) << page.handshake->message();
    }

    // Runs the loop one handler at a time until the condition holds or the limit has passed. The
    // 50 ms slices let the deadline be noticed when nothing happens.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit = 5s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
        // Asked once more, so that a condition met by the last handler before the deadline still
        // counts.
        return done();
    }

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    WebLimits limits{.message = 1024};
    std::optional<asio::ip::tcp::socket> server;
    beast::flat_buffer serverbuf;
    WebUpgrade upgrade;
    std::unique_ptr<WebConnection> conn;
    std::string typed;
    std::vector<int> widths;
    std::vector<int> heights;
    int drained = 0;
    std::optional<std::string> closed;

    WebPage page{io};
};

TEST_F(WebCall, BytesBothWaysAndResize)
{
    EXPECT_TRUE(conn->knownutf8());
    page.send("h\xc3\xa9\r", true);
    page.send("resize 100 40", false);
    ASSERT_TRUE(until([&] { return typed.size() == 4 && widths.size() == 1; }));
    EXPECT_EQ(typed, "h\xc3\xa9\r");
    EXPECT_EQ(widths, std::vector<int>{100});
    EXPECT_EQ(heights, std::vector<int>{40});
    page.send("resize 60 30", false);
    ASSERT_TRUE(until([&] { return widths.size() == 2; }));
    EXPECT_EQ(widths.back(), 60);
    EXPECT_EQ(heights.back(), 30);

    conn->write("Name: ");
    EXPECT_FALSE(conn->atlinestart());
    std::string big(40000, 'x');  // several messages on the wire, one stream of bytes on the page
    conn->write(big);
    conn->write("\r\n");
    EXPECT_TRUE(conn->atlinestart());
    ASSERT_TRUE(until([&] { return page.shown.size() == 6 + big.size() + 2; }));
    EXPECT_EQ(page.shown, "Name: " + big + "\r\n");
    ASSERT_TRUE(until([&] { return conn->queued() == 0; }));
    EXPECT_GE(drained, 1);
    EXPECT_FALSE(closed);
}

TEST_F(WebCall, HostCloseSendsWhatIsQueuedThenANormalClose)
{
    conn->write("Goodbye.\r\n");
    conn->close();
    conn->write("never sent");
    ASSERT_TRUE(until([&] { return page.ended && closed; }));
    EXPECT_EQ(page.shown, "Goodbye.\r\n");
    EXPECT_EQ(page.closecode(), websocket::close_code::normal);
    EXPECT_FALSE(conn->open());
}

TEST_F(WebCall, PageClosingIsAHangUp)
{
    page.close(websocket::close_code::going_away);
    ASSERT_TRUE(until([&] { return closed.has_value(); }));
    EXPECT_EQ(*closed, "hung up");
}

// A tab closed or a browser ended without a WebSocket close: the caller hung
// up, as the log says of a telnet caller's end of stream.
TEST_F(WebCall, TabGoneWithoutACloseIsAHangUp)
{
    page.drop();
    ASSERT_TRUE(until([&] { return closed.has_value(); }));
    EXPECT_EQ(*closed, "hung up");
}

// One message the host must not accept, with the close code the page should see and a piece of the
// reason the host should report.
struct Misbehaviour {
    const char* what;
    std::string message;
    bool binary;
    websocket::close_code code;
    const char* why;
};
// Gives GoogleTest a readable parameter in place of a dump of the struct's bytes. It is found
// through the argument's type, so it must stay in the same namespace as Misbehaviour.
void PrintTo(const Misbehaviour& m, std::ostream* os) { *os << m.what; }

// The fixture is built anew for each parameter, so a call cut off in one case cannot touch the
// next.
class WebCallCutOff : public WebCall, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(WebCallCutOff, WithItsCloseCodeAndNothingPassedOn)
{
    const auto& m = GetParam();
    page.send(m.message, m.binary);
    ASSERT_TRUE(until([&] { return closed && page.ended; }));
    EXPECT_EQ(page.closecode(), m.code);
    EXPECT_NE(closed->find(m.why), std::string::npos) << *closed;
    EXPECT_EQ(typed, "");
    EXPECT_TRUE(widths.empty());
}

// 1025 bytes is one past the bound. The long resize has 7 + 1100 + 3 = 1110 bytes and is no valid
// control either, yet it must end as too_big: the size is judged before the text.
INSTANTIATE_TEST_SUITE_P(
    Page, WebCallCutOff,
    ::testing::Values(
        Misbehaviour{"binary message over the bound", std::string(1025, 'a'), true, websocket::close_code::too_big,
                     "more than 1024 bytes"},
        Misbehaviour{"text message over the bound", "resize " + std::string(1100, '8') + " 24", false,
                     websocket::close_code::too_big, "more than 1024 bytes"},
        Misbehaviour{"text that is no control", "hello", false, websocket::close_code::policy_error,
                     "no control of the page"}));

TEST_F(WebCall, OutputPastTheBoundCutsTheCallerOff)
{
    // Written faster than any page reads (the loop does not run meanwhile).
    std::string chunk(8192, 'y');
    // `sent` is the total before each write, so the loop ends with more than kOutputBound written
    // unless the connection has closed earlier.
    for (std::size_t sent = 0; sent <= kOutputBound && conn->open(); sent += chunk.size()) conn->write(chunk);
    EXPECT_FALSE(conn->open());
    // Cutting off throws the queue away, so a page that does not read holds no more of the host's
    // memory.
    EXPECT_EQ(conn->queued(), 0u);
    ASSERT_TRUE(until([&] { return closed.has_value(); }));
    EXPECT_NE(closed->find("output not read"), std::string::npos) << *closed;
}

}  // namespace
}  // namespace bbs::unit
