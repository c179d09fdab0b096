// Doors on the running host: the chat door's start, the port handed back and
// forth, a door that crashes, one that will not end, bytes and widths that
// reach the caller, hang-ups and shutdown.
#include "tests/e2e/e2e.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The door clears the screen; the host homes the cursor behind it.
const std::string kClear = "\x1b[2J\x1b[H\r\n\x1b[1;37m\r\n";
const std::string kTitle = "Chat v2.01 for Orvane BBS\r\n";
const std::string kQuitHint = "Type 'quit' at any prompt to terminate chat.\r\n\r\n";
const std::string kQuestion = "Do you want to be disturbed with logons, .pages, and .sends? (y/N)";
const std::string kChoose = "(or 'quit') ?";

HostOptions crashdoor(const std::string& mode, int nodes = 2)
{
    return HostOptions{.nodes = nodes, .door = "crashdoor", .chatcfg = false,
                       .doorfiles = {{"crashdoor.mode", mode + "\n"}}};
}

// A door that runs on without its channel is killed after the host's grace.
// Nothing the test sees tells when the host found the channel closed (from
// when the grace counts), so that one waits for a short grace in real time
// instead of moving the board's time past it.
HostOptions stubborn(const std::string& mode)
{
    HostOptions o = crashdoor(mode);
    o.extra = {"--leave-grace", "200"};
    return o;
}

struct ChatStart {
    const char* what;
    bool ansi;
    bool chatcfg;
    char key;
    const char* answer;
};
void PrintTo(const ChatStart& c, std::ostream* os) { *os << c.what; }

class HostChatStart : public ::testing::TestWithParam<ChatStart> {};

