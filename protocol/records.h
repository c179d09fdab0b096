// The byte-exact records through which a door and the host meet: mailbox
// messages, the start message, the node and user tables, the task table and
// the request records. Little-endian, packed; each size and each offset
// either side reads is checked at compile time, so a change that moves a
// field fails the build instead of the other side. The values of their
// fields are in protocol/codes.h, the sizes of their texts in protocol/limits.h.
#pragma once
#include <cstddef>

#include "protocol/codes.h"
#include "protocol/limits.h"
#include "protocol/words.h"

#pragma pack(push, 1)

// Every mailbox message: type, argument (as a rule a node number), text.
// Overlays the whole 1,300-byte message buffer.
struct DoorMessage {
    word type;
    word arg;
    char text[1296];
};
static_assert(sizeof(DoorMessage) == 1300);
static_assert(sizeof(DoorMessage) == kMsgBufferSize);
static_assert(offsetof(DoorMessage, text) == 4);

// The host's start message on mailbox 1 (22 bytes).
struct StartupMessage {
    word type;          // 7 start, 8 leave at once
    word node;
    word ownmailbox;
    word hostmailbox;
    FarPtr usertable;
    FarPtr nodetable;
    word nodecount;
    FarPtr hostextra;
};
static_assert(sizeof(StartupMessage) == 22);
static_assert(offsetof(StartupMessage, usertable) == 8);
static_assert(offsetof(StartupMessage, nodetable) == 12);
static_assert(offsetof(StartupMessage, nodecount) == 16);
static_assert(offsetof(StartupMessage, hostextra) == 18);

// One node of the node table (100 bytes). The door reads any node's fields and
// writes only its own node's activity; the bytes marked host belong to the host.
struct NodeRecord {
    word status;            // +0: 3 or 9 pageable, 6 in a door
    byte host2[16];         // +2
    word ansi;              // +18
    byte host20[2];         // +20
    word doormailbox;       // +22: the mailbox of the door task on the node
    byte host24[2];         // +24
    char activity[kActivitySize];  // +26: what the node does, NUL-terminated
    word hidden;            // +62: 0 listed, 1 hidden from search, 2 hidden from lists
    byte host64[36];        // +64
};
static_assert(sizeof(NodeRecord) == 100);
static_assert(offsetof(NodeRecord, ansi) == 18);
static_assert(offsetof(NodeRecord, doormailbox) == 22);
static_assert(offsetof(NodeRecord, activity) == 26);
static_assert(offsetof(NodeRecord, hidden) == 62);

// One caller of the user table (620 bytes), indexed like the node table.
//
// The host keeps the screen fields current for the whole call: a terminal
// that is resized (telnet NAWS, an SSH window-change, the browser page's
// resize) changes them at once, also while a door runs. A door reads them
// when it decides (as every table field), so the chat wraps at the width in
// force and redraws its split screen after a resize.
struct UserRecord {
    char name[kNameSize];   // +0: empty when no caller is on the node
    byte host32[154];       // +32
    word screenwidth;       // +186: columns of the caller's screen (the host never writes 0)
    word screenheight;      // +188: rows of the caller's screen; 0 while the terminal has not said
    word chatlayout;        // +190: the caller's chat layout (kLayoutLines, kLayoutSplit, kLayoutNotChosen)
    byte host192[428];      // +192
};
static_assert(sizeof(UserRecord) == 620);
static_assert(offsetof(UserRecord, screenwidth) == 186);
static_assert(offsetof(UserRecord, screenheight) == 188);
static_assert(offsetof(UserRecord, chatlayout) == 190);

// Type 33: text longer than 1,000 characters for the callers of a node list.
struct LongTextRequest {
    word type;              // 33
    FarPtr text;            // stays in the sender's memory
    FarPtr completion;      // the host sets it nonzero when done with the text
    word nodes[kNodeListRoom];  // ended by kNodeListEnd
    word taskid;
};
static_assert(sizeof(LongTextRequest) == 142);
static_assert(offsetof(LongTextRequest, nodes) == 10);
static_assert(offsetof(LongTextRequest, taskid) == 140);

// Types 29 to 32, built in the message buffer (18 bytes).
struct WideRequest {
    word type;
    word node;              // 29: the caller's word; 31, 32: the own node; 30: unset
    word value;
    word first;             // 30 only
    word taskid;            // 30 only
    dword value32;          // 30 only
    FarPtr completion;      // 30 only
};
static_assert(sizeof(WideRequest) == 18);
static_assert(offsetof(WideRequest, value32) == 10);
static_assert(offsetof(WideRequest, completion) == 14);

// Type 28: the message (12 bytes) and the block the host reads and answers (20).
struct HostCallMessage {
    word type;              // 28
    FarPtr block;
    word taskid;
    FarPtr completion;
};
static_assert(sizeof(HostCallMessage) == 12);

struct HostCallBlock {
    word first;
    word second;
    FarPtr data;
    FarPtr datalength;      // points at a word holding the data length
    FarPtr search;
    word last;
    word result;            // written by the host before the completion word
};
static_assert(sizeof(HostCallBlock) == 20);
static_assert(offsetof(HostCallBlock, result) == 18);

// The record the user lookup hands to the host (72 bytes).
struct UserLookup {
    word datalength;        // 50, then 620
    byte unset[6];          // the block's search pointer points here
    char search[32];        // search text
    char name[kNameSize];   // the name being looked up
};
static_assert(sizeof(UserLookup) == 72);
static_assert(offsetof(UserLookup, search) == 8);
static_assert(offsetof(UserLookup, name) == 40);

// One record of the kernel's task table (88 bytes); the word at +16 reads
// kTaskEnded once the task has ended. The rest is the kernel's.
struct TaskRecord {
    byte kernel0[16];
    word state;             // +16
    byte kernel18[70];
};
static_assert(sizeof(TaskRecord) == 88);
static_assert(offsetof(TaskRecord, state) == 16);

#pragma pack(pop)
