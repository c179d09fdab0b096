#include "bbs/connection/networks.h"

#include <algorithm>

namespace bbs {

std::string networkof(const asio::ip::address& address, NetworkBits bits)
{
    auto a = address;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    if (a.is_v4()) {
        const int n = std::clamp(bits.v4, 0, 32);
        const auto mask = n == 0 ? 0u : ~0u << (32 - n);
        return asio::ip::make_address_v4(a.to_v4().to_uint() & mask).to_string() + "/" + std::to_string(n);
    }
    const int n = std::clamp(bits.v6, 0, 128);
    auto bytes = a.to_v6().to_bytes();
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(n - i * 8, 0, 8);
        bytes[static_cast<std::size_t>(i)] &= static_cast<unsigned char>(keep == 0 ? 0 : 0xFF << (8 - keep));
    }
    return asio::ip::make_address_v6(bytes).to_string() + "/" + std::to_string(n);
}

}  // namespace bbs
