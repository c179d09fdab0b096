// What two chat doors say to each other: the ready signal "CC==%d" with the
// sender's node, and the activity texts "CChat" (in the door, not committed)
// and "CChat_%d" (committed to the node named).
#pragma once
#include "host/dataarea.h"

inline constexpr char kActivityInDoor[] = "CChat";
inline constexpr char kReadyPrefix[] = "CC==";
inline constexpr int kReadyPrefixLength = 4;

// The one message buffer of the HostLink, as a far address for the kernel.
FarPtr msgbufferfar();

// True when `text` begins with "CC==" (the first four bytes, exact).
bool isreadysignal(const char* text);
// The node number behind "CC==": blanks and tabs skipped, a sign, the digits
// up to the first other character; no digits give 0. Saturates instead of
// overflowing, so a long run of digits cannot pass for a small number.
long readysender(const char* text);

// Compares two texts without regard to the case of the letters A to Z.
bool sameblind(const char* a, const char* b);
