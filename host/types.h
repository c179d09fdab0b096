// The machine words of the host interface: everything is 16 bits.
#pragma once
#include <cstdint>

#include "platform/realmem.h"

using byte = std::uint8_t;
using word = std::uint16_t;
using sword = std::int16_t;
using dword = std::uint32_t;
using FarPtr = platform::FarPtr;
