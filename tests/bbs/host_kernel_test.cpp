// The host's task kernel without sockets: tasks answer through a fake link,
// posted steps run when the test says, and time moves by tick().
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>

#include "bbs/kernel.h"
#include "tests/bbs/host_fixture.h"

namespace {

using namespace bbs;
using platform::farptr;
using platform::Registers;

class HostKernel : public ::testing::Test {
protected:
    Arena arena{4};
    std::deque<std::function<void()>> posted;
    Kernel kernel{arena, [this](std::function<void()> f) { posted.push_back(std::move(f)); }};
    unit::RecordingLink link[3];
    int task[3] = {};

    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) task[i] = kernel.createtask(i, 0, &link[i]);
    }
    // Runs what the event loop has queued so far (not what those steps queue).
    void runposted()
    {
        auto n = posted.size();
        while (n-- && !posted.empty()) {
            auto f = std::move(posted.front());
            posted.pop_front();
            f();
        }
    }
    Registers regs(std::uint8_t ah, word dx = 0, word cx = 0, word si = 0, word bx = 0)
    {
        Registers r;
        r.ax = static_cast<word>(ah << 8);
        r.dx = dx;
        r.cx = cx;
        r.si = si;
        r.bx = bx;
        r.ds = Arena::dataseg(task[0]);
        r.es = r.ds;
        return r;
    }
    // A kernel call from task i; the answer if it came at once.
    std::optional<Registers> call(int i, Registers r, std::uint8_t vector = platform::kKernelVector)
    {
        r.ds = r.es = Arena::dataseg(task[i]);
        EXPECT_TRUE(kernel.interrupt(task[i], vector, r));
        return link[i].next();
    }
    FarPtr data(int i, word off) { return farptr(Arena::dataseg(task[i]), off); }
    word mailbox(int i) { return Kernel::taskmailbox(task[i]); }
    void hostpost(word mb, const std::string& bytes, int bound = 0)
    {
        kernel.post(mb, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), bound);
    }
};

TEST_F(HostKernel, MailboxIsFifoAndReceiveCopiesTheMessage)
{
    for (const char* m : {"first", "second", "third"}) hostpost(mailbox(0), std::string(m) + '\0');
    EXPECT_EQ(call(0, regs(0x0A, mailbox(0)))->ax, 1);
    for (std::string m : {"first", "second", "third"}) {
        auto r = call(0, regs(0x0C, mailbox(0), 100, 0x200));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ax, m.size() + 1);
        EXPECT_EQ(arena.mem().peekstr(data(0, 0x200), 100), m);
    }
    EXPECT_EQ(call(0, regs(0x0A, mailbox(0)))->ax, 0);
}

TEST_F(HostKernel, SendCopiesAtTheCallAndTheKernelKnowsTheSender)
{
    arena.mem().pokestr(data(1, 0x100), "CC==1", 16);
    auto r = call(1, regs(0x0B, mailbox(0), 6, 0x100));
    ASSERT_TRUE(r);
    arena.mem().pokestr(data(1, 0x100), "XXXXX", 16);  // the sender refills its buffer at once
    const Message* m = kernel.mailboxes().peek(mailbox(0), task[0]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m->bytes.begin(), m->bytes.end()), std::string("CC==1\0", 6));
    EXPECT_EQ(m->sender, task[1]);
}

TEST_F(HostKernel, ReceiveOnAnEmptyMailboxWaitsForAMessage)
{
    EXPECT_FALSE(call(0, regs(0x0C, mailbox(0), 50, 0x300)));
    kernel.tick();
    EXPECT_TRUE(link[0].replies.empty());
    arena.mem().pokestr(data(2, 0), "hello", 8);
    auto sent = call(2, regs(0x0B, mailbox(0), 6, 0));
    ASSERT_TRUE(sent);
    auto r = link[0].next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ax, 6);
    EXPECT_EQ(arena.mem().peekstr(data(0, 0x300), 50), "hello");
}

struct Cut {
    std::size_t length;   // message bytes
    word limit;           // receiver's CX
    word copied;
    bool nulatend;
};