TEST_P(HostChatStart, GreetingQuestionAnswerAndBackAtThePrompt)
{
    const auto& c = GetParam();
    HostProcess host({.nodes = 2, .chatcfg = c.chatcfg});
    TelnetCaller a(host.port());
    a.logon("Alice", c.ansi);
    a.line("chat");
    a.expect("chat\r\n");  // the echo of the command
    std::string greeting = a.expect(kQuestion);
    EXPECT_EQ(greeting.rfind(c.ansi ? kClear + kTitle : kTitle, 0), 0u) << greeting;
    EXPECT_THAT(greeting, HasSubstr(kQuitHint + kQuestion)) << greeting;
    a.keys(std::string(1, c.key));
    std::string answer = a.expect(kChoose);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    EXPECT_EQ(answer.find("Initializing...\r\n") != std::string::npos, c.chatcfg) << answer;
    EXPECT_TRUE(host.waitlog("node 0: door start"));
    a.line("quit");
    a.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 0: door end, exit status 0"));
    a.line("who");
    EXPECT_THAT(a.expect(kPrompt), HasSubstr("Main menu"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostChatStart,
                         ::testing::Values(ChatStart{"ansi_cfg_yes", true, true, 'y', "Yes\r\n"},
                                           ChatStart{"plain_nocfg_no", false, false, 'n', "No\r\n"},
                                           ChatStart{"ansi_nocfg_enter", true, false, '\r', "No\r\n"},
                                           ChatStart{"plain_cfg_Y", false, true, 'Y', "Yes\r\n"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(HostDoor, StatusAndActivityWhileInTheDoor)
{
    HostProcess host({.nodes = 2});
    TelnetCaller a(host.port()), b(host.port());
    a.logon("Alice");
    b.logon("Bob");
    a.line("chat");
    a.expect(kQuestion);
    b.line("who");
    std::string who = b.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("Alice")) << who;
    EXPECT_THAT(who, Not(HasSubstr("   0  Alice  Main menu"))) << who;
    a.keys("n");
    a.expect(kChoose);
    b.line("who");
    who = b.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice  CChat")) << who;  // no activities.cfg here: as the door wrote it
}

// What a door prints never reaches the log raw: one line per line of output,
// marked as the door's, controls escaped, length bounded, all before its end.
TEST(HostDoor, ADoorsOwnOutputIsLoggedLineByLineAndEscaped)
{
    HostProcess host(crashdoor("output"));
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    ASSERT_TRUE(host.waitlog("node 0: door end, exit status 0")) << host.log();
    const std::string log = host.log();
    std::vector<std::string> door;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_THAT(line, Not(HasSubstr("\x1b"))) << line;
        EXPECT_THAT(line, Not(HasSubstr("\r"))) << line;
        if (auto at = line.find(" node 0 door: "); at != std::string::npos) door.push_back(line.substr(at + 14));
    }
    const std::vector<std::string> expected = {
        "plain words",
        "\\x1b[2Jwiped\\x0d2026-01-01T00:00:00.000+00:00 node 0: logon Mallory",
        std::string(200, 'x') + " [cut at 200 bytes]",
        "no newline at the end",
    };
    EXPECT_EQ(door, expected) << log;
    EXPECT_LT(log.find("no newline at the end"), log.find("node 0: door end")) << log;
    EXPECT_THAT(log, Not(HasSubstr("\nMallory")));
}

// The door watches the carrier and its mailbox at the question: it ends by
// itself at the hang-up, with status 0, and the node is free for the next
// caller at once (the host's grace for a door that does not leave is long
// here, so a kill would come too late for this test).
TEST(HostDoor, HangUpWhileTheDoorWaitsForTheKeyFreesTheNode)
{
    HostProcess host({.nodes = 1, .extra = {"--leave-grace", "60000"}});
    {
        TelnetCaller a(host.port());
        a.logon("Alice");
        a.line("chat");
        a.expect(kQuestion);
    }  // hangs up
    EXPECT_TRUE(host.waitlog("node 0: logoff Alice"));
    EXPECT_TRUE(host.waitlog("node 0: door end, exit status 0")) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("killed"))) << host.log();
    TelnetCaller b(host.port());
    b.logon("Alice");  // the name is free again too
    b.line("who");
    std::string who = b.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
}

// A door written to the host interface alone (tests/doors/waitdoor) waits
// for a line with a time-out as the interface's own waits do: mailbox test,
// calendar time, plain yield. On a quiet board nothing else wakes it, and it
// still finds its time passed (the host answers such a yield by the next
// calendar second); the wait would otherwise last until some other caller
// stirred the board. A line typed in time still ends it at once.
//
// The door reads the system's calendar itself, which no test can move, so
// its time-out here is the shortest that still has it yield in a second
// before the one that ends it: one second, over by the second after next.
// The wait a line ends is long, so that the line is in time however slow
// the machine.
TEST(HostDoor, ADoorsOwnTimedWaitEndsOnAQuietBoard)
{
    HostProcess host({.nodes = 2, .door = "waitdoor", .chatcfg = false, .doorfiles = {{"waitdoor.seconds", "1\n"}}});
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    a.expect("waiting\r\n");
    a.expect("timed out after ", 30s);
    a.expect(" s\r\n");
    a.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 0: door end, exit status 0")) << host.log();
    std::ofstream(host.doordir() / "waitdoor.seconds") << "600\n";
    a.line("chat");
    a.expect("waiting\r\n");
    a.line("in time");
    a.expect("line: in time\r\n");
    a.expect(kPrompt);
}

// Texts longer than the door's slot for them (4,095 characters) reach the
// caller whole, as the door wrote them, and hostputs says so.
TEST(HostDoor, LongTextsThroughTheHostArriveWhole)
{
    HostProcess host(crashdoor("long"));
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    std::string expected;
    for (const auto& [length, letter] : {std::pair<std::size_t, char>{4095, 'a'}, {4096, 'b'}, {5000, 'c'}}) {
        std::size_t made = 0;
        while (made < length) {
            const std::size_t line = std::min<std::size_t>(80, length - made);
            expected += std::string(line - 1, letter) + "\r\n";
            made += line;
        }
    }
    const std::string seen = a.expect("long done\r\n");
    EXPECT_NE(seen.find(expected + "long done\r\n"), std::string::npos) << seen;
    EXPECT_THAT(seen, Not(HasSubstr("wrong length")));
    a.expect(kPrompt);
}

TEST(HostDoor, ACrashingDoorLeavesTheHostRunning)
{
    HostProcess host(crashdoor("crash"));
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    a.expect("crashing now\r\n");
    a.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 0: door end, killed by signal 6"));
    a.line("chat");  // and again: a new task
    a.expect("crashing now\r\n");
    a.expect(kPrompt);
    a.line("who");
    EXPECT_THAT(a.expect(kPrompt), HasSubstr("Main menu"));
}

TEST(HostDoor, Byte255FromADoorReachesTheCallerAsOneByte)
{
    HostProcess host(crashdoor("byte255"));
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    a.expect(std::string("<\xFF>"));
    a.expect(kPrompt);
}

struct Width {
    int naws;     // 0: the client refuses NAWS
    int seen;
};

class HostWidth : public ::testing::TestWithParam<Width> {};

TEST_P(HostWidth, NawsWidthReachesTheUserRecord)
{
    HostProcess host(crashdoor("width"));
    TelnetCaller a(host.port(), CallerOptions{.width = GetParam().naws});
    a.logon("Alice");
    a.line("chat");
    a.expect("width=" + std::to_string(GetParam().seen) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Widths, HostWidth,
                         ::testing::Values(Width{132, 132}, Width{40, 40}, Width{0, 80}, Width{5000, 255}));

// The grace is the host's own (5 s), on the board's time, which the test
// moves past it once the hang-up has given the order to leave.
TEST(HostDoor, ADoorThatDoesNotLeaveIsKilledAfterTheHangUp)
{
    HostOptions options = crashdoor("stubborn");
    options.movabletime = true;
    HostProcess host(options);
    {
        TelnetCaller a(host.port());
        a.logon("Alice");
        a.line("chat");
        EXPECT_TRUE(host.waitlog("node 0: door start"));
    }
    ASSERT_TRUE(host.waitlog("node 0: logoff Alice")) << host.log();
    ASSERT_TRUE(host.advance(5s));
    EXPECT_TRUE(host.waitlog("did not end after the order to leave; killed", 9s)) << host.log();
    EXPECT_TRUE(host.waitlog("node 0: door end, killed by signal 9"));
    TelnetCaller b(host.port());
    b.expect("node 0.");
}

TEST(HostDoor, ADoorThatClosesItsChannelButRunsOnIsEnded)
{
    HostProcess host(stubborn("deaf"));
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    a.expect("going deaf\r\n");
    a.expect(kPrompt, 9s);
    EXPECT_TRUE(host.waitlog("node 0: door end, killed by signal 9"));
}

TEST(HostDoor, RequestsThatFailTheChecksAreRefusedAndLogged)
{
    HostProcess host(crashdoor("bad"));
    TelnetCaller a(host.port()), b(host.port());
    a.logon("Alice");
    b.logon("Bob");
    a.line("chat");
    a.expect("done\r\n");
    a.expect(kPrompt);
    std::string log = host.log();
    EXPECT_THAT(log, HasSubstr("refused request type 8")) << log;
    EXPECT_THAT(log, HasSubstr("refused request type 1")) << log;
    EXPECT_THAT(log, HasSubstr("refused request type 33")) << log;
    // Bob's port stays his host's: his typing still works.
    b.line("who");
    EXPECT_THAT(b.expect(kPrompt), HasSubstr("Bob"));
    EXPECT_THAT(b.rest(), Not(HasSubstr("to nowhere")));
}

TEST(HostDoor, ShutdownEndsDoorsAndSaysGoodbye)
{
    HostProcess host({.nodes = 3});
    TelnetCaller a(host.port()), b(host.port());
    a.logon("Alice");
    b.logon("Bob");
    a.line("chat");
    a.expect(kQuestion);
    a.keys("y");
    a.expect(kChoose);
    EXPECT_EQ(host.stop(), 0);
    a.expect("Goodbye");
    b.expect("Goodbye");
    EXPECT_TRUE(a.closed());
    EXPECT_TRUE(b.closed());
    EXPECT_THAT(host.log(), HasSubstr("node 0: door end, exit status 0")) << host.log();
}

// Ctrl-C at the sysop's terminal reaches the host's process group: the
// host alone, which orders the doors to leave; no door dies of the signal.
TEST(HostDoor, SigintToTheHostsProcessGroupEndsDoorsWithStatusZero)
{
    HostProcess host({.nodes = 3});
    TelnetCaller a(host.port()), b(host.port());
    a.logon("Alice");
    b.logon("Bob");
    for (TelnetCaller* t : {&a, &b}) {
        t->line("chat");
        t->expect(kQuestion);
        t->keys("n");
        t->expect(kChoose);
    }
    EXPECT_EQ(host.stop(10s, SIGINT, true), 0);
    const std::string log = host.log();
    EXPECT_THAT(log, HasSubstr("node 0: door end, exit status 0")) << log;
    EXPECT_THAT(log, HasSubstr("node 1: door end, exit status 0")) << log;
    EXPECT_THAT(log, Not(HasSubstr("killed by signal"))) << log;
    for (TelnetCaller* t : {&a, &b}) {
        // Straight from the door's question to the goodbye: no prompt between.
        const std::string rest = t->expect("The host is shutting down. Goodbye.\r\n");
        EXPECT_THAT(rest, Not(HasSubstr(kPrompt))) << rest;
    }
}

// Bytes a door's transport answered "sent" for are shown, however the door
// process ends right after them.
class HostDoorEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(HostDoorEnd, TheLastBytesReachTheCaller)
{
    HostProcess host(crashdoor(GetParam()));
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    const std::string shown = a.expect(kPrompt);
    EXPECT_THAT(shown, HasSubstr("BYE\r\n")) << shown;
    EXPECT_TRUE(host.waitlog("node 0: door end, exit status 0")) << host.log();
}

INSTANTIATE_TEST_SUITE_P(Ends, HostDoorEnd, ::testing::Values("bye", "byereturn", "byeexit"));

// A frame longer than the channel takes is never served cut short: the
// door's channel is closed, the sysop told why, the door ended.
TEST(HostDoor, AnOversizedFrameEndsTheDoorWithALogLine)
{
    HostProcess host(crashdoor("oversized"));
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    a.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 0: door end, exit status 0")) << host.log();
    EXPECT_THAT(host.log(), HasSubstr("a frame over 8192 bytes; its channel is closed")) << host.log();
}

// At a shutdown the grace is 3 s at most (the host's own is 5 s), on the
// board's time; the host ends once the door is killed.
TEST(HostDoor, ShutdownWithADoorThatDoesNotLeaveStillEnds)
{
    HostOptions options = crashdoor("stubborn");
    options.movabletime = true;
    HostProcess host(options);
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    EXPECT_TRUE(host.waitlog("node 0: door start"));
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    ASSERT_TRUE(host.waitlog("shutting down")) << host.log();
    ASSERT_TRUE(host.advance(3s));
    EXPECT_TRUE(host.waitlog("did not end after the order to leave; killed")) << host.log();
    // Its exit, with no second signal (one that came as the host ends
    // would find no handler).
    EXPECT_EQ(host.stop(6s, 0), 0) << host.log();
}

}  // namespace

namespace {

TEST(HostReadyWait, TheDoorIsReSignalledAndEndsAtATypedLine)
{
    // How often each request is answered is checked in the host's unit tests.
    HostOptions options = crashdoor("readywait");
    options.extra = {"--resignal", "1"};
    options.movabletime = true;
    HostProcess host(options);
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("chat");
    // The door asks twice; the interval counts from the second.
    ASSERT_TRUE(host.waitlog("node 0: ready wait asked", 5s, 2)) << host.log();
    ASSERT_TRUE(host.advance(1s));
    a.expect("type3\r\n", 5s);
    a.line("end");
    a.expect(kPrompt);
}

}  // namespace
