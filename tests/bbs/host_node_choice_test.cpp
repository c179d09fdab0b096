// A node as callers and doors come and go: a new caller gets the lowest node
// free of callers and of tasks, so a task left on a node never sees the next
// caller's keys; a door's end gives the port back to the host; no door starts
// once the host is shutting down.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bbs/host.h"
#include "bbs/sessions/node.h"
#include "tests/bbs/host_fixture.h"

namespace {

using namespace bbs;

class HostNodeChoice : public ::testing::Test {
protected:
    HostNodeChoice() : host(io, unit::hostoptions(dir, 2)) {}
    template <class F>
    bool rununtil(F done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
        return done();
    }
    // The node a new connection is given.
    int connect(asio::ip::tcp::socket& s)
    {
        s.connect(endpoint);
        int got = -1;
        rununtil([&] {
            for (int n = 0; n < host.callers().nodecount(); ++n)
                if (host.callers().node(n).conn && !taken[n]) got = n;
            return got >= 0;
        });
        if (got >= 0) taken[got] = true;
        return got;
    }
    // A caller on node 0, logged on and at the main prompt.
    Node& callerattheprompt(asio::ip::tcp::socket& s)
    {
        EXPECT_EQ(connect(s), 0);
        Node& n = host.callers().node(0);
        n.loggedon = true;
        host.callers().showprompt(n);
        return n;
    }

    unit::TempDir dir;
    asio::io_context io;
    Host host;
    asio::ip::tcp::endpoint endpoint = host.listen();
    bool taken[2] = {};
    unit::RecordingLink link;
};

TEST_F(HostNodeChoice, ANodeWithATaskLeftOnItIsNotGivenToANewCaller)
{
    // A child that outlived its door, still holding the free node's port.
    int left = host.kernel().createtask(0, 0, &link);
    host.kernel().port(0).setholder(left);
    asio::ip::tcp::socket first(io);
    EXPECT_EQ(connect(first), 1);
    host.kernel().endtask(left);
    asio::ip::tcp::socket second(io);
    EXPECT_EQ(connect(second), 0);
}

TEST_F(HostNodeChoice, NoDoorStartsOnceTheHostIsShuttingDown)
{
    asio::ip::tcp::socket caller(io);
    Node& n = callerattheprompt(caller);
    host.shutdown([] {});
    ASSERT_TRUE(n.conn) << "the goodbye is still on its way";
    host.callers().typed(0, {'c', 'h', 'a', 't', '\r'});
    EXPECT_EQ(n.door(), 0);
    EXPECT_TRUE(host.kernel().tasks().empty());
}

TEST_F(HostNodeChoice, ADoorsEndGivesThePortBackEvenFromAChildItLeft)
{
    asio::ip::tcp::socket caller(io);
    Node& n = callerattheprompt(caller);
    ASSERT_TRUE(host.startdoor(n));  // ends at once
    int child = host.kernel().createtask(0, n.door(), &link);
    Port& port = host.kernel().port(0);
    port.setholder(child);
    port.input('k');
    ASSERT_TRUE(rununtil([&] { return n.door() == 0; }));
    EXPECT_EQ(port.holder(), 0);
    EXPECT_FALSE(port.hasinput());
    EXPECT_EQ(platform::readport(host.arena().portmirror(0)).holder, 0);
}

}  // namespace