class HostKernelCut : public HostKernel, public ::testing::WithParamInterface<Cut> {};

TEST_P(HostKernelCut, AMessageCutToTheLimitEndsInNul)
{
    auto [length, limit, copied, nulatend] = GetParam();
    std::string bytes(length, 'm');
    hostpost(mailbox(0), bytes);
    arena.mem().fill(data(0, 0x400), 0xEE, 64);
    auto r = call(0, regs(0x0C, mailbox(0), limit, 0x400));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ax, copied);
    if (copied) {
        EXPECT_EQ(arena.mem().peekb(data(0, 0x400 + copied - 1)), nulatend ? 0 : 'm');
    }
    EXPECT_EQ(arena.mem().peekb(data(0, 0x400 + copied)), 0xEE) << "nothing written past the limit";
}

INSTANTIATE_TEST_SUITE_P(Limits, HostKernelCut,
                         ::testing::Values(Cut{10, 4, 4, true}, Cut{10, 9, 9, true}, Cut{10, 10, 10, false},
                                           Cut{10, 40, 10, false}, Cut{1, 1, 1, false}));

TEST_F(HostKernel, YieldIsAnsweredAfterTheOthersThenAtAnEventOrAfterASecond)
{
    EXPECT_FALSE(call(0, regs(0x01)));
    EXPECT_FALSE(call(1, regs(0x01)));
    // An event before the yields were armed counts once they are.
    hostpost(mailbox(0), std::string("x\0", 2));
    EXPECT_TRUE(link[0].replies.empty()) << "not before the rest of the loop has run";
    runposted();
    EXPECT_TRUE(link[0].next());
    EXPECT_TRUE(link[1].replies.empty());
    // Armed now: an event for task 1 answers at once.
    kernel.port(1).attach(nullptr);
    kernel.portevent(1);
    EXPECT_TRUE(link[1].next());
    // Without events: held for at most kYieldTicks ticks.
    EXPECT_FALSE(call(2, regs(0x01)));
    runposted();
    for (int i = 1; i < kYieldTicks; ++i) kernel.tick();
    EXPECT_TRUE(link[2].replies.empty());
    kernel.tick();
    EXPECT_TRUE(link[2].next());
}

TEST_F(HostKernel, AnEventBetweenAnswerAndYieldIsNotLost)
{
    EXPECT_EQ(call(0, regs(0x0A, mailbox(0)))->ax, 0);  // the door polls: nothing
    hostpost(mailbox(0), std::string("y\0", 2));           // then the message comes
    EXPECT_FALSE(call(0, regs(0x01)));                      // then it yields
    runposted();
    EXPECT_TRUE(link[0].next()) << "answered without waiting for a tick";
}

TEST_F(HostKernel, AnEventBeforeFurtherPollsStillWakesTheYield)
{
    // A key arrives after the door's first poll; the door polls once more
    // (an answer in between) and then yields: the event must still count.
    kernel.port(0).attach(nullptr);
    EXPECT_EQ(call(0, regs(0x0A, mailbox(0)))->ax, 0);
    hostpost(mailbox(0), std::string("k\0", 2));
    EXPECT_EQ(call(0, regs(0x0A, mailbox(1)))->ax, 0);
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    EXPECT_TRUE(link[0].next());
}

TEST_F(HostKernel, ABusyTaskYieldsAtOnceAnIdleOneSleeps)
{
    // Work since the last yield (here a received message): answered once the
    // others have been served, without an event.
    hostpost(mailbox(0), std::string("m\0", 2));
    ASSERT_TRUE(call(0, regs(0x0C, mailbox(0), 10, 0x200)));
    EXPECT_FALSE(call(0, regs(0x01)));
    EXPECT_TRUE(link[0].replies.empty()) << "not before the rest of the loop has run";
    runposted();
    ASSERT_TRUE(link[0].next());
    // Nothing done since: the next yield sleeps until an event or the bound.
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    kernel.tick();
    EXPECT_TRUE(link[0].replies.empty());
}

