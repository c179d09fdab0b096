// The sysop's board end to end, with real telnet and SSH callers: a sysop
// and a caller side by side (each sysop command works for the one and is an
// unknown command that does nothing for the other), locks and bans on every
// transport, registration closed across a restart, a password changed at the
// prompt, and the line about the last logon.
#include "tests/e2e/e2e.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/browser.h"
#include "tests/support/ssh_caller.h"
#include "tests/support/ssh_keys.h"

namespace {

using testsupport::SshCaller;

// A sysop's command in the shell on the host's user base.
std::pair<int, std::string> shell(const HostProcess& host, const std::string& args, const std::string& input = "")
{
    return run("printf '%s\\n' '" + input + "' | " + ORVANE_BIN_DIR + "/orvane --data '" + host.datadir().string() +
               "' --password-cost min " + args);
}

void adduser(const HostProcess& host, const std::string& name, bool sysop = false)
{
    auto [status, out] = shell(host, "--add-user '" + name + "'", kDefaultPassword);
    ASSERT_EQ(status, 0) << out;
    if (!sysop) return;
    auto [granted, said] = shell(host, "--grant-sysop '" + name + "'");
    ASSERT_EQ(granted, 0) << said;
}

// What a TCP connection from `source` (a loopback address of its own) to
// `port` is sent, after sending `bytes`, until the host closes it (all of
// it) or the first bytes come; nullopt when it cannot connect.
struct Heard {
    std::string bytes;
    bool closed = false;
};
std::optional<Heard> firstwords(const std::string& source, std::uint16_t port, const std::string& bytes = {})
{
    int fd = connectfrom(source, port, bytes);
    if (fd < 0) return std::nullopt;
    Heard heard;
    pollfd p{fd, POLLIN, 0};
    while (heard.bytes.empty() && ::poll(&p, 1, 10000) == 1) {
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            heard.closed = true;
            break;
        }
        heard.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return heard;
}

// Logs a registered user on by telnet, ANSI off.
void logon(TelnetCaller& c, const std::string& name, const std::string& password = kDefaultPassword)
{
    c.logon(name, false, password);
}

// The prompt's answer to a line: what came from its echo to the next prompt
// (a notice that came before the echo is not part of it).
std::string said(TelnetCaller& c, const std::string& line)
{
    c.line(line);
    c.expect(line + "\r\n");
    return c.expect("Main> ");
}

TEST(HostSysop, EachSysopCommandWorksForTheSysopAndIsUnknownToACaller)
{
    HostProcess host({.nodes = 4, .ssh = true});
    adduser(host, "Sam", true);
    adduser(host, "Carl");
    adduser(host, "Dora");
    TelnetCaller sam(host.port());
    logon(sam, "Sam");
    TelnetCaller carl(host.port());
    logon(carl, "Carl");
    SshCaller dora(host.sshport(), {.user = "Dora", .passwords = {kDefaultPassword}});
    ASSERT_TRUE(dora.status("shell")) << dora.statuses();
    dora.expect("key) ");
    dora.line("n");
    dora.expect("Main> ");
    sam.skip();

    // The caller: every one is an unknown command, help lists none of them.
    const std::vector<std::string> commands = {"nodes",      "hangup 0",          "broadcast hello", "lock Dora",
                                               "unlock Dora", "ban 127.0.0.1",     "unban 127.0.0.1", "bans",
                                               "registration closed"};
    for (const auto& c : commands) {
        SCOPED_TRACE(c);
        const std::string word = c.substr(0, c.find(' '));
        EXPECT_THAT(said(carl, c), HasSubstr("Unknown command '" + word + "'. Type help for the commands."));
    }
    const std::string carlshelp = said(carl, "help");
    EXPECT_THAT(carlshelp, HasSubstr("password             change your password"));
    for (const char* word : {"nodes", "hangup", "broadcast", "lock", "ban", "registration"})
        EXPECT_THAT(carlshelp, Not(HasSubstr(std::string("\r\n  ") + word + " "))) << word;
    // ... and nothing happened: nobody was hung up or told anything, Dora
    // logs on again, nothing is banned, new names still register.
    EXPECT_THAT(sam.beforemarker(), Not(HasSubstr("Notice")));
    EXPECT_THAT(dora.beforemarker(), Not(HasSubstr("Notice")));
    EXPECT_TRUE(sam.connected());
    EXPECT_THAT(host.log(), Not(HasSubstr("sysop Carl")));
    {
        TelnetCaller nina(host.port());
        nina.expect("Name: ");
        nina.line("Nina");
        nina.expect("Nina is not known here. Register as a new user?");
    }

    // The sysop: help lists them; nodes shows each caller with its transport.
    EXPECT_THAT(said(sam, "help"), HasSubstr("hangup N             end the call on node N (sysop)"));
    const std::string nodes = said(sam, "nodes");
    EXPECT_THAT(nodes, HasSubstr("Node  Name  Address    Via     Since             Doing\r\n"));
    EXPECT_THAT(nodes, ::testing::ContainsRegex("   0  Sam   127\\.0\\.0\\.1  telnet  20[0-9-]+ [0-9:]+  Main menu\r\n"));
    EXPECT_THAT(nodes, ::testing::ContainsRegex("   1  Carl  127\\.0\\.0\\.1  telnet  20[0-9-]+ [0-9:]+  Main menu\r\n"));
    EXPECT_THAT(nodes, ::testing::ContainsRegex("   2  Dora  127\\.0\\.0\\.1  SSH     20[0-9-]+ [0-9:]+  Main menu\r\n"));
    EXPECT_THAT(nodes, HasSubstr("   3  (free)\r\n"));

    EXPECT_THAT(said(sam, "broadcast The board goes down at six."), HasSubstr("Sent to 2 callers."));
    carl.expect("Notice from the sysop: The board goes down at six.");
    dora.expect("Notice from the sysop: The board goes down at six.");

    EXPECT_THAT(said(sam, "hangup 0"), HasSubstr("That is your own node; quit logs you off."));
    EXPECT_THAT(said(sam, "hangup 3"), HasSubstr("Node 3 has no caller."));
    EXPECT_THAT(said(sam, "hangup x"), HasSubstr("Use: hangup N, with N a node from 0 to 3"));
    EXPECT_THAT(said(sam, "hangup 2"), HasSubstr("Node 2 is hung up."));
    dora.expect("The sysop has ended your call.");
    EXPECT_TRUE(dora.closed());
    EXPECT_TRUE(host.waitlog("node 0: sysop Sam hangs up node 2 (Dora)")) << host.log();
    EXPECT_TRUE(host.waitlog("node 2: logoff Dora from")) << host.log();

    EXPECT_THAT(said(sam, "lock nobody"), HasSubstr("There is no user 'nobody'."));
    EXPECT_THAT(said(sam, "lock sam"), HasSubstr("You cannot lock yourself out."));
    EXPECT_THAT(said(sam, "registration maybe"), HasSubstr("Use: registration open, or registration closed"));
    EXPECT_THAT(said(sam, "bans"), HasSubstr("No addresses are banned."));
    EXPECT_THAT(said(sam, "ban"), HasSubstr("Use: ban ADDRESS or ban ADDRESS/BITS (IPv4 or IPv6)."));
    EXPECT_THAT(said(sam, "ban 300.1.1.1"), HasSubstr("'300.1.1.1' is not an IPv4 or IPv6 address."));
    EXPECT_THAT(said(sam, "ban 2001:db8::1/129"), HasSubstr("'/129' is not a prefix length from 0 to 128."));
    EXPECT_THAT(said(sam, "ban 2001:db8::7/32"), HasSubstr("Banned 2001:db8::/32:"));
    EXPECT_THAT(said(sam, "ban 203.0.113.9/24"), HasSubstr("Banned 203.0.113.0/24:"));
    EXPECT_THAT(said(sam, "ban 203.0.113.0/24"), HasSubstr("203.0.113.0/24 is banned already."));
    EXPECT_THAT(said(sam, "bans"), HasSubstr("Banned:\r\n  2001:db8::/32\r\n  203.0.113.0/24\r\n"));
    EXPECT_THAT(said(sam, "unban 2001:db8::/32"), HasSubstr("The ban on 2001:db8::/32 is lifted."));
    EXPECT_THAT(said(sam, "unban 2001:db8::/32"), HasSubstr("2001:db8::/32 is not banned."));
    EXPECT_TRUE(host.waitlog("node 0: sysop Sam bans 203.0.113.0/24")) << host.log();

    // A right taken from the shell holds at once, without a new logon.
    auto [revoked, out] = shell(host, "--revoke-sysop sam");
    ASSERT_EQ(revoked, 0) << out;
    EXPECT_THAT(out, HasSubstr("no sysop rights for user 1 Sam\n"));
    EXPECT_THAT(said(sam, "nodes"), HasSubstr("Unknown command 'nodes'."));
    auto [listed, users] = shell(host, "--list-users");
    ASSERT_EQ(listed, 0) << users;
    EXPECT_THAT(users, HasSubstr("marks\n"));
    EXPECT_THAT(users, Not(HasSubstr("sysop\n")));
    shell(host, "--grant-sysop Carl");
    auto [again, list] = shell(host, "--list-users");
    EXPECT_THAT(list, ::testing::ContainsRegex("2  Carl .*  sysop\n")) << list;
}

TEST(HostSysop, ALockedUserIsTurnedAwayAfterThePasswordOrKeyOnEveryTransportButStaysOnUntilHungUp)
{
    HostProcess host({.nodes = 4, .ssh = true, .web = false});
    adduser(host, "Sam", true);
    adduser(host, "Lou");
    TelnetCaller sam(host.port());
    logon(sam, "Sam");
    TelnetCaller lou(host.port());
    logon(lou, "Lou");

    EXPECT_THAT(said(sam, "lock lou"), HasSubstr("Lou is locked: no logon by any way until unlocked"));
    EXPECT_TRUE(host.waitlog("node 0: sysop Sam locks Lou")) << host.log();
    // On now: stays, and goes on using the board.
    EXPECT_THAT(said(lou, "who"), HasSubstr("Lou"));
    auto [listed, users] = shell(host, "--list-users");
    EXPECT_THAT(users, ::testing::ContainsRegex("2  Lou .*  locked\n")) << users;

    // By telnet: a wrong password reads as any wrong one; the right one is
    // answered with the lock, and the call ends.
    {
        TelnetCaller again(host.port());
        again.expect("Name: ");
        again.line("Lou");
        again.expect("Password: ");
        again.line("not the password");
        again.expect("Wrong password.");
        again.expect("Password: ", 10s);
        again.line(kDefaultPassword);
        const std::string rest = again.expect("This account is locked. Goodbye.", 10s);
        EXPECT_THAT(rest, Not(HasSubstr("Last on")));
        EXPECT_TRUE(again.closed());
    }
    // By SSH: signed in by the password, then the same line.
    {
        SshCaller again(host.sshport(), {.user = "Lou", .passwords = {kDefaultPassword}});
        ASSERT_TRUE(again.status("shell")) << again.statuses();
        const std::string before = again.expect("This account is locked. Goodbye.", 10s);
        EXPECT_THAT(before, Not(HasSubstr("Main>")));
        EXPECT_TRUE(again.closed());
    }
    // By an SSH key Lou holds: signed in by the key, then the same line.
    {
        auto key = testsupport::makesshkey(host.datadir().parent_path(), "lou", "ed25519");
        auto [added, out] = shell(host, "--add-key Lou " + key.file.string() + ".pub");
        ASSERT_EQ(added, 0) << out;
        SshCaller again(host.sshport(), {.user = "Lou", .keys = {key.file.string()}});
        ASSERT_TRUE(again.status("auth ok\nshell")) << again.statuses();
        const std::string before = again.expect("This account is locked. Goodbye.", 10s);
        EXPECT_THAT(before, Not(HasSubstr("Main>")));
        EXPECT_TRUE(again.closed());
    }
    EXPECT_TRUE(host.waitlog("logon refused: Lou is locked", 5s, 3)) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("logon Lou from 127.0.0.1:" + std::string("x"))));

    EXPECT_THAT(said(sam, "hangup 1"), HasSubstr("Node 1 is hung up."));
    lou.expect("The sysop has ended your call.");
    EXPECT_TRUE(lou.closed());

    EXPECT_THAT(said(sam, "unlock Lou"), HasSubstr("Lou is unlocked."));
    SshCaller back(host.sshport(), {.user = "Lou", .passwords = {kDefaultPassword}});
    ASSERT_TRUE(back.status("shell")) << back.statuses();
    back.expect("Hello Lou");
}

