// The host's handling of the chat door's requests (port hand-over, notices,
// long text, ready wait), without sockets: a Host whose tasks reach its
// kernel through a fake link. A request that fails a check changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbs/host.h"
#include "bbs/sessions/node.h"
#include "tests/bbs/host_fixture.h"
#include "tests/bbs/manual_clock.h"
#include "hostif/hostlink.h"

namespace {

using namespace bbs;
using platform::farptr;
using platform::Registers;

class HostDoorRequests : public ::testing::Test {
protected:
    HostDoorRequests() : host(io, unit::hostoptions(dir, 3)) {}
    void SetUp() override
    {
        for (int n = 0; n < 3; ++n) {
            door[n] = host.kernel().createtask(n, 0, &links[n]);
            host.callers().doorstarted(host.callers().node(n), door[n], host.kernel().task(door[n])->mailbox);
        }
    }
    FarPtr at(int node, word offset) const { return farptr(Arena::dataseg(door[node]), offset); }
    // Sends `bytes` from node's door, from its message buffer, as mailsend does.
    void send(int node, word mailbox, const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_TRUE(unit::mailsendfrom(host, door[node], mailbox, kMsgSlot, bytes));
    }
    static std::vector<std::uint8_t> words(std::initializer_list<word> ws) { return unit::words(ws); }
    // A long-text request from node's door: its text at kTextSlot, its
    // completion word at kDoneSlot, unless the test changes them.
    std::vector<std::uint8_t> longtext(int node, std::function<void(LongTextRequest&)> change = {})
    {
        host.arena().mem().pokestr(at(node, kTextSlot), "a long text\r", 64);
        host.arena().mem().pokew(at(node, kDoneSlot), 0);
        LongTextRequest q{};
        q.type = kTypeLongText;
        q.text = at(node, kTextSlot);
        q.completion = at(node, kDoneSlot);
        q.nodes[0] = 1;
        q.nodes[1] = 2;
        q.nodes[2] = kNodeListEnd;
        q.taskid = static_cast<word>(door[node]);
        if (change) change(q);
        std::vector<std::uint8_t> b(sizeof q);
        std::memcpy(b.data(), &q, sizeof q);
        return b;
    }
    word done(int node) { return host.arena().mem().peekw(at(node, kDoneSlot)); }

    static constexpr word kMsgSlot = 0x0100;
    static constexpr word kTextSlot = 0x1000;
    static constexpr word kDoneSlot = 0x0600;

