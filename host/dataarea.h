// Where the host interface keeps, in the task's data area (DS), everything it
// hands to the host by far pointer. The door is one thread and each of these
// records is live for one call at a time, so one fixed slot serves each.
#pragma once
#include "host/formats.h"
#include "platform/hostprotocol.h"

inline constexpr word kSlotHostLink = 0x0000;      // HostLink, 1,388 bytes
inline constexpr word kSlotLongText = 0x0570;      // LongTextRequest, 142 bytes
inline constexpr word kSlotCompletion = 0x0600;    // completion word of the waits
inline constexpr word kSlotCallMessage = 0x0620;   // HostCallMessage, 12 bytes
inline constexpr word kSlotCallBlock = 0x0630;     // HostCallBlock, 20 bytes
inline constexpr word kSlotLookup = 0x0650;        // UserLookup, 72 bytes
inline constexpr word kSlotProgram = 0x06A0;       // loadtask's program name, 96 bytes
inline constexpr word kSlotUserData = 0x0700;      // finduser's 620-byte destination
inline constexpr word kSlotReadyWait = 0x0970;     // the handshake's 6-byte ready-wait request
inline constexpr word kSlotText = 0x1000;          // text of a long-text request
inline constexpr word kSlotTextRoom = kDataAreaSize - kSlotText;  // text and its NUL

// The far address of a slot in the own data area.
FarPtr dataptr(word offset);
// The attach record at DS:0.
HostLink& hostlink();
