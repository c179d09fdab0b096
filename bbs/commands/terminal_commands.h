// The charset and colour commands at the main prompt.
#pragma once
#include "bbs/sessions/board.h"

namespace bbs {

void installterminalcommands(const Board& board);

}  // namespace bbs