    unit::TempDir dir;
    asio::io_context io;
    Host host;
    unit::RecordingLink links[3];
    int door[3] = {};
};

TEST_F(HostDoorRequests, PortIsTakenAndGivenBackOnlyForTheOwnNode)
{
    send(1, kMailboxHost, words({kTypeTakePort, 1}));
    EXPECT_EQ(host.kernel().port(1).holder(), door[1]);
    send(0, kMailboxHost, words({kTypeTakePort, 1}));   // another node's port
    send(0, kMailboxHost, words({kTypeGivePort, 1}));
    EXPECT_EQ(host.kernel().port(1).holder(), door[1]);
    send(1, kMailboxHost, words({kTypeTakePort}));       // no node number at all
    EXPECT_EQ(host.kernel().port(1).holder(), door[1]);
    send(1, kMailboxHost, words({kTypeGivePort, 1}));
    EXPECT_EQ(host.kernel().port(1).holder(), 0);
}

TEST_F(HostDoorRequests, AnOrderToLeaveReachesAChildOnTheMailboxItReads)
{
    // A child attaches with its door's start message and so reads the door's
    // mailbox: each order to leave goes there, one for each of them.
    unit::RecordingLink childlink;
    int child = host.kernel().createtask(1, door[1], &childlink);
    host.kernel().task(child)->reads = host.kernel().task(door[1])->mailbox;
    host.doors().leave(door[1]);
    host.doors().leave(child);
    word mb = host.kernel().task(door[1])->mailbox;
    EXPECT_EQ(host.kernel().mailboxes().count(mb), 2u);
    EXPECT_EQ(host.kernel().mailboxes().count(host.kernel().task(child)->mailbox), 0u);
}

TEST_F(HostDoorRequests, NoticesAreLetThroughOnlyByTheNodesOwnDoor)
{
    send(0, Kernel::nodemailbox(0), words({kTypeAllowNotices, 1}));
    send(0, Kernel::nodemailbox(1), words({kTypeAllowNotices, 1}));  // another node's host mailbox
    EXPECT_FALSE(host.callers().node(1).noticesallowed());
    EXPECT_FALSE(host.callers().node(0).noticesallowed());
    send(1, Kernel::nodemailbox(1), words({kTypeAllowNotices, 1}));
    EXPECT_TRUE(host.callers().node(1).noticesallowed());
}

TEST_F(HostDoorRequests, LongTextIsDoneAndTheSenderWoken)
{
    send(0, kMailboxHost, longtext(0));
    EXPECT_EQ(done(0), 1);
}

struct BadLong {
    const char* what;
    std::function<void(LongTextRequest&, int othertask, FarPtr otherarea)> change;
    word completion = 0;  // a completion word known to be the sender's is still set: it must not wait for ever
};
void PrintTo(const BadLong& b, std::ostream* os) { *os << b.what; }

class HostLongTextRefusal : public HostDoorRequests, public ::testing::WithParamInterface<BadLong> {};

TEST_P(HostLongTextRefusal, IsRefusedAndOnlyTheSendersOwnCompletionWordIsSet)
{
    send(0, kMailboxHost, longtext(0, [&](LongTextRequest& q) { GetParam().change(q, door[1], at(1, 0)); }));
    EXPECT_EQ(done(0), GetParam().completion);
    EXPECT_EQ(host.arena().mem().peekw(at(1, kDoneSlot)), 0) << "nothing changes in another task's area";
}

INSTANTIATE_TEST_SUITE_P(
    Checks, HostLongTextRefusal,
    ::testing::Values(
        BadLong{"text_in_the_node_table", [](LongTextRequest& q, int, FarPtr) { q.text = farptr(0x0100, 0); }, 1},
        BadLong{"text_in_another_tasks_area", [](LongTextRequest& q, int, FarPtr other) { q.text = other; }, 1},
        BadLong{"completion_elsewhere", [](LongTextRequest& q, int, FarPtr other) { q.completion = other; }},
        BadLong{"completion_on_the_last_byte",
                [](LongTextRequest& q, int, FarPtr) { q.completion.off = kDataAreaSize - 1; }},
        BadLong{"another_tasks_id", [](LongTextRequest& q, int other, FarPtr) { q.taskid = static_cast<word>(other); }},
        BadLong{"node_that_does_not_exist", [](LongTextRequest& q, int, FarPtr) { q.nodes[1] = 3; }, 1},
        BadLong{"no_end_mark", [](LongTextRequest& q, int, FarPtr) {
                    for (auto& n : q.nodes) n = 1;
                }, 1}));

TEST_F(HostDoorRequests, LongTextWithoutItsEndInsideTheDataAreaIsRefused)
{
    auto q = longtext(0, [&](LongTextRequest& r) { r.text.off = kDataAreaSize - 4; });
    host.arena().mem().fill(at(0, kDataAreaSize - 4), 'x', 4);
    send(0, kMailboxHost, q);
    EXPECT_EQ(done(0), 1) << "refused, yet finished with, so the door goes on";
}

TEST_F(HostDoorRequests, ShortAndTruncatedRequestsChangeNothing)
{
    send(0, kMailboxHost, std::vector<std::uint8_t>{8});                      // one byte
    auto full = longtext(0);
    send(0, kMailboxHost, std::vector<std::uint8_t>(full.begin(), full.begin() + 100));
    EXPECT_EQ(host.kernel().port(0).holder(), 0);
    EXPECT_EQ(done(0), 0);
}

// A door that takes the port of a connected caller (a real socket) who has
// begun a line at the host's line input: the keys go to the door, once.
// The caller answers no terminal probe; the board's clock is moved past its
// time-out.
class HostPortToTheDoor : public ::testing::Test {
protected:
    HostPortToTheDoor() : host(io, unit::hostoptions(dir, 1), clock) {}
    void SetUp() override
    {
        caller.connect(host.listen());
        ASSERT_TRUE(rununtil([&] { return host.callers().connected(0); }));
        clock.advance(kProbeTimeout);
        door = host.kernel().createtask(0, 0, &link);
        host.callers().doorstarted(host.callers().node(0), door, host.kernel().task(door)->mailbox);
    }
    template <class F>
    bool rununtil(F done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
        return done();
    }
    // Runs the loop until the caller has been sent `text` (after what it was
    // sent before); false when it never comes.
    bool shown(const std::string& text)
    {
        caller.non_blocking(true);
        return rununtil([&] {
            char buf[4096];
            bbs::error_code ec;
            std::size_t n = caller.read_some(asio::buffer(buf), ec);
            if (!ec) screen.append(buf, n);
            return screen.find(text) != std::string::npos;
        });
    }
    void send(word type)
    {
        ASSERT_TRUE(unit::mailsendfrom(host, door, kMailboxHost, 0x0100, unit::words({type, 0})));
    }

