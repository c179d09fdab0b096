// The host's task kernel without sockets: tasks answer through a fake link,
// posted steps run when the test says, and time moves by the test's clock
// (tick() moves it by one tick and lets the kernel answer what fell due).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

#include "bbs/kernel/kernel.h"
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
    std::int64_t now = 0;
    std::vector<std::optional<std::int64_t>> alarms;   // what the kernel asked the host's timer for

    void SetUp() override
    {
        kernel.setclock([this] { return now; });
        kernel.setalarm([this](std::optional<std::int64_t> at) { alarms.push_back(at); });
        for (int i = 0; i < 3; ++i) task[i] = kernel.createtask(i, 0, &link[i]);
    }
    void tick(int n = 1)
    {
        now += std::int64_t{n} * kTickMs;
        kernel.expire();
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
    // The receiver asks who sent what it took last: the sender's own
    // mailbox, and 0 for the host's message with the same words.
    EXPECT_EQ(call(0, regs(0x19))->ax, 0) << "nothing received yet";
    call(0, regs(0x0C, mailbox(0), 100, 0x200));
    EXPECT_EQ(call(0, regs(0x19))->ax, mailbox(1));
    hostpost(mailbox(0), std::string("CC==1\0", 6));
    call(0, regs(0x0C, mailbox(0), 100, 0x200));
    EXPECT_EQ(call(0, regs(0x19))->ax, 0);
}

TEST_F(HostKernel, ReceiveOnAnEmptyMailboxWaitsForAMessage)
{
    EXPECT_FALSE(call(0, regs(0x0C, mailbox(0), 50, 0x300)));
    tick();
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

TEST_F(HostKernel, YieldIsAnsweredAfterTheOthersThenAtAnEventOnly)
{
    // An event that came before the yield: answered once the others have
    // been served, not at the call.
    hostpost(mailbox(0), std::string("x\0", 2));
    EXPECT_FALSE(call(0, regs(0x01)));
    EXPECT_FALSE(call(1, regs(0x01)));
    EXPECT_TRUE(link[0].replies.empty()) << "not before the rest of the loop has run";
    runposted();
    EXPECT_TRUE(link[0].next());
    EXPECT_TRUE(link[1].replies.empty());
    // Nothing waited for task 1: its yield is armed, and its event answers at once.
    kernel.port(1).attach(nullptr);
    kernel.portevent(1);
    EXPECT_TRUE(link[1].next());
    // Without events a yield is held however long, and no timer is asked for.
    EXPECT_FALSE(call(2, regs(0x01)));
    runposted();
    tick(20 * 60 * 1000 / kTickMs);
    EXPECT_TRUE(link[2].replies.empty());
    EXPECT_FALSE(kernel.nextdue());
    EXPECT_TRUE(alarms.empty());
    kernel.notify(task[2]);
    EXPECT_TRUE(link[2].next());
}

TEST_F(HostKernel, ATimedYieldIsAnsweredAtItsEventOrAtTheTimeItAskedFor)
{
    EXPECT_FALSE(call(0, regs(0x1A, 3)));
    runposted();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms.back(), 3 * kTickMs) << "the host's timer is set for the yield's time";
    tick(2);
    EXPECT_TRUE(link[0].replies.empty());
    tick();
    ASSERT_TRUE(link[0].next());
    EXPECT_FALSE(kernel.nextdue()) << "nothing due after it";
    // An event before its time answers it, and the time is forgotten: the
    // timer fires once for nothing and is not set again.
    EXPECT_FALSE(call(0, regs(0x1A, 100)));
    runposted();
    hostpost(mailbox(0), std::string("m\0", 2));
    EXPECT_TRUE(link[0].next());
    EXPECT_FALSE(kernel.nextdue());
    const auto told = alarms.size();
    tick(100);
    EXPECT_TRUE(link[0].replies.empty());
    EXPECT_EQ(alarms.size(), told);
    // The earliest of several times is what the timer is set for.
    EXPECT_FALSE(call(1, regs(0x1A, 50)));
    EXPECT_FALSE(call(2, regs(0x05, 0, 0, 0, 4)));
    runposted();
    EXPECT_EQ(alarms.back(), now + 4 * kTickMs);
    tick(4);
    EXPECT_TRUE(link[2].next());
    EXPECT_EQ(alarms.back(), now + 46 * kTickMs);
}

