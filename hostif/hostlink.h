// The door's contract with the host: attach, and the requests the chat door
// uses. Every request is built in the one message buffer of the HostLink and
// sent with mailsend; a request overwrites the message last received.
#pragma once
#include <cstddef>

#include "hostif/dataarea.h"
#include "protocol/records.h"

inline constexpr int kAttachSeconds = 20;
inline constexpr std::size_t kShortTextLimit = 1000;  // longer texts go as type 33

word hostpresent();
word hostattach();   // does not return when the host is absent, says leave, or stays silent
word hostputs(const char* text);
word hostputsto(sword node, const char* text);
// `nodes` ends with 255 (or is cut at nodecount, at most 64).
void hostputslong(const char* text, const word* nodes);
word hostprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
word takeport(sword node);
word giveport(sword node);
word allownotices();
