// The host's further requests: signals, queries, text requests, line input,
// the completion-word calls, the user lookup and loading a child task.
#pragma once
#include <cstddef>

#include "hostif/hostlink.h"

// The request and answer types are in protocol/codes.h.

// Receive limits of the waits, and the time-out of hostquerytext.
inline constexpr word kLimitLoad = 6;
inline constexpr word kLimitLine = 1204;
inline constexpr int kQueryTextSeconds = 5;
inline constexpr std::size_t kQueryTextRoom = 196;   // destination of hostquerytext

inline constexpr word kFindNameLength = 50;
inline constexpr word kLoadDx = 1;

word hostsignal(word mailbox, word type, word value);
word hostquery(word request, word answer, word limit);
word hostquerypoll();
word hostquerytext(word request, word answer, char* destination);  // destination >= 196 bytes
word hostposttext(const char* text);
word hostputsline(const char* text);
word mailputs(const char* text, word mailbox);
word hostgets(char* destination, word maximum);
sword hostgetswithin(char* destination, word maximum, sword seconds);
word hostwiderequest(word type, word node, word value);
void hostwidecall(word first, word value, dword value32);
word hostcall(word first, word second, FarPtr data, FarPtr datalength, FarPtr search, word last);
word finduser(const char* text, UserRecord* destination);
word loadtask(const char* program, word cx);
