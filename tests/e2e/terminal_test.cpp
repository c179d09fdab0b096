// Callers on modern terminals, end to end: the character set found at
// connect by the cursor report (the test callers answer it as a UTF-8 or a
// CP437 terminal would, or not at all), UTF-8 and CP437 callers chatting with
// accents, a terminal's key sequences and DEL, clear screens and colours as a
// VT terminal shows them, and what is remembered per user.
#include "tests/e2e/e2e.h"

#include <algorithm>
#include <vector>

#include "tests/e2e/chat_screen.h"
#include "tests/e2e/chat_support.h"

namespace chattest {
namespace {

using testsupport::Terminal;

const std::string kAliceReady = "Alice is ready! - ESC aborts\r\n";
const std::string kBobReady = "Bob is ready! - ESC aborts\r\n";

// Characters typed together (each its bytes on the writer's connection) as
// they reach a partner's screen: in the writer's colour, the reader's again
// after the last (coloured() in chat_support.h tells why).
std::string colouredeach(const std::vector<std::string>& chars, const std::string& writer, const std::string& reader)
{
    std::string s;
    for (const auto& c : chars) s += c;
    return chars.empty() ? s : writer + s + reader;
}

// The screen column at which `what` starts in a row of UTF-8 text.
int column(const std::string& row, const std::string& what)
{
    auto at = row.find(what);
    if (at == std::string::npos) return -1;
    return static_cast<int>(std::count_if(row.begin(), row.begin() + static_cast<long>(at),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Callers {
    Terminal aterm = Terminal::Utf8;
    Terminal bterm = Terminal::Cp437;
    int awidth = 80;
    int bwidth = 80;
    bool aansi = true;
    bool bansi = true;
};

// Alice (node 0) and Bob (node 1), each on a terminal of their own, in a chat.
class Chat {
public:
    explicit Chat(const Callers& c = {})
        : host(HostOptions{.nodes = 3}),
          a(host.port(), CallerOptions{.width = c.awidth, .terminal = c.aterm}),
          b(host.port(), CallerOptions{.width = c.bwidth, .terminal = c.bterm})
    {
        a.logon("Alice", c.aansi);
        b.logon("Bob", c.bansi);
        a.expect("Bob has logged on to");  // the rest may be wrapped to the next line
        a.expect("node 1.");
        a.expect(kPrompt);
        enterdoor(b);
        enterdoor(a);
        a.line("Bob");
        a.expect("Waiting for ready signal from Bob.\r\n");
        b.line("Alice");
        a.expect(kBobReady);
        b.expect(kAliceReady);
        waitchat(host, 0);
        waitchat(host, 1);
    }
    std::string chat(const TelnetCaller& t) const { return after(t, &t == &a ? kBobReady : kAliceReady); }

    HostProcess host;
    TelnetCaller a, b;
};

// --- the character set found at connect

// A terminal that does not answer the cursor report: the probe's questions
// have come, and the board's time is moved past the probe's time-out (1 s).
void waitprobe(HostProcess& host, TelnetCaller& t)
{
    t.expect("\x1b[6n\r            \r");
    ASSERT_TRUE(host.advance(1s));
}

struct Found {
    const char* name;
    Terminal terminal;
    std::string log;
};
void PrintTo(const Found& f, std::ostream* os) { *os << f.name; }

class TerminalFound : public testing::TestWithParam<Found> {};

TEST_P(TerminalFound, ByTheCursorReportAndTheProbeLeavesNoTrace)
{
    HostProcess host(HostOptions{.nodes = 1, .movabletime = true});
    TelnetCaller t(host.port(), CallerOptions{.terminal = GetParam().terminal});
    // A terminal that never answers waits out the probe's time-out (1 s), no more.
    if (GetParam().terminal == Terminal::Silent) waitprobe(host, t);
    t.expect("Name: ");
    EXPECT_TRUE(host.waitlog("node 0: terminal " + GetParam().log)) << host.log();
    Screen s(80, 24, GetParam().terminal == Terminal::Utf8);
    s.feed(t.data());
    EXPECT_EQ(s.row(0), "");
    EXPECT_EQ(s.row(1), "Welcome to Orvane BBS, node 0.");
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalFound,
                         testing::Values(Found{"Utf8", Terminal::Utf8, "UTF-8\n"},
                                         Found{"Cp437", Terminal::Cp437, "CP437\n"},
                                         Found{"Silent", Terminal::Silent, "CP437 (no answer to the cursor report)"}),
                         [](const testing::TestParamInfo<Found>& info) { return std::string(info.param.name); });

// --- chatting across character sets

TEST(TerminalChat, AccentsBothWaysWithTheBytesOfEachTerminal)
{
    Chat t;
    t.a.keys("caf\xc3\xa9 \xe2\x96\x91");  // UTF-8: "café ░"
    t.b.expect(colouredeach({"c", "a", "f", "\x82", " ", "\xb0"}, kMagenta, kCyan));
    t.a.expect("\xe2\x96\x91");
    t.b.keys("\x82t\x82");  // CP437: "été"
    t.a.expect(colouredeach({"\xc3\xa9", "t", "\xc3\xa9"}, kCyan, kMagenta));
    t.b.expect("t");
    t.b.expect("\x82");

    // (A CP437 screen is not rendered: libvterm takes 80h-9Fh for C1 controls.)
    Screen sa(80, 24, true);
    sa.feed(t.chat(t.a));
    EXPECT_EQ(sa.row(0), "caf\xc3\xa9 \xe2\x96\x91\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(sa.cursorcol(), 9);
}

TEST(TerminalChat, WrapsAndBackspacesCountCharactersOnAUtf8Screen)
{
    Chat t({.aterm = Terminal::Utf8, .bterm = Terminal::Utf8, .awidth = 20, .bwidth = 60, .aansi = false, .bansi = false});
    // "déjà vu à côté du café noël", 27 characters and 34 bytes.
    t.a.keys("d\xc3\xa9j\xc3\xa0 vu \xc3\xa0 c\xc3\xb4t\xc3\xa9 du caf\xc3\xa9 no\xc3\xabl");
    t.b.expect("no\xc3\xabl");
    t.a.expect("no\xc3\xabl");
    t.a.keys(" a\xe2\x96\x91\x7f");  // " a░" and DEL: the ░ goes, all of it
    t.a.expect("\b \b");
    t.b.expect("\b \b");
    t.a.keys("!");
    t.a.expect("!");
    t.b.expect("!");

    Screen sa(20, 24, true), sb(60, 24, true);
    sa.feed(t.chat(t.a));
    sb.feed(t.chat(t.b));
    EXPECT_EQ(sa.row(0), "d\xc3\xa9j\xc3\xa0 vu \xc3\xa0 c\xc3\xb4t\xc3\xa9 du");
    EXPECT_EQ(sa.row(1), "caf\xc3\xa9 no\xc3\xabl a!");
    EXPECT_EQ(sb.row(0), "d\xc3\xa9j\xc3\xa0 vu \xc3\xa0 c\xc3\xb4t\xc3\xa9 du caf\xc3\xa9 no\xc3\xabl a!");
    EXPECT_EQ(sb.cursorcol(), 30);
}

TEST(TerminalChat, CursorAndFunctionKeysDoNoHarmDelErasesAndALoneEscEnds)
{
    Chat t({.aterm = Terminal::Cp437, .aansi = false, .bansi = false});
    // Left twice, up, F1 (SS3), F5 (CSI ~), DEL.
    t.a.keys("ab\x1b[D\x1b[D\x1b[Ac\x1bOP\x1b[15~dx\x7f");
    t.b.expect("d");
    t.b.expect("x\b \b");
    t.b.keys("ok");  // the chat goes on
    t.a.expect("ok");
    t.b.expect("ok");
    EXPECT_THAT(t.chat(t.b), Not(HasSubstr("\x1b"))) << t.chat(t.b);
    EXPECT_THAT(t.chat(t.b), Not(HasSubstr("["))) << t.chat(t.b);
    Screen sb(80);
    sb.feed(t.chat(t.b));
    EXPECT_EQ(sb.row(0), "abcdok");

    t.a.keys("\x1b");
    t.a.expect("See you, plain caller!\r\n");
    t.a.expect(kPrompt);
    t.b.expect(kPrompt);
}

// --- screens

TEST(TerminalScreen, AClearScreenHomesAndColoursAreResetWhenTheDoorEnds)
{
    HostProcess host(HostOptions{.nodes = 2});
    TelnetCaller a(host.port(), CallerOptions{.terminal = Terminal::Utf8});
    TelnetCaller b(host.port(), CallerOptions{.terminal = Terminal::Cp437});
    a.logon("Alice", true);
    b.logon("Bob", false);
    const std::size_t bloggedon = b.data().size();
    for (TelnetCaller* t : {&a, &b}) {
        t->line("chat");
        t->expect(kQuestion);
    }
    Screen sa(80, 24, true);
    sa.feed(a.data());
    EXPECT_EQ(sa.row(0), "");
    EXPECT_EQ(sa.row(2), "Chat v2.01 for Orvane BBS");

    for (TelnetCaller* t : {&a, &b}) {
        t->keys("n");
        t->expect(kChoose);
        t->line("quit");
        t->expect(kPrompt);
    }
    sa.feed(after(a, kChoose));
    EXPECT_EQ(sa.colour(sa.cursorrow(), 0), Colour::Default) << "Main> after the door";
    // A caller without ANSI gets no sequence of the host's own.
    EXPECT_EQ(b.data().find('\x1b', bloggedon), std::string::npos) << b.data().substr(bloggedon);
}

TEST(TerminalPrompt, DelErasesACharacterAndCtrlUTheLine)
{
    HostProcess host(HostOptions{.nodes = 1});
    TelnetCaller t(host.port(), CallerOptions{.terminal = Terminal::Utf8});
    t.logon("Alice");
    t.keys("caf\xc3\xa9\x15wh\x7fho\r");  // "café", Ctrl-U, "wh", DEL, "ho"
    t.expect("\b \b\b \b\b \b\b \b");      // the four characters of the line go
    t.expect("wh\b \bho\r\n");
    t.expect("   0  Alice");
    t.expect(kPrompt);
}

// --- names, texts and what is remembered per user

TEST(TerminalNames, TypedInUtf8AreKeptInCp437)
{
    HostProcess host(HostOptions{.nodes = 2});
    TelnetCaller z(host.port(), CallerOptions{.terminal = Terminal::Utf8});
    TelnetCaller b(host.port(), CallerOptions{.terminal = Terminal::Cp437, .c1 = true});
    z.logon("Zo\xc3\xab");  // "Zoë"
    b.logon("Bob");
    b.line("who");
    // 89h is ë in CP437 and a C1 control (HTS) to a terminal in 8-bit mode,
    // as this CP437 caller's is: in the host's texts it shows as '?'.
    b.expect("   0  Zo?   Main menu");
    b.expect(kPrompt);
    b.line("send 0 d\x82j\x85 vu");
    z.expect("Message from Bob on node 1: d\xc3\xa9j\xc3\xa0 vu");
    z.line("who");
    z.expect("   0  Zo\xc3\xab   Main menu");
    z.expect(kPrompt);
    // On the UTF-8 screen the Doing column lines up under its heading,
    // behind the longest name.
    Screen s(80, 24, true);
    s.feed(after(z, "d\xc3\xa9j\xc3\xa0 vu"));
    const int row = s.cursorrow() - 3;
    EXPECT_EQ(column(s.row(row), "Doing"), 12) << s.row(row);
    EXPECT_EQ(column(s.row(row + 1), "Main menu"), 12) << s.row(row + 1);
    EXPECT_EQ(column(s.row(row + 2), "Main menu"), 12) << s.row(row + 2);
}

// Each logon on a fresh connection; what the charset command shows after it.
struct Visit {
    Terminal terminal;
    std::string command;   // typed first, if any
    std::string shown;     // what "charset" shows then
};
struct Remembered {
    const char* name;
    std::vector<Visit> visits;
};
void PrintTo(const Remembered& r, std::ostream* os) { *os << r.name; }

class TerminalRemembered : public testing::TestWithParam<Remembered> {};

TEST_P(TerminalRemembered, TheCharsetAcrossLogons)
{
    HostProcess host(HostOptions{.nodes = 1, .movabletime = true});
    for (const Visit& v : GetParam().visits) {
        TelnetCaller t(host.port(), CallerOptions{.terminal = v.terminal});
        if (v.terminal == Terminal::Silent) waitprobe(host, t);
        t.logon("Carol");
        if (!v.command.empty()) {
            t.line(v.command);
            t.expect(kPrompt);
        }
        t.line("charset");
        t.expect("Character set: " + v.shown);
        t.expect(kPrompt);
        t.line("quit");
        EXPECT_TRUE(t.closed());
    }
}

const std::string kUtf8Sample = "\xc3\xa9\xc3\xa8\xc3\xa0\xc3\xbc\xc3\xb6\xc3\xb1\xc3\x9f";

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalRemembered,
    testing::Values(
        // The set chosen holds over what a terminal shows.
        Remembered{"ChosenHolds",
                   {{Terminal::Silent, "charset utf8", "UTF-8. " + kUtf8Sample},
                    {Terminal::Silent, "", "UTF-8."},
                    {Terminal::Cp437, "", "UTF-8."},
                    {Terminal::Utf8, "charset cp437", "CP437. \x82\x8a"},
                    {Terminal::Utf8, "", "CP437."}}},
        // A terminal that does not answer gets the set the user last had.
        Remembered{"LastHadForASilentTerminal",
                   {{Terminal::Utf8, "", "UTF-8."}, {Terminal::Silent, "", "UTF-8."}, {Terminal::Cp437, "", "CP437."},
                    {Terminal::Silent, "", "CP437."}}}),
    [](const testing::TestParamInfo<Remembered>& info) { return std::string(info.param.name); });

// The colour question is asked once per user (its first default by the
// terminal type); later calls keep the answer without asking, and the colour
// command changes it for this call and the next.
TEST(TerminalRemembered, TheColourAnswerIsAskedOnceAndTheColourCommandChangesIt)
{
    HostProcess host(HostOptions{.nodes = 1});
    {
        TelnetCaller t(host.port(), CallerOptions{.ttype = "DUMB"});
        t.expect("Name: ");
        t.line("Dora");
        EXPECT_TRUE(t.credentials());
        t.expect("ANSI colours? (y/N, one key) ");
        t.line("");
        t.expect(kPrompt);
        t.line("quit");
        EXPECT_TRUE(t.closed());
    }
    {
        TelnetCaller t(host.port(), CallerOptions{.ttype = "XTERM"});
        t.expect("Name: ");
        t.line("Dora");
        EXPECT_FALSE(t.credentials()) << "asked again";
        t.expect(kPrompt);
        EXPECT_THAT(t.data(), Not(HasSubstr("ANSI"))) << t.data();
        t.line("colour");
        t.expect("Colour is off: no screen codes are sent. Type colour on to turn it on.\r\n");
        t.line("colour on");
        t.expect("Colour is on (ANSI screen codes): \x1b[1;36mcyan\x1b[0m");
        t.expect(kPrompt);
        t.line("quit");
        EXPECT_TRUE(t.closed());
    }
    TelnetCaller t(host.port(), CallerOptions{.ttype = "DUMB"});
    t.expect("Name: ");
    t.line("Dora");
    EXPECT_FALSE(t.credentials());
    t.expect(kPrompt);
    t.line("color");
    t.expect("Colour is on");
    t.line("colour maybe");
    t.expect("Use: colour, colour on or colour off\r\n");
    t.line("charset latin1");
    t.expect("Use: charset, charset utf8 or charset cp437\r\n");
    t.expect(kPrompt);
    t.line("?");
    std::string help = t.expect(kPrompt);
    EXPECT_THAT(help, HasSubstr("charset [utf8|cp437] your character set"));
    EXPECT_THAT(help, HasSubstr("colour [on|off]"));
}

}  // namespace
}  // namespace chattest
