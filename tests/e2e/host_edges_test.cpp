// The network edges under load, end to end: silent SSH connections from many
// addresses do not lock out a real SSH caller; a web flood against a host
// with few descriptors leaves a telnet caller served and the host quiet; the
// SSH algorithms pass ssh-audit.
#include "tests/e2e/e2e.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/support/ssh_caller.h"

namespace {

using testsupport::SshCaller;

struct Sockets {
    std::vector<int> fds;
    ~Sockets()
    {
        for (int fd : fds) ::close(fd);
    }
};

// The CPU seconds (user and system) the process has used so far.
double cpuseconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HostEdges, SilentSshConnectionsFromManyAddressesDoNotLockOutAnSshCaller)
{
    HostProcess host({.nodes = 4, .extra = {"--max-per-address", "4"}, .ssh = true});
    auto [status, out] = run("printf '%s\\n' '" + std::string(kDefaultPassword) + "' | " + ORVANE_BIN_DIR +
                             "/orvane --data '" + host.datadir().string() + "' --password-cost min --add-user Alice");
    ASSERT_EQ(status, 0) << out;
    // Eight addresses, each within --max-per-address, fill the pool of
    // connections not logged on (32) with connections that never speak.
    Sockets silent;
    for (int a = 2; a <= 9; ++a)
        for (int i = 0; i < 4; ++i) {
            int fd = connectfrom("127.0.0." + std::to_string(a), host.sshport());
            ASSERT_GE(fd, 0);
            silent.fds.push_back(fd);
        }
    ASSERT_TRUE(host.waitlog("ssh connect from 127.0.0.9", 10s, 4)) << host.log();

    SshCaller alice(host.sshport(), {.user = "Alice", .passwords = {kDefaultPassword}});
    ASSERT_TRUE(alice.status("shell")) << alice.statuses() << host.log();
    alice.expect("ANSI");
    alice.line("y");
    alice.expect("Hello Alice, you are on node 0.");
    EXPECT_THAT(host.log(), HasSubstr("dropped before its logon, to make room for a newer caller"));
    EXPECT_THAT(host.log(), Not(HasSubstr("ssh connect from 127.0.0.1: refused")));
}

TEST(HostEdges, AFullPoolDropsTheOldestSilentTelnetCallerOfTheBusiestAddressWithALine)
{
    HostProcess host({.nodes = 40, .extra = {"--max-per-address", "4"}});
    Sockets silent;
    for (int a = 2; a <= 9; ++a)
        for (int i = 0; i < 4; ++i) {
            int fd = connectfrom("127.0.0." + std::to_string(a), host.port());
            ASSERT_GE(fd, 0);
            silent.fds.push_back(fd);
        }
    ASSERT_TRUE(host.waitlog(": connect from 127.0.0.9:", 10s, 4)) << host.log();
    TelnetCaller carol(host.port());
    carol.logon("Carol");
    // The first of the first address went, and was told why.
    std::string told;
    char buf[512];
    pollfd p{silent.fds[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) == 1) {
        ssize_t n = ::read(silent.fds[0], buf, sizeof buf);
        if (n <= 0) break;
        told.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_THAT(told, HasSubstr("Too many callers are logging on at once; please try again.\r\n"));
    EXPECT_THAT(host.log(), HasSubstr("telnet 127.0.0.2:"));
    EXPECT_THAT(host.log(), HasSubstr(": dropped before its logon, to make room for a newer caller"));
}

TEST(HostEdges, AWebFloodOnFewDescriptorsLeavesATelnetCallerServedAndTheHostQuiet)
{
    HostProcess host({.nodes = 4, .web = true});
    // The host keeps a reserve of its descriptors; 256 in all leaves the web
    // at most half of the rest.
    auto [status, out] = run("prlimit --pid " + std::to_string(host.pid()) + " --nofile=256:256");
    ASSERT_EQ(status, 0) << out;
    rlimit mine{};
    getrlimit(RLIMIT_NOFILE, &mine);
    mine.rlim_cur = mine.rlim_max;
    setrlimit(RLIMIT_NOFILE, &mine);

    const double before = cpuseconds(host.pid());
    // 40 addresses, each with as many slow requests as it may hold, and more.
    Sockets flood;
    for (int a = 0; a < 40; ++a)
        for (int i = 0; i < 20; ++i) {
            int fd = connectfrom("127.0.1." + std::to_string(a + 1), host.webport(), "GET / HTTP/1.1\r\nHost: x\r\n");
            if (fd >= 0) flood.fds.push_back(fd);
        }
    ASSERT_TRUE(host.waitlog("the most the host takes")) << host.log();

    TelnetCaller bob(host.port());
    bob.logon("Bob");
    bob.line("who");
    EXPECT_THAT(bob.expect(kPrompt), HasSubstr("Bob"));
    // A host that spins on accepting burns a core for the whole flood; one
    // that waits uses a fraction of a second (a spin detector, not a timing).
    EXPECT_LT(cpuseconds(host.pid()) - before, 3.0);
    EXPECT_LE(count(host.log(), "the most the host takes"), 2u) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("cannot accept callers")));
}

