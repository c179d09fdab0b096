// The kernel channel between a door process and the host: the frame format.
//
// The host starts every door with fd 3 open on its end of a SOCK_SEQPACKET
// socketpair; the door reads no environment and no command line. All words
// are little-endian, all records byte-exact.
//
//   1. Door -> host, once, on the door's first interrupt: ChannelHello.
//   2. Host -> door: ChannelWelcome, with descriptors attached by
//      SCM_RIGHTS: the memfd of the shared real-mode arena (kArenaSize bytes,
//      mapped MAP_SHARED, read-only: the host seals it against writing), and
//      the memfd of the task's own data area (datasize bytes, writable, mapped
//      over the arena at DS:0). The welcome names the task's data segment
//      (its DS) and the size of its data area there. A welcome with the
//      arena's memfd alone (an unsealed arena) has the door map the data area
//      from the arena's own pages.
//   3. Then, for every interrupt the door issues: one InterruptFrame door ->
//      host, and one ReplyFrame host -> door carrying the registers as the
//      interrupt leaves them. The host may hold a reply as long as it likes
//      (a receive on an empty mailbox, a yield, a pause); the door issues
//      nothing else meanwhile.
//
// Port calls without a round trip. Every round trip costs both processes a
// wake-up, and a chat key is some thirty port calls (a status poll before
// each byte), so the host also keeps, in the arena, a PortMirror per node and
// a TaskMirror per task, updated at every change before it serves anything
// else. The welcome says where (linear addresses; 0 means no mirrors), and
// the door's transport then answers these calls itself:
//   - a status call (INT 14h, 03h) on a port whose mirror shows room to send:
//     the mirror's word, with "input waiting" only for the port's holder;
//   - a byte handed over (INT 14h, 0Bh) to a port whose mirror shows room:
//     kept, AX = 1, and carried by the next frame that does go to the host,
//     as PortWriteRun records after the InterruptFrame; the host hands them
//     to their ports, in order, before it serves that frame's interrupt.
//     What is kept is bounded by that frame: a byte that would take it past
//     kFrameLimit (each run costs its header) goes to the host as the call
//     it is, carrying the rest. A door process that ends sends what is kept
//     first, with a status call on the last port written;
//   - a block (INT 14h, 19h: ES:DI, CX bytes of the task's own data area) to
//     a port whose mirror shows room, when all of it fits the frame beside
//     what is kept: kept whole as one stretch of a run, AX = CX, so it
//     reaches its port in one write with nothing of another writer's inside
//     it, as the host's own answer to the call would put it (the chat's
//     split screen writes a piece a key so);
//   - a mailbox test (INT 62h, 0Ah) of the task's own mailbox: the mirror's
//     count of waiting messages;
//   - a yield (INT 62h, 01h) that comes right after a byte was read from a
//     port (14h, 02h, which the host answers with BX = 1 when it gave a byte,
//     BX = 0 when it had none to give): the door is busy with a key, and the host would answer
//     such a yield at once anyway. The other tasks are processes of their own
//     and run meanwhile, so they still have their turn; AX = 0.
// Keys without a round trip of their own. A door waiting for a key yields,
// and the host holds that yield until the key comes; the answer that releases
// it then carries the keys waiting (KeyHandover behind the ReplyFrame), taken
// off the port's input as reads would take them; so does the answer to a port
// read, with the keys behind the one it gives (a paste). The transport keeps
// them as the port's next bytes: the status shows input waiting, and reads
// take them without a frame. Keys the door has not read when its next frame
// goes to the host ride back at the head of that frame (a PortWriteRun whose
// port carries kRunReturnsInput) and go back to the front of the port's input
// before the frame's call is served, so a key is read once and in order,
// whoever reads.
//
// The frame's flags (InterruptFrame::flags) tell the host what the door did
// since its last frame:
//   - kFramePolledIdle: after its last kept byte or read key it looked for
//     input (a port status without input waiting, a mailbox test without
//     mail) and found none: the bytes behind the frame are not work that
//     keeps its yield from being held;
//   - kFrameWatchesOutput: a port status it was answered here showed output
//     not yet sent: the door is woken when a port's output drains;
//   - kFrameMailIdle: a test of its own mailbox answered here found no
//     message: a plain yield behind it may be a wait with a time-out of its
//     own (bbs/kernel/kernel.h says how the host bounds it).
// What the door relies on is unchanged: a byte is in its port's output
// before the door's next call that reaches the host (a yield, a pause, a
// receive, a request), so ordering, flushes and the end of a run behave as
// with one frame per call. A status without room still goes to the host,
// which holds it until room comes.
//
// Memory. The door maps the arena read-only and its own task's data area
// (a page-aligned slot) writable over it, mapped again, shared, MAP_FIXED. A
// write outside the own data area goes through the accessors of realmem.h to
// the host as a StoreFrame (the linear address and the bytes, the kept port
// bytes behind them); the host finds the node record and field the address
// names, applies only the sender's own node's activity text, and answers with
// a ReplyFrame: AX = 1 stored, 0 refused. A raw pointer that writes into the
// read-only mapping ends the door by SIGSEGV, and nothing else.
//
// A frame of the wrong size or magic, or one longer than kFrameLimit (which
// the host's read cuts), ends the conversation: the host closes the channel.
// When the channel closes, the door process ends at once with
// status 0 (the host is gone, or has ended the task).
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/registers.h"

