// The chat door: its door-wide values and the routines every part of it shares.
#pragma once
#include "host/hostlink.h"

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

// The choice of a partner, the handshake and the exchange.
void choosepartner();
void meetpartner();
[[noreturn]] void chatloop();
void waitkey(sword port, byte* key);
word carrierup(sword port);
// Follows a resize of the own screen (redraws a split one); waitkey calls it.
void followownscreen();
// Leaves the own screen fit for the host: a split one whole again, the cursor
// on a fresh line below.
void releaseownscreen();

// Reading the host's tables: each call reads the field anew.
FarPtr noderecord(sword node);
FarPtr userrecord(sword node);
word nodestatus(sword node);
word nodeansi(sword node);
word nodedoormailbox(sword node);
word nodehidden(sword node);
void nodeactivity(sword node, char* text);   // text of kActivitySize bytes
void setownactivity(const char* text);
void username(sword node, char* name);       // name of kNameSize bytes
word userscreenwidth(sword node);
word userscreenheight(sword node);
word userchatlayout(sword node);