// A door written to the interface alone waits with a time-out by testing
// its mailbox, reading the calendar time and yielding plainly: such a yield
// is answered just after the calendar's next whole second, when the door's
// time can have run out. A yield no mailbox test came before, and the event
// yield of a wait without a time-out, have no time at all.
TEST_F(HostKernel, APlainYieldBehindAnEmptyMailboxTestIsAnsweredByTheCalendarsNextSecond)
{
    constexpr std::int64_t kCalendar = 1'767'225'600'000 + 250;  // 250 ms into a second
    kernel.setcalendar([this] { return kCalendar + now; });
    constexpr std::int64_t kNextSecond = 750 + 20;                 // and a little past it
    struct Case {
        const char* what;
        bool kerneltest;        // the kernel answered the mailbox test (0Ah)
        std::uint8_t flags;     // the frame's flags: the door's transport answered it
        std::uint8_t yield;     // 01h plain, 1Bh event
        std::optional<std::int64_t> due;
    };
    const Case cases[] = {
        {"kernel's empty mailbox test, plain yield", true, 0, 0x01, kNextSecond},
        {"transport's empty mailbox test, plain yield", false, platform::kFrameMailIdle, 0x01, kNextSecond},
        {"empty port poll only, plain yield", false, platform::kFramePolledIdle, 0x01, std::nullopt},
        {"empty mailbox test, event yield", true, platform::kFrameMailIdle, 0x1B, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t start = now;
        if (c.kerneltest) {
            EXPECT_EQ(call(0, regs(0x0A, mailbox(0)))->ax, 0);
        }
        EXPECT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, regs(c.yield), c.flags));
        runposted();
        EXPECT_TRUE(link[0].replies.empty());
        if (!c.due) {
            EXPECT_FALSE(kernel.nextdue());
            now += 60 * 1000;
            kernel.expire();
            EXPECT_TRUE(link[0].replies.empty()) << "no clock answers it";
            kernel.notify(task[0]);
        } else {
            EXPECT_EQ(kernel.nextdue(), start + *c.due);
            now = start + *c.due - 1;
            kernel.expire();
            EXPECT_TRUE(link[0].replies.empty());
            now = start + *c.due;
            kernel.expire();
        }
        ASSERT_TRUE(link[0].next());
        // Whatever the second's phase now, it starts the next case there.
        now += 1000 - (kCalendar + now) % 1000 + 250;
    }
    // The bound lasts one yield: the next, with no test before it, has none.
    EXPECT_EQ(call(0, regs(0x0A, mailbox(0)))->ax, 0);
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    tick(20);
    ASSERT_TRUE(link[0].next());
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    EXPECT_FALSE(kernel.nextdue());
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
    tick();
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
    // Taken by the door's child, which reads the door's mailbox: the owner
    // must not be told a message waits.
    int child = kernel.createtask(0, task[0], &link[1]);
    kernel.task(child)->reads = mailbox(0);
    Registers r = regs(0x0C, mailbox(0), 10, 0x200);
    r.ds = r.es = Arena::dataseg(child);
    ASSERT_TRUE(kernel.interrupt(child, platform::kKernelVector, r));
    EXPECT_EQ(link[1].next()->ax, 2);
    EXPECT_EQ(arena.taskmirror(task[0]).pending, 0);
}

