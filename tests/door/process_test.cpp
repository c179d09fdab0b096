// The chat program as a process: without a host, and over a real kernel
// channel with a minimal host played by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostif/dataarea.h"
#include "platform/channel.h"
#include "platform/fdpassing.h"
#include "platform/realmem.h"
#include "protocol/records.h"

// Starts the built chat executable as a child and checks its exit status and everything it prints.
// One parameterized test hands it a missing or unusable fd 3 and expects the fixed message. The
// two channel tests play the host through a socket pair and a shared memory arena: they receive
// each frame, answer it by hand, then close the host end and expect a quiet exit with status 0.
// The order matters: the child is spawned first, then the test drops its own copy of the door end,
// and only after that does it exchange frames and call finish().
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kChat = std::string(ORVANE_BIN_DIR) + "/chat";

// Moves a descriptor above the low numbers, close-on-exec, so that a dup2 onto
// fd 3 in the child always really duplicates it.
int high(int fd)
{
    // Takes the lowest free descriptor from 10 up and closes the original, so the caller owns only
    // the result. A failed open passes through, since duplicating -1 gives -1 again.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// A chat process with its standard output and error on pipes.
class ChatProcess {
public:
    // `fd3` becomes the child's fd 3; -1 leaves fd 3 closed.
    explicit ChatProcess(int fd3)
    {
        // Close-on-exec keeps the four pipe ends themselves out of the child; it gets only the
        // copies made on 1 and 2, which do not carry the flag.
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (fd3 >= 0)
            posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        // File actions run in the order they were added, so this must come last, once the sources
        // have been duplicated. It starts at 4 when fd 3 was given and at 3 otherwise, which also
        // closes an fd 3 inherited from the test runner.
        posix_spawn_file_actions_addclosefrom_np(&actions, fd3 >= 0 ? 4 : 3);
        char* argv[] = {const_cast<char*>(kChat.c_str()), nullptr};
        const int rc = ::posix_spawn(&pid_, kChat.c_str(), &actions, nullptr, argv, environ);
        // The parent's write ends are closed next; while they stayed open, finish() would never
        // see end of file on the pipes.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + kChat);
    }
    ~ChatProcess()
    {
        // After a successful finish() pid_ is -1 and nothing is killed. A child that outlived the
        // deadline, or a test that left early on a failed assertion, still has its pid here and is
        // killed and reaped.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // Reads both pipes to their end (with a deadline), then reaps the child.
    // Returns the exit status, or -1 when it did not end by itself in time.
    int finish()
    {
        const auto deadline = Clock::now() + 10s;
        bool outopen = true, erropen = true;
        // Both pipes are drained together, because a child blocked on writing to one full pipe
        // would never close the other.
        while ((outopen || erropen) && Clock::now() < deadline) {
            // poll skips negative descriptors and reports no events for them, so a pipe that has
            // ended drops out. The 100 ms timeout lets the loop look at the deadline again.
            pollfd fds[2] = {{outopen ? out_ : -1, POLLIN, 0}, {erropen ? err_ : -1, POLLIN, 0}};
            ::poll(fds, 2, 100);
            for (int i = 0; i < 2; ++i) {
                // A closed pipe may report only POLLHUP; the read then returns 0 and marks that
                // stream as ended.
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0)
                    (i == 0 ? outopen : erropen) = false;
                else
                    (i == 0 ? stdout_ : stderr_).append(buf, static_cast<std::size_t>(n));
            }
        }
        if (outopen || erropen)
            return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // Death by a signal also gives -1, so expecting 0 rules out crashes as well as timeouts.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string stdout_, stderr_;
};

struct NoHostCase {
    const char* name;
    // A function rather than a number, so the descriptor is opened when the test body runs and not
    // when the cases are registered.
    std::function<int()> fd3;   // what the door finds on fd 3, -1 for nothing
    friend void PrintTo(const NoHostCase& c, std::ostream* os) { *os << c.name; }
};

class WithoutHost : public testing::TestWithParam<NoHostCase> {};

TEST_P(WithoutHost, SaysTheHostIsNotRunningAndExitsZero)
{
    const int fd = GetParam().fd3();
    ChatProcess chat(fd);
    if (fd >= 0)
        ::close(fd);
    EXPECT_EQ(chat.finish(), 0);
    EXPECT_EQ(chat.out(), "Orvane BBS not running.\n");
    EXPECT_EQ(chat.err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fd3, WithoutHost,
    testing::Values(NoHostCase{"Closed", [] { return -1; }},
                    NoHostCase{"DevNull", [] { return high(::open("/dev/null", O_RDWR | O_CLOEXEC)); }},
                    NoHostCase{"Pipe",
                               [] {
                                   // The read end is closed at once, so the child holds a pipe's
                                   // write end with no reader.
                                   int p[2];
                                   if (::pipe2(p, O_CLOEXEC) != 0)
                                       return -1;
                                   ::close(p[0]);
                                   return high(p[1]);
                               }},
                    NoHostCase{"StreamSocket",
                               [] {
                                   // A socket, but of stream type, where the real channel uses
                                   // SOCK_SEQPACKET; its peer is already closed.
                                   int s[2];
                                   if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0)
                                       return -1;
                                   ::close(s[0]);
                                   return high(s[1]);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// The host's end of a kernel channel, with the shared arena.
class TestChannel {
public:
    TestChannel()
    {
        // SOCK_SEQPACKET keeps message boundaries, so one recv yields one frame.
        int s[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, s) != 0)
            throw std::runtime_error("socketpair");
        host_ = high(s[0]);
        door_ = high(s[1]);
        memfd_ = high(::memfd_create("arena", MFD_CLOEXEC));
        if (::ftruncate(memfd_, platform::kArenaSize) != 0)
            throw std::runtime_error("ftruncate");
        // The mapping is shared, so what the test writes through mem is visible to a process that
        // maps the same memfd, and the other way round.
        void* base = ::mmap(nullptr, platform::kArenaSize, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap");
        base_ = static_cast<std::uint8_t*>(base);
        mem = platform::RealMemory({base_, platform::kArenaSize});
    }
    ~TestChannel()
    {
        ::munmap(base_, platform::kArenaSize);
        closehost();
        closedoor();
        ::close(memfd_);
    }

    int doorend() const { return door_; }
    // Call this once the child is spawned, so that the child alone holds the door end. Resetting
    // to -1 makes a second call, such as the destructor's, harmless.
    void closedoor()
    {
        if (door_ >= 0)
            ::close(door_);
        door_ = -1;
    }
    void closehost()
    {
        if (host_ >= 0)
            ::close(host_);
        host_ = -1;
    }

    // One frame from the door, waiting at most a few seconds.
    std::vector<std::uint8_t> receive()
    {
        pollfd p{host_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return {};
        // Timeout, error and a closed peer all come back as an empty vector, which the callers'
        // size checks catch. A frame longer than 64 bytes would be cut to 64.
        std::vector<std::uint8_t> frame(64);
        const ssize_t n = ::recv(host_, frame.data(), frame.size(), 0);
        frame.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return frame;
    }

    void welcome(std::uint16_t dataseg)
    {
        platform::ChannelWelcome w;
        w.dataseg = dataseg;
        w.datasize = 0x2000;
        w.arenasize = platform::kArenaSize;
        // The arena's descriptor travels with the welcome. A failed ASSERT in this helper records
        // the failure but returns only from the helper, not from the test.
        ASSERT_EQ(platform::sendwithfd(host_, &w, sizeof w, memfd_), static_cast<ssize_t>(sizeof w));
    }

    void reply(const platform::Registers& regs)
    {
        platform::ReplyFrame r{regs};
        // MSG_NOSIGNAL turns a vanished door into a failed assertion instead of a SIGPIPE that
        // would end the whole test run.
        ASSERT_EQ(::send(host_, &r, sizeof r, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof r));
    }

    platform::RealMemory mem;

private:
    int host_ = -1;
    int door_ = -1;
    int memfd_ = -1;
    std::uint8_t* base_ = nullptr;
};

platform::InterruptFrame asinterrupt(const std::vector<std::uint8_t>& frame)
{
    // A frame of the wrong size yields an all-zero result, so check the size first, as the loop
    // below does.
    platform::InterruptFrame f{};
    if (frame.size() == sizeof f)
        std::memcpy(&f, frame.data(), sizeof f);
    return f;
}

TEST(OverTheChannel, AttachesThroughTheSharedArenaAndEndsWhenTheHostCloses)
{
    constexpr std::uint16_t kDataSeg = 0x3000;
    constexpr word kNode = 2;
    TestChannel channel;
    const FarPtr nodetable = platform::farptr(0x2000, 0);
    const FarPtr usertable = platform::farptr(0x2200, 0);
    // Written before the door starts, at record 2 of the user table; the name must turn up later
    // in the door's own data.
    channel.mem.pokestr(usertable + kNode * sizeof(UserRecord), "Erin", kNameSize);

    ChatProcess chat(channel.doorend());
    channel.closedoor();

    const auto hello = channel.receive();
    ASSERT_EQ(hello.size(), sizeof(platform::ChannelHello));
    platform::ChannelHello h;
    std::memcpy(&h, hello.data(), sizeof h);
    EXPECT_EQ(h.magic, platform::kChannelMagic);
    EXPECT_EQ(h.version, platform::kChannelVersion);
    channel.welcome(kDataSeg);

    // Presence, 11h, 12h, the start message, then the door asks for its port.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> seen;
    for (;;) {
        const auto frame = channel.receive();
        ASSERT_EQ(frame.size(), sizeof(platform::InterruptFrame));
        const auto f = asinterrupt(frame);
        // The answer starts as a copy of the door's registers, so each branch changes only what
        // its call returns.
        platform::Registers r = f.regs;
        const std::uint8_t ah = platform::high(r.ax);
        seen.emplace_back(f.vector, ah);
        if (f.vector == platform::kDosVector && ah == 0x80) {
            r.ax = 0x1956;
            r.bx = 1;
        } else if (f.vector == platform::kKernelVector && ah == 0x11) {
            // This 9 must reappear as taskid in the door's HostLink after the loop.
            r.ax = 9;
        } else if (f.vector == platform::kKernelVector && ah == 0x12) {
            // This result goes into the arena at the ES:BX address the door supplied, not into a
            // register.
            channel.mem.pokefar(platform::farptr(r.es, r.bx), platform::farptr(0x2C00, 0));
        } else if (f.vector == platform::kKernelVector && ah == 0x0A) {
            r.ax = r.dx == 1 ? 1 : 0;
        } else if (f.vector == platform::kKernelVector && ah == 0x0C) {
            ASSERT_EQ(r.dx, 1);
            // Carries the node number and the two table addresses; ax then returns the message's
            // size in bytes.
            StartupMessage m{7, kNode, 42, 4, usertable, nodetable, 4, {}};
            channel.mem.copyin(platform::farptr(r.ds, r.si), &m, sizeof m);
            r.ax = sizeof m;
        } else if (f.vector == platform::kKernelVector && ah == 0x0B) {
            // The request lies in the shared arena where the door built it.
            EXPECT_EQ(r.dx, 0);
            // Four bytes are two words: 8 at offset 0 and the node number, 2, at offset 2.
            EXPECT_EQ(r.cx, 4);
            EXPECT_EQ(channel.mem.peekw(platform::farptr(r.ds, r.si)), 8);
            EXPECT_EQ(channel.mem.peekw(platform::farptr(r.ds, r.si + 2)), kNode);
            // Leaving the loop skips the reply, so the door is still waiting for its answer when
            // the host end closes.
            break;   // and the host goes away without answering
        } else {
            FAIL() << "unexpected interrupt " << int(f.vector) << "/" << int(ah);
        }
        channel.reply(r);
    }
    // The segment given in the welcome is where the door must have placed its HostLink, starting
    // at offset 0.
    const auto link = platform::farptr(kDataSeg, 0);
    EXPECT_EQ(channel.mem.peekw(link + offsetof(HostLink, taskid)), 9);
    EXPECT_EQ(channel.mem.peekstr(link + offsetof(HostLink, username), kNameSize), "Erin");
    channel.closehost();

    EXPECT_EQ(chat.finish(), 0);
    EXPECT_EQ(chat.out(), "");
    EXPECT_EQ(chat.err(), "");
    // The full sequence in order, including the last, unanswered request, since each frame is
    // recorded before it is handled. An extra or repeated call fails the comparison.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> expected = {
        {0x21, 0x80}, {0x62, 0x11}, {0x62, 0x12}, {0x62, 0x0A}, {0x62, 0x0C}, {0x62, 0x0B}};
    EXPECT_EQ(seen, expected);
}

TEST(OverTheChannel, AHostThatClosesBeforeItsWelcomeEndsTheDoorSilently)
{
    TestChannel channel;
    ChatProcess chat(channel.doorend());
    channel.closedoor();
    // Waiting for the hello makes sure the door has begun the handshake before the host end
    // closes.
    EXPECT_EQ(channel.receive().size(), sizeof(platform::ChannelHello));
    channel.closehost();
    EXPECT_EQ(chat.finish(), 0);
    EXPECT_EQ(chat.out(), "");
    EXPECT_EQ(chat.err(), "");
}

}  // namespace
