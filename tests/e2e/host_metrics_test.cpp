// The host's figures (--metrics): /metrics read over HTTP from a real host in
// Prometheus' text format, with callers on and after they have left: callers
// by transport, nodes, doors, logons, failed sign-ins, keys, the connections
// turned away, the descriptors.
#include "tests/e2e/e2e.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <string>

#include "tests/e2e/test_cert.h"
#include "tests/support/ssh_caller.h"

namespace {

using Figures = std::map<std::string, long long>;

// One scrape: every sample line by its name and labels; each family's HELP
// and TYPE come before its samples, and every line is of the format.
Figures scrape(std::uint16_t port)
{
    const std::string out =
        tlstest::plainexchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    Figures f;
    auto body = out.find("\r\n\r\n");
    EXPECT_THAT(out, ::testing::StartsWith("HTTP/1.1 200 OK\r\n")) << out;
    EXPECT_THAT(out, HasSubstr("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n")) << out;
    if (body == std::string::npos) return f;
    const std::regex sample(R"(([a-z_]+)(\{[a-z_]+="[a-z_]+"\})? ([0-9]+))");
    const std::regex comment(R"(# (HELP|TYPE) ([a-z_]+) .+)");
    std::map<std::string, int> described;
    std::size_t at = body + 4;
    while (at < out.size()) {
        auto nl = out.find('\n', at);
        EXPECT_NE(nl, std::string::npos) << "the last line ends too";
        std::string line = out.substr(at, nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        std::smatch m;
        if (std::regex_match(line, m, comment)) {
            ++described[m[2]];
        } else if (std::regex_match(line, m, sample)) {
            EXPECT_EQ(described[m[1]], 2) << line << ": HELP and TYPE first";
            f[m[1].str() + m[2].str()] = std::stoll(m[3]);
        } else {
            ADD_FAILURE() << "not a line of the format: " << line;
        }
    }
    return f;
}

TEST(HostMetrics, CountCallersNodesDoorsLogonsFailuresKeysAndTurnedAwayWithCallersOnAndAfterTheyLeave)
{
    HostProcess host(HostOptions{.nodes = 2, .extra = {"--metrics", "127.0.0.1:0"}, .ssh = true});
    ASSERT_TRUE(host.waitlog("figures at http://127.0.0.1:")) << host.log();
    std::smatch m;
    const std::string log = host.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("figures at http://127\\.0\\.0\\.1:([0-9]+)/metrics")));
    const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));

    // Alice is a sysop, who may ban an address.
    for (const std::string& step : {std::string("printf '%s\\n' '") + kDefaultPassword + "' | ", std::string()}) {
        const std::string tool = std::string(ORVANE_BIN_DIR) + "/orvane --data '" + host.datadir().string() +
                                 "' --password-cost min " + (step.empty() ? "--grant-sysop Alice" : "--add-user Alice");
        ASSERT_EQ(std::system((step + tool + " >/dev/null 2>&1").c_str()), 0) << tool;
    }

    Figures before = scrape(port);
    EXPECT_EQ(before["orvane_nodes{state=\"free\"}"], 2);
    EXPECT_EQ(before["orvane_logons_total"], 0);
    EXPECT_GT(before["orvane_descriptors{kind=\"limit\"}"], before["orvane_descriptors{kind=\"reserve\"}"]);
    EXPECT_GT(before["orvane_descriptors{kind=\"reserve\"}"], 0);
    EXPECT_GT(before["orvane_descriptors{kind=\"open\"}"], 0);
    {
        TelnetCaller alice(host.port());
        alice.logon("Alice");
        TelnetCaller bob(host.port());
        bob.logon("Bob");
        bob.line("quit");
        ASSERT_TRUE(bob.closed());
        // Bob again, by SSH, a wrong password first.
        testsupport::SshCaller again(host.sshport(), {.user = "Bob", .passwords = {"Wrong-One", kDefaultPassword}});
        ASSERT_TRUE(again.status("auth failed\nauth ok\nshell")) << again.statuses();
        again.expect(kPrompt);
        // A third caller finds both nodes taken.
        TelnetCaller third(host.port());
        third.expect("All nodes are busy.");
        // Alice in the chat door.
        alice.line("chat");
        alice.expect("(y/N)");
        EXPECT_TRUE(host.waitlog("door start chat")) << host.log();

        Figures on = scrape(port);
        EXPECT_EQ(on["orvane_callers{transport=\"telnet\"}"], 1);
        EXPECT_EQ(on["orvane_callers{transport=\"ssh\"}"], 1);
        EXPECT_EQ(on["orvane_callers{transport=\"web\"}"], 0);
        EXPECT_EQ(on["orvane_nodes{state=\"in_use\"}"], 2);
        EXPECT_EQ(on["orvane_nodes{state=\"free\"}"], 0);
        EXPECT_EQ(on["orvane_doors_running"], 1);
        EXPECT_EQ(on["orvane_doors_started_total"], 1);
        EXPECT_EQ(on["orvane_logons_total"], 3);
        EXPECT_EQ(on["orvane_failed_signins_total"], 1);
        EXPECT_EQ(on["orvane_turned_away_total{reason=\"nodes_busy\"}"], 1);
        EXPECT_EQ(on["orvane_turned_away_total{reason=\"address_open\"}"], 0);
        // Every byte Alice typed at least: her name, her password, "chat".
        const std::string typed = "Alice\r\n" + std::string(kDefaultPassword) + "\r\nchat\r\n";
        EXPECT_GE(on["orvane_keys_relayed_total"], static_cast<long long>(typed.size()));

        alice.keys("n");
        alice.expect("Chatting");
        alice.line("quit");
        alice.expect(kPrompt);
        // A banned address is turned away, and counted so.
        alice.line("ban 127.0.0.1");
        alice.expect("Banned 127.0.0.1:");
        {
            TelnetCaller turned(host.port());
            EXPECT_TRUE(turned.closed());
        }
        alice.line("unban 127.0.0.1");
        alice.expect("The ban on 127.0.0.1 is lifted.");
        alice.expect(kPrompt);
        alice.line("quit");
        again.line("quit");
        EXPECT_TRUE(alice.closed());
        EXPECT_TRUE(again.closed());
        EXPECT_TRUE(host.waitlog("logoff Alice")) << host.log();
        EXPECT_TRUE(host.waitlog("logoff Bob", 5s, 2)) << host.log();
        EXPECT_TRUE(host.waitlog("door end")) << host.log();
        Figures after = scrape(port);
        EXPECT_EQ(after["orvane_callers{transport=\"telnet\"}"], 0);
        EXPECT_EQ(after["orvane_callers{transport=\"ssh\"}"], 0);
        EXPECT_EQ(after["orvane_nodes{state=\"in_use\"}"], 0);
        EXPECT_EQ(after["orvane_nodes{state=\"free\"}"], 2);
        EXPECT_EQ(after["orvane_doors_running"], 0);
        // The counters keep what they counted.
        EXPECT_EQ(after["orvane_doors_started_total"], 1);
        EXPECT_EQ(after["orvane_logons_total"], 3);
        EXPECT_EQ(after["orvane_failed_signins_total"], 1);
        EXPECT_EQ(after["orvane_turned_away_total{reason=\"nodes_busy\"}"], 1);
        EXPECT_EQ(after["orvane_turned_away_total{reason=\"banned\"}"], 1);
        EXPECT_GT(after["orvane_keys_relayed_total"], on["orvane_keys_relayed_total"]);
    }
    // Only /metrics, only GET.
    EXPECT_THAT(tlstest::plainexchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
                ::testing::StartsWith("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_THAT(tlstest::plainexchange(port, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"),
                ::testing::StartsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
}

}  // namespace
