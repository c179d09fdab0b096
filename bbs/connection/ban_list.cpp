#include "bbs/connection/ban_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace bbs {

namespace {

// IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) are the IPv4 address they carry.
asio::ip::address plain(const asio::ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

std::array<unsigned char, 16> bytesof(const asio::ip::address& a, std::size_t& length)
{
    std::array<unsigned char, 16> out{};
    if (a.is_v4()) {
        auto b = a.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), out.begin());
        length = 4;
    } else {
        auto b = a.to_v6().to_bytes();
        std::copy(b.begin(), b.end(), out.begin());
        length = 16;
    }
    return out;
}

bool sameprefix(const std::array<unsigned char, 16>& x, const std::array<unsigned char, 16>& y, int bits)
{
    int i = 0;
    for (; bits >= 8; bits -= 8, ++i)
        if (x[static_cast<std::size_t>(i)] != y[static_cast<std::size_t>(i)]) return false;
    if (bits == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
    return (x[static_cast<std::size_t>(i)] & mask) == (y[static_cast<std::size_t>(i)] & mask);
}

asio::ip::address masked(const asio::ip::address& a, int bits)
{
    std::size_t length = 0;
    auto b = bytesof(a, length);
    for (std::size_t i = 0; i < length; ++i) {
        const int keep = std::clamp(bits - static_cast<int>(i) * 8, 0, 8);
        b[i] = static_cast<unsigned char>(b[i] & (keep == 0 ? 0 : 0xFF << (8 - keep)));
    }
    if (length == 4) return asio::ip::address_v4(asio::ip::address_v4::bytes_type{b[0], b[1], b[2], b[3]});
    asio::ip::address_v6::bytes_type v6{};
    std::copy(b.begin(), b.end(), v6.begin());
    return asio::ip::address_v6(v6);
}

}  // namespace

std::string BanRange::text() const
{
    const int whole = network.is_v4() ? 32 : 128;
    return network.to_string() + (bits == whole ? std::string() : "/" + std::to_string(bits));
}

std::optional<BanRange> parseban(const std::string& text, std::string& why)
{
    const auto slash = text.find('/');
    error_code ec;
    auto address = asio::ip::make_address(text.substr(0, slash), ec);
    if (ec) {
        why = "'" + text.substr(0, slash) + "' is not an IPv4 or IPv6 address";
        return std::nullopt;
    }
    // A mapped address is an IPv4 one, and so are its prefix bits.
    const bool mapped = address.is_v6() && address.to_v6().is_v4_mapped();
    address = plain(address);
    const int whole = address.is_v4() ? 32 : 128;
    int bits = whole;
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        auto [end, e] = std::from_chars(b.data(), b.data() + b.size(), bits);
        const int most = mapped ? 128 : whole;
        if (e != std::errc{} || end != b.data() + b.size() || b.empty() || bits < (mapped ? 96 : 0) || bits > most) {
            why = "'/" + b + "' is not a prefix length from " + std::to_string(mapped ? 96 : 0) + " to " + std::to_string(most);
            return std::nullopt;
        }
        if (mapped) bits -= 96;
    }
    return BanRange{masked(address, bits), bits};
}

bool BanList::add(const BanRange& r)
{
    if (std::find(ranges_.begin(), ranges_.end(), r) != ranges_.end()) return false;
    ranges_.push_back(r);
    return true;
}

bool BanList::remove(const BanRange& r)
{
    auto it = std::find(ranges_.begin(), ranges_.end(), r);
    if (it == ranges_.end()) return false;
    ranges_.erase(it);
    return true;
}

bool BanList::banned(const asio::ip::address& a) const
{
    const auto address = plain(a);
    std::size_t length = 0;
    const auto bytes = bytesof(address, length);
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const BanRange& r) {
        if (r.network.is_v4() != address.is_v4()) return false;
        std::size_t l = 0;
        return sameprefix(bytesof(r.network, l), bytes, r.bits);
    });
}

}  // namespace bbs
