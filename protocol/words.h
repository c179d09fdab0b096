// The machine words of the protocol between a door and the host: every field
// of every shared record, every register and every code is a 16-bit word, a
// byte or, in one request, a 32-bit word; an address is a real-mode far
// pointer. This header is the root of protocol/: the codes, the limits and
// the records are written in these types, and it includes nothing but the
// standard library.
#pragma once
#include <cstdint>

using byte = std::uint8_t;
using word = std::uint16_t;
using sword = std::int16_t;
using dword = std::uint32_t;

// A real-mode far pointer as it lies in memory: offset word, then segment
// word. Linear address = segment * 16 + offset, in the real-mode space the
// host and every door share. It is declared in the namespace of the arena's
// accessors (platform/realmem.h) because doors call them unqualified,
// peekw(p), and find them through the pointer's namespace.
namespace platform {

struct FarPtr {
    word off = 0;
    word seg = 0;
    friend bool operator==(FarPtr, FarPtr) = default;
};
static_assert(sizeof(FarPtr) == 4);

constexpr FarPtr farptr(word seg, word off) { return FarPtr{off, seg}; }
constexpr dword linear(FarPtr p) { return (dword{p.seg} << 4) + p.off; }
// Adds to the offset only (the segment stays), wrapping at 64 KiB as the PC does.
constexpr FarPtr operator+(FarPtr p, dword n) { return FarPtr{static_cast<word>(p.off + n), p.seg}; }
constexpr bool isnull(FarPtr p) { return p.off == 0 && p.seg == 0; }

}  // namespace platform

using FarPtr = platform::FarPtr;
