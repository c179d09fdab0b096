// What one caller cannot do to the others, end to end: hold a name by typing
// it, hold a node by never finishing the logon, guess passwords at full
// speed, or open more connections than its address may.
#include "tests/e2e/e2e.h"

#include <chrono>
#include <map>
#include <string>

namespace {

// A registered user, logged off again.
void registered(HostProcess& host, const std::string& name)
{
    TelnetCaller a(host.port());
    a.logon(name);
    a.line("quit");
    EXPECT_TRUE(a.closed());
    EXPECT_TRUE(host.waitlog("new user"));
}

TEST(HostNames, ANameTypedAtThePasswordIsNotHeld)
{
    HostProcess host({.nodes = 3});
    registered(host, "Alice");

    TelnetCaller squatter(host.port());
    squatter.expect("Name: ");
    squatter.line("Alice");
    squatter.expect("Password: ");

    // The real user is asked for the password too, and logs on.
    TelnetCaller alice(host.port());
    alice.logon("Alice");
    alice.line("who");
    std::string who = alice.expect(kPrompt);
    EXPECT_THAT(who, Not(HasSubstr("Logging on"))) << who;

    // The right password at the first prompt now finds the name logged on
    // elsewhere: the caller may end that call; declined, the name is asked again.
    squatter.line(kDefaultPassword);
    squatter.expect("You are logged on at node 1. End that call and go on here? (y/N, one key) ");
    squatter.keys("n");
    squatter.expect("Name: ");
    EXPECT_THAT(squatter.rest(), Not(HasSubstr("Hello")));
    alice.line("who");
    EXPECT_THAT(alice.expect(kPrompt), HasSubstr("Alice")) << "the other call goes on";
}

TEST(HostNames, ANewNameIsClaimedWhenItsRegistrationCompletes)
{
    HostProcess host({.nodes = 3});
    TelnetCaller first(host.port());
    first.expect("Name: ");
    first.line("Dora");
    first.expect("Register as a new user? (y/N, one key) ");

    TelnetCaller second(host.port());
    second.logon("Dora");  // registers and logs on while the first one waits

    first.line("y");
    first.expect("Password: ");
    first.line(kDefaultPassword);
    first.expect("Password: ");
    first.line(kDefaultPassword);
    first.expect("That name was just taken.");
    first.expect("Name: ");
}

// A name's CP437 bytes reach the log as the characters they are, in UTF-8:
// 9Bh, a terminal's 8-bit CSI, is the cent sign there and no control.
TEST(HostNames, AnEightBitNameReachesTheLogAsItsCharacters)
{
    HostProcess host({.nodes = 2});
    TelnetCaller a(host.port());
    a.logon("\x9B" "2JJoe Bj\x94rn");
    EXPECT_TRUE(host.waitlog("logon \xc2\xa2" "2JJoe Bj\xc3\xb6rn from")) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("\x9B")));
}

// The deadline counts from the connect, whatever comes meanwhile: keys that
// keep coming do not put it off. The board's time is moved on, so the
// deadline is set far beyond what the test takes in real time.
TEST(HostLogonTime, ALogonThatNeverFinishesIsHungUpWhateverItSends)
{
    HostProcess host({.nodes = 2, .extra = {"--logon-timeout", "60"}, .movabletime = true});
    TelnetCaller slow(host.port());
    slow.expect("Name: ");
    TelnetCaller quick(host.port());
    quick.logon("Quick");
    slow.keys("S");
    slow.expect("S");
    ASSERT_TRUE(host.advance(50s));
    slow.keys("t");  // keys keep coming, but the logon does not finish
    slow.expect("t");
    EXPECT_THAT(slow.beforemarker(), Not(HasSubstr("took too long"))) << slow.data();
    ASSERT_TRUE(host.advance(10s));
    slow.expect("The logon took too long. Goodbye.");
    EXPECT_TRUE(slow.closed());
    EXPECT_TRUE(host.waitlog("(logon time-out)")) << host.log();
    EXPECT_THAT(host.log(), HasSubstr("node 0: hang-up before logon, from 127.0.0.1:")) << host.log();
    // A caller that logged on in time is not touched by it.
    quick.line("who");
    std::string who = quick.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("Quick")) << who;
}

TEST(HostAddresses, ConnectionsPerAddressAreLimitedWhenAsked)
{
    HostProcess host({.nodes = 4, .extra = {"--max-per-address", "2"}});
    TelnetCaller a(host.port());
    a.expect("Name: ");
    TelnetCaller b(host.port());
    b.expect("Name: ");
    TelnetCaller c(host.port());
    c.expect("Too many connections from your address; please close one first.");
    EXPECT_TRUE(c.closed());
    EXPECT_THAT(c.data(), Not(HasSubstr("Name: ")));
    EXPECT_TRUE(host.waitlog("refused: Too many connections"));

    a.hangup();
    EXPECT_TRUE(host.waitlog("node 0: hang-up before logon"));
    TelnetCaller d(host.port());
    d.expect("Name: ");
}

TEST(HostAddresses, LoopbackIsNotLimitedByDefault)
{
    HostProcess host({.nodes = 6});
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    for (int i = 0; i < 6; ++i) {
        callers.push_back(std::make_unique<TelnetCaller>(host.port()));
        callers.back()->expect("Name: ");
    }
}

