// The numbers a door and the host agree on, each written once: the
// interrupts and their function codes, the answers that mean something, the
// port status bits, the mailboxes every door knows, the values of the shared
// records' fields and the message types of the requests and answers. Sizes
// and bounds are in protocol/limits.h, the byte layouts in protocol/records.h.
//
// The door's calls (host/), the door's transport (platform/) and the host
// itself (bbs/) all take these values from here, so they cannot drift apart.
#pragma once
#include "protocol/words.h"

// The software interrupts the host answers.
inline constexpr byte kDosVector = 0x21;     // only function 80h, the presence query
inline constexpr byte kKernelVector = 0x62;  // the task kernel
inline constexpr byte kPortVector = 0x14;    // the node ports

// Kernel functions, INT 62h, code in AH.
inline constexpr byte kFnTaskYield = 0x01;
inline constexpr byte kFnTaskPause = 0x05;
inline constexpr byte kFnMailPending = 0x0A;
inline constexpr byte kFnMailSend = 0x0B;
inline constexpr byte kFnMailReceive = 0x0C;
inline constexpr byte kFnTaskLoadBegin = 0x0D;
inline constexpr byte kFnTaskLoadEnd = 0x0E;
inline constexpr byte kFnTaskLoad = 0x0F;
inline constexpr byte kFnTaskIdentify = 0x11;
inline constexpr byte kFnTaskTableLocate = 0x12;
inline constexpr byte kFnTaskLoaded = 0x13;
inline constexpr byte kFnMailSender = 0x19;        // who sent the last message received
inline constexpr byte kFnTaskYieldWithin = 0x1A;   // a yield answered after at most DX ticks
inline constexpr byte kFnTaskYieldEvent = 0x1B;    // a yield answered at an event only, never by the clock
inline constexpr byte kFnPresence = 0x80;          // INT 21h, the presence query

// Port functions, INT 14h, code in AH; DX is the node number.
inline constexpr byte kPortFnSetRate = 0x00;
inline constexpr byte kPortFnGetc = 0x02;
inline constexpr byte kPortFnStatus = 0x03;
inline constexpr byte kPortFnOpen = 0x04;
inline constexpr byte kPortFnClose = 0x05;
inline constexpr byte kPortFnDtr = 0x06;
inline constexpr byte kPortFnPurgeOut = 0x09;
inline constexpr byte kPortFnPurgeIn = 0x0A;
inline constexpr byte kPortFnPutc = 0x0B;
inline constexpr byte kPortFnFlowControl = 0x0F;
inline constexpr byte kPortFnReadBlock = 0x18;
inline constexpr byte kPortFnWriteBlock = 0x19;
inline constexpr byte kPortFnInfo = 0x1B;

// Status word of a node port (function 03h).
inline constexpr word kPortDataReady = 0x0100;
inline constexpr word kPortOverrun = 0x0200;
inline constexpr word kPortRoom = 0x2000;
inline constexpr word kPortEmpty = 0x4000;
inline constexpr word kPortCarrier = 0x0080;
inline constexpr word kPortAlwaysSet = 0x0008;

// Answers that tell a door the host is there.
inline constexpr word kPresentAnswer = 0x1956;    // the presence query's AX
inline constexpr word kFossilSignature = 0x1954;  // a port opened (function 04h)

inline constexpr word kMailRetry = 0xFFFE;  // the kernel's "ask again" to a receive
inline constexpr word kLoaded = 1;          // taskload's answer for a task it started

// The mailboxes every door knows without being told.
inline constexpr word kMailboxHost = 0;    // the host's requests
inline constexpr word kMailboxStart = 1;   // start messages

// Status word of a node record (NodeRecord::status).
inline constexpr word kNodeFree = 0;
inline constexpr word kNodeLogon = 1;
inline constexpr word kNodePrompt = 3;
inline constexpr word kNodeDoor = 6;
inline constexpr word kNodePageable = 9;   // in a door, and pageable

// The chat layouts a caller chooses at the host's prompt (`layout`,
// UserRecord::chatlayout): the interleaved lines, or the screen split in two
// scrolling parts. A caller who chose neither gets the split screen where it
// can work (an ANSI screen of a known height of at least kSplitLeastRows
// rows) and lines elsewhere, without a word about why; a record the host has
// not filled (0) is lines.
inline constexpr word kLayoutLines = 0;
inline constexpr word kLayoutSplit = 1;
inline constexpr word kLayoutNotChosen = 2;

// A task-table record's state word once the task has ended (TaskRecord::state).
inline constexpr word kTaskEnded = 0xFFFF;

// Ends a node list (LongTextRequest::nodes).
inline constexpr word kNodeListEnd = 255;

// The user base behind hostcall: first word 5; second word 5 looks a name or
// number up, 0 reads the user's record.
inline constexpr word kCallUserBase = 5;
inline constexpr word kCallFindName = 5;
inline constexpr word kCallReadUser = 0;

// Message types. A door's requests to the host, and what the host sends a
// door, share one number space per direction; some numbers mean one thing
// from a door and another from the host.
inline constexpr word kTypeText = 1;          // a line for the node (from the host: a typed line)
inline constexpr word kTypeReadyWait = 2;     // have the host re-signal the wait
inline constexpr word kTypeResignal = 3;      // the host's re-signal of a ready wait
inline constexpr word kTypeMark = 5;          // a mark in the sysop's log
inline constexpr word kTypeOnlineAnswer = 5;   // the answer to 9: how many, and their names
inline constexpr word kTypeLoadAnswer = 6;
inline constexpr word kTypeStart = 7;         // the host's start message
inline constexpr word kTypeGivePort = 7;      // a door gives its port back
inline constexpr word kTypeLeave = 8;         // the host's order to leave
inline constexpr word kTypeTakePort = 8;      // a door takes its port
inline constexpr word kTypeOnlineQuery = 9;   // who is online
inline constexpr word kTypeTerminalAnswer = 9;
inline constexpr word kTypeNameAnswer = 11;
inline constexpr word kTypeLoadQuery = 12;
inline constexpr word kTypeHide = 13;         // hidden 0, 1 or 2
inline constexpr word kTypeBell = 14;         // ring the caller's bell
inline constexpr word kTypeTerminalQuery = 15;
inline constexpr word kTypePostText = 18;     // a line for the sysop's log
inline constexpr word kTypeScreenWidth = 19;  // the caller's screen width
inline constexpr word kTypeAnsi = 20;         // the caller's ANSI setting
inline constexpr word kTypeHoldNotices = 22;  // hold notices while the door runs
inline constexpr word kTypeClearScreen = 23;  // clear the caller's screen
inline constexpr word kTypeAllowNotices = 24;
inline constexpr word kTypeNameQuery = 25;    // the board's name
inline constexpr word kTypeHostCall = 28;
inline constexpr word kTypeSignalNode = 29;   // wide: signal another node
inline constexpr word kTypeWideCall = 30;
inline constexpr word kTypePageable = 31;     // wide: be pageable in the door
inline constexpr word kTypePageSysop = 32;    // wide: page the sysop
inline constexpr word kTypeLongText = 33;     // a long text by far pointer