namespace platform {

inline constexpr int kChannelFd = 3;
inline constexpr std::uint32_t kChannelMagic = 0x4E56524F;  // "ORVN"
inline constexpr std::uint16_t kChannelVersion = 5;
inline constexpr std::size_t kPortWriteKeep = 4096;   // bytes a door keeps before it must send
inline constexpr std::size_t kFrameLimit = 8192;      // the longest frame either side sends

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
    std::uint32_t portmirror = 0;  // linear address of PortMirror[ports], 0 none
    std::uint16_t ports = 0;       // node count
    std::uint16_t task = 0;        // the task's number (a port's holder)
    std::uint32_t taskmirror = 0;  // linear address of the task's TaskMirror, 0 none
};
static_assert(sizeof(ChannelWelcome) == 28);


// Follows an InterruptFrame: `count` bytes for port `port`.
struct PortWriteRun {
    std::uint16_t port = 0;
    std::uint16_t count = 0;
};
static_assert(sizeof(PortWriteRun) == 4);

inline constexpr std::uint16_t kRunReturnsInput = 0x8000;   // in PortWriteRun::port
inline constexpr std::uint8_t kFramePolledIdle = 0x01;       // in InterruptFrame::flags
inline constexpr std::uint8_t kFrameWatchesOutput = 0x02;
inline constexpr std::uint8_t kFrameMailIdle = 0x04;

// The registers as a frame carries them: their 16 bytes, copied in and out,
// so that a frame at any address (a packed record, a receive buffer) holds no
// object that needs alignment.
struct RegisterBytes {
    std::uint8_t bytes[sizeof(Registers)] = {};

    RegisterBytes() = default;
    RegisterBytes(const Registers& r) { set(r); }  // NOLINT: a frame takes registers as they are
    RegisterBytes& operator=(const Registers& r)
    {
        set(r);
        return *this;
    }
    operator Registers() const { return get(); }  // NOLINT: and gives them back as they are
    Registers get() const
    {
        Registers r;
        std::memcpy(&r, bytes, sizeof r);
        return r;
    }
    void set(const Registers& r) { std::memcpy(bytes, &r, sizeof r); }
};
static_assert(sizeof(RegisterBytes) == 16 && alignof(RegisterBytes) == 1);

struct InterruptFrame {
    std::uint8_t vector = 0;
    std::uint8_t flags = 0;
    RegisterBytes regs;
};
static_assert(sizeof(InterruptFrame) == 18);

struct ReplyFrame {
    RegisterBytes regs;
};
static_assert(sizeof(ReplyFrame) == 16);

// Behind a ReplyFrame that answers a yield or a port read: the next `count`
// keys (at most kHandoverMost) of a port the task holds, the keys behind it.
inline constexpr std::size_t kHandoverMost = 256;
struct KeyHandover {
    std::uint16_t port = 0;
    std::uint16_t count = 0;
};
static_assert(sizeof(KeyHandover) == 4);

// Door -> host: a checked store. Its first byte is never an interrupt vector.
inline constexpr std::uint8_t kStoreKind = 0xFF;
inline constexpr std::size_t kStoreMost = 256;   // bytes one store carries; longer writes are split
struct StoreFrame {
    std::uint8_t kind = kStoreKind;
    std::uint8_t reserved = 0;
    std::uint16_t count = 0;       // bytes that follow the frame
    std::uint32_t address = 0;     // linear address of the first of them
};
static_assert(sizeof(StoreFrame) == 8);
#pragma pack(pop)

// One port as the mirror shows it.
struct PortState {
    std::uint16_t status = 0;      // the status word as the port's holder sees it
    std::uint16_t holder = 0;      // the task that reads the port, 0 the host
};

// The mirrors live in the shared arena: the host writes them while doors read
// them, from other processes. A port's status and holder change together, so
// they are one 32-bit word (status in the low half), stored and loaded whole:
// a door never pairs one moment's status with another moment's holder.
struct alignas(4) PortMirror {
    std::uint32_t word = 0;
};
static_assert(sizeof(PortMirror) == 4);

struct alignas(4) TaskMirror {
    std::uint16_t mailbox = 0;     // the task's own mailbox
    std::uint16_t pending = 0;     // messages waiting there for it
};
static_assert(sizeof(TaskMirror) == 4);

// Shared between processes, so the atomics must be plain lock-free memory.
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint16_t>::is_always_lock_free);

inline void publishport(PortMirror& m, PortState s)
{
    std::atomic_ref<std::uint32_t>(m.word).store(std::uint32_t{s.status} | std::uint32_t{s.holder} << 16,
                                                 std::memory_order_release);
}

inline PortState readport(PortMirror& m)
{
    const std::uint32_t w = std::atomic_ref<std::uint32_t>(m.word).load(std::memory_order_acquire);
    return PortState{static_cast<std::uint16_t>(w & 0xFFFF), static_cast<std::uint16_t>(w >> 16)};
}

// A task mirror's words change one at a time; each is stored and loaded whole.
inline void publishword(std::uint16_t& field, std::uint16_t v)
{
    std::atomic_ref<std::uint16_t>(field).store(v, std::memory_order_release);
}

inline std::uint16_t readword(std::uint16_t& field)
{
    return std::atomic_ref<std::uint16_t>(field).load(std::memory_order_acquire);
}

}  // namespace platform
