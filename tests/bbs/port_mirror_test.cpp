// The port's mirror in the arena, which doors read instead of asking, must
// equal the status word the port's holder would be answered, after every change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bbs/port.h"

namespace {

using bbs::Port;

struct Sink : bbs::PortSink {
    std::string written;
    std::size_t pending = 0;
    void write(const std::uint8_t* b, std::size_t n) override
    {
        written.append(reinterpret_cast<const char*>(b), n);
        pending += n;
    }
    std::size_t queued() const override { return pending; }
};

struct Step {
    const char* what;
    std::function<void(Port&, Sink&)> apply;
};

TEST(PortMirror, FollowsEveryChangeAsTheHolderSeesIt)
{
    Sink sink;
    Port port;
    platform::PortMirror mirror;
    port.setmirror(&mirror);
    const std::vector<Step> steps = {
        {"caller connects", [](Port& p, Sink& s) { p.attach(&s); }},
        {"a door takes the port", [](Port& p, Sink&) { p.setholder(7); }},
        {"a key arrives", [](Port& p, Sink&) { p.input('k'); }},
        {"the door reads it", [](Port& p, Sink&) { p.getc(); }},
        {"a byte goes out", [](Port& p, Sink&) { p.putc('x'); }},
        {"a block goes out past the room", [](Port& p, Sink&) {
             std::string big(bbs::kPortRoomBound, 'b');
             p.write(reinterpret_cast<const std::uint8_t*>(big.data()), big.size());
         }},
        {"input waits again", [](Port& p, Sink&) { p.input('q'); }},
        {"the host takes the port back", [](Port& p, Sink&) { p.setholder(0); }},
        {"input is cleared", [](Port& p, Sink&) { p.clearinput(); }},
        {"the caller hangs up", [](Port& p, Sink&) { p.detach(); }},
    };
    for (const auto& step : steps) {
        step.apply(port, sink);
        EXPECT_EQ(mirror.status, port.status(port.holder())) << step.what;
        EXPECT_EQ(mirror.holder, port.holder()) << step.what;
    }
}

TEST(PortMirror, DrainedOutputIsPublishedWhenTheKernelIsTold)
{
    Sink sink;
    Port port;
    platform::PortMirror mirror;
    port.setmirror(&mirror);
    port.attach(&sink);
    port.putc('x');
    EXPECT_FALSE(mirror.status & kPortEmpty);
    sink.pending = 0;  // the connection took it
    port.publish();
    EXPECT_TRUE(mirror.status & kPortEmpty);
}

}  // namespace