TEST_F(HostKernel, KeptPortBytesReachThePortAndCountAsWork)
{
    unit::RecordingSink sink;
    kernel.port(2).attach(&sink);
    const std::string bytes = "\x1b[1;36mk";
    kernel.portwrite(task[0], 2, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(sink.written, bytes);
    EXPECT_EQ(platform::readport(arena.portmirror(2)).status, kernel.port(2).status(0));
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    EXPECT_TRUE(link[0].next()) << "a task that wrote is busy: its yield is answered at once";
}

TEST_F(HostKernel, TheTaskMirrorCountsTheOwnMailbox)
{
    EXPECT_EQ(arena.taskmirror(task[0]).mailbox, mailbox(0));
    hostpost(mailbox(0), std::string("a\0", 2));
    hostpost(mailbox(0), std::string("b\0", 2));
    EXPECT_EQ(arena.taskmirror(task[0]).pending, 2);
    ASSERT_TRUE(call(0, regs(0x0C, mailbox(0), 10, 0x200)));
    EXPECT_EQ(arena.taskmirror(task[0]).pending, 1);
    // Taken by another task: the owner must not be told a message waits.
    ASSERT_TRUE(call(1, regs(0x0C, mailbox(0), 10, 0x200)));
    EXPECT_EQ(arena.taskmirror(task[0]).pending, 0);
}

TEST_F(HostKernel, NodeTableChangeWakesYieldersAtTheTick)
{
    kernel.tick();  // first snapshot
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    arena.setactivity(2, "CChat");
    EXPECT_TRUE(link[0].replies.empty());
    kernel.tick();
    EXPECT_TRUE(link[0].next());
}

TEST_F(HostKernel, PauseCountsTicks)
{
    for (word n : {1, 3, 5}) {
        EXPECT_FALSE(call(0, regs(0x05, 0, 0, 0, n)));
        for (word i = 1; i < n; ++i) {
            kernel.tick();
            EXPECT_TRUE(link[0].replies.empty()) << n << " after " << i;
        }
        kernel.tick();
        EXPECT_TRUE(link[0].next()) << n;
    }
    // Events do not shorten a pause.
    EXPECT_FALSE(call(0, regs(0x05, 0, 0, 0, 2)));
    hostpost(mailbox(0), std::string("z\0", 2));
    runposted();
    EXPECT_TRUE(link[0].replies.empty());
}

TEST_F(HostKernel, TaskIdAndTaskTablePointerAndTheEndMark)
{
    auto r = call(1, regs(0x11, 0, 0, 0, 0x40));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ax, task[1]);
    EXPECT_EQ(arena.mem().peekfar(data(1, 0x40)), arena.tasktable());
    arena.mem().pokefar(data(1, 0x40), FarPtr{});
    EXPECT_TRUE(call(1, regs(0x12, 0, 0, 0, 0x40)));
    FarPtr table = arena.mem().peekfar(data(1, 0x40));
    EXPECT_EQ(table, arena.tasktable());
    FarPtr state = table + static_cast<std::uint32_t>(task[2] * sizeof(TaskRecord) + 16);
    EXPECT_NE(arena.mem().peekw(state), kTaskEnded);
    kernel.endtask(task[2]);
    EXPECT_EQ(arena.mem().peekw(state), kTaskEnded);
    // A pointer outside the caller's own data area is not written.
    Registers bad = regs(0x11, 0, 0, 0, 0x40);
    bad.es = Arena::dataseg(task[0]);
    arena.mem().pokefar(data(0, 0x40), FarPtr{});
    ASSERT_TRUE(kernel.interrupt(task[1], platform::kKernelVector, bad));
    EXPECT_TRUE(isnull(arena.mem().peekfar(data(0, 0x40))));
}

TEST_F(HostKernel, EndedTaskLosesItsMailboxAndANewTaskGetsAnotherNumber)
{
    hostpost(mailbox(2), "left behind");
    word old = mailbox(2);
    kernel.endtask(task[2]);
    EXPECT_TRUE(kernel.mailboxes().empty(old));
    int next = kernel.createtask(2, 0, &link[2]);
    EXPECT_NE(next, task[2]);
}

