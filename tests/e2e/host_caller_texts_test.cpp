// What a caller meets of the host's own texts and questions, end to end: the
// board's name, texts wrapped at a narrow screen, who in words, one-key
// questions, the prompt's line editing, a call of the same name that
// lingers, and one warning before a time-out.
#include "tests/e2e/e2e.h"

#include <signal.h>

#include <fstream>

#include "tests/e2e/chat_screen.h"
#include "tests/e2e/chat_support.h"

namespace {

using chattest::Screen;

TEST(HostTexts, TheWelcomeNamesTheBoardAndQuestionsWrapBetweenWordsAtFortyColumns)
{
    HostProcess host({.nodes = 2, .extra = {"--name", "Lakeside BBS"}});
    TelnetCaller a(host.port(), CallerOptions{.width = 40});
    a.expect("Welcome to Lakeside BBS, node 0.");
    a.expect("Name: ");
    a.line("Zacharias");
    a.expect("key) ");
    Screen s(40);
    s.feed(a.data());
    const int row = s.cursorrow();
    EXPECT_EQ(s.row(row - 1), "Zacharias is not known here. Register as");
    EXPECT_EQ(s.row(row), "a new user? (y/N, one key)");
    EXPECT_EQ(s.cursorcol(), 27);
}

// The one rule of wrapping: what the host lays into a screen that is not its
// writer's own (the page another node's door sends) is wrapped between words
// at that caller's width; a door's texts to its own caller are shown as the
// door wrote them.
TEST(HostTexts, AnotherNodesTextWrapsAtTheCallersWidthTheOwnDoorsDoesNot)
{
    HostProcess host({.nodes = 2});
    TelnetCaller a(host.port());
    TelnetCaller b(host.port(), CallerOptions{.width = 20});
    a.logon("Alice");
    b.logon("Bob");
    chattest::enterdoor(a);
    a.line("Bob");
    a.expect("Paging user...");
    b.expect("Chat!");
    b.expect(kPrompt);
    Screen s(20);
    s.feed(b.data());
    const int row = s.cursorrow();
    EXPECT_EQ(s.row(row - 2), "User Alice wants to") << b.data();
    EXPECT_EQ(s.row(row - 1), "Chat!") << b.data();
    b.line("chat");
    b.expect(chattest::kQuestion);  // the door's own, unbroken
    b.keys("n");
    b.expect("\r\n" + chattest::kChoose);
}

// On a narrow screen help's lines wrap with their second lines under their
// text, not at the first column.
TEST(HostTexts, HelpsSecondLinesStandUnderTheirTextAtFortyColumns)
{
    HostProcess host({.nodes = 2});
    TelnetCaller a(host.port(), CallerOptions{.width = 40});
    a.logon("Alice");
    a.line("help");
    a.expect("this list");
    a.expect(kPrompt);
    Screen s(40);
    s.feed(a.data());
    int layout = -1;
    for (int r = 0; r < 24; ++r)
        if (s.row(r).starts_with("  layout [split|lines] how")) layout = r;
    ASSERT_GE(layout, 0);
    EXPECT_EQ(s.row(layout + 1), std::string(23, ' ') + "lays out a chat");
    for (int r = 0; r < 24; ++r)
        if (s.row(r).starts_with("  colour")) {
            EXPECT_EQ(s.row(r + 1), std::string(23, ' ') + "this and later");
            EXPECT_EQ(s.row(r + 2), std::string(23, ' ') + "calls");
        }
}

TEST(HostTexts, WhoSaysWhatADoorsCallerIsDoingThroughTheTableBesideTheDoors)
{
    HostProcess host({.nodes = 3,
                      .doorfiles = {{"activities.cfg", "# for the chat door\n"
                                                       "CChat = in the chat door\n"
                                                       "CChat_{node} = chatting with {name}\n"}}});
    TelnetCaller a(host.port()), b(host.port()), c(host.port());
    a.logon("Alice");
    b.logon("Bob");
    c.logon("Carol");
    chattest::enterdoor(a);
    c.line("who");
    std::string who = c.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice  in the chat door\r\n")) << who;
    EXPECT_THAT(who, HasSubstr("   1  Bob    Main menu\r\n")) << who;
    chattest::enterdoor(b);
    a.line("Bob");
    b.line("Alice");
    a.expect("Bob is ready! - ESC aborts\r\n");
    b.expect("Alice is ready! - ESC aborts\r\n");
    chattest::waitchat(host, 0);
    c.line("who");
    who = c.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice  chatting with Bob\r\n")) << who;
    EXPECT_THAT(who, HasSubstr("   1  Bob    chatting with Alice\r\n")) << who;
    EXPECT_THAT(who, Not(HasSubstr("CChat"))) << who;

    // The table is read at the start and at SIGHUP, not as `who` is typed.
    std::ofstream(host.doordir() / "activities.cfg") << "CChat_{node} = talking to {name}\n";
    c.line("who");
    who = c.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice  chatting with Bob\r\n")) << who;
    ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
    ASSERT_TRUE(host.waitlog("activity names read again (SIGHUP)")) << host.log();
    c.line("who");
    who = c.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice  talking to Bob\r\n")) << who;
}

// "y" and then the password typed at once: the y registers, and what
// follows is the password, not a "No" to the question.
TEST(HostTexts, AYesTypedAheadOfThePasswordRegisters)
{
    HostProcess host({.nodes = 1});
    TelnetCaller a(host.port());
    a.expect("Name: ");
    a.line("Dora");
    a.expect("key) ");
    a.keys(std::string("y") + kDefaultPassword + "\r");
    a.expect("Yes\r\nChoose a password.\r\n");
    a.expect("Once more, to be sure.");
    a.line(kDefaultPassword);
    a.expect("Welcome, new user number 1.");
    a.expect("ANSI");
    EXPECT_TRUE(host.waitlog("new user 1 Dora"));
}

// Left and right, Home and End edit the line; up and down bring back the
// lines typed before; ? is help. The keys are a terminal's own sequences.
TEST(HostPrompt, CursorKeysEditTheLineAndUpBringsBackTheLastOnes)
{
    HostProcess host({.nodes = 1});
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.keys("wo\x1b[Dh\x1b[C\r");  // "wo", left, "h": "who"
    std::string who = a.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
    a.keys("elp\x1b[Hh\x1bOF\r");  // Home, "h", End (application mode): "help"
    EXPECT_THAT(a.expect(kPrompt), HasSubstr("Commands:"));
    a.keys("\x1b[A\x1b[A\r");  // up twice: "who"
    who = a.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
    a.line("?");
    std::string help = a.expect(kPrompt);
    EXPECT_THAT(help, HasSubstr("help or ?")) << help;
    EXPECT_THAT(help, HasSubstr("up and down bring back the last lines")) << help;
    Screen s(80);
    s.feed(a.data());
    EXPECT_EQ(s.row(s.cursorrow()), "Main>");
}

// The door never sees the keys the prompt edits with: at the door's
// one-key question, an arrow is no answer.
TEST(HostPrompt, ADoorSeesNoCursorKeys)
{
    HostProcess host({.nodes = 1});
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    a.expect("(y/N)");
    a.keys("\x1b[A\x1b[D");
    a.keys("n");
    a.expect("(or 'quit') ?");
    EXPECT_THAT(a.data(), Not(HasSubstr("\x1b[A"))) << a.data();
}

// A call that lingers (a dropped connection not yet timed out) under the
// same name: after the right password the caller may end it; its door is
// told to leave as at any hang-up, and the logon goes on here.
TEST(HostNames, TheRightPasswordMayEndTheOtherCallOfTheSameName)
{
    HostProcess host({.nodes = 3});
    TelnetCaller old(host.port());
    old.logon("Anna");
    chattest::enterdoor(old);
    EXPECT_TRUE(host.waitlog("node 0: door start"));

    TelnetCaller now(host.port());
    now.expect("Name: ");
    now.line("aNnA");
    now.expect("Password: ");
    now.line(kDefaultPassword);
    now.expect("You are logged on at node 0. End that call and go on here? (y/N, one key) ");
    now.keys("y");
    old.expect("You logged on again at node 1; this call ends. Goodbye.");
    EXPECT_TRUE(old.closed());
    now.expect("Hello Anna, you are on node 1.");
    now.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 0: logoff Anna from")) << host.log();
    EXPECT_TRUE(host.waitlog("node 0: door end")) << host.log();
    EXPECT_TRUE(host.waitlog("node 1: logon Anna")) << host.log();
    now.line("who");
    std::string who = now.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   1  Anna")) << who;
    EXPECT_THAT(who, Not(HasSubstr("   0  Anna"))) << who;
}

// A lingering call whose client no longer reads (its output backed up): the
// caller who takes the name over is not kept waiting for that output to go
// or for the host's cut-off. The old call ends at the answer.
TEST(HostNames, ACallWhoseClientIsFrozenEndsAtOnceWhenTakenOver)
{
    HostProcess host({.nodes = 3, .extra = {"--message-rate", "0"}});
    TelnetCaller old(host.port(), {.receivebuffer = 4096});
    old.logon("Anna");
    TelnetCaller sender(host.port());
    sender.logon("Sam");
    // Anna's client stops reading; what Sam sends her backs up until the
    // host drops notices for her rather than hold more.
    const std::string text = "send 0 " + std::string(200, 'f') + "\r\n";
    std::string batch;
    for (int i = 0; i < 500; ++i) batch += text;
    bool backedup = false;
    for (int round = 0; round < 200 && !backedup; ++round) {
        sender.raw(batch);
        for (int i = 0; i < 500; ++i) sender.expect("Message sent to node 0.", 10s);
        backedup = host.waitlog("node 0: notices dropped (output not read)", 1ms);
    }
    ASSERT_TRUE(backedup) << host.log();

    TelnetCaller now(host.port());
    now.expect("Name: ");
    now.line("Anna");
    now.expect("Password: ");
    now.line(kDefaultPassword);
    now.expect("You are logged on at node 0. End that call and go on here? (y/N, one key) ");
    now.keys("y");
    ASSERT_TRUE(host.waitlog("node 2: Anna ends the call at node 0")) << host.log();
    // Sam's next line is read after the host took the answer: node 0 is free by then.
    sender.line("who");
    const std::string who = sender.expect("   1  Sam");
    EXPECT_THAT(who, Not(HasSubstr("   0  Anna"))) << who;
    EXPECT_TRUE(host.waitlog("node 0: logoff Anna from")) << host.log();
    EXPECT_THAT(host.log(), HasSubstr("(call ended from node 2)")) << host.log();
    now.expect("Hello Anna, you are on node 2.");
    now.expect(kPrompt);
}

// The logon's deadline comes with the idle warning's time: one text, the
// time-out's, not a warning of seconds that are not left.
TEST(HostTimeouts, OneTextWhenTheLogonDeadlineComesFirst)
{
    HostProcess host({.nodes = 1, .extra = {"--logon-timeout", "2", "--idle-timeout", "4"}, .movabletime = true});
    TelnetCaller a(host.port());
    a.expect("Name: ");
    ASSERT_TRUE(host.advance(2s));
    a.expect("The logon took too long. Goodbye.");
    EXPECT_TRUE(a.closed());
    EXPECT_THAT(a.data(), Not(HasSubstr("Still there?"))) << a.data();
    EXPECT_THAT(a.data(), Not(HasSubstr("hung up in"))) << a.data();
}

// With the idle deadline first, the warning is the idle one, as before.
TEST(HostTimeouts, TheIdleWarningWhenTheIdleDeadlineComesFirst)
{
    HostProcess host({.nodes = 1, .extra = {"--logon-timeout", "30", "--idle-timeout", "2"}, .movabletime = true});
    TelnetCaller a(host.port());
    a.expect("Name: ");
    ASSERT_TRUE(host.advance(1s));
    a.expect("Still there? Without a key you will be hung up in 1 second.");
    ASSERT_TRUE(host.advance(1s));
    a.expect("Idle too long. Goodbye.");
    EXPECT_THAT(a.data(), Not(HasSubstr("The logon"))) << a.data();
}

}  // namespace
