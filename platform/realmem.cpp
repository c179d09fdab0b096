// Bounded access to the real-mode arena. Other processes write the shared
// tables at any time, so every byte and every aligned word goes to memory as
// one relaxed atomic access, never folded with an earlier one nor torn.
#include "platform/realmem.h"

#include <atomic>
#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {

// The view and the segment are set by separate calls; until then the view is empty, so any access
// of one byte or more throws.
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
    // atomic_ref needs a non-const object, hence the cast; the byte is only loaded.
    return std::atomic_ref<std::uint8_t>(*const_cast<std::uint8_t*>(p)).load(std::memory_order_relaxed);
}

void writebyte(std::uint8_t* p, std::uint8_t v)
{
    std::atomic_ref<std::uint8_t>(*p).store(v, std::memory_order_relaxed);
}

bool aligned2(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p) % 2 == 0; }

// Little-endian words: the arena holds the PC's byte order on any host.
std::uint16_t readword(const std::uint8_t* p)
{
    // One 16-bit access is possible only when the host's byte order matches the arena's and the
    // address is even. Otherwise the word is put together from two byte loads, low byte first:
    // 34h, 12h gives 1234h.
    if constexpr (std::endian::native == std::endian::little) {
        if (aligned2(p))
            return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(const_cast<std::uint8_t*>(p)))
                .load(std::memory_order_relaxed);
    }
    return static_cast<std::uint16_t>(readbyte(p) | (readbyte(p + 1) << 8));
}

void writeword(std::uint8_t* p, std::uint16_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (aligned2(p)) {
            std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(p)).store(v, std::memory_order_relaxed);
            return;
        }
    }
    writebyte(p, static_cast<std::uint8_t>(v & 0xFF));
    writebyte(p + 1, static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// The end is exclusive, so a zero-length access exactly at the arena's end passes. Each caller
// checks before it touches a byte, so a range that fails throws with nothing written.
void RealMemory::check(std::uint32_t at, std::size_t n) const
{
    if (!containslinear(at, n))
        throw std::out_of_range("real-mode access outside the arena at " + std::to_string(at) +
                                " (" + std::to_string(n) + " bytes)");
}

bool RealMemory::inplace(std::uint32_t at, std::size_t n) const
{
    // Comparing the offset with ownsize_ - n keeps the sum from overflowing, and n <= ownsize_
    // must come first so that the subtraction cannot wrap. With own_ 1000h and ownsize_ 100h, 10h
    // bytes at 10F0h stay in place (F0h <= F0h), but 11h bytes do not (F0h > EFh).
    return route_ == nullptr || (at >= own_ && n <= ownsize_ && at - own_ <= ownsize_ - n);
}

// A write that leaves the own data area: the part inside it in place, each
// part outside it as one store (a text and its NUL reach the host together).
void RealMemory::routed(std::uint32_t at, const std::uint8_t* src, std::size_t n)
{
    // Callers have already checked the range and found inplace() false, so route_ is not null
    // here.
    const std::uint32_t end = at + static_cast<std::uint32_t>(n);
    const std::uint32_t ownend = own_ + ownsize_;
    if (end <= own_ || at >= ownend) {
        route_->store(at, src, n);
        return;
    }
    if (at < own_)
        route_->store(at, src, own_ - at);
    // For 4 bytes at FFEh with own_ at 1000h, the first two have gone to the route; from is 1000h,
    // to is 1002h, and the copy starts at src + 2.
    const std::uint32_t from = std::max(at, own_), to = std::min(end, ownend);
    std::memcpy(bytes_.data() + from, src + (from - at), to - from);
    if (end > ownend)
        route_->store(ownend, src + (ownend - at), end - ownend);
}

std::uint8_t RealMemory::peekb(FarPtr p) const
{
    check(linear(p), 1);
    return readbyte(bytes_.data() + linear(p));
}

std::uint16_t RealMemory::peekw(FarPtr p) const
{
    check(linear(p), 2);
    return readword(bytes_.data() + linear(p));
}

FarPtr RealMemory::peekfar(FarPtr p) const
{
    // One check covers all four bytes before either word is loaded; the offset word lies first,
    // the segment two bytes on.
    check(linear(p), 4);
    const std::uint8_t* at = bytes_.data() + linear(p);
    return FarPtr{readword(at), readword(at + 2)};
}

void RealMemory::pokeb(FarPtr p, std::uint8_t v)
{
    check(linear(p), 1);
    if (!inplace(linear(p), 1))
        return routed(linear(p), &v, 1);
    writebyte(bytes_.data() + linear(p), v);
}

void RealMemory::pokew(FarPtr p, std::uint16_t v)
{
    check(linear(p), 2);
    if (!inplace(linear(p), 2)) {
        // The bytes are laid out low first by hand, so the route gets the arena's order whatever
        // the host's own order is.
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
        return routed(linear(p), b, 2);
    }
    writeword(bytes_.data() + linear(p), v);
}

void RealMemory::pokefar(FarPtr p, FarPtr v)
{
    check(linear(p), 4);
    if (!inplace(linear(p), 4)) {
        // All four bytes travel in a single call to routed(), so a pointer wholly outside the own
        // area reaches the route as one store.
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v.off & 0xFF), static_cast<std::uint8_t>(v.off >> 8),
                                   static_cast<std::uint8_t>(v.seg & 0xFF), static_cast<std::uint8_t>(v.seg >> 8)};
        return routed(linear(p), b, 4);
    }
    std::uint8_t* at = bytes_.data() + linear(p);
    writeword(at, v.off);
    writeword(at + 2, v.seg);
}

