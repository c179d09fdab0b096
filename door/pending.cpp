// Stand-ins, until the partner selection, the handshake and the exchange are
// in: the run ends where it would meet its partner. Weak, so the real
// routines replace them as soon as they are linked.
#include "door/door.h"

__attribute__((weak)) void choosepartner() { leavedoor(); }
__attribute__((weak)) void meetpartner() { leavedoor(); }
__attribute__((weak)) void chatloop() { leavedoor(); }
__attribute__((weak)) void waitkey(sword, byte* key) { *key = 0; leavedoor(); }
__attribute__((weak)) word carrierup(sword) { return 0; }
