// The emulated real-mode address space shared by the host and every door.
//
// Linear address = segment * 16 + offset, 0 to 10FFEFh. Every far pointer in
// every shared record is a real segment:offset into this space, offset word
// first. All access goes through the accessors below; an access that would
// reach outside the arena throws std::out_of_range instead of touching memory
// that is not there. Fields other tasks write (the node table, completion
// words, the task table) are read anew on every call, never cached: each byte,
// and each aligned word, is one atomic load or store, never torn.
//
// One rule for the 64 KiB offset: an access of n bytes at seg:off covers the
// linear addresses linear(p) to linear(p) + n - 1, so a record, a word or a
// far pointer read or written at an offset near FFFFh goes on into the next
// paragraphs and never wraps within its segment. Only pointer arithmetic,
// FarPtr + n, wraps the offset (the segment stays), as the offset register
// does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/words.h"

namespace platform {

// FarPtr, farptr(), linear(), isnull() and FarPtr + n are the protocol's
// (protocol/words.h): every shared record holds far pointers.

// Size of the whole real-mode space: FFFF:FFFF is its last byte.
inline constexpr std::size_t kArenaSize = 0x10FFF0;

// Where a door's writes outside its own data area go: its mapping of the rest
// of the arena is read-only, so the host decides (platform/channel.h).
class StoreRoute {
public:
    virtual ~StoreRoute() = default;
    // True when the host stored the bytes at linear address `at`.
    virtual bool store(std::uint32_t at, const std::uint8_t* bytes, std::size_t n) = 0;
};

// A view of one arena: the host's mapping, a door's mapping, or a test's buffer.
// It does not own the bytes.
class RealMemory {
public:
    RealMemory() = default;
    explicit RealMemory(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    // A door's view: bytes outside [own, own + ownsize) are written through
    // `route`, never in place. Without a route every write is in place.
    RealMemory(std::span<std::uint8_t> bytes, std::uint32_t own, std::uint32_t ownsize, StoreRoute* route)
        : bytes_(bytes), own_(own), ownsize_(ownsize), route_(route)
    {
    }

    std::size_t size() const { return bytes_.size(); }
    bool contains(FarPtr p, std::size_t n) const { return linear(p) + n <= bytes_.size(); }
    bool containslinear(std::uint32_t at, std::size_t n) const { return at + n <= bytes_.size(); }

    std::uint8_t peekb(FarPtr p) const;
    std::uint16_t peekw(FarPtr p) const;
    FarPtr peekfar(FarPtr p) const;
    void pokeb(FarPtr p, std::uint8_t v);
    void pokew(FarPtr p, std::uint16_t v);
    void pokefar(FarPtr p, FarPtr v);

    void copyin(FarPtr dst, const void* src, std::size_t n);   // process memory -> arena
    void copyout(void* dst, FarPtr src, std::size_t n) const;  // arena -> process memory
    void fill(FarPtr dst, std::uint8_t v, std::size_t n);

    // Reads a NUL-terminated text of at most `limit` bytes (the NUL not counted);
    // a text without a NUL within the limit, or that reaches the arena's end, is cut.
    std::string peekstr(FarPtr src, std::size_t limit) const;
    // Writes `text` and a NUL, cutting the text so that both fit in `room` bytes.
    // Returns the number of text bytes written.
    std::size_t pokestr(FarPtr dst, std::string_view text, std::size_t room);

    // A typed view of a byte-exact record, bounds-checked once. Only for records
    // the caller owns (its own data area); shared tables go through peek/poke.
    template <class T>
    T& at(FarPtr p)
    {
        check(linear(p), sizeof(T));
        return *reinterpret_cast<T*>(bytes_.data() + linear(p));
    }

    std::span<std::uint8_t> bytes() { return bytes_; }

private:
    void check(std::uint32_t at, std::size_t n) const;
    // Whether a write of n bytes at `at` stays in place: always without a
    // route, else only inside the own data area; routed() sends the rest.
    bool inplace(std::uint32_t at, std::size_t n) const;
    void routed(std::uint32_t at, const std::uint8_t* src, std::size_t n);
    std::span<std::uint8_t> bytes_;
    std::uint32_t own_ = 0;
    std::uint32_t ownsize_ = 0;
    StoreRoute* route_ = nullptr;
};

// The arena of this process (a door's mapping, or a test's buffer) and the
// data segment the host gave this task. Set by the transport that attaches.
RealMemory& memory();
void setmemory(RealMemory mem);
std::uint16_t dataseg();
void setdataseg(std::uint16_t seg);

// Shorthands over memory() for the door and the host interface.
inline std::uint8_t peekb(FarPtr p) { return memory().peekb(p); }
inline std::uint16_t peekw(FarPtr p) { return memory().peekw(p); }
inline FarPtr peekfar(FarPtr p) { return memory().peekfar(p); }
inline void pokeb(FarPtr p, std::uint8_t v) { memory().pokeb(p, v); }
inline void pokew(FarPtr p, std::uint16_t v) { memory().pokew(p, v); }
inline void pokefar(FarPtr p, FarPtr v) { memory().pokefar(p, v); }
inline std::string peekstr(FarPtr p, std::size_t limit) { return memory().peekstr(p, limit); }
inline std::size_t pokestr(FarPtr p, std::string_view s, std::size_t room) { return memory().pokestr(p, s, room); }

}  // namespace platform
