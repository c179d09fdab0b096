// One request frame and one reply frame per interrupt over the kernel channel.
// A channel that closes means the host is gone or has ended the task: the
// process ends at once with status 0, wherever it was waiting.
#include "platform/channel_transport.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/channel.h"
#include "platform/fdpassing.h"
#include "platform/process.h"
#include "platform/realmem.h"
#include "protocol/codes.h"

namespace platform {

namespace {

// No host: the presence query reads AX = 0, and so does everything else.
class NoHost final : public Transport {
public:
    void interrupt(std::uint8_t, Registers& regs) override { regs.ax = 0; }
};

// Owns the mapping of the shared arena for the life of the process.
class Mapping {
public:
    Mapping(void* base, std::size_t size) : base_(base), size_(size) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(base_, size_); }
    std::span<std::uint8_t> bytes() const { return {static_cast<std::uint8_t*>(base_), size_}; }

private:
    void* base_;
    std::size_t size_;
};

bool closederror(int err) { return err == ECONNRESET || err == EPIPE || err == ENOTCONN; }

class Channel final : public Transport, public StoreRoute {
public:
    Channel(int fd, std::unique_ptr<Mapping> mapping, const ChannelWelcome& welcome)
        : fd_(fd), mapping_(std::move(mapping)), task_(welcome.task), ports_(welcome.ports),
          dataat_(std::uint32_t{welcome.dataseg} << 4), datasize_(welcome.datasize)
    {
        const std::size_t size = mapping_->bytes().size();
        if (welcome.portmirror != 0 && welcome.portmirror + std::size_t{welcome.ports} * sizeof(PortMirror) <= size)
            portmirror_ = reinterpret_cast<PortMirror*>(mapping_->bytes().data() + welcome.portmirror);
        if (welcome.taskmirror != 0 && welcome.taskmirror + sizeof(TaskMirror) <= size)
            taskmirror_ = reinterpret_cast<TaskMirror*>(mapping_->bytes().data() + welcome.taskmirror);
        frame_.reserve(kFrameLimit);
    }

    void interrupt(std::uint8_t vector, Registers& regs) override
    {
        const bool afterkey = afterkey_;
        afterkey_ = false;
        if (answerlocally(vector, regs, afterkey))
            return;
        call(vector, regs);
    }

    // Kept bytes must not die with the process: a status call on the port
    // they were last kept for carries them, and its answer says they are in
    // the host's port.
    void flush() override
    {
        if (frame_.empty() || closed_)
            return;
        Registers regs;
        regs.ax = static_cast<std::uint16_t>(kPortFnStatus << 8);
        regs.dx = runport_;
        call(kPortVector, regs);
    }

    // A write outside the own data area: the host stores what it allows.
    // The kept port bytes ride behind it, as behind an interrupt frame.
    bool store(std::uint32_t at, const std::uint8_t* bytes, std::size_t n) override
    {
        bool stored = true;
        while (n > 0) {
            // The kept bytes never leave an interrupt's longer head without
            // room, so some bytes always fit beside them.
            const std::size_t count = std::min({n, kStoreMost, kFrameLimit - sizeof(StoreFrame) - frame_.size()});
            StoreFrame head;
            head.count = static_cast<std::uint16_t>(count);
            head.address = at;
            std::vector<std::uint8_t> front(sizeof head + count);
            std::memcpy(front.data(), &head, sizeof head);
            std::memcpy(front.data() + sizeof head, bytes, count);
            frame_.insert(frame_.begin(), front.begin(), front.end());
            send(frame_.data(), frame_.size());
            frame_.clear();
            runopen_ = false;
            receive();
            stored = stored && reply_.regs.get().ax == 1;
            at += static_cast<std::uint32_t>(count);
            bytes += count;
            n -= count;
        }
        return stored;
    }

private:
    // One call to the host: its frame out, its reply back.
    void call(std::uint8_t vector, Registers& regs)
    {
        InterruptFrame frame;
        frame.vector = vector;
        frame.flags = flags_;
        frame.regs = regs;
        flags_ = 0;
        // A key handed over and not read goes back first, so the host has it
        // at the front of the port's input before it serves this call.
        if (haskeys()) {
            PortWriteRun back;
            back.port = static_cast<std::uint16_t>(keyport_ | kRunReturnsInput);
            back.count = static_cast<std::uint16_t>(keyend_ - keyat_);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&back);
            frame_.insert(frame_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(keyat_),
                          keys_.begin() + static_cast<std::ptrdiff_t>(keyend_));
            frame_.insert(frame_.begin(), b, b + sizeof back);
            keyat_ = keyend_ = 0;
        }
        // The kept port bytes ride behind the frame, so they are in their
        // ports' output before the host serves this call.
        const auto* head = reinterpret_cast<const std::uint8_t*>(&frame);
        frame_.insert(frame_.begin(), head, head + sizeof frame);
        send(frame_.data(), frame_.size());
        frame_.clear();
        runopen_ = false;
        receive();
        regs = reply_.regs;
        afterkey_ = vector == kPortVector && high(frame.regs.get().ax) == kPortFnGetc && reply_.regs.get().bx == 1;
    }

