// Choosing a partner with three real callers on the running host: the list as
// each caller sees it, names that are not online or not ready, the page at the
// other caller's prompt, hidden nodes, notices kept while in the door, quit.
#include "tests/e2e/e2e.h"

#include "tests/e2e/chat_support.h"

namespace chattest {
namespace {

// Alice on node 0 and Carol on node 2 take ANSI, Bob on node 1 does not.
class ChatThreeCallers : public testing::Test {
protected:
    void SetUp() override
    {
        a.logon("Alice");
        b.logon("Bob", false);
        a.expect("Bob has logged on to");  // the rest may be wrapped to the next line
        a.expect("node 1.");
        a.expect(kPrompt);
        c.logon("Carol");
        a.expect("Carol has logged on to node 2.");
        a.expect(kPrompt);
        b.expect("Carol has logged on to node 2.");
        b.expect(kPrompt);
    }

    HostProcess host{HostOptions{.nodes = 4}};
    TelnetCaller a{host.port()}, b{host.port()}, c{host.port()};
};

TEST_F(ChatThreeCallers, EachCallerSeesTheOthersInNodeOrder)
{
    enterdoors(c, a);
    EXPECT_EQ(list(a), "\r\nExamining 1 : Bob in Main menu\r\nExamining 2 : Carol (in chat)\r\n" + kPromptAgain);
    EXPECT_EQ(list(c), "\r\nExamining 0 : Alice (in chat)\r\nExamining 1 : Bob in Main menu\r\n" + kPromptAgain);
    a.line("quit");
    a.expect(kPrompt);
    EXPECT_EQ(list(c), "\r\nExamining 0 : Alice in Main menu\r\nExamining 1 : Bob in Main menu\r\n" + kPromptAgain);
}

TEST(ChatAlone, NobodyElseOnline)
{
    HostProcess host({.nodes = 2});
    TelnetCaller a(host.port());
    a.logon("Alice");
    enterdoor(a);
    EXPECT_EQ(list(a), "\r\nNo one else online!\r\n" + kPromptAgain);
    a.line("quit");
    a.expect(kPrompt);
}

TEST_F(ChatThreeCallers, NamesNotOnlineOrNotReadyAndThePageAtTheOthersPrompt)
{
    enterdoor(a);
    a.line("Zed");
    EXPECT_EQ(a.expect(kChoose), "Zed\r\nUsername 'Zed' is not logged on now.\r\n" + kPromptAgain);
    a.line("Alice");
    EXPECT_EQ(a.expect(kChoose), "Alice\r\nUsername 'Alice' is not logged on now.\r\n" + kPromptAgain);

    b.keys("wh");
    b.expect("wh");
    a.line("bOB");
    EXPECT_EQ(a.expect(kChoose),
              "bOB\r\nUsername 'bOB' is not ready to chat yet.\r\nPaging user...\r\n" + kPromptAgain);
    // At once, on its own line, and then the prompt and what Bob had typed.
    b.expect("\r\nUser Alice wants to Chat!\r\nMain> wh");
    b.line("o");
    EXPECT_THAT(b.expect(kPrompt), HasSubstr("   0  Alice"));
    EXPECT_THAT(c.beforemarker(), Not(HasSubstr("wants to Chat"))) << "the page is for Bob alone";
}

TEST_F(ChatThreeCallers, HidingChangesWhatTheListAndTheSearchFind)
{
    enterdoor(a);
    c.line("hide 1");
    c.expect(kPrompt);
    EXPECT_EQ(list(a), "\r\nExamining 1 : Bob in Main menu\r\n" + kPromptAgain);
    a.line("Carol");
    EXPECT_EQ(a.expect(kChoose), "Carol\r\nUsername 'Carol' is not logged on now.\r\n" + kPromptAgain);

    c.line("hide 2");
    c.expect(kPrompt);
    EXPECT_EQ(list(a), "\r\nExamining 1 : Bob in Main menu\r\n" + kPromptAgain);
    a.line("Carol");
    EXPECT_EQ(a.expect(kChoose),
              "Carol\r\nUsername 'Carol' is not ready to chat yet.\r\nPaging user...\r\n" + kPromptAgain);
    c.expect("User Alice wants to Chat!");

    c.line("hide 0");
    c.expect(kPrompt);
    EXPECT_EQ(list(a), "\r\nExamining 1 : Bob in Main menu\r\nExamining 2 : Carol in Main menu\r\n" + kPromptAgain);

    // Hidden but waiting in the door: listed, and found by name.
    c.line("hide 1");
    c.expect(kPrompt);
    enterdoor(c);
    EXPECT_EQ(list(a), "\r\nExamining 1 : Bob in Main menu\r\nExamining 2 : Carol (in chat)\r\n" + kPromptAgain);
    c.keys("Bo");  // Carol has begun to type an answer
    c.expect("Bo");
    a.line("carol");
    a.expect("Waiting for ready signal from Carol.\r\n");
    // Carol is told at once, on a line of its own, and the door's question
    // with what she had typed is drawn again below it.
    EXPECT_EQ(c.expect("(or 'quit') ?Bo"),
              "\r\nAlice is waiting to chat with you: type Alice.\r\nWith whom will you be Chatting (or 'quit') ?Bo");
    c.keys("\b\b");
    c.expect("\b \b\b \b");
    EXPECT_EQ(list(c), "\r\nExamining 0 : Alice (Wants to Chat!)\r\nExamining 1 : Bob in Main menu\r\n" + kPromptAgain);
    // A quit line ends the wait for Carol's signal, too.
    a.line("quit");
    a.expect(kPrompt);
    c.line("quit");
    c.expect(kPrompt);
}

TEST_F(ChatThreeCallers, ALogonNoticeWaitsWhileInTheDoorAndQuitBringsItBack)
{
    enterdoor(a, 'y');
    b.hangup();
    EXPECT_TRUE(host.waitlog("node 1: logoff Bob"));
    TelnetCaller d(host.port());
    d.logon("Dave");
    c.expect("Dave has logged on to node");
    EXPECT_THAT(a.beforemarker(), Not(HasSubstr("Dave"))) << "kept while Alice chooses";
    a.line("QuIt");
    std::string back = a.expect(kPrompt);
    EXPECT_THAT(back, HasSubstr("Dave has logged on to node")) << back;
    EXPECT_TRUE(host.waitlog("node 0: door end, exit status 0"));
    a.line("who");
    std::string who = a.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
    EXPECT_THAT(who, HasSubstr("Main menu")) << who;
}

}  // namespace
}  // namespace chattest
