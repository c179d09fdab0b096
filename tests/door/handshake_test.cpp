// Meeting the partner's door against the scripted host: the ready signals and
// ready-wait requests, the ready wait's messages, the widths taken at the
// meeting, and the ways out of the wait for the partner's activity text.
#include <gtest/gtest.h>

#include <algorithm>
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
using testhost::ScriptFailure;

namespace {

constexpr word kOwnNode = 1;
constexpr word kPartner = 2;
const std::string kWaitingLine = "Waiting for ready signal from Bob.\r\n";
const std::string kReadyLine = "Bob is ready! - ESC aborts\r\n";

using Bytes = std::vector<std::uint8_t>;

Bytes message(word type, word arg, const std::string& text)
{
    Bytes b(4 + text.size() + 1, 0);
    b[0] = platform::low(type);
    b[1] = platform::high(type);
    b[2] = platform::low(arg);
    b[3] = platform::high(arg);
    std::copy(text.begin(), text.end(), b.begin() + 4);
    return b;
}
// A message for the door's mailbox and who sent it: the own mailbox of a
// node's door, or 0 for the host (which sends the lines the caller types).
struct Post {
    Post(Bytes b, word f = 0) : bytes(std::move(b)), from(f) {}
    Bytes bytes;
    word from;
};
Bytes typed(const std::string& text) { return message(kTypeText, kOwnNode, text); }
// A ready signal as the door on `node` sends it.
Post signal(const std::string& text, word node = kPartner)
{
    return Post(message(kTypeText, 5, text), ScriptedHost::mailboxof(node));
}
Bytes bare(word type) { return Bytes{platform::low(type), platform::high(type), 0, 0}; }

// One thing the host or the partner does while the door waits for the
// partner's activity text.
using Event = std::function<void(ScriptedHost&)>;

struct Outcome {
    bool met = false;
    std::string port;                  // what the own caller's port got
    std::vector<std::string> sends;    // "signal", "request", or what else went where
    std::vector<std::string> shown;    // texts to the own caller after the prompt
};

class Meeting : public testing::Test {
protected:
    Meeting() : host_({.nodecount = 6, .node = kOwnNode})
    {
        resetdoorvalues();
        host_.setname(kOwnNode, "Alice");
        host_.setstatus(kOwnNode, 6);
        host_.setactivity(kOwnNode, "CChat");
        host_.setscreenwidth(kOwnNode, 66);
        host_.setname(kPartner, "Bob");
        host_.setstatus(kPartner, 6);
        host_.setactivity(kPartner, "CChat");
        host_.setdoormailbox(kPartner, ScriptedHost::mailboxof(kPartner));
        host_.setscreenwidth(kPartner, 40);
        host_.attach();
        std::strcpy(ownname, "Alice");
    }

    // Chooses Bob, then hands the door `script` message by message as it
    // waits for its mailbox. Once the door has committed to Bob, each yield
    // applies the next of `after`; with `after` empty Bob names this node at
    // the first yield, as his door would.
    Outcome meet(std::vector<Post> script, std::vector<Event> after = {}, const std::string& choose = "Bob")
    {
        script.insert(script.begin(), typed(choose));
        std::size_t next = 0;
        host_.onidle = [&] {
            if (next < script.size()) {
                host_.post(host_.ownmailbox(), script[next].bytes, script[next].from);
                ++next;
            }
        };
        if (after.empty())
            after.push_back([](ScriptedHost& h) { h.setactivity(kPartner, "CChat_1"); });
        std::size_t applied = 0;
        int idle = 0;
        host_.everyyield = [&] {
            if (host_.activity(kOwnNode) != "CChat_2")
                return;
            if (applied < after.size())
                after[applied++](host_);
            else if (++idle > 50)
                throw ScriptFailure("the wait for the partner's activity text never ends");
        };
        Outcome out;
        try {
            meetpartner();
            out.met = true;
        } catch (const ProcessEnded& end) {
            EXPECT_EQ(end.status, 0);
        }
        EXPECT_EQ(next, script.size()) << "the door stopped before the script ran out";
        out.port = host_.output(kOwnNode);
        const Bytes request{2, 0, 5, 0, 7, 0};
        for (const auto& s : host_.sent()) {
            if (s.mailbox == kMailboxHost)
                continue;
            if (s.mailbox == ScriptedHost::mailboxof(kPartner) && s.bytes == signal("CC==1").bytes)
                out.sends.push_back("signal");
            else if (s.mailbox == host_.hostmailbox() && s.bytes == request)
                out.sends.push_back("request");
            else
                out.sends.push_back("type " + std::to_string(s.type()) + " to " + std::to_string(s.mailbox));
        }
        const auto texts = host_.texts(kOwnNode);
        out.shown.assign(texts.begin() + std::min<std::size_t>(2, texts.size()), texts.end());
        return out;
    }