// ssh-audit's findings of the host's SSH side: every [fail] and [warn] line
// but those of the tool itself. ssh-audit 2.5 does not know the strict key
// exchange marker (kex-strict-s-v00@openssh.com, a flag in the list, not an
// algorithm) and calls it unknown.
TEST(HostEdges, SshAuditFindsNoFailAndNoWarn)
{
    if (access("/usr/bin/ssh-audit", X_OK) != 0) GTEST_SKIP() << "ssh-audit is not installed (scripts/deps.sh installs it)";
    HostProcess host({.ssh = true});
    auto [status, out] = run("ssh-audit -n -p " + std::to_string(host.sshport()) + " 127.0.0.1");
    ASSERT_THAT(out, HasSubstr("(kex) curve25519-sha256")) << out;
    std::vector<std::string> findings;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[fail]") == std::string::npos && line.find("[warn]") == std::string::npos) continue;
        if (line.find("kex-strict-") != std::string::npos && line.find("unknown algorithm") != std::string::npos) continue;
        findings.push_back(line);
    }
    EXPECT_TRUE(findings.empty()) << out;
    EXPECT_THAT(out, HasSubstr("compression: disabled")) << out;
    EXPECT_THAT(out, HasSubstr("(enc) chacha20-poly1305@openssh.com")) << out;
    EXPECT_THAT(out, HasSubstr("(mac) hmac-sha2-256-etm@openssh.com")) << out;
    EXPECT_THAT(out, Not(HasSubstr("nistp"))) << out;
}

