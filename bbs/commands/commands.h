// The commands at the main prompt, each installed on the board's callers:
// chat, who, page, send, hide, quit here; charset and colour in
// terminal_commands.h, layout in layout_command.h, keys in keys_command.h.
#pragma once
#include <memory>

#include "bbs/commands/commands_activity.h"
#include "bbs/sessions/board.h"

namespace bbs {

// `who` shows what a caller does through `activities` (the board's one table).
void installcommands(const Board& board, std::shared_ptr<ActivityNames> activities);

}  // namespace bbs
