// The register file a door loads before an interrupt and reads back after it.
#pragma once
#include <cstdint>

#include "protocol/codes.h"

namespace platform {

// The eight 16-bit registers the host's services take and answer in.
// Byte-exact: the kernel channel carries this record as it stands.
struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
    std::uint16_t ds = 0;
    std::uint16_t es = 0;
};
static_assert(sizeof(Registers) == 16);

constexpr std::uint8_t high(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
constexpr std::uint8_t low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
constexpr std::uint16_t makeword(std::uint8_t hi, std::uint8_t lo)
{
    return static_cast<std::uint16_t>((hi << 8) | lo);
}

// The software interrupts the host answers (protocol/codes.h).
using ::kDosVector;
using ::kKernelVector;
using ::kPortVector;

}  // namespace platform
