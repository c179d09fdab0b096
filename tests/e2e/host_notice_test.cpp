// Pages, sends, hidden nodes and notices between three callers on the host.
#include "tests/e2e/e2e.h"

namespace {

// Three telnet callers drive one host process, and the tests read their screens to see who gets a
// notice, when it comes and what is drawn again after it. The fixture leaves Alice on node 0 and
// Bob on node 1 at their prompts, while the third caller is connected but not yet logged on.
// Absence is checked by typing one more command and searching the text that came before its
// answer. This works only if earlier notices and their prompts have been read off first.
const std::string kQuestion = "Do you want to be disturbed with logons, .pages, and .sends? (y/N)";
const std::string kChoose = "(or 'quit') ?";

class HostNotices : public ::testing::Test {
protected:
    // Three callers on four nodes leave node 3 empty, so a refusal can be tried on a number in
    // range with nobody there.
    HostProcess host{HostOptions{.nodes = 4}};
    // Declared after host, because members are built in this order and each caller needs its port.
    TelnetCaller a{host.port()}, b{host.port()}, c{host.port()};
    void SetUp() override
    {
        a.logon("Alice");
        // The false leaves Bob without ANSI, so the tests see both ways of drawing a line again.
        b.logon("Bob", false);
        a.expect("Bob has logged on to");  // the rest may be wrapped to the next line
        a.expect("node 1.");
        // Alice's prompt is drawn again after the notice. Left unread, it would pass for the end
        // of her first answer in a test.
        a.expect(kPrompt);
    }
    std::string who(TelnetCaller& t)
    {
        t.line("who");
        return t.expect(kPrompt);
    }
    // What reached a caller before the answer to a command typed now: a text
    // the host had sent it would have come first.
    std::string sofar(TelnetCaller& t) { return who(t); }
};

TEST_F(HostNotices, LogonNoticeOnItsOwnLineThenPromptAndTypedTextAgain)
{
    // Both callers leave a command half typed and wait for its echo, so the host already holds the
    // text when the notice arrives.
    a.keys("wh");
    a.expect("wh");
    b.keys("se");
    b.expect("se");
    c.logon("Carol");
    // Alice has ANSI: the line is cleared; Bob has not: a new line.
    a.expect("\r\x1b[KCarol has logged on to node 2.\r\nMain> wh");
    b.expect("\r\nCarol has logged on to node 2.\r\nMain> se");
    // The "o" completes the "wh" typed before the notice, and the list that follows shows that the
    // host kept the input as well as redrawing it.
    a.line("o");
    EXPECT_THAT(a.expect(kPrompt), HasSubstr("   2  Carol"));
    EXPECT_THAT(sofar(c), Not(HasSubstr("has logged on"))) << "not to the caller who logged on";
}

TEST_F(HostNotices, PageAndSendReachTheOtherCaller)
{
    c.logon("Carol");
    b.line("page 0");
    b.expect("Paging node 0.\r\n");
    a.expect("Bob on node 1 is paging you.\r\nMain> ");
    b.line("send 2 hello there, Carol");
    b.expect("Message sent to node 2.\r\n");
    c.expect("Message from Bob on node 1: hello there, Carol\r\nMain> ");
    // Alice's page was read up to its prompt above, so a send to node 2 that also went to her
    // would show here.
    EXPECT_THAT(sofar(a), Not(HasSubstr("hello there")));
}

struct Bad {
    const char* typed;
    const char* answer;
};
constexpr const char* kPageUse = "Use: page N, with N a node from 0 to 3 (who shows who is online).\r\n";
constexpr const char* kSendUse = "Use: send N text, with N a node from 0 to 3 (who shows who is online).\r\n";
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Bad; a
// failing case is then named by its command.
void PrintTo(const Bad& b, std::ostream* os) { *os << b.typed; }

// googletest builds the fixture anew for each case, so every refusal meets a fresh host and no
// notices left from another case.
class HostNoticeRefusal : public HostNotices, public ::testing::WithParamInterface<Bad> {};

TEST_P(HostNoticeRefusal, AMissingOrWrongNodeGetsAClearAnswer)
{
    b.line(GetParam().typed);
    std::string seen = b.expect(kPrompt);
    EXPECT_THAT(seen, HasSubstr(GetParam().answer)) << seen;
    // A page and a send to Alice would both contain "Bob on node", so one search covers both; his
    // logon notice does not contain it.
    EXPECT_THAT(sofar(a), Not(HasSubstr("Bob on node")));
}

// With four nodes the range is 0 to 3: "page 3" is valid but finds nobody, while "page 99" and
// "send 4 hi" are out of range and get the usage text. So does "send 0", which has a node but no
// text.
INSTANTIATE_TEST_SUITE_P(Cases, HostNoticeRefusal,
                         ::testing::Values(Bad{"page 3", "Node 3 is not online.\r\n"},
                                           Bad{"page 2", "Node 2 is not online.\r\n"},  // Carol is still at the name
                                           Bad{"page", kPageUse},
                                           Bad{"page 99", kPageUse},
                                           Bad{"page x", kPageUse},
                                           Bad{"page 1", "That is your own node; page another caller (who shows who is "
                                                         "online).\r\n"},
                                           Bad{"send 3 hi", "Node 3 is not online.\r\n"},
                                           Bad{"send 0", kSendUse},
                                           Bad{"send", kSendUse},
                                           Bad{"send 4 hi", kSendUse},
                                           // wrapped between words at the screen's 80 columns
                                           Bad{"hide 3", "Use: hide 0 (listed), hide 1 (hidden from lists and searches) "
                                                         "or hide 2 (hidden\r\nfrom lists only).\r\n"}));

// Each level of hiding answers in words what it does.
TEST_F(HostNotices, HideSaysWhatItDid)
{
    const std::pair<const char*, const char*> answers[] = {
        {"hide 1", "You are now hidden from lists and searches.\r\n"},
        {"hide 2", "You are now hidden from lists; the chat door can still find you by name.\r\n"},
        {"hide 0", "You are now listed in who and in searches.\r\n"},
    };
    for (const auto& [typed, answer] : answers) {
        b.line(typed);
        const std::string seen = b.expect(kPrompt);
        EXPECT_THAT(seen, HasSubstr(answer)) << typed << ": " << seen;
    }
}

TEST_F(HostNotices, HiddenNodesAreLeftOutOfWhoForEverybodyButThemselves)
{
    c.logon("Carol");
    // Without this, who would stop at the prompt behind the logon notice, and the Not checks below
    // would pass without a list having been read.
    for (auto* t : {&a, &b}) {
        t->expect("Carol has logged on to node 2.");
        t->expect(kPrompt);
    }
    for (const char* level : {"1", "2"}) {
        c.line(std::string("hide ") + level);
        // The callers are separate connections, so Carol's prompt is awaited before the others
        // look; by then her new level holds.
        c.expect(kPrompt);
        EXPECT_THAT(who(a), Not(HasSubstr("   2  Carol"))) << level;
        EXPECT_THAT(who(b), Not(HasSubstr("   2  Carol"))) << level;
        EXPECT_THAT(who(c), HasSubstr("   2  Carol")) << level;
    }
    c.line("hide 0");
    c.expect(kPrompt);
    EXPECT_THAT(who(a), HasSubstr("   2  Carol"));
    // A hidden caller can still be paged.
    c.line("hide 2");
    c.expect(kPrompt);
    a.line("page 2");
    c.expect("Alice on node 0 is paging you.");
}

TEST_F(HostNotices, NoticesWaitInOrderWhileInADoorThenShowAtThePrompt)
{
    a.line("chat");
    a.expect(kQuestion);
    // The "n" declines to be disturbed, so the three notices that follow are expected to wait.
    a.keys("n");
    a.expect(kChoose);
    c.logon("Carol");
    b.line("page 0");
    b.expect(kPrompt);
    b.line("send 0 are you there?");
    b.expect(kPrompt);
    a.line("");  // the door's list: whatever the host had sent came before it
    std::string meanwhile = a.expect(kChoose);
    EXPECT_THAT(meanwhile, Not(HasSubstr("Carol has logged on"))) << meanwhile;
    EXPECT_THAT(meanwhile, Not(HasSubstr("paging you"))) << meanwhile;
    a.line("quit");
    std::string back = a.expect(kPrompt);
    auto logon = back.find("Carol has logged on to node 2.");
    auto page = back.find("Bob on node 1 is paging you.");
    auto send = back.find("Message from Bob on node 1: are you there?");
    // npos is the largest value of its type, so a missing send would still satisfy page < send.
    // All three must be found before their order is compared.
    ASSERT_NE(logon, std::string::npos) << back;
    ASSERT_NE(page, std::string::npos) << back;
    ASSERT_NE(send, std::string::npos) << back;
    EXPECT_LT(logon, page);
    EXPECT_LT(page, send);
    EXPECT_THAT(sofar(a), Not(HasSubstr("Carol has logged on"))) << "shown once";
}

TEST_F(HostNotices, TheChatDoorsPageShowsAtOnceWithThePromptAgain)
{
    b.keys("wh");
    b.expect("wh");
    a.line("chat");
    a.expect(kQuestion);
    a.keys("n");
    a.expect(kChoose);
    // Bob is at the main prompt and not in the door, so he is not ready to chat and is paged
    // there, over his half-typed "wh".
    a.line("Bob");
    a.expect("Username 'Bob' is not ready to chat yet.\r\n");
    a.expect("Paging user...\r\n");
    b.expect("\r\nUser Alice wants to Chat!\r\nMain> wh");
}

TEST(HostNoticeDoor, NoticesReachACallerAtOnceOnceTheDoorAllowsThem)
{
    HostProcess host({.nodes = 3, .door = "crashdoor", .chatcfg = false,
                      .doorfiles = {{"crashdoor.mode", "notices\n"}}});
    TelnetCaller a(host.port()), b(host.port());
    a.logon("Alice");
    a.line("chat");
    // Bob logs on only after the door has reported this, so his notice cannot arrive before
    // notices are allowed.
    a.expect("allowed\r\n");
    b.logon("Bob");
    a.expect("Bob has logged on to node 1.\r\n");
    b.line("send 0 now");
    a.expect("Message from Bob on node 1: now\r\n");
    a.line("bye");
    std::string back = a.expect(kPrompt);
    EXPECT_THAT(back, Not(HasSubstr("Bob has logged on"))) << "not shown twice";
}

}  // namespace

