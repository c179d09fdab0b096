// The port's mirror in the arena, which doors read instead of asking, must
// equal the status word the port's holder would be answered, after every change.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbs/host.h"
#include "bbs/kernel/port.h"
#include "tests/bbs/host_fixture.h"
#include "tests/bbs/manual_clock.h"

namespace {

using bbs::Port;

// Each test gives a Port a mirror, changes the port and compares what readport finds in the mirror
// with what the port itself answers. The first walks a list of steps over one port, the second
// drains the output behind the port's back, and the third uses a running Host with a socket as its
// caller. The steps build on each other: a key must arrive before the door can read it, and the
// hang-up comes last.
struct Step {
    const char* what;
    std::function<void(Port&, bbs::unit::RecordingSink&)> apply;
};

TEST(PortMirror, FollowsEveryChangeAsTheHolderSeesIt)
{
    bbs::unit::RecordingSink sink;
    Port port;
    platform::PortMirror mirror;
    port.setmirror(&mirror);
    const std::vector<Step> steps = {
        {"caller connects", [](Port& p, bbs::unit::RecordingSink& s) { p.attach(&s); }},
        {"a door takes the port", [](Port& p, bbs::unit::RecordingSink&) { p.setholder(7); }},
        {"a key arrives", [](Port& p, bbs::unit::RecordingSink&) { p.input('k'); }},
        {"the door reads it", [](Port& p, bbs::unit::RecordingSink&) { p.getc(); }},
        {"a byte goes out", [](Port& p, bbs::unit::RecordingSink&) { p.putc('x'); }},
        {"a block goes out past the room", [](Port& p, bbs::unit::RecordingSink&) {
             // The step before sent one byte, so this block brings the output to one byte more
             // than kPortRoomBound.
             std::string big(bbs::kPortRoomBound, 'b');
             p.write(reinterpret_cast<const std::uint8_t*>(big.data()), big.size());
         }},
        {"input waits again", [](Port& p, bbs::unit::RecordingSink&) { p.input('q'); }},
        {"the host takes the port back", [](Port& p, bbs::unit::RecordingSink&) { p.setholder(0); }},
        {"input is cleared", [](Port& p, bbs::unit::RecordingSink&) { p.clearinput(); }},
        {"the caller hangs up", [](Port& p, bbs::unit::RecordingSink&) { p.detach(); }},
    };
    for (const auto& step : steps) {
        step.apply(port, sink);
        // Status depends on who asks, so it is asked for the current holder: 7 once the door has
        // the port, 0 after the host takes it back.
        EXPECT_EQ(platform::readport(mirror).status, port.status(port.holder())) << step.what;
        EXPECT_EQ(platform::readport(mirror).holder, port.holder()) << step.what;
    }
}

TEST(PortMirror, AChangeOfSeveralStepsIsPublishedAtItsEnd)
{
    bbs::unit::RecordingSink sink;
    Port port;
    platform::PortMirror mirror;
    port.setmirror(&mirror);
    port.attach(&sink);
    port.setholder(7);
    const auto before = platform::readport(mirror).status;
    {
        // A key in and straight out to the holder: the doors never see it wait.
        Port::Change change(port);
        port.input('k');
        EXPECT_EQ(platform::readport(mirror).status, before);
        port.getc();
        {
            Port::Change inner(port);
            port.input('l');
        }
        EXPECT_EQ(platform::readport(mirror).status, before) << "an inner change ends inside the outer one";
    }
    EXPECT_TRUE(platform::readport(mirror).status & kPortDataReady);
    EXPECT_EQ(platform::readport(mirror).status, port.status(port.holder()));
}

TEST(PortMirror, DrainedOutputIsPublishedWhenTheKernelIsTold)
{
    bbs::unit::RecordingSink sink;
    Port port;
    platform::PortMirror mirror;
    port.setmirror(&mirror);
    port.attach(&sink);
    port.putc('x');
    EXPECT_FALSE(platform::readport(mirror).status & kPortEmpty);
    // This changes the sink without a call to the port, so the mirror can only learn of it through
    // publish().
    sink.pending = 0;  // the connection took it
    port.publish();
    EXPECT_TRUE(platform::readport(mirror).status & kPortEmpty);
}

TEST(PortMirror, FollowsTheHostsOwnOutputToACaller)
{
    char templ[] = "/tmp/orvane-mirror-XXXXXX";
    std::filesystem::path dir = mkdtemp(templ);
    {
        bbs::Options o;
        o.port = 0;
        o.nodes = 1;
        o.door = "/bin/true";
        o.doordir = dir;
        o.datadir = dir / "data";
        o.passwordcost = bbs::HashCost::minimal;
        asio::io_context io;
        bbs::unit::ManualClock clock(io);
        bbs::Host host(io, o, clock);
        auto ep = host.listen();
        asio::ip::tcp::socket caller(io);
        caller.connect(ep);
        // Until the host has taken the caller and, the terminal probe's
        // time-out past (the caller answers none), sent all it had to say.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto run = [&](auto done) {
            while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(100));
        };
        run([&] { return host.callers().connected(0); });
        ASSERT_TRUE(host.callers().connected(0));
        clock.advance(bbs::kProbeTimeout);
        auto settled = [&] { return host.kernel().port(0).outputempty(); };
        run(settled);
        ASSERT_TRUE(settled());
        auto& mirror = host.arena().portmirror(0);
        Port& port = host.kernel().port(0);
        ASSERT_EQ(platform::readport(mirror).status, port.status(port.holder()));
        host.callers().write(0, "a line from the host\r\n");  // queued, not yet sent
        ASSERT_FALSE(port.outputempty());
        EXPECT_EQ(platform::readport(mirror).status, port.status(port.holder()));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