    // The calls the host's mirrors and a handed-over key answer; true when answered here.
    bool answerlocally(std::uint8_t vector, Registers& regs, bool afterkey)
    {
        const std::uint8_t fn = high(regs.ax);
        if (vector == kPortVector && haskeys() && fn == kPortFnGetc && regs.dx == keyport_) {
            regs.ax = keys_[keyat_++];
            regs.bx = 1;
            afterkey_ = true;
            flags_ &= static_cast<std::uint8_t>(~kFramePolledIdle);
            return true;
        }
        if (vector == kPortVector && portmirror_ != nullptr && (fn == kPortFnStatus || fn == kPortFnPutc)) {
            const auto port = static_cast<std::int16_t>(regs.dx);
            if (port < 0 || port >= ports_)
                return false;
            const PortState state = readport(portmirror_[port]);
            const std::uint16_t status = state.status;
            if ((status & kPortRoom) == 0)
                return false;
            if (fn == kPortFnStatus) {
                std::uint16_t seen = state.holder == task_ ? status : static_cast<std::uint16_t>(status & ~kPortDataReady);
                if (haskeys() && regs.dx == keyport_)
                    seen |= kPortDataReady;
                if (state.holder == task_ && (seen & kPortDataReady) == 0)
                    flags_ |= kFramePolledIdle;
                if ((seen & kPortEmpty) == 0)
                    flags_ |= kFrameWatchesOutput;
                regs.ax = seen;
                return true;
            }
            // Kept bytes are bounded by the frame that will carry them: a new
            // run costs its header, and the call goes in front.
            if (kept_ >= kPortWriteKeep || !fits(static_cast<std::uint16_t>(port)))
                return false;
            keep(static_cast<std::uint16_t>(port), low(regs.ax));
            regs.ax = 1;
            return true;
        }
        if (vector == kPortVector && portmirror_ != nullptr && fn == kPortFnWriteBlock)
            return keepblock(regs);
        if (vector == kKernelVector && fn == kFnTaskYield && portmirror_ != nullptr && afterkey) {
            regs.ax = 0;
            return true;
        }
        if (vector == kKernelVector && fn == kFnMailPending && taskmirror_ != nullptr && regs.dx == readword(taskmirror_->mailbox)) {
            regs.ax = readword(taskmirror_->pending) != 0 ? 1 : 0;
            if (regs.ax == 0)
                flags_ |= kFramePolledIdle | kFrameMailIdle;
            return true;
        }
        return false;
    }

    // A block (ES:DI, CX bytes of the task's own data area) for a port whose
    // mirror shows room: kept whole, in one frame, as the bytes of one
    // call, AX = CX. One that would not fit the frame beside what is kept,
    // or lies outside the data area, goes to the host as the call it is.
    bool keepblock(Registers& regs)
    {
        const auto port = static_cast<std::int16_t>(regs.dx);
        const std::size_t n = regs.cx;
        if (port < 0 || port >= ports_ || n == 0)
            return false;
        if ((readport(portmirror_[port]).status & kPortRoom) == 0)
            return false;
        const std::uint32_t at = (std::uint32_t{regs.es} << 4) + regs.di;
        if (at < dataat_ || at + n > dataat_ + datasize_ || at + n > mapping_->bytes().size())
            return false;
        if (kept_ + n > kPortWriteKeep || !fits(static_cast<std::uint16_t>(port), n))
            return false;
        keep(static_cast<std::uint16_t>(port), mapping_->bytes().data() + at, n);
        regs.ax = regs.cx;
        return true;
    }