// Each wrong password's answer is held for the throttle's wait, doubling
// per failure up to its longest and counted across connections; the right
// password after the last wait still logs on. The waits are far longer than
// the test takes in real time, so each answer comes only once the board's
// time has moved past it: moved to ten seconds short of it, the answer is
// not there yet. Another caller's line marks that: what the host sent before it
// answered him is on the socket by then.
TEST(HostPasswords, WrongPasswordsAreSlowedAndTheRightOneStillWorks)
{
    HostProcess host({.nodes = 3,
                      .extra = {"--fail-delay", "20000", "--fail-delay-max", "80000", "--logon-timeout", "600"},
                      .movabletime = true});
    registered(host, "Erin");
    TelnetCaller other(host.port());
    other.logon("Olaf");
    const int waits[] = {20000, 40000, 80000, 80000, 80000, 80000};
    std::map<int, int> logged;   // how often each wait was logged so far
    int failure = 0;
    for (int connection = 0; connection < 2; ++connection) {
        TelnetCaller t(host.port());
        t.expect("Name: ");
        t.line("Erin");
        for (int i = 0; i < 3; ++i, ++failure) {
            const int wait = waits[failure];
            t.expect("Password: ");
            t.line("Not-Her-Password");
            ASSERT_TRUE(host.waitlog("failed sign-in from 127.0.0.1: wrong password for Erin (next answer in " +
                                         std::to_string(wait) + " ms)",
                                     5s, ++logged[wait]))
                << host.log();
            ASSERT_TRUE(host.advance(std::chrono::milliseconds(wait) - 10s));
            other.line("who");
            other.expect(kPrompt);
            // Only what is on the socket already is read (a millisecond's poll).
            const std::size_t from = t.data().size() - t.rest().size();
            EXPECT_FALSE(t.until([from](const std::string& d) { return d.find("Wrong password.", from) != std::string::npos; },
                                 1ms))
                << "answered before its wait, failure " << failure << ":\n" << t.data();
            ASSERT_TRUE(host.advance(10s));
            t.expect("Wrong password.");
        }
        EXPECT_TRUE(t.closed());
    }

    TelnetCaller erin(host.port());
    erin.expect("Name: ");
    erin.line("Erin");
    erin.expect("Password: ");
    erin.line(kDefaultPassword);
    erin.expect("Hello Erin");  // her colour answer is remembered from the registration
}

// A host stopped while a wrong password's answer waits ends cleanly: the
// pause is let go with the loop, and nothing of the sign-in runs after it.
TEST(HostPasswords, AStopWhileAWrongPasswordsAnswerWaitsEndsCleanly)
{
    HostProcess host({.nodes = 2, .extra = {"--fail-delay", "20000"}, .movabletime = true});
    registered(host, "Erin");
    TelnetCaller t(host.port());
    t.expect("Name: ");
    t.line("Erin");
    t.expect("Password: ");
    t.line("Not-Her-Password");
    ASSERT_TRUE(host.waitlog("wrong password for Erin (next answer in 20000 ms)")) << host.log();
    ASSERT_TRUE(host.advance(1s));
    EXPECT_EQ(host.stop(), 0) << host.log();
    EXPECT_TRUE(t.closed());
}

// Five pages and messages in any ten seconds; the window is reached by
// moving the board's time: halfway through it the sixth is still refused.
TEST(HostMessages, PagesAndMessagesAreLimitedPerSender)
{
    HostProcess host({.nodes = 2, .movabletime = true});
    TelnetCaller a(host.port()), b(host.port());
    a.logon("Alice");
    b.logon("Bob");
    for (int i = 0; i < 3; ++i) {
        a.line("send 1 hello " + std::to_string(i));
        a.expect("Message sent to node 1.");
    }
    for (int i = 0; i < 2; ++i) {
        a.line("page 1");
        a.expect("Paging node 1.");
    }
    a.line("send 1 one too many");
    a.expect("Too many pages and messages at once; please wait a few seconds.");
    a.expect(kPrompt);
    b.expect("hello 2");
    std::string more = b.beforemarker();
    EXPECT_THAT(more, Not(HasSubstr("one too many"))) << more;

    ASSERT_TRUE(host.advance(5s));
    a.line("send 1 still too many");
    a.expect("Too many pages and messages at once; please wait a few seconds.");
    a.expect(kPrompt);
    ASSERT_TRUE(host.advance(5s));
    a.line("send 1 in time again");
    a.expect("Message sent to node 1.");
    b.expect("in time again");
    more = b.beforemarker();
    EXPECT_THAT(more, Not(HasSubstr("still too many"))) << more;
}

// A caller who does not read is not cut off for what others send it: what
// does not fit is dropped, counted and told once it reads again.
TEST(HostMessages, AFloodDoesNotCutOffTheCallerWhoDoesNotRead)
{
    HostProcess host({.nodes = 2, .extra = {"--message-rate", "0"}});
    TelnetCaller victim(host.port(), {.receivebuffer = 4096});
    TelnetCaller sender(host.port());
    victim.logon("Victim");
    sender.logon("Sender");
    const std::string text = "send 0 " + std::string(200, 'f') + "\r\n";
    std::string batch;
    for (int i = 0; i < 500; ++i) batch += text;
    bool dropping = false;
    for (int round = 0; round < 200 && !dropping; ++round) {
        sender.raw(batch);
        for (int i = 0; i < 500; ++i) sender.expect("Message sent to node 0.", 10s);
        dropping = host.waitlog("node 0: notices dropped (output not read)", 1ms);
    }
    ASSERT_TRUE(dropping) << host.log();
    // Now it reads all that was kept, and then the count.
    victim.expect("notices were dropped while you were away.", 30s);
    victim.line("who");
    victim.expect("   1  Sender");
    EXPECT_THAT(host.log(), Not(HasSubstr("cut off"))) << host.log();
}

}  // namespace
