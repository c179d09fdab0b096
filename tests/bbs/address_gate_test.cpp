// The address gate on a hand-wound clock: connections at once, the rate of
// new ones, loopback, and a place given back when its connection goes.
#include "bbs/connection/address_gate.h"
#include "bbs/connection/caller_socket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bbs::AddressGate;
using namespace std::chrono_literals;

asio::ip::address at(const char* text) { return asio::ip::make_address(text); }
bool admitted(const std::variant<AddressGate::Pass, std::string>& v) { return v.index() == 0; }
std::string refusal(const std::variant<AddressGate::Pass, std::string>& v)
{
    return v.index() == 1 ? std::get<1>(v) : std::string();
}

class Gate : public ::testing::Test {
protected:
    AddressGate::Clock::time_point now{};
    AddressGate::Now clock = [this] { return now; };
    std::vector<AddressGate::Pass> held;

    void hold(std::variant<AddressGate::Pass, std::string> v)
    {
        ASSERT_TRUE(admitted(v)) << refusal(v);
        held.push_back(std::move(std::get<0>(v)));
    }
};

TEST_F(Gate, AtMostTheLimitAtOnceAndAPlaceComesBackWhenItGoes)
{
    AddressGate gate(2, false, clock);
    hold(gate.admit(at("10.0.0.1")));
    hold(gate.admit(at("10.0.0.1")));
    EXPECT_EQ(refusal(gate.admit(at("10.0.0.1"))), "Too many connections from your address; please close one first.");
    hold(gate.admit(at("10.0.0.2")));  // another address has its own count
    // The same address, spelt as IPv4 in IPv6, is the same address.
    EXPECT_FALSE(admitted(gate.admit(at("::ffff:10.0.0.1"))));
    held.erase(held.begin());
    EXPECT_TRUE(admitted(gate.admit(at("10.0.0.1"))));
}

TEST_F(Gate, NewConnectionsComeAtASmallRate)
{
    AddressGate gate(100, false, clock);
    for (int i = 0; i < bbs::kConnectBurst; ++i) EXPECT_TRUE(admitted(gate.admit(at("10.0.0.1"))));
    EXPECT_EQ(refusal(gate.admit(at("10.0.0.1"))), "Too many new connections from your address; please wait a minute.");
    now += bbs::kConnectRefill;
    EXPECT_TRUE(admitted(gate.admit(at("10.0.0.1"))));
    EXPECT_FALSE(admitted(gate.admit(at("10.0.0.1"))));
}

TEST_F(Gate, LoopbackIsLimitedOnlyWhenAsked)
{
    AddressGate open(1, false, clock);
    for (int i = 0; i < 20; ++i) hold(open.admit(at(i % 2 ? "127.0.0.1" : "::1")));
    AddressGate held_to_it(1, true, clock);
    hold(held_to_it.admit(at("127.0.0.1")));
    EXPECT_FALSE(admitted(held_to_it.admit(at("127.0.0.1"))));
}

TEST_F(Gate, NoLimitAtZero)
{
    AddressGate gate(0, true, clock);
    for (int i = 0; i < 50; ++i) hold(gate.admit(at("10.0.0.1")));
}

TEST(GateAddress, PeerTextsGiveTheirAddress)
{
    EXPECT_EQ(AddressGate::addressof("10.1.2.3:4567"), "10.1.2.3");
    EXPECT_EQ(AddressGate::addressof("[::1]:23"), "::1");
    EXPECT_EQ(AddressGate::addressof("[2001:db8::7]:2323"), "2001:db8::7");
}

}  // namespace

namespace pool {

using bbs::AddressGate;

// The pending pool: when it is full, the oldest pending connection of the
// address holding the most is dropped for the newcomer; one that logged on
// is out of reach, and one that goes gives its place back.
class Pool : public ::testing::Test {
protected:
    AddressGate::Clock::time_point now{};
    AddressGate gate{0, true, [this] { return now; }, 4};
    std::vector<std::string> dropped;
    std::vector<AddressGate::Pass> held;

    void come(const std::string& address, const std::string& name)
    {
        auto v = gate.admit(at(address.c_str()));
        ASSERT_TRUE(admitted(v)) << refusal(v);
        auto& pass = std::get<0>(v);
        pass.onevict([this, name] { dropped.push_back(name); });
        held.push_back(std::move(pass));
    }
};

TEST_F(Pool, FullDropsTheOldestOfTheAddressHoldingTheMost)
{
    come("10.0.0.1", "a1");
    come("10.0.0.2", "b1");
    come("10.0.0.1", "a2");
    come("10.0.0.1", "a3");
    EXPECT_EQ(gate.pending(), 4u);
    EXPECT_TRUE(dropped.empty());
    come("10.0.0.3", "c1");   // 10.0.0.1 holds three: its oldest goes
    EXPECT_EQ(dropped, (std::vector<std::string>{"a1"}));
    come("10.0.0.4", "d1");   // still the most
    come("10.0.0.5", "e1");   // now each holds one: the oldest of all
    EXPECT_EQ(dropped, (std::vector<std::string>{"a1", "a2", "b1"}));
    EXPECT_EQ(gate.pending(), 4u);
}

TEST_F(Pool, ALoggedOnConnectionIsNeverDroppedAndAGoneOneGivesItsPlaceBack)
{
    come("10.0.0.1", "a1");
    held.back().settle();
    EXPECT_FALSE(held.back().pending());
    for (int i = 0; i < 4; ++i) come("10.0.0.2", "b" + std::to_string(i));
    EXPECT_TRUE(dropped.empty());  // the logged-on one holds no place
    held.pop_back();               // b3 hangs up
    come("10.0.0.3", "c1");
    EXPECT_TRUE(dropped.empty());
    come("10.0.0.3", "c2");
    EXPECT_EQ(dropped, (std::vector<std::string>{"b0"}));
}

TEST_F(Pool, SilentConnectionsFromManyAddressesWithinTheirLimitStillLetANewcomerIn)
{
    AddressGate limited(4, true, [this] { return now; }, 32);
    std::vector<AddressGate::Pass> silent;
    int drops = 0;
    for (int a = 2; a <= 9; ++a)
        for (int i = 0; i < 4; ++i) {
            auto v = limited.admit(at(("127.0.0." + std::to_string(a)).c_str()));
            ASSERT_TRUE(admitted(v));
            std::get<0>(v).onevict([&drops] { ++drops; });
            silent.push_back(std::move(std::get<0>(v)));
        }
    auto caller = limited.admit(at("127.0.0.1"));
    ASSERT_TRUE(admitted(caller));
    EXPECT_EQ(drops, 1);
    EXPECT_TRUE(std::get<0>(caller).pending());
}

}  // namespace pool

namespace peers {

// Every connection's peer text comes from peername(); the gate reads the
// address back out of it.
TEST(PeerName, KeepsIpv6BracketsAndShowsMappedIpv4Plainly)
{
    struct Case {
        const char* address;
        unsigned short port;
        const char* name;
        const char* back;
    };
    const Case cases[] = {
        {"127.0.0.1", 2323, "127.0.0.1:2323", "127.0.0.1"},
        {"::1", 23, "[::1]:23", "::1"},
        {"2001:db8::7", 51234, "[2001:db8::7]:51234", "2001:db8::7"},
        {"::ffff:10.1.2.3", 80, "10.1.2.3:80", "10.1.2.3"},
    };
    for (const auto& c : cases) {
        const std::string name = bbs::peername(asio::ip::tcp::endpoint(at(c.address), c.port));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(AddressGate::addressof(name), c.back);
    }
}

}  // namespace peers
