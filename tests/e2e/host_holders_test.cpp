// What a caller from the network can hold, end to end on real sockets from
// loopback addresses of their own (127.0.0.2 and on, bound as the source):
// silent connections that fill the nodes, reopened as soon as the host drops
// them, and silent connections from 59 addresses, still let a telnet caller
// and an SSH caller in who pause between their answers as a person does; slow
// web requests at the bound of connections give way to a page load and a
// call; a Host that is not the board's is refused (DNS rebinding) while the
// page's own calls go on; a network registers at most so many users an hour;
// the SSH version line is the board's own.
#include "tests/e2e/e2e.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/ssh_caller.h"

namespace {

using testsupport::SshCaller;

constexpr const char* kGaveWay = "Too many callers are logging on at once; please try again.\r\n";

// Everything `fd` receives until the peer closes it (or `timeout` passes).
std::string readall(int fd, int timeout = 5000)
{
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeout) == 1) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Silent connections that never send a byte, one from each source given;
// each one the host drops is opened again from its source as soon as it is
// seen closed, as an attacker's loop does.
class Holders {
public:
    // `hello`: what each sends once connected (a call's upgrade), then nothing.
    Holders(std::uint16_t port, std::vector<std::string> sources, std::string hello = {})
        : port_(port), sources_(std::move(sources)), hello_(std::move(hello))
    {
        for (const auto& s : sources_) {
            fds_.push_back(connectfrom(s, port_, hello_));
            EXPECT_GE(fds_.back(), 0) << s;
        }
    }
    ~Holders()
    {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }

    // `n` times: waits for one of them to be dropped (what it was told is
    // kept in told) and opens it again, which makes the host drop another.
    // False when none was dropped in time: the newcomer was not one of them.
    bool churn(int n)
    {
        for (int i = 0; i < n; ++i) {
            std::vector<pollfd> p;
            for (int fd : fds_) p.push_back({fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), 10000) <= 0) return false;
            for (std::size_t k = 0; k < p.size(); ++k) {
                if (!(p[k].revents & (POLLIN | POLLHUP))) continue;
                char buf[512];
                ssize_t got = ::read(fds_[k], buf, sizeof buf);
                if (got > 0) {
                    told.append(buf, static_cast<std::size_t>(got));
                    --i;  // the goodbye came; the close follows
                    break;
                }
                ::close(fds_[k]);
                fds_[k] = connectfrom(sources_[k], port_, hello_);
                if (fds_[k] < 0) return false;
                ++reopened;
                break;
            }
        }
        return true;
    }

    std::string told;
    int reopened = 0;

private:
    std::uint16_t port_;
    std::vector<std::string> sources_;
    std::string hello_;
    std::vector<int> fds_;
};

