/*
 * Parses one message from a door into a DoorFrame, touching no socket and keeping no state between
 * calls. The size check comes first, then `welcomed` picks between a hello and a call, and the
 * port runs behind a call are split off last. A misfit ends in broken(), so the caller gets a
 * whole frame or a reason. The stored bytes and the runs are spans into the caller's buffer, which
 * must stay unchanged while the frame is in use.
 */
#include "bbs/tasks/frames.h"

#include <cstring>

namespace bbs {

namespace {

// Built fresh, so runs already parsed from a bad frame never reach the caller.
DoorFrame broken(std::string why)
{
    DoorFrame f;
    f.kind = DoorFrame::Kind::Broken;
    f.why = std::move(why);
    return f;
}

}  // namespace

DoorFrame parseframe(std::span<const std::uint8_t> bytes, bool truncated, bool welcomed)
{
    // A cut frame is never served as a shorter one: its missing bytes could
    // be port output or the rest of a run.
    if (truncated || bytes.size() > platform::kFrameLimit)
        return broken("a frame over " + std::to_string(platform::kFrameLimit) + " bytes");
    if (!welcomed) {
        platform::ChannelHello hello;
        if (bytes.size() != sizeof hello) return broken("a hello of " + std::to_string(bytes.size()) + " bytes");
        std::memcpy(&hello, bytes.data(), sizeof hello);
        if (hello.magic != platform::kChannelMagic) return broken("a hello with the wrong magic");
        if (hello.version != platform::kChannelVersion)
            return broken("a hello of channel version " + std::to_string(hello.version));
        DoorFrame f;
        f.kind = DoorFrame::Kind::Hello;
        return f;
    }
    DoorFrame f;
    std::span<const std::uint8_t> rest;
    if (!bytes.empty() && bytes[0] == platform::kStoreKind) {
        platform::StoreFrame store;
        if (bytes.size() < sizeof store) return broken("a store of " + std::to_string(bytes.size()) + " bytes");
        std::memcpy(&store, bytes.data(), sizeof store);
        rest = bytes.subspan(sizeof store);
        // Both bounds are checked before first(), whose count must not exceed the span: a count of
        // 8 with 5 bytes behind the header is refused.
        if (store.count > platform::kStoreMost || store.count > rest.size())
            return broken("a store of " + std::to_string(store.count) + " bytes");
        f.address = store.address;
        f.stored = rest.first(store.count);
        rest = rest.subspan(store.count);
    } else {
        if (bytes.size() < sizeof f.interrupt) return broken("a frame of " + std::to_string(bytes.size()) + " bytes");
        std::memcpy(&f.interrupt, bytes.data(), sizeof f.interrupt);
        rest = bytes.subspan(sizeof f.interrupt);
    }
    // The port writes behind the frame: whole runs, nothing left over.
    while (!rest.empty()) {
        platform::PortWriteRun run;
        if (rest.size() < sizeof run) return broken("a port run header cut short");
        std::memcpy(&run, rest.data(), sizeof run);
        rest = rest.subspan(sizeof run);
        if (run.count > rest.size()) return broken("a port run of " + std::to_string(run.count) + " bytes past the frame's end");
        // A run of zero bytes is dropped, but its header is already consumed, so the loop still
        // advances.
        if (run.count) f.runs.push_back(PortRun{run.port, rest.first(run.count)});
        rest = rest.subspan(run.count);
    }
    // bytes[0] exists here: an empty frame was turned away above as too short for an interrupt.
    f.kind = bytes[0] == platform::kStoreKind ? DoorFrame::Kind::Store : DoorFrame::Kind::Interrupt;
    return f;
}

}  // namespace bbs
