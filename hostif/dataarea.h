// Where the host interface keeps, in the task's data area (DS), everything it
// hands to the host by far pointer. The door is one thread and each of these
// records is live for one call at a time, so one fixed slot serves each. The
// first of them is the HostLink, the door's own record of what attach
// learned, which the host never reads as a whole.
#pragma once
#include "platform/realmem.h"
#include "protocol/records.h"

#pragma pack(push, 1)

// What attach learned; lies at the start of the task's data area (DS:0) so
// that its message buffer, start message and task-table pointer have far
// addresses the host can reach.
struct HostLink {
    word node;
    word ownmailbox;
    word hostmailbox;
    word nodecount;
    FarPtr nodetable;
    FarPtr usertable;
    FarPtr hostextra;
    FarPtr ownnoderecord;
    FarPtr ownuserrecord;
    char username[kNameSize];
    word taskid;
    FarPtr tasktable;
    StartupMessage startmessage;
    union {
        byte msgbuffer[kMsgBufferSize];
        DoorMessage message;
    };
};
static_assert(offsetof(HostLink, msgbuffer) % 2 == 0);
static_assert(offsetof(HostLink, startmessage) == 66);
static_assert(sizeof(HostLink) == 1388);

#pragma pack(pop)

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
