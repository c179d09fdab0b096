// The sysop's bans: ranges as typed, and which addresses they turn away.
#include "bbs/connection/ban_list.h"

#include <gtest/gtest.h>

namespace {

using bbs::BanList;
using bbs::parseban;

TEST(BanList, RangesAsTheSysopTypesThem)
{
    struct Case {
        const char* typed;
        const char* range;  // as shown; nullptr: refused with `why`
        const char* why;
    };
    const Case cases[] = {
        {"203.0.113.7", "203.0.113.7", ""},
        {"203.0.113.7/24", "203.0.113.0/24", ""},  // host bits cleared
        {"10.1.2.3/0", "0.0.0.0/0", ""},
        {"10.1.2.3/32", "10.1.2.3", ""},
        {"2001:db8::1", "2001:db8::1", ""},
        {"2001:DB8:ffff::1/33", "2001:db8:8000::/33", ""},
        {"::ffff:192.0.2.1", "192.0.2.1", ""},               // an IPv4-mapped address is its IPv4 one
        {"::ffff:192.0.2.1/112", "192.0.0.0/16", ""},
        {"192.0.2.1/33", nullptr, "'/33' is not a prefix length from 0 to 32"},
        {"2001:db8::/129", nullptr, "'/129' is not a prefix length from 0 to 128"},
        {"::ffff:192.0.2.1/95", nullptr, "'/95' is not a prefix length from 96 to 128"},
        {"192.0.2.1/", nullptr, "'/' is not a prefix length from 0 to 32"},
        {"192.0.2.1/2x", nullptr, "'/2x' is not a prefix length from 0 to 32"},
        {"example.org", nullptr, "'example.org' is not an IPv4 or IPv6 address"},
        {"192.0.2", nullptr, "'192.0.2' is not an IPv4 or IPv6 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string why;
        auto r = parseban(c.typed, why);
        if (!c.range) {
            EXPECT_FALSE(r);
            EXPECT_EQ(why, c.why);
            continue;
        }
        ASSERT_TRUE(r) << why;
        EXPECT_EQ(r->text(), c.range);
    }
}

TEST(BanList, TurnsAwayTheAddressesOfItsRangesOnly)
{
    BanList bans;
    std::string why;
    for (const char* r : {"198.51.100.0/24", "2001:db8:ab00::/40", "192.0.2.77"}) ASSERT_TRUE(bans.add(*parseban(r, why)));
    EXPECT_FALSE(bans.add(*parseban("198.51.100.9/24", why)));  // the same range
    struct Case {
        const char* address;
        bool banned;
    };
    const Case cases[] = {
        {"198.51.100.0", true},      {"198.51.100.255", true},  {"198.51.101.0", false},
        {"::ffff:198.51.100.3", true},  // an IPv4 caller on an IPv6 socket
        {"192.0.2.77", true},        {"192.0.2.78", false},
        {"2001:db8:ab12::5", true},  {"2001:db8:abff:ffff::1", true}, {"2001:db8:ac00::1", false},
        {"::1", false},              {"0.0.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(bans.banned(asio::ip::make_address(c.address)), c.banned);
    }
    EXPECT_TRUE(bans.remove(*parseban("198.51.100.0/24", why)));
    EXPECT_FALSE(bans.remove(*parseban("198.51.100.0/24", why)));
    EXPECT_FALSE(bans.banned(asio::ip::make_address("198.51.100.3")));
    // A /0 of one family leaves the other alone.
    bans.add(*parseban("0.0.0.0/0", why));
    EXPECT_TRUE(bans.banned(asio::ip::make_address("203.0.113.1")));
    EXPECT_FALSE(bans.banned(asio::ip::make_address("2001:db9::1")));
}

}  // namespace
