// The door's side of the kernel channel with the host's mirrors: which calls
// the transport answers itself, and how kept port bytes reach the host.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/channel.h"
#include "platform/fdpassing.h"
#include "platform/channel_transport.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/realmem.h"

namespace {

using platform::Registers;
using word = std::uint16_t;

constexpr std::uint32_t kPortMirror = 0x13000;
constexpr std::uint32_t kTaskMirror = 0x13100;
constexpr std::uint16_t kTask = 5;
constexpr std::uint16_t kPorts = 4;
constexpr std::uint16_t kRoom = 0x2000, kInput = 0x0100, kBase = 0x4088;

struct Frame {
    std::size_t size = 0;   // the whole frame's, as sent
    platform::InterruptFrame head;
    std::vector<std::pair<std::uint16_t, std::string>> runs;
};

// A host on the other end of a real channel: welcomes the door with mirrors,
// records every frame and answers each with AX = 0x55.
class MirrorHost {
public:
    MirrorHost()
    {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        host_ = sv[0];
        door_ = sv[1];
        memfd_ = ::memfd_create("arena", MFD_CLOEXEC);
        EXPECT_EQ(::ftruncate(memfd_, platform::kArenaSize), 0);
        base_ = static_cast<std::uint8_t*>(::mmap(nullptr, platform::kArenaSize, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0));
        thread_ = std::thread([this] { serve(); });
    }
    ~MirrorHost()
    {
        ::shutdown(host_, SHUT_RDWR);
        thread_.join();
        ::close(host_);
        ::munmap(base_, platform::kArenaSize);
        ::close(memfd_);
        platform::setmemory(platform::RealMemory());
    }
    int doorfd() const { return door_; }
    platform::PortMirror& port(int n) { return reinterpret_cast<platform::PortMirror*>(base_ + kPortMirror)[n]; }
    platform::TaskMirror& task() { return *reinterpret_cast<platform::TaskMirror*>(base_ + kTaskMirror); }

    Frame next()
    {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !frames_.empty(); });
        if (frames_.empty()) return {};
        Frame f = frames_.front();
        frames_.pop_front();
        return f;
    }
    bool idle()
    {
        std::lock_guard lock(m_);
        return frames_.empty();
    }

private:
    void serve()
    {
        platform::ChannelHello hello;
        if (::recv(host_, &hello, sizeof hello, 0) != sizeof hello) return;
        platform::ChannelWelcome w;
        w.dataseg = 0x3000;
        w.datasize = 0x2000;
        w.arenasize = platform::kArenaSize;
        w.portmirror = kPortMirror;
        w.ports = kPorts;
        w.task = kTask;
        w.taskmirror = kTaskMirror;
        platform::sendwithfd(host_, &w, sizeof w, memfd_);
        for (;;) {
            std::vector<std::uint8_t> buf(4 * platform::kFrameLimit);  // room to see a frame too long
            ssize_t n = ::recv(host_, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            Frame f;
            f.size = static_cast<std::size_t>(n);
            std::memcpy(&f.head, buf.data(), sizeof f.head);
            for (std::size_t at = sizeof f.head; at + sizeof(platform::PortWriteRun) <= static_cast<std::size_t>(n);) {
                platform::PortWriteRun run;
                std::memcpy(&run, buf.data() + at, sizeof run);
                at += sizeof run;
                f.runs.emplace_back(run.port, std::string(reinterpret_cast<char*>(buf.data()) + at, run.count));
                at += run.count;
            }
            {
                std::lock_guard lock(m_);
                frames_.push_back(f);
            }
            cv_.notify_all();
            struct {
                platform::ReplyFrame reply;
                platform::KeyHandover key;
                char keys[platform::kHandoverMost];
            } r{{f.head.regs}, {}, {}};
            platform::Registers answer = r.reply.regs;
            answer.ax = 0x55;
            answer.bx = getcbx;  // a port read: whether a byte was given
            r.reply.regs = answer;
            // A yield may be answered with keys of port 1, as the host does.
            std::string keys;
            {
                std::lock_guard lock(m_);
                keys.swap(handkeys);
            }
            const bool hand = !keys.empty() && f.head.vector == platform::kKernelVector && platform::high(f.head.regs.get().ax) == 0x01;
            r.key = {1, static_cast<std::uint16_t>(keys.size())};
            std::memcpy(r.keys, keys.data(), keys.size());
            ::send(host_, &r, hand ? sizeof r.reply + sizeof r.key + keys.size() : sizeof r.reply, MSG_NOSIGNAL);
        }
    }

public:
    std::atomic<std::uint16_t> getcbx{1};
    void hand(std::string keys)      // the keys the next yield's answer hands over
    {
        std::lock_guard lock(m_);
        handkeys = std::move(keys);
    }
    std::string handkeys;

private:
    int host_ = -1, door_ = -1, memfd_ = -1;
    std::uint8_t* base_ = nullptr;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Frame> frames_;
};

class ChannelFastPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 0; n < kPorts; ++n) platform::publishport(host.port(n), {static_cast<std::uint16_t>(kBase | kRoom), 0});
        host.task() = {0x107, 0};
        transport = platform::openchannel(host.doorfd());
    }
    word call(std::uint8_t vector, std::uint8_t ah, word dx = 0, std::uint8_t al = 0)
    {
        Registers r;
        r.ax = static_cast<word>(ah << 8 | al);
        r.dx = dx;
        transport->interrupt(vector, r);
        return r.ax;
    }
    word status(word port) { return call(platform::kPortVector, 0x03, port); }
    word putc(word port, char c) { return call(platform::kPortVector, 0x0B, port, static_cast<std::uint8_t>(c)); }
    word yield() { return call(platform::kKernelVector, 0x01); }
    // A block of `text` from the data area (DS 0x3000, 0x2000 bytes) at
    // `offset`, or from another segment, or past the area's end (not written).
    word block(word port, const std::string& text, word offset = 0x100, word segment = 0x3000)
    {
        if (segment == 0x3000 && offset + text.size() <= 0x2000)
            platform::memory().copyin(platform::farptr(segment, offset), text.data(), text.size());
        Registers r;
        r.ax = static_cast<word>(0x19 << 8);
        r.dx = port;
        r.cx = static_cast<word>(text.size());
        r.es = segment;
        r.di = offset;
        transport->interrupt(platform::kPortVector, r);
        return r.ax;
    }

    MirrorHost host;
    std::unique_ptr<platform::Transport> transport;
};

TEST_F(ChannelFastPath, StatusWithRoomIsReadFromTheMirrorInputOnlyForTheHolder)
{
    platform::publishport(host.port(1), {static_cast<std::uint16_t>(kBase | kRoom | kInput), kTask});
    platform::publishport(host.port(2), {static_cast<std::uint16_t>(kBase | kRoom | kInput), kTask + 1});
    EXPECT_EQ(status(1), kBase | kRoom | kInput);
    EXPECT_EQ(status(2), kBase | kRoom) << "another task holds port 2";
    EXPECT_TRUE(host.idle()) << "no frame for a mirrored status";
    // Without room the host must hold the call, so it goes there.
    platform::publishport(host.port(3), {kBase, 0});
    EXPECT_EQ(status(3), 0x55);
    EXPECT_EQ(host.next().head.regs.get().dx, 3);
}

TEST_F(ChannelFastPath, KeptBytesRideBehindTheNextFrameInOrderAndByPort)
{
    for (char c : std::string("abc")) EXPECT_EQ(putc(1, c), 1);
    for (char c : std::string("de")) EXPECT_EQ(putc(2, c), 1);
    EXPECT_EQ(putc(1, 'f'), 1);
    EXPECT_TRUE(host.idle());
    yield();
    Frame f = host.next();
    EXPECT_EQ(f.head.vector, platform::kKernelVector);
    EXPECT_EQ(platform::high(f.head.regs.get().ax), 0x01);
    using Runs = std::vector<std::pair<std::uint16_t, std::string>>;
    EXPECT_EQ(f.runs, (Runs{{1, "abc"}, {2, "de"}, {1, "f"}}));
    // Sent once: the next frame carries nothing more.
    yield();
    EXPECT_TRUE(host.next().runs.empty());
}

TEST_F(ChannelFastPath, APortWithoutRoomOrOutsideTheTableGoesToTheHost)
{
    platform::publishport(host.port(0), {kBase, 0});
    putc(1, 'x');
    EXPECT_EQ(putc(0, 'y'), 0x55);
    Frame f = host.next();
    EXPECT_EQ(platform::high(f.head.regs.get().ax), 0x0B);
    EXPECT_EQ(f.runs.size(), 1u) << "the kept byte goes first, behind the call";
    EXPECT_EQ(status(kPorts), 0x55);
    EXPECT_EQ(host.next().head.regs.get().dx, kPorts);
}

