// SSH callers end to end, with a real SSH client (paramiko, and OpenSSH's
// ssh through sshpass): sign-in against the user base, registering at the
// terminal, the pty width and window-change, chat with a telnet caller, the
// host key across a restart, refused requests, and hang-ups.
#include "tests/e2e/e2e.h"

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/e2e/chat_screen.h"
#include "tests/e2e/chat_support.h"
#include "tests/support/ssh_caller.h"

namespace {

using testsupport::SshCaller;
using testsupport::SshOptions;

const std::string kAnsi = "Does your terminal take ANSI colours? ";

// Runs a shell command; its exit status and what it printed.
std::pair<int, std::string> run(const std::string& cmd)
{
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {-1, {}};
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Registers `name` in the host's user base with the sysop's tool.
void adduser(const HostProcess& host, const std::string& name, const std::string& password = kDefaultPassword)
{
    auto [status, out] = run("printf '%s\\n' '" + password + "' | " + ORVANE_BIN_DIR + "/orvane --data '" +
                             host.datadir().string() + "' --password-cost min --add-user '" + name + "'");
    ASSERT_EQ(status, 0) << out;
}

HostOptions withssh(HostOptions o = {})
{
    o.ssh = true;
    return o;
}

class Ssh : public ::testing::Test {
protected:
    HostProcess host{withssh()};
};

// --- sign-in

struct Method {
    const char* name;
    bool kbdint;
};
void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

class SshSignIn : public Ssh, public ::testing::WithParamInterface<Method> {};

TEST_P(SshSignIn, TheRightPasswordReachesThePromptWithoutASecondLogon)
{
    adduser(host, "Alice");
    SshCaller a(host.sshport(), {.user = "alice", .passwords = {kDefaultPassword}, .kbdint = GetParam().kbdint});
    ASSERT_TRUE(a.status("shell")) << a.statuses();
    std::string before = a.expect(kAnsi);
    EXPECT_THAT(before, HasSubstr("Welcome to Orvane BBS, node 0.")) << before;
    EXPECT_THAT(before, Not(HasSubstr("Name:"))) << before;
    EXPECT_THAT(before, Not(HasSubstr("Password:"))) << before;
    a.line("y");
    // Logged on under the name as registered.
    a.expect("Hello Alice, you are on node 0.");
    a.expect(kPrompt);
    a.line("who");
    EXPECT_THAT(a.expect(kPrompt), HasSubstr("   0  Alice"));
    EXPECT_TRUE(host.waitlog("signed in as Alice"));
}

// SSH gives names and passwords in UTF-8: they meet the user base's CP437,
// letter case aside, as a telnet caller's typed keys do.
TEST_P(SshSignIn, AnAccentedNameAndPasswordInUtf8)
{
    const std::string password = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
    adduser(host, "\xc3\x89lodie", password);
    SshCaller a(host.sshport(), {.user = "\xc3\xa9LODIE", .passwords = {password}, .kbdint = GetParam().kbdint});
    ASSERT_TRUE(a.status("shell")) << a.statuses();
    a.expect(kAnsi);
    a.line("y");
    a.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("signed in as \xc3\x89lodie")) << host.log();
    EXPECT_TRUE(host.waitlog("logon \xc3\x89lodie from")) << host.log();
}

INSTANTIATE_TEST_SUITE_P(Methods, SshSignIn, ::testing::Values(Method{"password", false}, Method{"keyboard_interactive", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ssh, AWrongPasswordIsRefusedBySshAndTheThirdEndsTheConnection)
{
    adduser(host, "Alice");
    {
        // A wrong one, then the right one on the same connection.
        SshCaller a(host.sshport(), {.user = "Alice", .passwords = {"wrong", kDefaultPassword}});
        ASSERT_TRUE(a.status("auth failed\nauth ok\nshell")) << a.statuses();
    }
    SshCaller b(host.sshport(), {.user = "Alice", .passwords = {"wrong1", "wrong2", "wrong3", kDefaultPassword}});
    // The third is not answered: the connection ends instead.
    EXPECT_TRUE(b.status("auth failed\nauth failed\ndisconnected")) << b.statuses();
    EXPECT_THAT(b.statuses(), Not(HasSubstr("auth ok"))) << b.statuses();
    EXPECT_TRUE(host.waitlog("gone before a node (three wrong passwords)")) << host.log();
    EXPECT_TRUE(host.waitlog("failed sign-in from 127.0.0.1: wrong password for Alice", 5s, 4)) << host.log();
    // No password is ever logged.
    EXPECT_THAT(host.log(), Not(HasSubstr("wrong1")));
    EXPECT_THAT(host.log(), Not(HasSubstr(kDefaultPassword)));
}

// OpenSSH at a terminal, as a person types at it: after the third wrong
// password the connection ends, and the client has no fourth prompt to show
// (it would offer one, or go on to keyboard-interactive, on a failure reply).
TEST_F(Ssh, OpenSshShowsNoFourthPasswordPrompt)
{
    adduser(host, "Alice");
    const std::string port = std::to_string(host.sshport());
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execlp("ssh", "ssh", "-p", port.c_str(), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
               "-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=5", "-o", "LogLevel=ERROR",
               "Alice@127.0.0.1", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    std::size_t answered = 0;  // where the text after the last answer starts
    int prompts = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the client ended (EIO on the pty)
        screen.append(buf, static_cast<std::size_t>(n));
        if (screen.find("assword", answered) != std::string::npos && screen.find(": ", screen.find("assword", answered)) != std::string::npos) {
            ++prompts;
            answered = screen.size();
            ASSERT_EQ(write(master, "wrong\n", 6), 6);
        }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_EQ(prompts, 3) << screen;
    EXPECT_TRUE(host.waitlog("gone before a node (three wrong passwords)")) << host.log();
}

TEST_F(Ssh, ARegisteredNameWithoutAPasswordIsAskedForOne)
{
    adduser(host, "Alice");
    SshCaller a(host.sshport(), {.user = "Alice"});
    EXPECT_TRUE(a.status("auth none refused: ")) << a.statuses();
    EXPECT_THAT(a.statuses(), HasSubstr("password")) << a.statuses();
    EXPECT_THAT(a.statuses(), HasSubstr("keyboard-interactive")) << a.statuses();
}

struct Newcomer {
    const char* sshname;
    const char* typed;   // at the terminal's Name question
};
void PrintTo(const Newcomer& n, std::ostream* os) { *os << n.sshname; }

class SshNewcomer : public Ssh, public ::testing::WithParamInterface<Newcomer> {};

TEST_P(SshNewcomer, AnUnregisteredNameGetsInAndRegistersAtTheTerminal)
{
    SshCaller a(host.sshport(), {.user = GetParam().sshname});
    ASSERT_TRUE(a.status("auth ok\nshell")) << a.statuses();
    if (std::string(GetParam().sshname) == "new") {
        // `new` is no name: the caller chooses one.
        a.expect("Name: ");
        a.line(GetParam().typed);
    }
    // A name given to the SSH client is offered registration at once.
    std::string asked = a.expect(std::string(GetParam().typed) + " is not known here. Register as a new user? (y/N, one key) ");
    EXPECT_THAT(asked, Not(HasSubstr("Name: "))) << asked;
    a.line("y");
    a.credentials("fresh-pass");
    a.expect("(Y/n, one key) ");
    a.line("n");
    a.expect(kPrompt);
    a.line("quit");
    ASSERT_TRUE(host.waitlog("node 0: logoff"));
    // Registered: the next SSH sign-in takes the password.
    SshCaller again(host.sshport(), {.user = GetParam().typed, .passwords = {"fresh-pass"}});
    ASSERT_TRUE(again.status("shell")) << again.statuses();
    EXPECT_THAT(again.expect(kPrompt), Not(HasSubstr("Name:")));
}

INSTANTIATE_TEST_SUITE_P(Names, SshNewcomer, ::testing::Values(Newcomer{"Zed", "Zed"}, Newcomer{"new", "Nina"}),
                         [](const auto& info) { return std::string(info.param.sshname); });

// The client sends the name in UTF-8; the board keeps it in CP437, as a
// terminal's typing is kept, so the same name signs in by SSH and by telnet.
TEST_F(Ssh, AUtf8NameIsRegisteredInCp437AndSignsInAgain)
{
    {
        SshCaller a(host.sshport(), {.user = "Zo\xc3\xab"});
        ASSERT_TRUE(a.status("auth ok\nshell")) << a.statuses();
        a.expect("Zo\x89 is not known here. Register as a new user? (y/N, one key) ");
        a.line("y");
        a.credentials("fresh-pass");
        a.expect("key) ");
        a.line("n");
        a.expect(kPrompt);
        a.line("quit");
        ASSERT_TRUE(host.waitlog("node 0: logoff"));
    }
    SshCaller again(host.sshport(), {.user = "Zo\xc3\xab", .passwords = {"fresh-pass"}});
    ASSERT_TRUE(again.status("shell")) << again.statuses();
    again.expect(kPrompt);
    TelnetCaller t(host.port());
    t.expect("Name: ");
    t.line("Zo\x89");
    t.expect("Password: ");
    t.line("fresh-pass");
    t.expect("You are logged on at node 0.");
}

TEST_F(Ssh, OpenSshSignsInWithAPasswordAndRefusesExec)
{
    adduser(host, "Alice");
    std::string ssh = "sshpass -p '" + std::string(kDefaultPassword) + "' ssh -p " + std::to_string(host.sshport()) +
                      " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no"
                      " -o LogLevel=ERROR ";
    // ssh with a pty: keys in, then stdin ends, which hangs up.
    auto [status, out] = run("(sleep 1; printf 'y\\r'; sleep 1; printf 'quit\\r'; sleep 1) | " + ssh + "-tt Alice@127.0.0.1");
    EXPECT_THAT(out, HasSubstr("Hello Alice, you are on node 0.")) << out;
    EXPECT_THAT(out, HasSubstr("Goodbye")) << out;
    auto [estatus, eout] = run(ssh + "Alice@127.0.0.1 ls");
    EXPECT_NE(estatus, 0);
    EXPECT_THAT(eout, HasSubstr("exec request failed")) << eout;
}

// --- refusals

struct Refusal {
    const char* mode;
    const char* logged;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.mode; }

class SshRefusal : public Ssh, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SshRefusal, IsRefusedAndLogged)
{
    adduser(host, "Alice");
    SshCaller a(host.sshport(), {.user = "Alice", .passwords = {kDefaultPassword}, .mode = GetParam().mode});
    EXPECT_TRUE(a.status(std::string("refused ") + GetParam().mode)) << a.statuses();
    EXPECT_TRUE(host.waitlog(GetParam().logged)) << host.log();
}

INSTANTIATE_TEST_SUITE_P(Requests, SshRefusal,
                         ::testing::Values(Refusal{"exec", "refused exec"},
                                           Refusal{"forward", "refused a global request (port forwarding)"},
                                           Refusal{"tcpip", "refused port forwarding (direct-tcpip)"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(SshSetup, AClientThatAsksForNoShellIsCutOffAtTheLogonTimeOut)
{
    HostProcess host(withssh({.extra = {"--logon-timeout", "1"}}));
    SshCaller a(host.sshport(), {.user = "Zed", .mode = "noshell"});
    EXPECT_TRUE(a.status("pty\ndisconnected")) << a.statuses();
    EXPECT_TRUE(host.waitlog("gone before a node (no shell within 1 s)")) << host.log();
}

// --- the terminal

TEST(SshTerminal, ThePtyWidthAndAWindowChangeReachTheNextDoor)
{
    HostProcess host(withssh({.nodes = 1, .door = "crashdoor", .chatcfg = false,
                              .doorfiles = {{"crashdoor.mode", "width\n"}}}));
    SshCaller a(host.sshport(), {.user = "Zed", .width = 60, .term = "vt100"});
    a.logon("Zed");
    a.line("chat");
    a.expect("width=60\r\n");
    a.expect(kPrompt);
    a.resize(132, 40);
    a.line("chat");
    a.expect("width=132\r\n");
    a.expect(kPrompt);
    a.resize(0, 0);  // unknown: 80
    a.line("chat");
    a.expect("width=80\r\n");
}

TEST(SshChat, AUtf8SshCallerAndATelnetCallerChatWithExactBytesAtThePtyWidth)
{
    using namespace chattest;
    HostProcess host(withssh({.nodes = 3}));
    SshCaller a(host.sshport(), {.user = "Alice", .width = 20, .terminal = testsupport::Terminal::Utf8});
    a.logon("Alice", false);
    TelnetCaller b(host.port(), CallerOptions{.width = 30});
    b.logon("Bob", false);
    a.expect("Bob has logged on to\r\nnode 1.");  // the host's text wrapped at 20 columns
    a.expect(kPrompt);
    enterdoor(b);
    enterdoor(a);
    a.line("Bob");
    b.line("Alice");
    a.expect("Bob is ready! - ESC aborts\r\n");
    b.expect("Alice is ready! - ESC aborts\r\n");
    waitchat(host, 0);
    waitchat(host, 1);
    a.keys("the quick brown fox jumps over\r");
    b.expect("over\r\n");
    a.expect("over\r\n");
    // Found by the same cursor report as for telnet: Alice's terminal is UTF-8.
    EXPECT_TRUE(host.waitlog("node 0: terminal UTF-8")) << host.log();
    b.keys("caf\x82!");
    a.expect("caf\xc3\xa9!");
    a.keys("\xc3\xa9t\xc3\xa9 ");
    b.expect("\x82t\x82 ");
    Screen sa(20), sb(30);
    sa.feed(after(a, "Bob is ready! - ESC aborts\r\n"));
    sb.feed(after(b, "Alice is ready! - ESC aborts\r\n"));
    // Alice's words wrap at her pty's 20 columns, Bob's screen at his 30.
    EXPECT_EQ(sa.row(0), "the quick brown");
    EXPECT_EQ(sa.row(1), "fox jumps over");
    EXPECT_EQ(sb.row(0), "the quick brown fox jumps");
    EXPECT_EQ(sb.row(1), "over");
    a.keys("\x1b");
    a.expect(kPrompt);
    b.expect("User left chat!\r\n");
}

// --- the host key

TEST(SshHostKey, IsMadeOnceWithMode0600AndTheSameAfterARestart)
{
    std::string first;
    std::filesystem::path data;
    HostProcess one(withssh());
    data = one.datadir();
    {
        SshCaller a(one.sshport(), {.user = "Zed"});
        first = a.hostkey();
    }
    ASSERT_TRUE(first.starts_with("SHA256:")) << first;
    EXPECT_TRUE(one.waitlog("(made now): ED25519 " + first)) << one.log();
    struct stat st {};
    ASSERT_EQ(stat((data / "ssh_host_ed25519_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(one.stop(), 0);

    HostProcess two(withssh({.datadir = data}));
    SshCaller b(two.sshport(), {.user = "Zed"});
    EXPECT_EQ(b.hostkey(), first);
    EXPECT_TRUE(two.waitlog("ssh host key " + (data / "ssh_host_ed25519_key").string() + ": ED25519 " + first))
        << two.log();
    // What the README tells the sysop to run shows the same fingerprint.
    auto [status, out] = run("ssh-keygen -lf '" + (data / "ssh_host_ed25519_key").string() + "'");
    EXPECT_THAT(out, HasSubstr(first)) << out;
}

// --- hang-ups

struct HangUp {
    const char* name;
    bool lost;   // the client dies: the TCP connection is just gone
};
void PrintTo(const HangUp& h, std::ostream* os) { *os << h.name; }

class SshHangUp : public ::testing::TestWithParam<HangUp> {};

TEST_P(SshHangUp, FreesTheNode)
{
    HostProcess host(withssh({.nodes = 1}));
    {
        SshCaller a(host.sshport(), {.user = "Zed"});
        a.logon("Zed");
        if (GetParam().lost) {
            a.kill();
        } else {
            a.hangup();
        }
        EXPECT_TRUE(host.waitlog("node 0: logoff Zed from")) << host.log();
    }
    TelnetCaller b(host.port());
    b.expect("node 0.");
    EXPECT_THAT(host.log(), HasSubstr("Zed"));
}

INSTANTIATE_TEST_SUITE_P(Ways, SshHangUp, ::testing::Values(HangUp{"goodbye", false}, HangUp{"connection_lost", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SshNodes, AnSshCallerOnAFullHostIsToldSo)
{
    HostProcess host(withssh({.nodes = 1}));
    TelnetCaller a(host.port());
    a.expect("node 0.");
    SshCaller b(host.sshport(), {.user = "Zed"});
    ASSERT_TRUE(b.status("shell")) << b.statuses();
    b.expect("All nodes are busy.");
    EXPECT_TRUE(b.status("closed")) << b.statuses();
}

// --- the command line

// As for every listener: a port in use is a failed start (1), a bad address
// a bad command line (2).
TEST(SshCommandLine, APortInUseExitsOneAndABadAddressTwoWithOneLine)
{
    HostProcess host(withssh());
    std::string bin = std::string(ORVANE_BIN_DIR) + "/orvane --listen 127.0.0.1:0 --door-dir /tmp --data-dir '" +
                      host.datadir().string() + "' ";
    auto [inuse, said] = run(bin + "--ssh 127.0.0.1:" + std::to_string(host.sshport()));
    EXPECT_EQ(inuse, 1) << said;
    EXPECT_THAT(said, Not(HasSubstr("started"))) << said;
    EXPECT_THAT(said, HasSubstr("orvane: --ssh 127.0.0.1:" + std::to_string(host.sshport()) + ": ")) << said;
    auto [bad, why] = run(bin + "--ssh nowhere:22");
    EXPECT_EQ(bad, 2) << why;
    EXPECT_THAT(why, HasSubstr("--ssh wants ADDR:PORT")) << why;
}

}  // namespace
