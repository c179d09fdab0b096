// The host's callers end to end: logon and its refusals, who, quit, a full host.
#include <gtest/gtest.h>

#include "tests/support/caller.h"

namespace {

using testsupport::CallerOptions;
using testsupport::HostOptions;
using testsupport::HostProcess;
using testsupport::TelnetCaller;
using namespace std::chrono_literals;

class HostLogon : public ::testing::Test {
protected:
    HostProcess host{HostOptions{.nodes = 4}};
};

TEST_F(HostLogon, NameAnsiPromptWhoQuit)
{
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("who");
    std::string who = a.expect(testsupport::kPrompt);
    EXPECT_NE(who.find("   0  Alice"), std::string::npos) << who;
    EXPECT_NE(who.find("Main menu"), std::string::npos) << who;
    a.line("quit");
    a.expect("Goodbye");
    EXPECT_TRUE(a.closed());
    EXPECT_TRUE(host.waitlog("node 0: hang-up"));
    // The node is free again: the next caller gets node 0.
    TelnetCaller b(host.port());
    b.expect("node 0.");
}

struct BadName {
    const char* what;
    std::string typed;
};
void PrintTo(const BadName& b, std::ostream* os) { *os << b.what; }

class HostLogonRefusal : public HostLogon, public ::testing::WithParamInterface<BadName> {};

TEST_P(HostLogonRefusal, ClearMessageAndTheQuestionAgain)
{
    TelnetCaller online(host.port());
    online.logon("Alice");
    TelnetCaller b(host.port());
    b.expect("Name: ");
    b.line(GetParam().typed);
    b.expectany({"printable", "online already"});
    b.expect("Name: ");
    b.line("Bob");
    b.credentials();
    b.expect("ANSI");
}

INSTANTIATE_TEST_SUITE_P(Names, HostLogonRefusal,
                         ::testing::Values(BadName{"empty", ""}, BadName{"blank", "   "},
                                           BadName{"too long", std::string(32, 'x')},
                                           BadName{"online, other case", "aLiCe"},
                                           BadName{"control byte", "Al\x01ice"}),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             for (auto& c : n) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(HostLogon, LongestNameIsTaken)
{
    TelnetCaller a(host.port());
    a.logon(std::string(31, 'n'));
    a.line("who");
    EXPECT_NE(a.expect(testsupport::kPrompt).find(std::string(31, 'n')), std::string::npos);
}

TEST_F(HostLogon, AnsiQuestionRefusesOtherAnswers)
{
    TelnetCaller a(host.port());
    a.expect("Name: ");
    a.line("Carol");
    a.credentials();
    a.expect("(Y/n) ");
    a.line("maybe");
    a.expect("Please answer y or n.");
    a.expect("(Y/n) ");
    a.line("");
    a.expect(testsupport::kPrompt);
}

TEST_F(HostLogon, UnknownCommandGetsHintAndHelpListsCommands)
{
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("dance");
    std::string hint = a.expect(testsupport::kPrompt);
    EXPECT_NE(hint.find("Unknown command 'dance'. Type help"), std::string::npos) << hint;
    a.line("help");
    std::string help = a.expect(testsupport::kPrompt);
    for (const char* c : {"chat", "who", "quit", "page", "send", "hide", "help"})
        EXPECT_NE(help.find(c), std::string::npos) << c;
}

TEST_F(HostLogon, FifthCallerOfFourNodesIsTurnedAway)
{
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    for (int i = 0; i < 4; ++i) {
        callers.push_back(std::make_unique<TelnetCaller>(host.port()));
        callers.back()->expect("node " + std::to_string(i) + ".");
    }
    TelnetCaller fifth(host.port());
    fifth.expect("All nodes are busy.");
    EXPECT_TRUE(fifth.closed());
}

TEST_F(HostLogon, LineEditorBackspaceBoundAndControlBytes)
{
    TelnetCaller a(host.port());
    a.logon("Alice");
    // Backspace removes, control bytes are not taken, 199 characters at most.
    a.keys("whx\b");
    a.keys("\x7fho\x01\x02");
    a.keys("\r\n");
    std::string who = a.expect(testsupport::kPrompt);
    EXPECT_NE(who.find("   0  Alice"), std::string::npos) << who;
    a.keys(std::string(250, 'z'));
    a.keys("\r");
    std::string hint = a.expect(testsupport::kPrompt);
    EXPECT_EQ(hint.find(std::string(200, 'z')), std::string::npos);
    EXPECT_NE(hint.find(std::string(199, 'z')), std::string::npos);
    // CR NUL is one Enter as well.
    a.raw(std::string("who\r\0", 5));
    EXPECT_NE(a.expect(testsupport::kPrompt).find("Alice"), std::string::npos);
    EXPECT_EQ(a.settle(200ms).find("Main> "), std::string::npos) << "one Enter, one prompt";
}

TEST_F(HostLogon, OptionsAndSignals)
{
    TelnetCaller a(host.port());
    a.logon("Alice");
    EXPECT_EQ(host.stop(), 0);
    a.expect("Goodbye");
    EXPECT_TRUE(a.closed());
    std::string log = host.log();
    EXPECT_NE(log.find("node 0: connect from"), std::string::npos) << log;
    EXPECT_NE(log.find("node 0: logon Alice"), std::string::npos) << log;
}

}  // namespace
