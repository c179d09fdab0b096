// The choice of a partner against the scripted host: the list, the search by
// name, paging, ready signals taken while the caller chooses, and quit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/door.h"
#include "hostif/hostlink.h"
#include "hostif/kernel_calls.h"
#include "tests/door/door_values.h"
#include "tests/support/scripted_host.h"

using testhost::ProcessEnded;
using testhost::ScriptedHost;

namespace {

constexpr word kOwnNode = 1;
// Compared by content in expand, so no real text of the door may be equal to it.
const char kPrompt[] = "PROMPT";   // stands for the two prompt texts in an expectation

// A message the script posts when the door waits for its mailbox.
struct Msg {
    // The raw message as it lies in the mailbox: type and argument as words with the low byte
    // first, then the text with its closing NUL, if there is one.
    std::vector<std::uint8_t> bytes;
};

// For example, argument 5 with text "CC==2" gives the two type bytes, then 5, 0, the five
// characters and a 0: ten bytes in all.
Msg message(word type, word arg, const std::string& text)
{
    std::vector<std::uint8_t> b{platform::low(type), platform::high(type), platform::low(arg), platform::high(arg)};
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return Msg{b};
}
// A line from the own caller: a text message whose argument is the own node.
Msg typed(const std::string& text) { return message(kTypeText, kOwnNode, text); }
// Same type as a typed line, but with an argument that is not the own node. The node being
// signalled is in the text after "CC==", not in the 5.
Msg signal(const std::string& text) { return message(kTypeText, 5, text); }
// Four bytes with a zero argument and no text, not even a closing NUL.
Msg bare(word type) { return Msg{{platform::low(type), platform::high(type), 0, 0}}; }

// The door sends the prompt as two separate texts, so one kPrompt in a case stands for two entries
// in the result.
std::vector<std::string> expand(const std::vector<std::string>& expected)
{
    std::vector<std::string> out;
    for (const std::string& s : expected) {
        if (s == kPrompt) {
            out.push_back("\rPress Enter for list.\r");
            out.push_back("With whom will you be Chatting (or 'quit') ?");
        } else {
            out.push_back(s);
        }
    }
    return out;
}

// Sets all that makes a node a possible partner: status 6, the activity "CChat" and a door
// mailbox, which the selection later expects to find in partnermailbox.
void ready(ScriptedHost& h, word n, const char* name)
{
    h.setname(n, name);
    h.setstatus(n, 6);
    h.setactivity(n, "CChat");
    h.setdoormailbox(n, ScriptedHost::mailboxof(n));
}

// Leaves the door mailbox unset, so even with the activity "CChat" this is not the full state that
// ready gives.
void online(ScriptedHost& h, word n, const char* name, word status, const char* activity)
{
    h.setname(n, name);
    h.setstatus(n, status);
    h.setactivity(n, activity);
}

struct Outcome {
    // Stays false when the door ends the run, because ProcessEnded then leaves choosepartner
    // before the assignment.
    bool returned = false;
    std::vector<std::string> shown;   // texts to the own caller; "@n text" for node n's caller
};

// Runs the choice on `host`, handing the door the script's messages one by
// one as it waits for its mailbox.
Outcome choose(ScriptedHost& host, const std::vector<Msg>& script)
{
    std::size_t next = 0;
    // One message for each wait, so the door handles a message and sends its texts before it gets
    // the next. After the last one nothing more is posted.
    host.onidle = [&] {
        if (next < script.size())
            host.post(host.ownmailbox(), script[next++].bytes);
    };
    Outcome out;
    try {
        // Two ways out: a normal return means a partner was found, while quitting or a leave order
        // ends the process, which the scripted host turns into an exception.
        choosepartner();
        out.returned = true;
    } catch (const ProcessEnded& end) {
        EXPECT_EQ(end.status, 0);
    }
    // The callback refers to next and script, which are gone after this function, while the host
    // lives on in the caller.
    host.onidle = nullptr;
    // Texts for callers go through the host's mailbox, with the node as argument. Other message
    // types sent there are not part of what a caller sees and are skipped.
    for (const auto& s : host.sentto(kMailboxHost)) {
        if (s.type() != kTypeText)
            continue;
        out.shown.push_back(s.arg() == kOwnNode ? s.text() : "@" + std::to_string(s.arg()) + " " + s.text());
    }
    // Without this, a door that ended too early could still show the expected texts and leave
    // later messages untested.
    EXPECT_EQ(next, script.size()) << "the door stopped before the script ran out";
    return out;
}

// Alice chooses on node 1.
void attachalice(ScriptedHost& host)
{
    // Comes first, because the globals may hold the partner or name of an earlier test, and
    // ownname is filled again below.
    resetdoorvalues();
    host.setname(kOwnNode, "Alice");
    host.setstatus(kOwnNode, 6);
    host.setactivity(kOwnNode, "CChat");
    host.attach();
    // choosepartner runs here without doormain, so the own name is put in place by hand. It
    // appears in the page text "User Alice wants to Chat!".
    std::strcpy(ownname, "Alice");
}

class PartnerChoice : public testing::Test {
protected:
    // Six nodes, numbered 0 to 5, with the own one at 1, so cases can put callers both below and
    // above it.
    PartnerChoice() : host_({.nodecount = 6, .node = kOwnNode}) {}
    // Hides the free function of the same name, hence the :: in the call. Attaching happens here,
    // after the test has set up the other nodes.
    Outcome choose(const std::vector<Msg>& script)
    {
        attachalice(host_);
        return ::choose(host_, script);
    }
    ScriptedHost host_;
};

struct SelectionCase {
    const char* name;
    // May be empty when the case needs no other caller.
    std::function<void(ScriptedHost&)> setup;
    std::vector<Msg> script;
    std::vector<std::string> shown;
    // Signed, so that -1 can mean "no partner" while node 0 remains a valid number.
    sword partner;          // -1: the run ends
    word ansi = 0;          // partneransi on success
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class Selection : public PartnerChoice, public testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, ShowsTheTextsAndEndsOrFindsThePartner)
{
    const SelectionCase& c = GetParam();
    // Calling an empty std::function would throw, so cases given {} skip the setup.
    if (c.setup)
        c.setup(host_);
    const Outcome out = choose(c.script);
    EXPECT_EQ(out.shown, expand(c.shown));
    EXPECT_EQ(out.returned, c.partner >= 0);
    // When the run ends without a partner, the partner values have no expected content and are
    // left unchecked.
    if (c.partner >= 0) {
        EXPECT_EQ(partnernode, c.partner);
        EXPECT_EQ(partnermailbox, ScriptedHost::mailboxof(c.partner));
        EXPECT_EQ(partneransi, c.ansi);
    }
}

// 31 characters long. An answer of this name plus "xyz" has 34 and is shown cut to 33, ending in
// "xy". It must not find the node, which shows that the search uses the whole answer; the bare
// name then does.
const std::string kName31 = "Abcdefghijklmnopqrstuvwxyz01234";

INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    testing::Values(
        SelectionCase{"NobodyElseOnline", {}, {typed(""), typed("quit")},
                      {kPrompt, "No one else online!\r", kPrompt}, -1},
        SelectionCase{"ListInNodeOrder",
                      [](ScriptedHost& h) {
                          online(h, 5, "Eve", 6, "Greeter");
                          online(h, 3, "Carol", 6, "CChat");
                          online(h, 2, "Bob", 3, "Main prompt");
                          online(h, 0, "Zed", 3, "");
                      },
                      {typed(""), typed("quit")},
                      {kPrompt, "Examining 0 : Zed\r", "Examining 2 : Bob in Main prompt\r",
                       "Examining 3 : Carol (in chat)\r", "Examining 5 : Eve in Greeter\r", kPrompt},
                      -1},
        SelectionCase{"ReadySignalsMarkEvenEmptyAndHiddenNodesAndStayMarked",
                      [](ScriptedHost& h) {
                          online(h, 2, "Bob", 3, "Main prompt");
                          h.sethidden(2, 1);
                          online(h, 3, "Carol", 3, "");
                      },
                      {signal("CC==2"), signal("CC==4"), typed(""), typed(""), typed("quit")},
                      {kPrompt, "Examining 2 : Bob (Wants to Chat!)\r", "Examining 3 : Carol\r",
                       "Examining 4 :  (Wants to Chat!)\r", kPrompt, "Examining 2 : Bob (Wants to Chat!)\r",
                       "Examining 3 : Carol\r", "Examining 4 :  (Wants to Chat!)\r", kPrompt},
                      -1},
        SelectionCase{"SignalNumbersAreReadAfterBlanksAndTabsAnyTypeCounts",
                      [](ScriptedHost& h) {
                          online(h, 0, "Zed", 3, "");
                          online(h, 3, "Carol", 3, "");
                          online(h, 5, "Eve", 3, "");
                      },
                      {signal("CC== \t3x"), message(9, 0, "CC==no digits"), typed("CC==+5"), typed(""),
                       typed("quit")},
                      {kPrompt, "Examining 0 : Zed (Wants to Chat!)\r", "Examining 3 : Carol (Wants to Chat!)\r",
                       "Examining 5 : Eve (Wants to Chat!)\r", kPrompt},
                      -1},
        // The low 16 bits of the number index the table: -1 is 65535,
        // 131137 is 65 and 99999999999999999999 is 65535, outside it.
        SelectionCase{"SignalNumbersOutsideTheTableMarkNothing",
                      [](ScriptedHost& h) {
                          online(h, 0, "Zed", 3, "");
                          online(h, 2, "Bob", 3, "");
                      },
                      {signal("CC==-1"), signal("CC==65"), signal("CC==131137"), signal("CC==99999999999999999999"),
                       typed(""), typed("quit")},
                      {kPrompt, "Examining 0 : Zed\r", "Examining 2 : Bob\r", kPrompt},
                      -1},
        // 65538 is 2 in its low 16 bits, -65536 is 0.
        SelectionCase{"SignalNumbersMarkTheNodeOfTheirLow16Bits",
                      [](ScriptedHost& h) {
                          online(h, 0, "Zed", 3, "");
                          online(h, 2, "Bob", 3, "");
                      },
                      {signal("CC==65538"), typed("CC==-65536"), typed(""), typed("quit")},
                      {kPrompt, "Examining 0 : Zed (Wants to Chat!)\r", "Examining 2 : Bob (Wants to Chat!)\r",
                       kPrompt},
                      -1},
        SelectionCase{"HiddenNodesAndNodesWithoutACallerAreLeftOutUnlessInTheDoor",
                      [](ScriptedHost& h) {
                          online(h, 0, "", 1, "Logging on");
                          online(h, 2, "Bob", 3, "Main prompt");
                          h.sethidden(2, 1);
                          online(h, 3, "Carol", 3, "Main prompt");
                          h.sethidden(3, 2);
                          ready(h, 4, "Dan");
                          h.sethidden(4, 1);
                          online(h, 5, "Eve", 3, "");
                      },
                      {typed(""), typed("quit")},
                      {kPrompt, "Examining 4 : Dan (in chat)\r", "Examining 5 : Eve\r", kPrompt},
                      -1},
        SelectionCase{"OnlyHiddenNodesOnline",
                      [](ScriptedHost& h) {
                          online(h, 2, "Bob", 3, "Main prompt");
                          h.sethidden(2, 2);
                      },
                      {typed(""), typed("quit")},
                      {kPrompt, "No one else online!\r", kPrompt},
                      -1},
        SelectionCase{"QuitInMixedCaseEnds", [](ScriptedHost& h) { ready(h, 2, "quit"); }, {typed("QuIt")},
                      {kPrompt}, -1},
        SelectionCase{"QuitWithABlankIsAName",
                      {},
                      {typed("quit "), typed(" quit"), typed("quit")},
                      {kPrompt, "Username 'quit ' is not logged on now.\r", kPrompt,
                       "Username ' quit' is not logged on now.\r", kPrompt},
                      -1},
        SelectionCase{"TheOwnNameIsNotFound",
                      {},
                      {typed("Alice"), typed("quit")},
                      {kPrompt, "Username 'Alice' is not logged on now.\r", kPrompt},
                      -1},
        SelectionCase{"ANameInOtherCaseFindsTheNode",
                      [](ScriptedHost& h) {
                          ready(h, 2, "Bob");
                          h.setansi(2, 1);
                      },
                      {typed("bOB")},
                      {kPrompt},
                      2,
                      1},
        SelectionCase{"AnswersAreShownCutTo33ButSearchedWhole",
                      [](ScriptedHost& h) { ready(h, 2, kName31.c_str()); },
                      {typed(kName31 + "xyz"), typed(std::string(300, 'q')), typed(kName31)},
                      {kPrompt, "Username '" + kName31 + "xy' is not logged on now.\r", kPrompt,
                       "Username '" + std::string(33, 'q') + "' is not logged on now.\r", kPrompt},
                      2},
        SelectionCase{"InTheDoorAtStatus3IsNotReadyAndPaged",
                      [](ScriptedHost& h) { online(h, 2, "Bob", 3, "CChat"); },
                      {typed("bob"), typed("quit")},
                      {kPrompt, "Username 'bob' is not ready to chat yet.\r", "@2 User Alice wants to Chat!\r",
                       "Paging user...\r", kPrompt},
                      -1},
        SelectionCase{"InTheDoorAtStatus9IsNotReadyAndPaged",
                      [](ScriptedHost& h) { online(h, 2, "Bob", 9, "CChat"); },
                      {typed("Bob"), typed("quit")},
                      {kPrompt, "Username 'Bob' is not ready to chat yet.\r", "@2 User Alice wants to Chat!\r",
                       "Paging user...\r", kPrompt},
                      -1},
        SelectionCase{"InTheDoorAtAnotherStatusIsNotReadyAndNotPaged",
                      [](ScriptedHost& h) { online(h, 2, "Bob", 1, "CChat"); },
                      {typed("Bob"), typed("quit")},
                      {kPrompt, "Username 'Bob' is not ready to chat yet.\r", kPrompt},
                      -1},
        SelectionCase{"Status6InAnotherChatIsNotReadyAndNotPaged",
                      [](ScriptedHost& h) { online(h, 2, "Bob", 6, "CChat_4"); },
                      {typed("Bob"), typed("quit")},
                      {kPrompt, "Username 'Bob' is not ready to chat yet.\r", kPrompt},
                      -1},
        SelectionCase{"Status6InAnotherChatHidden1IsNotFound",
                      [](ScriptedHost& h) {
                          online(h, 2, "Bob", 6, "CChat_4");
                          h.sethidden(2, 1);
                      },
                      {typed("Bob"), typed("quit")},
                      {kPrompt, "Username 'Bob' is not logged on now.\r", kPrompt},
                      -1},
        SelectionCase{"Hidden2IsStillFoundByName",
                      [](ScriptedHost& h) {
                          online(h, 2, "Bob", 3, "Main prompt");
                          h.sethidden(2, 2);
                      },
                      {typed("Bob"), typed("quit")},
                      {kPrompt, "Username 'Bob' is not ready to chat yet.\r", "@2 User Alice wants to Chat!\r",
                       "Paging user...\r", kPrompt},
                      -1},
        SelectionCase{"WaitingInTheDoorHidden1IsFound",
                      [](ScriptedHost& h) {
                          ready(h, 3, "Carol");
                          h.sethidden(3, 1);
                      },
                      {typed("carol")},
                      {kPrompt},
                      3},
        SelectionCase{"OfTwoNodesWithOneNameTheLowerWins",
                      [](ScriptedHost& h) {
                          online(h, 2, "Bob", 3, "Main prompt");
                          ready(h, 4, "BOB");
                      },
                      {typed("Bob"), typed("quit")},
                      {kPrompt, "Username 'Bob' is not ready to chat yet.\r", "@2 User Alice wants to Chat!\r",
                       "Paging user...\r", kPrompt},
                      -1},
        SelectionCase{"TheHostsOrderToLeaveEndsAtOnce", [](ScriptedHost& h) { ready(h, 2, "Bob"); },
                      {signal("CC==2"), bare(8)}, {kPrompt}, -1},
        SelectionCase{"OtherMessagesArePassedOver",
                      [](ScriptedHost& h) { ready(h, 2, "Bob"); },
                      {bare(3), message(2, 5, "\x07"), message(24, 1, "Bob"), typed("Bob")},
                      {kPrompt},
                      2}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST_F(PartnerChoice, ReadsTheOwnMailboxWithTheSelectionLimit)
{
    ready(host_, 2, "Bob");
    choose({typed("Bob")});
    // The single scripted message finds the partner, so exactly one receive is expected, and its
    // registers show the mailbox and the size limit.
    const auto receives = host_.calls(platform::kKernelVector, 0x0C);
    ASSERT_EQ(receives.size(), 1u);
    EXPECT_EQ(receives[0].in.dx, host_.ownmailbox());
    EXPECT_EQ(receives[0].in.cx, 1204);
}

// The wants-to-chat table has room for nodes 0 to 64: a higher node is
// listed and found as any other, but never marked.
TEST(PartnerChoiceMany, ANodeAbove64IsNeverMarked)
{
    // Nodes 0 to 65, so both the last number inside the table and the first one beyond it exist.
    // The fixture's host has six nodes and cannot serve here.
    ScriptedHost host({.nodecount = 66, .node = kOwnNode});
    online(host, 64, "Yves", 3, "");
    ready(host, 65, "Zoe");
    attachalice(host);
    // The signal for 64 marks Yves, while the one for 65 leaves Zoe's line at "(in chat)". She can
    // still be chosen by name, in any case of letters.
    const Outcome out = choose(host, {signal("CC==64"), signal("CC==65"), typed(""), typed("zoe")});
    EXPECT_EQ(out.shown, expand({kPrompt, "Examining 64 : Yves (Wants to Chat!)\r", "Examining 65 : Zoe (in chat)\r",
                                 kPrompt}));
    EXPECT_TRUE(out.returned);
    EXPECT_EQ(partnernode, 65);
}

TEST_F(PartnerChoice, ThePageGoesToTheNamedNodeOnly)
{
    online(host_, 2, "Bob", 3, "Main prompt");
    choose({typed("Bob"), typed("quit")});
    // The full list of texts for node 2 is compared, so a second page or a prompt sent to the
    // wrong caller would fail.
    EXPECT_EQ(host_.texts(2), (std::vector<std::string>{"User Alice wants to Chat!\r"}));
}

}  // namespace