// The same lock for a caller in the browser's page.
TEST(HostSysop, ALockedUserIsTurnedAwayInTheBrowserToo)
{
    std::string why;
    if (!webtest::Browser::available(why)) GTEST_SKIP() << "no browser to test the page with: " << why;
    HostProcess host({.nodes = 2, .web = true});
    adduser(host, "Sam", true);
    adduser(host, "Webby");
    TelnetCaller sam(host.port());
    logon(sam, "Sam");
    EXPECT_THAT(said(sam, "lock Webby"), HasSubstr("Webby is locked"));
    webtest::Browser web;
    web.run("open", "http://127.0.0.1:" + std::to_string(host.webport()) + "/");
    web.run("expect", "Name: ");
    web.run("type", "Webby\r");
    web.run("expect", "Password: ");
    web.run("type", std::string(kDefaultPassword) + "\r");
    web.run("expect", "This account is locked. Goodbye.");
    EXPECT_TRUE(host.waitlog("logon refused: Webby is locked")) << host.log();
    EXPECT_TRUE(host.waitlog("node 1: hang-up before logon")) << host.log();
}

TEST(HostSysop, ABannedAddressIsTurnedAwayOnEveryTransportBeforeAnyTextAndTheBanOutlivesARestart)
{
    auto host = std::make_unique<HostProcess>(HostOptions{.nodes = 4, .ssh = true, .web = true});
    adduser(*host, "Sam", true);
    TelnetCaller sam(host->port());
    logon(sam, "Sam");
    EXPECT_THAT(said(sam, "ban 127.0.0.2"), HasSubstr("Banned 127.0.0.2:"));
    // An IPv4-mapped IPv6 range is the IPv4 range it carries.
    EXPECT_THAT(said(sam, "ban ::ffff:127.0.3.0/120"), HasSubstr("Banned 127.0.3.0/24:"));

    struct Transport {
        const char* name;
        std::uint16_t port;
        std::string send;
    };
    const std::vector<Transport> transports = {
        {"telnet", host->port(), ""},
        {"ssh", host->sshport(), ""},
        {"web", host->webport(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    auto refusedeverywhere = [&transports](const std::string& source) {
        for (const auto& t : transports) {
            SCOPED_TRACE(std::string(t.name) + " from " + source);
            auto heard = firstwords(source, t.port, t.send);
            ASSERT_TRUE(heard);
            EXPECT_TRUE(heard->closed);
            EXPECT_EQ(heard->bytes, "");
        }
    };
    refusedeverywhere("127.0.0.2");
    refusedeverywhere("127.0.3.77");
    // Another address is served on each.
    for (const auto& t : transports) {
        SCOPED_TRACE(t.name);
        auto heard = firstwords("127.0.0.4", t.port, t.send);
        ASSERT_TRUE(heard);
        EXPECT_NE(heard->bytes, "");
    }
    for (const char* what : {"telnet connect from 127.0.0.2:", "ssh connect from 127.0.0.2:", "web connect from 127.0.0.2:"})
        EXPECT_THAT(host->log(), HasSubstr(what)) << what;
    EXPECT_THAT(host->log(), HasSubstr(": refused: banned address"));

    // The real clients from the sysop's own address, once it is banned:
    // nothing reaches them, while the sysop's call goes on.
    EXPECT_THAT(said(sam, "ban 127.0.0.1"), HasSubstr("Banned 127.0.0.1:"));
    {
        TelnetCaller turned(host->port());
        EXPECT_TRUE(turned.closed());
        EXPECT_EQ(turned.data(), "");
        SshCaller ssh(host->sshport(), {.user = "Sam", .passwords = {kDefaultPassword}});
        EXPECT_FALSE(ssh.status("hostkey")) << ssh.statuses();
    }
    EXPECT_THAT(said(sam, "unban 127.0.0.1"), HasSubstr("The ban on 127.0.0.1 is lifted."));
    {
        TelnetCaller served(host->port());
        served.expect("Name: ");
    }

    const auto data = host->datadir();
    sam.hangup();
    host->stop();  // its directories stay while it is there
    HostProcess again({.nodes = 2, .ssh = true, .datadir = data});
    for (auto port : {again.port(), again.sshport()}) {
        auto heard = firstwords("127.0.0.2", port);
        ASSERT_TRUE(heard);
        EXPECT_TRUE(heard->closed);
        EXPECT_EQ(heard->bytes, "");
    }
    auto heard = firstwords("127.0.0.4", again.port());
    ASSERT_TRUE(heard);
    EXPECT_NE(heard->bytes, "");
}

TEST(HostSysop, ClosedRegistrationRefusesNewNamesAcrossARestartAndTheStartOptionOpensIt)
{
    auto host = std::make_unique<HostProcess>(HostOptions{.nodes = 2, .ssh = true});
    adduser(*host, "Sam", true);
    {
        TelnetCaller sam(host->port());
        logon(sam, "Sam");
        EXPECT_THAT(said(sam, "registration closed"), HasSubstr("Registration is closed now."));
    }
    EXPECT_TRUE(host->waitlog("node 0: sysop Sam sets registration closed")) << host->log();
    const auto data = host->datadir();
    host->stop();
    const std::string closed = "Registration is closed; ask the sysop for an account.";
    {
        HostProcess again({.nodes = 2, .ssh = true, .datadir = data});
        TelnetCaller nina(again.port());
        nina.expect("Name: ");
        nina.line("Nina");
        nina.expect(closed);
        // A known name still logs on, and the sysop still adds users from the shell.
        logon(nina, "Sam");
        auto [added, out] = shell(again, "--add-user Nina", kDefaultPassword);
        EXPECT_EQ(added, 0) << out;
        // An SSH user name that is not registered is refused the same way.
        SshCaller otto(again.sshport(), {.user = "Otto"});
        ASSERT_TRUE(otto.status("shell")) << otto.statuses();
        otto.expect(closed);
        otto.expect("Name: ");
    }
    HostProcess opened({.nodes = 2, .extra = {"--registration", "open"}, .datadir = data});
    EXPECT_TRUE(opened.waitlog("registration open (--registration)")) << opened.log();
    TelnetCaller otto(opened.port());
    otto.expect("Name: ");
    otto.line("Otto");
    otto.expect("Otto is not known here. Register as a new user?");
}

TEST(HostSysop, APasswordChangedAtThePromptAndTheLastLogonsLine)
{
    HostProcess host({.nodes = 2, .extra = {"--fail-delay", "0"}});
    {
        TelnetCaller ann(host.port());
        ann.logon("Ann", false);  // registers: a first logon has no line
        EXPECT_THAT(ann.data(), Not(HasSubstr("Last on")));
        ann.line("quit");
        EXPECT_TRUE(ann.closed());
    }
    TelnetCaller ann(host.port());
    ann.expect("Name: ");
    ann.line("Ann");
    for (int i = 0; i < 2; ++i) {
        ann.expect("Password: ");
        ann.line("wrong guess");
        ann.expect("Wrong password.");
    }
    ann.expect("Password: ");
    ann.line(kDefaultPassword);
    ann.expect("Last on ");
    const std::string line = ann.expect("\r\n");
    EXPECT_THAT(line, ::testing::MatchesRegex("20[0-9-]+ [0-9][0-9]:[0-9][0-9] from 127\\.0\\.0\\.1; 2 wrong passwords since\\.\r\n"));
    ann.expect("Main> ");

    // Each way a change can fail leaves the password as it was.
    struct Case {
        std::vector<std::string> typed;
        std::string answer;
    };
    const std::vector<Case> refused = {
        {{"wrong old one"}, "Wrong password; yours stays as it was."},
        {{kDefaultPassword, "short"}, "A password needs at least 8 characters; that one has 5. Yours stays as it was."},
        {{kDefaultPassword, "a new password", "another one"}, "The two passwords differ; yours stays as it was."},
    };
    const std::vector<std::string> prompts = {"Old password: ", "New password: ", "Once more, to be sure: "};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.answer);
        ann.line("password");
        for (std::size_t i = 0; i < c.typed.size(); ++i) {
            ann.expect(prompts[i]);
            ann.line(c.typed[i]);
        }
        ann.expect(c.answer);
        ann.expect("Main> ");
    }
    ann.line("password");
    ann.expect("Old password: ");
    ann.line(kDefaultPassword);
    ann.expect("New password: ");
    ann.line("winter in lyon");
    ann.expect("Once more, to be sure: ");
    ann.line("winter in lyon");
    const std::string echoed = ann.expect("Your password is changed.");
    EXPECT_THAT(echoed, Not(HasSubstr("winter")));
    ann.expect("Main> ");
    ann.line("quit");
    EXPECT_TRUE(ann.closed());
    EXPECT_TRUE(host.waitlog("node 0: Ann changed their password")) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("winter")));

    TelnetCaller back(host.port());
    back.expect("Name: ");
    back.line("Ann");
    back.expect("Password: ");
    back.line(kDefaultPassword);
    back.expect("Wrong password.");
    back.expect("Password: ");
    back.line("winter in lyon");
    // The wrong old password at the prompt counted too, and the last logon's
    // wrong ones were cleared by it.
    back.expect("from 127.0.0.1; 2 wrong passwords since.");
    back.expect("Main> ");
}

}  // namespace