// 80h-9Fh are C1 controls to a terminal in 8-bit mode (9Bh is CSI) and
// letters to a DOS terminal. The host asks at connect (9Bh 6 n): in its own
// texts a CP437 caller whose terminal answered it sees them as '?', one
// whose terminal showed "¢6n" (erased again) or answered nothing sees the
// CP437 letters, and a UTF-8 caller sees them as the letters they are.
TEST(HostEdges, EightBitControlsInASentTextAreQuestionMarksOnlyToATerminalThatObeysThem)
{
    struct Case {
        const char* name;
        CallerOptions options;
        std::string shown;
    };
    const Case cases[] = {
        {"obeys C1", {.terminal = testsupport::Terminal::Cp437, .c1 = true}, "a?31mb?c?d"},
        {"shows 9Bh", {.terminal = testsupport::Terminal::Cp437}, "a\x9b" "31mb\x85" "c\x8e" "d"},
        {"answers nothing", {.terminal = testsupport::Terminal::Silent}, "a\x9b" "31mb\x85" "c\x8e" "d"},
        {"UTF-8", {.terminal = testsupport::Terminal::Utf8}, "a\xc2\xa2" "31mb\xc3\xa0" "c\xc3\x84" "d"},
    };
    HostProcess host({.nodes = 5, .movabletime = true});
    TelnetCaller sender(host.port());
    sender.logon("Sender");
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    for (const Case& c : cases) {
        callers.push_back(std::make_unique<TelnetCaller>(host.port(), c.options));
        TelnetCaller& t = *callers.back();
        if (c.options.terminal == testsupport::Terminal::Silent) {
            // The probe's questions came, unanswered: its time-out (1 s) passes.
            t.expect("\x1b[6n\r            \r");
            ASSERT_TRUE(host.advance(1s));
        }
        t.logon("Reader" + std::to_string(callers.size()));
        const int node = static_cast<int>(callers.size());
        sender.line("send " + std::to_string(node) + " a\x9b" "31mb\x85" "c\x8e" "d");
        sender.expect("Message sent to node " + std::to_string(node) + ".");
        t.expect("Message from Sender on node 0: " + c.shown + "\r\n");
        // The probe left nothing on the screen: the blanks over "¢6n" came
        // before the first text of the logon.
        const std::string& d = t.data();
        if (!c.options.c1 && c.options.terminal == testsupport::Terminal::Cp437) {
            const auto probe = d.find("\x9b" "6n");
            ASSERT_NE(probe, std::string::npos) << c.name;
            EXPECT_LT(d.find("\r            \r", probe), d.find("Name: ")) << c.name;
        }
    }
}

TEST(HostEdges, AHostKeyOthersMayReadIsUsedWithAWarning)
{
    HostProcess first({.ssh = true});  // its directories go with it
    const std::filesystem::path data = first.datadir();
    EXPECT_TRUE(first.waitlog("ssh host key ")) << first.log();
    EXPECT_THAT(first.log(), Not(HasSubstr("may read the SSH host key")));
    first.stop();
    std::filesystem::permissions(data / "ssh_host_ed25519_key", std::filesystem::perms(0644));
    HostProcess second({.ssh = true, .datadir = data});
    EXPECT_TRUE(second.waitlog("' has mode 0644, so others may read the SSH host key; chmod 600 it")) << second.log();
}

struct NoPlainFile {
    const char* name;
    void (*make)(const std::filesystem::path& key);
    const char* said;
};
void PrintTo(const NoPlainFile& n, std::ostream* os) { *os << n.name; }

class HostKeyPath : public ::testing::TestWithParam<NoPlainFile> {};

TEST_P(HostKeyPath, ThatIsNoPlainFileIsRefusedWithOneLine)
{
    char templ[] = "/tmp/orvane-key-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(templ);
    std::filesystem::permissions(dir, std::filesystem::perms(0700));
    GetParam().make(dir / "ssh_host_ed25519_key");
    // A FIFO would hold an open that waits for a writer for good: the start
    // must not wait (the timeout is only a net under a failing test).
    auto [status, said] = run("(timeout 20 " + std::string(ORVANE_BIN_DIR) +
                              "/orvane --listen 127.0.0.1:0 --ssh 127.0.0.1:0 --door-dir /tmp --data '" + dir.string() +
                              "' </dev/null >/dev/null)");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(status, 1) << said;
    EXPECT_THAT(said, HasSubstr("orvane: ssh host key " + (dir / "ssh_host_ed25519_key").string() + ": " + GetParam().said))
        << said;
    EXPECT_EQ(count(said, "\n"), 1u) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostKeyPath,
    ::testing::Values(NoPlainFile{"fifo", [](const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0600); },
                                  "is a FIFO, not a plain file"},
                      NoPlainFile{"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
                                  "is a directory, not a plain file"},
                      NoPlainFile{"symlink",
                                  [](const std::filesystem::path& p) {
                                      std::ofstream(p.string() + ".real") << "x";
                                      std::filesystem::create_symlink(p.string() + ".real", p);
                                  },
                                  "is a symbolic link; the host takes only a plain file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