std::vector<std::string> sources(int first, int last, const std::string& prefix = "127.0.0.")
{
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

void adduser(const HostProcess& host, const std::string& name)
{
    const std::string cmd = "printf '%s\\n' '" + std::string(kDefaultPassword) + "' | " + ORVANE_BIN_DIR +
                            "/orvane --data '" + host.datadir().string() + "' --password-cost min --add-user " + name +
                            " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// The board full of silent connections that are opened again as soon as they
// are dropped: a telnet caller and an SSH caller pause at each answer while
// the holders churn, and both log on; every holder dropped was told why.
struct Crowd {
    const char* name;
    int nodes;
    std::vector<std::string> holders;
    std::vector<std::string> extra;
    int churn;  // drops and reopens while a caller pauses
};

class SilentHolders : public ::testing::TestWithParam<Crowd> {};

TEST_P(SilentHolders, DoNotKeepAPausingTelnetOrSshCallerOut)
{
    const Crowd& c = GetParam();
    HostProcess host({.nodes = c.nodes, .extra = c.extra, .ssh = true});
    adduser(host, "Sam");
    Holders holders(host.port(), c.holders);
    ASSERT_TRUE(host.waitlog("connect from " + c.holders.back() + ":")) << host.log();

    TelnetCaller rita(host.port(), {.source = "127.0.0.250"});
    rita.expect("Name: ");
    ASSERT_TRUE(holders.churn(c.churn)) << host.log();
    rita.line("Rita");
    rita.expect("key) ");  // whether to register
    ASSERT_TRUE(holders.churn(c.churn)) << host.log();
    rita.line("y");
    rita.expect("Password: ");
    ASSERT_TRUE(holders.churn(c.churn)) << host.log();
    rita.line(kDefaultPassword);
    ASSERT_TRUE(rita.credentials());  // the password once more
    rita.expect("key) ");
    rita.line("y");
    rita.expect(kPrompt);

    SshCaller sam(host.sshport(), {.user = "Sam", .passwords = {kDefaultPassword}, .source = "127.0.0.251", .hold = true});
    ASSERT_TRUE(sam.status("held")) << sam.statuses();
    ASSERT_TRUE(holders.churn(c.churn)) << host.log();
    sam.go();
    ASSERT_TRUE(sam.status("shell")) << sam.statuses() << host.log();
    sam.expect("ANSI");
    sam.line("y");
    sam.expect("Hello Sam, you are on node");

    rita.expect("Sam has logged on");
    rita.expect(kPrompt);
    rita.line("who");
    std::string who = rita.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("Rita"));
    EXPECT_THAT(who, HasSubstr("Sam"));
    EXPECT_THAT(holders.told, HasSubstr(kGaveWay));
    EXPECT_THAT(host.log(), HasSubstr("dropped before its logon, to make room for a newer caller"));
    EXPECT_THAT(host.log(), Not(HasSubstr("all nodes are busy")));
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, SilentHolders,
    ::testing::Values(
        // One address holds every node of a small board, within its limit
        // (and its rate of new connections: 4, and one reopened at each of
        // the four pauses).
        Crowd{"OneAddressHoldsEveryNode", 4, {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2"},
              {"--max-per-address", "4"}, 1},
        // 59 addresses of one network hold one each: more than the 32 that
        // may log on at once, so each reopened one drops another; more drops
        // than that while each caller pauses.
        Crowd{"FiftyNineAddressesHoldOneEach", 64, sources(2, 60), {}, 40},
        // The same from 59 networks of their own.
        Crowd{"FiftyNineNetworksHoldOneEach", 64, sources(2, 60, "127.0.10."), {"--ipv4-network", "32"}, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// Browser calls that open and then say nothing (no resize, no key) are
// silent holders like any other: the transport knowing their character set
// shows no caller there. A telnet caller gets in while they hold every node.
TEST(SilentCalls, GiveWayToATelnetCaller)
{
    HostProcess host({.nodes = 4, .extra = {"--max-per-address", "4"}, .web = true});
    const std::string port = std::to_string(host.webport());
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nOrigin: http://127.0.0.1:" + port +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    Holders holders(host.webport(), {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2"}, upgrade);
    for (int node = 0; node < 4; ++node)
        ASSERT_TRUE(host.waitlog("node " + std::to_string(node) + ": connect from 127.0.0.2:")) << host.log();

    TelnetCaller rita(host.port(), {.source = "127.0.0.250"});
    rita.expect("Name: ");
    rita.line("Rita");
    rita.expect("key) ");
    EXPECT_THAT(host.log(), HasSubstr("dropped before its logon, to make room for a newer caller"));
    EXPECT_THAT(host.log(), Not(HasSubstr("all nodes are busy")));
}

// The web side at its bound of 256 connections, all slow requests whose
// headers never end (16 addresses, each at its own bound of 16): a page load
// and a call still get in, the oldest slow request giving way to each.
TEST(WebSlowRequests, AtTheBoundGiveWayToAPageAndACall)
{
    HostProcess host({.nodes = 2, .web = true});
    const std::string hostheader = "Host: 127.0.0.1:" + std::to_string(host.webport()) + "\r\n";
    std::vector<int> slow;
    for (int a = 1; a <= 16; ++a) {
        const std::string from = "127.0.20." + std::to_string(a);
        for (int i = 0; i < 16; ++i) slow.push_back(connectfrom(from, host.webport(), "GET / HTTP/1.1\r\n" + hostheader));
        // The address's next is turned away: its 16 are all open by now.
        int probe = connectfrom(from, host.webport());
        ASSERT_GE(probe, 0);
        ASSERT_THAT(readall(probe), HasSubstr("503")) << from;
        ::close(probe);
    }

    int page = connectfrom("127.0.21.1", host.webport(), "GET / HTTP/1.1\r\n" + hostheader + "Connection: close\r\n\r\n");
    ASSERT_GE(page, 0);
    EXPECT_THAT(readall(page), HasSubstr("HTTP/1.1 200 OK"));
    ::close(page);
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(host.webport()) + "\r\n";
    int call = connectfrom("127.0.21.2", host.webport(),
                           "GET /ws HTTP/1.1\r\n" + hostheader + origin +
                               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_GE(call, 0);
    std::string answer;
    char buf[1024];
    pollfd p{call, POLLIN, 0};
    while (answer.find("Name: ") == std::string::npos && ::poll(&p, 1, 5000) == 1) {
        ssize_t n = ::read(call, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_THAT(answer, HasSubstr("HTTP/1.1 101 Switching Protocols"));
    EXPECT_THAT(answer, HasSubstr("Name: "));  // the call is a caller on a node
    ::close(call);
    EXPECT_TRUE(host.waitlog("connections open, the most the host takes")) << host.log();
    for (int fd : slow) ::close(fd);
}

// Which names a request may give in its Host: the board's own address (or
// localhost on loopback), a name given with --web-origin; every other gets
// 403, for the page and for a call (a site whose name was made to resolve to
// 127.0.0.1 cannot reach the board through a local browser).
struct Named {
    const char* name;
    std::vector<std::string> extra;
    std::string host;    // "PORT" stands for the web port
    std::string origin;  // empty: a page load; else an upgrade with this Origin
    const char* status;
};

class WebHostNames : public ::testing::TestWithParam<Named> {};

std::string withport(std::string text, std::uint16_t port)
{
    if (auto at = text.find("PORT"); at != std::string::npos) text.replace(at, 4, std::to_string(port));
    return text;
}

TEST_P(WebHostNames, AreTheBoardsOwnOrRefused)
{
    const Named& c = GetParam();
    HostProcess host({.nodes = 2, .extra = c.extra, .web = true});
    std::string request = "GET " + std::string(c.origin.empty() ? "/" : "/ws") + " HTTP/1.1\r\nHost: " +
                          withport(c.host, host.webport()) + "\r\n";
    if (!c.origin.empty())
        request += "Origin: " + withport(c.origin, host.webport()) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    else
        request += "Connection: close\r\n";
    int fd = connectfrom("127.0.0.1", host.webport(), request + "\r\n");
    ASSERT_GE(fd, 0);
    std::string answer;
    char buf[1024];
    pollfd p{fd, POLLIN, 0};
    while (answer.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) == 1) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_THAT(answer, ::testing::StartsWith(std::string("HTTP/1.1 ") + c.status)) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Names, WebHostNames,
    ::testing::Values(
        Named{"RebindingPage", {}, "evil.example:PORT", "", "403"},
        Named{"RebindingCall", {}, "evil.example:PORT", "http://evil.example:PORT", "403"},
        Named{"OwnAddressPage", {}, "127.0.0.1:PORT", "", "200"},
        Named{"OwnAddressCall", {}, "127.0.0.1:PORT", "http://127.0.0.1:PORT", "101"},
        Named{"LocalhostOnLoopbackPage", {}, "localhost:PORT", "", "200"},
        Named{"LocalhostOnLoopbackCall", {}, "localhost:PORT", "http://localhost:PORT", "101"},
        Named{"AnotherAddressPage", {}, "127.0.0.2:PORT", "", "403"},
        Named{"ProxyNamePage", {"--web-origin", "https://bbs.example.org"}, "bbs.example.org", "", "200"},
        Named{"ProxyNameCall", {"--web-origin", "https://bbs.example.org"}, "bbs.example.org", "https://bbs.example.org",
              "101"},
        Named{"RebindingBesideAProxyName", {"--web-origin", "https://bbs.example.org"}, "evil.example", "", "403"}),
    [](const auto& info) { return std::string(info.param.name); });

// --registrations-per-hour 2: a network's third new user in the hour is told
// so in one line and asked for a name again (a registered one still logs
// on); another network registers as before. An hour after its first, the
// network registers again (the board's time is moved on).
TEST(HostRegistrations, ANetworkRegistersAtMostSoManyUsersAnHour)
{
    HostProcess host({.nodes = 4, .extra = {"--registrations-per-hour", "2"}, .movabletime = true});
    for (const char* name : {"Ann", "Ben"}) {
        TelnetCaller c(host.port(), {.source = "127.0.0.2"});
        c.logon(name);
    }
    ASSERT_TRUE(host.waitlog("logoff Ann")) << host.log();
    TelnetCaller third(host.port(), {.source = "127.0.0.3"});  // the same network (/24)
    third.expect("Name: ");
    third.line("Cyd");
    EXPECT_THAT(third.expect("Name: "), HasSubstr("\r\nToo many new users from your network this hour; please try again "
                                                  "later.\r\n"));
    third.line("Ann");
    EXPECT_FALSE(third.credentials());  // the password; the colour answer is remembered
    third.expect(kPrompt);
    TelnetCaller elsewhere(host.port(), {.source = "127.0.1.2"});
    elsewhere.logon("Dee");
    EXPECT_TRUE(host.waitlog("registration from 127.0.0.3 refused")) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("new user 4")));
    EXPECT_THAT(host.log(), HasSubstr("new user 3 Dee"));
    third.line("quit");
    EXPECT_TRUE(third.closed());
    elsewhere.line("quit");
    EXPECT_TRUE(elsewhere.closed());

    // Just short of the hour the bound still holds; at it, the network's
    // first registration no longer counts.
    ASSERT_TRUE(host.advance(59min));
    {
        TelnetCaller early(host.port(), {.source = "127.0.0.3"});
        early.expect("Name: ");
        early.line("Cyd");
        EXPECT_THAT(early.expect("Name: "), HasSubstr("Too many new users from your network this hour"));
    }
    ASSERT_TRUE(host.advance(1min));
    TelnetCaller later(host.port(), {.source = "127.0.0.3"});
    later.logon("Cyd");
    EXPECT_TRUE(host.waitlog("new user 4 Cyd")) << host.log();
}

// The version line names the board, not the SSH library's release.
TEST(SshBanner, IsTheBoardsOwn)
{
    HostProcess host({.nodes = 1, .ssh = true});
    int fd = connectfrom("127.0.0.1", host.sshport());
    ASSERT_GE(fd, 0);
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) == 1 && ::read(fd, &c, 1) == 1) line += c;
    ::close(fd);
    EXPECT_EQ(line, "SSH-2.0-orvane\r\n");
}

}  // namespace