TEST_F(HostKernel, StartMessagesAreSeenOnlyByTheirTask)
{
    hostpost(kMailboxStart, std::string(22, '\7'), task[1]);
    EXPECT_EQ(call(0, regs(0x0A, kMailboxStart))->ax, 0);
    EXPECT_EQ(call(1, regs(0x0A, kMailboxStart))->ax, 1);
    // A task's own post on mailbox 1 waits for its child; the parent does not see it.
    arena.mem().fill(data(0, 0x80), 7, 22);
    ASSERT_TRUE(call(0, regs(0x0B, kMailboxStart, 22, 0x80)));
    EXPECT_EQ(call(0, regs(0x0A, kMailboxStart))->ax, 0);
    int child = kernel.createtask(0, task[0], nullptr);
    kernel.mailboxes().bindchild(task[0], child);
    EXPECT_TRUE(kernel.mailboxes().pending(kMailboxStart, child));
    // A bound message whose task ends is dropped, so mailbox 1 never clogs.
    kernel.endtask(child);
    kernel.endtask(task[1]);
    EXPECT_TRUE(kernel.mailboxes().empty(kMailboxStart));
}

TEST_F(HostKernel, SendOrReceiveOutsideTheOwnDataAreaIsRefused)
{
    Registers r = regs(0x0B, mailbox(1), 10, 0);
    r.ds = Arena::dataseg(task[1]);  // another task's memory
    ASSERT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, r));
    EXPECT_EQ(link[0].next()->ax, 0);
    EXPECT_TRUE(kernel.mailboxes().empty(mailbox(1)));
    Registers tail = regs(0x0B, mailbox(1), 0x20, static_cast<word>(kDataAreaSize - 0x10));
    EXPECT_EQ(call(0, tail)->ax, 0);
    EXPECT_TRUE(kernel.mailboxes().empty(mailbox(1)));
}

TEST_F(HostKernel, AFarPointerWhoseOffsetWrapsIsRefused)
{
    // Linear address 8 bytes into task 0's area, named from a segment 64 KiB
    // lower: the offset wraps 8 bytes on, to memory far below the area.
    Registers r = regs(0x0C, mailbox(0), 16, 0xFFF8);
    r.ds = r.es = static_cast<word>(Arena::dataseg(task[0]) - 0x0FFF);
    ASSERT_EQ(platform::linear(farptr(r.ds, r.si)), platform::linear(data(0, 8)));
    FarPtr wrapped = farptr(r.ds, 0x0007);
    std::uint8_t below = arena.mem().peekb(wrapped);
    hostpost(mailbox(0), std::string(20, 'w'));  // cut to 16: the NUL would go to offset 7
    ASSERT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, r));
    EXPECT_EQ(link[0].next()->ax, 0);
    EXPECT_EQ(arena.mem().peekb(wrapped), below);
    // The task table pointer's segment word would land at offset 0.
    r = regs(0x11, 0, 0, 0, 0xFFFE);
    r.es = static_cast<word>(Arena::dataseg(task[0]) - 0x0FFF);
    FarPtr wrappedtable = farptr(r.es, 0);
    word before = arena.mem().peekw(wrappedtable);
    ASSERT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, r));
    EXPECT_EQ(link[0].next()->ax, task[0]);
    EXPECT_EQ(arena.mem().peekw(wrappedtable), before);
}

