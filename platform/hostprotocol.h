// What a door and the host agree on over the interrupts, written once: the
// function codes of the task kernel (INT 62h) and of the node ports (INT 14h),
// the status word of a port, the presence answers, the mailboxes every door
// knows, the node status values of the node table, the size of a task's data
// area and the message types of the host's requests and answers.
//
// The door's calls (host/), the door's transport (platform/) and the host
// itself (bbs/) all take these values from here, so they cannot drift apart.
#pragma once
#include <cstdint>

// Kernel functions, INT 62h, code in AH.
inline constexpr std::uint8_t kFnTaskYield = 0x01;
inline constexpr std::uint8_t kFnTaskPause = 0x05;
inline constexpr std::uint8_t kFnMailPending = 0x0A;
inline constexpr std::uint8_t kFnMailSend = 0x0B;
inline constexpr std::uint8_t kFnMailReceive = 0x0C;
inline constexpr std::uint8_t kFnTaskLoadBegin = 0x0D;
inline constexpr std::uint8_t kFnTaskLoadEnd = 0x0E;
inline constexpr std::uint8_t kFnTaskLoad = 0x0F;
inline constexpr std::uint8_t kFnTaskIdentify = 0x11;
inline constexpr std::uint8_t kFnTaskTableLocate = 0x12;
inline constexpr std::uint8_t kFnTaskLoaded = 0x13;
inline constexpr std::uint8_t kFnMailSender = 0x19;   // who sent the last message received
inline constexpr std::uint8_t kFnTaskYieldWithin = 0x1A;   // a yield answered after at most DX ticks
inline constexpr std::uint8_t kFnPresence = 0x80;   // INT 21h, the presence query

// Port functions, INT 14h, code in AH; DX is the node number.
inline constexpr std::uint8_t kPortFnSetRate = 0x00;
inline constexpr std::uint8_t kPortFnGetc = 0x02;
inline constexpr std::uint8_t kPortFnStatus = 0x03;
inline constexpr std::uint8_t kPortFnOpen = 0x04;
inline constexpr std::uint8_t kPortFnClose = 0x05;
inline constexpr std::uint8_t kPortFnDtr = 0x06;
inline constexpr std::uint8_t kPortFnPurgeOut = 0x09;
inline constexpr std::uint8_t kPortFnPurgeIn = 0x0A;
inline constexpr std::uint8_t kPortFnPutc = 0x0B;
inline constexpr std::uint8_t kPortFnFlowControl = 0x0F;
inline constexpr std::uint8_t kPortFnReadBlock = 0x18;
inline constexpr std::uint8_t kPortFnWriteBlock = 0x19;
inline constexpr std::uint8_t kPortFnInfo = 0x1B;

// Status word of a node port (function 03h).
inline constexpr std::uint16_t kPortDataReady = 0x0100;
inline constexpr std::uint16_t kPortOverrun = 0x0200;
inline constexpr std::uint16_t kPortRoom = 0x2000;
inline constexpr std::uint16_t kPortEmpty = 0x4000;
inline constexpr std::uint16_t kPortCarrier = 0x0080;
inline constexpr std::uint16_t kPortAlwaysSet = 0x0008;

// Answers that tell a door the host is there.
inline constexpr std::uint16_t kPresentAnswer = 0x1956;    // the presence query's AX
inline constexpr std::uint16_t kFossilSignature = 0x1954;  // a port opened (function 04h)

inline constexpr std::uint16_t kMailRetry = 0xFFFE;  // the kernel's "ask again" to a receive

// The mailboxes every door knows without being told.
inline constexpr std::uint16_t kMailboxHost = 0;    // the host's requests
inline constexpr std::uint16_t kMailboxStart = 1;   // start messages

// Status word of a node record.
inline constexpr std::uint16_t kNodeFree = 0;
inline constexpr std::uint16_t kNodeLogon = 1;
inline constexpr std::uint16_t kNodePrompt = 3;
inline constexpr std::uint16_t kNodeDoor = 6;
inline constexpr std::uint16_t kNodePageable = 9;   // in a door, and pageable

inline constexpr std::uint16_t kDataAreaSize = 0x2000;  // what the host gives each task

// What a door's waits receive at most: the host's answers fit these.
inline constexpr std::uint16_t kLimitQuery9 = 1204;
inline constexpr std::uint16_t kLimitText = 200;

// The user base behind hostcall: first word 5; second word 5 looks a name or
// number up, 0 reads the user's record.
inline constexpr std::uint16_t kCallUserBase = 5;
inline constexpr std::uint16_t kCallFindName = 5;
inline constexpr std::uint16_t kCallReadUser = 0;

inline constexpr std::uint16_t kProgramRoom = 96;  // loadtask's name slot: the name and its NUL
inline constexpr std::uint16_t kLoaded = 1;        // taskload's answer for a task it started

// Message types. A door's requests to the host, and what the host sends a
// door, share one number space per direction; some numbers mean one thing
// from a door and another from the host.
inline constexpr std::uint16_t kTypeText = 1;          // a line for the node (from the host: a typed line)
inline constexpr std::uint16_t kTypeReadyWait = 2;     // have the host re-signal the wait
inline constexpr std::uint16_t kTypeResignal = 3;      // the host's re-signal of a ready wait
inline constexpr std::uint16_t kTypeMark = 5;          // a mark in the sysop's log
inline constexpr std::uint16_t kTypeQuery9Answer = 5;
inline constexpr std::uint16_t kTypeLoadAnswer = 6;
inline constexpr std::uint16_t kTypeStart = 7;         // the host's start message
inline constexpr std::uint16_t kTypeGivePort = 7;      // a door gives its port back
inline constexpr std::uint16_t kTypeLeave = 8;         // the host's order to leave
inline constexpr std::uint16_t kTypeTakePort = 8;      // a door takes its port
inline constexpr std::uint16_t kTypeQuery9 = 9;        // who is online
inline constexpr std::uint16_t kTypeTerminalAnswer = 9;
inline constexpr std::uint16_t kTypeNameAnswer = 11;
inline constexpr std::uint16_t kTypeLoadQuery = 12;
inline constexpr std::uint16_t kTypeHide = 13;         // hidden 0, 1 or 2
inline constexpr std::uint16_t kTypeBell = 14;         // ring the caller's bell
inline constexpr std::uint16_t kTypeTerminalQuery = 15;
inline constexpr std::uint16_t kTypePostText = 18;     // a line for the sysop's log
inline constexpr std::uint16_t kTypeScreenWidth = 19;  // the caller's screen width
inline constexpr std::uint16_t kTypeAnsi = 20;         // the caller's ANSI setting
inline constexpr std::uint16_t kTypeHoldNotices = 22;  // hold notices while the door runs
inline constexpr std::uint16_t kTypeClearScreen = 23;  // clear the caller's screen
inline constexpr std::uint16_t kTypeAllowNotices = 24;
inline constexpr std::uint16_t kTypeNameQuery = 25;    // the board's name
inline constexpr std::uint16_t kTypeHostCall = 28;
inline constexpr std::uint16_t kTypeSignalNode = 29;   // wide: signal another node
inline constexpr std::uint16_t kTypeWideCall = 30;
inline constexpr std::uint16_t kTypePageable = 31;     // wide: be pageable in the door
inline constexpr std::uint16_t kTypePageSysop = 32;    // wide: page the sysop
inline constexpr std::uint16_t kTypeLongText = 33;     // a long text by far pointer