TEST_F(HostKernel, NodeTableChangeWakesYieldersOnceTheWriterIsDone)
{
    EXPECT_FALSE(call(0, regs(0x01)));
    EXPECT_FALSE(call(1, regs(0x01)));
    runposted();
    arena.setactivity(2, "CChat");
    arena.setstatus(2, 7);
    EXPECT_TRUE(link[0].replies.empty()) << "not inside the step that writes";
    runposted();
    EXPECT_TRUE(link[0].next());
    EXPECT_TRUE(link[1].next());
    EXPECT_TRUE(posted.empty()) << "one wake-up for both fields";
    // The same value again is no change.
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    arena.setactivity(2, "CChat");
    runposted();
    EXPECT_TRUE(link[0].replies.empty());
    // A door's store into its own activity text is a change too.
    const std::uint32_t text = platform::linear(arena.noderecord(2)) + offsetof(NodeRecord, activity);
    const std::uint8_t bytes[] = {'X'};
    EXPECT_EQ(kernel.checkedstore(task[2], text, bytes, 1), std::optional<word>(1));
    runposted();
    EXPECT_TRUE(link[0].next());
}

TEST_F(HostKernel, PauseCountsTicks)
{
    for (word n : {1, 3, 5}) {
        EXPECT_FALSE(call(0, regs(0x05, 0, 0, 0, n)));
        for (word i = 1; i < n; ++i) {
            tick();
            EXPECT_TRUE(link[0].replies.empty()) << n << " after " << i;
        }
        tick();
        EXPECT_TRUE(link[0].next()) << n;
    }
    // Events do not shorten a pause.
    EXPECT_FALSE(call(0, regs(0x05, 0, 0, 0, 2)));
    hostpost(mailbox(0), std::string("z\0", 2));
    runposted();
    EXPECT_TRUE(link[0].replies.empty());
}

