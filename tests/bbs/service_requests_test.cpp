// The host's services to any door (service_requests.cpp), without sockets: a Host
// with its modules, tasks that reach its kernel through a fake link, and the
// requests sent from their data areas as a door sends them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bbs/host.h"
#include "bbs/sessions/node.h"
#include "tests/bbs/host_fixture.h"
#include "hostif/request_calls.h"

namespace {

using namespace bbs;
using platform::farptr;
using platform::Registers;

class ServiceRequests : public ::testing::Test {
protected:
    ServiceRequests() : host(io, options()) {}

    Options options()
    {
        Options o = unit::hostoptions(dir, 4);
        o.bbsname = "Unit BBS";
        return o;
    }

    // A task on `node` that runs as the node's door (or as a child of `parent`).
    int maketask(int node, int parent = 0)
    {
        int t = host.kernel().createtask(node, parent, &links[node + (parent ? 4 : 0)]);
        if (!parent) host.callers().doorstarted(host.callers().node(node), t, host.kernel().task(t)->mailbox);
        return t;
    }

    FarPtr at(int task, word offset) const { return farptr(Arena::dataseg(task), offset); }

    // Sends `bytes` from the task's data area to `mailbox`, as mailsend does.
    void send(int task, word mailbox, const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_TRUE(unit::mailsendfrom(host, task, mailbox, kSlotText, bytes));
    }
    static std::vector<std::uint8_t> words(std::initializer_list<word> ws) { return unit::words(ws); }
    // The next message waiting on `mailbox`, as `task` would receive it.
    std::optional<Message> answer(word mailbox, int task) { return host.kernel().mailboxes().take(mailbox, task); }
    static word wordat(const Message& m, std::size_t offset) { return static_cast<word>(m.bytes[offset] | (m.bytes[offset + 1] << 8)); }
    static std::string text(const Message& m) { return std::string(reinterpret_cast<const char*>(m.bytes.data() + 4)); }

    unit::TempDir dir;
    asio::io_context io;
    Host host;
    unit::RecordingLink links[8];
};

TEST_F(ServiceRequests, LoadAnswerFallsBelow4000hOnceTheHostShutsDown)
{
    int door = maketask(1);
    word mailbox = host.kernel().task(door)->mailbox;
    send(door, Kernel::nodemailbox(1), words({kTypeLoadQuery}));
    auto running = answer(mailbox, door);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->bytes.size(), 6u);
    EXPECT_EQ(wordat(*running, 0), kTypeLoadAnswer);
    EXPECT_EQ(wordat(*running, 2), 0x4000 + 3);   // no node has a caller; node 1 runs the door

    host.shutdown([] {});
    send(door, Kernel::nodemailbox(1), words({kTypeLoadQuery}));
    auto stopping = answer(mailbox, door);
    ASSERT_TRUE(stopping);
    EXPECT_LT(wordat(*stopping, 2), 0x4000);
}

TEST_F(ServiceRequests, AChildIsAnsweredOnTheMailboxOfTheDoorThatLoadedIt)
{
    int door = maketask(2);
    int child = maketask(2, door);
    word doormailbox = host.kernel().task(door)->mailbox;
    send(child, Kernel::nodemailbox(2), words({kTypeNameQuery}));
    EXPECT_FALSE(answer(host.kernel().task(child)->mailbox, child));
    auto m = answer(doormailbox, child);
    ASSERT_TRUE(m);
    EXPECT_EQ(wordat(*m, 0), kTypeNameAnswer);
    EXPECT_EQ(text(*m), "Unit BBS");
}

TEST_F(ServiceRequests, SignalsChangeOnlyTheSendersOwnNode)
{
    int door = maketask(1);
    auto& arena = host.arena();
    send(door, kMailboxHost, words({kTypeHide, 1}));
    send(door, kMailboxHost, words({kTypeAnsi, 5}));
    send(door, kMailboxHost, words({kTypeScreenWidth, 132}));
    EXPECT_EQ(arena.hidden(1), 1);
    EXPECT_EQ(arena.ansi(1), 1);
    EXPECT_EQ(arena.screenwidth(1), 132);
    // Values out of range are refused and change nothing.
    send(door, kMailboxHost, words({kTypeHide, 3}));
    send(door, kMailboxHost, words({kTypeScreenWidth, 19}));
    send(door, kMailboxHost, words({kTypeScreenWidth, 256}));
    EXPECT_EQ(arena.hidden(1), 1);
    EXPECT_EQ(arena.screenwidth(1), 132);
    for (int other : {0, 2, 3}) {
        EXPECT_EQ(arena.hidden(other), 0) << other;
        EXPECT_EQ(arena.ansi(other), 0) << other;
    }
}

// A door sets a width of 20 to 255 columns, both ends taken; one column past
// either end is refused and changes nothing.
TEST_F(ServiceRequests, ScreenWidthsAreTakenFrom20To255)
{
    int door = maketask(1);
    struct Case {
        word width, pastit;
    };
    for (Case c : {Case{20, 19}, Case{255, 256}}) {
        send(door, kMailboxHost, words({kTypeScreenWidth, c.width}));
        EXPECT_EQ(host.arena().screenwidth(1), c.width);
        send(door, kMailboxHost, words({kTypeScreenWidth, c.pastit}));
        EXPECT_EQ(host.arena().screenwidth(1), c.width) << c.pastit;
    }
}

TEST_F(ServiceRequests, OwnNodeRequestsNamingAnotherNodeAreRefused)
{
    int door = maketask(1);
    const Node& n = host.callers().node(1);
    host.callers().allownotices(1);
    send(door, kMailboxHost, words({kTypeHoldNotices, 2}));
    EXPECT_TRUE(n.noticesallowed());
    send(door, Kernel::nodemailbox(1), words({kTypeHoldNotices, 1}));
    EXPECT_FALSE(n.noticesallowed());

    host.arena().setstatus(1, kNodeDoor);
    send(door, kMailboxHost, words({kTypePageable, 2, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(host.arena().status(1), kNodeDoor);
    send(door, kMailboxHost, words({kTypePageable, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(host.arena().status(1), 9);
    send(door, kMailboxHost, words({kTypePageable, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(host.arena().status(1), kNodeDoor);
    // Short of its 18 bytes, a wide request is refused.
    send(door, kMailboxHost, words({kTypePageable, 1, 1}));
    EXPECT_EQ(host.arena().status(1), kNodeDoor);
}

TEST_F(ServiceRequests, WideCallCompletesOnlyThroughTheSendersOwnWord)
{
    int door = maketask(0);
    FarPtr completion = at(door, kSlotCompletion);
    FarPtr elsewhere = at(door + 1, kSlotCompletion);
    auto request = [&](word taskid, FarPtr c) {
        return words({kTypeWideCall, 0, 2, 1, taskid, 3, 0, c.off, c.seg});
    };
    host.arena().mem().pokew(elsewhere, 0);
    send(door, kMailboxHost, request(static_cast<word>(door), elsewhere));
    send(door, kMailboxHost, request(static_cast<word>(door + 1), completion));
    EXPECT_EQ(host.arena().mem().peekw(completion), 0);
    EXPECT_EQ(host.arena().mem().peekw(elsewhere), 0);
    // No caller on the node: nothing is waiting to go out.
    send(door, kMailboxHost, request(static_cast<word>(door), completion));
    EXPECT_EQ(host.arena().mem().peekw(completion), 1);
}

}  // namespace
