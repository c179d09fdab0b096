// What other callers, or the caller's own typing, can pile up on the host for
// a caller who is in a door stays bounded: lines for a door that does not
// read them, and notices kept until the door lets them in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/host.h"
#include "bbs/sessions/node.h"
#include "tests/bbs/host_fixture.h"
#include "tests/bbs/manual_clock.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace bbs;

// The caller answers no terminal probe: the board's clock is moved past its
// time-out.
class HostCallerQueue : public ::testing::Test {
protected:
    HostCallerQueue() : host(io, unit::hostoptions(dir, 2), clock) {}
    void SetUp() override
    {
        caller.connect(host.listen());
        ASSERT_TRUE(rununtil([&] { return host.callers().connected(0); }));
        clock.advance(kProbeTimeout);
        // The caller is logged on and in a door that reads nothing.
        door = host.kernel().createtask(0, 0, &link);
        host.callers().doorstarted(host.callers().node(0), door, host.kernel().task(door)->mailbox);
        host.callers().node(0).loggedon = true;
    }
    // Runs the loop until done(); whenever it has nothing ready, the board's
    // clock moves on a tick (the held keys' watch looks once a tick) and the
    // loop waits a moment for the sockets.
    template <class F>
    bool rununtil(F done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (io.stopped()) io.restart();
            if (io.poll() > 0) continue;
            clock.advance(std::chrono::milliseconds(kTickMs));
            if (!done()) io.run_one_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // Everything the caller has been sent, once the host has nothing queued for it.
    std::string received()
    {
        rununtil([&] { return !host.callers().connected(0) || host.kernel().port(0).outputempty(); });
        std::string got;
        caller.non_blocking(true);
        for (;;) {
            char buf[65536];
            bbs::error_code ec;
            std::size_t n = caller.read_some(asio::buffer(buf), ec);
            if (ec) break;
            got.append(buf, n);
        }
        return got;
    }

    unit::TempDir dir;
    asio::io_context io;
    unit::ManualClock clock{io};
    Host host;
    asio::ip::tcp::socket caller{io};
    unit::RecordingLink link;
    int door = 0;
};

// Past the bound the caller's keys wait, and go on as the door reads: none is lost.
TEST_F(HostCallerQueue, LinesForADoorThatDoesNotReadThemAreBoundedAndTheRestWaits)
{
    const std::size_t lines = kDoorLinesKept + 50;
    std::vector<std::uint8_t> paste;
    for (std::size_t i = 0; i < lines; ++i) {
        for (char c : std::to_string(i)) paste.push_back(static_cast<std::uint8_t>(c));
        paste.push_back('\r');
    }
    host.callers().typed(0, paste);
    word mailbox = host.kernel().task(door)->mailbox;
    EXPECT_EQ(host.kernel().mailboxes().count(mailbox), kDoorLinesKept);
    EXPECT_GT(host.callers().node(0).keysheld(), 0u);
    std::vector<std::string> got;
    ASSERT_TRUE(rununtil([&] {
        while (auto m = host.kernel().mailboxes().take(mailbox, door))
            got.emplace_back(reinterpret_cast<const char*>(m->bytes.data() + 4));
        return got.size() == lines;
    })) << got.size() << " lines";
    for (std::size_t i = 0; i < lines; ++i) EXPECT_EQ(got[i], std::to_string(i));
    EXPECT_EQ(host.callers().node(0).keysheld(), 0u);
}

// A full port input holds the rest of the keys; as the door takes keys they
// follow, in order.
TEST_F(HostCallerQueue, KeysPastAFullPortWaitAndFollowInOrder)
{
    host.kernel().port(0).setholder(door);
    std::vector<std::uint8_t> paste;
    for (std::size_t i = 0; i < kPortInputBound * 3 + 17; ++i) paste.push_back(static_cast<std::uint8_t>('a' + i % 26));
    host.callers().typed(0, paste);
    EXPECT_EQ(host.callers().node(0).keysheld(), paste.size() - kPortInputBound);
    std::vector<std::uint8_t> got;
    Port& port = host.kernel().port(0);
    ASSERT_TRUE(rununtil([&] {
        while (port.hasinput()) got.push_back(port.getc());
        return got.size() == paste.size();
    })) << got.size() << " keys";
    EXPECT_EQ(got, paste);
}

TEST_F(HostCallerQueue, NoticesKeptInADoorAreBoundedAndSayThatMoreCame)
{
    for (std::size_t i = 0; i < kNoticesKept + 50; ++i) host.callers().notify(0, "notice " + std::to_string(i) + ".");
    EXPECT_EQ(host.callers().node(0).noticeskept(), kNoticesKept + 1);
    received();
    host.callers().allownotices(0);
    std::string shown = received();
    EXPECT_THAT(shown, HasSubstr("notice 0."));
    EXPECT_THAT(shown, HasSubstr("notice " + std::to_string(kNoticesKept - 1) + "."));
    EXPECT_THAT(shown, Not(HasSubstr("notice " + std::to_string(kNoticesKept) + ".")));
    EXPECT_THAT(shown, HasSubstr(kNoticesLost));
    EXPECT_LT(shown.find("notice " + std::to_string(kNoticesKept - 1) + "."), shown.find(kNoticesLost));
}

}  // namespace