    unit::TempDir dir;
    asio::io_context io;
    unit::ManualClock clock{io};
    Host host;
    asio::ip::tcp::socket caller{io};
    unit::RecordingLink link;
    int door = 0;
    std::string screen;
};

TEST_F(HostPortToTheDoor, KeysTypedSinceTheLastEnterGoToTheDoorThatTakesThePortTheirEchoErased)
{
    host.callers().typed(0, {'h', 'e', 'l'});
    send(kTypeTakePort);
    Port& port = host.kernel().port(0);
    EXPECT_EQ(port.holder(), door);
    std::string got;
    while (port.hasinput()) got += static_cast<char>(port.getc());
    EXPECT_EQ(got, "hel");
    // The echo, then its erasure: the door echoes the keys it reads.
    EXPECT_TRUE(shown("hel\b \b\b \b\b \b")) << screen;

    // Back at the line input, the keys are not there a second time: an Enter
    // gives the door an empty line.
    send(kTypeGivePort);
    EXPECT_EQ(port.holder(), 0);
    host.callers().typed(0, {'\r'});
    auto line = host.kernel().mailboxes().take(host.kernel().task(door)->mailbox, door);
    ASSERT_TRUE(line);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line->bytes.data() + 4)), "");
}

}  // namespace

// The ready wait's re-signal, on a clock the test moves. Moving it to
// just short of the interval shows that nothing comes early; moving it past
// the interval answers every wait that was going to be answered by then, so
// a count taken after it is the whole count.
class HostReadyWait : public ::testing::Test {
protected:
    HostReadyWait() : host(io, unit::hostoptions(dir, 3), clock) {}
    void SetUp() override
    {
        for (int n = 0; n < 3; ++n) {
            door[n] = host.kernel().createtask(n, 0, &links[n]);
            host.callers().doorstarted(host.callers().node(n), door[n], host.kernel().task(door[n])->mailbox);
        }
    }
    void send(int node, word mailbox, const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_TRUE(unit::mailsendfrom(host, door[node], mailbox, 0x0100, bytes));
    }
    static std::vector<std::uint8_t> words(std::initializer_list<word> ws) { return unit::words(ws); }
    word mailbox(int node) { return host.kernel().task(door[node])->mailbox; }
    std::size_t waiting(int node) { return host.kernel().mailboxes().count(mailbox(node)); }
    void ask(int node) { send(node, Kernel::nodemailbox(node), words({kTypeReadyWait, static_cast<word>(node)})); }
    // The interval (--resignal), all but a millisecond of it, and the rest.
    void almost() { clock.advance(std::chrono::seconds(host.options().resignal) - std::chrono::milliseconds(1)); }
    void rest() { clock.advance(std::chrono::milliseconds(1)); }
    void interval()
    {
        almost();
        rest();
    }

    unit::TempDir dir;
    asio::io_context io;
    unit::ManualClock clock{io};
    Host host;
    unit::RecordingLink links[3];
    int door[3] = {};
};

TEST_F(HostReadyWait, EachRequestIsAnsweredOnceAndARepeatedOneReplacesTheEarlier)
{
    ask(0);
    almost();
    ask(0);  // replaces the first
    rest();
    EXPECT_EQ(waiting(0), 0u) << "the replaced request was answered";
    interval();
    EXPECT_EQ(waiting(0), 1u);
    // Whatever the node's activity reads: the door judges whether it waits.
    host.arena().setactivity(0, "Elsewhere");
    ask(0);
    almost();
    EXPECT_EQ(waiting(0), 1u) << "answered before the interval";
    rest();
    EXPECT_EQ(waiting(0), 2u);
    interval();
    EXPECT_EQ(waiting(0), 2u) << "a request was answered twice";
}

TEST_F(HostReadyWait, NoAnswerReachesADoorThatEndedOrAnotherNode)
{
    ask(1);
    host.callers().taskended(door[1], "exit 0");  // the door ended before the interval
    ask(2);
    interval();
    EXPECT_EQ(waiting(2), 1u);
    EXPECT_EQ(waiting(1), 0u);
    EXPECT_EQ(waiting(0), 0u);
}

// The handshake ends with the door taking its port for the chat: a wait
// asked for before that is over, and no re-signal (nor its log line) comes
// once the chat has begun. A port given back and a new request wait again.
TEST_F(HostReadyWait, TakingThePortEndsTheWait)
{
    ask(1);
    send(1, kMailboxHost, words({kTypeTakePort, 1}));
    ASSERT_EQ(host.kernel().port(1).holder(), door[1]);
    interval();
    EXPECT_EQ(waiting(1), 0u) << "a re-signal came after the port was taken";

    send(1, kMailboxHost, words({kTypeGivePort, 1}));
    ask(1);
    interval();
    EXPECT_EQ(waiting(1), 1u);
}