// The ticks run on their own, as the PC timer's: a pause that starts
// between two ends at the n-th tick from there, the first within one tick,
// and two doors that pause a little apart wake on the same tick.
TEST_F(HostKernel, APauseEndsAtTheTicksOfAClockThatRunsOnItsOwn)
{
    auto at = [this](std::int64_t ms) {
        now = ms;
        kernel.expire();
    };
    at(3 * kTickMs + 40);   // 15 ms before the fourth tick
    EXPECT_FALSE(call(0, regs(0x05, 0, 0, 0, 1)));
    at(3 * kTickMs + 50);
    EXPECT_FALSE(call(1, regs(0x05, 0, 0, 0, 1)));
    at(4 * kTickMs - 1);
    EXPECT_TRUE(link[0].replies.empty());
    EXPECT_TRUE(link[1].replies.empty());
    at(4 * kTickMs);
    EXPECT_TRUE(link[0].next()) << "a pause of 1 ends at the next tick";
    EXPECT_TRUE(link[1].next()) << "on the same tick";
    // A pause that starts on a tick waits whole ticks.
    EXPECT_FALSE(call(0, regs(0x05, 0, 0, 0, 2)));
    at(6 * kTickMs - 1);
    EXPECT_TRUE(link[0].replies.empty());
    at(6 * kTickMs);
    EXPECT_TRUE(link[0].next());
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
    arena.mem().fill(data(0, 0x80), 0, 22);
    arena.mem().pokew(data(0, 0x80), 7);
    EXPECT_EQ(call(0, regs(0x0B, kMailboxStart, 22, 0x80))->ax, 1);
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
    EXPECT_EQ(call(1, put, platform::kPortVector)->ax, 1);  // node 0 runs a task: its port takes writes from others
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

// A block (function 19h, ES:DI and CX) from the own data area goes into the
// port whole, in the one call, or not at all when there is no room.
TEST_F(HostKernel, ABlockIsTakenWholeWithRoomAndNotAtAllWithout)
{
    unit::RecordingSink sink;
    kernel.port(1).attach(&sink);
    arena.mem().copyin(data(0, 0x200), "\x1b" "7\x1b[3;4Hx\x1b" "8", 11);
    auto block = [&](word cx, word di) {
        Registers r = regs(0x19, 1, cx);
        r.di = di;
        return call(0, r, platform::kPortVector)->ax;
    };
    EXPECT_EQ(block(11, 0x200), 11);
    EXPECT_EQ(sink.written, "\x1b" "7\x1b[3;4Hx\x1b" "8");
    sink.pending = kPortRoomBound;
    EXPECT_EQ(block(11, 0x200), 0);
    EXPECT_EQ(sink.written.size(), 11u) << "none of it";
    sink.pending = 0;
    // Outside the own data area: refused, nothing written.
    EXPECT_EQ(block(0x20, static_cast<word>(kDataAreaSize - 0x10)), 0);
    EXPECT_EQ(sink.written.size(), 11u);
    // A port with no caller takes it and drops it.
    EXPECT_EQ(call(0, [&] {
                  Registers r = regs(0x19, 2, 5);
                  r.di = 0x200;
                  return r;
              }(), platform::kPortVector)->ax, 5);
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
    tick();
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

TEST_F(HostKernel, AWaitingHoldersYieldIsAnsweredWithTheKeysAndUnreadKeysGoBackToTheFront)
{
    unit::RecordingSink sink;
    kernel.port(0).attach(&sink);
    kernel.port(0).setholder(task[0]);
    link[0].keys = true;
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    EXPECT_TRUE(link[0].replies.empty()) << "nothing for it yet";
    kernel.port(0).input('a');
    kernel.port(0).input('b');
    kernel.port(0).input('c');
    kernel.portinput(0);
    ASSERT_TRUE(link[0].next());
    ASSERT_EQ(link[0].handed.size(), 1u);
    EXPECT_EQ(link[0].handed.front(), (std::pair<word, std::string>{0, "abc"}));
    EXPECT_FALSE(kernel.port(0).hasinput()) << "handed keys are taken, as reads take them";
    // It read 'a'; 'b' and 'c' come back ahead of what came meanwhile: only
    // keys it was handed, the last ones, once, and only from that task.
    kernel.port(0).input('d');
    const std::uint8_t forged[] = {'x', 'y', 'z', 'w'};
    kernel.portwrite(task[1], platform::kRunReturnsInput, forged, 1);
    kernel.portwrite(task[0], platform::kRunReturnsInput, forged, 4);
    kernel.portwrite(task[0], platform::kRunReturnsInput, forged, 2);
    kernel.portwrite(task[0], platform::kRunReturnsInput, forged, 1);
    link[0].keys = false;  // read one by one here
    std::string read;
    for (int i = 0; i < 3; ++i) read += static_cast<char>(call(0, regs(0x02, 0), platform::kPortVector)->ax);
    EXPECT_EQ(read, "bcd");
    EXPECT_FALSE(kernel.port(0).hasinput());
}

TEST_F(HostKernel, AReadThatGivesAKeyCarriesTheKeysBehindIt)
{
    unit::RecordingSink sink;
    kernel.port(0).attach(&sink);
    kernel.port(0).setholder(task[0]);
    link[0].keys = true;
    std::string paste(platform::kHandoverMost + 10, 'p');
    for (char c : paste) kernel.port(0).input(static_cast<std::uint8_t>(c));
    auto got = call(0, regs(0x02, 0), platform::kPortVector);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ax, 'p');
    ASSERT_EQ(link[0].handed.size(), 1u);
    EXPECT_EQ(link[0].handed.back().second.size(), platform::kHandoverMost) << "at most this many at once";
    // A read that gives no byte (nothing there, held until a key) carries what came.
    while (kernel.port(0).hasinput()) kernel.port(0).getc();
    EXPECT_FALSE(call(0, regs(0x02, 0), platform::kPortVector));
    kernel.port(0).input('q');
    kernel.port(0).input('r');
    kernel.portinput(0);
    got = link[0].next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ax, 'q');
    EXPECT_EQ(link[0].handed.back().second, "r");
}

