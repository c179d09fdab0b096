// Several doors on one board, end to end: a second door (the greeter) started
// by its name in a sandbox of its own while two other callers chat, `doors`
// and `who` saying what each is and does, the doors' texts read safely and
// again at SIGHUP, and a door's name that would hide a command refused at
// the start.
#include "tests/e2e/e2e.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/chat_support.h"

namespace {

namespace fs = std::filesystem;
using namespace chattest;

const std::string kGreeter = std::string(ORVANE_BIN_DIR) + "/greeter";

// The prompt's answer to a line: from its echo to the next prompt (a notice
// that came before the echo is not part of it).
std::string said(TelnetCaller& c, const std::string& line)
{
    c.line(line);
    c.expect(line + "\r\n");
    return c.expect("Main> ");
}

TEST(HostDoors, ASecondDoorStartsByItsNameWhileTwoOtherCallersChat)
{
    HostProcess host({.nodes = 4,
                      .doorfiles = {{"hello.txt", "Says hello\x1b[2J to you, ni\xc3\xb1o\nnot this line\n"}},
                      .extra = {"--door", "greeter=" + kGreeter, "--door", "hello=" + kGreeter, "--door-info",
                                "greeter=Greets you and echoes a line"}});
    EXPECT_TRUE(host.waitlog("door greeter " + kGreeter + ", door hello " + kGreeter)) << host.log();
    for (const char* step : {"--add-user Sam", "--grant-sysop Sam"}) {
        const std::string cmd = "printf '%s\\n' '" + std::string(kDefaultPassword) + "' | " + ORVANE_BIN_DIR +
                                "/orvane --data '" + host.datadir().string() + "' --password-cost min " + step +
                                " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << step;
    }
    TelnetCaller alice(host.port()), bob(host.port()), gina(host.port()), sam(host.port());
    alice.logon("Alice");
    bob.logon("Bob");
    gina.logon("Gina", false);
    sam.logon("Sam", false);

    // Alice and Bob in the chat door, talking.
    enterdoors(bob, alice);
    alice.line("Bob");
    alice.expect("Waiting for ready signal from Bob.\r\n");
    bob.line("Alice");
    alice.expect("Bob is ready! - ESC aborts\r\n");
    bob.expect("Alice is ready! - ESC aborts\r\n");
    waitchat(host, 0);
    waitchat(host, 1);

    // Each door a line: the option's text, else the first line of NAME.txt
    // in CP437 with its control bytes shown as '?'.
    const std::string doors = said(gina, "doors");
    EXPECT_THAT(doors, HasSubstr("  chat     the chat door\r\n"
                                 "  greeter  Greets you and echoes a line\r\n"
                                 "  hello    Says hello?[2J to you, ni\xa4o\r\n"));
    EXPECT_THAT(said(gina, "help"), HasSubstr("  greeter              the greeter door\r\n"));

    gina.line("greeter");
    gina.expect("Greeter on node 2 says hello, Gina.");
    gina.expect("Greeter: type a line and Enter to end.");
    // While it waits: who, and the sysop's nodes, say what each does.
    const std::string who = said(sam, "who");
    EXPECT_THAT(who, ::testing::ContainsRegex("   2  Gina   in the greeter door\r\n")) << who;
    EXPECT_THAT(who, HasSubstr("Alice")) << who;
    EXPECT_THAT(said(sam, "nodes"), ::testing::ContainsRegex("   2  Gina   127\\.0\\.0\\.1  telnet  [0-9: -]+  in the greeter door\r\n"));
    // A broadcast waits for a caller in a door until the door lets notices in
    // (the greeter never does: it comes at the prompt after it).
    EXPECT_THAT(said(sam, "broadcast Tea in five minutes."), HasSubstr("Sent to 3 callers."));

    // The chat goes on beside it.
    alice.keys("hi");
    expectcoloured(bob, "hi", kMagenta, kCyan);

    gina.line("a line for the greeter");
    const std::string greeted = gina.expect("Greeter got: a line for the greeter");
    EXPECT_THAT(greeted, Not(HasSubstr("Tea in five minutes.")));
    gina.expect("Notice from the sysop: Tea in five minutes.");
    gina.expect("Main> ");
    EXPECT_TRUE(host.waitlog("node 2: door start greeter greeter (task ")) << host.log();
    EXPECT_TRUE(host.waitlog("node 2: door end")) << host.log();
    // In a sandbox of its own, as the chat door is.
    EXPECT_THAT(host.log(), HasSubstr("doors sandboxed:"));
    EXPECT_THAT(host.log(), Not(HasSubstr("refused"))) << host.log();

    bob.keys("yo");
    expectcoloured(alice, "yo", kCyan, kMagenta);

    // The sysop ends a call in the middle of a chat: its door is told to leave.
    EXPECT_THAT(said(sam, "hangup 0"), HasSubstr("Node 0 is hung up."));
    alice.expect("The sysop has ended your call.");
    EXPECT_TRUE(alice.closed());
    EXPECT_TRUE(host.waitlog("node 0: door end")) << host.log();
    EXPECT_TRUE(host.waitlog("node 0: logoff Alice from")) << host.log();
}

TEST(HostDoors, TheDoorsTextsAreReadSafelyAndAgainAtSighup)
{
    HostProcess host({.nodes = 2, .extra = {"--door", "greeter=" + kGreeter, "--door", "hello=" + kGreeter, "--door",
                                            "fifo=" + kGreeter}});
    // A link to a file the doors should not name, and a FIFO that nobody writes.
    std::ofstream(host.doordir().parent_path() / "secret.txt") << "a secret\n";
    fs::create_symlink(host.doordir().parent_path() / "secret.txt", host.doordir() / "hello.txt");
    ASSERT_EQ(mkfifo((host.doordir() / "fifo.txt").c_str(), 0600), 0);
    std::ofstream(host.doordir() / "greeter.txt") << "First text\n";
    ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
    ASSERT_TRUE(host.waitlog("door texts read again (SIGHUP)")) << host.log();
    EXPECT_TRUE(host.waitlog("fifo.txt is not a regular file; passed over")) << host.log();

    TelnetCaller a(host.port());
    a.logon("Alice", false);
    std::string doors = said(a, "doors");
    EXPECT_THAT(doors, HasSubstr("  greeter  First text\r\n  hello    the hello door\r\n  fifo     the fifo door\r\n")) << doors;
    EXPECT_THAT(doors, Not(HasSubstr("secret")));

    std::ofstream(host.doordir() / "greeter.txt") << "Second text\n";
    ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
    ASSERT_TRUE(host.waitlog("door texts read again (SIGHUP)", 5s, 2)) << host.log();
    EXPECT_THAT(said(a, "doors"), HasSubstr("  greeter  Second text\r\n"));
}

TEST(HostDoors, ADoorNamedAsACommandOrNotThereIsAStartError)
{
    char templ[] = "/tmp/orvane-doors-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const fs::path work = templ;
    struct Case {
        std::string door;
        std::string error;
        int status;
    };
    const std::vector<Case> cases = {
        {"who=" + kGreeter, "orvane: --door who=" + kGreeter + ": 'who' is a command at the prompt; give the door another name", 1},
        {"help=" + kGreeter, "orvane: --door help=" + kGreeter + ": 'help' is a command at the prompt; give the door another name", 1},
        {"nodes=" + kGreeter, "orvane: --door nodes=" + kGreeter + ": 'nodes' is a command at the prompt; give the door another name", 1},
        {"doors=" + kGreeter, "orvane: --door doors=" + kGreeter + ": 'doors' is a command at the prompt; give the door another name", 1},
        {"greeter=" + work.string() + "/none", "orvane: --door greeter=" + work.string() + "/none: not an executable program", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.door);
        // (a host that starts after all is stopped, not waited for)
        const std::string cmd = "timeout 20 " + std::string(ORVANE_BIN_DIR) + "/orvane --listen 127.0.0.1:0 --door-dir '" + work.string() +
                                "' --data '" + (work / "data").string() + "' --door '" + c.door + "' 2>&1 </dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        const int status = pclose(p);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << out;
        EXPECT_THAT(out, HasSubstr(c.error + "\n")) << out;
        EXPECT_THAT(out, Not(HasSubstr("started"))) << out;
    }
    fs::remove_all(work);
}

}  // namespace