    // Whether `n` more bytes for `port` keep the frame that carries them,
    // with a handed-over key going back in front, within the channel's limit.
    bool fits(std::uint16_t port, std::size_t n = 1) const
    {
        const std::size_t more = runopen_ && runport_ == port ? n : sizeof(PortWriteRun) + n;
        const std::size_t key = haskeys() ? sizeof(PortWriteRun) + keyend_ - keyat_ : 0;
        return sizeof(InterruptFrame) + key + frame_.size() + more <= kFrameLimit;
    }

    void keep(std::uint16_t port, std::uint8_t byte) { keep(port, &byte, 1); }

    void keep(std::uint16_t port, const std::uint8_t* bytes, std::size_t n)
    {
        if (!runopen_ || runport_ != port) {
            // The frame's head is put in front when it is sent; runs start here.
            PortWriteRun run;
            run.port = port;
            const auto* head = reinterpret_cast<const std::uint8_t*>(&run);
            frame_.insert(frame_.end(), head, head + sizeof run);
            runat_ = frame_.size() - sizeof run;
            runopen_ = true;
            runport_ = port;
        }
        frame_.insert(frame_.end(), bytes, bytes + n);
        flags_ &= static_cast<std::uint8_t>(~kFramePolledIdle);
        PortWriteRun run;
        std::memcpy(&run, frame_.data() + runat_, sizeof run);
        run.count = static_cast<std::uint16_t>(run.count + n);
        std::memcpy(frame_.data() + runat_, &run, sizeof run);
        kept_ += n;
    }

    void send(const void* data, std::size_t n)
    {
        kept_ = 0;
        for (;;) {
            const ssize_t sent = ::send(fd_, data, n, MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(n))
                return;
            if (sent < 0 && errno == EINTR)
                continue;
            closed_ = true;
            endprocess(0);  // closed, or a channel that takes no whole frame
        }
    }

    // One reply, with keys behind it or not.
    void receive()
    {
        struct {
            ReplyFrame reply;
            KeyHandover key;
            std::uint8_t keys[kHandoverMost];
        } in;
        static_assert(sizeof in == sizeof(ReplyFrame) + sizeof(KeyHandover) + kHandoverMost);
        constexpr auto plain = static_cast<ssize_t>(sizeof in.reply);
        constexpr auto head = static_cast<ssize_t>(sizeof in.reply + sizeof in.key);
        for (;;) {
            const ssize_t got = ::recv(fd_, &in, sizeof in, MSG_TRUNC);
            if (got < 0 && errno == EINTR)
                continue;
            if (got == plain) {
                reply_ = in.reply;
                return;
            }
            if (got > head && got <= static_cast<ssize_t>(sizeof in) && in.key.count == got - head) {
                reply_ = in.reply;
                keyport_ = in.key.port;
                std::memcpy(keys_.data(), in.keys, in.key.count);
                keyat_ = 0;
                keyend_ = in.key.count;
                return;
            }
            closed_ = true;
            endprocess(0);  // closed (0, reset) or a frame of the wrong size
        }
    }

    int fd_;
    std::unique_ptr<Mapping> mapping_;
    std::uint16_t task_;
    std::uint16_t ports_;
    std::uint32_t dataat_;      // the task's data area: linear address and size
    std::uint32_t datasize_;
    PortMirror* portmirror_ = nullptr;
    TaskMirror* taskmirror_ = nullptr;
    std::vector<std::uint8_t> frame_;   // kept port writes, as runs
    std::size_t kept_ = 0;
    std::size_t runat_ = 0;
    bool runopen_ = false;              // the last kept byte opened or extended a run
    bool afterkey_ = false;             // the last call read a byte from a port
    std::uint16_t keyport_ = 0;
    std::array<std::uint8_t, kHandoverMost> keys_{};   // handed over: [keyat_, keyend_) not yet read
    std::size_t keyat_ = 0;
    std::size_t keyend_ = 0;
    bool haskeys() const { return keyat_ < keyend_; }
    std::uint8_t flags_ = 0;            // for the next frame (InterruptFrame::flags)
    ReplyFrame reply_;
    std::uint16_t runport_ = 0;
    bool closed_ = false;               // the host is gone: nothing more to send
};