    ScriptedHost host_;
};

// --- the ready wait

struct ReadyWaitCase {
    const char* name;
    std::vector<Post> script;
    bool met;
    std::vector<std::string> sends;
};
void PrintTo(const ReadyWaitCase& c, std::ostream* os) { *os << c.name; }

class ReadyWait : public Meeting, public testing::WithParamInterface<ReadyWaitCase> {};

TEST_P(ReadyWait, EndsOnlyOnThePartnersSignalQuitOrTheOrderToLeave)
{
    const ReadyWaitCase& c = GetParam();
    const Outcome out = meet(c.script);
    EXPECT_EQ(out.met, c.met);
    EXPECT_EQ(out.sends, c.sends);
    EXPECT_TRUE(out.shown.empty());
    if (c.met) {
        EXPECT_EQ(out.port, kWaitingLine + kReadyLine);
        EXPECT_EQ(host_.activity(kOwnNode), "CChat_2");
    } else {
        EXPECT_EQ(out.port, kWaitingLine);
        EXPECT_EQ(host_.activity(kOwnNode), "CChat");
    }
}

const std::vector<std::string> kMet{"signal", "request", "signal"};
const std::vector<std::string> kEnded{"signal", "request"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadyWait,
    testing::Values(
        ReadyWaitCase{"ThePartnersSignal", {signal("CC==2")}, true, kMet},
        ReadyWaitCase{"AnotherNodesSignalIsPassedOver", {signal("CC==3", 3), signal("CC==2")}, true, kMet},
        ReadyWaitCase{"AnotherNodesSignalAloneDoesNotEnd", {signal("CC==3", 3), signal("CC==22", 3), typed("quit")},
                      false, kEnded},
        // The caller's own line, with the partner's signal in its words, and
        // a message from another node's door that says the same: neither is
        // the partner's door.
        ReadyWaitCase{"ALineTypedAsThePartnersSignalIsPassedOver", {typed("CC==2"), signal("CC==2")}, true, kMet},
        ReadyWaitCase{"ALineTypedAsThePartnersSignalAloneDoesNotEnd", {typed("CC==2"), typed("quit")}, false, kEnded},
        ReadyWaitCase{"ThePartnersWordsFromAnotherDoorDoNotEnd", {signal("CC==2", 3), typed("quit")}, false, kEnded},
        ReadyWaitCase{"ALineTypedAsAnotherNodesSignal", {typed("CC==21"), typed("CC==x"), typed("quit")}, false,
                      kEnded},
        ReadyWaitCase{"ACueResendsSignalThenRequestAndWaitsOn",
                      {bare(3), signal("CC==2")},
                      true,
                      {"signal", "request", "signal", "request", "signal"}},
        ReadyWaitCase{"EachCueResendsOnce",
                      {bare(3), message(3, 0, "CC==2"), signal("CC==2")},
                      true,
                      {"signal", "request", "signal", "request", "signal", "request", "signal"}},
        ReadyWaitCase{"ACueAloneDoesNotEnd", {bare(3), typed("quit")}, false,
                      {"signal", "request", "signal", "request"}},
        ReadyWaitCase{"TheOrderToLeave", {bare(8)}, false, kEnded},
        ReadyWaitCase{"QuitFollowedByMore", {typed("quitting now")}, false, kEnded},
        ReadyWaitCase{"QuitInCapitalsOrShortIsNoQuit",
                      {typed("Quit"), typed("QUIT"), typed("qui"), signal("CC==2")},
                      true,
                      kMet},
        ReadyWaitCase{"OtherTypesAndTextsArePassedOver",
                      {bare(2), bare(24), message(9, 0, "CC==2"), message(5, 0, "quit"), typed("hello"),
                       signal("CC==2")},
                      true,
                      kMet}),
    [](const testing::TestParamInfo<ReadyWaitCase>& info) { return std::string(info.param.name); });

TEST_F(Meeting, ReadsTheOwnMailboxWithTheHandshakeLimit)
{
    meet({signal("CC==2")});
    const auto receives = host_.calls(platform::kKernelVector, 0x0C);
    ASSERT_EQ(receives.size(), 2u);   // the choice, then the ready wait
    EXPECT_EQ(receives[1].in.dx, host_.ownmailbox());
    EXPECT_EQ(receives[1].in.cx, 1000);
}

TEST_F(Meeting, TakesTheWidthsAsTheyStandWhenThePartnerIsChosen)
{
    host_.onsend = [this](const testhost::Sent& s) {
        if (s.mailbox == host_.hostmailbox()) {
            host_.setscreenwidth(kOwnNode, 120);
            host_.setscreenwidth(kPartner, 100);
        }
    };
    ASSERT_TRUE(meet({signal("CC==2")}).met);
    EXPECT_EQ(partnerwidth, 40);
    EXPECT_EQ(ownwidth, 66);
    EXPECT_EQ(partnernode, kPartner);
}

TEST_F(Meeting, APartnerNameWithoutItsNulIsCutTo31Characters)
{
    const std::string name(32, 'B');
    host_.mem().copyin(host_.userrecord(kPartner), name.data(), name.size());
    host_.mem().pokeb(host_.userrecord(kPartner) + 32, 'X');
    const std::string cut(31, 'B');
    const Outcome out = meet({signal("CC==2")}, {}, cut);
    ASSERT_TRUE(out.met);
    EXPECT_EQ(std::string(partnername), cut);
    EXPECT_EQ(out.port,
              "Waiting for ready signal from " + cut + ".\r\n" + cut + " is ready! - ESC aborts\r\n");
}

// --- the wait for the partner's activity text

struct ActivityWaitCase {
    const char* name;
    std::vector<Event> after;
    bool met;
    std::vector<std::string> shown;
};
void PrintTo(const ActivityWaitCase& c, std::ostream* os) { *os << c.name; }

class ActivityWait : public Meeting, public testing::WithParamInterface<ActivityWaitCase> {};

TEST_P(ActivityWait, EndsWhenThePartnerNamesThisNodeOrThroughAWayOut)
{
    const ActivityWaitCase& c = GetParam();
    const Outcome out = meet({signal("CC==2")}, c.after);
    EXPECT_EQ(out.met, c.met);
    EXPECT_EQ(out.shown, c.shown);
    EXPECT_EQ(out.port, kWaitingLine + kReadyLine);
    EXPECT_EQ(host_.activity(kOwnNode), "CChat_2");
    for (const auto& s : host_.sentto(kMailboxHost))
        EXPECT_NE(s.type(), kTypeGivePort) << "the host holds the port during the handshake";
    if (!c.shown.empty()) {
        // The text reaches the caller during a pause before the run ends.
        ASSERT_GE(host_.pausecounts.size(), 2u);
        EXPECT_EQ(host_.pausecounts[host_.pausecounts.size() - 2], 1);
    }
}

Event partneractivity(const char* text)
{
    return [text](ScriptedHost& h) { h.setactivity(kPartner, text); };
}
Event post(Post p)
{
    return [p](ScriptedHost& h) { h.post(h.ownmailbox(), p.bytes, p.from); };
}
const Event kNothing = [](ScriptedHost&) {};
const Event kHangUp = [](ScriptedHost& h) { h.setcarrier(kPartner, false); };

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityWait,
    testing::Values(
        ActivityWaitCase{"ThePartnerNamesThisNode", {partneractivity("CChat_1")}, true, {}},
        ActivityWaitCase{"ThePartnerStillInItsReadyWait",
                         {kNothing, kNothing, partneractivity("CChat_1")},
                         true,
                         {}},
        ActivityWaitCase{"OtherMessagesAreDropped",
                         {post(signal("CC==2")), post(typed("Quit")), post(bare(3)), partneractivity("CChat_1")},
                         true,
                         {}},
        ActivityWaitCase{"TheOrderToLeave", {post(bare(8))}, false, {}},
        ActivityWaitCase{"ALineBeginningWithQuit", {post(typed("quit now"))}, false, {}},
        ActivityWaitCase{"ThePartnerHangsUp", {kHangUp}, false, {"User hung up!\r"}},
        ActivityWaitCase{"ThePartnerHangsUpAndItsNodeIsReset",
                         {[](ScriptedHost& h) {
                             h.setcarrier(kPartner, false);
                             h.setactivity(kPartner, "");
                         }},
                         false,
                         {"User hung up!\r"}},
        ActivityWaitCase{"ThePartnersDoorEnded", {partneractivity("")}, false, {"User left chat!\r"}},
        ActivityWaitCase{"ThePartnerIsBackAtThePrompt", {partneractivity("Main prompt")}, false,
                         {"User left chat!\r"}},
        ActivityWaitCase{"ThePartnerCommittedToAnotherNode", {partneractivity("CChat_3")}, false,
                         {"User left chat!\r"}},
        ActivityWaitCase{"ThePartnerNamesThisNodeInOtherCase", {partneractivity("cchat_1")}, false,
                         {"User left chat!\r"}}),
    [](const testing::TestParamInfo<ActivityWaitCase>& info) { return std::string(info.param.name); });

