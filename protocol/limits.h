// The sizes and bounds a door and the host agree on: the task's data area,
// the texts in the shared records, the message buffer and what a door's
// waits take of the host's answers. One subject of its own because both
// sides size their buffers and checks from them: the host cuts what it
// sends to these, the door's buffers are made this large.
#pragma once
#include <cstddef>

#include "protocol/words.h"

inline constexpr word kDataAreaSize = 0x2000;  // what the host gives each task

inline constexpr std::size_t kNameSize = 32;      // a user name: 31 characters and the NUL
inline constexpr std::size_t kActivitySize = 36;  // a node's activity text and its NUL
inline constexpr std::size_t kNodeListRoom = 65;  // a node list: 64 nodes and the end mark

inline constexpr std::size_t kMsgBufferSize = 1300;  // the message buffer a DoorMessage overlays
inline constexpr std::size_t kMsgTextRoom = 1295;    // longest text the buffer takes

// What a door's waits receive at most: the host's answers fit these.
inline constexpr word kLimitOnlineAnswer = 1204;   // who is online (9)
inline constexpr word kLimitText = 200;

inline constexpr word kProgramRoom = 96;  // loadtask's name slot: the name and its NUL

// The fewest rows a split chat takes: a divider and two parts of five rows at least.
inline constexpr word kSplitLeastRows = 12;
