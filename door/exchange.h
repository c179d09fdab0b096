// The chat exchange (exchange.cpp): the keys of both callers on both screens.
#pragma once
#include "protocol/words.h"

[[noreturn]] void chatloop();
void waitkey(sword port, byte* key);
word carrierup(sword port);
// Follows a resize of the own screen (redraws a split one); waitkey calls it.
void followownscreen();
// Leaves the own screen fit for the host: a split one whole again, the cursor
// on a fresh line below.
void releaseownscreen();
