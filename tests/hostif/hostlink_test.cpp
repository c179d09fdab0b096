// Attach and the chat door's host requests, against the scripted host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostif/hostlink.h"
#include "hostif/kernel_calls.h"
#include "tests/support/scripted_host.h"

using platform::farptr;
using testhost::ProcessEnded;
using testhost::runtoend;
using testhost::ScriptedHost;

namespace {

std::vector<std::uint8_t> words(std::initializer_list<word> ws)
{
    std::vector<std::uint8_t> out;
    for (word w : ws) {
        out.push_back(platform::low(w));
        out.push_back(platform::high(w));
    }
    return out;
}

FarPtr linkfield(std::size_t offset) { return dataptr(static_cast<word>(offset)); }

// --- presence

struct Presence {
    word ax;
    word bx;
    friend void PrintTo(const Presence& c, std::ostream* os) { *os << "AX " << c.ax << " BX " << c.bx; }
};

class AbsentHost : public testing::TestWithParam<Presence> {};

TEST_P(AbsentHost, SaysSoOnStandardOutputAndEndsWithStatusZeroHavingSentNothing)
{
    ScriptedHost host;
    host.presentax = GetParam().ax;
    host.presentbx = GetParam().bx;
    host.poststartup();
    testing::internal::CaptureStdout();
    const int status = runtoend([] { hostattach(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Orvane BBS not running.\n");
    EXPECT_EQ(status, 0);
    ASSERT_EQ(host.log().size(), 1u);   // the presence query, nothing else
    EXPECT_EQ(host.log()[0].vector, platform::kDosVector);
    EXPECT_EQ(host.log()[0].ah(), 0x80);
    EXPECT_EQ(host.pending(kMailboxStart), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, AbsentHost,
                         testing::Values(Presence{0x0000, 0x0000}, Presence{0x0000, 0x0001},
                                         Presence{0x1956, 0x0000}, Presence{0x1957, 0x0001},
                                         Presence{0x5619, 0x1956}));

TEST(HostPresent, AnswersBXWhenTheHostRuns)
{
    ScriptedHost host;
    host.presentbx = 0x0203;
    EXPECT_EQ(hostpresent(), 0x0203);
}

// --- attach

TEST(HostAttach, IdentifiesTheTaskThenFillsTheLinkFromTheStartMessage)
{
    ScriptedHost host({.nodecount = 5, .node = 3});
    host.setname(3, "Carol Caller");
    host.taskid = 0x0042;
    host.poststartup();
    EXPECT_EQ(hostattach(), 3);

    // Presence, 11h and 12h with ES:BX at `tasktable`, then the mailbox.
    const auto& log = host.log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0].vector, platform::kDosVector);
    const FarPtr tasktable = linkfield(offsetof(HostLink, tasktable));
    for (int i : {1, 2}) {
        EXPECT_EQ(log[i].vector, platform::kKernelVector);
        EXPECT_EQ(log[i].ah(), i == 1 ? 0x11 : 0x12);
        EXPECT_EQ(log[i].in.es, tasktable.seg);
        EXPECT_EQ(log[i].in.bx, tasktable.off);
    }
    EXPECT_EQ(log[3].ah(), 0x0A);
    EXPECT_EQ(log[3].in.dx, kMailboxStart);
    EXPECT_EQ(log[4].ah(), 0x0C);
    EXPECT_EQ(log[4].in.dx, kMailboxStart);
    EXPECT_EQ(log[4].in.cx, sizeof(StartupMessage));
    EXPECT_EQ(log.size(), 5u) << "no yield after the start message";

    const HostLink& link = hostlink();
    const StartupMessage start = host.startupmessage();
    EXPECT_EQ(link.taskid, 0x0042);
    EXPECT_EQ(link.tasktable, host.tasktable());
    EXPECT_EQ(link.node, 3);
    EXPECT_EQ(link.ownmailbox, start.ownmailbox);
    EXPECT_EQ(link.hostmailbox, start.hostmailbox);
    EXPECT_EQ(link.nodecount, 5);
    EXPECT_EQ(link.nodetable, host.nodetable());
    EXPECT_EQ(link.usertable, host.usertable());
    EXPECT_EQ(link.hostextra, start.hostextra);
    EXPECT_EQ(link.ownnoderecord, host.noderecord(3));
    EXPECT_EQ(link.ownuserrecord, host.userrecord(3));
    EXPECT_EQ(link.ownnoderecord.seg, host.nodetable().seg) << "added to the offset only";
    EXPECT_STREQ(link.username, "Carol Caller");
    EXPECT_EQ(std::memcmp(&link.startmessage, &start, sizeof start), 0);
}

TEST(HostAttach, PassesOverStartMessagesOfOtherTypes)
{
    ScriptedHost host;
    for (word type : {word{0}, word{3}, word{9}})
        host.poststartup(type);
    host.poststartup();
    EXPECT_EQ(hostattach(), host.node());
    EXPECT_EQ(host.calls(platform::kKernelVector, 0x0C).size(), 4u);
    EXPECT_EQ(host.yields, 0);
}

// A message that comes late in the 20-tick wait for the start message.
struct LateMessage {
    const char* name;
    std::int32_t at;     // ticks after the wait began
    word type;
    bool attaches;       // else the door ends, at `endsat`
    std::int32_t endsat;
};
void PrintTo(const LateMessage& m, std::ostream* os) { *os << m.name; }

class HostAttachLate : public testing::TestWithParam<LateMessage> {};

TEST_P(HostAttachLate, TheDeadlineHolds)
{
    const LateMessage& m = GetParam();
    ScriptedHost host;
    const std::int32_t start = host.now;
    host.everyyield = [&] {
        host.advance(1);
        if (host.now == start + m.at)
            host.poststartup(m.type);
    };
    if (m.attaches) {
        EXPECT_EQ(hostattach(), host.node());
    } else {
        EXPECT_EQ(runtoend([] { hostattach(); }), 0);
        EXPECT_EQ(host.now, start + m.endsat);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostAttachLate,
                         testing::Values(LateMessage{"APassedOverMessageKeepsTheDeadline", 15, 5, false, 21},
                                         LateMessage{"AStartMessageJustInTimeAttaches", 20, ScriptedHost::kStart, true, 0}),
                         [](const testing::TestParamInfo<LateMessage>& info) { return std::string(info.param.name); });

TEST(HostAttach, TypeEightEndsAtOnceWithoutAWordOrAPause)
{
    for (bool first : {true, false}) {
        ScriptedHost host;
        if (!first)
            host.poststartup(2);
        host.poststartup(ScriptedHost::kLeave);
        host.poststartup();
        testing::internal::CaptureStdout();
        EXPECT_EQ(runtoend([] { hostattach(); }), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(host.pauses, 0);
        EXPECT_EQ(host.yields, 0);
        EXPECT_TRUE(host.sent().empty());
        EXPECT_EQ(host.pending(kMailboxStart), 1u);
    }
}

TEST(HostAttach, GivesUpSilentlyAtTheFirstCheckPastTwentySeconds)
{
    ScriptedHost host;
    const std::int32_t start = host.now;
    host.everyyield = [&] { host.advance(1); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtoend([] { hostattach(); }), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(host.now, start + 21);
    EXPECT_EQ(host.yields, 21);   // checks at +0 to +20 go on, the one at +21 ends
    EXPECT_TRUE(host.sent().empty());
}

TEST(HostAttach, AsksForItsDeadlineWithEachYield)
{
    // The host answers the timed yield at the time it asked for, nothing come.
    ScriptedHost host;
    const std::int32_t start = host.now;
    host.everyyield = [&] { host.advance(host.asked.empty() ? 1 : host.asked.back() * 55 / 1000); };
    EXPECT_EQ(runtoend([] { hostattach(); }), 0);
    EXPECT_EQ(host.asked, std::vector<word>{382}) << "21 s in 55 ms ticks, at once";
    EXPECT_EQ(host.now, start + 21);
}

// --- text requests

class Attached : public testing::Test {
protected:
    Attached() { host.attach(); }
    ScriptedHost host{{.nodecount = 4, .node = 1}};
};

TEST_F(Attached, ThousandCharactersGoAsOneTextMessage)
{
    const std::string text(1000, 'a');
    EXPECT_EQ(hostputs(text.c_str()), 1000);
    ASSERT_EQ(host.sent().size(), 1u);
    const auto& sent = host.sent()[0];
    EXPECT_EQ(sent.mailbox, kMailboxHost);
    EXPECT_EQ(sent.bytes.size(), 1005u);
    EXPECT_EQ(sent.type(), kTypeText);
    EXPECT_EQ(sent.arg(), 1);
    EXPECT_EQ(sent.text(), text);
    EXPECT_EQ(sent.bytes.back(), 0);
    EXPECT_EQ(host.yields, 0);
}

TEST_F(Attached, LongerTextsGoAsALongTextRequestAndWaitForTheHost)
{
    struct Case {
        bool to;
        word node;
        std::size_t length;
    };
    for (const Case c : {Case{false, 1, 1001}, Case{true, 3, 1001}, Case{false, 1, 3000}}) {
        host.clear();
        host.longtextyields = 3;
        const std::string text(c.length, 'b');
        word completionatsend = 0xFFFF;
        host.onsend = [&](const testhost::Sent& s) {
            LongTextRequest r;
            std::memcpy(&r, s.bytes.data(), sizeof r);
            completionatsend = host.mem().peekw(r.completion);
        };
        const word length = c.to ? hostputsto(static_cast<sword>(c.node), text.c_str()) : hostputs(text.c_str());
        host.onsend = {};
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(host.yields, 3) << "returns only once the completion word is set";
        ASSERT_EQ(host.sent().size(), 1u);
        const auto& sent = host.sent()[0];
        EXPECT_EQ(sent.mailbox, kMailboxHost);
        ASSERT_EQ(sent.bytes.size(), sizeof(LongTextRequest));
        LongTextRequest r;
        std::memcpy(&r, sent.bytes.data(), sizeof r);
        EXPECT_EQ(r.type, kTypeLongText);
        EXPECT_EQ(r.taskid, host.taskid);
        EXPECT_EQ(r.nodes[0], c.node);
        EXPECT_EQ(r.nodes[1], kNodeListEnd);
        EXPECT_EQ(completionatsend, 0);
        EXPECT_EQ(r.text.seg, host.dataseg()) << "the text stays in the door's memory";
        EXPECT_EQ(r.completion.seg, host.dataseg());
        EXPECT_EQ(host.texts(c.node), (std::vector<std::string>{text}));
    }
}

// The text slot holds 4,095 characters: a longer text goes in pieces, in
// order, each one finished with before the next, cut after its last line
// end where it has one (so the host starts no piece on a line of its own),
// and the whole length is what was shown.
TEST_F(Attached, ALongTextBeyondItsSlotGoesWholeInPieces)
{
    static_assert(kSlotTextRoom - 1 == 4095);
    std::string lines;
    while (lines.size() < 5000) lines += std::string(99, 'l') + "\r";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {"4,095: one piece", std::string(4095, 'a'), {4095}},
        {"4,096 without a line end: cut at the slot", std::string(4096, 'b'), {4095, 1}},
        {"5,000 without a line end", std::string(5000, 'c'), {4095, 905}},
        {"5,000 in lines: cut after the last line end that fits", lines, {4000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool to : {false, true}) {
            host.clear();
            host.longtextyields = 2;
            const word node = to ? 3 : 1;
            EXPECT_EQ(to ? hostputsto(static_cast<sword>(node), c.text.c_str()) : hostputs(c.text.c_str()),
                      c.text.size());
            const auto shown = host.texts(node);
            std::vector<std::size_t> sizes;
            std::string whole;
            for (const auto& piece : shown) {
                sizes.push_back(piece.size());
                whole += piece;
            }
            EXPECT_EQ(sizes, c.pieces);
            EXPECT_EQ(whole, c.text);
            EXPECT_EQ(host.yields, 2 * static_cast<int>(c.pieces.size())) << "each piece waits for the host";
            for (const auto& sent : host.sent()) {
                LongTextRequest r;
                std::memcpy(&r, sent.bytes.data(), sizeof r);
                EXPECT_EQ(r.nodes[0], node);
                EXPECT_EQ(r.nodes[1], kNodeListEnd);
            }
        }
    }
}

struct NodeListCase {
    const char* name;
    word nodecount;
    std::vector<word> list;
    std::vector<word> sent;   // the request's list before its 255
    friend void PrintTo(const NodeListCase& c, std::ostream* os) { *os << c.name; }
};

class NodeLists : public testing::TestWithParam<NodeListCase> {};

TEST_P(NodeLists, AreCopiedUpToTheEndMarkNodecountOrSixtyFour)
{
    const NodeListCase& c = GetParam();
    ScriptedHost host({.nodecount = c.nodecount, .node = 0});
    host.attach();
    const std::string text = "to the list\r";
    hostputslong(text.c_str(), c.list.data());
    ASSERT_EQ(host.sent().size(), 1u);
    LongTextRequest r;
    std::memcpy(&r, host.sent()[0].bytes.data(), sizeof r);
    for (std::size_t i = 0; i < c.sent.size(); ++i)
        EXPECT_EQ(r.nodes[i], c.sent[i]) << i;
    EXPECT_EQ(r.nodes[c.sent.size()], kNodeListEnd);
    EXPECT_EQ(host.texts()[0], text);
}

std::vector<word> count(word n, word from = 0)
{
    std::vector<word> out;
    for (word i = 0; i < n; ++i)
        out.push_back(static_cast<word>(from + i));
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeLists,
    testing::Values(NodeListCase{"StartsWithTheEndMark", 8, {255, 1, 2}, {}},
                    NodeListCase{"EndsWithTheMark", 8, {2, 5, 255}, {2, 5}},
                    NodeListCase{"WithoutMarkCutAtNodecount", 4, {3, 2, 1, 0, 7, 7, 7}, {3, 2, 1, 0}},
                    NodeListCase{"MarkBeforeNodecount", 64, {9, 255, 3}, {9}},
                    NodeListCase{"WithoutMarkCutAtSixtyFour", 100, count(70, 1), count(64, 1)},
                    NodeListCase{"ExactlySixtyFourThenMark", 100, [] { auto v = count(64); v.push_back(255); return v; }(), count(64)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Attached, PrintfFormatsIntoTheBufferAndCutsAtItsEnd)
{
    EXPECT_EQ(hostprintf("Node %d: %s\r", 7, "Bob"), 12);
    ASSERT_EQ(host.sent().size(), 1u);
    EXPECT_EQ(host.sent()[0].bytes.size(), 17u);
    EXPECT_EQ(host.sent()[0].text(), "Node 7: Bob\r");
    EXPECT_EQ(host.sent()[0].arg(), 1);

    // Whatever follows the buffer in the data area stays as it was.
    const FarPtr after = dataptr(static_cast<word>(sizeof(HostLink)));
    host.mem().fill(after, 0xA5, 64);
    const std::string longtext(2000, 'x');
    EXPECT_EQ(hostprintf("%s", longtext.c_str()), kMsgTextRoom);
    ASSERT_EQ(host.sent().size(), 2u);
    EXPECT_EQ(host.sent()[1].bytes.size(), kMsgBufferSize);
    EXPECT_EQ(host.sent()[1].text(), longtext.substr(0, kMsgTextRoom));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(host.mem().peekb(after + i), 0xA5) << i;
}

struct OrderCase {
    const char* name;
    std::function<word()> call;
    bool tohostmailbox;
    word type;
    word arg;
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class Orders : public testing::TestWithParam<OrderCase> {};

TEST_P(Orders, AreFourByteMessagesAndReturnTheKernelsAnswer)
{
    const OrderCase& c = GetParam();
    ScriptedHost host({.nodecount = 4, .node = 1});
    host.attach();
    host.sendax = 0x5A5A;
    const word result = c.call();
    ASSERT_EQ(host.sent().size(), 1u);
    const auto& sent = host.sent()[0];
    EXPECT_EQ(sent.mailbox, c.tohostmailbox ? host.hostmailbox() : kMailboxHost);
    EXPECT_EQ(sent.bytes, words({c.type, c.arg}));
    EXPECT_EQ(result, 0x5A5A);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Orders,
    testing::Values(OrderCase{"TakePortOwn", [] { return takeport(1); }, false, kTypeTakePort, 1},
                    OrderCase{"TakePortOther", [] { return takeport(3); }, false, kTypeTakePort, 3},
                    OrderCase{"GivePort", [] { return giveport(1); }, false, kTypeGivePort, 1},
                    OrderCase{"AllowNotices", [] { return allownotices(); }, true, kTypeAllowNotices, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Attached, ARequestOverwritesTheMessageLastReceived)
{
    host.posttext(host.ownmailbox(), kTypeText, 5, "CC==3");
    const FarPtr buffer = linkfield(offsetof(HostLink, msgbuffer));
    mailreceive(host.ownmailbox(), buffer, 1000);
    EXPECT_EQ(hostlink().message.type, kTypeText);
    EXPECT_STREQ(hostlink().message.text, "CC==3");

    takeport(1);
    EXPECT_EQ(hostlink().message.type, kTypeTakePort);
    EXPECT_EQ(hostlink().message.arg, 1);
    hostputs("hi\r");
    EXPECT_STREQ(hostlink().message.text, "hi\r");
}

}  // namespace
