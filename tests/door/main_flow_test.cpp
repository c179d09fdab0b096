// The door's run from attach to the partner choice: greeting, the disturb
// question, the node mark, and the farewell text from "chat.cfg".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "door/door.h"
#include "hostif/kernel_calls.h"
#include "tests/support/scripted_host.h"

using testhost::runtoend;
using testhost::ScriptedHost;

namespace {

// Expected ahead of the greeting when the caller's ANSI word is not zero. A plain caller must get
// none of these bytes.
const std::string kClear = "\x1b[2J\r\n\x1b[1;37m\r\n";
// Ends without a line break, because the answer "Yes\r\n" or "No\r\n" follows on the same line.
const std::string kGreeting =
    "Chat v2.01 for Orvane BBS\r\n"
    "Written by the Orvane Chat authors, for every board that runs it.\r\n"
    "Questions and help: leave a message for your sysop on the main board.\r\n\r\n"
    "Type 'quit' at any prompt to terminate chat.\r\n\r\n"
    "Do you want to be disturbed with logons, .pages, and .sends? (y/N)";

// A fresh run: the door-wide values as a new process has them, and a working
// directory of its own (where "chat.cfg" is looked for).
class DoorRun : public testing::Test {
protected:
    // The door keeps its state in globals that the tests of one process share, so a value left by
    // an earlier test could pass for the result of this one. gtest builds a new fixture object for
    // each test, so the reset happens before each of them.
    DoorRun()
    {
        ownansi = partneransi = wantnotices = 0;
        std::strcpy(farewell, "See Ya!\r");
        ownname[0] = partnername[0] = '\0';
        partnernode = 0;
        partnermailbox = partnerwidth = ownwidth = 0;
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterized tests hold a slash, as in
        // "GivesTheFarewellOfEachKindOfCaller/Empty", which the path would take as a folder
        // boundary.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = std::filesystem::temp_directory_path() / ("door-run-" + std::to_string(::getpid()) + "-" + name);
        // The process number keeps test processes that run side by side apart, but systems reuse
        // such numbers, so a leftover folder of the same name is cleared first.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // Read before the change of directory, since the destructor needs it to go back.
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~DoorRun() override
    {
        // The process moves out first, so the folder being deleted is no longer its working
        // directory.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    // Binary mode keeps "\r\n", Ctrl-Z and NUL bytes just as the case gives them. The stream
    // closes on return, so the bytes are in the file before the door opens it.
    void writeconfig(const std::string& bytes)
    {
        std::ofstream out(dir_ / "chat.cfg", std::ios::binary);
        out << bytes;
    }

    // After the greeting the door waits for lines at the host's line input;
    // a leave order there ends the run as the host would.
    void leaveatfirstwait(ScriptedHost& host)
    {
        host.onidle = [&host] { host.postwords(host.ownmailbox(), {ScriptedHost::kLeave}); };
    }

    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

struct GreetingCase {
    const char* name;
    word ansi;
    char key;
    std::string config;       // empty: no "chat.cfg"
    std::string farewell;
    // gtest finds this through the argument's type and prints the case name in a failure, not a
    // dump of the object's bytes.
    friend void PrintTo(const GreetingCase& c, std::ostream* os) { *os << c.name; }
};

class Greeting : public DoorRun, public testing::WithParamInterface<GreetingCase> {};

TEST_P(Greeting, ShowsTheTextsInOrderAsksAndMarksTheNode)
{
    const GreetingCase& c = GetParam();
    if (!c.config.empty())
        writeconfig(c.config);
    ScriptedHost host({.nodecount = 4, .node = 2});
    host.setname(2, "Dora");
    host.setansi(2, c.ansi);
    host.setactivity(2, "a door");
    // The key is waiting in the port's input before the door starts, so the question is answered
    // without a scripted delay.
    host.type(2, std::string(1, c.key));
    host.poststartup();
    leaveatfirstwait(host);

    // The run ends through the leave order posted at the first wait, and runtoend hands back the
    // status it ended with.
    EXPECT_EQ(runtoend([] { doormain(); }), 0);

    const bool yes = c.key == 'y' || c.key == 'Y';
    // The port's output is compared as one string, so missing, extra or reordered text fails as
    // well.
    EXPECT_EQ(host.output(2), (c.ansi ? kClear : "") + kGreeting + (yes ? "Yes\r\n" : "No\r\n"));
    // Any nonzero ANSI word must be stored as 1: the case with 7 expects 1, not 7.
    EXPECT_EQ(ownansi, c.ansi ? 1 : 0);
    EXPECT_EQ(wantnotices, yes ? 1 : 0);
    EXPECT_STREQ(ownname, "Dora");
    EXPECT_EQ(host.activity(2), "CChat");
    EXPECT_STREQ(farewell, c.farewell.c_str());
    const auto texts = host.texts();
    // Comparing two truth values checks both directions: the text must come first when there is a
    // "chat.cfg" and must not when there is none.
    EXPECT_EQ(!texts.empty() && texts[0] == "Initializing...\r", !c.config.empty());

    // The port is taken, then a pause, the texts; given back after the
    // answer, then a pause.
    ASSERT_GE(host.sent().size(), 2u);
    EXPECT_EQ(host.sent()[0].mailbox, kMailboxHost);
    EXPECT_EQ(host.sent()[0].type(), kTypeTakePort);
    EXPECT_EQ(host.sent()[0].arg(), 2);
    EXPECT_EQ(host.sent()[1].type(), kTypeGivePort);
    EXPECT_EQ(host.sent()[1].arg(), 2);
    ASSERT_GE(host.pausecounts.size(), 2u);
    EXPECT_EQ(host.pausecounts[0], 1);
    EXPECT_EQ(host.pausecounts[1], 1);
    // Positions in the host's call log, which holds kernel and port calls in one sequence and so
    // can order sends, pauses and output against each other. Zero also stands for "not found yet";
    // a missing put or second pause then fails the comparisons below.
    std::size_t takeat = 0, firstpause = 0, firstput = 0, giveat = 0, secondpause = 0;
    int sends = 0, pauses = 0;
    const auto& log = host.log();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].vector == platform::kKernelVector && log[i].ah() == 0x0B && ++sends == 1)
            takeat = i;
        // The test above counts the send while checking it, so this one has to come second: at the
        // second send it finds sends already at 2.
        if (log[i].vector == platform::kKernelVector && log[i].ah() == 0x0B && sends == 2 && giveat == 0)
            giveat = i;
        if (log[i].vector == platform::kKernelVector && log[i].ah() == 0x05) {
            ++pauses;
            if (pauses == 1)
                firstpause = i;
            if (pauses == 2)
                secondpause = i;
        }
        if (log[i].vector == platform::kPortVector && log[i].ah() == 0x0B && firstput == 0)
            firstput = i;
    }
    EXPECT_LT(takeat, firstpause);
    EXPECT_LT(firstpause, firstput);
    EXPECT_LT(firstput, giveat);
    EXPECT_LT(giveat, secondpause);
}

// The key '\r' counts as No. With the two-line config the ANSI caller gets the first line as
// farewell and the plain caller the second, with '\r' in place of the newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, Greeting,
    testing::Values(GreetingCase{"AnsiYesNoConfig", 1, 'y', "", "See Ya!\r"},
                    GreetingCase{"PlainNoNoConfig", 0, 'n', "", "See Ya!\r"},
                    GreetingCase{"AnsiWordOtherThanOne", 7, 'Y', "", "See Ya!\r"},
                    GreetingCase{"AnsiTakesLineOne", 1, '\r', "Bye in colour\nBye plain\n", "Bye in colour\r"},
                    GreetingCase{"PlainTakesLineTwo", 0, 'y', "Bye in colour\nBye plain\n", "Bye plain\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorRun, AskDisturbSaysYesOnlyToYAndy)
{
    for (int key = 0; key < 256; ++key) {
        // A new host for each key, so that output, sent messages and pauses start from nothing and
        // can be compared exactly.
        ScriptedHost host({.nodecount = 2, .node = 1});
        host.attach();
        host.type(1, std::string(1, static_cast<char>(key)));
        const bool yes = key == 'y' || key == 'Y';
        EXPECT_EQ(askdisturb(), yes ? 1 : 0) << "key " << key;
        EXPECT_EQ(host.output(1), yes ? "Yes\r\n" : "No\r\n") << "key " << key;
        // One message only: askdisturb gives the port back but does not take it, which its caller
        // must have done before.
        ASSERT_EQ(host.sent().size(), 1u);
        EXPECT_EQ(host.sent()[0].type(), kTypeGivePort);
        EXPECT_EQ(host.pausecounts, (std::vector<word>{1}));
        EXPECT_TRUE(host.port(1).input.empty());
    }
}

TEST_F(DoorRun, AskDisturbWaitsForTheKeyYieldingAndFlushesTheAnswerBeforeGivingThePortBack)
{
    ScriptedHost host({.nodecount = 2, .node = 1});
    host.attach();
    // The key arrives at the fourth yield, and the port's output counts as undrained until the
    // sixth. A give sent straight after the answer would therefore be seen at 4, not 6.
    host.onyield(4, [&] { host.type(1, "Y"); });
    host.port(1).empty = false;
    host.onyield(6, [&] { host.port(1).empty = true; });
    int yieldsatgive = -1;
    host.onsend = [&](const testhost::Sent&) { yieldsatgive = host.yields; };
    EXPECT_EQ(askdisturb(), 1);
    EXPECT_EQ(yieldsatgive, 6) << "the answer is flushed before the port goes back";
    // The waiting spans several yields, yet this port call is made once.
    EXPECT_EQ(host.calls(platform::kPortVector, 0x02).size(), 1u);
}

// A hang-up at the question, or the host's order to leave (a shutdown, the
// call taken over from another node), ends the run at once and quietly: no
// answer echoed, the port not handed back, exit status 0, and the wait
// costs no wake-up by the clock meanwhile.
TEST_F(DoorRun, AskDisturbEndsQuietlyOnAHangUpOrTheOrderToLeave)
{
    for (const bool hangup : {true, false}) {
        SCOPED_TRACE(hangup ? "carrier dropped" : "order to leave");
        ScriptedHost host({.nodecount = 2, .node = 1});
        host.attach();
        host.onyield(3, [&] {
            if (hangup)
                host.setcarrier(1, false);
            else
                host.postwords(host.ownmailbox(), {ScriptedHost::kLeave});
        });
        EXPECT_EQ(runtoend([] { askdisturb(); }), 0);
        EXPECT_EQ(host.yields, 3);
        EXPECT_EQ(host.eventyields, 3) << "the question has no time-out: no clock need wake it";
        EXPECT_EQ(host.output(1), "");
        EXPECT_TRUE(host.sent().empty()) << "the port is not handed back";
        EXPECT_EQ(host.pausecounts, (std::vector<word>{1})) << "leavedoor's pause";
    }
}

struct ConfigCase {
    const char* name;
    // A missing file and an empty one differ: both leave the farewell alone, but the empty one
    // still brings "Initializing...".
    std::optional<std::string> file;   // nullopt: no "chat.cfg"
    std::string ansi;                  // farewell of a caller with ANSI
    std::string plain;                 // and without
    friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
};

class Config : public DoorRun, public testing::WithParamInterface<ConfigCase> {};

TEST_P(Config, GivesTheFarewellOfEachKindOfCaller)
{
    const ConfigCase& c = GetParam();
    if (c.file)
        writeconfig(*c.file);
    for (word ansi : {word{1}, word{0}}) {
        // Reset for the second round, since some files leave the farewell unchanged and the first
        // round's text would show through.
        std::strcpy(farewell, "See Ya!\r");
        ownansi = ansi;
        ScriptedHost host;
        host.attach();
        readconfig();
        EXPECT_STREQ(farewell, (ansi ? c.ansi : c.plain).c_str()) << (ansi ? "ansi" : "plain");
        EXPECT_EQ(host.texts(), c.file ? std::vector<std::string>{"Initializing...\r"} : std::vector<std::string>{});
        if (c.file) {
            EXPECT_EQ(host.texts(host.node()).size(), 1u);
        }
    }
}

const std::string k79(79, 'x');
// Digits that repeat every ten places, so a shifted or dropped character changes the text, which a
// row of equal letters would hide.
std::string digits(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('0' + i % 10));
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Config,
    testing::Values(
        ConfigCase{"Missing", std::nullopt, "See Ya!\r", "See Ya!\r"},
        ConfigCase{"Empty", "", "See Ya!\r", "See Ya!\r"},
        ConfigCase{"OneLine", "Bye now\n", "Bye now\r", "Bye now\r"},
        ConfigCase{"OneLineDosLineEnd", "Bye now\r\n", "Bye now\r", "Bye now\r"},
        ConfigCase{"TwoLines", "In colour\nPlain\n", "In colour\r", "Plain\r"},
        ConfigCase{"TwoDosLines", "In colour\r\nPlain\r\n", "In colour\r", "Plain\r"},
        ConfigCase{"ThirdLineUnused", "One\nTwo\nThree\n", "One\r", "Two\r"},
        ConfigCase{"LastLineWithoutNewline", "abc", "ab\r", "ab\r"},
        ConfigCase{"SecondLineWithoutNewline", "In colour\nxyz", "In colour\r", "xy\r"},
        ConfigCase{"AnsiSequencesKept", "\x1b[1;32mBye\x1b[0m\n", "\x1b[1;32mBye\x1b[0m\r", "\x1b[1;32mBye\x1b[0m\r"},
        // Nothing but colour reaches the partner's screen: no bell, clear
        // screen, cursor move, title or DEL.
        ConfigCase{"OtherControlBytesDropped", "\x07" "Bye\x1b[2J\x1b]0;t\x07\x1b[1;31m!\x7f\x0c\t.\n",
                   "Bye[2J]0;t\x1b[1;31m!.\r", "Bye[2J]0;t\x1b[1;31m!.\r"},
        ConfigCase{"SeventyEightCharacters", std::string(78, 'x') + "\nPlain\n", std::string(78, 'x') + "\r", "Plain\r"},
        ConfigCase{"SeventyNineCharacters", k79 + "\nPlain\n", std::string(78, 'x') + "\r", "\r"},
        ConfigCase{"LongLineGoesOnInTheSecondRead", digits(100) + "\nPlain\n", digits(78) + "\r",
                   digits(100).substr(79) + "\r"},
        ConfigCase{"CtrlZEndsTheFile", "Bye\n\x1aPlain\n", "Bye\r", "Bye\r"},
        ConfigCase{"CtrlZBeforeAnything", "\x1a" "Bye\n", "See Ya!\r", "See Ya!\r"},
        ConfigCase{"FirstByteNulKeepsTheText", std::string("\0abc\nPlain\n", 11), "See Ya!\r", "Plain\r"},
        ConfigCase{"NulSecondLineKeepsTheFirst", std::string("In colour\n\0xyz\n", 15), "In colour\r", "In colour\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// A "chat.cfg" that cannot be read as a file is no configuration: no
// "Initializing...", the farewell unchanged.
TEST_F(DoorRun, AConfigThatIsAFolderIsSkipped)
{
    // On POSIX systems a folder can be opened for reading and only the read fails, so a successful
    // open alone does not prove there is a file.
    std::filesystem::create_directory(dir_ / "chat.cfg");
    ScriptedHost host;
    host.attach();
    readconfig();
    EXPECT_STREQ(farewell, "See Ya!\r");
    EXPECT_EQ(host.texts(), std::vector<std::string>{});
}

// Nor one in a FIFO's place (whose open would wait for a writer), nor one
// through a link (to a file the door should not show).
TEST_F(DoorRun, AConfigThatIsAFifoOrALinkIsSkippedAtOnce)
{
    std::ofstream(dir_ / "elsewhere") << "Bye from elsewhere\n";
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "link");
        std::filesystem::remove(dir_ / "chat.cfg");
        if (fifo)
            ASSERT_EQ(mkfifo((dir_ / "chat.cfg").c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "chat.cfg");
        ScriptedHost host;
        host.attach();
        std::strcpy(farewell, "See Ya!\r");
        readconfig();
        EXPECT_STREQ(farewell, "See Ya!\r");
        EXPECT_EQ(host.texts(), std::vector<std::string>{});
    }
}

TEST_F(DoorRun, LeaveDoorPausesOnceThenEndsWithStatusZero)
{
    ScriptedHost host;
    host.attach();
    // A value other than "CChat", so that any rewriting of the activity on the way out would show.
    host.setactivity(host.node(), "CChat_3");
    EXPECT_EQ(runtoend([] { leavedoor(); }), 0);
    EXPECT_EQ(host.pausecounts, (std::vector<word>{1}));
    EXPECT_TRUE(host.sent().empty());
    EXPECT_EQ(host.activity(host.node()), "CChat_3");
}

TEST_F(DoorRun, PortPutsWaitsForRoomBeforeEveryByteWithoutYielding)
{
    ScriptedHost host;
    host.attach();
    int statuscalls = 0;
    // Returning false leaves the call to the scripted host's usual handling; only the port's
    // status call is answered here.
    host.answer = [&](std::uint8_t vector, platform::Registers& r) {
        if (vector != platform::kPortVector || platform::high(r.ax) != 0x03)
            return false;
        // Room on every third poll only.
        r.ax = (++statuscalls % 3 == 0) ? 0x60C8 : 0x40C8;
        return true;
    };
    portputs(3, "ab\xff");
    EXPECT_EQ(host.output(3), "ab\xff");
    EXPECT_EQ(statuscalls, 9);
    EXPECT_EQ(host.yields, 0);
    for (const auto& call : host.calls(platform::kPortVector))
        EXPECT_EQ(call.in.dx, 3);
}

}  // namespace
