// Meeting the partner's door (handshake.cpp), and what two chat doors say to
// each other: the ready signal "CC==%d" with the sender's node, and the
// activity texts "CChat" (in the door, not committed) and "CChat_%d"
// (committed to the node named). The choice of a partner reads them too.
#pragma once
#include "protocol/words.h"

inline constexpr char kActivityInDoor[] = "CChat";
inline constexpr char kReadyPrefix[] = "CC==";
inline constexpr int kReadyPrefixLength = 4;

// Returns once both doors are ready: each node's activity text names the
// other node. Every other way out ends the run.
void meetpartner();

// True when `text` begins with "CC==" (the first four bytes, exact).
bool isreadysignal(const char* text);
// The node number behind "CC==": blanks and tabs skipped, a sign, the digits
// up to the first other character; no digits give 0. Saturates instead of
// overflowing, so a long run of digits cannot pass for a small number.
long readysender(const char* text);
// The same number's low 16 bits, exact however many digits it has (a
// negative number's as its two's complement): what the partner selection
// indexes its wants-to-chat table with.
word readyindex(const char* text);
