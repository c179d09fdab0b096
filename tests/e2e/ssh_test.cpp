// SSH callers end to end, with a real SSH client (paramiko, and OpenSSH's
// ssh through sshpass): sign-in against the user base, by password or by a
// public key the user holds, registering at the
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
#include "tests/support/ssh_keys.h"

namespace {

using testsupport::SshCaller;
using testsupport::SshOptions;

const std::string kAnsi = "Does your terminal take ANSI colours? ";

// Registers `name` in the host's user base with the sysop's tool.
void adduser(const HostProcess& host, const std::string& name, const std::string& password = kDefaultPassword)
{
    auto [status, out] = run("printf '%s\\n' '" + password + "' | " + ORVANE_BIN_DIR + "/orvane --data '" +
                             host.datadir().string() + "' --password-cost min --add-user '" + name + "'");
    ASSERT_EQ(status, 0) << out;
}

// Gives `name` the key from the shell, while the board runs.
void addkey(const HostProcess& host, const std::string& name, const testsupport::SshKey& key)
{
    auto [status, out] = run(std::string(ORVANE_BIN_DIR) + "/orvane --data '" + host.datadir().string() + "' --add-key '" +
                             name + "' '" + key.file.string() + ".pub'");
    ASSERT_EQ(status, 0) << out;
}

// A program run on a pseudo-terminal, as a person runs it: each time the
// screen shows the next `await`, its `send` is typed, and the terminal
// answers the cursor position questions on the screen as a CP437 terminal
// does. Ends when the program does (or after 30 s); what it showed, and how
// many answers were sent.
struct Step {
    std::string await;
    std::string send;
};
struct OnPty {
    std::string screen;
    std::size_t answered = 0;
    int status = -1;
};
OnPty onpty(const std::vector<std::string>& argv, const std::vector<Step>& steps)
{
    OnPty r;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return r;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    std::size_t from = 0;
    hostdriver::TerminalAnswer terminal;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the program ended (EIO on the pty)
        r.screen.append(buf, static_cast<std::size_t>(n));
        const std::string reports = terminal.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        if (!reports.empty() && write(master, reports.data(), reports.size()) != static_cast<ssize_t>(reports.size())) break;
        while (r.answered < steps.size()) {
            auto at = r.screen.find(steps[r.answered].await, from);
            if (at == std::string::npos) break;
            from = at + steps[r.answered].await.size();
            const std::string& send = steps[r.answered++].send;
            if (write(master, send.data(), send.size()) != static_cast<ssize_t>(send.size())) break;
        }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// OpenSSH's client with that key only, never asking for a password.
std::vector<std::string> opensshwithkey(const HostProcess& host, const testsupport::SshKey& key, const std::string& user)
{
    return {"ssh", "-p", std::to_string(host.sshport()), "-i", key.file.string(), "-o", "BatchMode=yes",
            "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "LogLevel=ERROR", user + "@127.0.0.1"};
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
    const std::vector<std::string> ssh = {"sshpass", "-p", kDefaultPassword, "ssh", "-p", std::to_string(host.sshport()),
                                          "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                          "-o", "PubkeyAuthentication=no", "-o", "LogLevel=ERROR"};
    // ssh with a pty, typed at as it shows the questions; quit hangs up.
    auto args = ssh;
    args.insert(args.end(), {"-tt", "Alice@127.0.0.1"});
    auto session = onpty(args, {Step{kAnsi, "y"}, Step{std::string(kPrompt), "quit\r"}});
    EXPECT_EQ(session.answered, 2u) << session.screen;
    EXPECT_THAT(session.screen, HasSubstr("Hello Alice, you are on node 0.")) << session.screen;
    EXPECT_THAT(session.screen, HasSubstr("Goodbye")) << session.screen;
    EXPECT_EQ(session.status, 0) << session.screen;
    std::string command;
    for (const auto& a : ssh) command += "'" + a + "' ";
    auto [estatus, eout] = run(command + "Alice@127.0.0.1 ls");
    EXPECT_NE(estatus, 0);
    EXPECT_THAT(eout, HasSubstr("exec request failed")) << eout;
}

// --- public keys

std::filesystem::path keydir(const HostProcess& host)
{
    auto dir = host.datadir().parent_path() / "keys";
    std::filesystem::create_directories(dir);
    return dir;
}

struct KeyKind {
    const char* name;
    const char* type;
    int bits;
};
void PrintTo(const KeyKind& k, std::ostream* os) { *os << k.name; }

class SshKeySignIn : public Ssh, public ::testing::WithParamInterface<KeyKind> {};

// A key given from the shell while the board runs: OpenSSH (which may not
// ask for a password) and paramiko reach the prompt without one.
TEST_P(SshKeySignIn, OpenSshAndParamikoSignInWithoutAPassword)
{
    adduser(host, "Alice");
    auto key = testsupport::makesshkey(keydir(host), "alice", GetParam().type, GetParam().bits);
    addkey(host, "Alice", key);
    auto openssh = onpty(opensshwithkey(host, key, "alice"), {Step{kAnsi, "y"}, Step{std::string(kPrompt), "quit\r"}});
    EXPECT_EQ(openssh.answered, 2u) << openssh.screen;
    EXPECT_THAT(openssh.screen, HasSubstr("Hello Alice, you are on node 0.")) << openssh.screen;
    EXPECT_THAT(openssh.screen, HasSubstr("Goodbye")) << openssh.screen;
    EXPECT_THAT(openssh.screen, Not(HasSubstr("assword"))) << openssh.screen;
    EXPECT_TRUE(host.waitlog("signed in as Alice with the key " + key.fingerprint)) << host.log();
    ASSERT_TRUE(host.waitlog("node 0: logoff Alice")) << host.log();

    // The colour answer is remembered: straight to the greeting.
    SshCaller a(host.sshport(), {.user = "ALICE", .keys = {key.file.string()}});
    ASSERT_TRUE(a.status("auth ok\nshell")) << a.statuses();
    EXPECT_THAT(a.expect("Hello Alice, you are on node 0."), Not(HasSubstr("Password:")));
    EXPECT_TRUE(host.waitlog("signed in as Alice with the key " + key.fingerprint, 5s, 2)) << host.log();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SshKeySignIn,
                         ::testing::Values(KeyKind{"ed25519", "ed25519", 0}, KeyKind{"ecdsa256", "ecdsa", 256},
                                           KeyKind{"ecdsa521", "ecdsa", 521}, KeyKind{"rsa3072", "rsa", 3072}),
                         [](const auto& info) { return std::string(info.param.name); });

// Clients offer every key they have, one by one: a key the user does not
// hold (another user's among them) is refused, counts as no wrong password
// (more of them than the three tries), is not logged as a failure, and the
// password still signs in on the same connection; only a client that goes
// on past 16 such keys is cut off.
TEST_F(Ssh, KeysTheUserDoesNotHoldAreNoFailureAndThePasswordFollows)
{
    adduser(host, "Alice");
    adduser(host, "Bob");
    const auto dir = keydir(host);
    auto alices = testsupport::makesshkey(dir, "alice", "ed25519");
    auto bobs = testsupport::makesshkey(dir, "bob", "ed25519");
    addkey(host, "Alice", alices);
    addkey(host, "Bob", bobs);
    std::vector<std::string> others = {bobs.file.string()};
    for (int i = 0; i < 3; ++i) others.push_back(testsupport::makesshkey(dir, "k" + std::to_string(i), "ed25519").file.string());
    SshCaller a(host.sshport(), {.user = "Alice", .passwords = {kDefaultPassword}, .keys = others});
    ASSERT_TRUE(a.status("auth failed\nauth failed\nauth failed\nauth failed\nauth ok\nshell")) << a.statuses();
    a.expect(kAnsi);
    EXPECT_TRUE(host.waitlog("signed in as Alice\n")) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("wrong password"))) << host.log();

    // A client that goes on offering keys is cut off after 16 it does not hold.
    std::vector<std::string> many(17, others.back());
    SshCaller b(host.sshport(), {.user = "Alice", .passwords = {kDefaultPassword}, .keys = many});
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "auth failed\n";
    EXPECT_TRUE(b.status("disconnected")) << b.statuses();
    EXPECT_THAT(b.statuses(), HasSubstr(sixteen)) << b.statuses();
    EXPECT_THAT(b.statuses(), Not(HasSubstr("auth ok"))) << b.statuses();
    EXPECT_TRUE(host.waitlog("gone before a node (more than 16 keys offered)")) << host.log();

    // OpenSSH with a key Alice does not hold, and no password to give: refused.
    auto refused = onpty(opensshwithkey(host, bobs, "alice"), {});
    EXPECT_NE(refused.status, 0) << refused.screen;
    EXPECT_THAT(refused.screen, HasSubstr("Permission denied")) << refused.screen;
}

// The server checks the signature, not only which key is offered: a client
// that shows Alice's public key but cannot sign with it is refused, at once
// (libssh drops such a request unanswered: the host ends the connection
// rather than leave the client waiting), and gets no further on that
// connection; her own signature then signs in.
TEST_F(Ssh, AKeyOfferedWithAForgedSignatureIsRefused)
{
    adduser(host, "Alice");
    const auto dir = keydir(host);
    auto alices = testsupport::makesshkey(dir, "alice", "ed25519");
    auto forger = testsupport::makesshkey(dir, "forger", "ed25519");
    addkey(host, "Alice", alices);
    {
        SshCaller a(host.sshport(), {.user = "Alice", .keys = {alices.file.string(), alices.file.string()},
                                     .impostor = forger.file.string()});
        ASSERT_TRUE(a.status("auth failed\ndisconnected")) << a.statuses() << host.log();
        EXPECT_THAT(a.statuses(), Not(HasSubstr("auth ok"))) << a.statuses();
        EXPECT_TRUE(host.waitlog("gone before a node (a key sign-in that did not verify)")) << host.log();
    }
    EXPECT_THAT(host.log(), Not(HasSubstr("signed in as Alice"))) << host.log();
    SshCaller b(host.sshport(), {.user = "Alice", .keys = {alices.file.string()}});
    ASSERT_TRUE(b.status("auth ok\nshell")) << b.statuses() << host.log();
    EXPECT_TRUE(host.waitlog("signed in as Alice with the key " + alices.fingerprint)) << host.log();
    EXPECT_EQ(host.log().find("signed in as Alice"), host.log().rfind("signed in as Alice")) << host.log();
}

// Removed from the shell while the board runs: the key no longer signs in.
TEST_F(Ssh, ARemovedKeySignsInNoMore)
{
    adduser(host, "Alice");
    auto key = testsupport::makesshkey(keydir(host), "alice", "ed25519", 0, "alice@desk");
    addkey(host, "Alice", key);
    const std::string bin = std::string(ORVANE_BIN_DIR) + "/orvane --data '" + host.datadir().string() + "' ";
    auto [listed, keys] = run(bin + "--list-keys alice");
    EXPECT_EQ(listed, 0) << keys;
    EXPECT_THAT(keys, HasSubstr(key.fingerprint + "  ED25519 256  ")) << keys;
    EXPECT_THAT(keys, HasSubstr("  alice@desk\n")) << keys;
    {
        SshCaller a(host.sshport(), {.user = "Alice", .keys = {key.file.string()}});
        ASSERT_TRUE(a.status("auth ok\nshell")) << a.statuses();
    }
    auto [removed, said] = run(bin + "--remove-key Alice " + key.fingerprint);
    EXPECT_EQ(removed, 0) << said;
    SshCaller b(host.sshport(), {.user = "Alice", .keys = {key.file.string()}});
    EXPECT_TRUE(b.status("auth failed")) << b.statuses();
    EXPECT_THAT(b.statuses(), Not(HasSubstr("auth ok"))) << b.statuses();
}

// At the prompt: the caller lists, adds (a pasted line, longer than a
// command line may be) and removes keys; the key added signs in by SSH.
TEST_F(Ssh, TheKeysCommandAddsListsAndRemovesTheCallersKeys)
{
    const auto dir = keydir(host);
    auto rsa = testsupport::makesshkey(dir, "rsa", "rsa", 4096, "zed@home");
    auto shortrsa = testsupport::makesshkey(dir, "short", "rsa", 2048);
    auto ed = testsupport::makesshkey(dir, "ed", "ed25519", 0, "zed@work");
    ASSERT_GT(rsa.line.size(), 700u);
    {
        TelnetCaller z(host.port());
        z.logon("Zed");
        z.line("keys");
        EXPECT_THAT(z.expect(kPrompt), HasSubstr("You hold no SSH keys."));
        z.line("keys add");
        z.expect("Paste your public key line (the .pub file), or Enter for none: ");
        z.line(rsa.line);
        EXPECT_THAT(z.expect(kPrompt), HasSubstr("Added the key " + rsa.fingerprint + " (RSA 4096)"));
        z.line("keys add " + ed.line);  // one short enough goes on the command line too
        EXPECT_THAT(z.expect(kPrompt), HasSubstr("Added the key " + ed.fingerprint + " (ED25519 256)"));
        // One too long for the command line is cut there, and said so.
        z.line("keys add " + shortrsa.line);
        EXPECT_THAT(z.expect(kPrompt), HasSubstr("That key line is longer than a command line takes: type keys add alone"));
        z.line("keys add");
        z.expect("or Enter for none: ");
        z.line(shortrsa.line);
        EXPECT_THAT(z.expect(kPrompt), HasSubstr("Cannot add the key: an RSA key of 2048 bits is too short"));
        z.line("keys");
        std::string listed = z.expect(kPrompt);
        EXPECT_THAT(listed, HasSubstr("  1  " + rsa.fingerprint + "  RSA 4096     zed@home\r\n")) << listed;
        EXPECT_THAT(listed, HasSubstr("  2  " + ed.fingerprint + "  ED25519 256  zed@work\r\n")) << listed;
        z.line("keys remove 1");
        EXPECT_THAT(z.expect(kPrompt), HasSubstr("Removed the key " + rsa.fingerprint + "."));
        z.line("keys remove 1x");
        EXPECT_THAT(z.expect(kPrompt), HasSubstr("You hold no key 1x (keys lists yours)."));
        // The longer bound was the key question's only: the prompt takes 199 characters again.
        z.line("keys remove " + std::string(300, 'q'));
        EXPECT_THAT(z.expect(kPrompt), HasSubstr("keys remove " + std::string(199 - 12, 'q') + "\r\nYou hold no key"));
        z.line("quit");
        ASSERT_TRUE(host.waitlog("node 0: logoff Zed"));
    }
    EXPECT_TRUE(host.waitlog("node 0: Zed added the key " + rsa.fingerprint + " (RSA 4096)")) << host.log();
    EXPECT_TRUE(host.waitlog("node 0: Zed removed the key " + rsa.fingerprint)) << host.log();
    SshCaller removed(host.sshport(), {.user = "Zed", .keys = {rsa.file.string()}});
    EXPECT_TRUE(removed.status("auth failed")) << removed.statuses();
    SshCaller kept(host.sshport(), {.user = "Zed", .keys = {ed.file.string()}});
    ASSERT_TRUE(kept.status("auth ok\nshell")) << kept.statuses();
    EXPECT_THAT(kept.expect("Hello Zed, you are on node 0."), Not(HasSubstr("Password:")));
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
    HostProcess host(withssh({.extra = {"--logon-timeout", "1"}, .movabletime = true}));
    SshCaller a(host.sshport(), {.user = "Zed", .mode = "noshell"});
    ASSERT_TRUE(a.status("pty")) << a.statuses();
    ASSERT_TRUE(host.advance(1s));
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
    intochat(host, a, "Alice", b, "Bob");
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

// What a plain (no colour) chat screen shows of a caller's keys, the lines
// joined: a rubout takes back the last character, a line end is no key.
std::string keysshown(const std::string& bytes)
{
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.compare(at, 3, "\b \b") == 0) {
            if (!out.empty()) out.pop_back();
            at += 3;
        } else if (bytes.compare(at, 2, "\r\n") == 0) {
            at += 2;
        } else {
            out += bytes[at++];
        }
    }
    return out;
}

// A paste of several port-fulls over SSH: the host leaves the channel's data
// in libssh while the node's port is full (the SSH window holds the client
// back) and takes it again as the door reads, so every key reaches both
// screens once and in order.
TEST(SshChat, APasteOfSeveralPortFullsReachesBothScreensWholeAndInOrder)
{
    using namespace chattest;
    HostProcess host(withssh({.nodes = 3}));
    SshCaller a(host.sshport(), {.user = "Alice", .width = 80});
    a.logon("Alice", false);
    TelnetCaller b(host.port(), CallerOptions{.width = 80});
    b.logon("Bob", false);
    a.expect("Bob has logged on to node 1.");
    a.expect(kPrompt);
    intochat(host, a, "Alice", b, "Bob");
    std::string paste;
    for (int i = 0; paste.size() < 4 * 4096; ++i) paste += "k" + std::to_string(i) + " ";
    paste += "ZZQ9END";
    a.keys(paste);
    b.expect("ZZQ9END", 60s);
    a.expect("ZZQ9END", 60s);
    EXPECT_TRUE(keysshown(after(b, "Alice is ready! - ESC aborts\r\n")) == paste) << "at Bob";
    EXPECT_TRUE(keysshown(after(a, "Bob is ready! - ESC aborts\r\n")) == paste) << "Alice's echo";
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