TEST_F(HostKernel, ReadKeysAreWorkUnlessTheDoorLookedAgainAndFoundNothing)
{
    unit::RecordingSink sink;
    kernel.port(0).attach(&sink);
    kernel.port(0).setholder(task[0]);
    link[0].keys = true;
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    kernel.port(0).input('a');
    kernel.portinput(0);
    ASSERT_TRUE(link[0].next());
    // It read 'a' and yields at once: answered at once, with what came since.
    kernel.port(0).input('b');
    EXPECT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, regs(0x01)));
    runposted();
    ASSERT_TRUE(link[0].next());
    EXPECT_EQ(link[0].handed.back().second, "b");
    // It read 'b', echoed it, looked for more and found none: held.
    const std::uint8_t echo = 'b';
    kernel.portwrite(task[0], 0, &echo, 1);
    EXPECT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, regs(0x01), platform::kFramePolledIdle));
    runposted();
    EXPECT_TRUE(link[0].replies.empty());
    EXPECT_EQ(sink.written, "b");
    // Bytes written with no look after them are work: answered at once.
    kernel.portwrite(task[1], 1, &echo, 1);
    EXPECT_TRUE(kernel.interrupt(task[1], platform::kKernelVector, regs(0x01)));
    runposted();
    EXPECT_TRUE(link[1].next());
}

TEST_F(HostKernel, DrainedOutputWakesOnlyATaskWaitingForIt)
{
    unit::RecordingSink sink;
    kernel.port(1).attach(&sink);
    // Task 1 serves node 1 and only polls: output to its caller draining
    // (its partner's keys) does not wake it.
    EXPECT_FALSE(call(1, regs(0x01)));
    runposted();
    kernel.portdrained(1);
    EXPECT_TRUE(link[1].replies.empty());
    // Task 0 had a byte refused for want of room: the drain wakes it.
    sink.pending = kPortRoomBound;
    EXPECT_EQ(call(0, regs(0x0B, 1), platform::kPortVector)->ax, 0);
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    EXPECT_TRUE(link[0].replies.empty());
    sink.pending = 0;
    kernel.portdrained(1);
    EXPECT_TRUE(link[0].next());
    EXPECT_TRUE(link[1].replies.empty());
    // Task 2 saw output not yet sent (its frame says so): woken by the drain.
    sink.pending = 10;
    EXPECT_TRUE(kernel.interrupt(task[2], platform::kKernelVector, regs(0x01), platform::kFrameWatchesOutput | platform::kFramePolledIdle));
    runposted();
    EXPECT_TRUE(link[2].replies.empty());
    sink.pending = 0;
    kernel.portdrained(1);
    EXPECT_TRUE(link[2].next());
    // Once woken it waits no more: the next drain passes it by.
    EXPECT_FALSE(call(2, regs(0x01)));
    runposted();
    kernel.portdrained(1);
    EXPECT_TRUE(link[2].replies.empty());
}

// The door reads the port's state from the mirror, and its frame saying it
// saw output not yet sent may come after that output drained: the drain's
// event is past, and the yield must not wait for one that never comes.
TEST_F(HostKernel, AYieldWatchingOutputThatDrainedBeforeItsFrameIsNotLost)
{
    unit::RecordingSink one, two;
    kernel.port(1).attach(&one);
    kernel.port(2).attach(&two);
    const auto watching = platform::kFrameWatchesOutput | platform::kFramePolledIdle;
    // Nothing left to send anywhere: answered once the others have been served.
    EXPECT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, regs(0x01), watching));
    EXPECT_TRUE(link[0].replies.empty());
    runposted();
    EXPECT_TRUE(link[0].next());
    // Port 1 drained, port 2 still sends: the door may have watched either,
    // so a tick answers it at the latest, and port 2's drain before that.
    two.pending = 5;
    EXPECT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, regs(0x01), watching));
    runposted();
    EXPECT_TRUE(link[0].replies.empty());
    ASSERT_TRUE(kernel.nextdue());
    tick();
    EXPECT_TRUE(link[0].next());
    EXPECT_TRUE(kernel.interrupt(task[0], platform::kKernelVector, regs(0x01), watching));
    runposted();
    two.pending = 0;
    kernel.portdrained(2);
    EXPECT_TRUE(link[0].next());
    // A plain yield after it is held without a time again.
    EXPECT_FALSE(call(0, regs(0x01)));
    runposted();
    tick(100);
    EXPECT_TRUE(link[0].replies.empty());
}

