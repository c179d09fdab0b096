// The commands at the main prompt, each installed on the board's callers.
#pragma once
#include "bbs/sessions/board.h"

namespace bbs {

void installcommands(const Board& board);   // chat, who, page, send, hide, quit (commands.cpp)
void installterminal(const Board& board);   // charset, colour (terminal_commands.cpp)
void installlayout(const Board& board);     // layout (layout_command.cpp)

}  // namespace bbs
