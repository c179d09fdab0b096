// The logon, from the name to the prompt: the name, the password step (once
// the user base is in: installpasswords), what is remembered of the user's
// terminal, the colour question. Callers starts it on each newly taken node
// and it ends with Callers::loggedon.
#pragma once
#include "bbs/sessions/board.h"

namespace bbs {

void installlogon(const Board& board);

}  // namespace bbs