TEST_F(HostKernel, PresenceQueryAndCodesNobodyCalls)
{
    auto r = call(0, regs(0x80), platform::kDosVector);
    EXPECT_EQ(r->ax, 0x1956);
    EXPECT_NE(r->bx, 0);
    for (std::uint8_t code : {0x02, 0x03, 0x06, 0x10, 0x14, 0x18}) {
        tick();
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

// ------------------------------------------------------------ rights and bounds

// A DoorMessage's bytes: type, arg 5, and the text with its NUL if any.
std::string message(word type, const std::string& text = "")
{
    std::string m(4, '\0');
    m[0] = static_cast<char>(type & 0xFF);
    m[1] = static_cast<char>(type >> 8);
    m[2] = 5;
    return text.empty() ? m : m + text + '\0';
}

// Kernel tests that also read what the kernel logged.
class HostKernelRights : public HostKernel {
protected:
    std::vector<std::string> logged;
    void SetUp() override
    {
        HostKernel::SetUp();
        kernel.setlogger([this](const std::string& s) { logged.push_back(s); });
    }
    // Task i sends `bytes` from its data area to `mb`: the kernel's AX.
    word send(int i, word mb, const std::string& bytes)
    {
        arena.mem().copyin(data(i, 0), bytes.data(), bytes.size());
        return call(i, regs(0x0B, mb, static_cast<word>(bytes.size()), 0))->ax;
    }
};

TEST_F(HostKernelRights, ATaskReadsOnlyTheMailboxesItOwns)
{
    hostpost(mailbox(0), message(1, "my password is hunter2"));
    // Another node's task neither sees nor takes it.
    EXPECT_EQ(call(1, regs(0x0A, mailbox(0)))->ax, 0);
    EXPECT_EQ(call(1, regs(0x0C, mailbox(0), 100, 0x200))->ax, 0);
    EXPECT_EQ(kernel.mailboxes().count(mailbox(0)), 1u);
    // The door's child reads the door's mailbox (the host sets `reads` when it attaches).
    int child = kernel.createtask(0, task[0], &link[1]);
    kernel.task(child)->reads = mailbox(0);
    Registers r = regs(0x0C, mailbox(0), 100, 0x200);
    r.ds = r.es = Arena::dataseg(child);
    ASSERT_TRUE(kernel.interrupt(child, platform::kKernelVector, r));
    EXPECT_EQ(link[1].next()->ax, message(1, "my password is hunter2").size());
    // One log line for the refused test and receive together (one kind).
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const std::string& l) { return l.find("not its own") != std::string::npos; }), 1);
}

struct Sent {
    const char* what;
    std::string bytes;
    bool taken;
    int from = 1;        // the task (and node) it comes from, to task 0's mailbox
};

class HostKernelSend : public HostKernelRights, public ::testing::WithParamInterface<Sent> {};

