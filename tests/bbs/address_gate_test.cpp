// The address gate on a hand-wound clock: connections at once, the rate of
// new ones, loopback, and a place given back when its connection goes.
#include "bbs/connection/address_gate.h"
#include "bbs/connection/caller_socket.h"

#include <gtest/gtest.h>

#include <map>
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

// Who gives way, on a hand-wound clock: one that never showed progress
// before one whose grace is over, one within its grace to none but a caller
// who signed in; the network holding the most before the oldest; and with
// none that may, the newcomer is turned away.
class GiveWay : public ::testing::Test {
protected:
    AddressGate::Clock::time_point now{};
    AddressGate gate{0, true, [this] { return now; }, 4};
    std::map<std::string, AddressGate::Pass> held;
    std::vector<std::string> dropped;

    AddressGate::Pass& come(const std::string& address, const std::string& name)
    {
        auto v = gate.admit(at(address.c_str()));
        EXPECT_TRUE(admitted(v)) << name << ": " << refusal(v);
        auto& pass = std::get<0>(v);
        pass.onevict([this, name] {
            dropped.push_back(name);
            held.erase(name);
        });
        return held[name] = std::move(pass);
    }
    std::string seatedvictim(bool signedin)
    {
        const auto id = gate.victim(signedin);
        for (auto& [name, pass] : held)
            if (pass.id() == id) return name;
        return id == 0 ? "none" : "?";
    }
};

TEST_F(GiveWay, ProgressKeepsAConnectionForItsGraceAndTheSilentGoFirst)
{
    come("10.1.0.1", "typing").progress();
    come("10.2.0.1", "silent1");
    come("10.3.0.1", "silent2");
    come("10.4.0.1", "silent3");
    come("10.5.0.1", "new1");  // the oldest without progress goes, not the oldest of all
    EXPECT_EQ(dropped, (std::vector<std::string>{"silent1"}));
    now += bbs::kProgressGrace;
    come("10.6.0.1", "new2");  // its grace is over, but the silent still go first
    EXPECT_EQ(dropped.back(), "silent2");
    come("10.7.0.1", "new3");
    come("10.8.0.1", "new4");
    EXPECT_EQ(dropped, (std::vector<std::string>{"silent1", "silent2", "silent3", "new1"}));
    for (const char* n : {"new2", "new3", "new4"}) held.at(n).progress();
    come("10.9.0.1", "new5");  // now the one whose grace is over goes
    EXPECT_EQ(dropped.back(), "typing");
}

TEST_F(GiveWay, WithEveryoneInTheirGraceTheNewcomerIsTurnedAway)
{
    for (const char* a : {"10.1.0.1", "10.2.0.1", "10.3.0.1", "10.4.0.1"}) come(a, a).progress();
    EXPECT_EQ(refusal(gate.admit(at("10.5.0.1"))), "Too many callers are logging on at once; please try again.");
    EXPECT_TRUE(dropped.empty());
    // A mark reaches the pass wherever it went, and does nothing once it has gone.
    auto mark = held.at("10.1.0.1").mark();
    auto moved = std::move(held.at("10.1.0.1"));
    now += bbs::kProgressGrace;
    mark.progress();
    come("10.5.0.1", "late");
    EXPECT_EQ(dropped, (std::vector<std::string>{"10.2.0.1"}));
    moved = {};
    mark.progress();
    mark.passed();
}

TEST_F(GiveWay, TheNetworkHoldingTheMostGoesFirstThenItsBusiestAddress)
{
    come("10.9.0.1", "alone");  // the oldest, but its network holds one
    come("10.0.0.1", "a1");
    come("10.0.0.2", "b1");
    come("10.0.0.2", "b2");
    come("10.7.0.1", "new");
    EXPECT_EQ(dropped, (std::vector<std::string>{"b1"}));  // 10.0.0.0/24 holds three, 10.0.0.2 two of them
    // Counted by address (a /32 network) the oldest goes.
    AddressGate byaddress{0, true, [this] { return now; }, 2, bbs::NetworkBits{32, 128}};
    std::vector<std::string> gone;
    auto x = std::get<0>(byaddress.admit(at("10.0.0.1")));
    x.onevict([&] { gone.push_back("x"); });
    auto y = std::get<0>(byaddress.admit(at("10.0.0.2")));
    y.onevict([&] { gone.push_back("y"); });
    auto z = byaddress.admit(at("10.0.0.3"));
    EXPECT_EQ(gone, (std::vector<std::string>{"x"}));
}

TEST_F(GiveWay, OnTheNodesOnlySeatedOnesAndTheGracedOnlyForACallerWhoSignedIn)
{
    come("10.1.0.1", "ssh");  // not on a node yet (an SSH caller before its shell)
    come("10.2.0.1", "typing").seated();
    held.at("typing").progress();
    EXPECT_EQ(seatedvictim(false), "none");
    EXPECT_EQ(seatedvictim(true), "typing");
    come("10.3.0.1", "silent").seated();
    EXPECT_EQ(seatedvictim(false), "silent");
    held.at("silent").settle();  // passed the password: never chosen
    EXPECT_EQ(seatedvictim(false), "none");
}

}  // namespace pool

namespace networks {

TEST(Network, AnAddressIsCutToItsNetwork)
{
    struct Case {
        const char* address;
        bbs::NetworkBits bits;
        const char* network;
    };
    const Case cases[] = {
        {"10.1.2.3", {}, "10.1.2.0/24"},
        {"::ffff:10.1.2.3", {}, "10.1.2.0/24"},
        {"10.1.2.3", {32, 64}, "10.1.2.3/32"},
        {"10.1.2.3", {12, 64}, "10.0.0.0/12"},
        {"2001:db8:1:2:3:4:5:6", {}, "2001:db8:1:2::/64"},
        {"2001:db8:1:1f::1", {24, 60}, "2001:db8:1:10::/60"},
        {"::1", {24, 128}, "::1/128"},
    };
    for (const auto& c : cases) EXPECT_EQ(bbs::networkof(at(c.address), c.bits), c.network) << c.address;
}

}  // namespace networks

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
