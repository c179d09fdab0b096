// The run of one visit, and what every part of the door shares: the
// door-wide values, the writing of a text straight to a node port, the one
// message buffer as a far address, and the end of every run.
#pragma once
#include "hostif/hostlink.h"

// Door-wide values: plain values of one run, set once, never reset.
extern word ownansi;
extern word partneransi;
extern word wantnotices;
extern char farewell[80];
extern char ownname[kNameSize];
extern sword partnernode;
extern word partnermailbox;
extern char partnername[kNameSize];
extern word partnerwidth;
extern word ownwidth;

// Runs the visit; ends through leavedoor (or inside hostattach).
int doormain();

[[noreturn]] void leavedoor();
void portputs(sword node, const char* text);
void portputsflush(sword node, const char* text);
word askdisturb();
void readconfig();

// The one message buffer of the HostLink, as a far address for the kernel.
FarPtr msgbufferfar();
