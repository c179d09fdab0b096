// The request dispatch's sender checks: each flag of a row lets its request
// through from the sender it names and refuses it (the handler never runs)
// from the others. The handlers' own checks are the requests' tests.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbs/host.h"
#include "tests/bbs/host_fixture.h"

namespace {

using namespace bbs;

constexpr word kProbe = 200;          // a type no part of the host handles
constexpr word kSlot = 0x0100;

enum class Sender { door, child, nonode };

struct DispatchCase {
    const char* name;
    From from;
    Sender sender;
    bool onnodemailbox;   // else mailbox 0
    word node;            // the word after the type
    bool owntaskid;       // the task id word (offset 8) is the sender's
    bool runs;
};
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class RequestDispatchTest : public ::testing::TestWithParam<DispatchCase> {
protected:
    RequestDispatchTest() : host(io, unit::hostoptions(dir, 4))
    {
        door = host.kernel().createtask(1, 0, &links[0]);
        host.callers().doorstarted(host.callers().node(1), door, host.kernel().task(door)->mailbox);
        child = host.kernel().createtask(1, door, &links[1]);
        nonode = host.kernel().createtask(-1, 0, &links[2]);
    }

    unit::TempDir dir;
    asio::io_context io;
    Host host;
    unit::RecordingLink links[3];
    int door = 0, child = 0, nonode = 0;
};

TEST_P(RequestDispatchTest, TheRowSaysWhoMaySend)
{
    const DispatchCase& c = GetParam();
    ASSERT_NE(door, 0);
    ASSERT_NE(child, 0);
    ASSERT_NE(nonode, 0);
    int ran = 0;
    host.requests().add(kProbe, {.least = 10, .from = c.from, .taskid = 8},
                        [&ran](RequestContext&, const Request&) { ++ran; });
    const int task = c.sender == Sender::door ? door : c.sender == Sender::child ? child : nonode;
    const word taskid = static_cast<word>(c.owntaskid ? task : task + 1);
    const word mailbox = c.onnodemailbox ? Kernel::nodemailbox(1) : kMailboxHost;
    ASSERT_TRUE(unit::mailsendfrom(host, task, mailbox, kSlot, unit::words({kProbe, c.node, 0, 0, taskid})));
    EXPECT_EQ(ran, c.runs ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, RequestDispatchTest,
    ::testing::Values(
        DispatchCase{"AnyoneFromNoNode", From::anyone, Sender::nonode, false, 0, false, true},
        DispatchCase{"NodeFromTheDoor", From::node, Sender::door, false, 0, false, true},
        DispatchCase{"NodeFromAChild", From::node, Sender::child, false, 0, false, true},
        DispatchCase{"NodeFromNoNode", From::node, Sender::nonode, false, 0, false, false},
        DispatchCase{"NodeMailboxOnIt", From::nodemailbox, Sender::door, true, 0, false, true},
        DispatchCase{"NodeMailboxOnMailbox0", From::nodemailbox, Sender::door, false, 0, false, false},
        DispatchCase{"NodeMailboxFromNoNode", From::nodemailbox, Sender::nonode, false, 0, false, false},
        DispatchCase{"OwnNodeNamed", From::ownnode, Sender::door, false, 1, false, true},
        DispatchCase{"OwnNodeAnother", From::ownnode, Sender::door, false, 2, false, false},
        DispatchCase{"OwnNodeFromNoNode", From::ownnode, Sender::nonode, false, 0xFFFF, false, false},
        DispatchCase{"NodesDoorTheDoor", From::nodesdoor, Sender::door, false, 0, false, true},
        DispatchCase{"NodesDoorAChild", From::nodesdoor, Sender::child, false, 0, false, false},
        DispatchCase{"NodesDoorFromNoNode", From::nodesdoor, Sender::nonode, false, 0, false, false},
        DispatchCase{"OwnTaskItsOwn", From::owntask, Sender::nonode, false, 0, true, true},
        DispatchCase{"OwnTaskAnother", From::owntask, Sender::door, false, 0, false, false},
        DispatchCase{"EveryFlagAllMet", From::node | From::nodemailbox | From::ownnode | From::nodesdoor | From::owntask,
                     Sender::door, true, 1, true, true},
        DispatchCase{"EveryFlagButTheDoor",
                     From::node | From::nodemailbox | From::ownnode | From::nodesdoor | From::owntask, Sender::child,
                     true, 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestTableRows, ATaskIdPastTheLeastSizeIsRefusedWhereTheRowIsAdded)
{
    RequestTable t;
    auto none = [](RequestContext&, const Request&) {};
    EXPECT_THROW(t.add(kProbe, {.least = 9, .from = From::owntask, .taskid = 8}, none), std::logic_error);
    EXPECT_NO_THROW(t.add(kProbe, {.least = 10, .from = From::owntask, .taskid = 8}, none));
    EXPECT_NE(t.find(kProbe), nullptr);
}

}  // namespace
