// The layout command at the main prompt.
#pragma once
#include "bbs/sessions/board.h"

namespace bbs {

void installlayoutcommand(const Board& board);

}  // namespace bbs
