// The host's further requests: signals, queries, text requests, line input,
// the completion-word calls, the user lookup and loading a child task.
#pragma once
#include "host/hostlink.h"

// Request and answer types of these requests (the host's side uses them too).
inline constexpr word kTypeSignal5 = 5;
inline constexpr word kTypeQuery9 = 9;
inline constexpr word kTypeQuery9Answer = 5;
inline constexpr word kTypeLoadQuery = 12;
inline constexpr word kTypeLoadAnswer = 6;
inline constexpr word kTypeSignal13 = 13;
inline constexpr word kTypeSignal14 = 14;
inline constexpr word kTypeTerminalQuery = 15;
inline constexpr word kTypeTerminalAnswer = 9;
inline constexpr word kTypePostText = 18;
inline constexpr word kTypeSignal19 = 19;
inline constexpr word kTypeSignal20 = 20;
inline constexpr word kTypeSignal22 = 22;
inline constexpr word kTypeSignal23 = 23;
inline constexpr word kTypeNameQuery = 25;
inline constexpr word kTypeNameAnswer = 11;
inline constexpr word kTypeHostCall = 28;
inline constexpr word kTypeWide29 = 29;
inline constexpr word kTypeWideCall = 30;
inline constexpr word kTypeWide31 = 31;
inline constexpr word kTypeWide32 = 32;

// Receive limits of the waits, and the time-out of hostquerytext.
inline constexpr word kLimitQuery9 = 1204;
inline constexpr word kLimitLoad = 6;
inline constexpr word kLimitText = 200;
inline constexpr word kLimitLine = 1204;
inline constexpr int kQueryTextSeconds = 5;
inline constexpr std::size_t kQueryTextRoom = 196;   // destination of hostquerytext

// The user base behind hostcall: first word 5; second word 5 looks a name or
// number up, 0 reads the user's record.
inline constexpr word kCallUserBase = 5;
inline constexpr word kCallFindName = 5;
inline constexpr word kCallReadUser = 0;
inline constexpr word kFindNameLength = 50;
inline constexpr word kProgramRoom = 96;              // loadtask's name slot
inline constexpr word kLoadDx = 1;
inline constexpr word kLoaded = 1;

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