void RealMemory::copyin(FarPtr dst, const void* src, std::size_t n)
{
    // The check precedes the test for zero, so even an empty copy throws when its address lies
    // beyond the arena.
    check(linear(dst), n);
    if (n == 0)
        return;
    if (!inplace(linear(dst), n))
        return routed(linear(dst), static_cast<const std::uint8_t*>(src), n);
    std::memcpy(bytes_.data() + linear(dst), src, n);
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
    if (!inplace(linear(dst), n)) {
        // The route takes a source buffer rather than a value and a length, so the run of equal
        // bytes is built first.
        const std::vector<std::uint8_t> bytes(n, v);
        return routed(linear(dst), bytes.data(), n);
    }
    std::memset(bytes_.data() + linear(dst), v, n);
}

std::string RealMemory::peekstr(FarPtr src, std::size_t limit) const
{
    std::string text;
    std::uint32_t at = linear(src);
    // Only the start is checked; the loop's own bound stops at the arena's end, so a text running
    // up to it is cut instead of throwing. A start exactly at the end gives an empty string.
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
    // Without room not even the NUL is written, and the address is not checked.
    if (room == 0)
        return 0;
    // One byte is kept for the NUL: "ABCDE" with room 4 gives n = 3, writes "ABC" and a NUL, and
    // returns 3. Room 1 writes the NUL alone.
    const std::size_t n = std::min(text.size(), room - 1);
    check(linear(dst), n + 1);
    if (!inplace(linear(dst), n + 1)) {
        // One store carries the text with its NUL.
        std::vector<std::uint8_t> bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        bytes.push_back(0);
        routed(linear(dst), bytes.data(), bytes.size());
        return n;
    }
    copyin(dst, text.data(), n);
    pokeb(dst + n, 0);
    return n;
}

RealMemory& memory() { return processmemory().memory; }
// Only the view is copied, so the bytes must outlive its use. The assignment is made to the same
// object, so references obtained earlier from memory() see the new arena.
void setmemory(RealMemory mem) { processmemory().memory = mem; }
std::uint16_t dataseg() { return processmemory().dataseg; }
void setdataseg(std::uint16_t seg) { processmemory().dataseg = seg; }

}  // namespace platform
