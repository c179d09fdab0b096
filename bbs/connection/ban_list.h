// The addresses the sysop turned away: ranges of IPv4 and IPv6 addresses
// (ADDRESS or ADDRESS/BITS), looked at when a connection is accepted, before
// the address gate and before anything is sent, on every transport. The
// user base keeps them (bbs/users/userbase.h, BanEntry); this is the host's
// copy, which the sysop's commands change together with the base.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "bbs/asio.h"

namespace bbs {

struct BanRange {
    asio::ip::address network;  // its host bits zero; IPv4 for an IPv4-mapped IPv6 address
    int bits = 0;               // 0 to 32 (IPv4) or 128 (IPv6)
    std::string text() const;   // "203.0.113.0/24", "2001:db8::/32"; a single address without /BITS
    bool operator==(const BanRange&) const = default;
};

// A range as the sysop types it; nullopt with `why` (one line, no end) when it
// is none. Host bits given are cleared ("203.0.113.7/24" is 203.0.113.0/24).
std::optional<BanRange> parseban(const std::string& text, std::string& why);

class BanList {
public:
    bool add(const BanRange& r);     // false when it is there already
    bool remove(const BanRange& r);  // false when it is not there
    bool banned(const asio::ip::address& a) const;
    const std::vector<BanRange>& ranges() const { return ranges_; }

private:
    std::vector<BanRange> ranges_;
};

}  // namespace bbs