// The partner left the door and came back while this door waited: its
// signal comes from its new door, and this door's second signal goes there.
TEST_F(Meeting, APartnerWhoReentersIsMetAtItsNewMailbox)
{
    constexpr word kNewMailbox = 55;
    host_.onsend = [this](const testhost::Sent& s) {
        // Bob's first door ends at Alice's first signal; his second one starts.
        if (s.mailbox == ScriptedHost::mailboxof(kPartner)) host_.setdoormailbox(kPartner, kNewMailbox);
    };
    const Outcome out = meet({Post(message(kTypeText, 5, "CC==2"), kNewMailbox)});
    ASSERT_TRUE(out.met);
    const auto old = host_.sentto(ScriptedHost::mailboxof(kPartner));
    const auto now = host_.sentto(kNewMailbox);
    EXPECT_EQ(old.size(), 1u) << "the first signal, before Bob left";
    ASSERT_EQ(now.size(), 1u) << "the second signal reaches Bob's new door";
    EXPECT_EQ(now[0].bytes, signal("CC==1").bytes);
}

TEST_F(Meeting, NoSignalGoesWhileThePartnerHasNoDoor)
{
    host_.onsend = [this](const testhost::Sent& s) {
        if (s.mailbox == ScriptedHost::mailboxof(kPartner)) host_.setdoormailbox(kPartner, 0);
    };
    // A cue: the door would signal again, but Bob's node has no door now.
    meet({bare(3), typed("quit")});
    EXPECT_EQ(host_.sentto(ScriptedHost::mailboxof(kPartner)).size(), 1u);
    for (const auto& s : host_.sentto(kMailboxHost))
        EXPECT_NE(s.bytes, signal("CC==1").bytes) << "a signal to mailbox 0 is a text request to the host";
}

TEST_F(Meeting, OtherMessagesLeftInTheWaitAreTakenFromTheMailbox)
{
    meet({signal("CC==2")}, {post(signal("CC==2")), kNothing, partneractivity("CChat_1")});
    EXPECT_EQ(host_.pending(host_.ownmailbox()), 0u);
}

}  // namespace
