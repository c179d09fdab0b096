// What a door's channel frames meet in the host: the frame parser, then the
// task kernel and the dispatch of host requests behind it, on a host with
// four nodes and no callers.
//
// The input is a run of frames, each a 16-bit little-endian length and its
// bytes (a length over the channel's limit stands for a frame the socket
// cut). The first byte picks the node of the task. The first frame is read as
// the hello, every further one as an interrupt frame or a checked store; the
// task ends at a broken frame, a call the kernel refuses, or a fault while
// serving it.
// Two liberties bring the fuzzer to the requests behind the calls: a DS or ES
// of 0 stands for the task's own data segment (which a fuzzer cannot know),
// and vector FEh stands for the door writing its own data area, as a door
// does without a call: its port bytes are copied there at offset SI.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "bbs/tasks/frames.h"
#include "bbs/host.h"
#include "tests/bbs/host_fixture.h"

namespace {

struct Fixture {
    bbs::unit::TempDir dir;
    asio::io_context io;
    bbs::Host host{io, bbs::unit::hostoptions(dir, 4)};
    bbs::unit::RecordingLink link;
    std::int64_t now = 0;   // the kernel's clock, moved by the harness
    // The harness moves the kernel's clock and lets held calls fall due
    // itself; the host's timer, on the real clock, stays out of it.
    Fixture()
    {
        host.kernel().setclock([this] { return now; });
        host.kernel().setalarm([](std::optional<std::int64_t>) {});
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Runs the steps the kernel and host posted.
void settle(Fixture& f)
{
    f.io.poll();
    f.io.restart();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    Fixture& f = fixture();
    const int node = data[0] % 4;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    const int task = f.host.kernel().createtask(node, 0, &f.link);
    if (task == 0) return 0;
    bool welcomed = false;
    while (rest.size() >= 2) {
        std::size_t length = rest[0] | (rest[1] << 8);
        rest = rest.subspan(2);
        const bool truncated = length > platform::kFrameLimit;
        if (truncated) length = platform::kFrameLimit;
        if (length > rest.size()) length = rest.size();
        bbs::DoorFrame frame = bbs::parseframe(rest.first(length), truncated, welcomed);
        rest = rest.subspan(length);
        if (frame.kind == bbs::DoorFrame::Kind::Broken) break;
        if (frame.kind == bbs::DoorFrame::Kind::Hello) {
            welcomed = true;
            continue;
        }
        if (frame.kind == bbs::DoorFrame::Kind::Store) {
            std::optional<word> stored;
            try {
                for (const auto& run : frame.runs) f.host.kernel().portwrite(task, run.port, run.bytes.data(), run.bytes.size());
                stored = f.host.kernel().checkedstore(task, frame.address, frame.stored.data(), frame.stored.size());
            } catch (const std::exception&) {
                stored.reset();  // the host ends the task, as here
            }
            if (!stored) break;
            settle(f);
            continue;
        }
        platform::Registers regs = frame.interrupt.regs;
        const word own = bbs::Arena::dataseg(task);
        if (regs.ds == 0) regs.ds = own;
        if (regs.es == 0) regs.es = own;
        if (frame.interrupt.vector == 0xFE) {
            for (const auto& run : frame.runs) {
                std::size_t n = std::min<std::size_t>(run.bytes.size(), kDataAreaSize - std::min<std::size_t>(regs.si, kDataAreaSize));
                if (n) f.host.arena().mem().copyin(platform::farptr(own, regs.si), run.bytes.data(), n);
            }
            continue;
        }
        bool served = false;
        try {
            for (const auto& run : frame.runs) f.host.kernel().portwrite(task, run.port, run.bytes.data(), run.bytes.size());
            served = f.host.kernel().interrupt(task, frame.interrupt.vector, regs, frame.interrupt.flags);
        } catch (const std::exception&) {
            served = false;  // the host ends the task, as here
        }
        if (!served) break;
        settle(f);
        // Held calls with a time (pauses, timed yields, status calls) are
        // let fall due, a few times over; the others wait for events.
        for (int i = 0; i < 19; ++i) {
            const bbs::Task* t = f.host.kernel().task(task);
            if (!t || t->hold == bbs::Hold::None || t->due < 0) break;
            f.now = std::max(f.now + bbs::kTickMs, t->due);
            f.host.kernel().expire();
            settle(f);
        }
    }
    f.host.kernel().endtask(task);
    settle(f);
    f.link.replies.clear();
    return 0;
}
