// The network an address belongs to, as the host counts who holds the
// nodes and who registers: IPv4 addresses by their first 24 bits and IPv6 by
// their first 64 unless told otherwise (--ipv4-network, --ipv6-network),
// since one party often has a whole /24 or, for IPv6, a /64 at least (the
// smallest a site is given), and can change its address within it at will.
// An IPv4 address in IPv6 (::ffff:a.b.c.d) is the IPv4 address.
#pragma once
#include <string>

#include "bbs/asio.h"

namespace bbs {

struct NetworkBits {
    int v4 = 24;   // 1 to 32
    int v6 = 64;   // 1 to 128
};

// "ADDR/BITS", the address cut to its network.
std::string networkof(const asio::ip::address& address, NetworkBits bits);

}  // namespace bbs
