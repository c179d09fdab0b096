// The host check door on the real host: each further request, and what the
// host did with it as the caller, another caller or the sysop log sees it.
#include "tests/e2e/e2e.h"

#include <string>
#include <vector>

namespace {

const std::string kDoorPrompt = "hostcheck> ";

class HostCheckRequests : public ::testing::Test {
protected:
    HostProcess host{HostOptions{.nodes = 4, .door = "hostcheck", .chatcfg = false, .extra = {"--name", "Test BBS"}}};
    TelnetCaller a{host.port(), {.width = 100, .height = 24, .ttype = "xterm-test"}};

    void SetUp() override
    {
        a.logon("Alice");
        enterdoor(a);
    }
    void enterdoor(TelnetCaller& t)
    {
        t.line("chat");
        t.expect("Host check door on node");
        t.expect(kDoorPrompt);
    }
    // Types a command and returns what came up to the next door prompt.
    std::string run(TelnetCaller& t, const std::string& command)
    {
        t.line(command);
        return t.expect(kDoorPrompt);
    }
};

// The screen fields of the user record follow the caller's window while the
// door runs: a door reads them afresh and finds the new size.
// (layout 2: the caller chose none.)
TEST_F(HostCheckRequests, TheScreenFieldsFollowAResizeWhileInTheDoor)
{
    EXPECT_THAT(run(a, "node 0"), HasSubstr("width 100, height 24, layout 2,"));
    a.resize(90, 33);
    EXPECT_THAT(run(a, "node 0"), HasSubstr("width 90, height 33, layout 2,"));
    a.resize(0, 0);   // not known: the width 80, the height 0
    EXPECT_THAT(run(a, "node 0"), HasSubstr("width 80, height 0, layout 2,"));
}

TEST_F(HostCheckRequests, EachRequestOfTheCallerItself)
{
    struct Step {
        const char* command;   // null: only what comes up to the next prompt
        const char* shows;
    };
    const Step steps[] = {
        {"term", "= term (10): xterm-test\r\n"},
        {"bbsname", "= bbsname (8): Test BBS\r\n"},
        {"load", "= load 4003\r\n"},   // 4000h and the three free nodes
        {"query9", "= query9 1: Alice\r\n"},
        {"node 0", "status 6, hidden 0, ansi 1, width 100, height 24, layout 2, name 'Alice', activity 'a door'"},
        {"signal 13 2", "= signal 13 2 sent"},
        {"node 0", "hidden 2,"},
        {"signal 13 7", "= signal 13 7 sent"},          // refused: stays 2
        {"node 0", "hidden 2,"},
        {"signal 13 0", "= signal 13 0 sent"},
        {"signal 20 0", "= signal 20 0 sent"},
        {"node 0", "ansi 0,"},
        {"notify 23", "\f"},
        {"signal 20 1", "= signal 20 1 sent"},
        {"notify 23", "\x1b[2J\x1b[H"},
        {"signal 14 3", "\a\a\a"},
        {"signal 19 132", "= signal 19 132 sent"},
        {"node 0", "width 132,"},
        {"find Alice", "= find Alice: found Alice, width 132\r\n"},
        {"signal 19 5", "= signal 19 5 sent"},          // refused: too narrow
        {"node 0", "width 132,"},
        {"wide 31 1", "= wide 31 0 1 sent"},
        {"node 0", "status 9,"},
        {"wide 31 0", "= wide 31 0 0 sent"},
        {"node 0", "status 6,"},
        {"wide 32 5", "The sysop has been paged.\r\n"},
        {"signal 5 77", "= signal 5 77 sent"},
        {"post hello log", "= post 9\r\n"},
        {"line to myself", "to myself\r\n= line 10\r\n"},
        // A text to the own mailbox arrives as a typed line would: the door
        // takes it for its next command.
        {"mail self bbsname", "= mail 7 to "},
        {nullptr, "= bbsname (8): Test BBS\r\n"},
        {"wait 1", "= wait timed out\r\n"},
        {"widecall 1 2 3", "= widecall 1 2 3 done\r\n"},
        {"find Nobody", "= find Nobody: not found (0)\r\n"},
        {"find 1", "= find 1: found Alice, width 132\r\n"},
        {"find 00000001", "= find 00000001: found Alice"},
        {"signal 99 1", "= signal 99 1 sent"},
    };
    for (const Step& s : steps) {
        std::string seen = s.command ? run(a, s.command) : a.expect(kDoorPrompt);
        const char* what = s.command ? s.command : "(no command)";
        EXPECT_THAT(seen, HasSubstr(s.shows)) << what << " showed:\n" << seen;
    }
    for (const char* line : {"node 0: door mark 77", "node 0: door says: hello log", "node 0: Alice pages the sysop (5)",
                             "node 0: wide call 1 2 3", "refused request type 13", "refused request type 19",
                             "request type 99 is not handled"})
        EXPECT_TRUE(host.waitlog(line)) << line;
    a.line("quit");
    a.expect("= bye");
    a.expect(kPrompt);
}

TEST_F(HostCheckRequests, ALineTypedInTimeIsRead)
{
    a.line("wait 20");
    a.expect("= waiting 20 seconds for a line");
    a.line("here it is");
    std::string seen = a.expect(kDoorPrompt);
    EXPECT_THAT(seen, HasSubstr("= wait got (10): here it is")) << seen;
}

TEST_F(HostCheckRequests, RequestsAboutOtherCallers)
{
    TelnetCaller b(host.port());
    b.logon("Bob");
    std::string seen = run(a, "query9");
    EXPECT_THAT(seen, HasSubstr("= query9 2: Alice, Bob")) << seen;
    // A hidden caller is left out, as "who" leaves them out.
    b.line("hide 1");
    b.expect(kPrompt);
    seen = run(a, "query9");
    EXPECT_THAT(seen, HasSubstr("= query9 1: Alice\r")) << seen;
    b.line("hide 0");
    b.expect(kPrompt);
    EXPECT_THAT(run(a, "find bob"), HasSubstr("= find bob: found Bob, width 80"));
    EXPECT_THAT(run(a, "find 2"), HasSubstr("= find 2: found Bob"));
    EXPECT_THAT(run(a, "load"), HasSubstr("= load 4002"));

    run(a, "wide 29 1 77");
    b.expect("Node 0 (Alice) signals 77.");
    // A node without a caller is refused.
    run(a, "wide 29 3 1");
    EXPECT_TRUE(host.waitlog("refused request type 29"));

    // Bob's client gave no terminal type.
    enterdoor(b);
    EXPECT_THAT(run(b, "term"), HasSubstr("= term (0): \r\n"));
}

TEST_F(HostCheckRequests, NoticesLetThroughAndHeldAgain)
{
    run(a, "allow");
    TelnetCaller c(host.port());
    c.logon("Carol");
    a.expect("Carol has logged on to node 1.");
    run(a, "notify 22");
    TelnetCaller d(host.port());
    d.logon("Dave");
    EXPECT_THAT(a.beforemarker(), Not(HasSubstr("Dave has logged on")));
    a.line("quit");
    std::string back = a.expect(kPrompt);
    EXPECT_THAT(back, HasSubstr("Dave has logged on to node 2.")) << back;
}

}  // namespace