namespace {

// The chat door's partner choice as three callers on the host see it.
TEST_F(HostNotices, TheDoorsListAndSearchFollowWhatTheHostKeeps)
{
    c.logon("Carol");
    for (auto* t : {&a, &b}) {
        t->expect("Carol has logged on to node 2.");
        t->expect(kPrompt);
    }
    // Bob enters the door and stays there, so the list has one caller in chat and one, Carol, at
    // the main menu.
    b.line("chat");
    b.expect(kQuestion);
    b.keys("n");
    b.expect(kChoose);
    a.line("chat");
    a.expect(kQuestion);
    a.keys("n");
    a.expect(kChoose);
    // An empty line makes the door list again, and the text up to its next question is that list.
    a.line("");
    std::string list = a.expect(kChoose);
    EXPECT_THAT(list, HasSubstr("Examining 1 : Bob (in chat)\r\nExamining 2 : Carol in Main menu\r\n"))
        << list;
    a.line("Nobody");
    a.expect("Username 'Nobody' is not logged on now.\r\n");
    // hide 1: out of the list and not found by name.
    c.line("hide 1");
    c.expect(kPrompt);
    a.line("");
    list = a.expect(kChoose);
    EXPECT_THAT(list, Not(HasSubstr("Carol"))) << list;
    // Case is not why this fails: "CAROL" is found below at level 2, so it is hide 1 that keeps
    // her from being found.
    a.line("carol");
    a.expect("Username 'carol' is not logged on now.\r\n");
    // hide 2: out of the list, but found, not ready, and paged at its prompt.
    c.line("hide 2");
    c.expect(kPrompt);
    c.keys("he");
    c.expect("he");
    a.line("CAROL");
    a.expect("Username 'CAROL' is not ready to chat yet.\r\n");
    c.expect("User Alice wants to Chat!\r\nMain> he");
    a.line("quit");
    a.expect(kPrompt);
}

}  // namespace
