// The host's further requests: signals, queries, text requests, line input,
// the completion-word calls, the user lookup and loading a child task.
#pragma once
#include "host/hostlink.h"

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