TEST_F(ChannelFastPath, KeepingStopsAtItsLimit)
{
    for (std::size_t i = 0; i < platform::kPortWriteKeep; ++i) ASSERT_EQ(putc(2, 'k'), 1);
    EXPECT_TRUE(host.idle());
    EXPECT_EQ(putc(2, 'z'), 0x55);
    Frame f = host.next();
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_EQ(f.runs[0].second, std::string(platform::kPortWriteKeep, 'k'));
    EXPECT_EQ(platform::low(f.head.regs.get().ax), 'z');
}

// Bytes to two ports in turn make a run each: what is kept stops where the
// frame carrying it would pass the limit, and nothing is lost or reordered.
TEST_F(ChannelFastPath, KeptRunsNeverMakeAFrameOverTheLimit)
{
    const std::size_t each = 300;
    std::string expected[2];
    for (std::size_t i = 0; i < each; ++i)
        for (word port : {1, 2}) {
            const char c = static_cast<char>('a' + (i + port) % 26);
            expected[port - 1] += c;
            putc(port, c);
        }
    yield();
    std::string got[2];
    for (;;) {
        Frame f = host.next();
        ASSERT_GT(f.size, 0u) << "no frame came";
        EXPECT_LE(f.size, platform::kFrameLimit);
        for (const auto& [port, text] : f.runs) got[port - 1] += text;
        // The byte that did not fit went as its own call, behind the runs.
        if (platform::high(f.head.regs.get().ax) == 0x0B) got[f.head.regs.get().dx - 1] += static_cast<char>(platform::low(f.head.regs.get().ax));
        if (platform::high(f.head.regs.get().ax) == 0x01) break;
    }
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
}

// A block with room is kept whole, as the bytes of one call, behind what was
// kept before it: the split chat screen's pieces cost no round trip. Without
// room, outside the data area, or too long for the frame beside what is
// kept, it is the host's call, behind the kept bytes.
TEST_F(ChannelFastPath, ABlockWithRoomIsKeptWholeInOneRun)
{
    putc(1, 'a');
    EXPECT_EQ(block(1, "\x1b" "7piece\x1b" "8"), 9);
    EXPECT_EQ(block(2, "other"), 5);
    EXPECT_TRUE(host.idle());
    yield();
    using Runs = std::vector<std::pair<std::uint16_t, std::string>>;
    EXPECT_EQ(host.next().runs, (Runs{{1, "a\x1b" "7piece\x1b" "8"}, {2, "other"}}));

    platform::publishport(host.port(0), {kBase, 0});
    EXPECT_EQ(block(0, "no room"), 0x55);
    EXPECT_EQ(platform::high(host.next().head.regs.get().ax), 0x19);
    EXPECT_EQ(block(1, "elsewhere", 0x100, 0x2000), 0x55);
    EXPECT_EQ(host.next().head.regs.get().es, 0x2000);
    EXPECT_EQ(block(1, "past its end", 0x1FF8), 0x55) << "the data area ends at 0x3000:0x2000";
    EXPECT_EQ(host.next().head.regs.get().cx, 12);

    putc(2, 'k');
    EXPECT_EQ(block(1, std::string(platform::kPortWriteKeep, 'b')), 0x55);
    Frame f = host.next();
    EXPECT_EQ(f.runs, (Runs{{2, "k"}})) << "what was kept goes first";
    EXPECT_EQ(f.head.regs.get().cx, platform::kPortWriteKeep);
}

// A door that ends right after its last byte was answered "done" still
// delivers it: the end sends a status call carrying it and waits for the answer.
TEST_F(ChannelFastPath, TheEndOfTheProcessSendsWhatIsKept)
{
    for (char c : std::string("BYE\r\n")) putc(1, c);
    EXPECT_TRUE(host.idle());
    platform::installtransport(std::move(transport));
    struct Ended {};
    platform::setendhandler([](int) { throw Ended{}; });
    EXPECT_THROW(platform::endprocess(0), Ended);
    platform::setendhandler(nullptr);
    Frame f = host.next();
    EXPECT_EQ(platform::high(f.head.regs.get().ax), 0x03);
    EXPECT_EQ(f.head.regs.get().dx, 1);
    using Runs = std::vector<std::pair<std::uint16_t, std::string>>;
    EXPECT_EQ(f.runs, (Runs{{1, "BYE\r\n"}}));
    // Nothing kept: the next end sends nothing.
    EXPECT_THROW(([] {
                     platform::setendhandler([](int) { throw Ended{}; });
                     platform::endprocess(0);
                 }()),
                 Ended);
    platform::setendhandler(nullptr);
    EXPECT_TRUE(host.idle());
    platform::removetransport();
}

