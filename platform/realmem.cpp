// Bounded access to the real-mode arena. Other processes write the shared
// tables at any time, so every read goes to memory through a volatile source
// and is never folded with an earlier one.
#include "platform/realmem.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {

struct ProcessMemory {
    RealMemory memory;
    std::uint16_t dataseg = 0;
};

ProcessMemory& processmemory()
{
    static ProcessMemory state;
    return state;
}

std::uint8_t readbyte(const std::uint8_t* p)
{
    return *static_cast<const volatile std::uint8_t*>(p);
}

void writebyte(std::uint8_t* p, std::uint8_t v)
{
    *static_cast<volatile std::uint8_t*>(p) = v;
}

}  // namespace

void RealMemory::check(std::uint32_t at, std::size_t n) const
{
    if (!containslinear(at, n))
        throw std::out_of_range("real-mode access outside the arena at " + std::to_string(at) +
                                " (" + std::to_string(n) + " bytes)");
}

std::uint8_t RealMemory::peekb(FarPtr p) const
{
    check(linear(p), 1);
    return readbyte(bytes_.data() + linear(p));
}

std::uint16_t RealMemory::peekw(FarPtr p) const
{
    check(linear(p), 2);
    const std::uint8_t* at = bytes_.data() + linear(p);
    return static_cast<std::uint16_t>(readbyte(at) | (readbyte(at + 1) << 8));
}

FarPtr RealMemory::peekfar(FarPtr p) const
{
    check(linear(p), 4);
    return FarPtr{peekw(p), peekw(FarPtr{static_cast<std::uint16_t>(p.off + 2), p.seg})};
}

void RealMemory::write(std::uint32_t at, const std::uint8_t* src, std::size_t n)
{
    check(at, n);
    if (n == 0)
        return;
    if (route_ == nullptr) {
        for (std::size_t i = 0; i < n; ++i) writebyte(bytes_.data() + at + i, src[i]);
        return;
    }
    // The part inside the own data area in place, each part outside it as
    // one store (a text and its NUL reach the host together).
    const std::uint32_t end = at + static_cast<std::uint32_t>(n);
    const std::uint32_t ownend = own_ + ownsize_;
    if (end <= own_ || at >= ownend) {
        route_->store(at, src, n);
        return;
    }
    if (at < own_)
        route_->store(at, src, own_ - at);
    for (std::uint32_t i = std::max(at, own_); i < std::min(end, ownend); ++i) writebyte(bytes_.data() + i, src[i - at]);
    if (end > ownend)
        route_->store(ownend, src + (ownend - at), end - ownend);
}

void RealMemory::pokeb(FarPtr p, std::uint8_t v)
{
    write(linear(p), &v, 1);
}

void RealMemory::pokew(FarPtr p, std::uint16_t v)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
    write(linear(p), b, 2);
}

void RealMemory::pokefar(FarPtr p, FarPtr v)
{
    check(linear(p), 4);
    pokew(p, v.off);
    pokew(FarPtr{static_cast<std::uint16_t>(p.off + 2), p.seg}, v.seg);
}

void RealMemory::copyin(FarPtr dst, const void* src, std::size_t n)
{
    check(linear(dst), n);
    if (n == 0)
        return;
    if (route_ == nullptr) {
        std::memcpy(bytes_.data() + linear(dst), src, n);
        return;
    }
    write(linear(dst), static_cast<const std::uint8_t*>(src), n);
}

void RealMemory::copyout(void* dst, FarPtr src, std::size_t n) const
{
    check(linear(src), n);
    if (n != 0)
        std::memcpy(dst, bytes_.data() + linear(src), n);
}

void RealMemory::fill(FarPtr dst, std::uint8_t v, std::size_t n)
{
    check(linear(dst), n);
    if (n == 0)
        return;
    if (route_ == nullptr) {
        std::memset(bytes_.data() + linear(dst), v, n);
        return;
    }
    const std::vector<std::uint8_t> bytes(n, v);
    write(linear(dst), bytes.data(), n);
}

std::string RealMemory::peekstr(FarPtr src, std::size_t limit) const
{
    std::string text;
    std::uint32_t at = linear(src);
    check(at, 0);
    for (std::size_t i = 0; i < limit && at + i < bytes_.size(); ++i) {
        const std::uint8_t c = readbyte(bytes_.data() + at + i);
        if (c == 0)
            break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::size_t RealMemory::pokestr(FarPtr dst, std::string_view text, std::size_t room)
{
    if (room == 0)
        return 0;
    const std::size_t n = std::min(text.size(), room - 1);
    check(linear(dst), n + 1);
    // One write, so a store carries the text with its NUL.
    std::vector<std::uint8_t> bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    bytes.push_back(0);
    write(linear(dst), bytes.data(), bytes.size());
    return n;
}

RealMemory& memory() { return processmemory().memory; }
void setmemory(RealMemory mem) { processmemory().memory = mem; }
std::uint16_t dataseg() { return processmemory().dataseg; }
void setdataseg(std::uint16_t seg) { processmemory().dataseg = seg; }

}  // namespace platform
