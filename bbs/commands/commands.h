// The commands at the main prompt, each installed on the board's callers:
// chat, who, page, send, hide, quit here; charset and colour in
// terminal_commands.h, layout in layout_command.h, keys in keys_command.h.
#pragma once
#include <functional>

#include "bbs/sessions/board.h"

namespace bbs {

// Returns what reads activities.cfg again (SIGHUP).
std::function<void()> installcommands(const Board& board);

}  // namespace bbs