TEST_F(ChannelFastPath, TheOwnMailboxIsTestedInTheMirrorOthersAtTheHost)
{
    EXPECT_EQ(call(platform::kKernelVector, 0x0A, 0x107), 0);
    host.task().pending = 2;
    EXPECT_EQ(call(platform::kKernelVector, 0x0A, 0x107), 1);
    EXPECT_TRUE(host.idle());
    EXPECT_EQ(call(platform::kKernelVector, 0x0A, 1), 0x55);
    EXPECT_EQ(host.next().head.regs.get().dx, 1);
}

TEST_F(ChannelFastPath, AYieldRightAfterAKeyIsAnsweredHereOthersGoToTheHost)
{
    EXPECT_EQ(call(platform::kPortVector, 0x02, 1), 0x55);
    EXPECT_EQ(platform::high(host.next().head.regs.get().ax), 0x02);
    EXPECT_EQ(yield(), 0) << "busy with a key: no round trip";
    EXPECT_TRUE(host.idle());
    EXPECT_EQ(yield(), 0x55) << "the next yield waits in the host again";
    EXPECT_EQ(platform::high(host.next().head.regs.get().ax), 0x01);
    // Anything between the key and the yield, even a call answered here,
    // makes the yield the host's.
    call(platform::kPortVector, 0x02, 1);
    host.next();
    status(1);
    EXPECT_EQ(yield(), 0x55);
    host.next();
    // A port read that gave no byte (no caller, not the holder) is no key.
    host.getcbx = 0;
    call(platform::kPortVector, 0x02, 1);
    host.next();
    EXPECT_EQ(yield(), 0x55);
    host.next();
}

TEST_F(ChannelFastPath, KeysHandedWithAYieldAreReadHereAndUnreadOnesRideBackFirst)
{
    constexpr std::uint16_t kEmpty = 0x4000;
    platform::publishport(host.port(1), {static_cast<std::uint16_t>(kBase | kRoom), kTask});
    host.hand("k");
    EXPECT_EQ(yield(), 0x55);
    EXPECT_EQ(host.next().head.flags, 0);
    EXPECT_EQ(status(1), kBase | kRoom | kInput) << "the handed key waits on its port";
    EXPECT_EQ(call(platform::kPortVector, 0x02, 1), 'k');
    EXPECT_EQ(yield(), 0) << "busy with the key it read here";
    EXPECT_TRUE(host.idle()) << "no frame for the read or the yield";
    // It looks for more and finds none: its next frame says so.
    EXPECT_EQ(putc(2, 'e'), 1);
    EXPECT_EQ(status(1), kBase | kRoom);
    yield();
    Frame f = host.next();
    EXPECT_EQ(f.head.flags, platform::kFramePolledIdle);
    // Keys not read go back ahead of the kept bytes, and are gone here.
    host.hand("pqr");
    yield();
    host.next();
    EXPECT_EQ(call(platform::kPortVector, 0x02, 1), 'p');
    EXPECT_EQ(putc(2, 'x'), 1);
    EXPECT_EQ(call(platform::kKernelVector, 0x0A, 1), 0x55);
    f = host.next();
    using Runs = std::vector<std::pair<std::uint16_t, std::string>>;
    EXPECT_EQ(f.runs, (Runs{{1 | platform::kRunReturnsInput, "qr"}, {2, "x"}}));
    EXPECT_EQ(f.head.flags, 0) << "writing after the look is work";
    EXPECT_EQ(status(1), kBase | kRoom);
    // Output not yet sent on a port it looked at: it wants to hear of the drain.
    platform::publishport(host.port(3), {static_cast<std::uint16_t>((kBase & ~kEmpty) | kRoom), 0});
    status(3);
    yield();
    EXPECT_EQ(host.next().head.flags & platform::kFrameWatchesOutput, platform::kFrameWatchesOutput);
}

}  // namespace