TEST_P(HostKernelSend, OnlyTheHostSendsItsOwnTypes)
{
    const Sent& c = GetParam();
    EXPECT_EQ(send(c.from, mailbox(0), c.bytes), c.taken ? 1 : 0) << c.what;
    EXPECT_EQ(kernel.mailboxes().count(mailbox(0)), c.taken ? 1u : 0u) << c.what;
    if (!c.taken) {
        EXPECT_EQ(logged.size(), 1u) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, HostKernelSend,
    ::testing::Values(Sent{"ready signal of the own node", message(1, "CC==1"), true},
                      Sent{"a door's own message type", message(42, "hello"), true},
                      Sent{"ready signal naming another node", message(1, "CC==2"), false},
                      Sent{"a forged typed line", message(1, "quit"), false},
                      Sent{"a line a door posts itself", message(1, "quit"), true, 0},
                      Sent{"an order to leave", message(8), false},
                      Sent{"a re-signal", message(3), false},
                      Sent{"a query answer", message(5, "Bob"), false},
                      Sent{"a load answer", message(6), false},
                      Sent{"a terminal answer", message(9, "ansi"), false},
                      Sent{"a name answer", message(11, "Bob"), false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(HostKernelRights, AMailboxNobodyReadsAndAFalseStartMessageAreRefused)
{
    EXPECT_EQ(send(0, 77, message(42, "x")), 0);
    EXPECT_EQ(send(0, Kernel::taskmailbox(40), message(42, "x")), 0) << "a task that is gone";
    EXPECT_EQ(send(0, kMailboxStart, message(1, "not a start")), 0);
    EXPECT_TRUE(kernel.mailboxes().empty(77));
    EXPECT_TRUE(kernel.mailboxes().empty(kMailboxStart));
}

TEST_F(HostKernelRights, RefusalsAreLoggedOncePerTaskAndKind)
{
    for (int i = 0; i < 50; ++i) send(1, mailbox(0), message(8));
    EXPECT_EQ(logged.size(), 1u);
    send(1, mailbox(0), message(1, "quit"));
    EXPECT_EQ(logged.size(), 2u) << "another kind";
    send(2, mailbox(0), message(8));
    EXPECT_EQ(logged.size(), 3u) << "another task";
}

TEST_F(HostKernelRights, AStartMessageOnMailboxOneHoldsUpNobody)
{
    std::string start(22, '\0');
    start[0] = 7;
    // A task that posts start messages and never loads a child keeps one.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(send(2, kMailboxStart, start), 1);
    EXPECT_EQ(kernel.mailboxes().count(kMailboxStart), 1u);
    // Nobody else sees it: a door that waits for mailbox 1 to be empty goes on.
    EXPECT_EQ(call(0, regs(0x0A, kMailboxStart))->ax, 0);
    hostpost(kMailboxStart, start, task[1]);
    EXPECT_EQ(call(1, regs(0x0A, kMailboxStart))->ax, 1);
}

TEST_F(HostKernelRights, ANodeRunsAtMostItsTasks)
{
    // Node 0 runs task[0]; its children fill the node's room.
    std::vector<int> children;
    for (int i = 1; i < kTasksPerNode; ++i) children.push_back(kernel.createtask(0, task[0], nullptr));
    for (int c : children) EXPECT_NE(c, 0);
    EXPECT_FALSE(kernel.roomfortask(0));
    EXPECT_EQ(kernel.createtask(0, task[0], nullptr), 0);
    EXPECT_NE(kernel.createtask(3, 0, nullptr), 0) << "another node is not held up";
    kernel.endtask(children.back());
    EXPECT_NE(kernel.createtask(0, task[0], nullptr), 0);
}

TEST_F(HostKernelRights, MailboxesAndWhatANodeSendsAreBounded)
{
    // A flood from node 1 into node 0's mailbox stops at the node's bound of sent bytes.
    const std::string big = message(42, std::string(kMaxMessage - 6, 'f'));
    std::size_t taken = 0;
    while (send(1, mailbox(0), big) == 1) ++taken;
    EXPECT_EQ(taken, kSentBytes / big.size());
    // Node 2 may still reach node 0, and node 0 its own mailbox, up to the mailbox's bound.
    EXPECT_EQ(send(2, mailbox(0), message(1, "CC==2")), 1);
    while (send(0, mailbox(0), big) == 1) {
    }
    // The host's answers stop at the mailbox's bound too, but an order to leave always goes.
    const std::string answer = message(5, "answer");
    while (kernel.post(mailbox(0), answer.data(), answer.size())) {
    }
    const MailUsage used = kernel.mailboxes().usage(mailbox(0));
    EXPECT_LE(used.bytes, kMailboxBytes);
    EXPECT_EQ(used.messages, kMailboxMessages);
    const std::string leave = message(8);
    EXPECT_TRUE(kernel.post(mailbox(0), leave.data(), 2));
    // Once read, the room comes back, and the node's sent count falls with it.
    while (!kernel.mailboxes().empty(mailbox(0))) ASSERT_TRUE(call(0, regs(0x0C, mailbox(0), 10, 0x200)));
    EXPECT_EQ(kernel.mailboxes().sent(1).bytes, 0u);
    EXPECT_EQ(send(1, mailbox(0), big), 1);
}

TEST_F(HostKernelRights, AnotherNodesPortOnlyWhileATaskRunsThere)
{
    unit::RecordingSink caller, atprompt;
    kernel.port(1).attach(&caller);
    kernel.port(3).attach(&atprompt);   // a caller on node 3, with no door
    Registers put = regs(0x0B, 3);
    put.ax |= 'X';
    EXPECT_EQ(call(0, put, platform::kPortVector)->ax, 0);
    const std::string run = "Session expired. Name: ";
    kernel.portwrite(task[0], 3, reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
    EXPECT_EQ(atprompt.written, "");
    put.dx = 1;
    EXPECT_EQ(call(0, put, platform::kPortVector)->ax, 1);
    EXPECT_EQ(caller.written, "X");
    EXPECT_EQ(logged.size(), 1u) << "refused once, logged once";
}

TEST_F(HostKernelRights, AStoreReachesOnlyTheOwnActivityText)
{
    auto at = [&](int node, std::size_t offset) {
        return platform::linear(arena.noderecord(node)) + static_cast<std::uint32_t>(offset);
    };
    auto store = [&](int i, std::uint32_t a, const std::string& bytes) {
        return kernel.checkedstore(task[i], a, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    const std::size_t text = offsetof(NodeRecord, activity);
    EXPECT_EQ(store(1, at(1, text), std::string("CChat\0", 6)), 1);
    EXPECT_EQ(arena.activity(1), "CChat");
    EXPECT_EQ(arena.mem().peekstr(arena.noderecord(1) + static_cast<std::uint32_t>(text), kActivitySize), "CChat")
        << "the host wrote its mirror";
    EXPECT_EQ(store(1, at(1, text + 5), std::string("_2\0", 3)), 1);
    EXPECT_EQ(arena.activity(1), "CChat_2");
    // Refused: another node's text, the own status, past the text's end, the user table.
    EXPECT_EQ(store(1, at(2, text), std::string("CChat_1\0", 8)), 0);
    EXPECT_EQ(store(1, at(1, 0), std::string("\1\0", 2)), 0);
    EXPECT_EQ(store(1, at(1, text + kActivitySize - 2), std::string("xy", 2)), 0);
    EXPECT_EQ(store(1, platform::linear(arena.userrecord(0)), "Mallory"), 0);
    EXPECT_EQ(arena.activity(2), "");
    EXPECT_EQ(arena.status(1), 0);
    EXPECT_EQ(arena.name(0), "");
    EXPECT_EQ(logged.size(), 1u);
    // A store while a call is held breaks the protocol.
    EXPECT_FALSE(call(0, regs(0x01)));
    EXPECT_FALSE(store(0, at(0, text), "x"));
}

TEST_F(HostKernelRights, TheHostReadsItsOwnTablesNotTheirMirror)
{
    arena.setstatus(2, 0);
    arena.setname(2, "Alice");
    // Bytes written into the shared tables behind the host's back (as a
    // door could, were its mapping writable) change nothing the host reads.
    arena.mem().pokew(arena.noderecord(2), 1);
    arena.mem().pokestr(arena.userrecord(2), "Mallory", kNameSize);
    EXPECT_EQ(arena.status(2), 0);
    EXPECT_EQ(arena.name(2), "Alice");
    // The host's next change writes its whole record again.
    arena.setactivity(2, "reading");
    EXPECT_EQ(arena.mem().peekw(arena.noderecord(2)), 0);
}

}  // namespace
