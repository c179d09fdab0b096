// Two real callers meet in the chat door on the running host and talk: the
// four orders in which they can choose each other, what each screen shows
// (rendered as a terminal would, where positions matter), and the ends of a
// chat: ESC, the partner leaving, a hang-up, the host shutting down.
#include "tests/e2e/e2e.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "tests/e2e/chat_screen.h"
#include "tests/e2e/chat_support.h"

namespace chattest {
namespace {

const std::string kAliceReady = "Alice is ready! - ESC aborts\r\n";
const std::string kBobReady = "Bob is ready! - ESC aborts\r\n";

struct Setup {
    int awidth = 80;
    int bwidth = 80;
    bool aansi = true;     // Alice, node 0: the lower side, bright magenta
    bool bansi = true;     // Bob, node 1: the higher side, bright cyan
    bool chatcfg = true;
    std::vector<std::string> extra;
    bool movabletime = false;   // the test moves the board's time on (host.advance)
};

class TwoCallers {
public:
    explicit TwoCallers(const Setup& s = {})
        : setup(s),
          host(HostOptions{.nodes = 3, .chatcfg = s.chatcfg, .extra = s.extra, .movabletime = s.movabletime}),
          a(host.port(), CallerOptions{.width = s.awidth}),
          b(host.port(), CallerOptions{.width = s.bwidth})
    {
        a.logon("Alice", s.aansi);
        b.logon("Bob", s.bansi);
        a.expect("Bob has logged on to");  // the rest may be wrapped to the next line
        a.expect("node 1.");
        a.expect(kPrompt);
    }

    // Both doors past the handshake and holding their ports.
    void ready()
    {
        a.expect(kBobReady);
        b.expect(kAliceReady);
        waitchat(host, 0);
        waitchat(host, 1);
    }

    // Both enter the door; Alice names Bob, who waits at the question; then
    // he names her.
    void meet(char adisturb = 'n', char bdisturb = 'n')
    {
        enterdoors(b, a, bdisturb, adisturb);
        a.line("Bob");
        a.expect("Waiting for ready signal from Bob.\r\n");
        b.line("Alice");
        ready();
    }

    // What a screen shows of the chat: the bytes after the ready line.
    std::string chat(const TelnetCaller& t) const { return after(t, &t == &a ? kBobReady : kAliceReady); }

    void render(Screen& screen, const TelnetCaller& t) const { screen.feed(chat(t)); }

