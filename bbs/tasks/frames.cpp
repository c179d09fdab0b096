#include "bbs/tasks/frames.h"

#include <cstring>
#include <algorithm>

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

void joinruns(std::vector<PortRun>& runs, std::vector<std::uint8_t>& joined)
{
    auto writes = [](const PortRun& r) { return (r.port & platform::kRunReturnsInput) == 0; };
    // A key's frame has a run or two, for two ports: nothing to join, and
    // nothing allocated to find that out.
    auto seenbefore = [&](std::size_t i) {
        for (std::size_t k = 0; k < i; ++k)
            if (writes(runs[k]) && runs[k].port == runs[i].port) return k;
        return i;
    };
    bool any = false;
    for (std::size_t i = 1; i < runs.size() && !any; ++i) any = writes(runs[i]) && seenbefore(i) != i;
    if (!any) return;
    // Each written port's bytes, in order, at the place of its first run.
    std::vector<std::size_t> first(runs.size());
    std::vector<std::size_t> size(runs.size(), 0);
    std::size_t total = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!writes(runs[i])) continue;
        first[i] = seenbefore(i);
        size[first[i]] += runs[i].bytes.size();
        total += runs[i].bytes.size();
    }
    joined.resize(total);
    std::vector<std::size_t> at(runs.size(), 0);
    std::size_t next = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (writes(runs[i]) && first[i] == i) {
            at[i] = next;
            next += size[i];
        }
    std::vector<PortRun> out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!writes(runs[i])) {
            out.push_back(runs[i]);
            continue;
        }
        const std::size_t f = first[i];
        if (f == i) out.push_back({runs[i].port, std::span<const std::uint8_t>(joined.data() + at[i], size[i])});
        std::copy(runs[i].bytes.begin(), runs[i].bytes.end(), joined.begin() + static_cast<std::ptrdiff_t>(at[f]));
        at[f] += runs[i].bytes.size();
    }
    runs = std::move(out);
}

}  // namespace bbs