namespace {

// Lines typed in one go behind a command that waits for the user base (every
// sysop command asks it whether the caller still is one, `keys` reads it)
// are each taken in turn when the prompt comes back, for a sysop and for a
// caller to whom the command is unknown alike; none is lost.
TEST(HostSysop, LinesTypedWhileACommandWaitsAreTakenInTurn)
{
    HostProcess host({.nodes = 2});
    adduser(host, "Sam", true);
    adduser(host, "Carl");
    TelnetCaller sam(host.port());
    logon(sam, "Sam");
    TelnetCaller carl(host.port());
    logon(carl, "Carl");
    sam.skip();
    struct Case {
        TelnetCaller* caller;
        std::string lines;
        std::vector<std::string> answers;  // in the order they must come
    };
    const std::vector<Case> cases = {
        {&sam, "bans\r\nwho\r\n", {"No addresses are banned.", "Carl"}},
        {&sam, "nodes\r\nhangup 7\r\nbans\r\n", {"Node  Name", "Use: hangup N", "No addresses are banned."}},
        {&sam, "keys\r\nwho\r\n", {"You hold no SSH keys.", "Carl"}},
        {&carl, "nodes\r\nwho\r\n", {"Unknown command 'nodes'.", "Sam"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        c.caller->keys(c.lines);
        for (const std::string& answer : c.answers) c.caller->expect(answer);
        c.caller->expect("Main> ");
    }
    // A marker line: nothing of the lines above was run twice.
    sam.line("bans");
    const std::string rest = sam.expect("No addresses are banned.");
    EXPECT_THAT(rest, Not(HasSubstr("Node  Name"))) << rest;
}

}  // namespace