bool isseqpacket(int fd)
{
    int type = 0;
    socklen_t len = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET;
}

// The descriptors a welcome brings: the arena's memfd, and the memfd of the
// task's own data area (-1 when the host sent none: then the data area is
// the arena's own pages, as a host whose arena is not sealed may give).
struct WelcomeFds {
    int arena = -1;
    int data = -1;
    void close()
    {
        if (arena >= 0)
            ::close(arena);
        if (data >= 0)
            ::close(data);
        arena = data = -1;
    }
};

// Receives the welcome and its descriptors. Returns arena = -1 when the host
// does not welcome the door properly.
WelcomeFds receivewelcome(int fd, ChannelWelcome& welcome, std::chrono::milliseconds wait)
{
    // A host that never answers would hold the door for good.
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        endprocess(0);
    WelcomeFds fds;
    int got_fds[2] = {-1, -1};
    std::size_t count = 0;
    bool truncated = false;
    const ssize_t got = receivewithfds(fd, &welcome, sizeof welcome, got_fds, count, truncated);
    fds.arena = got_fds[0];
    fds.data = got_fds[1];
    if (got == 0 || (got < 0 && closederror(errno))) {
        fds.close();
        endprocess(0);
    }
    if (got != static_cast<ssize_t>(sizeof welcome) || welcome.magic != kChannelMagic ||
        welcome.version != kChannelVersion || truncated || fds.arena < 0)
        fds.close();
    return fds;
}

}  // namespace

std::unique_ptr<Transport> openchannel(int fd, std::chrono::milliseconds welcomewait)
{
    if (!isseqpacket(fd))
        return std::make_unique<NoHost>();

    const ChannelHello hello;
    ssize_t sent;
    do {
        sent = ::send(fd, &hello, sizeof hello, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof hello))
        endprocess(0);

    ChannelWelcome welcome;
    WelcomeFds fds = receivewelcome(fd, welcome, welcomewait);
    if (fds.arena < 0 || welcome.arenasize != kArenaSize) {
        fds.close();
        endprocess(0);  // a host we cannot work with has in effect ended the task
    }
    // The arena read-only, the own data area writable over it: a stray
    // write anywhere else ends this process, not another door's run. The
    // host seals the arena's memfd against writing (F_SEAL_FUTURE_WRITE), so
    // this mapping can never be made writable; the data area is a memfd of
    // this task's own, mapped in the arena's place.
    const std::uint32_t own = std::uint32_t{welcome.dataseg} * 16u;
    const auto page = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
    if (welcome.datasize == 0 || own % page != 0 || welcome.datasize % page != 0 ||
        own > welcome.arenasize || welcome.datasize > welcome.arenasize - own) {
        fds.close();
        std::fputs("door: the host's data area is not a whole number of pages\n", stderr);
        endprocess(0);
    }
    void* base = ::mmap(nullptr, welcome.arenasize, PROT_READ, MAP_SHARED, fds.arena, 0);
    if (base == MAP_FAILED) {
        fds.close();
        endprocess(0);
    }
    // A door that returns from main or calls exit() still sends what its
    // transport keeps (endprocess does the same).
    static const bool flushatexit = std::atexit(flushtransport) == 0;
    (void)flushatexit;
    auto mapping = std::make_unique<Mapping>(base, welcome.arenasize);
    const bool ownfd = fds.data >= 0;
    void* area = ::mmap(static_cast<std::uint8_t*>(base) + own, welcome.datasize, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED, ownfd ? fds.data : fds.arena, ownfd ? 0 : static_cast<off_t>(own));
    fds.close();
    if (area == MAP_FAILED)
        endprocess(0);
    const std::span<std::uint8_t> bytes = mapping->bytes();
    auto channel = std::make_unique<Channel>(fd, std::move(mapping), welcome);
    setmemory(RealMemory(bytes, own, welcome.datasize, channel.get()));
    setdataseg(welcome.dataseg);
    return channel;
}

}  // namespace platform