    Setup setup;
    HostProcess host;
    TelnetCaller a, b;
};

// --- the four orders of choosing

struct Order {
    const char* name;
    std::vector<std::string> extra;   // the host runs on a time the test moves (host.advance)
    std::function<void(TwoCallers&)> choose;
    std::string meeting;   // the log's line of the meeting, under the node that chose first; empty: either
};

// How many times `text` occurs in `log`.
std::size_t occurrences(const std::string& log, const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}
void PrintTo(const Order& o, std::ostream* os) { *os << o.name; }

class ChatOrders : public testing::TestWithParam<Order> {};

TEST_P(ChatOrders, BothDoorsMeetAndCarryKeysBothWays)
{
    TwoCallers t({.extra = GetParam().extra, .movabletime = true});
    GetParam().choose(t);
    t.ready();
    // Each door said whom it waited for before it said the partner is ready.
    EXPECT_THAT(t.a.data(), HasSubstr("Waiting for ready signal from Bob.\r\n" + kBobReady));
    EXPECT_THAT(t.b.data(), HasSubstr("Waiting for ready signal from Alice.\r\n" + kAliceReady));
    t.a.keys("hi");
    expectcoloured(t.b, "hi", kMagenta, kCyan);
    t.b.keys("yo");
    expectcoloured(t.a, "yo", kCyan, kMagenta);
    EXPECT_TRUE(t.host.waitlog("node 0: door start"));
    EXPECT_THAT(t.host.log(), Not(HasSubstr("refused"))) << t.host.log();
    // The log says once who chats with whom.
    const std::string meeting = GetParam().meeting;
    EXPECT_TRUE(t.host.waitlog(": chat with "));
    if (meeting.empty()) {
        EXPECT_THAT(t.host.log(), ::testing::ContainsRegex("(node 0: chat with Bob on node 1|node 1: chat with Alice on node 0)\n"));
    } else {
        EXPECT_THAT(t.host.log(), HasSubstr(meeting + "\n")) << t.host.log();
    }
    EXPECT_EQ(occurrences(t.host.log(), ": chat with "), 1u) << t.host.log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatOrders,
    testing::Values(
        Order{"BobStillChoosingWhenAliceNamesHim", {}, [](TwoCallers& t) {
                  enterdoor(t.b);
                  enterdoor(t.a);
                  t.a.line("Bob");
                  t.a.expect("Waiting for ready signal from Bob.\r\n");
                  // Bob is told at once, and Alice's signal marked her in his list.
                  t.b.expect("\r\nAlice is waiting to chat with you: type Alice.\r\n" + kChoose);
                  EXPECT_EQ(list(t.b), "\r\nExamining 0 : Alice (Wants to Chat!)\r\n" + kPromptAgain);
                  t.b.line("Alice");
              }, "node 0: chat with Bob on node 1"},
        Order{"BobAlreadyWaitingForAlice", {}, [](TwoCallers& t) {
                  enterdoor(t.a);
                  enterdoor(t.b);
                  t.b.line("Alice");
                  t.b.expect("Waiting for ready signal from Alice.\r\n");
                  t.a.line("Bob");
              }, "node 1: chat with Alice on node 0"},
        Order{"BobPagedAndEnteringLater", {"--resignal", "1"}, [](TwoCallers& t) {
                  enterdoor(t.a);
                  t.a.line("Bob");
                  t.a.expect("Paging user...\r\n" + kPromptAgain);
                  t.b.expect("User Alice wants to Chat!\r\n");
                  t.b.expect(kPrompt);
                  enterdoor(t.b);
                  t.b.line("Alice");
                  t.b.expect("Waiting for ready signal from Alice.\r\n");
                  // The host's cue comes a second after Bob's door asked for
                  // it: Bob's door signals again and goes on waiting, as
                  // Alice has not chosen yet.
                  ASSERT_TRUE(t.host.waitlog("node 1: ready wait asked")) << t.host.log();
                  ASSERT_TRUE(t.host.advance(1s));
                  EXPECT_TRUE(t.host.waitlog("node 1: ready wait re-signalled")) << t.host.log();
                  // Alice was told once, at Bob's first signal, not at each again.
                  t.a.expect("\r\nBob is waiting to chat with you: type Bob.\r\n" + kChoose);
                  EXPECT_EQ(list(t.a), "\r\nExamining 1 : Bob (Wants to Chat!)\r\n" + kPromptAgain);
                  // Bob's "is ready!" must be one that comes after Alice chose.
                  t.b.skip();
                  t.a.line("Bob");
              }, "node 1: chat with Alice on node 0"},
        Order{"BothAtOnce", {}, [](TwoCallers& t) {
                  enterdoor(t.a);
                  enterdoor(t.b);
                  t.a.line("Bob");
                  t.b.line("Alice");
              }, ""},
        // Bob leaves the door while Alice waits for him, comes back and names
        // her: his new door has a new mailbox, where Alice's signal must go.
        Order{"BobLeavesAndReentersWhileAliceWaits", {}, [](TwoCallers& t) {
                  enterdoor(t.b);
                  enterdoor(t.a);
                  t.a.line("Bob");
                  t.a.expect("Waiting for ready signal from Bob.\r\n");
                  t.b.line("quit");
                  t.b.expect(kPrompt);
                  enterdoor(t.b);
                  t.b.skip();
                  t.b.line("Alice");
              }, "node 0: chat with Bob on node 1"}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

// A line Alice types while she waits, with the words of Bob's signal, is
// not his signal: no "Bob is ready!" until Bob's door says so.
TEST(ChatMeeting, ALineTypedAsThePartnersSignalDoesNotEndTheWait)
{
    TwoCallers t;
    enterdoors(t.b, t.a);
    t.a.line("Bob");
    t.a.expect("Waiting for ready signal from Bob.\r\n");
    t.a.line("CC==1");
    EXPECT_THAT(t.a.beforemarker(), Not(HasSubstr("is ready")));
    t.b.line("Alice");
    t.ready();
    t.a.keys("hi");
    expectcoloured(t.b, "hi", kMagenta, kCyan);
}

// --- what the screens show

struct Colours {
    const char* name;
    bool aansi;
    bool bansi;
};
void PrintTo(const Colours& c, std::ostream* os) { *os << c.name; }

class ChatColours : public testing::TestWithParam<Colours> {};

TEST_P(ChatColours, EachSideTypesInItsOwnColourOnBothScreens)
{
    const Colours& c = GetParam();
    TwoCallers t({.aansi = c.aansi, .bansi = c.bansi});
    t.meet();
    t.a.keys("hello");
    if (c.bansi) expectcoloured(t.b, "hello", kMagenta, kCyan);
    else t.b.expect("hello");
    t.b.keys("bye");
    if (c.aansi) expectcoloured(t.a, "bye", kCyan, kMagenta);
    else t.a.expect("bye");
    t.b.expect("bye");  // Bob's own echo; Alice has had everything by now

    // The raw bytes: each screen's own colour first, and nothing coloured for
    // a caller whose terminal does not take ANSI.
    EXPECT_EQ(t.chat(t.a), c.aansi ? kMagenta + "hello" + coloured("bye", kCyan, kMagenta) : "hellobye");
    EXPECT_EQ(t.chat(t.b), c.bansi ? kCyan + coloured("hello", kMagenta, kCyan) + "bye" : "hellobye");

    Screen sa(80), sb(80);
    t.render(sa, t.a);
    t.render(sb, t.b);
    EXPECT_EQ(sa.row(0), "hellobye");
    EXPECT_EQ(sb.row(0), "hellobye");
    for (int col = 0; col < 8; ++col) {
        const Colour writer = col < 5 ? Colour::Magenta : Colour::Cyan;
        EXPECT_EQ(sa.colour(0, col), c.aansi ? writer : Colour::Default) << col;
        EXPECT_EQ(sb.colour(0, col), c.bansi ? writer : Colour::Default) << col;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChatColours,
                         testing::Values(Colours{"BothAnsi", true, true}, Colours{"AliceAnsiOnly", true, false},
                                         Colours{"BobAnsiOnly", false, true}),
                         [](const testing::TestParamInfo<Colours>& info) { return std::string(info.param.name); });

// Keys typed on each side in turn, and what each screen shows after them.
struct Typing {
    const char* name;
    Setup setup;
    std::string akeys, aseen, bseen;   // Alice types; the last text each screen shows
    std::string bkeys, aseen2, bseen2; // then Bob
    std::vector<std::string> arows, brows;
    int bcursorrow = -1, bcursorcol = -1;  // -1: not checked
};
void PrintTo(const Typing& t, std::ostream* os) { *os << t.name; }

class ChatTyping : public testing::TestWithParam<Typing> {};

TEST_P(ChatTyping, BothScreensShowWhatWasTyped)
{
    const Typing& c = GetParam();
    TwoCallers t(c.setup);
    t.meet();
    t.a.keys(c.akeys);
    t.b.expect(c.bseen);
    t.a.expect(c.aseen);
    t.b.keys(c.bkeys);
    t.a.expect(c.aseen2);
    t.b.expect(c.bseen2);

    Screen sa(c.setup.awidth), sb(c.setup.bwidth);
    t.render(sa, t.a);
    t.render(sb, t.b);
    for (std::size_t r = 0; r < c.arows.size(); ++r)
        EXPECT_EQ(sa.row(static_cast<int>(r)), c.arows[r]) << "Alice's row " << r;
    for (std::size_t r = 0; r < c.brows.size(); ++r)
        EXPECT_EQ(sb.row(static_cast<int>(r)), c.brows[r]) << "Bob's row " << r;
    if (c.bcursorrow >= 0) {
        EXPECT_EQ(sb.cursorrow(), c.bcursorrow);
        EXPECT_EQ(sb.cursorcol(), c.bcursorcol);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatTyping,
    testing::Values(
        // Words wrap at each screen's own width.
        Typing{"WordsWrapAtEachScreensWidth",
               {.awidth = 20, .bwidth = 30, .aansi = false, .bansi = false},
               "the quick brown fox jumps over\r", "over\r\n", "over\r\n",
               "lorem ipsum dolor sit amet", "sit amet", "sit amet",
               {"the quick brown", "fox jumps over", "lorem ipsum dolor", "sit amet"},
               {"the quick brown fox jumps", "over", "lorem ipsum dolor sit amet", ""}},
        // Backspace and Enter act on both screens.
        Typing{"BackspaceAndEnterActOnBothScreens",
               {.aansi = false, .bansi = true},
               "abc\b\bx\rnext", "next", coloured("next", kMagenta, kCyan),
               "\b\bok", "ok", "ok",
               {"ax", "nextok"},
               {"ax", "nextok"}, 1, 6}),
    [](const testing::TestParamInfo<Typing>& info) { return std::string(info.param.name); });

TEST(ChatTalk, NoticesReachOnlyTheCallerWhoLetThemInAndWaitForTheOther)
{
    TwoCallers t;
    t.meet('y', 'n');
    TelnetCaller c(t.host.port());
    c.logon("Carol");
    t.a.expect("Carol has logged on to node 2.");
    EXPECT_THAT(t.b.beforemarker(), Not(HasSubstr("Carol"))) << "Bob said no";
    t.b.keys("\x1b");
    t.b.expect("Bye from chat.cfg!\r\n");
    EXPECT_THAT(t.b.expect(kPrompt), HasSubstr("Carol has logged on to node 2."));
    t.a.expect("User left chat!\r\n");
    EXPECT_THAT(t.a.expect(kPrompt), Not(HasSubstr("Carol has logged on"))) << "shown once";
}

// --- a paste

// The lines a screen shows of a chat's bytes: the characters in `before`'s
// colour (switched into with `before`, back with `after`; both empty for a
// plain screen), "\b \b" rubbing out the last character, "\r\n" starting a
// line. The host leaves out a switch that changes nothing on the screen, so
// a run of characters may share one. A character outside the colour, or
// anything else in the bytes, is an error.
::testing::AssertionResult showlines(const std::string& bytes, const std::string& before, const std::string& after,
                                     std::vector<std::string>& lines)
{
    lines.assign(1, "");
    bool coloured = false;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.compare(at, 3, "\b \b") == 0) {
            if (lines.back().empty()) return ::testing::AssertionFailure() << "a rubout at a line's start, at " << at;
            lines.back().pop_back();
            at += 3;
        } else if (bytes.compare(at, 2, "\r\n") == 0) {
            lines.emplace_back();
            at += 2;
        } else if (!before.empty() && bytes.compare(at, before.size(), before) == 0) {
            coloured = true;
            at += before.size();
        } else if (!after.empty() && bytes.compare(at, after.size(), after) == 0) {
            coloured = false;
            at += after.size();
        } else if (bytes[at] != '\x1b' && (before.empty() || coloured)) {
            lines.back() += bytes[at++];
        } else {
            return ::testing::AssertionFailure() << "unexpected bytes at " << at << ": "
                                                 << ::testing::PrintToString(bytes.substr(at, 40));
        }
    }
    return ::testing::AssertionSuccess();
}

// 64 KiB pasted at once: the caller's socket is read only as the door takes
// the keys, and every key reaches both screens, in order, wrapped at each
// width, in the writer's colour on the partner's screen.
TEST(ChatTalk, A64KiBPasteArrivesWholeAndInOrderOnBothScreens)
{
    TwoCallers t({.awidth = 80, .bwidth = 50, .aansi = false, .bansi = true});
    t.meet();
    const std::string marker = "ZZQ9END";
    std::string paste;
    std::uint32_t state = 12345;
    while (paste.size() < 64 * 1024 - marker.size() - 13) {
        state = state * 1103515245 + 12345;
        const std::size_t length = 1 + (state >> 16) % 12;
        for (std::size_t i = 0; i < length; ++i) paste += static_cast<char>('a' + (state >> (i + 3)) % 26);
        paste += ' ';
    }
    paste += std::string(64 * 1024 - marker.size() - paste.size(), 'p');
    paste += marker;
    ASSERT_EQ(paste.size(), 64u * 1024);

    std::thread typist([&] { t.a.keys(paste); });
    // Both screens are read meanwhile, or the door would wait for room on them.
    // Bob's screen ends with the marker's last letter (in no other place of
    // the paste) and the switch back behind it, which nothing overrides.
    const std::string aend = marker, bend = marker.back() + kCyan;
    bool aseen = false, bseen = false;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (!(aseen && bseen) && std::chrono::steady_clock::now() < deadline) {
        if (!bseen) bseen = t.b.await(bend, 50ms).has_value();
        if (!aseen) aseen = t.a.await(aend, 50ms).has_value();
    }
    typist.join();
    ASSERT_TRUE(aseen && bseen) << "Alice's echo " << (aseen ? "whole" : "short") << ", Bob's screen "
                                << (bseen ? "whole" : "short");

    struct Screen {
        const TelnetCaller& caller;
        std::string before, after;
        int width;
    };
    std::string bstream = t.chat(t.b);
    ASSERT_EQ(bstream.compare(0, kCyan.size(), kCyan), 0) << "Bob's screen rests in his colour";
    // The door switches into its colour before each key and back after it,
    // in calls that alternate with the echo on Alice's screen; the host
    // leaves out the switch back that the next key's overrides and then
    // that one, which the pen has, all but at the edges of the door's frames
    // (a frame carries up to 4 KiB): the paste goes as its characters.
    std::size_t switches = 0;
    for (auto at = bstream.find(kMagenta); at != std::string::npos; at = bstream.find(kMagenta, at + 1)) ++switches;
    EXPECT_LT(switches * 16, paste.size()) << switches << " switches into Alice's colour";
    for (const Screen& s : {Screen{t.a, "", "", 80}, Screen{t.b, kMagenta, kCyan, 50}}) {
        std::string bytes = &s.caller == &t.a ? t.chat(t.a) : bstream.substr(kCyan.size());
        std::vector<std::string> lines;
        ASSERT_TRUE(showlines(bytes, s.before, s.after, lines)) << s.width;
        std::string joined;
        for (const auto& l : lines) {
            EXPECT_LT(l.size(), static_cast<std::size_t>(s.width));
            joined += l;
        }
        EXPECT_GT(lines.size(), paste.size() / static_cast<std::size_t>(s.width)) << "wrapped";
        EXPECT_TRUE(joined == paste) << "width " << s.width << ": " << joined.size() << " of " << paste.size()
                                     << " bytes, first difference at "
                                     << std::mismatch(joined.begin(), joined.end(), paste.begin(), paste.end()).first -
                                            joined.begin();
    }
}

// --- the ends of a chat

struct Farewell {
    const char* name;
    bool aansi;
    bool chatcfg;
    std::string shown;
};
void PrintTo(const Farewell& f, std::ostream* os) { *os << f.name; }

class ChatEscape : public testing::TestWithParam<Farewell> {};

TEST_P(ChatEscape, ShowsTheFarewellAndTellsThePartnerWhoIsLeftThenBothAreAtThePrompt)
{
    const Farewell& f = GetParam();
    TwoCallers t({.aansi = f.aansi, .chatcfg = f.chatcfg});
    t.meet();
    t.a.keys("so long");
    expectcoloured(t.b, "so long", kMagenta, kCyan);
    t.a.keys("\x1b");
    // The farewell through the host starts on a line of its own, not behind
    // what Alice typed.
    EXPECT_EQ(t.a.expect(f.shown), (f.aansi ? kMagenta : "") + "so long\r\n" + f.shown);
    t.a.expect(kPrompt);
    t.b.expect("User left chat!\r\n");
    t.b.expect(kPrompt);
    EXPECT_TRUE(t.host.waitlog("node 0: door end, exit status 0"));
    EXPECT_TRUE(t.host.waitlog("node 1: door end, exit status 0"));
    // The log says when the chat ends, once, under the node that chose first.
    const std::string log = t.host.log();
    EXPECT_THAT(log, ::testing::ContainsRegex("node 0: chat with Bob on node 1 ended after [0-9]+:[0-9][0-9]:[0-9][0-9]\n"));
    EXPECT_EQ(occurrences(log, " ended after "), 1u) << log;
    EXPECT_LT(log.find(" ended after "), log.find("node 0: door end")) << log;
    for (TelnetCaller* c : {&t.a, &t.b}) {
        c->line("who");
        const std::string who = c->expect(kPrompt);
        EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
        EXPECT_THAT(who, HasSubstr("   1  Bob")) << who;
        EXPECT_THAT(who, Not(HasSubstr("CChat"))) << who;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatEscape,
    testing::Values(Farewell{"AnsiCallerGetsTheFirstLine", true, true, "Bye from chat.cfg!\r\n"},
                    Farewell{"PlainCallerGetsTheSecondLine", false, true, "See you, plain caller!\r\n"},
                    Farewell{"WithoutChatCfgTheDefault", true, false, "See Ya!\r\n"}),
    [](const testing::TestParamInfo<Farewell>& info) { return std::string(info.param.name); });

TEST(ChatEnd, AHangUpIsToldToThePartner)
{
    TwoCallers t;
    t.meet();
    t.b.keys("still there?");
    expectcoloured(t.a, "still there?", kCyan, kMagenta);
    t.b.expect("still there?");
    t.a.hangup();
    // Bob's cursor stood behind what he typed: the door's text through the
    // host starts on a line of its own.
    const std::string back = t.b.expect(kPrompt);
    EXPECT_EQ(back.find("\r\nUser hung up!\r\n"), 0u) << back;
    EXPECT_TRUE(t.host.waitlog("node 0: door end, exit status 0"));
    EXPECT_TRUE(t.host.waitlog("node 1: door end, exit status 0"));
    EXPECT_THAT(t.host.log(), HasSubstr("node 0: chat with Bob on node 1 ended after ")) << t.host.log();
    t.b.line("who");
    EXPECT_THAT(t.b.expect(kPrompt), Not(HasSubstr("Alice")));
}

// What reached `t` since its last match, up to `text` typed by Alice (node 0).
std::string upto(TelnetCaller& t, const std::string& text)
{
    const std::size_t from = t.data().size() - t.rest().size();
    expectcoloured(t, text, kMagenta, kCyan);
    return t.data().substr(from, t.data().size() - t.rest().size() - from);
}

// Only the caller's own keys keep it on: the partner's typing (door output
// on its screen) does not. The warning comes at half of a short limit. The
// board's time is moved on; Alice's keys, once on Bob's screen, mark what had
// come to him by then.
TEST(ChatEnd, ASilentCallerIsWarnedThenHungUpAndATypingOneIsNot)
{
    TwoCallers t({.extra = {"--idle-timeout", "4"}, .movabletime = true});
    t.meet();
    t.a.keys("hi");
    expectcoloured(t.b, "hi", kMagenta, kCyan);
    ASSERT_TRUE(t.host.advance(1s));
    t.a.keys("so");
    const std::string early = upto(t.b, "so");
    EXPECT_THAT(early, Not(HasSubstr("Still there?"))) << early;
    ASSERT_TRUE(t.host.advance(1500ms));
    t.b.expect("Still there? Without a key you will be hung up in 2 seconds.", 10s);
    t.a.keys("yo");  // Alice keeps typing; Bob sees it and stays silent
    expectcoloured(t.b, "yo", kMagenta, kCyan);
    ASSERT_TRUE(t.host.advance(500ms));
    t.a.keys("ok");
    const std::string late = upto(t.b, "ok");
    EXPECT_THAT(late, Not(HasSubstr("Idle too long"))) << late;
    ASSERT_TRUE(t.host.advance(1500ms));
    t.b.expect("Idle too long. Goodbye.", 10s);
    EXPECT_TRUE(t.b.closed());
    EXPECT_TRUE(t.host.waitlog("(idle time-out)")) << t.host.log();
    EXPECT_THAT(t.host.log(), HasSubstr("node 1: logoff Bob")) << t.host.log();
    const std::string back = t.a.expect(kPrompt);
    EXPECT_THAT(back, HasSubstr("User hung up!")) << back;
    t.a.line("who");
    EXPECT_THAT(t.a.expect(kPrompt), HasSubstr("Alice"));
    EXPECT_THAT(t.a.data(), Not(HasSubstr("Idle too long")));
}

TEST(ChatEnd, HostShutdownEndsBothDoorsWithoutAWord)
{
    TwoCallers t;
    t.meet();
    t.a.keys("hi");
    expectcoloured(t.b, "hi", kMagenta, kCyan);
    t.a.expect("hi");
    EXPECT_EQ(t.host.stop(), 0);
    for (TelnetCaller* c : {&t.a, &t.b}) {
        EXPECT_TRUE(c->closed());
        EXPECT_THAT(c->rest(), HasSubstr("Goodbye")) << c->rest();
        EXPECT_THAT(c->rest(), Not(HasSubstr("User hung up!"))) << c->rest();
        EXPECT_THAT(c->rest(), Not(HasSubstr("User left chat!"))) << c->rest();
        EXPECT_THAT(c->rest(), Not(HasSubstr("See"))) << c->rest();
    }
    const std::string log = t.host.log();
    EXPECT_THAT(log, HasSubstr("node 0: door end, exit status 0")) << log;
    EXPECT_THAT(log, HasSubstr("node 1: door end, exit status 0")) << log;
}

}  // namespace
}  // namespace chattest
