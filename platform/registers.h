// The register file a door loads before an interrupt and reads back after it.
#pragma once
#include <cstdint>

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

// The software interrupts the host answers.
inline constexpr std::uint8_t kDosVector = 0x21;     // only function 80h, the presence query
inline constexpr std::uint8_t kKernelVector = 0x62;  // the task kernel
inline constexpr std::uint8_t kPortVector = 0x14;    // the node ports

}  // namespace platform
