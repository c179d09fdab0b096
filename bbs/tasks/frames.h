// The frames a door sends on its kernel channel (platform/channel.h), read
// apart from the socket: the hello, and interrupt frames and checked stores
// with the port bytes that ride behind them. Anything else breaks the channel; the reason says
// what was wrong, for the sysop's log.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "protocol/words.h"

namespace bbs {

struct PortRun {
    word port = 0;
    std::span<const std::uint8_t> bytes;
};

struct DoorFrame {
    enum class Kind { Hello, Interrupt, Store, Broken };
    Kind kind = Kind::Broken;
    std::string why;                       // Broken: what is wrong
    platform::InterruptFrame interrupt{};  // Interrupt: the call
    std::uint32_t address = 0;             // Store: the linear address of the first byte
    std::span<const std::uint8_t> stored;  // Store: the bytes to store there
    std::vector<PortRun> runs;             // Interrupt, Store: port bytes, in order, before the call
};

// `truncated`: the frame was longer than kFrameLimit and only its start was
// read. Before the welcome only a hello is valid, after it only interrupts
// and stores.
DoorFrame parseframe(std::span<const std::uint8_t> bytes, bool truncated, bool welcomed);

// A frame's runs as their ports take them: the runs of one port joined, in
// their order, into one at the place of its first, so each port gets one
// write a frame. The chat door writes its own screen and the partner's key
// by key, so a frame's runs alternate between two ports; the terminal layer
// leaves out a colour change that the next overrides only within one write,
// and writes to different callers have no order between them that anyone
// sees. Runs that give keys back (kRunReturnsInput) stay as they are, where
// they are. The joined bytes are kept in `joined`, which the joined runs'
// spans then point into: it lives as long as they are used.
void joinruns(std::vector<PortRun>& runs, std::vector<std::uint8_t>& joined);

}  // namespace bbs
