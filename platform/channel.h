// The kernel channel between a door process and the host: the frame format.
//
// The host starts every door with fd 3 open on its end of a SOCK_SEQPACKET
// socketpair; the door reads no environment and no command line. All words
// are little-endian, all records byte-exact.
//
//   1. Door -> host, once, on the door's first interrupt: ChannelHello.
//   2. Host -> door: ChannelWelcome, with one descriptor attached by
//      SCM_RIGHTS: the memfd of the shared real-mode arena (kArenaSize bytes,
//      mapped MAP_SHARED). The welcome names the task's data segment (its DS)
//      and the size of its data area there.
//   3. Then, for every interrupt the door issues: one InterruptFrame door ->
//      host, and one ReplyFrame host -> door carrying the registers as the
//      interrupt leaves them. The host may hold a reply as long as it likes
//      (a receive on an empty mailbox, a yield, a pause); the door issues
//      nothing else meanwhile.
//
// A frame of the wrong size or magic ends the conversation: the host closes
// the channel. When the channel closes, the door process ends at once with
// status 0 (the host is gone, or has ended the task).
#pragma once
#include <cstdint>

#include "platform/registers.h"

namespace platform {

inline constexpr int kChannelFd = 3;
inline constexpr std::uint32_t kChannelMagic = 0x4E56524F;  // "ORVN"
inline constexpr std::uint16_t kChannelVersion = 1;

#pragma pack(push, 1)
struct ChannelHello {
    std::uint32_t magic = kChannelMagic;
    std::uint16_t version = kChannelVersion;
    std::uint16_t reserved = 0;
};
static_assert(sizeof(ChannelHello) == 8);

struct ChannelWelcome {
    std::uint32_t magic = kChannelMagic;
    std::uint16_t version = kChannelVersion;
    std::uint16_t dataseg = 0;     // the task's DS
    std::uint32_t datasize = 0;    // bytes of the task's data area from DS:0
    std::uint32_t arenasize = 0;   // bytes of the memfd to map
};
static_assert(sizeof(ChannelWelcome) == 16);

struct InterruptFrame {
    std::uint8_t vector = 0;
    std::uint8_t reserved = 0;
    Registers regs;
};
static_assert(sizeof(InterruptFrame) == 18);

struct ReplyFrame {
    Registers regs;
};
static_assert(sizeof(ReplyFrame) == 16);
#pragma pack(pop)

}  // namespace platform