TEST_F(HostKernel, PortsStatusBitsInputForTheHolderOutputDiscardedWithoutCaller)
{
    auto status = [&](int i, int port) { return call(i, regs(0x03, static_cast<word>(port)), platform::kPortVector)->ax; };
    // No caller: room and empty set, no carrier; bytes are taken and dropped.
    EXPECT_EQ(status(0, 0), kPortAlwaysSet | kPortRoom | kPortEmpty);
    EXPECT_EQ(call(0, regs(0x0B, 0) , platform::kPortVector)->ax, 1);
    unit::RecordingSink sink;
    kernel.port(0).attach(&sink);
    EXPECT_EQ(status(0, 0), kPortAlwaysSet | kPortRoom | kPortEmpty | kPortCarrier);
    Registers put = regs(0x0B, 0);
    put.ax |= 0xFF;
    EXPECT_EQ(call(1, put, platform::kPortVector)->ax, 1);  // any task may write any port
    EXPECT_EQ(sink.written, "\xFF");
    EXPECT_EQ(status(0, 0) & kPortEmpty, 0);
    // Input: only the holder sees it and reads it.
    kernel.port(0).input('k');
    EXPECT_EQ(status(0, 0) & kPortDataReady, 0);
    kernel.port(0).setholder(task[0]);
    EXPECT_EQ(status(0, 0) & kPortDataReady, kPortDataReady);
    EXPECT_EQ(status(1, 0) & kPortDataReady, 0);
    auto got = call(0, regs(0x02, 0), platform::kPortVector);
    EXPECT_EQ(got->ax, 'k');
    EXPECT_EQ(got->bx, 1) << "BX tells the door's transport a byte was read";
    EXPECT_EQ(call(1, regs(0x02, 0), platform::kPortVector)->bx, 0) << "not the holder: no byte";
    // A getc with nothing there waits for the byte.
    EXPECT_FALSE(call(0, regs(0x02, 0), platform::kPortVector));
    kernel.port(0).input('q');
    kernel.portevent(0);
    got = link[0].next();
    EXPECT_EQ(got->ax, 'q');
    EXPECT_EQ(got->bx, 1);
    // A port number that is no node answers as a port without a caller.
    EXPECT_EQ(status(0, 9), kPortAlwaysSet | kPortRoom | kPortEmpty);
    EXPECT_EQ(status(0, 0xFFFF), kPortAlwaysSet | kPortRoom | kPortEmpty);
}

TEST_F(HostKernel, StatusOnAFullPortIsHeldUntilRoomOrATick)
{
    unit::RecordingSink sink;
    kernel.port(1).attach(&sink);
    sink.pending = kPortRoomBound;
    EXPECT_FALSE(call(0, regs(0x03, 1), platform::kPortVector));
    sink.pending = 10;
    kernel.portevent(1);
    auto r = link[0].next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ax & kPortRoom, kPortRoom);
    sink.pending = kPortRoomBound;
    EXPECT_FALSE(call(0, regs(0x03, 1), platform::kPortVector));
    kernel.tick();
    r = link[0].next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ax & kPortRoom, 0);
    // A byte refused for want of room is no work: the next yield waits.
    EXPECT_FALSE(call(1, regs(0x01)));  // the events so far are taken
    runposted();
    ASSERT_TRUE(link[1].next());
    EXPECT_EQ(call(1, regs(0x0B, 1), platform::kPortVector)->ax, 0);
    EXPECT_FALSE(call(1, regs(0x01)));
    runposted();
    EXPECT_TRUE(link[1].replies.empty());
    sink.pending = 0;
    kernel.portevent(1);
    EXPECT_TRUE(link[1].next()) << "room came";
}

TEST_F(HostKernel, PresenceQueryAndCodesNobodyCalls)
{
    auto r = call(0, regs(0x80), platform::kDosVector);
    EXPECT_EQ(r->ax, 0x1956);
    EXPECT_NE(r->bx, 0);
    for (std::uint8_t code : {0x02, 0x03, 0x06, 0x10, 0x14, 0x18}) {
        kernel.tick();
        auto before = std::vector<std::uint8_t>(arena.mem().bytes().begin(), arena.mem().bytes().end());
        EXPECT_EQ(call(0, regs(code, 1, 2, 3, 4))->ax, 0) << int(code);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), arena.mem().bytes().begin())) << int(code);
    }
}

TEST_F(HostKernel, ACallWhileTheLastIsHeldBreaksTheProtocol)
{
    EXPECT_FALSE(call(0, regs(0x0C, mailbox(0), 10, 0)));
    EXPECT_FALSE(kernel.interrupt(task[0], platform::kKernelVector, regs(0x01)));
}

}  // namespace
